// The state document encoder that reuses unchanged records writes exactly
// what a whole encoding writes, whatever changed in between.
#include <gtest/gtest.h>

#include "web/state/snapshot_record.h"

namespace {

// The reference: it encodes each record anew and keeps nothing between calls.
std::string whole(const web::Snapshot& s) {
  util::JsonWriter w;
  web::writeSnapshot(w, s);
  return w.Take();
}

// The encoder comes from the caller and must be the same one across calls, or there would be
// nothing to reuse.
std::string reusing(web::SnapshotEncoder& e, const web::Snapshot& s) {
  util::JsonWriter w;
  e.write(w, s);
  return w.Take();
}

TEST(SnapshotEncoder, MatchesWholeEncodingAcrossChanges) {
  web::model m;
  web::Snapshot s;
  // Replaces the records with the model's copy. Names live only in the snapshot, so they have to
  // be set after this call or they would be lost.
  auto load = [&] {
    auto d = m.copy();
    s.Units = d.units;
    s.Groups = d.groups;
    s.Switches = d.switches;
    s.Bus = d.bus;
  };
  load();
  web::SnapshotEncoder e;
  EXPECT_EQ(reusing(e, s), whole(s));

  m.setUnitLevel(3, 120);
  m.setGroupLevel(15, 7);
  m.setSwitch(34, 9, true, {0, 3, 2}, true, "");
  load();
  // The last unit, group 15 and input 34 change along with unit 3, so the ends of the arrays are
  // covered; the name also needs escaping.
  s.Units[63].Name = "Последний <светильник>";
  s.Job = web::JobState{};
  EXPECT_EQ(reusing(e, s), whole(s));
  // Comparing the two encodings would not notice a change missing from both, so the new level is
  // looked for directly.
  EXPECT_NE(reusing(e, s).find("\"level\":120"), std::string::npos);

  // Values go back down and texts become shorter or empty, so a record kept from the previous
  // write would show up as a difference.
  m.setUnitLevel(3, 0);
  m.setSwitch(34, 9, true, {}, false, "");
  load();
  s.Units[63].Name.clear();
  EXPECT_EQ(reusing(e, s), whole(s));
}

}  // namespace
