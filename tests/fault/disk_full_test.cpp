// A full disk during an extension import: the data directory (and the temporary directory) on
// a 2 MiB tmpfs, an archive that does not fit. The import fails with the write's own error,
// leaves no record, no file and no byte used behind, and a small import afterwards works.

#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "tests/fault/fault_fixture.hpp"
#include "tests/plugin/http_server.hpp"
#include "tests/plugin/zip_fixture.hpp"

namespace pluvara::testing {
namespace {

namespace fs = std::filesystem;

// A tmpfs of the given size on dir while the object lives. In a mount namespace of this process
// when it can have one, so the mount vanishes with the process whatever happens.
class TmpfsMount {
 public:
  TmpfsMount(const fs::path& dir, const std::string& size) : dir_(dir) {
    fs::create_directories(dir);
    if (::unshare(CLONE_NEWNS) == 0) {
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    }
    const std::string options = "size=" + size + ",mode=0755";
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      error_ = std::strerror(errno);
    }
  }
  ~TmpfsMount() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  fs::path dir_;
  bool mounted_ = false;
  std::string error_;
};

std::uint64_t freeBytes(const fs::path& dir) {
  struct statvfs s {};
  if (::statvfs(dir.c_str(), &s) != 0) return 0;
  return static_cast<std::uint64_t>(s.f_bfree) * s.f_frsize;
}

// Every path below root, relative, sorted.
std::vector<std::string> everything(const fs::path& root) {
  return treeOf(root);
}

class DiskFullTest : public FaultTest {};

TEST_F(DiskFullTest, ImportOnAFullDiskFailsCleanlyAndALaterSmallImportWorks) {
  const fs::path mnt = dir / "small-disk";
  TmpfsMount tmpfs(mnt, "2m");
  if (!tmpfs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << tmpfs.error();

  ScopedEnv appdata("APPDATA", mnt.c_str());
  fs::create_directories(mnt / "tmp");
  ScopedEnv tmpdir("TMPDIR", (mnt / "tmp").c_str());
  const fs::path data = mnt / "pluvara";

  // 3 MiB that does not compress: neither the archive nor its contents fit in 2 MiB.
  std::string big(3 * 1024 * 1024, '\0');
  std::uint32_t seed = 99;
  for (auto& c : big) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  const fs::path bigZip = dir / "big.zip", smallZip = dir / "small.zip";
  writeZip(bigZip, {{"manifest.json", manifestJson("Big")}, {"big.bin", big}});
  writeZip(smallZip, {{"manifest.json", manifestJson("Small")}, {"icons/16.png", "png"}});
  const std::string bigBytes = readFile(bigZip);
  ASSERT_GT(bigBytes.size(), 2u * 1024 * 1024);

  LoopbackServer server([&](const LoopbackServer::Request&, boost::asio::ip::tcp::socket& s,
                            LoopbackServer&) {
    LoopbackServer::send(
        s,
        LoopbackServer::head(200, "Content-Length: " + std::to_string(bigBytes.size()) + "\r\n") +
            bigBytes);
  });

  auto app = openApp();
  ASSERT_TRUE(app);
  const auto layout = everything(data);

  // The importer gives the write's own error, unwrapped from a file and inside "下载中断: "
  // for a link; the path is the extension file, or the temporary download.
  struct Case {
    const char* what;
    std::function<Result<models::Plugin>()> import;
    std::string prefix;
    std::string_view middle;
    std::string suffix;
  };
  const Case cases[] = {
      {"from a file", [&] { return app->ImportPlugin(bigZip.string()); },
       "write " + (data / "extensions").string() + "/", "0123456789abcdef-",
       "/big.bin: No space left on device"},
      {"from a link", [&] { return app->ImportPluginFromURL(server.url("/big.zip")); },
       "下载中断: write " + (mnt / "tmp").string() + "/pluvara-ext-", "0123456789",
       ".zip: No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto freeBefore = freeBytes(mnt);
    auto r = c.import();
    ASSERT_FALSE(r) << "imported " << r->ID;
    EXPECT_TRUE(shaped(r.error().message, c.prefix, c.middle, c.suffix)) << r.error().message;

    auto list = app->ListPlugins();
    ASSERT_TRUE(list) << list.error().message;
    EXPECT_TRUE(list->empty());
    EXPECT_EQ(everything(data), layout);
    EXPECT_TRUE(namesIn(mnt / "tmp").empty());
    EXPECT_EQ(freeBytes(mnt), freeBefore);
  }

  auto small = app->ImportPlugin(smallZip.string());
  ASSERT_TRUE(small) << small.error().message;
  EXPECT_EQ(small->Name, "Small");
  auto list = app->ListPlugins();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->front().IconBase64, "data:image/png;base64,cG5n");
  EXPECT_EQ(namesIn(data / "extensions"), std::set<std::string>{small->ID});
  app->shutdown();
  app.reset();
  EXPECT_EQ(integrityCheck(data / "data.db"), "ok");
}

}  // namespace
}  // namespace pluvara::testing
