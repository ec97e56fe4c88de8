// The server's Halide error handler.
#ifndef PIPELINES_HALIDE_ERROR_HANDLER_H_
#define PIPELINES_HALIDE_ERROR_HANDLER_H_

namespace pipelines {

// Installs, once per process, a Halide error handler that writes
// "Error: <message>" to the Android log with tag "halide" (names without
// the unique suffix "$N" that a pipeline's later targets give them) and
// returns, so a failed argument check comes back from the pipeline as its
// error code instead of stopping the server. Safe to call from any thread, any number
// of times; every pipeline wrapper calls it before running its pipeline.
void InstallHalideErrorHandler();

}  // namespace pipelines

#endif  // PIPELINES_HALIDE_ERROR_HANDLER_H_
