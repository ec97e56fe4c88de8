// Writes, or checks, the sample messages that the Java round trip reads:
//   ocr_scene_sample_bytes write DIR   writes DIR/prefs.bin and DIR/text_image.bin
//   ocr_scene_sample_bytes check FILE  parses FILE as a TextImage written by
//                                      Java and prints what it holds
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "ocr/scene/proto/compute_resource.pb.h"
#include "ocr/scene/proto/image_portable.pb.h"

namespace {

// The result is the stream's state after the insertion. A path that cannot be opened, such as one
// in a directory that does not exist, gives false, because ofstream creates the file but not its
// directory.
bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  return static_cast<bool>(out);
}

// Sets the four fields that a BoundingBox requires. The angle is not touched, so a box stays
// without one unless the caller sets it separately.
void SetBox(ocr::scene::BoundingBox* box, int left, int top, int width, int height) {
  box->set_left(left);
  box->set_top(top);
  box->set_width(width);
  box->set_height(height);
}

std::string SamplePreferences() {
  ocr::scene::ComputeResourcePreferences prefs;
  prefs.set_num_threads(3);
  auto* ipu = prefs.add_resources();
  ipu->set_type(ocr::scene::ComputeResource::IPU);
  ipu->set_mode(ocr::scene::ComputeResource::ENABLED);
  ipu->set_spare_int_3(-2);
  // This second entry carries a type and no mode, so the reader also meets an entry with an absent
  // field.
  prefs.add_resources()->set_type(ocr::scene::ComputeResource::CPU);
  return prefs.SerializeAsString();
}

std::string SampleTextImage() {
  ocr::scene::TextImage image;
  image.set_image_data("");
  ocr::scene::LineBox* line = image.add_lines();
  SetBox(line->mutable_box(), -4, 10, 120, 30);
  // Like 0.75, 4.5 and 0.25 below, -12.5 is exact in binary floating point, so a reader can
  // compare it for equality.
  line->mutable_box()->set_angle(-12.5f);
  // Eight characters but 14 bytes in UTF-8: two of them take two bytes and two take three.
  line->set_utf8_string(u8"Grüße 東京");
  line->set_confidence(0.75f);
  for (const char* text : {u8"Grüße", u8"東京"}) {
    ocr::scene::WordBox* word = line->add_words();
    SetBox(word->mutable_box(), 0, 10, 50, 30);
    word->set_utf8_string(text);
    // Fields keep track of presence, so an explicit false is written to the bytes and differs from
    // a field left unset.
    word->set_space_after(false);
    ocr::scene::SymbolBox* symbol = word->add_symbols();
    symbol->set_code(0x6771);
    SetBox(symbol->mutable_box(), 1, 2, 3, 4);
    symbol->add_aux_values(5);
    symbol->add_aux_values(6);
  }
  ocr::scene::DetectionBox* detection = line->mutable_detection_box();
  SetBox(detection->mutable_box(), 0, 0, 9, 9);
  detection->add_breakpoints()->set_x(4.5f);
  ocr::scene::Edge* edge = line->mutable_lattice()->add_nodes()->add_edges();
  edge->set_to_node(1);
  edge->add_costs(0.25f);
  auto* meta = image.mutable_query_meta_results();
  meta->set_status_code(13);
  meta->set_status_message("[compax_model] failed");
  meta->add_failed_compute_resources(ocr::scene::COMPUTE_RESOURCE_COMPILED_MODEL);
  return image.SerializeAsString();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: " << argv[0] << " write DIR | check FILE\n";
    return 2;
  }
  std::string mode = argv[1];
  if (mode == "write") {
    std::string dir = argv[2];
    // The && stops after a failed first write, so text_image.bin is then not attempted. Exit code
    // 1 means a failed write, read or parse, and 2 means wrong usage.
    bool ok = WriteFile(dir + "/prefs.bin", SamplePreferences()) &&
              WriteFile(dir + "/text_image.bin", SampleTextImage());
    return ok ? 0 : 1;
  }
  if (mode == "check") {
    std::ifstream in(argv[2], std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ocr::scene::TextImage image;
    // The iterators above read the buffer directly and leave the stream's flags alone, so this
    // catches a file that could not be opened.
    if (!in.good() && !in.eof()) return 1;
    // Parsing also fails when a required field is absent, not just on malformed bytes.
    if (!image.ParseFromString(bytes)) {
      std::cout << "parse failed\n";
      return 1;
    }
    // One line per value the Java side set, for the caller to compare.
    for (const auto& line : image.lines()) {
      std::cout << "line " << line.utf8_string() << " words " << line.words_size() << "\n";
    }
    // An absent query_meta_results reads as its default instance, so this line is printed either
    // way.
    std::cout << "status " << image.query_meta_results().status_code() << "\n";
    return 0;
  }
  std::cerr << "unknown mode " << mode << "\n";
  return 2;
}
