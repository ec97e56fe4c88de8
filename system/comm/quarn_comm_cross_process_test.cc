// A server and a client comm in two processes, each with the fake link driver
// loaded through the preload shim, exchange a message with a payload.
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"

namespace {

// Starts `peer mode` under the shim; returns its pid. With `ready_fd` set,
// its standard output goes to that pipe.
pid_t Spawn(const char* mode, const std::string& ns, int ready_fd) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (ready_fd >= 0) dup2(ready_fd, 1);
  setenv("LD_PRELOAD", CALYRA_PRELOAD_SHIM, 1);
  setenv("CALYRA_FAKE_DRIVERS", CALYRA_FAKE_LINK_DRIVER, 1);
  setenv("CALYRA_FAKE_LINK_NAMESPACE", ns.c_str(), 1);
  execl(CALYRA_COMM_PEER, CALYRA_COMM_PEER, mode, static_cast<char*>(nullptr));
  _exit(127);
}

int ExitCode(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(CommCrossProcess, ExchangeThroughThePreloadShim) {
  if (std::string(CALYRA_PRELOAD_SHIM).empty()) {
    GTEST_SKIP() << "the preload shim target platform_preload is not in this build";
  }
  const std::string ns = "cross-process-" + std::to_string(getpid());
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  pid_t server = Spawn("server", ns, pipe_fds[1]);
  close(pipe_fds[1]);
  char ready[6] = {};
  ssize_t n = read(pipe_fds[0], ready, 5);
  close(pipe_fds[0]);
  if (n != 5 || std::string(ready) != "ready") {
    kill(server, SIGKILL);
    ExitCode(server);
    FAIL() << "server did not come up";
  }
  pid_t client = Spawn("client", ns, -1);
  EXPECT_EQ(ExitCode(client), 0);
  EXPECT_EQ(ExitCode(server), 0);
}

}  // namespace
