// Stack dumps with the stack-dump signal claimed. The claim switch is off in
// the product; this binary turns it on before any thread starts.
#include "thread/stack_dump.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "absl/synchronization/notification.h"
#include "base/thread_support_signals.h"
#include "gtest/gtest.h"
#include "thread/execution_context.h"
#include "thread/thread.h"

namespace {

// Runs during static initialisation, before main, so the switch is on when the first Thread::Start
// installs the handler. Installation is tried once, so setting it later would have no effect.
const bool kClaimed = [] {
  base::signal_settings::signal_claim_switch = true;
  return true;
}();

class StringWriter : public ThreadStackWriter {
 public:
  void Write(const char* data, size_t size) override { text.append(data, size); }
  std::string text;
};

class Parked : public Thread {
 public:
  Parked(const std::string& prefix, bool block_signal)
      : Thread(Options(), prefix), block_signal_(block_signal) {}
  absl::Notification started, release;

 protected:
  void Run() override {
    // A blocked signal stays pending, so the handler does not run in this thread and its capture
    // times out.
    if (block_signal_) {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, thread::kStackDumpSignal);
      pthread_sigmask(SIG_BLOCK, &set, nullptr);
    }
    ExecutionContext::Current()->set_status_text("parked for the test");
    // Sent after the mask and the status text are set, so the dump finds both threads ready.
    started.Notify();
    release.WaitForNotification();
  }

 private:
  static ThreadOptions Options() {
    ThreadOptions o;
    o.set_joinable(true);
    return o;
  }
  bool block_signal_;
};

TEST(StackDumpTest, CapturesOtherThreadsAndReportsSilentOnes) {
  ASSERT_TRUE(kClaimed);
  Parked answering("answering", false), silent("silent", true);
  answering.Start();
  silent.Start();
  answering.started.WaitForNotification();
  silent.started.WaitForNotification();
  ASSERT_TRUE(thread::StackDumpHandlerInstalled());
  EXPECT_NE(nullptr, thread::DumpAllThreadsHook);

  StringWriter writer;
  thread::StackDumpOptions options;
  options.writer = &writer;
  options.wait_ms = 200;
  // Keeps other live threads out of the count of missed ones.
  options.filter = [](const thread::internal::LiveThread& t) {
    const std::string prefix = t.name_prefix;
    return prefix == "answering" || prefix == "silent";
  };
  // The silent thread is the one missed. Both stay parked until the dump is over, so neither exits
  // during it.
  EXPECT_EQ(1, thread::DumpThreadStacks(options));
  answering.release.Notify();
  silent.release.Notify();
  answering.Join();
  silent.Join();

  const std::string& text = writer.text;
  const size_t a = text.find("(name: answering/");
  const size_t s = text.find("(name: silent/");
  ASSERT_NE(std::string::npos, a) << text;
  ASSERT_NE(std::string::npos, s) << text;
  // The reports may come in either order, so each part runs to the other name or to the end. With
  // a at 20 and s at 400, the answering part is 380 characters long.
  const std::string answering_part = text.substr(a, s > a ? s - a : std::string::npos);
  const std::string silent_part = text.substr(s, a > s ? a - s : std::string::npos);
  EXPECT_NE(std::string::npos, answering_part.find("status: parked for the test\n")) << text;
  // Matches a symbolised frame, whose label is empty; the PC line has its label before the @ and
  // would not match.
  EXPECT_NE(std::string::npos, answering_part.find("    @ ")) << text;
  EXPECT_NE(std::string::npos, answering_part.find("creator:")) << text;
  EXPECT_NE(std::string::npos, silent_part.find("status: could not fetch stack trace\n")) << text;
  EXPECT_NE(std::string::npos, text.find("--- Thread ")) << text;
}

}  // namespace
