// The live state the pages see: the model, the open streams, the job slot
// with the desk where a job waits on the installer, and the dirty flag that asks the
// state pump for one state message. It also sends the job record and
// notices that go out at once.
//
// Thread-safety: any thread; each piece keeps its own lock innermost and
// the dirty flag is a lone atomic.
#pragma once

#include <atomic>
#include <cstddef>
#include <string_view>

#include "web/state/hub.h"
#include "web/state/jobs.h"
#include "web/state/model.h"
#include "web/state/prompt_desk.h"

namespace web {

class LiveState {
 public:
  web::model& liveModel() { return model_; }
  const web::model& liveModel() const { return model_; }
  web::jobs& jobSlot() { return jobs_; }
  const web::jobs& jobSlot() const { return jobs_; }
  web::PromptDesk& prompts() { return prompts_; }
  web::hub& streams() { return hub_; }
  std::size_t openStreams() const { return hub_.count(); }

  // The next state period sends one state message.
  void markDirty() { dirty_.store(true); }
  // Whether a state message is due; clears the flag.
  bool takeDirty() { return dirty_.exchange(false); }
  // The job record, or null when no job ran yet, as a "job" message.
  void pushJob();
  // A "toast" message: kind is "info", "warn" or "error".
  void toast(std::string_view kind, std::string_view text);

 private:
  web::model model_;
  web::hub hub_;
  web::jobs jobs_;
  web::PromptDesk prompts_;
  std::atomic<bool> dirty_{false};
};

}  // namespace web
