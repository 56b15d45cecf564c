// The answers the handlers share that need the service: the connection check,
// the plain result of a controller operation, the path index and the
// result of a naming operation. Each writes the whole answer on failure.
// Also the traffic log, for handlers that need nothing else of the service.
//
// Thread-safety: any handler thread; they keep no reference past the call.
#pragma once

#include <httplib.h>

#include <functional>
#include <optional>
#include <string>

#include "util/error.h"
#include "web/http/router.h"
#include "web/state/prompt_desk.h"

namespace web {

struct Services;

// 409 when the link is down; false then.
bool requireConn(Services& s, httplib::Response& w);
// {"ok":true} with the state marked dirty, or 502 with the error.
void ok(Services& s, httplib::Response& w, const util::Status& result);
// The path index within limit, then the connection where needConn; on
// failure the answer is written and nullopt returned.
std::optional<int> target(Services& s, httplib::Response& w, const Request& r, int limit, bool needConn);
// The answer of a naming handler after its store operation.
void saved(Services& s, httplib::Response& w, const util::Status& result);
// Hands the installer's answer for item to the job of kind that waits on
// it at the prompt desk (accept as there): {"ok":true} once taken, 409
// with notWaiting when no job waits for it; a refusing accept answers itself.
void answerPrompt(Services& s, httplib::Response& w, std::string_view kind, int item, PromptAnswer a,
                  const std::function<bool()>& accept, const std::string& notWaiting);
// The installer's word that unit is the lamp with the old address of the
// snapshot kept before a re-addressing, filed there as the choice for unit
// (so the list of lamps left to choose from shrinks at once); 409 and false
// when there is no such lamp or it is chosen or placed already. An accept
// function for answerPrompt.
bool fileSnapshotPick(Services& s, httplib::Response& w, int old, int unit);
// The installer's word that unit is the planned lamp: placed there (the
// unit takes its planned name) and saved; 409 and false when the lamp is
// not in the plan, or (unless move) is placed elsewhere or the unit holds
// another planned lamp; 500 and false when the save fails. An accept
// function for answerPrompt.
bool filePlanPlacement(Services& s, httplib::Response& w, const std::string& lamp, int unit, bool move = false);
// Writes each line to the link's traffic log as "info"; usable while the service lives.
std::function<void(const std::string& line)> infoLog(Services& s);

}  // namespace web
