/*
 * Keeps what is known of each device in cfg_: names, scanned group masks, the baseline, found
 * lamps and the snapshot taken for readdressing. Readers hold mu_ shared and return copies;
 * writers hold it exclusively. Setters of names and handover details end with Save, while those
 * for scans, baseline and snapshot change memory alone and reach the file with a later save. In
 * readdressing, KeepSnapshot holds the lamps under their old addresses, ForgetLampNames clears the
 * names and marks plan placements as old, and PlaceSnapshotLamp ties each old address to a new one
 * until the snapshot is done.
 */
#include <charconv>
#include <chrono>
#include <optional>

#include "sqi/protocol.h"
#include "store/store.h"
#include "util/clock.h"
#include "util/text.h"

namespace store {
namespace {

// Entries are filed under the index written in decimal.
std::string indexKey(int index) { return std::to_string(index); }

// The index a key names; none for a key that is not a decimal number
// (edited in by hand), which readers skip and the file keeps.
std::optional<int> indexOf(const std::string& key) {
  int index = 0;
  const char* end = key.data() + key.size();
  auto [ptr, ec] = std::from_chars(key.data(), end, index);
  // The whole key must be used up: "12a", an empty key and a number too large for int give none,
  // while "-3" passes, so callers that need a range check it themselves.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return index;
}

// A copy keyed by number.
template <class T>
std::map<int, T> byIndex(const std::map<std::string, T>& table) {
  // As strings, "10" sorts before "2"; keyed by int the entries come in numeric order.
  std::map<int, T> out;
  for (const auto& [key, value] : table) {
    if (auto index = indexOf(key)) out[*index] = value;
  }
  return out;
}

// Every name and note is stored as CleanName leaves it, whoever sets it.
void applyLampName(Device& dev, const NameEntry& e) {
  // Indexing creates the record for a unit not seen before; in an existing one the group and scan
  // fields stay as they are.
  Lamp& lamp = dev.Lamps[indexKey(e.Index)];
  lamp.Name = util::CleanName(e.Name);
  lamp.Note = util::CleanName(e.Note);
}

void applyGroupName(Device& dev, const NameEntry& e) { dev.Groups[indexKey(e.Index)] = Group{util::CleanName(e.Name)}; }

void applySwitchName(Device& dev, const NameEntry& e) {
  // Only the name is set, so BoundBefore survives a renaming.
  dev.Switches[indexKey(e.Index)].Name = util::CleanName(e.Name);
}

}  // namespace

// The caller must hold mu_ exclusively, because an unknown key is inserted; readers under a shared
// lock use find instead. The reference is good only while the lock is held, as taking in an
// outside change replaces cfg_.
Device& Store::deviceLocked(const std::string& key) { return cfg_.Devices[key]; }

std::map<int, Lamp> Store::Lamps(const std::string& key) const {
  std::shared_lock lock(mu_);
  auto it = cfg_.Devices.find(key);
  return it == cfg_.Devices.end() ? std::map<int, Lamp>{} : byIndex(it->second.Lamps);
}

std::map<int, Group> Store::Groups(const std::string& key) const {
  std::shared_lock lock(mu_);
  auto it = cfg_.Devices.find(key);
  return it == cfg_.Devices.end() ? std::map<int, Group>{} : byIndex(it->second.Groups);
}

std::map<int, Switch> Store::Switches(const std::string& key) const {
  std::shared_lock lock(mu_);
  auto it = cfg_.Devices.find(key);
  return it == cfg_.Devices.end() ? std::map<int, Switch>{} : byIndex(it->second.Switches);
}

// The inner block lets go of mu_ before Save, which locks it again itself; calling Save while
// holding it would deadlock. The other setters that save follow the same pattern.
util::Status Store::SetLampName(const std::string& key, int unit, const std::string& name, const std::string& note) {
  {
    std::unique_lock lock(mu_);
    applyLampName(deviceLocked(key), NameEntry{unit, name, note});
  }
  return Save();
}

util::Status Store::SetGroupName(const std::string& key, int group, const std::string& name) {
  {
    std::unique_lock lock(mu_);
    applyGroupName(deviceLocked(key), NameEntry{group, name, ""});
  }
  return Save();
}

util::Status Store::SetHandover(const std::string& key, const HandoverNames& names) {
  {
    std::unique_lock lock(mu_);
    deviceLocked(key).Handover = {util::CleanName(names.Object), util::CleanName(names.Customer),
                                  util::CleanName(names.Installer)};
  }
  return Save();
}

HandoverNames Store::Handover(const std::string& key) const {
  std::shared_lock lock(mu_);
  auto it = cfg_.Devices.find(key);
  return it == cfg_.Devices.end() ? HandoverNames{} : it->second.Handover;
}

util::Status Store::SetSwitchName(const std::string& key, int input, const std::string& name) {
  {
    std::unique_lock lock(mu_);
    applySwitchName(deviceLocked(key), NameEntry{input, name, ""});
  }
  return Save();
}

// One hold of the lock for all three lists, so no reader sees half an import.
util::Status Store::SetNames(const std::string& key, const std::vector<NameEntry>& lamps,
                             const std::vector<NameEntry>& groups, const std::vector<NameEntry>& switches) {
  {
    std::unique_lock lock(mu_);
    Device& dev = deviceLocked(key);
    for (const auto& e : lamps) applyLampName(dev, e);
    for (const auto& e : groups) applyGroupName(dev, e);
    for (const auto& e : switches) applySwitchName(dev, e);
  }
  return Save();
}

void Store::SetLampGroups(const std::string& key, int unit, std::uint16_t mask, bool present) {
  std::string now = util::Rfc3339(std::chrono::system_clock::now());
  std::unique_lock lock(mu_);
  Device& dev = deviceLocked(key);
  Lamp& lamp = dev.Lamps[indexKey(unit)];
  lamp.Groups = mask;
  // Tells a mask that was read as 0, a lamp in no group, from one that was never read.
  lamp.GroupsRead = true;
  lamp.Scanned = true;
  lamp.Present = present;
  dev.LastScanAt = std::move(now);
}

// Groups and GroupsRead are left alone, so the last mask read from the unit stays known while it
// does not answer.
void Store::SetLampGroupsAbsent(const std::string& key, int unit) {
  std::string now = util::Rfc3339(std::chrono::system_clock::now());
  std::unique_lock lock(mu_);
  Device& dev = deviceLocked(key);
  Lamp& lamp = dev.Lamps[indexKey(unit)];
  lamp.Present = false;
  lamp.Scanned = true;
  dev.LastScanAt = std::move(now);
}

// Names, notes and the time of the last scan stay; what was learned of groups goes, and the
// baseline with it.
void Store::ForgetLampGroups(const std::string& key) {
  std::unique_lock lock(mu_);
  for (auto& [index, lamp] : deviceLocked(key).Lamps) {
    lamp.Groups = 0;
    lamp.GroupsRead = false;
    lamp.Scanned = false;
    lamp.Present = false;
    lamp.InBaseline = false;
    lamp.BaselineGroups = 0;
  }
  deviceLocked(key).BaselineAt.clear();
}

// Clears the former baseline first, so lamps missing from masks drop out of it; UpdateBaseline
// alone would leave them in. The lock is released in between because UpdateBaseline takes it
// itself.
void Store::SetBaseline(const std::string& key, const std::map<int, std::uint16_t>& masks) {
  {
    std::unique_lock lock(mu_);
    for (auto& [index, lamp] : deviceLocked(key).Lamps) {
      lamp.InBaseline = false;
      lamp.BaselineGroups = 0;
    }
  }
  UpdateBaseline(key, masks);
}

void Store::UpdateBaseline(const std::string& key, const std::map<int, std::uint16_t>& masks) {
  std::string now = util::Rfc3339(std::chrono::system_clock::now());
  std::unique_lock lock(mu_);
  Device& dev = deviceLocked(key);
  for (const auto& [unit, mask] : masks) {
    Lamp& lamp = dev.Lamps[indexKey(unit)];
    lamp.InBaseline = true;
    lamp.BaselineGroups = mask;
  }
  dev.BaselineAt = std::move(now);
}

std::string Store::BaselineAt(const std::string& key) const {
  std::shared_lock lock(mu_);
  auto it = cfg_.Devices.find(key);
  return it == cfg_.Devices.end() ? std::string{} : it->second.BaselineAt;
}

// The pointers lead into the snapshot passed in, so it must outlive the map and keep its lamps
// unchanged in number.
std::map<int, const SnapshotLamp*> LampsByAddress(const BusSnapshot& snapshot) {
  std::map<int, const SnapshotLamp*> byAddress;
  for (const auto& [old, lamp] : snapshot.Lamps) {
    if (auto index = indexOf(old)) byAddress[*index] = &lamp;
  }
  return byAddress;
}

// Returns true when the snapshot was stored, false when an earlier one is still open. That one
// then stays and is brought up to date: lamps already placed go back to waiting under their old
// address, with the name and groups they have now.
bool Store::KeepSnapshot(const std::string& key, store::BusSnapshot snapshot) {
  snapshot.At = util::Rfc3339(std::chrono::system_clock::now());
  std::unique_lock lock(mu_);
  Device& dev = deviceLocked(key);
  if (!dev.Readdress) {
    dev.Readdress = std::move(snapshot);
    return true;
  }
  for (auto& [old, lamp] : dev.Readdress->Lamps) {
    if (lamp.Placed < 0) continue;
    for (auto& [id, placed] : dev.Plan.Placements) {
      // If old 3 was placed at 7, the placement {7, false} becomes {3, true}. The test of Before
      // keeps it from being turned twice, should old 8 have been placed at 3.
      if (!placed.Before && placed.Unit == lamp.Placed) placed = Placement{indexOf(old).value_or(-1), true};
    }
    auto now = dev.Lamps.find(indexKey(lamp.Placed));
    if (now != dev.Lamps.end()) {
      lamp.Name = now->second.Name;
      lamp.Note = now->second.Note;
      // Without a fresh reading the mask already in the snapshot is the best one known and stays.
      if (now->second.GroupsRead) {
        lamp.GroupsRead = true;
        lamp.Groups = now->second.Groups;
      }
    }
    lamp.Placed = -1;
  }
  return false;
}

std::optional<int> Store::PlacedAt(const std::string& key, int unit) const {
  std::shared_lock lock(mu_);
  auto it = cfg_.Devices.find(key);
  if (it == cfg_.Devices.end() || !it->second.Readdress) return std::nullopt;
  for (const auto& [old, lamp] : LampsByAddress(*it->second.Readdress)) {
    if (lamp->Placed == unit) return old;
  }
  return std::nullopt;
}

// Returns true only when this was the last lamp waiting, and the snapshot is then dropped. No
// snapshot, an unknown old address and lamps still waiting all give false.
bool Store::PlaceSnapshotLamp(const std::string& key, int old, int now) {
  std::unique_lock lock(mu_);
  auto& snapshot = deviceLocked(key).Readdress;
  if (!snapshot) return false;
  auto lamp = snapshot->Lamps.find(indexKey(old));
  if (lamp == snapshot->Lamps.end()) return false;
  lamp->second.Placed = now;
  for (auto& [id, placed] : deviceLocked(key).Plan.Placements) {
    // Clearing Before shields the placement from later calls: once old 3 is placed at 7, placing
    // old 7 at 5 does not move it again.
    if (placed.Before && placed.Unit == old) placed = Placement{now, false};
  }
  for (const auto& [index, each] : snapshot->Lamps) {
    if (each.Placed < 0) return false;
  }
  snapshot.reset();
  return true;
}

void Store::ForgetLampNames(const std::string& key) {
  std::unique_lock lock(mu_);
  Device& dev = deviceLocked(key);
  for (auto& [index, lamp] : dev.Lamps) {
    lamp.Name.clear();
    lamp.Note.clear();
  }
  // The placements name old addresses now, as the snapshot does, until a remap finds their lamps.
  for (auto& [id, placed] : dev.Plan.Placements) placed.Before = true;
}

void Store::SetSwitchBoundBefore(const std::string& key, int input, int old) {
  std::unique_lock lock(mu_);
  Device& dev = deviceLocked(key);
  if (old < 0) {
    // Clearing goes through find, so it adds no empty record for a switch that has none.
    if (auto it = dev.Switches.find(indexKey(input)); it != dev.Switches.end()) it->second.BoundBefore = -1;
    return;
  }
  dev.Switches[indexKey(input)].BoundBefore = old;
}

std::optional<store::BusSnapshot> Store::ReaddressSnapshot(const std::string& key) const {
  std::shared_lock lock(mu_);
  auto it = cfg_.Devices.find(key);
  return it == cfg_.Devices.end() ? std::nullopt : it->second.Readdress;
}

void Store::SetSnapshotChoice(const std::string& key, int old, int now) {
  std::unique_lock lock(mu_);
  auto& snapshot = deviceLocked(key).Readdress;
  if (!snapshot) return;
  for (auto& [index, lamp] : snapshot->Lamps) {
    // A negative old address clears the choice of every lamp; otherwise just the lamp filed under
    // old is changed, and an unknown address changes nothing.
    if (old < 0) {
      lamp.Now = -1;
    } else if (index == indexKey(old)) {
      lamp.Now = now;
    }
  }
}

void Store::DropSnapshot(const std::string& key) {
  std::unique_lock lock(mu_);
  deviceLocked(key).Readdress.reset();
}

void Store::SetLampGroupBit(const std::string& key, int unit, int group, bool member) {
  std::unique_lock lock(mu_);
  Lamp& lamp = deviceLocked(key).Lamps[indexKey(unit)];
  // The range is checked before the shift. For group 3 the bit is 8, so a mask of 1 becomes 9 on
  // joining and 1 again on leaving.
  if (group >= 0 && group < sqi::kGroups) {
    auto bit = static_cast<std::uint16_t>(1u << group);
    lamp.Groups =
        member ? static_cast<std::uint16_t>(lamp.Groups | bit) : static_cast<std::uint16_t>(lamp.Groups & ~bit);
  }
  lamp.GroupsRead = true;
  lamp.Present = true;
}

void Store::KeepFoundLamps(const std::string& key, const std::map<int, FoundLamp>& lamps) {
  std::unique_lock lock(mu_);
  auto& found = deviceLocked(key).Found;
  // Entries are merged in: units absent from lamps keep what was found earlier, until
  // ForgetFoundLamp removes them.
  for (const auto& [unit, lamp] : lamps) found[indexKey(unit)] = lamp;
}

void Store::ForgetFoundLamp(const std::string& key, int unit) {
  std::unique_lock lock(mu_);
  auto it = cfg_.Devices.find(key);
  if (it != cfg_.Devices.end()) it->second.Found.erase(indexKey(unit));
}

std::map<int, FoundLamp> Store::FoundLamps(const std::string& key) const {
  std::shared_lock lock(mu_);
  auto it = cfg_.Devices.find(key);
  if (it == cfg_.Devices.end()) return {};
  auto found = byIndex(it->second.Found);
  // An address no unit can have (edited in by hand) is nobody's to put back.
  std::erase_if(found, [](const auto& entry) { return entry.first < 0 || entry.first >= sqi::kUnits; });
  return found;
}

}  // namespace store
