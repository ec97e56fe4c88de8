#include "formats/qcontainer/container_payload.h"

#include <limits>

#include "base/logging.h"
#include "formats/image_io/data_source.h"
#include "formats/image_io/file_io.h"
#include "formats/image_io/jpeg_info_builder.h"
#include "formats/image_io/jpeg_segment_scanner.h"
#include "formats/image_io/message_log.h"

namespace pixform {
namespace qcontainer {
namespace {

using image_io::ByteRange;
using image_io::DataSegment;

// The first image of `segment`, scanned up to its end-of-image marker.
bool ScanPrimaryImage(const std::shared_ptr<DataSegment>& segment, ByteRange* range) {
  image_io::DataSegmentDataSource source(segment);
  image_io::JpegInfoBuilder builder;
  builder.SetImageLimit(1);
  image_io::JpegSegmentScanner scanner;
  scanner.Run(&source, &builder);
  if (scanner.HasError()) return false;
  if (builder.summary().image_ranges.empty()) {
    image_io::MessageLog::Get().Add(image_io::kPrematureEndOfData, "No Images Found");
    return false;
  }
  *range = builder.summary().image_ranges.front();
  return true;
}

}  // namespace

bool FindPrimaryImageRange(const std::string& path, std::shared_ptr<DataSegment>* segment,
                           ByteRange* range) {
  if (range == nullptr) return false;
  image_io::MessageLog::Get().Clear();
  std::shared_ptr<DataSegment> file = image_io::ReadWholeFile(path, true);
  if (!file) return false;
  if (!ScanPrimaryImage(file, range)) return false;
  if (segment != nullptr) *segment = file;
  return true;
}

bool ReadPayloadAfterPrimaryImage(const std::string& path, uint64_t offset, uint64_t length,
                                  std::string* out) {
  if (length == 0 || out == nullptr) return false;
  std::shared_ptr<DataSegment> file;
  ByteRange image;
  if (!FindPrimaryImageRange(path, &file, &image)) return false;
  const uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const uint64_t size = file->end();
  // Offsets come from the file's own metadata: add them without wrapping.
  const bool fits = offset <= kMax - image.end && length <= kMax - (image.end + offset) &&
                    image.end + offset + length <= size;
  if (!fits) {
    const uint64_t start = offset <= kMax - image.end ? image.end + offset : kMax;
    const uint64_t stop = length <= kMax - start ? start + length : kMax;
    LOG(ERROR) << "Image filesize is " << size << " bytes but "
               << "attempted to read the range " << start << " to " << stop;
    return false;
  }
  const uint64_t start = image.end + offset;
  // The bytes come from the copy the scan just read, so they are the bytes
  // that were checked, even if the file changes in between.
  std::string_view bytes = file->Bytes(start, start + length);
  if (bytes.size() != length) return false;
  out->assign(bytes.data(), bytes.size());
  return true;
}

uint64_t PrimaryImageLength(const std::string& jpeg) {
  if (jpeg.empty()) return 0;
  // The caller's string outlives the scan; the segment does not own it.
  auto segment = DataSegment::Create(ByteRange(0, jpeg.size()),
                                     reinterpret_cast<const uint8_t*>(jpeg.data()), 1);
  ByteRange image;
  if (!ScanPrimaryImage(segment, &image)) return 0;
  return image.end;
}

}  // namespace qcontainer
}  // namespace pixform
