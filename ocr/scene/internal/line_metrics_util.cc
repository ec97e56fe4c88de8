/*
 * Measures recognised lines on the page image: the text and paper colours of each word, and a line
 * box shortened for letters with descenders. EstimateLineWordColors hands each word's hull to
 * EstimateWordColors, which gathers grey and colour samples in two parallel lists, has
 * EstimateIntensityThreshold part the greys, and reads both colours back through the sample index.
 * Results go straight into the words passed in, so a word that fails keeps its old colour fields.
 * SetNoDescenderBoxes is independent of this path and needs only line texts and boxes.
 */
#include "ocr/scene/internal/line_metrics_util.h"

#include <leptonica/allheaders.h>
#include <math.h>

#include <algorithm>
#include <string>
#include <utility>

#include "base/logging.h"
#include "i18n/utf8/strutil.h"
#include "ocr/scene/internal/image_util_common.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/public/box_util.h"
#include "ocr/scene/recognition/character_sets.h"

DEFINE_string(line_metrics_debug_word, "",
              "Words whose text holds this string ('*': all) get debug images of their colour "
              "estimate.");

namespace ocr {
namespace scene {
namespace {

// lroundf returns a long, so the clamp works in that type and narrows only the result.
int32_t Clamp(long v, int32_t max) {
  return static_cast<int32_t>(std::min<long>(std::max<long>(v, 0), max));
}

bool WantsDebugImages(const std::string& text) {
  const std::string& word = FLAGS_line_metrics_debug_word;
  // The emptiness test comes first because find reports an empty string at position 0 of every
  // text.
  return !word.empty() && (word == "*" || text.find(word) != std::string::npos);
}

// The word's content out of the colour and grey images, then (when the
// estimate got that far) the grey content thresholded at t.
void DumpWordImages(const Pix* colour, const Pix* grey, const BoundingBox& box, int32_t t,
                    bool with_threshold) {
  PixPtr colour_crop(CropRotatedBox(colour, box, false));
  if (colour_crop != nullptr) DumpDebugPix(colour_crop.get(), "");
  PixPtr grey_crop(CropRotatedBox(grey, box, false));
  if (grey_crop == nullptr) return;
  DumpDebugPix(grey_crop.get(), "");
  if (!with_threshold) return;
  PixPtr binary(pixThresholdToBinary(grey_crop.get(), t));
  if (binary != nullptr) DumpDebugPix(binary.get(), "");
}

void LogRgb(const char* label, uint32_t pixel) {
  int32_t r = 0, g = 0, b = 0;
  extractRGBValues(pixel, &r, &g, &b);
  VLOG(1) << label << r << " " << g << " " << b;
}

}  // namespace

int32_t EstimateIntensityThreshold(const std::vector<int32_t>& values, int32_t* count) {
  int64_t hist[256] = {0};
  for (int32_t v : values) {
    CHECK(v >= 0) << "Intensities must be between 0 and 255";
    CHECK(v <= 255) << "Intensities must be between 0 and 255";
    ++hist[v];
  }
  // 64-bit sums: 32 bits overflow beyond about 8.4 million values, and the
  // detectors pass samples of whole regions.
  int64_t c[256], s[256];
  int64_t cc = 0, ss = 0;
  for (int i = 0; i < 256; ++i) {
    // c[i] counts the values up to i and s[i] sums them, so both classes of a split t follow from
    // slots t and 255 without another pass.
    cc += hist[i];
    ss += i * hist[i];
    c[i] = cc;
    s[i] = ss;
  }
  const float n = static_cast<float>(values.size());
  float best = -1.0f;
  int32_t result = -1;
  for (int t = 0; t < 256; ++t) {
    const int64_t a = c[t], b = c[255] - a;
    // An empty class has no mean, and skipping it avoids a division by zero below. When all values
    // are equal, every t is skipped and the result stays -1.
    if (a == 0 || b == 0) continue;
    const float mu0 = static_cast<float>(s[t] / a);
    const float mu1 = static_cast<float>((s[255] - s[t]) / b);
    const float d = mu0 - mu1;
    const float score = (static_cast<float>(a) / n) * (static_cast<float>(b) / n) * (d * d);
    // Strictly greater keeps the first of equal scores. For 10, 10, 200, t = 10 gives means 10 and
    // 200 and 2/3 * 1/3 * 190 * 190, about 8022; t = 11 to 199 score the same, so 10 stays and
    // *count is 2.
    if (score > best) {
      best = score;
      result = t;
    }
  }
  if (count != nullptr) *count = result >= 0 ? static_cast<int32_t>(c[result]) : 0;
  return result;
}

bool EstimateWordColors(const Pix* colour, const Pix* grey, const WordBox& word, WordColors* out,
                        float margin) {
  if (colour == nullptr) {
    LOG(WARNING) << "Invalid Argument: pix == nullptr";
    return false;
  }
  VLOG(1) << "Estimating color for word: [" << word.utf8_string() << "]";
  const BoundingBox& box = word.box();
  if (box.width() <= 2) {
    LOG(WARNING) << "Invalid Argument: box.width() <= 2";
    return false;
  }
  // Samples are read as 32-bit pixels and bytes: other depths would read
  // past the rows.
  if (PixDepth(colour) != 32 || (grey != nullptr && PixDepth(grey) != 8)) {
    LOG(WARNING) << "Invalid Argument: image depth";
    return false;
  }
  PixPtr converted;
  if (grey == nullptr) {
    // converted owns the new image until the function returns; grey only borrows it.
    converted.reset(pixConvertTo8(const_cast<Pix*>(colour), 0));
    if (converted == nullptr) return false;
    grey = converted.get();
  }
  const float theta = static_cast<float>(box.angle() * 3.141592653589793 / 180);
  const float c = cosf(theta), s = sinf(theta);
  const int32_t x_max = std::min(PixWidth(grey), PixWidth(colour)) - 1;
  const int32_t y_max = std::min(PixHeight(grey), PixHeight(colour)) - 1;
  // With margin 0.1, an upright box at top 100 and 20 high is read at rows 98, 107, 113 and 122:
  // two lines outside the box and two inside.
  const float fractions[4] = {-margin, 0.33f, 0.67f, 1.0f + margin};
  const int32_t width = box.width();
  std::vector<int32_t> grey_samples;
  std::vector<uint32_t> colour_samples;
  grey_samples.reserve(4 * static_cast<size_t>(width));
  colour_samples.reserve(4 * static_cast<size_t>(width));
  const l_uint32* grey_data = pixGetData(const_cast<Pix*>(grey));
  const l_uint32* colour_data = pixGetData(const_cast<Pix*>(colour));
  const int32_t grey_wpl = pixGetWpl(const_cast<Pix*>(grey));
  const int32_t colour_wpl = pixGetWpl(const_cast<Pix*>(colour));
  for (float f : fractions) {
    const float d = f * static_cast<float>(box.height());
    // (-s, c) is the unit step down the box and (c, s) the step along it: the start moves d down
    // from the top left corner, then j follows the text.
    const int32_t x0 = Clamp(lroundf(static_cast<float>(box.left()) - s * d), x_max);
    const int32_t y0 = Clamp(lroundf(static_cast<float>(box.top()) + c * d), y_max);
    VLOG(1) << "y-scan line starts at: " << x0 << " " << y0 << ", " << f;
    for (int32_t j = 0; j < width; ++j) {
      const int32_t x = Clamp(lroundf(c * static_cast<float>(j) + static_cast<float>(x0)), x_max);
      const int32_t y = Clamp(lroundf(s * static_cast<float>(j) + static_cast<float>(y0)), y_max);
      // GET_DATA_BYTE takes care of the byte order within leptonica's 32-bit words. Both lists
      // grow together, so entry i of each is the same pixel.
      grey_samples.push_back(GET_DATA_BYTE(grey_data + static_cast<size_t>(y) * grey_wpl, x));
      colour_samples.push_back(colour_data[static_cast<size_t>(y) * colour_wpl + x]);
    }
  }
  const int32_t t = EstimateIntensityThreshold(grey_samples, nullptr);
  VLOG(1) << "Estimated threshold: " << t;
  // Each pair is (grey value, sample index): sorting orders by grey, and the index leads from the
  // median back to its colour.
  std::vector<std::pair<int32_t, int32_t>> low, high;
  for (size_t i = 0; i < grey_samples.size(); ++i) {
    (grey_samples[i] > t ? high : low).emplace_back(grey_samples[i], static_cast<int32_t>(i));
  }
  const bool debug = WantsDebugImages(word.utf8_string());
  // Samples that are all equal give t = -1, which puts them all in high and leaves low empty.
  if (low.empty() || high.empty()) {
    VLOG(1) << "Failed to estimate color. "
            << " num_low_values:" << low.size() << " num_high_values:" << high.size();
    if (VLOG_IS_ON(1)) {
      std::string all;
      char buf[16];
      for (int32_t v : grey_samples) {
        snprintf(buf, sizeof(buf), "%d ", v);
        all += buf;
      }
      VLOG(1) << all;
    }
    if (debug) DumpWordImages(colour, grey, box, t, false);
    return false;
  }
  std::sort(low.begin(), low.end());
  std::sort(high.begin(), high.end());
  // For even sizes this is the upper median: of 4 pairs, the one at index 2. Being a real sample,
  // it has a grey and a colour from the same pixel.
  const int32_t low_median = low[low.size() / 2].second;
  const int32_t high_median = high[high.size() / 2].second;
  VLOG(1) << "Num low intensities: " << low.size();
  VLOG(1) << "Num high intensities: " << high.size();
  // The paper covers more of the scan lines than the ink.
  const bool high_is_text = low.size() > high.size();
  // With 30 low and 10 high samples the high median is the text: light letters on dark paper.
  const int32_t fg = high_is_text ? high_median : low_median;
  const int32_t bg = high_is_text ? low_median : high_median;
  out->foreground_gray = grey_samples[fg];
  out->background_gray = grey_samples[bg];
  out->foreground_color = colour_samples[fg];
  out->background_color = colour_samples[bg];
  VLOG(1) << "FG gray value: " << out->foreground_gray;
  LogRgb("FG rgb ", out->foreground_color);
  VLOG(1) << "BG gray value: " << out->background_gray;
  LogRgb("BG rgb ", out->background_color);
  if (debug) DumpWordImages(colour, grey, box, t, true);
  return true;
}

void EstimateLineWordColors(const Pix* colour, const Pix* grey, std::vector<LineBox>* lines,
                            float margin) {
  for (LineBox& line : *lines) {
    for (WordBox& word : *line.mutable_words()) {
      // A temporary word carries the hull; the text goes along for the log and the debug word
      // test.
      WordBox upright;
      BoxPtr hull(BoundingBoxHull(word.box()));
      BoxToBoundingBox(hull.get(), upright.mutable_box());
      upright.set_utf8_string(word.utf8_string());
      WordColors colours;
      const bool ok = EstimateWordColors(colour, grey, upright, &colours, margin);
      word.set_color_estimated(ok);
      if (!ok) continue;
      word.set_foreground_gray(colours.foreground_gray);
      word.set_background_gray(colours.background_gray);
      // The cast keeps the 32 bits, so a red of 128 or more reads as negative until cast back to
      // uint32_t.
      word.set_foreground_color(static_cast<int32_t>(colours.foreground_color));
      word.set_background_color(static_cast<int32_t>(colours.background_color));
    }
  }
}

void SetNoDescenderBoxes(std::vector<LineBox>* lines) {
  InitCharacterSets();
  std::vector<int32_t> descenders;
  // A missing set leaves every line without descenders.
  GetCharacterSetCodepoints("udescender", &descenders, nullptr);
  for (LineBox& line : *lines) {
    std::vector<int32_t> codes;
    i18n::utf8::UTF8ToCodepoints(line.utf8_string().data(), line.utf8_string().size(), &codes);
    // One such letter is enough. The binary search relies on descenders being in ascending order.
    const bool descends = std::any_of(codes.begin(), codes.end(), [&](int32_t cp) {
      return std::binary_search(descenders.begin(), descenders.end(), cp);
    });
    BoundingBox box = line.box();
    // Left and top stay, so the height shrinks from the lower edge: 50 becomes 40, and 33 becomes
    // 26 because the cast drops the fraction.
    if (descends) box.set_height(static_cast<int32_t>(static_cast<float>(box.height()) * 0.8f));
    *line.mutable_no_descender_box() = box;
  }
}

}  // namespace scene
}  // namespace ocr
