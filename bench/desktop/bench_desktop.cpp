// The desktop program with 100 avatars: time from exec to the first drawn avatar list, and the
// resident memory of the program and its WebKit processes once the list is shown; beside the same
// desktop shell with the same window settings showing an empty page (bench_bare_window), so
// whatever the shell sets for its web view counts on both sides.
//
// "Drawn" is read off the X server, not the DOM: every avatar carries a red apple, and the list
// counts as drawn in the first frame of the window holding more than kRedPixels strongly red
// pixels (the page's chrome and its empty state have none). Needs DISPLAY (xvfb-run).

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app.hpp"
#include "internal/platform/process.hpp"

// Last: Xlib defines macros (Status, Bool) that would rename our own names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#undef Status

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace pluvara;

constexpr int kAvatars = 100;
constexpr long kRedPixels = 1500;
constexpr long kPaintedPixels = 5000;
constexpr auto kLimit = std::chrono::seconds(60);

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_desktop: %s\n", what.c_str());
  std::exit(1);
}

// The process and all its descendants, from the parent links in /proc.
std::vector<int> processTree(int root) {
  std::vector<std::pair<int, int>> links;  // pid, parent
  DIR* d = opendir("/proc");
  if (!d) return {root};
  while (dirent* e = readdir(d)) {
    int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state;
    int ppid = 0;
    rest >> state >> ppid;
    links.emplace_back(pid, ppid);
  }
  closedir(d);
  std::vector<int> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i)
    for (auto [pid, ppid] : links)
      if (ppid == tree[i]) tree.push_back(pid);
  return tree;
}

struct Memory {
  double pssMiB = 0;
  double rssMiB = 0;
  int processes = 0;
  double webPssMiB = 0;      // WebKitWebProcess: the page
  double networkPssMiB = 0;  // WebKitNetworkProcess
};

Memory treeMemory(int root) {
  Memory m;
  for (int pid : processTree(root)) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::ifstream commFile("/proc/" + std::to_string(pid) + "/comm");
    std::string comm, line;
    std::getline(commFile, comm);
    bool seen = false;
    double pss = 0;
    while (std::getline(in, line)) {
      const double mib = std::strtol(line.c_str() + line.find(':') + 1, nullptr, 10) / 1024.0;
      if (line.starts_with("Rss:")) m.rssMiB += mib, seen = true;
      if (line.starts_with("Pss:")) pss += mib;
    }
    m.pssMiB += pss;
    // comm is cut to 15 characters: "WebKitWebProces", "WebKitNetworkPr".
    if (comm.starts_with("WebKitWebProc")) m.webPssMiB += pss;
    if (comm.starts_with("WebKitNetwork")) m.networkPssMiB += pss;
    if (seen) ++m.processes;
  }
  return m;
}

std::optional<long> cardinal(Display* x, Window w, const char* name) {
  Atom atom = XInternAtom(x, name, True);
  if (atom == None) return std::nullopt;
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(x, w, atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) != Success ||
      !data)
    return std::nullopt;
  std::optional<long> v;
  if (count == 1 && format == 32) v = *reinterpret_cast<long*>(data);
  XFree(data);
  return v;
}

// The viewable top-level window the process owns, or None.
Window windowOf(Display* x, int pid) {
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &n)) return None;
  Window found = None;
  for (unsigned i = 0; i < n && found == None; ++i) {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(x, children[i], &attrs) || attrs.map_state != IsViewable) continue;
    if (cardinal(x, children[i], "_NET_WM_PID") == pid) found = children[i];
  }
  if (children) XFree(children);
  return found;
}

struct Frame {
  long red = 0;      // strongly red pixels: the avatars' apples
  long painted = 0;  // pixels unlike the top-left one: anything drawn on the background
};

// The window's pixels, read through shared memory where the server offers it. Read through the
// connection, 3 MB per look took about 37 ms of this process and the X server every 10 ms, a
// core of this two-core machine taken from the program being measured (and not from the empty
// page, whose readiness is read from a file).
class Grabber {
 public:
  explicit Grabber(Display* x) : x_(x), shm_(XShmQueryExtension(x)) {}
  ~Grabber() { release(); }
  Grabber(const Grabber&) = delete;
  Grabber& operator=(const Grabber&) = delete;

  // Null when the window cannot be read now; the image stays ours until the next call.
  XImage* grab(Window w) {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(x_, w, &attrs) || attrs.map_state != IsViewable) return nullptr;
    if (!shm_) {
      release();
      plain_ = XGetImage(x_, w, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
      return plain_;
    }
    if (!shared_ || shared_->width != attrs.width || shared_->height != attrs.height) {
      release();
      shared_ = XShmCreateImage(x_, attrs.visual, attrs.depth, ZPixmap, nullptr, &info_,
                                attrs.width, attrs.height);
      if (!shared_) return nullptr;
      info_.shmid =
          shmget(IPC_PRIVATE, shared_->bytes_per_line * shared_->height, IPC_CREAT | 0600);
      info_.shmaddr = shared_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
      info_.readOnly = False;
      // Removed now, freed once both sides have detached.
      shmctl(info_.shmid, IPC_RMID, nullptr);
      if (info_.shmaddr == reinterpret_cast<char*>(-1) || !XShmAttach(x_, &info_)) {
        release();
        return nullptr;
      }
      XSync(x_, False);
    }
    return XShmGetImage(x_, w, shared_, 0, 0, AllPlanes) ? shared_ : nullptr;
  }

 private:
  void release() {
    if (plain_) XDestroyImage(plain_);
    plain_ = nullptr;
    if (!shared_) return;
    if (info_.shmaddr && info_.shmaddr != reinterpret_cast<char*>(-1)) {
      XShmDetach(x_, &info_);
      XSync(x_, False);
      shmdt(info_.shmaddr);
    }
    shared_->data = nullptr;
    XDestroyImage(shared_);
    shared_ = nullptr;
    info_ = {};
  }

  Display* x_;
  bool shm_;
  XImage* plain_ = nullptr;
  XImage* shared_ = nullptr;
  XShmSegmentInfo info_{};
};

Frame look(Grabber& grabber, Window w) {
  Frame f;
  XImage* img = grabber.grab(w);
  if (!img) return f;
  // Read in place where the image is plain 32-bit RGB, as on Xvfb at depth 24: XGetPixel
  // costs a call per pixel.
  const bool plain = img->bits_per_pixel == 32 && img->byte_order == LSBFirst &&
                     img->red_mask == 0xff0000 && img->green_mask == 0xff00 &&
                     img->blue_mask == 0xff;
  auto pixel = [&](int xx, int y) -> unsigned long {
    if (!plain) return XGetPixel(img, xx, y);
    std::uint32_t p;
    std::memcpy(&p, img->data + static_cast<std::ptrdiff_t>(y) * img->bytes_per_line + xx * 4, 4);
    return p & 0xffffff;
  };
  const unsigned long background = pixel(0, 0);
  for (int y = 0; y < img->height; ++y)
    for (int xx = 0; xx < img->width; ++xx) {
      unsigned long p = pixel(xx, y);
      int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
      if (r > 170 && g < 90 && b < 90) ++f.red;
      if (p != background) ++f.painted;
    }
  return f;
}

int ignoreXErrors(Display*, XErrorEvent*) {
  return 0;  // windows come and go while we look at them
}

struct Run {
  double readyMs;
  Memory memory;
};

// Without a session bus, a program launches bus daemons of its own (session, accessibility)
// that leave its process tree and outlive it. They carry the benchmark's private home in their
// environment, which no other process on the machine has.
void killDetachedHelpers() {
  const char* home = std::getenv("HOME");
  if (!home) return;
  const std::string mark = std::string("HOME=") + home;
  DIR* d = opendir("/proc");
  if (!d) return;
  while (dirent* e = readdir(d)) {
    int pid = std::atoi(e->d_name);
    if (pid <= 0 || pid == getpid()) continue;
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ");
    std::string entry;
    while (std::getline(in, entry, '\0')) {
      if (entry == mark) {
        kill(pid, SIGKILL);
        break;
      }
    }
  }
  closedir(d);
}

void stop(platform::Process& p) {
  auto tree = processTree(p.pid());
  p.kill();
  for (int pid : tree) kill(pid, SIGKILL);
  p.done().wait();
  killDetachedHelpers();
}

// Starts the program and waits until ready() says its window shows what it should; then lets it
// settle and reads its memory.
template <typename Ready>
Run measure(Display* x, const fs::path& exe, const fs::path& log, Ready ready,
            Clock::time_point* started = nullptr) {
  platform::ProcessSpec spec;
  spec.exe = exe;
  spec.env = platform::currentEnvironment();
  spec.output = log;
  auto start = Clock::now();
  if (started) *started = start;
  auto p = platform::Process::start(spec);
  if (!p) die("starting " + exe.string() + ": " + p.error().message);
  Window w = None;
  while (true) {
    if ((*p)->done().raised()) die(exe.filename().string() + " ended early; see " + log.string());
    if (Clock::now() - start > kLimit) die(exe.filename().string() + " never got ready");
    if (w == None) w = windowOf(x, (*p)->pid());
    if (w != None && ready(x, w)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Run run{msSince(start), {}};
  std::this_thread::sleep_for(std::chrono::seconds(3));
  run.memory = treeMemory((*p)->pid());
  stop(**p);
  return run;
}

void fillAvatars() {
  App app;
  if (auto ok = app.runStartup(nullptr); !ok) die("start-up: " + ok.error().message);
  for (int i = 0; i < kAvatars; ++i) {
    models::Avatar a;
    a.Name = "镜户 " + std::to_string(i + 1);
    a.Emoji = "🍎";
    a.ProxyType = i % 2 ? "http" : "";
    a.ProxyHost = i % 2 ? "10.0.0." + std::to_string(i) : "";
    a.ProxyPort = i % 2 ? 8080 : 0;
    a.CreatedAt = 1700000000 + i;
    if (auto made = app.CreateAvatar(a); !made) die("CreateAvatar: " + made.error().message);
  }
  app.shutdown();
}

}  // namespace

int main() {
  XSetErrorHandler(ignoreXErrors);
  // One connection for the whole run: were it closed between programs, the server would reset
  // once its last client left, and the next connection could meet that reset.
  std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
  if (!display) die("no X display (run under xvfb-run)");
  Display* x = display.get();
  Grabber grabber(x);
  char tmpl[] = "/tmp/pluvara-bench-desktop-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path work = tmpl;
  // A private home and data directory; WebKit as root without a GPU.
  setenv("HOME", (work / "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (work / "home/.config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (work / "home/.cache").c_str(), 1);
  setenv("XDG_DATA_HOME", (work / "home/.local/share").c_str(), 1);
  setenv("APPDATA", (work / "appdata").c_str(), 1);
  setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GTK_A11Y", "none", 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("WAYLAND_DISPLAY");
  fs::create_directories(work / "home");
  fillAvatars();

  const fs::path bareLog = work / "bare.log";
  auto bareLoaded = [&](Display*, Window) {
    std::ifstream in(bareLog);
    std::string word;
    return static_cast<bool>(in >> word) && word == "loaded";
  };
  // The page's first paint (its chrome, perhaps the empty state) is noted on the way.
  Clock::time_point launched, painted;
  auto listDrawn = [&](Display*, Window w) {
    Frame f = look(grabber, w);
    if (painted < launched && f.painted > kPaintedPixels) painted = Clock::now();
    return f.red > kRedPixels;
  };

  // One unmeasured round each so both start from a warm page cache.
  measure(x, BARE_WINDOW_EXE, bareLog, bareLoaded);
  measure(x, PLUVARA_EXE, work / "app.log", listDrawn, &launched);

  std::vector<double> appMs, appPaint, bareMs, appPss, barePss, appRss, bareRss;
  std::vector<double> appWeb, bareWeb, appNet, bareNet;
  int appProcs = 0, bareProcs = 0;
  for (int round = 0; round < 3; ++round) {
    auto a = measure(x, PLUVARA_EXE, work / "app.log", listDrawn, &launched);
    appPaint.push_back(std::chrono::duration<double, std::milli>(painted - launched).count());
    auto b = measure(x, BARE_WINDOW_EXE, bareLog, bareLoaded);
    appMs.push_back(a.readyMs);
    bareMs.push_back(b.readyMs);
    appPss.push_back(a.memory.pssMiB);
    barePss.push_back(b.memory.pssMiB);
    appRss.push_back(a.memory.rssMiB);
    bareRss.push_back(b.memory.rssMiB);
    appWeb.push_back(a.memory.webPssMiB);
    bareWeb.push_back(b.memory.webPssMiB);
    appNet.push_back(a.memory.networkPssMiB);
    bareNet.push_back(b.memory.networkPssMiB);
    appProcs = a.memory.processes;
    bareProcs = b.memory.processes;
  }

  std::printf("%-34s %12s %12s %8s %8s\n", "figure", "ours", "baseline", "ratio", "target");
  auto row = [](const char* figure, double ours, double base, const char* target,
                const std::string& note) {
    std::printf("%-34s %12.1f %12.1f %8.2f %8s   %s\n", figure, ours, base, ours / base, target,
                note.c_str());
  };
  row("desktop first drawn list ms", median(appMs), median(bareMs), "-",
      "(baseline: the shell loads an empty page)");
  row("desktop first paint of page ms", median(appPaint), median(bareMs), "-",
      "(anything drawn; the list follows)");
  row("desktop memory PSS MiB", median(appPss), median(barePss), "<=1.30",
      "(" + std::to_string(appProcs) + " vs " + std::to_string(bareProcs) + " processes)");
  row("desktop memory RSS MiB", median(appRss), median(bareRss), "-",
      "(shared pages counted twice)");
  row("  of which web process PSS MiB", median(appWeb), median(bareWeb), "-", "(the page)");
  row("  of which network process PSS MiB", median(appNet), median(bareNet), "-", "");
  std::vector<double> appWindow, bareWindow;
  for (std::size_t i = 0; i < appPss.size(); ++i) {
    appWindow.push_back(appPss[i] - appWeb[i] - appNet[i]);
    bareWindow.push_back(barePss[i] - bareWeb[i] - bareNet[i]);
  }
  row("  of which window process PSS MiB", median(appWindow), median(bareWindow), "-",
      "(the program itself)");
  fs::remove_all(work);
  return 0;
}
