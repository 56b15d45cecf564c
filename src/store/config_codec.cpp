/*
 * Turns the settings into JSON text and back. Each record has a writer and a matching reader,
 * nested as the records are, so a key added to one must be added to the other. Writers leave out
 * many values that are empty or unknown, and readers leave a field untouched when its key is
 * absent. For some fields the presence of the key is itself the information. Reading errors travel
 * upwards and gain the name of each entry they pass.
 */
#include "store/config_codec.h"

#include <fmt/format.h>

#include "util/json.h"
#include "util/text.h"

namespace store::detail {
namespace {

using Json = nlohmann::json;

// ---- writing ----

void writeLamp(util::JsonWriter& w, const Lamp& lamp) {
  w.BeginObject();
  if (!lamp.Name.empty()) w.Key("name").String(lamp.Name);
  if (!lamp.Note.empty()) w.Key("note").String(lamp.Note);
  w.Key("groups").Uint(lamp.Groups);
  w.Key("groups_read").Bool(lamp.GroupsRead);
  w.Key("scanned").Bool(lamp.Scanned);
  w.Key("present").Bool(lamp.Present);
  // The key doubles as the InBaseline flag, so a baseline lamp that belongs to no group is still
  // written, with 0.
  if (lamp.InBaseline) w.Key("baseline_groups").Uint(lamp.BaselineGroups);
  w.EndObject();
}

void writeGroup(util::JsonWriter& w, const Group& group) {
  // An unnamed group still becomes an empty object, which keeps its entry in the table when read
  // back.
  w.BeginObject();
  if (!group.Name.empty()) w.Key("name").String(group.Name);
  w.EndObject();
}

void writeSwitch(util::JsonWriter& w, const Switch& entry) {
  w.BeginObject();
  if (!entry.Name.empty()) w.Key("name").String(entry.Name);
  // Negative means there is nothing to record; 0 is a real value and is written.
  if (entry.BoundBefore >= 0) w.Key("bound_before").Int(entry.BoundBefore);
  w.EndObject();
}

// A table keyed by text, left out when empty; std::map keeps byte order.
template <class T, class WriteEntry>
void writeTable(util::JsonWriter& w, std::string_view key, const std::map<std::string, T>& table,
                WriteEntry writeEntry) {
  // readTable takes a missing key as no entries, so an empty table survives the round trip.
  if (table.empty()) return;
  w.Key(key).BeginObject();
  for (const auto& [k, v] : table) {
    w.Key(k);
    // The key is already out, so writeEntry has to write exactly one value.
    writeEntry(w, v);
  }
  w.EndObject();
}

// groups only when they were read; level, now and placed only when known.
void writeSnapshotLamp(util::JsonWriter& w, const SnapshotLamp& lamp) {
  w.BeginObject();
  if (!lamp.Name.empty()) w.Key("name").String(lamp.Name);
  if (!lamp.Note.empty()) w.Key("note").String(lamp.Note);
  // Unlike writeLamp, no separate groups_read key is stored: readSnapshotLamp sets GroupsRead when
  // it finds this one.
  if (lamp.GroupsRead) w.Key("groups").Uint(lamp.Groups);
  // Only negative values count as unknown in these three fields, so a level of 0 is written.
  if (lamp.Level >= 0) w.Key("level").Int(lamp.Level);
  if (lamp.Now >= 0) w.Key("now").Int(lamp.Now);
  if (lamp.Placed >= 0) w.Key("placed").Int(lamp.Placed);
  w.EndObject();
}

void writeSnapshot(util::JsonWriter& w, const BusSnapshot& snapshot) {
  // Writes its own key, unlike the table entry writers, so it must be called directly inside the
  // device object.
  w.Key("readdress_snapshot").BeginObject();
  w.Key("at").String(snapshot.At);
  w.Key("count").Int(snapshot.Count);
  writeTable(w, "lamps", snapshot.Lamps, writeSnapshotLamp);
  w.EndObject();
}

// on_known only when it was a guess; commanded only when there was a record.
void writeFoundLamp(util::JsonWriter& w, const FoundLamp& lamp) {
  w.BeginObject();
  w.Key("on").Bool(lamp.On);
  w.Key("level").Int(lamp.Level);
  if (!lamp.OnKnown) w.Key("on_known").Bool(false);
  // The nested object stands for the Commanded flag, which has no key of its own; readFoundLamp
  // restores it from the object's presence.
  if (lamp.Commanded) {
    w.Key("commanded").BeginObject();
    w.Key("on").Bool(lamp.CommandedOn);
    w.Key("level").Int(lamp.CommandedLevel);
    w.EndObject();
  }
  w.EndObject();
}

void writeDevice(util::JsonWriter& w, const Device& dev) {
  w.BeginObject();
  if (!dev.Title.empty()) w.Key("title").String(dev.Title);
  // Compared with a default record as a whole: if one of the three names is set, all three are
  // written, the others as they are.
  if (dev.Handover != HandoverNames{}) {
    w.Key("handover").BeginObject();
    w.Key("object").String(dev.Handover.Object);
    w.Key("customer").String(dev.Handover.Customer);
    w.Key("installer").String(dev.Handover.Installer);
    w.EndObject();
  }
  writeTable(w, "lamps", dev.Lamps, writeLamp);
  writeTable(w, "groups", dev.Groups, writeGroup);
  writeTable(w, "switches", dev.Switches, writeSwitch);
  if (!dev.LastScanAt.empty()) w.Key("last_scan_at").String(dev.LastScanAt);
  if (!dev.BaselineAt.empty()) w.Key("baseline_at").String(dev.BaselineAt);
  if (dev.Readdress) writeSnapshot(w, *dev.Readdress);
  writeTable(w, "found_lamps", dev.Found, writeFoundLamp);
  // The key is written here and WritePlan supplies the value, so neither may be skipped without
  // the other.
  if (!dev.Plan.Empty()) {
    w.Key("plan");
    WritePlan(w, dev.Plan, true);
  }
  w.EndObject();
}

// ---- reading ----

// The object under key, or null when the key is absent or null.
util::Result<const Json*> findObject(const Json& obj, std::string_view key) {
  // Gives three outcomes: null for a missing or null key, an error for a value of another type,
  // otherwise a pointer into obj. The pointer is valid only as long as the parsed document lives.
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  if (!it->is_object()) return util::Fail(fmt::format("поле {}: ожидался объект", util::Quote(key)));
  return &*it;
}

// A name or note as the store keeps it, also when the file was edited by hand.
util::Status readName(const Json& obj, std::string_view key, std::string& out) {
  TRY(util::ReadString(obj, key, out));
  // Runs even when the key was missing, so the name always ends up in its cleaned form.
  out = util::CleanName(out);
  return {};
}

util::Status readLamp(const Json& obj, Lamp& lamp) {
  TRY(readName(obj, "name", lamp.Name));
  TRY(readName(obj, "note", lamp.Note));
  TRY(util::ReadInt(obj, "groups", lamp.Groups));
  TRY(util::ReadBool(obj, "groups_read", lamp.GroupsRead));
  TRY(util::ReadBool(obj, "scanned", lamp.Scanned));
  TRY(util::ReadBool(obj, "present", lamp.Present));
  // Present (not null) means the lamp is part of the baseline.
  if (auto it = obj.find("baseline_groups"); it != obj.end() && !it->is_null()) {
    TRY(util::ReadInt(obj, "baseline_groups", lamp.BaselineGroups));
    // Set only after the number was read, so a malformed value fails before the lamp is marked.
    lamp.InBaseline = true;
  }
  return {};
}

util::Status readGroup(const Json& obj, Group& group) { return readName(obj, "name", group.Name); }

util::Status readSwitch(const Json& obj, Switch& entry) {
  TRY(readName(obj, "name", entry.Name));
  // Without the key BoundBefore keeps its default, matching writeSwitch, which leaves negative
  // values out.
  return util::ReadInt(obj, "bound_before", entry.BoundBefore);
}

// Each entry starts from its defaults; a null entry stays at them. A failure
// names the entry, since the same field names recur at every level.
template <class T, class ReadEntry>
util::Status readTable(const Json& obj, std::string_view key, std::string_view what, std::map<std::string, T>& table,
                       ReadEntry readEntry) {
  TRY_ASSIGN(const Json* entries, findObject(obj, key));
  if (entries == nullptr) return {};
  for (auto it = entries->begin(); it != entries->end(); ++it) {
    T entry{};
    // Starts as success, which is how a null entry passes without calling readEntry.
    util::Status st;
    if (it->is_object()) {
      st = readEntry(*it, entry);
    } else if (!it->is_null()) {
      st = util::Fail("ожидался объект");
    }
    if (!st) {
      // The inner error is passed along as the cause. A bad field in a lamp therefore gets wrapped
      // with the lamp's key here and with the device's key one level up.
      return util::Fail(fmt::format("{} {}", what, util::Quote(it.key())), st.error());
    }
    // Reached only by entries read in full. A key already in the table is replaced, but entries
    // the document does not mention stay, so the table should start empty.
    table[it.key()] = std::move(entry);
  }
  return {};
}

util::Status readSnapshotLamp(const Json& obj, SnapshotLamp& lamp) {
  TRY(readName(obj, "name", lamp.Name));
  TRY(readName(obj, "note", lamp.Note));
  if (auto it = obj.find("groups"); it != obj.end() && !it->is_null()) {
    TRY(util::ReadInt(obj, "groups", lamp.Groups));
    // A groups value of 0 still counts as read; only a missing or null key leaves the flag alone.
    lamp.GroupsRead = true;
  }
  // These three need no flag: when a key is missing, the field keeps the value it had before the
  // call.
  TRY(util::ReadInt(obj, "level", lamp.Level));
  TRY(util::ReadInt(obj, "now", lamp.Now));
  TRY(util::ReadInt(obj, "placed", lamp.Placed));
  return {};
}

util::Status readSnapshot(const Json& obj, BusSnapshot& snapshot) {
  TRY(util::ReadString(obj, "at", snapshot.At));
  TRY(util::ReadInt(obj, "count", snapshot.Count));
  return readTable(obj, "lamps", "лампа", snapshot.Lamps, readSnapshotLamp);
}

util::Status readFoundLamp(const Json& obj, FoundLamp& lamp) {
  TRY(util::ReadBool(obj, "on", lamp.On));
  TRY(util::ReadInt(obj, "level", lamp.Level));
  TRY(util::ReadBool(obj, "on_known", lamp.OnKnown));
  TRY_ASSIGN(const Json* commanded, findObject(obj, "commanded"));
  if (commanded != nullptr) {
    // An empty object is enough to set the flag; its two fields then keep their defaults.
    lamp.Commanded = true;
    TRY(util::ReadBool(*commanded, "on", lamp.CommandedOn));
    TRY(util::ReadInt(*commanded, "level", lamp.CommandedLevel));
  }
  return {};
}

util::Status readDevice(const Json& obj, Device& dev) {
  TRY(util::ReadString(obj, "title", dev.Title));
  TRY_ASSIGN(const Json* handover, findObject(obj, "handover"));
  if (handover != nullptr) {
    TRY(readName(*handover, "object", dev.Handover.Object));
    TRY(readName(*handover, "customer", dev.Handover.Customer));
    TRY(readName(*handover, "installer", dev.Handover.Installer));
  }
  TRY(readTable(obj, "lamps", "лампа", dev.Lamps, readLamp));
  TRY(readTable(obj, "groups", "группа", dev.Groups, readGroup));
  TRY(readTable(obj, "switches", "вход", dev.Switches, readSwitch));
  TRY(util::ReadString(obj, "last_scan_at", dev.LastScanAt));
  TRY(util::ReadString(obj, "baseline_at", dev.BaselineAt));
  TRY_ASSIGN(const Json* snapshot, findObject(obj, "readdress_snapshot"));
  if (snapshot != nullptr) {
    // Created before reading so that there is a record to fill. If reading fails, readTable
    // discards the whole device, so a half-read snapshot is not stored.
    dev.Readdress.emplace();
    if (auto read = readSnapshot(*snapshot, *dev.Readdress); !read) {
      return util::Fail("снимок до переадресации", read.error());
    }
  }
  TRY(readTable(obj, "found_lamps", "лампа", dev.Found, readFoundLamp));
  TRY_ASSIGN(const Json* plan, findObject(obj, "plan"));
  if (plan != nullptr) {
    // Wrapped by hand because the plan is a single object and does not pass through readTable,
    // which would name it.
    if (auto read = ReadPlan(*plan, dev.Plan); !read) return util::Fail("план", read.error());
  }
  return {};
}

util::Status readController(const Json& obj, Controller& ctl) {
  TRY(util::ReadString(obj, "host", ctl.Host));
  // A missing port leaves the field as it was; DecodeConfig replaces 0 afterwards.
  TRY(util::ReadInt(obj, "port", ctl.Port));
  TRY(util::ReadBool(obj, "auto_connect", ctl.AutoConnect));
  return {};
}

}  // namespace

std::string EncodeConfig(const Config& cfg) { return EncodeConfig(cfg, cfg.PasswordHash); }

// The hash argument takes the place of cfg.PasswordHash, which is not looked at here. When the
// argument is empty the key is left out, even if cfg holds a hash.
std::string EncodeConfig(const Config& cfg, std::string_view passwordHash) {
  util::JsonWriter w(true, 4096);
  w.BeginObject();
  w.Key("listen").String(cfg.Listen);
  w.Key("controller").BeginObject();
  w.Key("host").String(cfg.Controller.Host);
  w.Key("port").Int(cfg.Controller.Port);
  w.Key("auto_connect").Bool(cfg.Controller.AutoConnect);
  w.EndObject();
  if (!passwordHash.empty()) w.Key("password_hash").String(passwordHash);
  writeTable(w, "devices", cfg.Devices, writeDevice);
  w.EndObject();
  return w.Take();
}

// Fills cfg in place and stops at the first error, so after a failure it may hold a mix of new and
// old values. Pass a fresh Config, as PasswordHashOf does, and drop it on failure.
util::Status DecodeConfig(std::string_view text, Config& cfg) {
  // Has to outlive the reads below, which work through pointers into it.
  TRY_ASSIGN(const Json doc, util::ParseJson(text));
  // A document that is only null leaves every default in place.
  if (!doc.is_null()) {
    if (!doc.is_object()) return util::Fail("ожидался объект JSON");
    TRY(util::ReadString(doc, "listen", cfg.Listen));
    TRY_ASSIGN(const Json* controller, findObject(doc, "controller"));
    if (controller != nullptr) TRY(readController(*controller, cfg.Controller));
    TRY(util::ReadString(doc, "password_hash", cfg.PasswordHash));
    TRY(readTable(doc, "devices", "устройство", cfg.Devices, readDevice));
  }
  // Applied after reading, so these cover a missing key as well as an explicit empty or zero one:
  // "port": 0 becomes 1824.
  if (cfg.Listen.empty()) cfg.Listen = ":8912";
  if (cfg.Controller.Port == 0) cfg.Controller.Port = sqi::kDefaultPort;
  return {};
}

// Decodes the whole text, so an error anywhere, even in a device entry, gives nullopt. A valid
// document without a hash gives the field's default instead, and callers can tell the two apart.
std::optional<std::string> PasswordHashOf(std::string_view text) {
  Config cfg;
  if (!DecodeConfig(text, cfg)) return std::nullopt;
  return cfg.PasswordHash;
}

}  // namespace store::detail
