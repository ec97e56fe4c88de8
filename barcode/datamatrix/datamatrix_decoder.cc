/*
 * Turns the sampled modules of a symbol into its text. Decode strips the region borders, has
 * CodewordPlacement read the codewords from the joined matrix, deals them out to blocks for error
 * correction and puts the corrected data back in order. DecodeBitStream then runs through the
 * encodation modes, which share one bit reader and one output text. ASCII is the hub: it switches
 * to the other modes, and they fall back to it. The candidate is written only once everything has
 * decoded.
 */
#include "barcode/datamatrix/datamatrix_decoder.h"

#include <algorithm>
#include <string>

#include "barcode/barcode_format.h"
#include "barcode/charset.h"
#include "barcode/common/bit_stream_reader.h"
#include "barcode/common/galois_field.h"
#include "barcode/common/reed_solomon_decoder.h"
#include "barcode/datamatrix/datamatrix_version.h"

namespace barcode {

namespace {

// Reads codewords out of the mapping matrix in the ECC 200 placement order.
class CodewordPlacement {
 public:
  CodewordPlacement(const std::vector<uint8_t>& matrix, int32_t rows, int32_t columns)
      : matrix_(matrix),
        rows_(rows),
        columns_(columns),
        read_(static_cast<size_t>(rows) * columns, 0) {}

  // Walks the matrix in diagonal sweeps, up to the right and then down to the left, until the
  // position is past both the bottom and the right edge. In an 8x8 matrix the first sweep reads
  // (4,0), (2,2) and (0,4), the way back (1,7), (3,5), (5,3) and (7,1), and the next sweep (6,6):
  // 8 codewords.
  std::vector<uint8_t> ReadAll(int32_t limit) {
    std::vector<uint8_t> out;
    int32_t row = 4, column = 0;
    bool corner1 = false, corner2 = false, corner3 = false, corner4 = false;
    do {
      // A sweep may add several codewords after this test, so the result can exceed the limit;
      // Decode accepts only the exact count.
      if (static_cast<int32_t>(out.size()) > limit) break;
      // The corner shapes are tried before a sweep, and the flags allow each one once. The second
      // and fourth share a position but cannot compete: when columns & 7 is 4, columns & 3 is 0.
      if (row == rows_ && column == 0 && !corner1) {
        out.push_back(Corner(1));
        row -= 2;
        column += 2;
        corner1 = true;
      } else if (row == rows_ - 2 && column == 0 && (columns_ & 3) != 0 && !corner2) {
        out.push_back(Corner(2));
        row -= 2;
        column += 2;
        corner2 = true;
      } else if (row == rows_ + 4 && column == 2 && (columns_ & 7) == 0 && !corner3) {
        out.push_back(Corner(3));
        row -= 2;
        column += 2;
        corner3 = true;
      } else if (row == rows_ - 2 && column == 0 && (columns_ & 7) == 4 && !corner4) {
        out.push_back(Corner(4));
        row -= 2;
        column += 2;
        corner4 = true;
      } else {
        do {
          // A sweep can start below or to the left of the matrix. Read does no bounds check, so
          // the position must be tested first.
          if (row < rows_ && column >= 0 && !Read(row, column)) out.push_back(Utah(row, column));
          row -= 2;
          column += 2;
        } while (row >= 0 && column < columns_);
        // Moves over to the diagonal of the way back: in the 8x8 case from (-2,6) to (-1,9), whose
        // first position inside is (1,7).
        row += 1;
        column += 3;
        do {
          if (row >= 0 && column < columns_ && !Read(row, column)) {
            out.push_back(Utah(row, column));
          }
          row += 2;
          column -= 2;
        } while (row < rows_ && column >= 0);
        row += 3;
        column += 1;
      }
    } while (row < rows_ || column < columns_);
    return out;
  }

 private:
  bool Read(int32_t row, int32_t column) const {
    return read_[static_cast<size_t>(row) * columns_ + column] != 0;
  }

  // Returns one module and marks it as read. A negative row or column wraps to the opposite edge,
  // with a shift that depends on the size: with 10 columns, (3,-1) becomes column 9 and row 3 + 4
  // - (14 & 7) = 1.
  bool Module(int32_t row, int32_t column) {
    if (row < 0) {
      row += rows_;
      column += 4 - ((rows_ + 4) & 7);
    }
    if (column < 0) {
      column += columns_;
      row += 4 - ((columns_ + 4) & 7);
    }
    // A position still outside after wrapping counts as a light module, which keeps both index
    // expressions below in range.
    if (row < 0 || row >= rows_ || column < 0 || column >= columns_) return false;
    read_[static_cast<size_t>(row) * columns_ + column] = 1;
    return matrix_[static_cast<size_t>(row) * columns_ + column] != 0;
  }

  // The first cell becomes the highest bit, so the order of the cell tables matters as much as
  // their content.
  uint8_t Bits(const int32_t (*cells)[2]) {
    uint32_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 1) | (Module(cells[i][0], cells[i][1]) ? 1u : 0u);
    return static_cast<uint8_t>(v);
  }

  // The regular shape: two cells on top, then two rows of three, with (r, c) as the lower right
  // cell and lowest bit. Cells left of or above the matrix are left to Module to wrap.
  uint8_t Utah(int32_t r, int32_t c) {
    const int32_t cells[8][2] = {{r - 2, c - 2}, {r - 2, c - 1}, {r - 1, c - 2}, {r - 1, c - 1},
                                 {r - 1, c},     {r, c - 2},     {r, c - 1},     {r, c}};
    return Bits(cells);
  }

  // The four special shapes collect cells from different corners of the matrix into one codeword.
  // Their coordinates are absolute and listed from the highest bit down; 16 numbers make 8 pairs.
  uint8_t Corner(int which) {
    const int32_t R = rows_, C = columns_;
    int32_t cells[8][2];
    if (which == 1) {
      const int32_t c[8][2] = {{R - 1, 0}, {R - 1, 1}, {R - 1, 2}, {0, C - 2},
                               {0, C - 1}, {1, C - 1}, {2, C - 1}, {3, C - 1}};
      std::copy(&c[0][0], &c[0][0] + 16, &cells[0][0]);
    } else if (which == 2) {
      const int32_t c[8][2] = {{R - 3, 0}, {R - 2, 0}, {R - 1, 0}, {0, C - 4},
                               {0, C - 3}, {0, C - 2}, {0, C - 1}, {1, C - 1}};
      std::copy(&c[0][0], &c[0][0] + 16, &cells[0][0]);
    } else if (which == 3) {
      const int32_t c[8][2] = {{R - 1, 0}, {R - 1, C - 1}, {0, C - 3}, {0, C - 2},
                               {0, C - 1}, {1, C - 3},     {1, C - 2}, {1, C - 1}};
      std::copy(&c[0][0], &c[0][0] + 16, &cells[0][0]);
    } else {
      const int32_t c[8][2] = {{R - 3, 0}, {R - 2, 0}, {R - 1, 0}, {0, C - 2},
                               {0, C - 1}, {1, C - 1}, {2, C - 1}, {3, C - 1}};
      std::copy(&c[0][0], &c[0][0] + 16, &cells[0][0]);
    }
    return Bits(cells);
  }

  // Held by reference, so the matrix must outlive this object.
  const std::vector<uint8_t>& matrix_;
  int32_t rows_, columns_;
  // Nonzero for each module already taken, which lets the sweeps pass over the cells used by a
  // corner shape. It is not reset, so one object serves one ReadAll.
  std::vector<uint8_t> read_;
};

// 27 characters for the values 0 to 26; the values above that are handled separately in
// DecodeTriples.
constexpr char kC40Shift2[] = "!\"#$%&'()*+,-./:;<=>?@[\\]^_";

enum class Mode { kAscii, kC40, kText, kX12, kEdifact, kBase256, kPad };

// Position (from 1) in the codeword stream of the codeword read next.
int32_t NextPosition(const std::vector<uint8_t>& data, const BitStreamReader& bits) {
  // Counts whole bytes, so the reader must stand on a byte boundary. With 10 codewords and 64 bits
  // left, two are read and the result is 3.
  return static_cast<int32_t>(data.size()) - bits.BitsLeft() / 8 + 1;
}

// Takes off the position-dependent offset of 1 to 255, modulo 256. At position 1 the offset is
// 150: 200 gives 50, and 100 gives -50 + 256 = 206. One addition is enough because the difference
// cannot go below -255.
int32_t Unrandomize255(int32_t value, int32_t position) {
  const int32_t r = value - ((149 * position) % 255 + 1);
  return r >= 0 ? r : r + 256;
}

// Decodes up to and including one single character or a mode switch, then returns; the caller
// comes back while the mode stays ASCII. Digit pairs and most control codewords do not end the
// call, so an upper shift (235) still holds for the character after it: 235, 66 gives 65 + 128 =
// 193.
bool DecodeAscii(BitStreamReader* bits, std::string* text, std::string* trailer, Mode* mode) {
  bool upper = false;
  while (bits->BitsLeft() > 0) {
    const int32_t v = bits->ReadBits(8);
    if (v == 0) return false;
    if (v <= 128) {
      text->push_back(static_cast<char>(upper ? v - 1 + 128 : v - 1));
      return true;  // one character at a time keeps the mode loop simple
    }
    if (v == 129) {
      *mode = Mode::kPad;
      return true;
    }
    if (v <= 229) {
      // Two digits in one codeword: 142 gives 12, written as '1' and '2'. The division keeps the
      // leading zero, so 130 gives "00".
      const int32_t digits = v - 130;
      text->push_back(static_cast<char>('0' + digits / 10));
      text->push_back(static_cast<char>('0' + digits % 10));
      continue;
    }
    switch (v) {
      case 230:
        *mode = Mode::kC40;
        return true;
      case 231:
        *mode = Mode::kBase256;
        return true;
      case 232:
        text->push_back('\x1D');
        continue;
      case 233:
      case 234:
      case 241:
        continue;
      case 235:
        upper = true;
        continue;
      // The macro codewords stand for an envelope around the message. The header goes out at once,
      // while the closing bytes wait in the trailer until DecodeBitStream has read everything.
      case 236:
      case 237:
        *text += "[)>\x1E";
        *text += v == 236 ? "05" : "06";
        text->push_back('\x1D');
        *trailer = std::string("\x1E\x04", 2) + *trailer;
        continue;
      case 238:
        *mode = Mode::kX12;
        return true;
      case 239:
        *mode = Mode::kText;
        return true;
      case 240:
        *mode = Mode::kEdifact;
        return true;
      case 254:
        // Outside the triple modes this codeword is accepted only as the very last one.
        if (bits->BitsLeft() != 0) return false;
        continue;
      default:
        return false;
    }
  }
  return true;
}

// C40, Text and X12 share the triple packing.
bool DecodeTriples(BitStreamReader* bits, Mode encodation, std::string* text) {
  // 0 is the basic set, 1 to 3 the shift set picked by the value before. It lives outside the loop
  // because a shift at the end of one triple applies to the first value of the next.
  int32_t shift = 0;
  bool upper = false;
  // The upper shift covers one character only, so it is cleared as soon as that character is
  // written.
  auto emit = [&](int32_t c) {
    text->push_back(static_cast<char>(upper ? c + 128 : c));
    upper = false;
  };
  while (bits->BitsLeft() > 0) {
    // A single codeword cannot hold a triple; it is left unread for ASCII mode.
    if (bits->BitsLeft() == 8) return true;
    const int32_t first = bits->ReadBits(8);
    if (first == 254) return true;
    // Two codewords hold 1600 * a + 40 * b + c + 1. For 91 and 11 that is 23306 after the
    // subtraction, which splits into 14, 22 and 26: "AIM" in C40.
    const int32_t v = 256 * first + bits->ReadBits(8) - 1;
    if (bits->BitsLeft() < 0) return false;
    const int32_t values[3] = {v / 1600, (v % 1600) / 40, v % 40};
    for (int32_t value : values) {
      if (encodation == Mode::kX12) {
        if (value == 0)
          emit('\r');
        else if (value == 1)
          emit('*');
        else if (value == 2)
          emit('>');
        else if (value == 3)
          emit(' ');
        else if (value <= 13)
          emit('0' + value - 4);
        else if (value <= 39)
          emit('A' + value - 14);
        else
          return false;
        continue;
      }
      switch (shift) {
        case 0:
          // The values 0, 1 and 2 write nothing and select the shift sets 1, 2 and 3 for the next
          // value.
          if (value < 3)
            shift = value + 1;
          else if (value == 3)
            emit(' ');
          else if (value <= 13)
            emit('0' + value - 4);
          else if (value <= 39)
            emit((encodation == Mode::kC40 ? 'A' : 'a') + value - 14);
          else
            return false;
          break;
        case 1:
          // The first shift set is the control characters, whose codes equal their values.
          if (value > 31) return false;
          emit(value);
          shift = 0;
          break;
        case 2:
          if (value <= 26)
            emit(kC40Shift2[value]);
          else if (value == 27)
            emit(0x1D);
          else if (value == 30)
            upper = true;
          else
            return false;
          shift = 0;
          break;
        default:
          if (value > 31) return false;
          // The third shift set supplies the letter case that the basic set lacks: in C40 value 1
          // is 'a', in Text it is 'A'. In Text the values 27 to 31 pick from the five characters
          // below.
          if (encodation == Mode::kC40)
            emit(value + 96);
          else if (value == 0)
            emit(0x60);
          else if (value <= 26)
            emit('A' + value - 1);
          else
            emit("{|}~\x7F"[value - 27]);
          shift = 0;
          break;
      }
    }
  }
  return bits->BitsLeft() >= 0;
}

void DecodeEdifact(BitStreamReader* bits, std::string* text) {
  // Four values of 6 bits fill three codewords. The last one or two codewords of the symbol cannot
  // hold such a group and are read in ASCII mode.
  while (bits->BitsLeft() > 16) {
    for (int i = 0; i < 4; ++i) {
      const int32_t v = bits->ReadBits(6);
      if (v == 31) {
        // The unlatch value may end inside a codeword. The rest of it is skipped because the other
        // modes read whole bytes.
        const int32_t skip = bits->BitsLeft() % 8;
        if (skip > 0) bits->ReadBits(skip);
        return;
      }
      // Restores the bit dropped in packing: with 0x20 clear, 1 becomes 0x41, 'A'; with it set,
      // 0x30 stays '0'.
      text->push_back(static_cast<char>((v & 0x20) == 0 ? v | 0x40 : v));
    }
  }
}

bool DecodeBase256(const std::vector<uint8_t>& data, BitStreamReader* bits, std::string* text) {
  // The position has to be taken before the codeword is read, since reading moves it on; the same
  // goes for each position below.
  const int32_t first_position = NextPosition(data, *bits);
  const int32_t d1 = Unrandomize255(bits->ReadBits(8), first_position);
  if (bits->BitsLeft() < 0) return false;
  int32_t count;
  // A length of 0 means that the field runs to the end of the symbol.
  if (d1 == 0) {
    count = bits->BitsLeft() / 8;
  } else if (d1 < 250) {
    count = d1;
  } else {
    const int32_t position = NextPosition(data, *bits);
    // Long fields use two length codewords: 250 and then 10 give 250 * 1 + 10 = 260 bytes.
    count = 250 * (d1 - 249) + Unrandomize255(bits->ReadBits(8), position);
    if (bits->BitsLeft() < 0) return false;
  }
  std::string bytes;
  for (int32_t i = 0; i < count; ++i) {
    if (bits->BitsLeft() < 8) return false;
    const int32_t position = NextPosition(data, *bits);
    bytes.push_back(static_cast<char>(Unrandomize255(bits->ReadBits(8), position)));
  }
  *text += DecodeText(bytes, kCharsetIso8859_1, nullptr);
  return true;
}

}  // namespace

bool DataMatrixDecoder::DecodeBitStream(const std::vector<uint8_t>& data, StringFactory* factory,
                                        BarcodeCandidate* candidate) {
  BitStreamReader bits(data);
  std::string text, trailer;
  Mode mode = Mode::kAscii;
  // Stops at the first pad codeword, so nothing after it reaches the text.
  while (mode != Mode::kPad && bits.BitsLeft() > 0) {
    switch (mode) {
      case Mode::kAscii:
        if (!DecodeAscii(&bits, &text, &trailer, &mode)) return false;
        break;
      case Mode::kC40:
      case Mode::kText:
      case Mode::kX12:
        if (!DecodeTriples(&bits, mode, &text)) return false;
        mode = Mode::kAscii;
        break;
      case Mode::kEdifact:
        DecodeEdifact(&bits, &text);
        mode = Mode::kAscii;
        break;
      case Mode::kBase256:
        if (!DecodeBase256(data, &bits, &text)) return false;
        mode = Mode::kAscii;
        break;
      case Mode::kPad:
        break;
    }
  }
  // A negative count means that a read went past the end of the data, so the last characters are
  // not real.
  if (bits.BitsLeft() < 0) return false;
  candidate->format = kFormatDataMatrix;
  candidate->rawValue = DecodeText(text + trailer, kCharsetUnknown, factory);
  candidate->confirmations = 5;
  return true;
}

bool DataMatrixDecoder::Decode(const std::vector<uint8_t>& modules, int32_t columns, int32_t rows,
                               StringFactory* factory, BarcodeCandidate* candidate) {
  const DataMatrixVersion* version = DataMatrixVersion::ForSize(rows, columns);
  // The size check also keeps the copy below inside `modules`.
  if (version == nullptr || modules.size() != static_cast<size_t>(rows) * columns) return false;
  const int32_t rr = version->region_rows, rc = version->region_columns;
  // Each region has a border one module wide on every side. A 32x32 symbol with 14x14 regions
  // gives 32 / 16 = 2 regions each way and a 28x28 matrix.
  const int32_t regions_down = rows / (rr + 2), regions_across = columns / (rc + 2);
  const int32_t mrows = regions_down * rr, mcols = regions_across * rc;
  std::vector<uint8_t> matrix(static_cast<size_t>(mrows) * mcols);
  for (int32_t k = 0; k < regions_down; ++k) {
    for (int32_t l = 0; l < regions_across; ++l) {
      for (int32_t i = 0; i < rr; ++i) {
        for (int32_t j = 0; j < rc; ++j) {
          // The 1 steps over the border: with 14 columns per region, column 0 of the second region
          // comes from symbol column 17 and goes to matrix column 14.
          const int32_t sx = l * (rc + 2) + 1 + j, sy = k * (rr + 2) + 1 + i;
          matrix[static_cast<size_t>(k * rr + i) * mcols + l * rc + j] =
              modules[static_cast<size_t>(sy) * columns + sx];
        }
      }
    }
  }
  const int32_t total = version->TotalCodewords();
  std::vector<uint8_t> codewords = CodewordPlacement(matrix, mrows, mcols).ReadAll(total);
  if (static_cast<int32_t>(codewords.size()) != total) return false;
  // One cycle over the blocks throughout: for equal blocks this is the plain
  // interleave, and for 144x144 it puts the first EC codeword into block 8.
  const int32_t nb = version->BlockCount();
  std::vector<std::vector<uint8_t>> blocks(nb);
  for (int32_t c = 0; c < total; ++c) blocks[c % nb].push_back(codewords[c]);
  std::vector<uint8_t> data(version->DataCodewords());
  for (int32_t b = 0; b < nb; ++b) {
    // The dealt sizes must agree with the version before the correction and the copy below rely on
    // them.
    if (static_cast<int32_t>(blocks[b].size()) != version->BlockData(b) + version->ec_codewords) {
      return false;
    }
    // Corrects the block in place; its data codewords come first and the error correction
    // codewords after them.
    if (!ReedSolomonDecoder::DecodeBytes(GaloisField::DataMatrixField256(), &blocks[b],
                                         version->ec_codewords)) {
      return false;
    }
    // Undoes the dealing: with two blocks, codeword j of block b returns to position b + 2 * j.
    // With unequal blocks this fits only when the longer ones come first, as in 144x144, where the
    // last codeword of block 7 lands at 7 + 155 * 10 = 1557.
    for (int32_t j = 0; j < version->BlockData(b); ++j) data[b + j * nb] = blocks[b][j];
  }
  return DecodeBitStream(data, factory, candidate);
}

}  // namespace barcode
