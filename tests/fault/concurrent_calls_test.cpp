// 200 bridge calls in flight at once for PLUVARA_FAULT_SECONDS (default 30), mixing create,
// update, delete, list, start and stop over a small set of avatars, each settled call replaced
// by a new one. Every call must settle, fail only with the texts that overlapping calls on the
// same avatar are allowed to give, leave an intact database, and a stop of every avatar at the
// end must leave no browser running.

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>

#include "internal/bridge/bridge.hpp"
#include "tests/fault/fault_fixture.hpp"

namespace pluvara::testing {
namespace {

using bridge::Bridge;
using bridge::Reply;

std::chrono::seconds runTime() {
  const char* v = std::getenv("PLUVARA_FAULT_SECONDS");
  int s = v && *v ? std::atoi(v) : 30;
  return std::chrono::seconds(s > 0 ? s : 30);
}

// The failures a call may give when other calls act on the same avatar at the same time:
// it was deleted ("镜户不存在"), it is recorded as running ("镜户已在运行") or has a browser
// entry ("镜户 <name> 已在运行"), or a stop called the start off while its browser came up
// ("启动已取消").
bool allowedFailure(const std::string& op, const std::string& text) {
  constexpr std::string_view kDigits = "0123456789";
  if (op == "UpdateAvatar" || op == "StopAvatar") return text == "镜户不存在";
  if (op == "StartAvatar") {
    return text == "镜户不存在" || text == "镜户已在运行" ||
           shaped(text, "镜户 avatar-", kDigits, " 已在运行") || text == "启动已取消";
  }
  return false;  // ListAvatars, CreateAvatar, DeleteAvatar
}

// The text with every run of digits replaced by "N", to count failures by kind.
std::string withoutNumbers(const std::string& text) {
  std::string out;
  for (char c : text) {
    bool digit = c >= '0' && c <= '9';
    if (!digit)
      out += c;
    else if (out.empty() || out.back() != 'N')
      out += 'N';
  }
  return out;
}

class ConcurrentCallsTest : public FaultTest {};

TEST_F(ConcurrentCallsTest, TwoHundredCallsInFlightSettleWithOnlyAllowedFailures) {
  constexpr int kInFlight = 200;
  constexpr std::size_t kMinAvatars = 8, kMaxAvatars = 24;
  auto app = openApp();
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->SetBrowserPath(FAKE_BROWSER_PATH));
  Bridge bridge(*app);

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> ids;  // avatars not yet sent to DeleteAvatar
  std::mt19937 rng(20261216);
  int issued = 0, settled = 0, names = 0;
  std::map<std::string, int> calls, failures;
  std::vector<std::string> unexpected;
  const auto deadline = std::chrono::steady_clock::now() + runTime();

  for (int i = 0; i < 12; ++i) {
    auto a = app->CreateAvatar(models::Avatar{.Name = "avatar-" + std::to_string(names++)});
    ASSERT_TRUE(a);
    ids.push_back(a->ID);
  }

  // Chooses and sends one call; mu is held by the caller.
  std::function<void()> issue = [&] {
    static const char* kOps[] = {"ListAvatars", "CreateAvatar", "UpdateAvatar", "DeleteAvatar",
                                 "StartAvatar", "StartAvatar",  "StopAvatar",   "StopAvatar"};
    std::string op = kOps[rng() % std::size(kOps)];
    if (op == "CreateAvatar" && ids.size() >= kMaxAvatars) op = "StartAvatar";
    if (op == "DeleteAvatar" && ids.size() <= kMinAvatars) op = "StopAvatar";
    std::string args = "[]";
    const std::string id = ids.empty() ? "none" : ids[rng() % ids.size()];
    if (op == "CreateAvatar") {
      args = nlohmann::json::array({{{"name", "avatar-" + std::to_string(names++)}}}).dump();
    } else if (op == "UpdateAvatar") {
      args = nlohmann::json::array({{{"id", id},
                                     {"name", "avatar-" + std::to_string(names++)},
                                     {"timezone", "Asia/Shanghai"}}})
                 .dump();
    } else if (op != "ListAvatars") {
      args = nlohmann::json::array({id}).dump();
      if (op == "DeleteAvatar") std::erase(ids, id);
    }
    ++issued;
    ++calls[op];
    bridge.Call(op, args, [&, op](Reply r) {
      std::lock_guard lock(mu);
      ++settled;
      if (!r.ok) {
        ++failures[op + ": " + withoutNumbers(r.body)];
        if (!allowedFailure(op, r.body)) unexpected.push_back(op + ": " + r.body);
      } else if (op == "CreateAvatar") {
        ids.push_back(nlohmann::json::parse(r.body).at("id").get<std::string>());
      }
      if (std::chrono::steady_clock::now() < deadline) issue();
      cv.notify_all();
    });
  };
  {
    std::unique_lock lock(mu);
    for (int i = 0; i < kInFlight; ++i) issue();
    // Starts wait up to 20 s for a browser that never answers, stops up to 5 s: the last calls
    // settle well within two minutes of the deadline.
    if (!cv.wait_until(lock, deadline + std::chrono::minutes(2),
                       [&] { return settled == issued; })) {
      // The calls still running refer to this frame and to the App; leaving it would crash.
      std::cerr << "FAILED: only " << settled << " of " << issued << " calls settled\n";
      std::_Exit(1);
    }
  }
  for (const auto& [op, n] : calls) std::cout << op << " " << n << "\n";
  for (const auto& [text, n] : failures) std::cout << "  failed " << n << "x " << text << "\n";
  std::lock_guard lock(mu);
  EXPECT_EQ(settled, issued);
  EXPECT_GE(issued, kInFlight);
  EXPECT_TRUE(unexpected.empty()) << unexpected.size() << " unexpected, first: "
                                  << (unexpected.empty() ? "" : unexpected.front());

  // Stop every avatar, whatever its recorded status: no browser may be left running.
  auto list = app->ListAvatars();
  ASSERT_TRUE(list) << list.error().message;
  for (const auto& a : *list) EXPECT_TRUE(app->StopAvatar(a.ID)) << a.ID;
  auto after = app->ListAvatars();
  ASSERT_TRUE(after) << after.error().message;
  for (const auto& a : *after) EXPECT_EQ(a.Status, "stopped") << a.Name;
  auto left = liveChildren();
  EXPECT_TRUE(left.empty()) << left.size() << " browsers still running after stopping all";
  for (int pid : left) killGroup(pid);

  app->shutdown();
  app.reset();
  EXPECT_EQ(integrityCheck(dataDir() / "data.db"), "ok");
}

}  // namespace
}  // namespace pluvara::testing
