#include "barcode/testing/render.h"

#include <zint.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace barcode {
namespace testing {

namespace {

// One pixel per module, dark = true.
bool RenderModules(int symbology, const std::string& data, const RenderOptions& options,
                   std::vector<bool>* modules, int* width, int* height, std::string* error) {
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
  if (rc >= ZINT_ERROR) {
    *error = symbol->errtxt;
    return false;
  }
  *width = symbol->bitmap_width;
  *height = symbol->bitmap_height;
  modules->assign(static_cast<size_t>(*width) * *height, false);
  for (int i = 0; i < *width * *height; ++i) {
    (*modules)[i] = symbol->bitmap[3 * i] < 128;
  }
  return true;
}

}  // namespace

bool RenderBarcode(int symbology, const std::string& data, const RenderOptions& options,
                   RenderedImage* out, std::string* error) {
  std::vector<bool> modules;
  int mw = 0, mh = 0;
  if (!RenderModules(symbology, data, options, &modules, &mw, &mh, error)) return false;
  const int s = std::max(1, options.module_pixels);
  const int w = mw * s + 2 * options.margin, h = mh * s + 2 * options.margin;
  std::vector<uint8_t> img(static_cast<size_t>(w) * h, options.light);
  for (int y = 0; y < mh * s; ++y) {
    for (int x = 0; x < mw * s; ++x) {
      if (modules[static_cast<size_t>(y / s) * mw + x / s]) {
        img[static_cast<size_t>(y + options.margin) * w + x + options.margin] = options.dark;
      }
    }
  }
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
  const int r = ((options.rotation % 360) + 360) % 360;
  out->width = (r == 90 || r == 270) ? h : w;
  out->height = (r == 90 || r == 270) ? w : h;
  out->pixels.assign(static_cast<size_t>(w) * h, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int dx = x, dy = y;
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

bool RenderModuleGrid(int symbology, const std::string& data, const RenderOptions& options,
                      std::vector<uint8_t>* grid, int* width, int* height, std::string* error) {
  std::vector<bool> modules;
  if (!RenderModules(symbology, data, options, &modules, width, height, error)) return false;
  grid->assign(modules.begin(), modules.end());
  return true;
}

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

RenderedImage CameraFrame(int32_t width, int32_t height, const RenderedImage& symbol) {
  RenderedImage f;
  f.width = width;
  f.height = height;
  f.pixels.resize(static_cast<size_t>(width) * height);
  uint32_t state = 1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      state = state * 1664525u + 1013904223u;
      const int noise = static_cast<int>(state >> 29) - 4;  // -4..3
      f.pixels[static_cast<size_t>(y) * width + x] =
          static_cast<uint8_t>(std::clamp(140 + x / 30 + y / 40 + noise, 0, 255));
    }
  }
  Paste(symbol, (width - symbol.width) / 2, (height - symbol.height) / 2, &f);
  return f;
}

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

}  // namespace testing
}  // namespace barcode
