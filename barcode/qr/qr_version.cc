/*
 * Holds the parameters of the 40 QR versions and derives from them what decoding needs. A compact
 * constant table is expanded once, on the first lookup by number, and lookup by symbol width goes
 * through the same path. The mask of modules without data is computed afresh on each call from an
 * entry's number and alignment centres. The version and format words don't use the table: both
 * append a BCH remainder to their data bits.
 */
#include "barcode/qr/qr_version.h"

#include <cstddef>

namespace barcode {

namespace {

// Per version: alignment centres after 6 (0-terminated), then for L, M, Q, H:
// EC codewords per block, (count, data) of group 1, (count, data) of group 2.
struct VersionRow {
  // Versions 35 to 40 fill all six entries and leave no room for a closing 0, so a loop has to
  // stop at the array's length.
  uint8_t centres[6];
  // Version 5 at level Q is {18, 2, 15, 2, 16}: two blocks of 15 and two of 16 data codewords,
  // each with 18 for error correction. A level with equal blocks has 0, 0 for group 2.
  int16_t blocks[4][5];
};

// The row index is the version less one. The four levels of a row must add up to the same number
// of codewords, because BuildVersions takes the total from L alone.
constexpr VersionRow kRows[40] = {
    {{0}, {{7, 1, 19, 0, 0}, {10, 1, 16, 0, 0}, {13, 1, 13, 0, 0}, {17, 1, 9, 0, 0}}},
    {{18}, {{10, 1, 34, 0, 0}, {16, 1, 28, 0, 0}, {22, 1, 22, 0, 0}, {28, 1, 16, 0, 0}}},
    {{22}, {{15, 1, 55, 0, 0}, {26, 1, 44, 0, 0}, {18, 2, 17, 0, 0}, {22, 2, 13, 0, 0}}},
    {{26}, {{20, 1, 80, 0, 0}, {18, 2, 32, 0, 0}, {26, 2, 24, 0, 0}, {16, 4, 9, 0, 0}}},
    {{30}, {{26, 1, 108, 0, 0}, {24, 2, 43, 0, 0}, {18, 2, 15, 2, 16}, {22, 2, 11, 2, 12}}},
    {{34}, {{18, 2, 68, 0, 0}, {16, 4, 27, 0, 0}, {24, 4, 19, 0, 0}, {28, 4, 15, 0, 0}}},
    {{22, 38}, {{20, 2, 78, 0, 0}, {18, 4, 31, 0, 0}, {18, 2, 14, 4, 15}, {26, 4, 13, 1, 14}}},
    {{24, 42}, {{24, 2, 97, 0, 0}, {22, 2, 38, 2, 39}, {22, 4, 18, 2, 19}, {26, 4, 14, 2, 15}}},
    {{26, 46}, {{30, 2, 116, 0, 0}, {22, 3, 36, 2, 37}, {20, 4, 16, 4, 17}, {24, 4, 12, 4, 13}}},
    {{28, 50}, {{18, 2, 68, 2, 69}, {26, 4, 43, 1, 44}, {24, 6, 19, 2, 20}, {28, 6, 15, 2, 16}}},
    {{30, 54}, {{20, 4, 81, 0, 0}, {30, 1, 50, 4, 51}, {28, 4, 22, 4, 23}, {24, 3, 12, 8, 13}}},
    {{32, 58}, {{24, 2, 92, 2, 93}, {22, 6, 36, 2, 37}, {26, 4, 20, 6, 21}, {28, 7, 14, 4, 15}}},
    {{34, 62}, {{26, 4, 107, 0, 0}, {22, 8, 37, 1, 38}, {24, 8, 20, 4, 21}, {22, 12, 11, 4, 12}}},
    {{26, 46, 66},
     {{30, 3, 115, 1, 116}, {24, 4, 40, 5, 41}, {20, 11, 16, 5, 17}, {24, 11, 12, 5, 13}}},
    {{26, 48, 70},
     {{22, 5, 87, 1, 88}, {24, 5, 41, 5, 42}, {30, 5, 24, 7, 25}, {24, 11, 12, 7, 13}}},
    {{26, 50, 74},
     {{24, 5, 98, 1, 99}, {28, 7, 45, 3, 46}, {24, 15, 19, 2, 20}, {30, 3, 15, 13, 16}}},
    {{30, 54, 78},
     {{28, 1, 107, 5, 108}, {28, 10, 46, 1, 47}, {28, 1, 22, 15, 23}, {28, 2, 14, 17, 15}}},
    {{30, 56, 82},
     {{30, 5, 120, 1, 121}, {26, 9, 43, 4, 44}, {28, 17, 22, 1, 23}, {28, 2, 14, 19, 15}}},
    {{30, 58, 86},
     {{28, 3, 113, 4, 114}, {26, 3, 44, 11, 45}, {26, 17, 21, 4, 22}, {26, 9, 13, 16, 14}}},
    {{34, 62, 90},
     {{28, 3, 107, 5, 108}, {26, 3, 41, 13, 42}, {30, 15, 24, 5, 25}, {28, 15, 15, 10, 16}}},
    {{28, 50, 72, 94},
     {{28, 4, 116, 4, 117}, {26, 17, 42, 0, 0}, {28, 17, 22, 6, 23}, {30, 19, 16, 6, 17}}},
    {{26, 50, 74, 98},
     {{28, 2, 111, 7, 112}, {28, 17, 46, 0, 0}, {30, 7, 24, 16, 25}, {24, 34, 13, 0, 0}}},
    {{30, 54, 78, 102},
     {{30, 4, 121, 5, 122}, {28, 4, 47, 14, 48}, {30, 11, 24, 14, 25}, {30, 16, 15, 14, 16}}},
    {{28, 54, 80, 106},
     {{30, 6, 117, 4, 118}, {28, 6, 45, 14, 46}, {30, 11, 24, 16, 25}, {30, 30, 16, 2, 17}}},
    {{32, 58, 84, 110},
     {{26, 8, 106, 4, 107}, {28, 8, 47, 13, 48}, {30, 7, 24, 22, 25}, {30, 22, 15, 13, 16}}},
    {{30, 58, 86, 114},
     {{28, 10, 114, 2, 115}, {28, 19, 46, 4, 47}, {28, 28, 22, 6, 23}, {30, 33, 16, 4, 17}}},
    {{34, 62, 90, 118},
     {{30, 8, 122, 4, 123}, {28, 22, 45, 3, 46}, {30, 8, 23, 26, 24}, {30, 12, 15, 28, 16}}},
    {{26, 50, 74, 98, 122},
     {{30, 3, 117, 10, 118}, {28, 3, 45, 23, 46}, {30, 4, 24, 31, 25}, {30, 11, 15, 31, 16}}},
    {{30, 54, 78, 102, 126},
     {{30, 7, 116, 7, 117}, {28, 21, 45, 7, 46}, {30, 1, 23, 37, 24}, {30, 19, 15, 26, 16}}},
    {{26, 52, 78, 104, 130},
     {{30, 5, 115, 10, 116}, {28, 19, 47, 10, 48}, {30, 15, 24, 25, 25}, {30, 23, 15, 25, 16}}},
    {{30, 56, 82, 108, 134},
     {{30, 13, 115, 3, 116}, {28, 2, 46, 29, 47}, {30, 42, 24, 1, 25}, {30, 23, 15, 28, 16}}},
    {{34, 60, 86, 112, 138},
     {{30, 17, 115, 0, 0}, {28, 10, 46, 23, 47}, {30, 10, 24, 35, 25}, {30, 19, 15, 35, 16}}},
    {{30, 58, 86, 114, 142},
     {{30, 17, 115, 1, 116}, {28, 14, 46, 21, 47}, {30, 29, 24, 19, 25}, {30, 11, 15, 46, 16}}},
    {{34, 62, 90, 118, 146},
     {{30, 13, 115, 6, 116}, {28, 14, 46, 23, 47}, {30, 44, 24, 7, 25}, {30, 59, 16, 1, 17}}},
    {{30, 54, 78, 102, 126, 150},
     {{30, 12, 121, 7, 122}, {28, 12, 47, 26, 48}, {30, 39, 24, 14, 25}, {30, 22, 15, 41, 16}}},
    {{24, 50, 76, 102, 128, 154},
     {{30, 6, 121, 14, 122}, {28, 6, 47, 34, 48}, {30, 46, 24, 10, 25}, {30, 2, 15, 64, 16}}},
    {{28, 54, 80, 106, 132, 158},
     {{30, 17, 122, 4, 123}, {28, 29, 46, 14, 47}, {30, 49, 24, 10, 25}, {30, 24, 15, 46, 16}}},
    {{32, 58, 84, 110, 136, 162},
     {{30, 4, 122, 18, 123}, {28, 13, 46, 32, 47}, {30, 48, 24, 14, 25}, {30, 42, 15, 32, 16}}},
    {{26, 54, 82, 110, 138, 166},
     {{30, 20, 117, 4, 118}, {28, 40, 47, 7, 48}, {30, 43, 24, 22, 25}, {30, 10, 15, 67, 16}}},
    {{30, 58, 86, 114, 142, 170},
     {{30, 19, 118, 6, 119}, {28, 18, 47, 31, 48}, {30, 34, 24, 34, 25}, {30, 20, 15, 61, 16}}},
};

std::vector<QrVersion> BuildVersions() {
  std::vector<QrVersion> versions(40);
  for (int32_t v = 0; v < 40; ++v) {
    QrVersion& version = versions[v];
    const VersionRow& row = kRows[v];
    version.number = v + 1;
    // Version 1 has no alignment patterns, so its list stays empty without even the 6, and the
    // mask's loop over centres does nothing.
    if (row.centres[0] != 0) {
      version.alignment_centres.push_back(6);
      for (uint8_t c : row.centres) {
        if (c != 0) version.alignment_centres.push_back(c);
      }
    }
    for (int level = 0; level < 4; ++level) {
      const int16_t* b = row.blocks[level];
      version.ec_blocks[level].ec_codewords_per_block = b[0];
      version.ec_blocks[level].groups.push_back({b[1], b[2]});
      // An unused second group is left out, so users of `groups` never meet one with a count of 0.
      if (b[3] != 0) version.ec_blocks[level].groups.push_back({b[3], b[4]});
    }
    // Data and error-correction codewords of all L blocks: 1 * (108 + 26) = 134 for version 5, the
    // same as Q's 2 * 33 + 2 * 34.
    int32_t total = 0;
    for (const QrEcBlockGroup& g : version.ec_blocks[0].groups) {
      total += g.count * (g.data_codewords + version.ec_blocks[0].ec_codewords_per_block);
    }
    version.total_codewords = total;
  }
  return versions;
}

// Remainder of `value` divided by `generator` over GF(2).
uint32_t BchRemainder(uint32_t value, uint32_t generator) {
  // Finds the generator's highest set bit, 12 for 0x1F25 and 10 for 0x537. The generator must not
  // be 0, as the loop would have no bit to stop at.
  int generator_degree = 31;
  while (!(generator >> generator_degree)) --generator_degree;
  // Long division without carries: each set bit from the top down is cancelled by the shifted
  // generator, until only bits below its degree are left.
  for (int bit = 31; bit >= generator_degree; --bit) {
    if (value & (1u << bit)) value ^= generator << (bit - generator_degree);
  }
  return value;
}

}  // namespace

// The table is built on the first call, which C++ makes thread-safe for a local static, and is
// never freed, so returned pointers stay valid until the program ends.
const QrVersion* QrVersion::ForNumber(int32_t number) {
  static const std::vector<QrVersion>* versions = new std::vector<QrVersion>(BuildVersions());
  if (number < 1 || number > 40) return nullptr;
  return &(*versions)[number - 1];
}

const QrVersion* QrVersion::ForDimension(int32_t dimension) {
  // Widths run 21, 25, ... 177. A width of 181 passes this check but becomes version 41, which
  // ForNumber turns into null.
  if (dimension < 21 || dimension % 4 != 1) return nullptr;
  return ForNumber((dimension - 17) / 4);
}

std::vector<uint8_t> QrVersion::FunctionPatternMask() const {
  const int32_t d = Dimension();
  std::vector<uint8_t> mask(static_cast<size_t>(d) * d, 0);
  auto set_region = [&](int32_t left, int32_t top, int32_t width, int32_t height) {
    for (int32_t y = top; y < top + height; ++y) {
      for (int32_t x = left; x < left + width; ++x) mask[static_cast<size_t>(y) * d + x] = 1;
    }
  };
  // Each corner region takes in the 7-module finder, its light separator and, where the side is 9,
  // the row or column of format information.
  set_region(0, 0, 9, 9);
  set_region(d - 8, 0, 8, 9);
  set_region(0, d - 8, 9, 8);
  const int32_t n = static_cast<int32_t>(alignment_centres.size());
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j < n; ++j) {
      // These three combinations would land on the finders. Version 2, with centres 6 and 18,
      // keeps only (18, 18), and version 7 keeps 9 - 3 = 6 patterns.
      if ((i == 0 && j == 0) || (i == 0 && j == n - 1) || (i == n - 1 && j == 0)) continue;
      set_region(alignment_centres[i] - 2, alignment_centres[j] - 2, 5, 5);
    }
  }
  // The timing lines fill the gap between the corner regions, from 9 up to d - 9: four modules for
  // version 1. Overlap with alignment patterns does no harm, since modules are only ever set to 1.
  set_region(6, 9, 1, d - 17);
  set_region(9, 6, d - 17, 1);
  // The two version information blocks, 3 by 6 modules and its transpose, lie against the
  // top-right and bottom-left corner regions.
  if (number >= 7) {
    set_region(d - 11, 0, 3, 6);
    set_region(0, d - 11, 6, 3);
  }
  return mask;
}

uint32_t QrVersionWord(int32_t version) {
  // The shift frees 12 low bits for the remainder. Version 7 gives 0x7000 with remainder 0xC94, so
  // the word is 0x7C94.
  const uint32_t v = static_cast<uint32_t>(version) << 12;
  return v | BchRemainder(v, 0x1F25);
}

uint32_t QrFormatWord(int32_t data) {
  const uint32_t v = static_cast<uint32_t>(data) << 10;
  // The mask is applied after the remainder, so a reader comparing raw bits must compare with the
  // masked word. Data 1 gives 0x400 | 0x137 = 0x537, masked to 0x5125, and data 0 gives 0x5412
  // instead of an all-light word.
  return (v | BchRemainder(v, 0x537)) ^ 0x5412;
}

}  // namespace barcode
