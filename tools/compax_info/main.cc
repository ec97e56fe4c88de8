// compax_info: lists the registered compiled-model classes with their shapes,
// scratch, data size, kind and output quantisation, one line each.
#include <stdio.h>

#include "tools/compax_info/describe.h"

int main(int argc, char** argv) {
  if (argc != 1) {
    fprintf(stderr, "usage: %s\n", argv[0]);
    return 1;
  }
  for (const std::string& line : compax_info::DescribeCompaxModels()) printf("%s\n", line.c_str());
  return 0;
}
