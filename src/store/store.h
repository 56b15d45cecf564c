// The settings store: the whole JSON settings file held in memory under one
// read-write lock and written back as a whole by Save. Holds the listen
// address, the controller to connect to and, per controller address (the
// device key), the names of lamps, groups and inputs, the last known group
// membership of each lamp and the membership as built (the baseline).
//
// Other processes change the file beside a running service: -set-password
// and -clear-password, and a person with an editor. Every change of the
// file, in any process, happens under an flock on the file's directory;
// inside it a save reads the file, and when it is no longer what this store
// last read or wrote, lays this store's own changes over it (MergeChanges)
// rather than writing over it. A file that cannot be read or decoded then
// fails the save and stays as it is.
//
// The password hash belongs to the command line: a save of any other
// process keeps the hash the file holds inside the lock, while the hash in
// force (PasswordHash) stays the one read at Open. The file is written with
// mode 0600 while it holds a hash.
//
// Thread-safety: every operation may be called from any thread. Readers
// share mu_, changers hold it exclusively; Save encodes under the shared
// lock and writes the file without it. Saves and reloads are serialised by
// saveMu_ (taken before mu_, never the other way round).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "sqi/protocol.h"
#include "store/plan.h"
#include "util/error.h"

namespace store {

struct Controller {
  std::string Host;
  int Port = sqi::kDefaultPort;
  bool AutoConnect = false;

  // "host:port", the IPv6 host in brackets; empty when host is empty or port is 0.
  std::string Addr() const;
};

struct Lamp {
  std::string Name;
  std::string Note;
  std::uint16_t Groups = 0;
  bool GroupsRead = false;
  bool Scanned = false;
  bool Present = false;
  // The membership as built: what the last successful write or export of
  // the matrix left this lamp with.
  bool InBaseline = false;
  std::uint16_t BaselineGroups = 0;
};

struct Group {
  std::string Name;
};

struct Switch {
  std::string Name;
  // The old address of the lamp this wall switch drove before a
  // re-addressing, until it is bound anew (by a remap that placed that lamp,
  // or by hand) or released; -1: none.
  int BoundBefore = -1;
};

// Tables keyed by index text, kept in byte order of the key as written.
// A lamp as it was before a re-addressing, under its old address.
struct SnapshotLamp {
  std::string Name;
  std::string Note;
  bool GroupsRead = false;
  std::uint16_t Groups = 0;
  int Level = -1;   // its last known level; -1: unknown
  int Now = -1;     // the new address the remap under way chose for it; -1: none
  int Placed = -1;  // the new address a remap gave it its name and groups on; -1: not placed
};

// The bus as it was before a re-addressing: kept until a remap has placed
// every lamp of it or the installer discards it.
struct BusSnapshot {
  std::string At;                             // RFC 3339
  int Count = -1;                             // the units counted before; -1: unknown
  std::map<std::string, SnapshotLamp> Lamps;  // by old address
};

// The snapshot's lamps by old address, in number order (the keys are texts).
std::map<int, const SnapshotLamp*> LampsByAddress(const BusSnapshot& snapshot);

// A lamp as a job found it before changing it for the job's own time (a
// walk's blink, lamps kept dark): what it showed, and the record the service
// held of what it had been commanded. Kept in the file until the lamp is put
// back, so that a crash or a kill cannot leave it changed.
struct FoundLamp {
  bool On = false;
  int Level = 0;
  bool OnKnown = true;     // false: its on state was a guess (none of the reads could give it)
  bool Commanded = false;  // the service held a commanded record for it
  bool CommandedOn = false;
  int CommandedLevel = 0;

  bool operator==(const FoundLamp&) const = default;
};

// Who the handover report names: the object, the customer and the installer,
// entered once per controller.
struct HandoverNames {
  std::string Object;
  std::string Customer;
  std::string Installer;
  bool operator==(const HandoverNames&) const = default;
};

struct Device {
  std::string Title;
  HandoverNames Handover;
  std::map<std::string, Lamp> Lamps;
  std::map<std::string, Group> Groups;
  std::map<std::string, Switch> Switches;
  std::string LastScanAt;
  std::string BaselineAt;                       // RFC 3339; empty: no baseline
  std::optional<store::BusSnapshot> Readdress;  // none: no re-addressing waits for its remap
  std::map<std::string, FoundLamp> Found;       // by unit: lamps a job changed and did not put back yet
  store::Plan Plan;                             // empty: the line has no plan
};

struct Config {
  std::string Listen = ":8912";
  store::Controller Controller;
  std::string PasswordHash;  // Argon2id hash text; empty: no password
  std::map<std::string, Device> Devices;
};

struct NameEntry {
  int Index = 0;
  std::string Name;
  std::string Note;
};

class Store {
 public:
  // Empty path means DefaultPath(). A missing file gives the defaults.
  static util::Result<std::shared_ptr<Store>> Open(const std::string& path);

  const std::string& Path() const { return path_; }
  // Removes the temporary files of saves that a crash cut short (a save
  // does it too); at the start of a process that owns the file.
  void RemoveLeftovers();
  // Takes in a change made to the file outside this process (SIGHUP): what
  // this store changed and has not saved yet stays on top. Fails, leaving
  // the settings as they are, when the file is missing, unreadable or no
  // settings document.
  util::Status Reload();
  // Whether a save or reload since the last call took in a change made
  // outside this process; the settings in memory then changed too.
  bool TakeOutsideChange();
  store::Config Config() const;
  store::Controller Controller() const;
  // Replaces host, port and auto-connect and saves.
  util::Status SetController(const std::string& host, int port, bool autoConnect);
  util::Status Save();
  // The hash in force: read at Open, or set since; empty when there is none.
  std::string PasswordHash() const;
  // Replaces the hash (empty removes it) and saves; from then on this
  // store's saves write its own hash rather than the file's.
  util::Status SetPasswordHash(const std::string& hash);

  // Per-controller records; the key is the link's address text.
  std::map<int, Lamp> Lamps(const std::string& key) const;
  std::map<int, Group> Groups(const std::string& key) const;
  std::map<int, Switch> Switches(const std::string& key) const;
  util::Status SetLampName(const std::string& key, int unit, const std::string& name, const std::string& note);
  util::Status SetGroupName(const std::string& key, int group, const std::string& name);
  util::Status SetHandover(const std::string& key, const HandoverNames& names);
  HandoverNames Handover(const std::string& key) const;
  util::Status SetSwitchName(const std::string& key, int input, const std::string& name);
  util::Status SetNames(const std::string& key, const std::vector<NameEntry>& lamps,
                        const std::vector<NameEntry>& groups, const std::vector<NameEntry>& switches);
  void SetLampGroups(const std::string& key, int unit, std::uint16_t mask, bool present);
  void SetLampGroupsAbsent(const std::string& key, int unit);
  void SetLampGroupBit(const std::string& key, int unit, int group, bool member);
  // Every lamp of the device: groups 0, not read, not scanned, not present,
  // out of the baseline (its addresses are gone); names and notes stay.
  // Does not save.
  void ForgetLampGroups(const std::string& key);
  // The baseline becomes exactly these masks (by unit). Does not save.
  void SetBaseline(const std::string& key, const std::map<int, std::uint16_t>& masks);
  // These units' masks join or replace theirs in the baseline. Does not save.
  void UpdateBaseline(const std::string& key, const std::map<int, std::uint16_t>& masks);
  // When the baseline was last set; empty when the device has none.
  std::string BaselineAt(const std::string& key) const;
  // Keeps the snapshot of the bus before a re-addressing, stamped now; false
  // when one not yet used up is kept already: it stays (the bus it
  // describes is the one the names belong to), and each lamp of it a remap
  // placed since goes back into it as it is now (name, note, groups) and is
  // not placed any more, since its address is gone again. Does not save.
  bool KeepSnapshot(const std::string& key, store::BusSnapshot snapshot);
  // The old address of the snapshot's lamp now at address unit, placed by a
  // remap; none when no placed lamp is there.
  std::optional<int> PlacedAt(const std::string& key, int unit) const;
  // The snapshot kept before the last re-addressing; none when there is none.
  std::optional<store::BusSnapshot> ReaddressSnapshot(const std::string& key) const;
  // The new address chosen for the old one (-1: none), or every choice
  // forgotten when old is -1. Does not save.
  void SetSnapshotChoice(const std::string& key, int old, int now);
  // The lamp with the old address got its name and groups on address now;
  // true when that used the snapshot up (every lamp placed: it is dropped).
  // Does not save.
  bool PlaceSnapshotLamp(const std::string& key, int old, int now);
  void DropSnapshot(const std::string& key);
  // Every lamp's name and note forgotten (after a re-addressing they belong
  // to other lamps; the snapshot keeps them). Does not save.
  void ForgetLampNames(const std::string& key);
  // Marks the switch as driving, before a re-addressing, the lamp with the
  // old address (-1: the mark goes). Does not save.
  void SetSwitchBoundBefore(const std::string& key, int input, int old);
  // The found states of lamps a job is about to change;
  // each joins or replaces the one kept for its unit. Does not save.
  void KeepFoundLamps(const std::string& key, const std::map<int, FoundLamp>& lamps);
  // The lamp is as it was found again. Does not save.
  void ForgetFoundLamp(const std::string& key, int unit);
  std::map<int, FoundLamp> FoundLamps(const std::string& key) const;

  // The plan of the line; empty when it has none.
  store::Plan Plan(const std::string& key) const;
  // Replaces the plan, keeping the placements of the planned lamps that
  // remain (a unit that carries a lamp's planned name takes its new name and
  // note), and saves.
  util::Status SetPlan(const std::string& key, store::Plan plan);
  // The planned lamp is on the unit: the unit takes its planned name and
  // note, and saves. Refused when the lamp is placed on another unit or the
  // unit holds another planned lamp, unless move: then those placements go.
  util::Status PlacePlanLamp(const std::string& key, const std::string& lamp, int unit, bool move);
  // The planned lamp is placed nowhere (its unit keeps its name), and saves.
  util::Status UnplacePlanLamp(const std::string& key, const std::string& lamp);

 private:
  explicit Store(std::string path) : path_(std::move(path)) {}

  // The device under key, created when missing. Requires mu_ held exclusively.
  Device& deviceLocked(const std::string& key);
  // Lays this store's unsaved changes over the file's text when it is not
  // what this store last read or wrote; a missing file changes nothing.
  // Requires saveMu_ and the directory lock held, mu_ not.
  util::Status takeInChanges(const std::optional<std::string>& disk);
  // This store's settings as the file is to hold them. Requires saveMu_ and mu_ held.
  std::string encodeLocked() const;

  // Constant after construction.
  const std::string path_;

  // Serialises whole saves (encode, write, rename); taken before mu_.
  std::mutex saveMu_;

  // Guarded by saveMu_: the file as this store last read or wrote it.
  std::optional<std::string> diskText_;  // its bytes; none: there was no file
  std::string baseText_;                 // its settings as EncodeConfig writes them
  std::string fileHash_;                 // its password hash

  mutable std::shared_mutex mu_;
  store::Config cfg_;           // guarded by mu_
  bool ownsHash_ = false;       // guarded by mu_: SetPasswordHash was called
  bool outsideChange_ = false;  // guarded by mu_: see TakeOutsideChange
};

std::string DefaultPath();

}  // namespace store
