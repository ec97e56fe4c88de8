// Writes the AR photo fuzzer's seeds: photos as libmerope writes them (the
// image alone; with planes, notes and a second camera's image behind a
// container image), each once as a file and once as its Device document.
//   ar_photo_fuzz_seeds OUT_DIR
#include <libxml/tree.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "formats/fieldcast/ar_photo.h"
#include "formats/testing/jpeg_fixture.h"
#include "formats/xmp/xmp_data.h"
#include "formats/xmp/xmp_io.h"

namespace {

using pixform::fieldcast::FlqPhoto;
using pixform::fieldcast::FlqPlane;

// The array holds exactly the string's bytes with no terminator, so the length stored beside it is
// the only record of where the data ends.
void SetBytes(const std::string& s, std::unique_ptr<uint8_t[]>* out, int32_t* length) {
  out->reset(new uint8_t[s.size()]);
  std::copy(s.begin(), s.end(), out->get());
  *length = static_cast<int32_t>(s.size());
}

// Starts from a freshly built FlqPhoto and sets only some fields; the others keep what the
// record's constructor gave them. The orientation has unit length: 0.6² + 0.8² = 1.
void Fill(FlqPhoto* p, const std::string& jpeg, int planes) {
  p->timestamp = 123456789;
  p->position[0] = 0.5;
  p->orientation[2] = 0.6;
  p->orientation[3] = 0.8;
  p->light_estimate->pixel_intensity = 0.75f;
  p->camera_intrinsics->focal_length[0] = 500;
  p->camera_intrinsics->focal_length[1] = 501;
  p->camera_intrinsics->image_size[0] = 16;
  p->camera_intrinsics->image_size[1] = 12;
  SetBytes(jpeg, &p->image_data, &p->image_data_length);
  SetBytes("app", &p->app_name, &p->app_name_length);
  SetBytes("notes", &p->notes, &p->notes_length);
  p->plane_count = planes;
  p->planes.reset(new FlqPlane[planes]);
  for (int i = 0; i < planes; ++i) {
    p->planes[i].extent_x = 1.5f + i;
    // Six floats make three (x, z) vertices: (-1, -1), (1, -1) and (0, 1.5). The count must match
    // the array allocated below it.
    p->planes[i].boundary_count = 6;
    p->planes[i].boundary.reset(new float[6]{-1, -1, 1, -1, 0, 1.5f});
  }
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The mode byte goes first because the fuzz target picks its reader by the lowest bit of byte 0:
// '\0' selects the photo file path, '\1' the document path.
void Write(const std::string& path, char mode, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << mode << bytes;
}

}  // namespace

// Each case goes through the real writer into a temporary file, which is read back whole and
// deleted. The file seed is those bytes; the document seed comes from parsing the same bytes
// again. Any failure ends the run with 1, leaving seeds already written in place.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const std::string photo_jpeg = pixform::testing::MakeJpeg(16, 12);
  const std::string container_jpeg = pixform::testing::MakeJpeg(8, 8);
  struct Case {
    const char* name;
    int planes;
    bool container;
  } cases[] = {{"alone", 0, false}, {"planes", 2, false}, {"second_camera", 1, true}};
  for (const Case& c : cases) {
    FlqPhoto photo;
    Fill(&photo, photo_jpeg, c.planes);
    const std::string path = dir + "/" + c.name + ".tmp";
    const int32_t written = pixform::fieldcast::WriteArPhotoToImage(
        c.container ? static_cast<int32_t>(container_jpeg.size()) : 0,
        c.container ? reinterpret_cast<const uint8_t*>(container_jpeg.data()) : nullptr, photo,
        path.c_str());
    if (written != 0) return 1;
    const std::string file = Read(path);
    std::remove(path.c_str());
    Write(dir + "/" + c.name + "_file", '\0', file);
    pixform::xmp::XmpData xmp;
    // The document seed is taken from the extended XMP section, so a photo without one counts as a
    // failure.
    if (!pixform::xmp::ReadXmpFromJpegString(file, false, &xmp) || xmp.extended() == nullptr) {
      return 1;
    }
    xmlChar* text = nullptr;
    int length = 0;
    xmlDocDumpMemory(xmp.extended(), &text, &length);
    Write(dir + "/" + c.name + "_document", '\1', std::string(reinterpret_cast<char*>(text), length));
    // xmlDocDumpMemory allocates the text and leaves it to the caller, who must release it with
    // xmlFree.
    xmlFree(text);
  }
  return 0;
}
