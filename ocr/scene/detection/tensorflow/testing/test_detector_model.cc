/*
 * Computes a text detector's heat map directly from the pixels, so tests get outputs they can work
 * out by hand. The byte model and the float model share one routine, Tile, which reads one 256 x
 * 256 image and fills 16 x 16 cells of 7 bytes; the float model then converts those bytes to
 * floats. Both classes are registered by name during static initialisation. Each run reads a
 * shared failure switch and adds to a shared run counter, which tests reach through the functions
 * at the end.
 */
#include "ocr/scene/detection/tensorflow/testing/test_detector_model.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <atomic>

#include "base/logging.h"
#include "ocr/scene/segmentation/internal/compax_model_base.h"
#include "ocr/scene/segmentation/testing/compax_blob.h"
#include "util/files/file.h"

namespace ocr {
namespace scene {
namespace testing {
namespace {

// Both are atomic because a test may set or read them while models run on other threads. Nothing
// here resets the counter, so a test should compare it before and after.
std::atomic<bool> g_failing{false};
std::atomic<int> g_runs{0};

constexpr internal::BlobSpec kBlob = {kTestDetectorModel, __FILE__, 64, nullptr, 0};
constexpr internal::BlobSpec kFloatBlob = {kTestFloatDetectorModel, __FILE__, 64, nullptr, 0};
constexpr int kTile = 256;
constexpr int kCells = 16;
constexpr int kCell = 16;
constexpr float kStep = 6.0f / 255.0f;

// The byte whose dequantised value, after the channel's bias and scale,
// is closest to `v`.
uint8_t Encode(float v, int channel) {
  // Inverts (byte * kStep + bias) * scale. A cosine of 1 with bias -3 and scale 1 gives 4 /
  // (6/255) = 170. Values outside the range a byte can hold are clamped instead of wrapping round.
  const float real = v / kTestDetectorScales[channel] - kTestDetectorBiases[channel];
  return static_cast<uint8_t>(std::clamp(lroundf(real / kStep), 0L, 255L));
}

class TestDetectorModel : public internal::CompaxModelBase {
 public:
  explicit TestDetectorModel(const internal::BlobSpec& blob = kBlob) : CompaxModelBase(blob) {}
  int ScratchSizePerBatchItem() const override { return 131072; }
  void InputDims(Dims<4>* d) const override { Fill(d, {1, 256, 256, 1}); }
  void OutputDimsAt(int index, Dims<4>* d) const override {
    if (index != 0) DieOutOfBounds();
    Fill(d, {7, 16, 16, 1});
  }
  void OutputDims(Dims<4>* d) const override { OutputDimsAt(0, d); }
  void OutputQuantizationAt(int index, int32_t* zero_point, float* scale) const override {
    if (index != 0) DieOutOfBounds();
    *zero_point = 0;
    *scale = kStep;
  }
  void OutputQuantization(int32_t* zero_point, float* scale) const override {
    OutputQuantizationAt(0, zero_point, scale);
  }
  bool IsQuantized() const override { return true; }
  bool IsRecurrent() const override { return false; }
  void ResetState(void*, int) override {}

  bool InvokeQuantizedSingle(const uint8_t* input, uint8_t* output, void* scratch,
                             gemmlowp::GemmContext*, int batch) override {
    // Counted before the failure switch is tested, so a failed run counts too. A call adds one
    // whatever its batch size.
    g_runs++;
    if (g_failing || !ReadyToRun(scratch, batch, kCells * kCells)) return false;
    for (int b = 0; b < batch; ++b) {
      // The offsets are widened to size_t before multiplying, since an int would overflow at 32768
      // tiles of 65536 samples. Each output tile takes 16 * 16 * 7 = 1792 bytes.
      Tile(input + static_cast<size_t>(b) * kTile * kTile, output + static_cast<size_t>(b) * 1792);
    }
    return true;
  }

 protected:
  // The first dimension varies fastest: sizes {7, 16, 16, 1} give strides {1, 7, 112, 1792}.
  // Tile's cell addressing relies on this order.
  static void Fill(Dims<4>* d, std::initializer_list<int> sizes) {
    int i = 0, stride = 1;
    for (int s : sizes) {
      d->sizes[i] = s;
      d->strides[i] = stride;
      stride *= s;
      ++i;
    }
  }

  // A template so that byte and float samples pass through the same threshold and arithmetic,
  // which keeps the two models in agreement.
  template <typename In>
  static void Tile(const In* in, uint8_t* out) {
    for (int cy = 0; cy < kCells; ++cy) {
      for (int cx = 0; cx < kCells; ++cx) {
        uint8_t* cell = out + (cy * kCells + cx) * 7;
        int dark = 0;
        for (int y = cy * kCell; y < (cy + 1) * kCell; ++y)
          for (int x = cx * kCell; x < (cx + 1) * kCell; ++x) dark += in[y * kTile + x] < 128;

        if (dark == 0) {
          // A cell without dark pixels must still be written, as the output buffer may hold old
          // data. Zero bytes decode to a score of 0.
          memset(cell, 0, 7);
          continue;
        }
        // The bounds start inverted so that the first dark pixel sets all four. The window below
        // contains the cell itself, where dark > 0, so the box cannot stay empty and logf gets a
        // positive argument.
        int x0 = kTile, y0 = kTile, x1 = -1, y1 = -1;
        for (int y = std::max(0, (cy - 1) * kCell); y < std::min(kTile, (cy + 2) * kCell); ++y) {
          for (int x = std::max(0, (cx - 1) * kCell); x < std::min(kTile, (cx + 2) * kCell); ++x) {
            if (in[y * kTile + x] >= 128) continue;
            x0 = std::min(x0, x);
            y0 = std::min(y0, y);
            x1 = std::max(x1, x);
            y1 = std::max(y1, y);
          }
        }
        // x1 and y1 are inclusive, hence the + 1. The window is at most 48 pixels wide, so the log
        // sizes run from ln(1/16), about -2.77, to ln(3), about 1.10, and are not clamped.
        const float w = x1 - x0 + 1, h = y1 - y0 + 1;
        cell[0] = Encode(static_cast<float>(dark) / (kCell * kCell), 0);
        // Shift of the box centre from the cell centre, in cells. For cx = 2 and dark columns 32
        // to 63, w is 32 and the shift is 48/16 - 2.5 = 0.5, stored as byte 149.
        cell[1] = Encode((x0 + w / 2) / kCell - (cx + 0.5f), 1);
        cell[2] = Encode((y0 + h / 2) / kCell - (cy + 0.5f), 2);
        cell[3] = Encode(logf(w / kCell), 3);
        cell[4] = Encode(logf(h / kCell), 4);
        cell[5] = Encode(1.0f, 5);
        cell[6] = Encode(0.0f, 6);
      }
    }
  }
};

// The same heat map from float samples (0..255), as floats: the quantised
// model's bytes times 6/255.
class TestFloatDetectorModel : public TestDetectorModel {
 public:
  TestFloatDetectorModel() : TestDetectorModel(kFloatBlob) {}
  bool IsQuantized() const override { return false; }
  void OutputQuantizationAt(int, int32_t*, float*) const override { LOG(FATAL) << "Not supported"; }
  void OutputQuantization(int32_t*, float*) const override { LOG(FATAL) << "Not supported"; }
  void FloatQuantization(int32_t* zero_point, float* scale) const override {
    *zero_point = 0;
    *scale = 1.0f;
  }
  bool InvokeQuantizedSingle(const uint8_t*, uint8_t*, void*, gemmlowp::GemmContext*,
                             int) override {
    LOG(FATAL) << "Not supported";
    return false;
  }
  bool InvokeFloatSingle(const float* input, float* output, void* scratch, int batch) override {
    g_runs++;
    if (g_failing || !ReadyToRun(scratch, batch, kCells * kCells)) return false;
    // Reused for each batch item; Tile writes all 1792 bytes every time, so nothing carries over.
    // Going through bytes gives the floats the same rounding as the byte model.
    uint8_t bytes[1792];
    for (int b = 0; b < batch; ++b) {
      Tile(input + static_cast<size_t>(b) * kTile * kTile, bytes);
      for (int i = 0; i < 1792; ++i) output[b * 1792 + i] = bytes[i] * kStep;
    }
    return true;
  }
};

CompaxModelInterface* NewTestDetectorModel() { return new TestDetectorModel; }
CompaxModelInterface* NewTestFloatDetectorModel() { return new TestFloatDetectorModel; }

CompaxModelRegistrar registrar;
CompaxModelRegistrar float_registrar;
// Exists for the side effect of its initialiser. It must stay below the two registrars, because
// objects in one source file are initialised in order and the lambda passes their addresses.
const bool registered = [] {
  RegisterCompaxModelClass(&registrar, kTestDetectorModel,
                           "ocr/scene/detection/tensorflow/testing/test_detector_model.h",
                           &NewTestDetectorModel);
  RegisterCompaxModelClass(&float_registrar, kTestFloatDetectorModel,
                           "ocr/scene/detection/tensorflow/testing/test_detector_model.h",
                           &NewTestFloatDetectorModel);
  return true;
}();

}  // namespace

bool WriteTestDetectorWeights(const std::string& dir) {
  for (const char* name : {kTestDetectorModel, kTestFloatDetectorModel}) {
    CompaxBlob blob = MakeCompaxHeaderBlob(name, kBlob.data_size, 64 + kBlob.data_size);
    // The explicit length keeps zero bytes in the blob from ending the string early. A failure on
    // the second name leaves the first file in place.
    if (!file::SetContents(dir + "/" + name + "_model.data",
                           std::string(reinterpret_cast<const char*>(blob.data()), blob.length),
                           file::Defaults())
             .ok()) {
      return false;
    }
  }
  return true;
}

void SetTestDetectorFailing(bool failing) { g_failing = failing; }
int TestDetectorRuns() { return g_runs; }

}  // namespace testing
}  // namespace scene
}  // namespace ocr
