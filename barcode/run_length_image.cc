#include "barcode/run_length_image.h"

namespace barcode {

void RunList::Reset(int32_t line_length) {
  lengths.clear();
  starts.clear();
  if (line_length > 0) {
    lengths.reserve(line_length / 8);
    starts.reserve(line_length / 8);
  }
}

void RunList::Reversed(RunList* out) const {
  out->lengths.clear();
  out->starts.clear();
  out->lengths.reserve(lengths.size() + 1);
  out->starts.reserve(lengths.size() + 1);
  out->index = index;
  if (lengths.empty()) return;
  const int32_t end = starts.back() + lengths.back();
  // A list with an even count ends dark, so the mirror begins dark and needs
  // an empty light run in front.
  if (lengths.size() % 2 == 0) {
    out->lengths.push_back(0);
    out->starts.push_back(0);
  }
  for (size_t k = lengths.size(); k-- > 0;) {
    out->lengths.push_back(lengths[k]);
    out->starts.push_back(end - starts[k] - lengths[k]);
  }
  // The original's empty leading light run would end the mirror: drop it.
  if (out->lengths.back() == 0) {
    out->lengths.pop_back();
    out->starts.pop_back();
  }
}

void RunLengthImage::Clear() {
  transposed = false;
  flipped = false;
  width = height = stride = 0;
  std::vector<uint8_t>().swap(bits);
  std::vector<RunList>().swap(row_runs);
  std::vector<RunList>().swap(column_runs);
}

void RunLengthImage::Init(int32_t w, int32_t h) {
  width = w;
  height = h;
  stride = (w + 7) >> 3;
  bits.assign(static_cast<size_t>(h) * stride, 0);
  row_runs.assign(h, RunList());
  column_runs.assign(w, RunList());
}

namespace {

// Run encoder of one line; the first run is always light.
class RunEncoder {
 public:
  explicit RunEncoder(RunList* r) : r_(r) { r_->starts.push_back(0); }

  void Pixel(bool dark, int32_t pos) {
    if (dark == dark_) {
      ++length_;
    } else {
      Switch(pos, 1);
    }
  }
  // Eight pixels of one colour beginning at `pos`.
  void Byte(bool dark, int32_t pos) {
    if (dark == dark_) {
      length_ += 8;
    } else {
      Switch(pos, 8);
    }
  }
  void Finish() { r_->lengths.push_back(length_); }

 private:
  void Switch(int32_t pos, int32_t length) {
    r_->lengths.push_back(length_);
    r_->starts.push_back(pos);
    length_ = length;
    dark_ = !dark_;
  }

  RunList* r_;
  bool dark_ = false;
  int32_t length_ = 0;
};

}  // namespace

void RunLengthImage::ComputeRowRuns() {
  for (int32_t y = 0; y < height; ++y) {
    RunList& r = row_runs[y];
    r.Reset(width);
    r.index = y;
    RunEncoder enc(&r);
    const uint8_t* row = bits.data() + static_cast<size_t>(y) * stride;
    int32_t x = 0;
    for (; x < width - 7; x += 8) {
      const uint8_t b = row[x >> 3];
      if (b == 0x00) {
        enc.Byte(false, x);
      } else if (b == 0xFF) {
        enc.Byte(true, x);
      } else {
        for (int bit = 0; bit < 8; ++bit) enc.Pixel((b >> (7 - bit)) & 1, x + bit);
      }
    }
    if (x < width) {
      const uint8_t b = row[x >> 3];
      for (int bit = 0; x + bit < width; ++bit) enc.Pixel((b >> (7 - bit)) & 1, x + bit);
    }
    enc.Finish();
  }
}

void RunLengthImage::ComputeColumnRuns(bool all_columns) {
  const int32_t step = all_columns ? 1 : 4;
  for (int32_t x = 0; x < width; x += step) {
    RunList& r = column_runs[x];
    r.Reset(height);
    r.index = x;
    RunEncoder enc(&r);
    const uint8_t* p = bits.data() + (x >> 3);
    const int shift = 7 - (x & 7);
    for (int32_t y = 0; y < height; ++y, p += stride) enc.Pixel((*p >> shift) & 1, y);
    enc.Finish();
  }
}

const RunList& RunLengthImage::LineRuns(int32_t line) const {
  const std::vector<RunList>& lines = transposed ? column_runs : row_runs;
  return flipped ? lines[lines.size() - 1 - line] : lines[line];
}

}  // namespace barcode
