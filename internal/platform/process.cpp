#include "internal/platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace pluvara::platform {

void Signal::raise() {
  {
    std::lock_guard lock(mu_);
    raised_ = true;
  }
  cv_.notify_all();
}

bool Signal::raised() const {
  std::lock_guard lock(mu_);
  return raised_;
}

void Signal::wait() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return raised_; });
}

bool Signal::waitFor(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [this] { return raised_; });
}

struct Process::State {
  int pid = 0;
  std::mutex mu;  // orders kill() against the reap, so a recycled pid is never signalled
  bool reaped = false;
  int status = 0;
  Signal done;
};

namespace {

// A file descriptor closed with its owner.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Signals the child starts with: none blocked, the usual ones at their defaults (a parent
  // that ignores SIGPIPE must not pass that on).
  void resetSignals(short extraFlags) {
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attr, &empty);
    sigset_t def;
    sigemptyset(&def);
    for (int s : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2})
      sigaddset(&def, s);
    posix_spawnattr_setsigdefault(&attr, &def);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extraFlags);
  }

  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
};

std::vector<char*> cStrings(std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

Result<int> spawn(const std::filesystem::path& exe, const std::vector<std::string>& args,
                  const std::vector<std::string>& env, SpawnSetup& setup) {
  std::vector<std::string> argv;
  argv.push_back(exe.string());
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envCopy = env;
  auto argvC = cStrings(argv);
  auto envC = cStrings(envCopy);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, exe.c_str(), &setup.actions, &setup.attr, argvC.data(), envC.data());
  if (rc != 0) return fail("fork/exec " + exe.string() + ": " + std::strerror(rc));
  return pid;
}

void watch(std::shared_ptr<Process::State> state) {
  // Wait without reaping first, so that kill() can never hit a recycled pid.
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(state->pid), &info, WEXITED | WNOWAIT) == -1 &&
         errno == EINTR) {
  }
  {
    std::lock_guard lock(state->mu);
    int status = 0;
    while (waitpid(state->pid, &status, 0) == -1 && errno == EINTR) {
    }
    state->status = status;
    state->reaped = true;
  }
  state->done.raise();
}

}  // namespace

Process::Process(int pid, std::shared_ptr<State> state, int channel)
    : pid_(pid), channel_(channel), state_(std::move(state)), watcher_(watch, state_) {}

Process::~Process() {
  closeChannel();
  // A process that outlives its handle keeps its watcher, which still reaps it.
  if (state_->done.raised())
    watcher_.join();
  else
    watcher_.detach();
}

Result<std::shared_ptr<Process>> Process::start(const ProcessSpec& spec) {
  Fd out;
  if (spec.output)
    out.reset(::open(spec.output->c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.get() < 0) out.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));

  SpawnSetup setup;
  setup.resetSignals(POSIX_SPAWN_SETSID);
  // A socket pair rather than pipes: writing to it after the child is gone fails with EPIPE
  // instead of raising SIGPIPE in this process.
  Fd ours, theirs;
  if (spec.channel) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
      return fail(std::string("socketpair: ") + std::strerror(errno));
    ours.reset(pair[0]);
    theirs.reset(pair[1]);
    posix_spawn_file_actions_adddup2(&setup.actions, theirs.get(), 0);
    posix_spawn_file_actions_adddup2(&setup.actions, theirs.get(), 1);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (out.get() >= 0) {
    if (!spec.channel) posix_spawn_file_actions_adddup2(&setup.actions, out.get(), 1);
    posix_spawn_file_actions_adddup2(&setup.actions, out.get(), 2);
  }
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

  auto pid = spawn(spec.exe, spec.args, spec.env, setup);
  if (!pid) return std::unexpected(pid.error());
  auto state = std::make_shared<State>();
  state->pid = *pid;
  int channel = ours.get();
  if (spec.channel) (void)ours.release();
  return std::shared_ptr<Process>(new Process(*pid, std::move(state), channel));
}

const Signal& Process::done() const {
  return state_->done;
}

void Process::kill() {
  std::lock_guard lock(state_->mu);
  if (state_->reaped) return;
  // The browser leads a session of its own; its helpers share its process group.
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
}

std::optional<int> Process::exitCode() const {
  std::lock_guard lock(state_->mu);
  if (!state_->reaped) return std::nullopt;
  return WIFEXITED(state_->status) ? WEXITSTATUS(state_->status) : -1;
}

Status Process::send(std::string_view text) {
  if (channel_ < 0) return fail("没有与子进程的通道");
  while (!text.empty()) {
    ssize_t n = ::send(channel_, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::string("send: ") + std::strerror(errno));
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<std::string> Process::receiveLine(std::chrono::milliseconds limit) {
  if (channel_ < 0) return fail("没有与子进程的通道");
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + limit;
  std::string line;
  // One byte at a time: nothing past the line end may be taken from the child.
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) return fail("子进程没有及时回答");
    pollfd p{channel_, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char c = 0;
    ssize_t n = ::read(channel_, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("子进程已退出");
    if (c == '\n') return line;
    if (line.size() > 4096) return fail("子进程的回答过长");
    line += c;
  }
}

void Process::closeChannel() {
  if (channel_ >= 0) ::close(channel_);
  channel_ = -1;
}

void waitForExit(int pid) {
  if (pid <= 0) return;
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    Fd owned(fd);
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    return;
  }
  if (errno == ESRCH) return;
  // Kernels before 5.3 have no pidfd: look now and then.
  while (::kill(pid, 0) == 0 || errno == EPERM) ::usleep(100'000);
}

void ignoreBrokenPipes() {
  ::signal(SIGPIPE, SIG_IGN);
}

void raiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

std::filesystem::path executableDir() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return self.parent_path();
}

std::vector<std::string> currentEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

Result<RunOutput> runWithDeadline(const std::filesystem::path& exe,
                                  const std::vector<std::string>& args,
                                  std::chrono::milliseconds deadline) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + deadline;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
  Fd readEnd(fds[0]);
  Fd writeEnd(fds[1]);

  SpawnSetup setup;
  setup.resetSignals(POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&setup.attr, 0);
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.get(), 1);
  posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  auto pid = spawn(exe, args, currentEnvironment(), setup);
  if (!pid) return std::unexpected(pid.error());
  writeEnd.reset();

  RunOutput result;
  auto remainingMs = [&] {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
  };
  bool eof = false;
  while (!eof) {
    int left = remainingMs();
    if (left == 0) break;
    pollfd p{readEnd.get(), POLLIN, 0};
    int n = ::poll(&p, 1, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    char buf[4096];
    ssize_t got = ::read(readEnd.get(), buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0)
      eof = true;
    else
      result.out.append(buf, static_cast<size_t>(got));
  }

  int status = 0;
  bool exited = false;
  while (true) {
    pid_t r = waitpid(*pid, &status, WNOHANG);
    if (r == *pid) {
      exited = true;
      break;
    }
    if (r < 0 && errno != EINTR) break;
    if (remainingMs() == 0) break;
    ::usleep(5000);
  }
  if (!exited) {
    ::kill(-*pid, SIGKILL);
    ::kill(*pid, SIGKILL);
    while (waitpid(*pid, &status, 0) == -1 && errno == EINTR) {
    }
    result.timedOut = true;
    return result;
  }
  // Helpers it left behind holding the pipe go with it.
  if (!eof) ::kill(-*pid, SIGKILL);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::filesystem::path lookPath(const std::string& name) {
  auto executable = [](const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) &&
           ::access(p.c_str(), X_OK) == 0;
  };
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return executable(name) ? name : "";
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (true) {
    auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (dir.empty()) dir = ".";
    std::filesystem::path candidate = std::filesystem::path(dir) / name;
    if (executable(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return {};
}

}  // namespace pluvara::platform
