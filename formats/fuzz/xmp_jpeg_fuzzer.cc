// libFuzzer entry point: one input is a JPEG file given to the segment
// scanner, the section parser and the XMP reader.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "formats/image_io/data_source.h"
#include "formats/image_io/jpeg_info_builder.h"
#include "formats/image_io/jpeg_segment_scanner.h"
#include "formats/image_io/message_log.h"
#include "formats/xmp/deserializer_impl.h"
#include "formats/xmp/jpeg_section.h"
#include "formats/xmp/xml_utils.h"
#include "formats/xmp/xmp_io.h"

// Runs one input through three readers in turn, each over the same copied bytes, and drops their
// results, since libFuzzer watches for crashes and not for wrong output. The scan reads an
// in-memory segment, while the later passes take a stream and the string itself. XML documents
// that come back are then probed for a few properties.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pixform;
  static bool quiet = [] {
    image_io::MessageLog::Get().SetWriter(nullptr);
    return true;
  }();
  (void)quiet;
  std::string bytes(reinterpret_cast<const char*>(data), size);

  // The nonzero last argument leaves the buffer with `bytes`, which must outlive the segment.
  auto segment = image_io::DataSegment::Create(
      image_io::ByteRange(0, bytes.size()), reinterpret_cast<const uint8_t*>(bytes.data()), 1);
  image_io::DataSegmentDataSource source(segment);
  image_io::JpegInfoBuilder builder;
  image_io::JpegSegmentScanner scanner;
  scanner.Run(&source, &builder);
  // A truncated input makes the scan log a premature end, which is dropped here.
  image_io::MessageLog::Get().Clear();

  std::istringstream in(bytes);
  xmp::ParseJpegSections(xmp::SectionFilter(), &in);

  xmp::XmpData xmp_data;
  xmp::ReadXmpFromJpegString(bytes, false, &xmp_data);
  for (xmlDocPtr doc : {xmp_data.standard(), xmp_data.extended()}) {
    if (doc == nullptr) continue;
    xml::DeserializerImpl d(xml::FindDescription(doc));
    std::string s;
    d.ReadString("", "a", &s);
    std::vector<double> v;
    d.ReadDoubleSequence("", "b", &v);
    d.CreateListElementDeserializer("", "c", 1);
  }
  return 0;
}
