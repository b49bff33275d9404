#pragma once
// The baseline the list figures are held against: the sqlite3 shell printing every avatar row as
// JSON, into /dev/null. Spawned without fork(): a fork marks every page of the benchmark (and of
// the app inside it) copy-on-write, and the app's next list would then pay a page fault per page
// written, a cost no real caller of the app sees.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

extern char** environ;

namespace pluvara::bench {

// Milliseconds from spawning `sqlite3 -json` on the database until it has exited; nothing when it
// could not run or failed.
inline std::optional<double> sqliteJsonMs(const std::filesystem::path& db) {
  static constexpr const char* kQuery =
      "SELECT id, name, emoji, proxy_type, proxy_host, proxy_port, proxy_user, proxy_pass, "
      "ua, resolution, timezone, language, startup_urls, plugin_ids, user_data_dir, "
      "debug_port, status, show_title, created_at FROM avatars ORDER BY created_at ASC";
  std::fflush(stdout);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const std::string path = db.string();
  char* argv[] = {const_cast<char*>("sqlite3"), const_cast<char*>("-json"),
                  const_cast<char*>(path.c_str()), const_cast<char*>(kQuery), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace pluvara::bench
