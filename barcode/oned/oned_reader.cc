#include "barcode/oned/oned_reader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "barcode/candidate_list.h"
#include "barcode/oned/codabar_reader.h"
#include "barcode/oned/code128_reader.h"
#include "barcode/oned/code39_reader.h"
#include "barcode/oned/code93_reader.h"
#include "barcode/oned/itf_reader.h"
#include "barcode/oned/pattern_match.h"
#include "barcode/oned/upc_ean_reader.h"

namespace barcode {

namespace {

bool Wants(int32_t formats, int32_t bits) { return formats == 0 || (formats & bits) != 0; }

struct LineReader {
  // The request bits that run the reader.
  int32_t formats;
  void (*read)(const RunList&, std::vector<BarcodeCandidate>*);
  // UPC/EAN finds formats beyond the one asked for; drop those.
  bool check_format;
};

// In the order they run on every line.
const LineReader kReaders[] = {
    {kFormatEan13 | kFormatEan8 | kFormatUpcA | kFormatUpcE, oned::UpcEanReader, true},
    {kFormatCodabar, oned::CodabarReader, false},
    {kFormatCode128, oned::Code128Reader, false},
    {kFormatCode39, oned::Code39Reader, false},
    {kFormatCode93, oned::Code93Reader, false},
    {kFormatItf, oned::ItfReader, false},
};

// Slanted lines: a long symbol tilted by more than its bar height allows
// (a 300-module Code 128 with bars 50 modules tall leaves every row before
// its stop at 10 degrees) is read along lines of slope +-1/5, about 11
// degrees, which cross it whole from about 3 to 20 degrees of tilt. They are
// only sampled around lines that crossed something like a symbol and read
// nothing: a stretch of many narrow runs with a wide light run at one end,
// found again at nearly the same place on several lines in a row (noise and
// texture give such stretches too, but not where the line before had one).
// Only Code 128 and Code 93 are read there: their check characters refuse
// the part of a symbol that a slanted line cuts off at its top or bottom,
// which ITF or Codabar would report as a shorter value.
constexpr int32_t kSlantFormats = kFormatCode128 | kFormatCode93;
constexpr int32_t kSlantRise = 1, kSlantRun = 5;
constexpr int32_t kStretchRuns = 40;         // a symbol's narrowest run count worth a look
constexpr int32_t kNarrowRun = 16;           // pixels: four modules of a small symbol
constexpr int32_t kQuietFactor = 5;          // the light end against the mean run
constexpr int32_t kCoherentLines = 4;        // lines in a row with the stretch
constexpr int32_t kNeighbourAgreement = 75;  // percent of pixels
constexpr int32_t kWindowLines = 16;         // lines that found a window, to scan it
constexpr int32_t kSlantSpacing = 2;         // between slanted lines, in pixels

// A span of pixels along the lines and of line numbers.
struct Window {
  int32_t min_along, max_along, min_line, max_line;
  int32_t lines;  // that widened it
};

// A stretch on the last line read, with the number of lines in a row that
// had an overlapping one.
struct Stretch {
  int32_t along0, along1, lines;
};

// Whether at least kNeighbourAgreement percent of the pixels in
// [along0, along1) of row `line` equal those of its neighbour row: bars go on
// across the next row, noise does not.
bool AgreesWithNeighbour(const RunLengthImage& image, int32_t line, int32_t along0,
                         int32_t along1) {
  const int32_t other = line > 0 ? line - 1 : line + 1;
  if (other >= image.LineCount() || along1 <= along0) return false;
  // Rows only (the tracker skips columns): the packed bytes of both rows
  // XOR-ed and their differing bits counted, eight bytes at a time in the
  // middle, the end bytes masked to the span. Every frame row with a noisy
  // stretch pays this, so the count stops once too many pixels differ.
  const int32_t length = along1 - along0;
  const int32_t allowed = length * (100 - kNeighbourAgreement) / 100;
  const uint8_t* p = image.bits.data() + static_cast<size_t>(line) * image.stride;
  const uint8_t* q = image.bits.data() + static_cast<size_t>(other) * image.stride;
  const int32_t first_byte = along0 >> 3, last_byte = (along1 - 1) >> 3;
  const auto byte_bits = [](uint32_t x) {
    x -= (x >> 1) & 0x55;
    x = (x & 0x33) + ((x >> 2) & 0x33);
    return static_cast<int32_t>((x + (x >> 4)) & 0x0F);
  };
  uint32_t first_mask = 0xFFu >> (along0 & 7);
  const uint32_t last_mask = (0xFF00u >> (((along1 - 1) & 7) + 1)) & 0xFF;
  if (first_byte == last_byte) first_mask &= last_mask;
  int32_t differ = byte_bits((p[first_byte] ^ q[first_byte]) & first_mask);
  if (last_byte > first_byte) differ += byte_bits((p[last_byte] ^ q[last_byte]) & last_mask);
  int32_t b = first_byte + 1;
  for (; b + 8 <= last_byte && differ <= allowed; b += 8) {
    uint64_t x, y;
    std::memcpy(&x, p + b, sizeof(x));
    std::memcpy(&y, q + b, sizeof(y));
    x ^= y;
    x -= (x >> 1) & 0x5555555555555555ULL;
    x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    differ += static_cast<int32_t>((x * 0x0101010101010101ULL) >> 56);
  }
  for (; b < last_byte && differ <= allowed; ++b) differ += byte_bits(p[b] ^ q[b]);
  return differ <= allowed;
}

// The first of runs k..n-1 at least kNarrowRun long, or n. A line of
// clutter can be one stretch of narrow runs from end to end, so the search
// looks at eight runs a time where it can.
inline int32_t NextWideRun(const int32_t* lengths, int32_t k, int32_t n) {
#if defined(__SSE2__)
  const __m128i narrow = _mm_set1_epi32(kNarrowRun);
  for (; k + 8 <= n; k += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lengths + k));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lengths + k + 4));
    const __m128i both = _mm_packs_epi32(_mm_cmplt_epi32(a, narrow), _mm_cmplt_epi32(b, narrow));
    if (_mm_movemask_epi8(both) != 0xFFFF) break;
  }
#endif
  while (k < n && lengths[k] < kNarrowRun) ++k;
  return k;
}

// The last of runs first..first+kStretchRuns-1 at least kNarrowRun long, or
// -1. Asked at every try of a stretch, and the wide run it finds is rarely
// the first looked at, so it compares eight runs a time from the far end.
inline int32_t LastWideRun(const int32_t* lengths, int32_t first) {
#if defined(__SSE2__)
  static_assert(kStretchRuns % 8 == 0, "eight runs a step");
  const __m128i narrow = _mm_set1_epi32(kNarrowRun);
  for (int32_t j = first + kStretchRuns - 8; j >= first; j -= 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lengths + j));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lengths + j + 4));
    // Two mask bits for each of runs j..j+7, set where the run is wide.
    const int wide =
        _mm_movemask_epi8(_mm_packs_epi32(_mm_cmplt_epi32(a, narrow), _mm_cmplt_epi32(b, narrow))) ^
        0xFFFF;
    if (wide != 0) return j + (31 - __builtin_clz(static_cast<unsigned>(wide))) / 2;
  }
#else
  for (int32_t j = first + kStretchRuns - 1; j >= first; --j) {
    if (lengths[j] >= kNarrowRun) return j;
  }
#endif
  return -1;
}

// Appends to `out` the pixel span of every stretch of at least
// kStretchRuns runs narrower than kNarrowRun that has a light run at least
// kQuietFactor times its mean run at one end and goes on across the
// neighbour line.
void FindStretches(const RunLengthImage& image, const RunList& r, std::vector<Stretch>* out) {
  const int32_t n = static_cast<int32_t>(r.lengths.size());
  // A stretch lies between run 0 and the end: it needs n - 1 runs or more.
  if (n < kStretchRuns + 1) return;
  const int32_t* lengths = r.lengths.data();
  int32_t first = 1;  // the first run of a possible stretch
  while (first + kStretchRuns <= n) {
    // Runs first..first+kStretchRuns-1 must all be narrow; looked at from
    // the far end, a wide one moves the next try past it, so that a line of
    // clutter is mostly skipped over rather than walked run by run.
    const int32_t wide = LastWideRun(lengths, first);
    if (wide >= 0) {
      first = wide + 1;
      continue;
    }
    int32_t k = NextWideRun(lengths, first + kStretchRuns, n);
    // Runs first..k-1 are narrow; lengths[first-1] and lengths[k] (when it
    // exists) end them.
    const int32_t count = k - first;
    const int32_t width = r.starts[k - 1] + lengths[k - 1] - r.starts[first];
    const int32_t before = lengths[first - 1], after = k < n ? lengths[k] : 0;
    const int32_t along0 = r.starts[first], along1 = r.starts[k - 1] + lengths[k - 1];
    if (std::max(before, after) * count >= kQuietFactor * width &&
        AgreesWithNeighbour(image, r.index, along0, along1)) {
      out->push_back({along0, along1, 1});
    }
    first = k + 1;
  }
}

// Follows stretches from line to line; a stretch seen on kCoherentLines
// lines in a row widens the window it touches, or opens one.
class StretchTracker {
 public:
  void Line(const RunLengthImage& image, const RunList& r, bool read_something) {
    current_.clear();
    if (!read_something) FindStretches(image, r, &current_);
    for (Stretch& s : current_) {
      for (const Stretch& p : previous_) {
        const int32_t overlap = std::min(s.along1, p.along1) - std::max(s.along0, p.along0);
        if (2 * overlap >= std::min(s.along1 - s.along0, p.along1 - p.along0)) {
          s.lines = std::max(s.lines, p.lines + 1);
        }
      }
      if (s.lines >= kCoherentLines) Add(s, r.index);
    }
    previous_.swap(current_);
  }
  const std::vector<Window>& windows() const { return windows_; }

 private:
  void Add(const Stretch& s, int32_t line) {
    for (Window& w : windows_) {
      if (s.along0 <= w.max_along && s.along1 >= w.min_along && line <= w.max_line + 8) {
        w.min_along = std::min(w.min_along, s.along0);
        w.max_along = std::max(w.max_along, s.along1);
        w.max_line = std::max(w.max_line, line);
        ++w.lines;
        return;
      }
    }
    windows_.push_back({s.along0, s.along1, line, line, 1});
  }

  std::vector<Stretch> previous_, current_;
  std::vector<Window> windows_;
};

// Reads lines of slope +-kSlantRise/kSlantRun through `window` of the rows
// (widened by what the slope drifts over its length) and adds their hits to
// `hits` in image coordinates.
void ScanSlanted(const RunLengthImage& image, const Window& window,
                 const RecognitionOptions& options, std::vector<BarcodeCandidate>* hits) {
  const int32_t lines = image.LineCount(), length = image.LineLength();
  const int32_t margin = 2 * kNarrowRun;
  const int32_t a0 = std::max(0, window.min_along - margin);
  const int32_t a1 = std::min(length - 1, window.max_along + margin);
  if (a1 - a0 < 2 * kStretchRuns) return;
  const int32_t drift = (a1 - a0) * kSlantRise / kSlantRun + 1;
  const int32_t l0 = std::max(0, window.min_line - drift - margin);
  const int32_t l1 = std::min(lines - 1, window.max_line + drift + margin);
  RunList line, mirrored;
  std::vector<BarcodeCandidate> line_hits, mirrored_hits;
  for (int32_t sign : {1, -1}) {
    // Line c passes through (a0, c) and rises by sign/5 a pixel along.
    for (int32_t c = l0 - (sign > 0 ? drift : 0); c <= l1 + (sign < 0 ? drift : 0);
         c += kSlantSpacing) {
      // The part of the line inside lines l0..l1.
      int32_t first = a1 + 1, last = a0 - 1;
      for (int32_t a = a0; a <= a1; ++a) {
        const int32_t l = c + sign * ((a - a0) * kSlantRise / kSlantRun);
        if (l < l0 || l > l1) continue;
        first = std::min(first, a), last = a;
      }
      if (last - first < 2 * kStretchRuns) continue;
      line.Reset(last - first + 1);
      line.index = c;
      bool dark = false;
      line.starts.push_back(0);
      for (int32_t a = first; a <= last; ++a) {
        const int32_t l = c + sign * ((a - a0) * kSlantRise / kSlantRun);
        const bool d = image.Get(a, l);
        if (d != dark) {
          line.lengths.push_back(a - first - line.starts.back());
          line.starts.push_back(a - first);
          dark = d;
        }
      }
      line.lengths.push_back(last + 1 - first - line.starts.back());
      const auto to_image = [&](BarcodeCandidate* h) {
        for (BarcodePoint& p : h->points) {
          const int32_t a = first + static_cast<int32_t>(p.x);
          p.x = static_cast<float>(a);
          p.y = static_cast<float>(c + sign * ((a - a0) * kSlantRise / kSlantRun));
        }
      };
      line_hits.clear();
      OneDReader::ReadLine(line, options, &line_hits);
      line.Reversed(&mirrored);
      mirrored_hits.clear();
      OneDReader::ReadLine(mirrored, options, &mirrored_hits);
      for (BarcodeCandidate& h : mirrored_hits) {
        for (BarcodePoint& p : h.points) p.x = static_cast<float>(last - first) - p.x;
        AddCandidate(&line_hits, h);
      }
      for (BarcodeCandidate& h : line_hits) {
        to_image(&h);
        AddCandidate(hits, h);
      }
    }
  }
}

}  // namespace

void OneDReader::ReadLine(const RunList& line, const RecognitionOptions& options,
                          std::vector<BarcodeCandidate>* line_hits) {
  const int32_t f = options.barcode_formats;
  // Every reader reports each symbol it completed as its own hit, so two
  // symbols on one line never fold into one value with both end points.
  std::vector<BarcodeCandidate> hits;
  for (const LineReader& reader : kReaders) {
    if (!Wants(f, reader.formats)) continue;
    hits.clear();
    reader.read(line, &hits);
    for (const BarcodeCandidate& h : hits) {
      if (h.rawValue.empty()) continue;
      if (reader.check_format && !oned::IsFormatRequested(options, h.format)) continue;
      AddCandidate(line_hits, h);
    }
  }
}

bool OneDReader::IsConfirmed(const BarcodeCandidate& hit) {
  switch (hit.format) {
    case kFormatCode39:
    case kFormatCode93: {
      const int32_t length = static_cast<int32_t>(hit.rawValue.size());
      return length > 4 || hit.confirmations >= (5 - length) * 2;
    }
    case kFormatCodabar:
      return hit.confirmations >= 2;
    case kFormatEan8:
    case kFormatUpcE:
      return hit.confirmations >= 3;
    default:
      return true;
  }
}

void OneDReader::ScanLines(const RunLengthImage& image, const RecognitionOptions& options,
                           std::vector<BarcodeCandidate>* out) {
  const int32_t lines = image.LineCount();
  const float length = static_cast<float>(image.LineLength());
  std::vector<BarcodeCandidate> scan_hits, line_hits, mirrored_hits;
  RunList mirrored;
  StretchTracker stretches;  // symbol-like stretches on lines that read nothing
  const int32_t slanted =
      (options.barcode_formats == 0 ? kSlantFormats : options.barcode_formats & kSlantFormats);
  // Rows only: the columns of a row-thresholded image show every row's
  // threshold as a bar, across whole regions, and would be scanned slanted
  // for nothing.
  const bool track = slanted != 0 && !image.transposed;
  for (int32_t i = 0; i < lines; ++i) {
    const RunList& r = image.LineRuns(i);
    if (r.index < 0) continue;
    line_hits.clear();
    ReadLine(r, options, &line_hits);
    // The mirrored line finds symbols that lie upside down along the line.
    r.Reversed(&mirrored);
    mirrored_hits.clear();
    ReadLine(mirrored, options, &mirrored_hits);
    for (BarcodeCandidate& h : mirrored_hits) {
      for (BarcodePoint& p : h.points) p.x = length - p.x - 1;
      AddCandidate(&line_hits, h);
    }
    if (track) stretches.Line(image, r, !line_hits.empty());
    AddCandidates(&scan_hits, line_hits);
  }
  if (track && !stretches.windows().empty()) {
    RecognitionOptions slant_options = options;
    slant_options.barcode_formats = slanted;
    for (const Window& w : stretches.windows()) {
      if (w.lines >= kWindowLines) ScanSlanted(image, w, slant_options, &scan_hits);
    }
  }
  for (const BarcodeCandidate& h : scan_hits) {
    if (IsConfirmed(h)) AddCandidate(out, h);
  }
}

}  // namespace barcode
