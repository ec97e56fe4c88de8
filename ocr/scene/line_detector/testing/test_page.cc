/*
 * Draws repeatable text pages with leptonica, converts between leptonica images and packed byte
 * images, and supplies the aligned storage and a threaded item runner. A page is filled from top
 * to bottom, first with dark text on the light ground and then with light text on a dark panel;
 * both passes draw from one random generator, so their order is part of what a seed means. The
 * conversions go pixel by pixel because the two sides lay out their rows differently.
 */
#include "ocr/scene/line_detector/testing/test_page.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include "ocr/scene/line_detector/mem_stack.h"

namespace kyro {
namespace testing {

uint8_t* AlignedByteAllocator::allocate(std::size_t n) {
  // An empty request still asks for 16 bytes, so a null result can be treated as failure.
  void* p = AlignedAlloc(n == 0 ? 16 : n);
  if (p == nullptr) throw std::bad_alloc();
  return static_cast<uint8_t*>(p);
}

void AlignedByteAllocator::deallocate(uint8_t* p, std::size_t) { AlignedFree(p); }

namespace {

const char* const kWords[] = {"line",   "detector", "glyph", "Quartz", "jumps",  "over",
                              "lazy",   "DOG",      "page",  "0123",   "4567",   "89%",
                              "text",   "box",      "grid",  "fill",   "Ample",  "wedge",
                              "(x+y)",  "kyro",     "scan",  "run",    "Height", "w/o"};

// Words from the list until the line would be wider than `room` pixels.
std::string RandomLine(std::mt19937* rng, L_BMF* bmf, int32_t room) {
  // The word that would overflow is dropped, though it has already used up a random draw. When
  // even the first word is too wide the result is empty.
  std::string line;
  std::uniform_int_distribution<size_t> pick(0, sizeof(kWords) / sizeof(kWords[0]) - 1);
  while (true) {
    std::string longer = line.empty() ? kWords[pick(*rng)] : line + ' ' + kWords[pick(*rng)];
    l_int32 width = 0;
    bmfGetStringWidth(bmf, longer.c_str(), &width);
    if (width > room) return line;
    line = longer;
  }
}

// Writes lines of text into the box x0..x1, y0..y1 of `pix` in grey `value`.
void FillWithText(PIX* pix, std::mt19937* rng, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                  uint32_t value) {
  static const int kSizes[] = {4, 6, 6, 8, 10, 12};
  std::uniform_int_distribution<int> size_pick(0, 5);
  int32_t y = y0;
  while (true) {
    // Each line picks its own font size, and the font is destroyed on both ways out of the loop
    // body.
    L_BMF* bmf = bmfCreate(nullptr, kSizes[size_pick(*rng)]);
    if (bmf == nullptr) return;
    const int32_t line_height = bmf->lineheight;
    // A line height of 12 needs y + 14 <= y1; after drawing, y moves on by 12 + 4 = 16. This is
    // also how the loop ends.
    if (y + line_height + 2 > y1) {
      bmfDestroy(&bmf);
      return;
    }
    const std::string text = RandomLine(rng, bmf, x1 - x0);
    l_int32 width = 0, overflow = 0;
    // pixSetTextline's y0 is the baseline.
    pixSetTextline(pix, bmf, text.c_str(), value, x0, y + bmf->baselinetab[static_cast<int>('A')],
                   &width, &overflow);
    y += line_height + line_height / 3;
    bmfDestroy(&bmf);
  }
}

}  // namespace

PIX* DrawTextPage(int32_t width, int32_t height, uint32_t seed) {
  setMsgSeverity(L_SEVERITY_ERROR);
  std::mt19937 rng(seed);
  PIX* pix = pixCreate(width, height, 8);
  for (int32_t y = 0; y < height; ++y) {
    l_uint32* line = pixGetData(pix) + static_cast<int64_t>(y) * pixGetWpl(pix);
    for (int32_t x = 0; x < width; ++x) {
      // Grey rises from 200 at the left to 239 at the right: for width 400, x = 399 adds 15960 /
      // 400 = 39.
      SET_DATA_BYTE(line, x, 200 + (40 * x) / std::max(width, 1));
    }
  }
  // One fortieth of the width but at least 4: width 640 gives 16, width 100 gives 4.
  const int32_t margin = std::max(width / 40, 4);
  const int32_t panel_top = height * 2 / 3;
  FillWithText(pix, &rng, margin, margin, width - margin, panel_top - margin, 20);
  // A dark panel with light text: the other polarity.
  const int32_t px0 = margin, px1 = width - margin, py0 = panel_top, py1 = height - margin;
  for (int32_t y = py0; y < py1; ++y) {
    l_uint32* line = pixGetData(pix) + static_cast<int64_t>(y) * pixGetWpl(pix);
    for (int32_t x = px0; x < px1; ++x) SET_DATA_BYTE(line, x, 40);
  }
  FillWithText(pix, &rng, px0 + margin, py0 + margin / 2, px1 - margin, py1 - margin / 2, 235);
  return pix;
}

ByteImage PixToByteImage(PIX* pix, AlignedBytes* storage) {
  const int32_t w = pixGetWidth(pix), h = pixGetHeight(pix);
  storage->assign(static_cast<size_t>(w) * h, 0);
  for (int32_t y = 0; y < h; ++y) {
    // Rows advance by whole 32-bit words, and leptonica orders the bytes inside a word from the
    // most significant down, so GET_DATA_BYTE is needed where a memcpy would swap pixels on a
    // little-endian machine.
    const l_uint32* line = pixGetData(pix) + static_cast<int64_t>(y) * pixGetWpl(pix);
    for (int32_t x = 0; x < w; ++x) {
      (*storage)[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(GET_DATA_BYTE(line, x));
    }
  }
  ByteImage image;
  ByteImage::View(&image, storage->data(), w, h);
  return image;
}

PIX* ByteImageToPix(const ByteImage& image) {
  PIX* pix = pixCreate(image.width, image.height, 8);
  for (int32_t y = 0; y < image.height; ++y) {
    l_uint32* line = pixGetData(pix) + static_cast<int64_t>(y) * pixGetWpl(pix);
    for (int32_t x = 0; x < image.width; ++x) {
      SET_DATA_BYTE(line, x, image.data[static_cast<int64_t>(y) * image.width + x]);
    }
  }
  return pix;
}

ItemRunner ItemsOnThreadsLastFirst(std::function<void(int32_t count)> on_run) {
  return [on_run = std::move(on_run)](int32_t count, const std::function<void(int32_t)>& item) {
    // Heard on the calling thread before any item starts, and also when count is 0.
    if (on_run) on_run(count);
    std::vector<std::thread> threads;
    for (int32_t i = count - 1; i >= 0; --i) threads.emplace_back(item, i);
    // Joining before the return keeps whatever the items refer to in the caller alive while they
    // run.
    for (std::thread& t : threads) t.join();
  };
}

}  // namespace testing
}  // namespace kyro
