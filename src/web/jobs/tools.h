// What a job works with: the parts of the core it may use, and the task
// group its task runs on (the core's stop waits for it). Filled once from
// the core as the first part of the handlers' services, and copied into
// each job; the references live as long as the core.
//
// Thread-safety: the parts guard themselves; a job uses them from its own task.
#pragma once

#include <functional>

#include "sqi/client.h"
#include "util/task_group.h"
#include "web/core/commands.h"
#include "web/core/facts.h"
#include "web/core/membership.h"
#include "web/core/options.h"
#include "web/core/put_backs.h"
#include "web/core/saves.h"
#include "web/core/unit_reads.h"
#include "web/state/live.h"

namespace web {

struct JobTools {
  sqi::Client& link;
  LiveState& live;
  Facts& facts;
  store::Store& store;  // names and the snapshot of a re-addressing
  UnitReads& reads;
  Membership& membership;
  Commands& commands;
  Saves& saves;
  PutBacks& putBacks;  // lamps changed for the job's time
  const Options& options;
  util::TaskGroup& tasks;
  // A bus probe, with the count when asked; the re-addressing ends with one.
  std::function<void(bool withCount)> probeBus;
  // A state message to the streams now, ahead of the job record that counts what it shows.
  std::function<void()> pushState;
};

}  // namespace web
