#include "barcode/oned/codabar_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "barcode/oned/pattern_match.h"

namespace barcode {
namespace oned {

namespace {

constexpr char kAlphabet[] = "0123456789-$:/.+ABCD";
// Wide elements, element 0 in bit 6.
constexpr int32_t kPatterns[20] = {0x03, 0x06, 0x09, 0x60, 0x12, 0x42, 0x21, 0x24, 0x30, 0x48,
                                   0x0C, 0x18, 0x45, 0x51, 0x54, 0x15, 0x1A, 0x29, 0x0B, 0x0E};

// Character index of every 7-bit wide-element pattern, -1 for none.
struct PatternIndex {
  int8_t of[128];
  PatternIndex() {
    for (int8_t& c : of) c = -1;
    for (int c = 0; c < 20; ++c) of[kPatterns[c]] = static_cast<int8_t>(c);
  }
};

const PatternIndex& Index() {
  static const PatternIndex index;
  return index;
}

int32_t Round(float v) { return static_cast<int32_t>(v + 0.5f); }

bool IsStartStop(char c) { return c >= 'A' && c <= 'D'; }

}  // namespace

char DecodeCodabarChar(const RunList& line, int32_t at) {
  // Lowering a threshold through the distinct widths, the wide elements are
  // those at or above it; only two or three of them can make a character,
  // and a threshold with three or more ends the search. Two are wide exactly
  // at the second widest width when it exceeds the third, three at the
  // third when it exceeds the fourth: the four widest, found in one
  // branch-free pass, name both thresholds.
  const int32_t* w = line.lengths.data() + at;
  int32_t top[4];  // widest first
  FourWidest<7>(w, top);
  const PatternIndex& index = Index();
  for (int wide = 2; wide <= 3; ++wide) {
    const int32_t t = top[wide - 1];
    if (t == top[wide]) continue;
    int pattern = 0;
    for (int i = 0; i < 7; ++i) pattern |= (w[i] >= t ? 1 : 0) << (6 - i);
    const int c = index.of[pattern];
    if (c < 0) continue;
    float wide_sum = 0, narrow_sum = 0;
    for (int i = 0; i < 7; ++i) (w[i] >= t ? wide_sum : narrow_sum) += w[i];
    const float a = wide_sum / wide, b = narrow_sum / (7 - wide);
    bool ok = !(1.5f * b > a || 4 * b < a);
    for (int i = 0; ok && i < 7; ++i) {
      const float m = w[i] >= t ? a : b;
      const int32_t lo = Round((w[i] >= t ? 0.172f : 0.129f) * m), hi = Round(1.7f * m);
      ok = w[i] >= lo && w[i] <= hi;
    }
    if (ok) return kAlphabet[c];
  }
  return '!';
}

namespace {

// For each character read apart (all with a single wide bar): the wide
// bar, and the one space that is alone in its class (the wide one of a
// digit, - and $; the narrow one of A-D).
struct SpreadClasses {
  int8_t wide_bar[20], lone_space[20];
  SpreadClasses() {
    for (int c = 0; c < 20; ++c) {
      wide_bar[c] = lone_space[c] = -1;
      int spaces = 0;
      for (int i = 0; i < 7; ++i) {
        const bool wide = (kPatterns[c] >> (6 - i)) & 1;
        if (i % 2 == 0 && wide) wide_bar[c] = static_cast<int8_t>(i);
        if (i % 2 == 1 && wide) ++spaces;
      }
      for (int i = 1; i < 7; i += 2) {
        const bool wide = (kPatterns[c] >> (6 - i)) & 1;
        if (wide == (spaces == 1)) lone_space[c] = static_cast<int8_t>(i);
      }
    }
  }
};

const SpreadClasses& Classes() {
  static const SpreadClasses classes;
  return classes;
}

}  // namespace

char DecodeSpreadCodabarChar(const RunList& line, int32_t at, bool start_stop_only) {
  // Print gain and blur widen every bar and narrow every space by the same
  // amount, which moves the narrow bars past the narrow spaces; the gap
  // between wide and narrow stays. So bars and spaces are measured apart:
  // the character whose four classes (narrow/wide bars, narrow/wide spaces)
  // each hold their elements closest, with the same wide-narrow step on
  // bars and spaces. Only characters with a wide bar and a wide space pin
  // both steps; the four with three wide bars and no wide space (: / . +)
  // leave the spaces' step free and would take digits for themselves. The
  // others have one wide bar, and one space alone in its class.
  const int32_t* w = line.lengths.data() + at;
  // A-D all have bar 0 narrow and space 3 wide: most runs fail this first.
  if (start_stop_only &&
      (w[3] < std::min(w[1], w[5]) || std::max(std::max(w[2], w[4]), w[6]) < w[0])) {
    return '!';
  }
  const int32_t bar_sum = w[0] + w[2] + w[4] + w[6], space_sum = w[1] + w[3] + w[5];
  const SpreadClasses& classes = Classes();
  // First the two lower bounds on each character's steps below, multiplied
  // out in integers (by 60 for digits, - and $, 30 for A-D): a value below 0
  // is at least a thirtieth of a pixel short, far past any rounding of the
  // floats, so they refuse exactly what the floats would. Most runs of
  // clutter fail them for every character; tested without a branch each,
  // only the characters left are measured.
  uint32_t candidates = 0;  // bit c: character c passed
  if (!start_stop_only) {
    for (int c = 0; c < 12; ++c) {
      const int32_t wb = w[classes.wide_bar[c]], ws = w[classes.lone_space[c]];
      const bool holds = (86 * wb - 26 * bar_sum - 9 * (space_sum - ws) >= 0) &
                         (24 * ws - 9 * space_sum - bar_sum + wb >= 0);
      candidates |= static_cast<uint32_t>(holds) << c;
    }
  }
  for (int c = 16; c < 20; ++c) {
    const int32_t wb = w[classes.wide_bar[c]], ws = w[classes.lone_space[c]];
    const bool holds = (43 * wb - 13 * bar_sum - 9 * ws >= 0) &
                       (15 * space_sum - 51 * ws - 2 * bar_sum + 2 * wb >= 0);
    candidates |= static_cast<uint32_t>(holds) << c;
  }
  if (candidates == 0) return '!';
  const float bars = static_cast<float>(bar_sum), spaces = static_cast<float>(space_sum);
  char best = '!';
  float best_error = 0;
  bool tie = false;
  for (; candidates != 0; candidates &= candidates - 1) {
    const int c = __builtin_ctz(candidates);  // in rising order, as ties need
    const int jb = classes.wide_bar[c], js = classes.lone_space[c];
    const bool lone_wide = c < 16;  // digits, - and $: one wide space
    const float wide_bar = static_cast<float>(w[jb]), narrow_bar = (bars - wide_bar) / 3;
    const float lone = static_cast<float>(w[js]), pair = (spaces - lone) / 2;
    const float wide_space = lone_wide ? lone : pair, narrow_space = lone_wide ? pair : lone;
    const float narrow = (narrow_bar + narrow_space) / 2, step = wide_bar - narrow_bar;
    if (step < 0.6f * narrow || step > 3.5f * narrow) continue;
    const float space_step = wide_space - narrow_space;
    if (space_step < 0.4f * narrow || std::fabs(space_step - step) > 0.5f * step + 1) continue;
    const float tolerance = std::max(1.0f, 0.3f * step);
    float error = 0;
    bool fits = true;
    for (int i = 0; fits && i < 7; i += 2) {
      if (i == jb) continue;
      const float d = w[i] - narrow_bar;
      fits = std::fabs(d) <= tolerance;
      error += d * d;
    }
    for (int i = 1; fits && i < 7; i += 2) {
      if (i == js) continue;
      const float d = w[i] - pair;
      fits = std::fabs(d) <= tolerance;
      error += d * d;
    }
    if (!fits) continue;
    if (best != '!' && error == best_error) tie = true;
    if (best == '!' || error < best_error) {
      best = kAlphabet[c];
      best_error = error;
      tie = false;
    }
  }
  return tie ? '!' : best;
}

void CodabarReader(const RunList& line, std::vector<BarcodeCandidate>* hits) {
  const int32_t n = RunCount(line);
  // A start is worth trying while the shortest accepted symbol still fits
  // after it: six characters of 7 runs with their 5 gaps, and the light run
  // after the stop that reading a character needs. Asking for the room of
  // eight characters lost complete short symbols standing in clear space.
  constexpr int32_t kShortestRuns = 6 * 8;
  // Reads the symbol whose start character `start` is at run i; returns
  // where scanning goes on: after its stop, or past the start when none was
  // read. With `spread`, bars and spaces are measured apart where the plain
  // reading finds no character or one with three wide bars.
  auto read_from = [&line, n, hits](int32_t i, char start, bool spread) {
    std::string value(1, start);
    for (int32_t k = i + 8; k + 7 < n; k += 8) {
      char c = DecodeCodabarChar(line, k);
      // Bars spread wide enough pass a digit's narrow bars for wide ones,
      // which the plain reading takes for : / . +.
      if (spread && (c == '!' || std::strchr(":/.+", c) != nullptr)) {
        const char apart = DecodeSpreadCodabarChar(line, k, false);
        if (apart != '!') c = apart;
      }
      if (c == '!') break;
      value.push_back(c);
      if (!IsStartStop(c)) continue;
      const bool quiet = k + 8 >= n || line.lengths[k + 7] >= RunsWidth(line, k - 1, 8) / 2;
      if (quiet && value.size() >= 6) {
        BarcodeCandidate hit;
        EmitLineCandidate(value, kFormatCodabar, i, k + 7, line, &hit);
        hits->push_back(std::move(hit));
        return k + 8;
      }
      break;
    }
    return i + 8;
  };
  int32_t i = 1;
  while (i + kShortestRuns <= n) {
    i = NextQuietZone(line, i, n - kShortestRuns + 1, 8);
    if (i + kShortestRuns > n) break;
    // The plain reading gives A-D only with three wide elements, space 3
    // among them and bar 0 not: at most two runs wider than run 3, and run
    // 0 narrower. Most positions fail that without being read.
    // Two runs wider than run 3 are then the other two wide elements, which
    // must be those of one of A-D: 2 and 5, 1 and 6, 5 and 6, or 4 and 5.
    const int32_t* w = line.lengths.data() + i;
    const int wider = (w[1] > w[3]) << 1 | (w[2] > w[3]) << 2 | (w[4] > w[3]) << 4 |
                      (w[5] > w[3]) << 5 | (w[6] > w[3]) << 6;
    const bool may_start = w[0] < w[3] && ((wider & (wider - 1)) == 0 || wider == 0x24 ||
                                           wider == 0x42 || wider == 0x60 || wider == 0x30);
    const char plain = may_start ? DecodeCodabarChar(line, i) : '!';
    int32_t next = IsStartStop(plain) ? read_from(i, plain, false) : i;
    // Read apart only where the plain reading finds nothing, so what it
    // reads and where it goes on stay as they were; a start read apart must
    // also stand after light at least 0.7 of its width (a quiet zone is 10
    // modules, a character 12 to 13), which spares most runs of clutter.
    if (next <= i + 8 &&
        (IsStartStop(plain) || 10 * line.lengths[i - 1] >= 7 * RunsWidth(line, i, 7))) {
      const char start = IsStartStop(plain) ? plain : DecodeSpreadCodabarChar(line, i, true);
      if (IsStartStop(start)) {
        const int32_t spread = read_from(i, start, true);
        if (spread > i + 8) next = spread;
      }
    }
    i = next > i ? next : i + 2;
  }
}

}  // namespace oned
}  // namespace barcode
