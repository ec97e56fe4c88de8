// Test inputs: barcode symbols rendered by libzint (an encoder, the outside
// reference for what each symbology's bars must read as) into grey images,
// with optional rotation, blur and noise.
#ifndef BARCODE_TESTING_RENDER_H_
#define BARCODE_TESTING_RENDER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "barcode/barcode_image.h"

namespace barcode {
namespace testing {

struct RenderOptions {
  // libzint's input mode (DATA_MODE, GS1_MODE, ...).
  int input_mode = 0;
  // libzint option_1/2/3 (check digits, 2D error-correction level, size,
  // mask and multibyte choices).
  int option_1 = -1;
  int option_2 = 0;
  int option_3 = 0;
  // ECI designator (0 = none).
  int eci = 0;
  // Structured append: position (1-based) and count; count 0 = none.
  int structapp_index = 0, structapp_count = 0, structapp_id = 0;
  // Pixels per module.
  int module_pixels = 2;
  // Clockwise rotation: 0, 90, 180 or 270.
  int rotation = 0;
  // Mirror left to right (before rotating).
  bool mirror = false;
  // Passes of a 3x3 binomial blur.
  int blur_passes = 0;
  // Uniform noise amplitude in grey levels (deterministic per seed).
  int noise = 0;
  uint32_t seed = 1;
  // White border around the symbol, in pixels.
  int margin = 24;
  // Bar and space grey levels.
  uint8_t dark = 20, light = 235;
};

struct RenderedImage {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;
  BarcodeImage View() const { return BarcodeImage{pixels.data(), width, height, width}; }
};

// Renders `data` as libzint symbology `symbology`. False with `error` set
// when libzint refuses the input.
bool RenderBarcode(int symbology, const std::string& data, const RenderOptions& options,
                   RenderedImage* out, std::string* error);

// The module grid of a symbol: one byte per module (1 = dark), row by row,
// `width` x `height` modules. Only the encoding fields of `options` apply
// (input mode, option_1/2/3, ECI, structured append). False with `error`
// set when libzint refuses the input.
bool RenderModuleGrid(int symbology, const std::string& data, const RenderOptions& options,
                      std::vector<uint8_t>* grid, int* width, int* height, std::string* error);

// A camera-like grey frame of the given size (a light gradient with small
// noise) with `symbol` pasted in its middle.
RenderedImage CameraFrame(int32_t width, int32_t height, const RenderedImage& symbol);

// CameraFrame of a symbol rendered from `data`; for benchmarks, whose frame
// must hold the symbol: a refused input prints libzint's error and aborts.
RenderedImage CameraFrameOf(int32_t width, int32_t height, int symbology, const std::string& data,
                            const RenderOptions& options);

// A width x height scene as a camera sees a label in clutter: a textured
// background (smooth blotches of every grey with fine grain) and, turned by
// `degrees` counterclockwise about the frame's centre, a white label holding
// the module grid `grid` (grid_width x grid_height modules, 1 = dark, as
// RenderModuleGrid makes it) at `module_pixels` pixels a module (any size
// above 0) with a margin of `margin_modules`. Each pixel is the mean of 4x4
// samples, as a lens and sensor average. Deterministic for a seed.
RenderedImage TiltedInScene(const std::vector<uint8_t>& grid, int grid_width, int grid_height,
                            float module_pixels, float degrees, int margin_modules, int32_t width,
                            int32_t height, uint32_t seed);

// TiltedInScene with the label's centre moved by (dx, dy) pixels from the
// frame's centre.
RenderedImage TiltedInSceneAt(const std::vector<uint8_t>& grid, int grid_width, int grid_height,
                              float module_pixels, float degrees, int margin_modules, int32_t width,
                              int32_t height, float dx, float dy, uint32_t seed);

// `image` smeared along its rows as by a camera moving sideways during the
// exposure: each pixel the rounded mean of the `length` pixels centred on it
// (odd `length`; edges repeat).
RenderedImage HorizontalMotionBlur(const RenderedImage& image, int length);

// `image` with a share `fraction` (0..1) of its pixels, picked at random,
// set to pure black or pure white (half each), as dust, print specks and hot
// pixels leave them. Deterministic for a seed.
RenderedImage Specked(const RenderedImage& image, double fraction, uint32_t seed);

// Copies `symbol` into `canvas` at (x, y) (clipped).
void Paste(const RenderedImage& symbol, int32_t x, int32_t y, RenderedImage* canvas);

}  // namespace testing
}  // namespace barcode

#endif  // BARCODE_TESTING_RENDER_H_
