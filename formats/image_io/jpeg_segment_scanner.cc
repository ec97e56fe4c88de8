/*
 * Steps from marker to marker over a sliding pair of data segments, current_ and next_. ByteAt
 * fetches next_ only when a byte past current_ is needed, and Run moves it into current_ once the
 * offset has left the old one. A wanted segment goes to the processor as a SegmentView, which
 * hides the boundary between the two. The processor steers the scan through the wanted markers and
 * the done flag.
 */
#include "formats/image_io/jpeg_segment_scanner.h"

#include <algorithm>
#include <array>

#include "formats/image_io/message_log.h"

namespace pixform {
namespace image_io {
namespace {

constexpr uint64_t kSegmentRequestSize = 65536;

std::array<bool, 256> BuildMarkerHasLength() {
  std::array<bool, 256> table;
  table.fill(true);
  table[0x00] = table[0x01] = table[0xFF] = false;
  for (int m = 0xD0; m <= 0xD9; ++m) table[m] = false;
  return table;
}

}  // namespace

bool MarkerHasLength(uint8_t marker) {
  // Built once, also when first reached from several threads.
  static const std::array<bool, 256> table = BuildMarkerHasLength();
  return table[marker];
}

TaggedByte SegmentView::GetValidatedByte(uint64_t offset) const {
  if (current_ != nullptr && current_->Contains(offset)) return current_->GetValidatedByte(offset);
  if (next_ != nullptr && next_->Contains(offset)) return next_->GetValidatedByte(offset);
  return TaggedByte();
}

std::string_view SegmentView::Bytes(std::string* scratch) const {
  for (const DataSegment* s : {current_, next_}) {
    if (s != nullptr && s->begin() <= range_.begin && range_.end <= s->end()) {
      return s->Bytes(range_.begin, range_.end);
    }
  }
  // The segment straddles both data segments, so it is copied byte by byte. A gap clears the copy,
  // so callers get the whole segment or nothing.
  scratch->clear();
  for (uint64_t o = range_.begin; o < range_.end; ++o) {
    TaggedByte b = GetValidatedByte(o);
    if (!b.IsValid()) {
      scratch->clear();
      break;
    }
    scratch->push_back(static_cast<char>(b.value()));
  }
  return *scratch;
}

TaggedByte JpegSegmentScanner::ByteAt(uint64_t offset) {
  if (current_ && current_->Contains(offset)) return current_->GetValidatedByte(offset);
  // The flag also remembers a null answer, so the source is not asked again at the end of the
  // data.
  if (!next_fetched_ && current_) {
    next_ = source_->SegmentAt(current_->end(), kSegmentRequestSize);
    next_fetched_ = true;
  }
  if (next_ && next_->Contains(offset)) return next_->GetValidatedByte(offset);
  return TaggedByte();
}

void JpegSegmentScanner::Run(DataSource* source, JpegSegmentProcessor* processor) {
  // A non-null source_ marks a running scan, and it is cleared at the end so that the scanner can
  // be used again.
  if (source_ != nullptr || source == nullptr || processor == nullptr) return;
  source_ = source;
  processor_ = processor;
  offset_ = 0;
  done_ = false;
  error_ = false;
  // Markers set before Run are lost here, so the processor has to set them in OnScanStart.
  wanted_.reset();
  source_->Restart();
  current_ = source_->SegmentAt(0, kSegmentRequestSize);
  next_.reset();
  next_fetched_ = false;

  processor_->OnScanStart(this);
  auto premature_end = [this](uint64_t offset) {
    MessageLog::Get().Add(kPrematureEndOfData, std::to_string(offset));
    error_ = true;
  };
  while (!done_ && !error_) {
    if (!current_) {
      done_ = true;
      break;
    }
    const uint64_t a = current_->Find(offset_, 0xFF);
    if (a >= current_->end()) {
      if (!next_fetched_) next_ = source_->SegmentAt(current_->end(), kSegmentRequestSize);
      if (!next_) {
        done_ = true;
        break;
      }
      // Keeps an offset that already lies beyond the start of the next segment, as after a long
      // payload, and otherwise jumps to that start.
      offset_ = std::max(offset_, next_->begin());
      current_ = std::move(next_);
      next_.reset();
      next_fetched_ = false;
      continue;
    }
    TaggedByte marker = ByteAt(a + 1);
    if (!marker.IsValid()) {
      premature_end(a + 1);
      offset_ = a + 2;
      break;
    }
    if (marker.value() == 0x00) {
      offset_ = a + 2;  // A stuffed zero inside entropy-coded data.
      continue;
    }
    if (marker.value() == 0xFF) {
      // A fill byte: the second 0xFF may itself start the marker, so it is
      // looked at again rather than stepped over.
      offset_ = a + 1;
      continue;
    }
    // The stored length counts its own two bytes but not the marker, so a segment at 2 with length
    // 16 ends at 20. Markers without a length keep 0 and span two bytes.
    uint64_t length = 0;
    if (MarkerHasLength(marker.value())) {
      TaggedByte hi = ByteAt(a + 2);
      TaggedByte lo = ByteAt(a + 3);
      if (!hi.IsValid() || !lo.IsValid()) {
        premature_end(!hi.IsValid() ? a + 2 : a + 3);
        break;
      }
      length = (static_cast<uint64_t>(hi.value()) << 8) | lo.value();
    }
    if (wanted_.test(marker.value())) {
      // Testing the last byte also fetches next_ when the segment crosses the boundary, which the
      // view below relies on.
      if (!ByteAt(a + length + 1).IsValid()) {
        premature_end(a + length + 1);
        break;
      }
      // The view borrows raw pointers, so current_ and next_ must stay in place until OnSegment
      // returns.
      SegmentView view(ByteRange(a, a + length + 2), current_.get(), next_.get());
      processor_->OnSegment(this, view);
    }
    offset_ = a + length + 2;
    // Move on once the segment ends beyond the current data segment.
    if (current_ && offset_ >= current_->end() && next_fetched_) {
      if (!next_) {
        done_ = true;
        break;
      }
      current_ = std::move(next_);
      next_.reset();
      next_fetched_ = false;
    }
  }
  // This runs after an error too, so a processor that needs complete data has to check HasError.
  processor_->OnScanEnd(this);
  current_.reset();
  next_.reset();
  source_ = nullptr;
  processor_ = nullptr;
}

}  // namespace image_io
}  // namespace pixform
