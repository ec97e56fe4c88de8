// Shows the base library at work: a log line at each severity (the FATAL one
// from a failed check, in a child process, since it ends the process), the MD5
// digest of a string and a formatted string.
//
//   base_demo [text]   (text to digest; default "The quick brown fox")
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "base/logging.h"
#include "base/md5.h"
#include "base/stringprintf.h"

namespace {

// Fails CHECK_GE in a child and reports how the child ended.
bool ShowFailedCheck() {
  fflush(stdout);  // The child must not inherit unwritten output.
  fflush(stderr);
  pid_t child = fork();
  if (child < 0) {
    PLOG(ERROR) << "fork failed";
    return false;
  }
  if (child == 0) {
    int a = 3, b = 5;
    CHECK_GE(a, b);
    _exit(0);  // Not reached.
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return false;
  const bool aborted = WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT;
  LOG(INFO) << "the failed check " << (aborted ? "aborted its process" : "did NOT abort");
  return aborted;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string text = argc > 1 ? argv[1] : "The quick brown fox";

  LOG(INFO) << "base demo starting, pid " << getpid();
  LOG(WARNING) << "a warning line";
  LOG(ERROR) << "an error line";

  uint8_t digest[kMD5DigestSize];
  MD5Digest(text.data(), text.size(), digest);
  std::string hex;
  for (uint8_t byte : digest) StringAppendF(&hex, "%02x", byte);
  printf("md5(\"%s\") = %s\n", text.c_str(), hex.c_str());

  printf("%s\n",
         StringPrintf("formatted: [%5d] [%-6s] [%.3f] [%#x]", 42, "left", 3.14159, 255).c_str());

  const bool ok = ShowFailedCheck();
  fflush(stdout);
  return ok ? 0 : 1;
}
