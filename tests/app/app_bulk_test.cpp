#include <deque>
#include <fstream>

#include <nlohmann/json.hpp>

#include "internal/bridge/bridge.hpp"
#include "internal/bridge/context.hpp"
#include "internal/store/store.hpp"
#include "tests/app/app_fixture.hpp"

namespace pluvara::testing {
namespace {

using nlohmann::json;

// Answers the file dialogs from a queue, as a user picking files would.
class DialogContext : public bridge::Context {
 public:
  void Emit(const std::string&, const nlohmann::json&) override {}
  Result<std::string> OpenFile(const std::string&,
                               const std::vector<bridge::FileFilter>&) override {
    return next();
  }
  Result<std::string> SaveFile(const std::string&, const std::string& suggested,
                               const std::vector<bridge::FileFilter>&) override {
    suggestedNames.push_back(suggested);
    return next();
  }
  std::deque<std::string> answers;
  std::vector<std::string> suggestedNames;

 private:
  std::string next() {
    if (answers.empty()) return {};
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
};

class AppBulkTest : public AppTest {
 protected:
  void SetUp() override {
    app = std::make_unique<App>();
    auto ok = app->runStartup(&ctx);
    ASSERT_TRUE(ok) << ok.error().message;
  }

  std::string write(const std::string& name, const std::string& text) {
    auto path = (dir / name).string();
    std::ofstream(path) << text;
    return path;
  }

  static std::string read(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  DialogContext ctx;
};

models::Avatar full(const std::string& name) {
  models::Avatar a;
  a.Name = name;
  a.Emoji = "🐼";
  a.ProxyType = "socks5";
  a.ProxyHost = "10.0.0.1";
  a.ProxyPort = 1080;
  a.ProxyUser = "u";
  a.ProxyPass = "secret-" + name;
  a.UA = "UA/1";
  a.Resolution = "800x600";
  a.Timezone = "Europe/Berlin";
  a.Language = "de-DE";
  a.StartupURLs = {"https://a.example/"};
  a.PluginIDs = {"p1"};
  a.ShowTitle = true;
  a.Group = "组一";
  return a;
}

// What an avatar is to its user: everything but the installation's own fields.
models::Avatar portable(models::Avatar a, bool withPassword) {
  a.ID.clear();
  a.UserDataDir.clear();
  a.DebugPort = 0;
  a.Status.clear();
  a.CreatedAt = 0;
  if (!withPassword) a.ProxyPass.clear();
  return a;
}

TEST_F(AppBulkTest, ExportThenImportElsewhereGivesTheSameAvatars) {
  auto one = app->CreateAvatar(full("一")).value();
  auto two = app->CreateAvatar(full("二")).value();
  ASSERT_TRUE(app->CreateAvatar(full("not exported")));

  for (bool withPasswords : {false, true}) {
    SCOPED_TRACE(withPasswords);
    const auto file = (dir / (withPasswords ? "with.json" : "without.json")).string();
    ctx.answers.push_back(file);
    // The IDs in the call's order do not matter: the file keeps the list order.
    auto written = app->ExportAvatars({two.ID, one.ID, "no-such-id"}, withPasswords);
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(*written, file);
    const auto text = read(file);
    EXPECT_EQ(text.find(one.ID), std::string::npos);
    EXPECT_EQ(text.find("userDataDir"), std::string::npos);
    EXPECT_EQ(text.find("secret-") != std::string::npos, withPasswords);

    // Another installation, empty.
    TempDir other;
    ScopedEnv appdata("APPDATA", (other / "roaming").c_str());
    DialogContext otherCtx;
    App second;
    ASSERT_TRUE(second.runStartup(&otherCtx));
    otherCtx.answers.push_back(file);
    auto report = second.ImportAvatars();
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ(report->imported, 2u);
    EXPECT_TRUE(report->failures.empty());
    auto list = second.ListAvatars().value();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(portable(list[0], true), portable(one, withPasswords));
    EXPECT_EQ(portable(list[1], true), portable(two, withPasswords));
    EXPECT_NE(list[0].ID, one.ID);
    EXPECT_EQ(list[0].Status, "stopped");
    EXPECT_NE(list[0].UserDataDir.find(list[0].ID), std::string::npos);
    second.shutdown();
  }
  EXPECT_EQ(ctx.suggestedNames.size(), 2u);
}

TEST_F(AppBulkTest, ImportSkipsBadRecordsByPositionAndRefusesWhatIsNoAvatarFile) {
  ctx.answers.push_back(write("mixed.json", R"([
    {"name": "好", "proxyPort": 8080, "somethingNew": {"x": 1}, "id": "kept-out"},
    {"name": "端口", "proxyPort": "8080"},
    "not a record",
    {"name": ""},
    {"name": "也好", "group": "g"}
  ])"));
  auto report = app->ImportAvatars();
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->imported, 2u);
  EXPECT_EQ(report->failures,
            (std::vector<std::string>{"第 2 条: 字段 \"proxyPort\" 应为整数",
                                      "第 3 条: 应为 JSON 对象", "第 4 条: 名称不能为空"}));
  auto list = app->ListAvatars().value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Name, "好");
  EXPECT_NE(list[0].ID, "kept-out");
  EXPECT_EQ(list[1].Group, "g");

  struct Case {
    const char* text;
    const char* error;
  };
  for (const Case& c : {Case{"name,proxy\nA,1.2.3.4\n", "导入失败: 文件不是有效的 JSON"},
                        Case{"", "导入失败: 文件不是有效的 JSON"},
                        Case{R"({"name":"A"})", "导入失败: 文件内容应为镜户记录的数组"}}) {
    ctx.answers.push_back(write("bad.json", c.text));
    auto bad = app->ImportAvatars();
    ASSERT_FALSE(bad) << c.text;
    EXPECT_EQ(bad.error().message, c.error);
  }
  ctx.answers.push_back((dir / "missing.json").string());
  auto missing = app->ImportAvatars();
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("无法读取文件"), std::string::npos);
  // Nothing was lost or added by the refusals, and a cancelled dialog does nothing.
  auto cancelled = app->ImportAvatars();
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->path, "");
  EXPECT_EQ(app->ListAvatars().value().size(), 2u);
}

TEST_F(AppBulkTest, ExportOfNothingOrCancelledWritesNothing) {
  auto a = app->CreateAvatar(full("a")).value();
  auto none = app->ExportAvatars({}, false);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "没有可导出的镜户");
  auto cancelled = app->ExportAvatars({a.ID}, false);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(*cancelled, "");
  // An existing file is replaced whole, and no temporary file is left beside it.
  auto target = write("old.json", std::string(100000, 'x'));
  ctx.answers.push_back(target);
  ASSERT_TRUE(app->ExportAvatars({a.ID}, false));
  auto parsed = json::parse(read(target));
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_EQ(parsed[0]["name"], "a");
  EXPECT_FALSE(parsed[0].contains("proxyPass"));
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().string().find(".tmp-"), std::string::npos) << entry.path();
  }
}

TEST_F(AppBulkTest, CreateAvatarsAppliesTheCreationRulesToEveryRecordOrStoresNone) {
  std::vector<models::Avatar> batch = {full("a"), full(""), full("c")};
  auto refused = app->CreateAvatars(batch);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "第 2 条: 名称不能为空");
  EXPECT_TRUE(app->ListAvatars().value().empty());

  batch[1].Name = "b";
  batch[1].Emoji = "";
  batch[1].ID = "chosen-by-page";
  auto created = app->CreateAvatars(batch);
  ASSERT_TRUE(created) << created.error().message;
  auto list = app->ListAvatars().value();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].Name, "a");
  EXPECT_EQ(list[1].Name, "b");
  EXPECT_EQ(list[1].Emoji, "🦊");
  EXPECT_NE(list[1].ID, "chosen-by-page");
  EXPECT_EQ(list[2].ProxyPass, "secret-c");
}

TEST_F(AppBulkTest, BulkStartParallelComesFromItsSettingWithinBounds) {
  EXPECT_EQ(app->GetBulkStartParallel(), 3);
  auto store = store::Store::Open(dataDir());
  ASSERT_TRUE(store);
  for (auto [text, want] : std::vector<std::pair<std::string, std::int64_t>>{
           {"5", 5}, {"1", 1}, {"0", 3}, {"-2", 3}, {"abc", 3}, {"4x", 3}, {"300", 16}, {"", 3}}) {
    ASSERT_TRUE((*store)->SetSetting("bulk_start_parallel", text));
    EXPECT_EQ(app->GetBulkStartParallel(), want) << text;
  }
}

TEST_F(AppBulkTest, BridgeDecodesTheManyAvatarOperationsStrictly) {
  bridge::Bridge b(*app);
  struct Case {
    const char* op;
    const char* args;
    const char* wantInError;
  };
  for (const Case& c : {
           Case{"CreateAvatars", R"([{"name":"x"}])", "应为镜户数组"},
           Case{"CreateAvatars", R"([[{"name":"x"},{"name":"y","proxyPort":1.5}]])", "第 2 条"},
           Case{"SetAvatarsGroup", R"([["a"]])", "需要 2 个参数"},
           Case{"SetAvatarsGroup", R"([["a", 1], "g"])", "应为文本数组"},
           Case{"SetAvatarsGroup", R"([["a"], 5])", "应为文本"},
           Case{"ExportAvatars", R"([["a"], "yes"])", "应为布尔值"},
           Case{"ImportAvatars", R"([1])", "需要 0 个参数"},
       }) {
    auto r = b.CallNow(c.op, c.args);
    EXPECT_FALSE(r.ok) << c.op << c.args;
    EXPECT_NE(r.body.find(c.wantInError), std::string::npos) << c.op << " " << r.body;
  }
  EXPECT_TRUE(app->ListAvatars().value().empty());

  auto created = b.CallNow("CreateAvatars", R"([[{"name":"x"},{"name":"y","group":"g"}]])");
  ASSERT_TRUE(created.ok) << created.body;
  EXPECT_EQ(created.body, "2");
  auto list = app->ListAvatars().value();
  ASSERT_EQ(list.size(), 2u);
  auto moved = b.CallNow("SetAvatarsGroup", json::array({json::array({list[0].ID}), "新"}).dump());
  EXPECT_EQ(moved.body, "null");
  EXPECT_EQ(app->ListAvatars().value()[0].Group, "新");
  EXPECT_EQ(b.CallNow("GetBulkStartParallel", "[]").body, "3");
  EXPECT_EQ(b.CallNow("ImportAvatars", "[]").body, R"({"path":"","imported":0,"failures":[]})");
  EXPECT_EQ(b.CallNow("ExportAvatars", json::array({json::array({list[0].ID}), true}).dump()).body,
            R"("")");
}

}  // namespace
}  // namespace pluvara::testing
