// A small program built on the base library's start-up: it defines a flag of
// each type, starts up, and prints what it got, so that flag parsing can be
// tried from a shell:
//
//   flags_demo --count=0x1F --name=camera --verbose_output file1 file2
#include <cinttypes>
#include <cstdio>

#include "base/commandlineflags.h"
#include "base/init.h"

DEFINE_bool(verbose_output, false, "Print a line per positional argument.");
DEFINE_int32(count, 1, "How many times to say hello.");
DEFINE_int64(big_count, 0, "A 64-bit count.");
DEFINE_uint64(mask, 0, "An unsigned 64-bit mask.");
DEFINE_double(scale, 1.0, "A scale factor.");
DEFINE_string(name, "world", "Whom to greet.");

int main(int argc, char** argv) {
  base::InitCalyraWithUsage("flags_demo [flags] [arguments...]", &argc, &argv, true);
  std::printf("verbose_output=%s\n", FLAGS_verbose_output ? "true" : "false");
  std::printf("count=%" PRId32 "\n", FLAGS_count);
  std::printf("big_count=%" PRId64 "\n", FLAGS_big_count);
  std::printf("mask=%" PRIu64 "\n", FLAGS_mask);
  std::printf("scale=%.17g\n", FLAGS_scale);
  std::printf("name=%s\n", FLAGS_name.c_str());
  for (int i = 1; i < argc; ++i) std::printf("arg[%d]=%s\n", i, argv[i]);
  return 0;
}
