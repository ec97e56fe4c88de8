/*
 * Makes small JPEGs in memory with libjpeg, keeps test files in one scratch directory and runs
 * shell commands. WriteTempFile and ReadFile move bytes to and from disk unchanged. HaveTool goes
 * through RunCommand, so a shell that cannot be started counts as a missing tool.
 */
#include "formats/testing/jpeg_fixture.h"

#include <jpeglib.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "util/testing/scratch_dir.h"

namespace pixform {
namespace testing {

std::string MakeJpeg(int width, int height) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // With a null buffer libjpeg allocates the output itself. The pointer and size are final only
  // after jpeg_finish_compress, and the caller has to free the memory.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so it has to be set first.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<unsigned char> row(width * 3);
  while (cinfo.next_scanline < cinfo.image_height) {
    for (int x = 0; x < width; ++x) {
      // Red grows along x: at width 32 the last pixel gets 31 * 255 / 32 = 247.
      row[3 * x] = static_cast<unsigned char>(x * 255 / width);
      row[3 * x + 1] = static_cast<unsigned char>(cinfo.next_scanline * 255 / height);
      row[3 * x + 2] = 128;
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string out(reinterpret_cast<char*>(buffer), size);
  free(buffer);
  return out;
}

std::string WriteTempFile(const std::string& name, const std::string& bytes) {
  // One directory for the program's files (and whatever tools write beside
  // them), removed at exit.
  static const util::ScratchDir dir("merope_");
  std::string path = dir.File(name);
  // The stream closes on return, so the caller finds the written bytes flushed.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), bytes.size());
  return path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int RunCommand(const std::string& command, std::string* output) {
  output->clear();
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) output->append(buf, n);
  int status = pclose(pipe);
  // A command ended by a signal has no exit status and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HaveTool(const std::string& name) {
  std::string out;
  return RunCommand("command -v " + name + " >/dev/null 2>&1", &out) == 0;
}

}  // namespace testing
}  // namespace pixform
