// The co-processor server: prepares the process and the Halide IPU runtime,
// then serves finish and depth-blur requests until the link can no longer
// be opened. SIGTERM ends it with status 0.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "apps/halide/common/runtime_utils.h"
#include "base/init.h"
#include "base/logging.h"
#include "finish_raw/finish_raw/lib_osk/osk_finish_service.h"
#include "finish_raw/finish_raw/lib_osk/simulator_options.h"
#include "host_sw/api/osk_api.h"
#include "pipelines/halide_error_handler.h"
#include "runtime/ipu/ipu.h"

namespace {

// Receives the IPU profiler events of the whole run. Not a registered flag:
// nothing on the command line or in the environment can change it.
const std::string finish_timing_out = "/tmp/finish_coarse.mainline.timing";

// The handler only writes here; the shut-down thread does the rest, since
// logging, freeing and flushing are not safe inside a signal handler.
int sigterm_pipe[2] = {-1, -1};

void OnSigterm(int signal_number) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal_number);
  ssize_t ignored = write(sigterm_pipe[1], &byte, 1);
  (void)ignored;
  errno = saved;
}

void ShutDownOnSigterm() {
  unsigned char signal_number = 0;
  while (read(sigterm_pipe[0], &signal_number, 1) != 1) {
    if (errno != EINTR) return;
  }
  LOG(INFO) << "Received SIGTERM (signal " << static_cast<int>(signal_number) << ")";
  // A request may be running a job on one of the graphs: wait for it.
  tavik::OskFinishService::StopPipelines();
  halide_ipu_free_precompiled_graphs();
  if (!finish_timing_out.empty()) OskDisableProfiling();
  fflush(stdout);
  fflush(stderr);
  // Other threads are still inside the link and the runtime: the process
  // ends here without running their static destructors under them.
  _exit(0);
}

void InstallSigtermHandler() {
  if (pipe2(sigterm_pipe, O_CLOEXEC) != 0) {
    PLOG(FATAL) << "Cannot create the SIGTERM pipe";
  }
  std::thread(ShutDownOnSigterm).detach();
  struct sigaction action = {};
  action.sa_handler = OnSigterm;
  action.sa_flags = 0;
  sigemptyset(&action.sa_mask);
  CHECK_EQ(sigaction(SIGTERM, &action, nullptr), 0);
}

}  // namespace

int main(int argc, char** argv) {
  base::InitCalyraWithUsage("Usage: glazer\n           [flags]\n", &argc, &argv, true);
  // Halide's own handler aborts: a pipeline's refusal of a request's
  // arguments is logged and answered instead.
  pipelines::InstallHalideErrorHandler();
  setenv("HL_IPU_SAVE_LOAD_PRECOMPILED_GRAPH", "load", 1);
  unsetenv("HL_IPU_PRECOMPILED_GRAPH_PATH");
  setenv("LOG_LEVEL", "INFO", 1);
  setenv("QLOG_v", "2", 1);
  InstallSigtermHandler();
  halide_ipu_set_default_timeout_ms(2000);
  halide_ipu_preload_precompiled_graphs();
  LOG(INFO) << "glazer did preload";
  halide_ipu_set_async_execution(0);
  ApplySimulatorOptions(FLAGS_simulator_options);
  if (!finish_timing_out.empty()) OskEnableProfiling(finish_timing_out.c_str());
  std::unique_ptr<tavik::OskFinishService> service = tavik::CreateOskFinishService();
  service.reset();
  return 0;
}
