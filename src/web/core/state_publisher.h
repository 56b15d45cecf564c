// The state publisher: takes a snapshot (state/snapshot_record.h) from the
// link, the store, the job slot and the live model of the controller the
// link points at, encodes it for GET /api/state and the event stream, and
// pushes it to every open stream.
//
// Thread-safety: any thread. Everything with a lock of its own is read
// before the model lock, so the model lock stays innermost; the encoder
// guards its cache.
#pragma once

#include <string>

#include "sqi/client.h"
#include "store/store.h"
#include "web/core/saves.h"
#include "web/state/live.h"
#include "web/state/snapshot_record.h"

namespace web {

class StatePublisher {
 public:
  StatePublisher(sqi::Client& link, store::Store& st, LiveState& live, const Saves& saves, std::string ver,
                 std::string built)
      : link_(link), st_(st), live_(live), saves_(saves), ver_(std::move(ver)), built_(std::move(built)) {}

  Snapshot snapshot() const;
  // The state document, and the stream event {"type":"state","data":...}.
  std::string encodeSnapshot(const Snapshot& s) const;
  std::string encodeStateEvent(const Snapshot& s) const;
  // A state message of the current state to every open stream.
  void pushState() const;

 private:
  sqi::Client& link_;
  store::Store& st_;
  LiveState& live_;
  const Saves& saves_;
  const std::string ver_;
  const std::string built_;
  mutable SnapshotEncoder encoder_;
};

}  // namespace web
