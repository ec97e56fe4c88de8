/*
 * Draws barcodes with zint and turns them into grey test images. RenderModules yields one flag per
 * module, which RenderBarcode enlarges, degrades and turns, and which RenderModuleGrid hands out
 * raw for the tilted scenes. CameraFrame and Paste set a finished image into a larger frame, while
 * HorizontalMotionBlur and Specked damage a copy of one. The noise comes from small generators
 * seeded by the caller or by a constant, so equal arguments give the same noise, provided the
 * order of draws is kept.
 */
#include "barcode/testing/render.h"

#include <zint.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

namespace barcode {
namespace testing {

namespace {

// One pixel per module, dark = true.
bool RenderModules(int symbology, const std::string& data, const RenderOptions& options,
                   std::vector<bool>* modules, int* width, int* height, std::string* error) {
  // The deleter frees the symbol on the error return as well, so the error text has to be copied
  // out before leaving.
  std::unique_ptr<zint_symbol, void (*)(zint_symbol*)> symbol(ZBarcode_Create(), ZBarcode_Delete);
  symbol->symbology = symbology;
  symbol->input_mode = options.input_mode;
  symbol->option_1 = options.option_1;
  symbol->option_2 = options.option_2;
  symbol->option_3 = options.option_3;
  symbol->eci = options.eci;
  if (options.structapp_count > 0) {
    symbol->structapp.index = options.structapp_index;
    symbol->structapp.count = options.structapp_count;
    if (options.structapp_id > 0) {
      std::snprintf(symbol->structapp.id, sizeof(symbol->structapp.id), "%d", options.structapp_id);
    }
  }
  symbol->show_hrt = 0;
  symbol->scale = 0.5f;  // one raster pixel per module
  const int rc =
      ZBarcode_Encode_and_Buffer(symbol.get(), reinterpret_cast<const unsigned char*>(data.data()),
                                 static_cast<int>(data.size()), 0);
  // Codes below ZINT_ERROR are warnings: zint still produced a symbol, and it is used.
  if (rc >= ZINT_ERROR) {
    *error = symbol->errtxt;
    return false;
  }
  *width = symbol->bitmap_width;
  *height = symbol->bitmap_height;
  modules->assign(static_cast<size_t>(*width) * *height, false);
  // The zint bitmap has three bytes per pixel. The first one is enough to tell dark from light in
  // a black and white drawing.
  for (int i = 0; i < *width * *height; ++i) {
    (*modules)[i] = symbol->bitmap[3 * i] < 128;
  }
  return true;
}

}  // namespace

// The steps run in a fixed order: enlarge, blur, noise, mirror, rotate. Noise comes after the blur
// and so stays sharp, and mirroring happens before the turn. On failure `out` is left untouched
// and `error` holds zint's text.
bool RenderBarcode(int symbology, const std::string& data, const RenderOptions& options,
                   RenderedImage* out, std::string* error) {
  std::vector<bool> modules;
  int mw = 0, mh = 0;
  if (!RenderModules(symbology, data, options, &modules, &mw, &mh, error)) return false;
  const int s = std::max(1, options.module_pixels);
  // The margin counts pixels, not modules: 21 modules at 4 pixels with margin 10 give 21*4 + 20 =
  // 104.
  const int w = mw * s + 2 * options.margin, h = mh * s + 2 * options.margin;
  std::vector<uint8_t> img(static_cast<size_t>(w) * h, options.light);
  for (int y = 0; y < mh * s; ++y) {
    for (int x = 0; x < mw * s; ++x) {
      if (modules[static_cast<size_t>(y / s) * mw + x / s]) {
        img[static_cast<size_t>(y + options.margin) * w + x + options.margin] = options.dark;
      }
    }
  }
  // Each pass weighs the 3x3 neighbourhood 1-2-1 in both directions: 4 for the centre, 2 for the
  // sides, 1 for the corners, 16 in total, and the added 8 rounds. It reads from a copy so that
  // pixels already blurred don't feed their neighbours. The outermost pixels have no full
  // neighbourhood and keep their value.
  for (int pass = 0; pass < options.blur_passes; ++pass) {
    std::vector<uint8_t> src = img;
    for (int y = 1; y + 1 < h; ++y) {
      for (int x = 1; x + 1 < w; ++x) {
        int sum = 0;
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            sum +=
                src[static_cast<size_t>(y + dy) * w + x + dx] * (2 - (dx != 0)) * (2 - (dy != 0));
          }
        }
        img[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>((sum + 8) / 16);
      }
    }
  }
  if (options.noise > 0) {
    uint32_t state = options.seed * 2654435761u + 1;
    for (uint8_t& p : img) {
      state = state * 1664525u + 1013904223u;
      // Uses the upper 24 bits of the state and maps them to -noise..noise: noise 5 gives a
      // remainder of 0..10, then -5..5.
      const int n = static_cast<int>((state >> 8) % (2 * options.noise + 1)) - options.noise;
      p = static_cast<uint8_t>(std::clamp(p + n, 0, 255));
    }
  }
  if (options.mirror) {
    for (int y = 0; y < h; ++y) {
      std::reverse(img.begin() + static_cast<size_t>(y) * w,
                   img.begin() + static_cast<size_t>(y + 1) * w);
    }
  }
  // Brings negative angles into 0..359, so -90 becomes 270. An angle that is not a multiple of 90
  // matches no branch below and leaves the image unturned.
  const int r = ((options.rotation % 360) + 360) % 360;
  out->width = (r == 90 || r == 270) ? h : w;
  out->height = (r == 90 || r == 270) ? w : h;
  out->pixels.assign(static_cast<size_t>(w) * h, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int dx = x, dy = y;
      // A clockwise quarter turn: the top left pixel (0, 0) lands at (h - 1, 0), the top right
      // corner.
      if (r == 90) {
        dx = h - 1 - y;
        dy = x;
      } else if (r == 180) {
        dx = w - 1 - x;
        dy = h - 1 - y;
      } else if (r == 270) {
        dx = y;
        dy = w - 1 - x;
      }
      out->pixels[static_cast<size_t>(dy) * out->width + dx] = img[static_cast<size_t>(y) * w + x];
    }
  }
  return true;
}

// Gives one byte per module, row by row, 1 for dark and 0 for light, the layout the tilted scenes
// take as `grid`. Pixel options such as margin, blur or rotation have no effect here.
bool RenderModuleGrid(int symbology, const std::string& data, const RenderOptions& options,
                      std::vector<uint8_t>* grid, int* width, int* height, std::string* error) {
  std::vector<bool> modules;
  if (!RenderModules(symbology, data, options, &modules, width, height, error)) return false;
  grid->assign(modules.begin(), modules.end());
  return true;
}

// A symbol that can't be rendered ends the process, so callers have no error to check.
RenderedImage CameraFrameOf(int32_t width, int32_t height, int symbology, const std::string& data,
                            const RenderOptions& options) {
  RenderedImage symbol;
  std::string error;
  if (!RenderBarcode(symbology, data, options, &symbol, &error)) {
    fprintf(stderr, "cannot render the frame's symbol: %s\n", error.c_str());
    abort();
  }
  return CameraFrame(width, height, symbol);
}

// The label is centred in the frame: both offsets are zero.
RenderedImage TiltedInScene(const std::vector<uint8_t>& grid, int grid_width, int grid_height,
                            float module_pixels, float degrees, int margin_modules, int32_t width,
                            int32_t height, uint32_t seed) {
  return TiltedInSceneAt(grid, grid_width, grid_height, module_pixels, degrees, margin_modules,
                         width, height, 0, 0, seed);
}

namespace {

// The textured background of TiltedInScene: value noise on a lattice of 11
// pixels, smoothly interpolated.
class SceneBackground {
 public:
  static constexpr int kCell = 11;
  // Two more nodes than whole cells leave a right and lower neighbour for every pixel. At width
  // 640 there are 60 nodes; pixel 639 lies between nodes 58 and 59. Filling the lattice advances
  // the caller's `state`.
  SceneBackground(int32_t width, int32_t height, uint32_t* state)
      : lw_(width / kCell + 2), lh_(height / kCell + 2) {
    lattice_.resize(static_cast<size_t>(lw_) * lh_);
    for (float& v : lattice_) v = 30 + 200 * NextSample(state);
  }
  static float NextSample(uint32_t* state) {
    *state = *state * 1664525u + 1013904223u;
    // 24 bits divided by 2^24 fit a float exactly and give a value from 0 up to, but not
    // including, 1.
    return (*state >> 8) / 16777216.0f;
  }
  float At(float x, float y) const {
    // The slope of this curve is zero at 0 and 1, so neighbouring cells join without a visible
    // crease.
    const auto smooth = [](float t) { return t * t * (3 - 2 * t); };
    const float gx = x / kCell, gy = y / kCell;
    const int ix = std::min(lw_ - 2, std::max(0, static_cast<int>(gx)));
    const int iy = std::min(lh_ - 2, std::max(0, static_cast<int>(gy)));
    const float fx = smooth(std::min(1.0f, std::max(0.0f, gx - ix)));
    const float fy = smooth(std::min(1.0f, std::max(0.0f, gy - iy)));
    const float* row = lattice_.data() + static_cast<size_t>(iy) * lw_ + ix;
    const float top = row[0] + (row[1] - row[0]) * fx;
    const float bottom = row[lw_] + (row[lw_ + 1] - row[lw_]) * fx;
    return top + (bottom - top) * fy;
  }

 private:
  int lw_, lh_;
  std::vector<float> lattice_;
};

// Each pixel's sum of its 16 background samples, added in the order a pixel
// of the scene adds them, for one frame size and seed. The scene tests render
// many labels over one background, whose samples are most of a frame's time
// (under emulation above all): pixels clear of the label take their sum from
// here, the same float either way.
const std::vector<float>& BackgroundSums(int32_t width, int32_t height, uint32_t seed,
                                         const SceneBackground& background) {
  static std::mutex mu;
  static std::map<std::tuple<int32_t, int32_t, uint32_t>, std::vector<float>> sums;
  std::lock_guard<std::mutex> lock(mu);
  // Later insertions don't move a std::map's elements, so the returned reference stays valid after
  // the lock is released. Nothing erases entries.
  std::vector<float>& s = sums[{width, height, seed}];
  if (s.empty()) {
    s.resize(static_cast<size_t>(width) * height);
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        float sum = 0;
        for (int sy = 0; sy < 4; ++sy) {
          // These sample positions must equal those of the background branch in TiltedInSceneAt,
          // or the label's surrounding box would show.
          for (int sx = 0; sx < 4; ++sx) sum += background.At(x + sx / 4.0f, y + sy / 4.0f);
        }
        s[static_cast<size_t>(y) * width + x] = sum;
      }
    }
  }
  return s;
}

}  // namespace

RenderedImage TiltedInSceneAt(const std::vector<uint8_t>& grid, int grid_width, int grid_height,
                              float module_pixels, float degrees, int margin_modules, int32_t width,
                              int32_t height, float dx, float dy, uint32_t seed) {
  uint32_t state = seed * 2654435761u + 1;
  // Draws the lattice first, and the grain continues from the same state. The cached sums draw
  // nothing, so a cache hit and a miss give the same grain.
  const SceneBackground background(width, height, &state);
  const std::vector<float>& background_sums = BackgroundSums(width, height, seed, background);
  const float radians = degrees * 3.14159265f / 180.0f;
  const float c = std::cos(radians), s = std::sin(radians);
  const float label_w = (grid_width + 2 * margin_modules) * module_pixels;
  const float label_h = (grid_height + 2 * margin_modules) * module_pixels;
  // The pixels the label may cover: its corners' box in the frame, two
  // pixels wider on every side than any sample of a pixel reaches.
  float x_lo = width, x_hi = 0, y_lo = height, y_hi = 0;
  // Maps the label's corners into the frame with the inverse of the turn used per sample below. At
  // 90 degrees a point 10 to the right of the centre goes 10 up.
  for (float lx : {0.0f, label_w}) {
    for (float ly : {0.0f, label_h}) {
      const float ux = lx - label_w / 2, uy = ly - label_h / 2;
      const float fx = c * ux + s * uy + width / 2.0f + dx;
      const float fy = -s * ux + c * uy + height / 2.0f + dy;
      x_lo = std::min(x_lo, fx);
      x_hi = std::max(x_hi, fx);
      y_lo = std::min(y_lo, fy);
      y_hi = std::max(y_hi, fy);
    }
  }
  RenderedImage f;
  f.width = width;
  f.height = height;
  f.pixels.resize(static_cast<size_t>(width) * height);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      float sum = 0;
      if (x < x_lo - 2 || x > x_hi + 2 || y < y_lo - 2 || y > y_hi + 2) {
        sum = background_sums[static_cast<size_t>(y) * width + x];
      } else {
        for (int sy = 0; sy < 4; ++sy) {
          for (int sx = 0; sx < 4; ++sx) {
            // Takes 16 samples at offsets 0.125, 0.375, 0.625 and 0.875 in each direction,
            // measured from the label's centre.
            const float px = x + (sx + 0.5f) / 4 - width / 2.0f - dx;
            const float py = y + (sy + 0.5f) / 4 - height / 2.0f - dy;
            // Into the label's frame: turned back by the tilt (y grows down,
            // so counterclockwise on screen is a negative angle here).
            const float lx = c * px - s * py + label_w / 2;
            const float ly = s * px + c * py + label_h / 2;
            float v;
            if (lx < 0 || ly < 0 || lx >= label_w || ly >= label_h) {
              v = background.At(x + sx / 4.0f, y + sy / 4.0f);
            } else {
              // The casts round down because lx and ly are not negative here. With 3 pixels per
              // module and a margin of 4, lx 13.5 gives module 0, while lx 11 gives -1, which is
              // margin and drawn light.
              const int mx = static_cast<int>(lx / module_pixels) - margin_modules;
              const int my = static_cast<int>(ly / module_pixels) - margin_modules;
              const bool dark = mx >= 0 && my >= 0 && mx < grid_width && my < grid_height &&
                                grid[static_cast<size_t>(my) * grid_width + mx] != 0;
              // Averaging the samples greys the edges: a pixel half dark and half light gets (8*35
              // + 8*225) / 16 = 130.
              v = dark ? 35.0f : 225.0f;
            }
            sum += v;
          }
        }
      }
      // One draw per pixel in both branches, so the label's position doesn't shift the grain
      // elsewhere. The range is -6 up to 6.
      const float grain = (SceneBackground::NextSample(&state) - 0.5f) * 12;
      f.pixels[static_cast<size_t>(y) * width + x] =
          static_cast<uint8_t>(std::min(255.0f, std::max(0.0f, sum / 16 + grain)));
    }
  }
  return f;
}

// `length` must be odd and positive: the window holds 2 * half + 1 samples, which then equals the
// divisor, five for length 5. Beyond the ends of a row the edge pixel is repeated.
RenderedImage HorizontalMotionBlur(const RenderedImage& image, int length) {
  const int half = length / 2;
  RenderedImage blurred = image;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      int sum = 0;
      for (int k = -half; k <= half; ++k) {
        sum += image.pixels[y * image.width + std::clamp(x + k, 0, image.width - 1)];
      }
      blurred.pixels[y * image.width + x] = static_cast<uint8_t>((sum + half) / length);
    }
  }
  return blurred;
}

RenderedImage CameraFrame(int32_t width, int32_t height, const RenderedImage& symbol) {
  RenderedImage f;
  f.width = width;
  f.height = height;
  f.pixels.resize(static_cast<size_t>(width) * height);
  // A constant start gives the same background for a given frame size in each call.
  uint32_t state = 1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      state = state * 1664525u + 1013904223u;
      const int noise = static_cast<int>(state >> 29) - 4;  // -4..3
      // The grey rises by one every 30 columns and every 40 rows. The last pixel of a 1280x720
      // frame has 140 + 42 + 17 = 199 before noise.
      f.pixels[static_cast<size_t>(y) * width + x] =
          static_cast<uint8_t>(std::clamp(140 + x / 30 + y / 40 + noise, 0, 255));
    }
  }
  // A symbol larger than the frame gets a negative offset, and Paste keeps its middle part.
  Paste(symbol, (width - symbol.width) / 2, (height - symbol.height) / 2, &f);
  return f;
}

// Overwrites the canvas, light margin included, and skips whatever falls outside it.
void Paste(const RenderedImage& symbol, int32_t x0, int32_t y0, RenderedImage* canvas) {
  for (int32_t y = 0; y < symbol.height; ++y) {
    const int32_t cy = y0 + y;
    if (cy < 0 || cy >= canvas->height) continue;
    for (int32_t x = 0; x < symbol.width; ++x) {
      const int32_t cx = x0 + x;
      if (cx < 0 || cx >= canvas->width) continue;
      canvas->pixels[static_cast<size_t>(cy) * canvas->width + cx] =
          symbol.pixels[static_cast<size_t>(y) * symbol.width + x];
    }
  }
}

RenderedImage Specked(const RenderedImage& image, double fraction, uint32_t seed) {
  RenderedImage out = image;
  // A 32-bit xorshift: the same specks for a seed on every platform.
  uint32_t state = seed * 2654435761u + 1;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  // `fraction` runs from 0 to 1: 0 puts the threshold at 0 and changes no pixel, 0.25 hits about a
  // quarter of them.
  const uint32_t threshold = static_cast<uint32_t>(fraction * 4294967295.0);
  for (uint8_t& p : out.pixels) {
    // A second number is drawn only for a hit, and its lowest bit chooses white or black.
    if (next() < threshold) p = (next() & 1) ? 255 : 0;
  }
  return out;
}

}  // namespace testing
}  // namespace barcode
