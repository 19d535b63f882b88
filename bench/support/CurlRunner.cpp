/*
 * Spawns curl from the PATH with both its output streams sent to /dev/null, and blocks until it
 * ends.
 */
#include "CurlRunner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

int RunCurl(const std::vector<std::string>& arguments) {
  std::vector<char*> argv{const_cast<char*>("curl"), const_cast<char*>("-s")};
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  // WIFEXITED does not take -1 for a normal exit, so a spawn that fails returns -1 just as a curl
  // killed by a signal does.
  int status = -1;
  if (posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ) == 0) {
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
