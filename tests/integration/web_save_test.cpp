// Settings that cannot be written: the service tells it in the traffic log,
// in an error toast and in the state document, keeps the changes in memory
// and saves them once it can. The test process may not grow a file past a
// few bytes, which fails a save as a full disk does.
#include "testkit/file_size_limit.h"
#include "web_job_fixture.h"

namespace {

using namespace std::chrono_literals;
using jobtest::kOkBody;
using jobtest::LogHas;
using jobtest::Post;
using jobtest::WaitJobEnded;
using testkit::WaitUntil;
using webtest::Config;
using webtest::Service;

nlohmann::ordered_json state(const Service& svc) {
  auto res = svc.Http().Get("/api/state");
  if (!res) return {};
  return nlohmann::ordered_json::parse(res->body);
}

// The key that follows config_path in the state document.
std::string keyAfterConfigPath(const nlohmann::ordered_json& doc) {
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (it.key() == "config_path") return std::next(it) == doc.end() ? "" : std::next(it).key();
  }
  return "";
}

bool logHasError(const sqi::Client& cli, const std::string& prefix) {
  auto entries = cli.Log(0);
  return std::any_of(entries.begin(), entries.end(),
                     [&](const sqi::LogEntry& e) { return e.Kind == "error" && e.Text.starts_with(prefix); });
}

TEST(WebSave, AFailedSaveIsToldKeptAndRetried) {
  Config c;
  c.options.saveRetry = 100ms;
  Service svc(c);
  ASSERT_TRUE(svc.WaitProbed());
  webtest::StreamReader stream(svc.port);
  ASSERT_TRUE(stream.WaitFirstState());
  EXPECT_EQ(keyAfterConfigPath(state(svc)), "version");  // all saved: no save_error

  testkit::SmallFileSizeLimit full;
  ASSERT_TRUE(full.Set());
  // A matrix apply that the unit takes, then its final save fails.
  EXPECT_EQ(Post(svc, "/api/apply", R"({"changes":[{"unit":1,"group":2,"member":true}]})").body, kOkBody);
  const auto job = WaitJobEnded(svc);
  ASSERT_TRUE(job) << "the job did not end";
  EXPECT_EQ(job->Ok, 1);
  ASSERT_TRUE(WaitUntil([&] { return state(svc).contains("save_error"); }));
  auto doc = state(svc);
  EXPECT_EQ(keyAfterConfigPath(doc), "save_error");
  const std::string reason = doc["save_error"];
  EXPECT_TRUE(reason.starts_with("не удалось записать " + svc.st->Path())) << reason;
  EXPECT_TRUE(logHasError(*svc.cli, "Не удалось сохранить настройки: не удалось записать "));
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& m : stream.MessagesOfType("toast")) {
      auto data = nlohmann::json::parse(m)["data"];
      if (data["kind"] == "error" &&
          data["text"].get<std::string>().starts_with("Настройки не сохранены: не удалось записать "))
        return true;
    }
    return false;
  }));
  // The change stays in memory and in the state document, not in the file.
  EXPECT_EQ(doc["units"][1]["groups"], 1 << 2);
  EXPECT_EQ(jobtest::SavedLamps(svc)[1].Groups, 0);

  // A name is refused the same way and kept.
  auto named = Post(svc, "/api/unit/3/name", R"({"name":"Коридор"})");
  EXPECT_EQ(named.status, 500);
  EXPECT_EQ(state(svc)["units"][3]["name"], "Коридор");

  // Room again: the next retry saves everything and the state says so.
  full.Lift();
  ASSERT_TRUE(WaitUntil([&] { return !state(svc).contains("save_error"); }));
  auto saved = jobtest::SavedLamps(svc);
  EXPECT_EQ(saved[1].Groups, 1 << 2);
  EXPECT_EQ(saved[3].Name, "Коридор");
  EXPECT_TRUE(LogHas(*svc.cli, "Настройки сохранены"));
}

}  // namespace
