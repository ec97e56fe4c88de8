/*
 * Turns a square grid of sampled modules into the text of a QR code. Decode sets up a decoder on
 * the grid and runs ReadStructure, whose steps need their order: the format gives mask and error
 * correction level, the version gives function patterns and block layout, and with these the
 * codewords are unmasked and dealt out to blocks. The steps pass their results on through the
 * decoder's members. CorrectBlocks then repairs the blocks and joins their data bytes, and
 * DecodeBitStream walks the mode segments in them. If the format bits suggest a mirrored symbol
 * and that reading fails, the structure is read once more as plain.
 */
#include "barcode/qr/qr_decoder.h"

#include <string>

#include "barcode/barcode_format.h"
#include "barcode/charset.h"
#include "barcode/common/bit_stream_reader.h"
#include "barcode/common/galois_field.h"
#include "barcode/common/reed_solomon_decoder.h"

namespace barcode {

namespace {

constexpr char kAlphanumeric[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";

// Level index (0 L, 1 M, 2 Q, 3 H) of the coded 2-bit field.
constexpr int32_t kLevelFromBits[4] = {1, 0, 3, 2};
constexpr char kLevelLetters[4] = {'L', 'M', 'Q', 'H'};

bool DataMaskBit(int32_t mask, int32_t i, int32_t j) {
  switch (mask) {
    case 0:
      return (i + j) % 2 == 0;
    case 1:
      return i % 2 == 0;
    case 2:
      return j % 3 == 0;
    case 3:
      return (i + j) % 3 == 0;
    case 4:
      return (i / 2 + j / 3) % 2 == 0;
    case 5:
      return (i * j) % 2 + (i * j) % 3 == 0;
    case 6:
      return ((i * j) % 2 + (i * j) % 3) % 2 == 0;
    default:
      return ((i + j) % 2 + (i * j) % 3) % 2 == 0;
  }
}

int32_t CountBits(int32_t mode, int32_t version) {
  const int32_t group = version <= 9 ? 0 : (version <= 26 ? 1 : 2);
  static constexpr int32_t kNumeric[3] = {10, 12, 14}, kAlpha[3] = {9, 11, 13},
                           kByte[3] = {8, 16, 16}, kDoubleByte[3] = {8, 10, 12};
  switch (mode) {
    case 1:
      return kNumeric[group];
    case 2:
      return kAlpha[group];
    case 4:
      return kByte[group];
    default:
      return kDoubleByte[group];  // Kanji and Hanzi
  }
}

// The version whose word is nearest to `bits` (lowest version on ties), or 0
// when every word is more than 3 bits away.
int32_t DecodeVersionBits(uint32_t bits) {
  int32_t best = 0, best_distance = 32;
  // Versions below 7 carry no version word. The words differ from one another in at least 8 bits,
  // so up to 3 wrong bits still point to a single version.
  for (int32_t v = 7; v <= 40; ++v) {
    const uint32_t word = QrVersionWord(v);
    if (word == bits) return v;
    const int32_t distance = HammingDistance(bits, word);
    if (distance < best_distance) {
      best = v;
      best_distance = distance;
    }
  }
  return best_distance <= 3 ? best : 0;
}

// Kanji and Hanzi: a count, then 13-bit values v giving the double-byte
// code ((v / divisor) << 8 | v % divisor) plus `low_offset` below
// `boundary`, else plus `high_offset`; the bytes are converted from
// `charset` and appended.
bool DecodeDoubleByte(BitStreamReader* bits, int32_t count_bits, int32_t divisor, int32_t boundary,
                      int32_t low_offset, int32_t high_offset, int32_t charset,
                      StringFactory* factory, std::string* text) {
  const int32_t n = bits->ReadBits(count_bits);
  std::string bytes;
  for (int32_t i = 0; i < n && bits->BitsLeft() >= 0; ++i) {
    const int32_t value = bits->ReadBits(13);
    // Kanji example: v = 3487 is 18 * 192 + 31, which packs to 0x121F; that is below 0x1F00, so
    // adding 0x8140 gives the Shift JIS code 0x935F.
    int32_t w = ((value / divisor) << 8) | (value % divisor);
    w += w < boundary ? low_offset : high_offset;
    bytes += static_cast<char>((w >> 8) & 0xFF);
    bytes += static_cast<char>(w & 0xFF);
  }
  if (bits->BitsLeft() < 0) return false;
  *text += DecodeText(bytes, charset, factory);
  return true;
}

}  // namespace

void QrDecoder::DecodeFormatBits(uint32_t first, uint32_t second, int32_t* data,
                                 int32_t* distance) {
  // Either copy is tried with and without the format mask 0x5412. The pair from `second` stands
  // last so that a count of 2 leaves it out when both copies agree.
  uint32_t words[4] = {first ^ 0x5412, first, second, second ^ 0x5412};
  const int count = second != first ? 4 : 2;
  for (int w = 0; w < count; ++w) {
    for (int32_t entry = 0; entry < 32; ++entry) {
      if (words[w] == QrFormatWord(entry)) {
        *data = entry;
        *distance = 0;
        return;
      }
    }
  }
  int32_t best = 0, best_distance = 16;
  for (int w = 0; w < count; ++w) {
    for (int32_t entry = 0; entry < 32; ++entry) {
      const int32_t d = HammingDistance(words[w], QrFormatWord(entry));
      if (d < best_distance) {
        best = entry;
        best_distance = d;
      }
    }
  }
  *data = best;
  *distance = best_distance;
}

bool QrDecoder::ReadFormatWords(bool try_mirrored) {
  const int32_t d = dimension_;
  uint32_t first = 0, second = 0;
  auto shift_in = [this](uint32_t* word, int32_t x, int32_t y) {
    *word = (*word << 1) | (Module(x, y) ? 1u : 0u);
  };
  // The first copy bends around the top left finder: six modules of row 8, then (7, 8), (8, 8),
  // (8, 7) and six up column 8, 15 bits in all. Row 6 and column 6 are left out as they hold the
  // timing patterns.
  for (int32_t x = 0; x < 6; ++x) shift_in(&first, x, 8);
  shift_in(&first, 7, 8);
  shift_in(&first, 8, 8);
  shift_in(&first, 8, 7);
  for (int32_t y = 5; y >= 0; --y) shift_in(&first, 8, y);
  for (int32_t y = d - 1; y >= d - 7; --y) shift_in(&second, 8, y);
  for (int32_t x = d - 8; x < d; ++x) shift_in(&second, x, 8);

  int32_t data = 0, distance = 0;
  if (try_mirrored) {
    // Swapping x and y runs the path of the first copy backwards, so a mirrored symbol shows its
    // format word in reverse. This reading must come within 2 bits, while the plain one below may
    // be 3 away.
    DecodeFormatBits(Reverse15Bits(first), Reverse15Bits(second), &data, &distance);
    if (distance < 3) {
      first = Reverse15Bits(first);
      second = Reverse15Bits(second);
      mirrored_ = !mirrored_;
    }
  }
  DecodeFormatBits(first, second, &data, &distance);
  if (distance > 3) return false;
  // For data = 13, binary 01101, the mask is 5 and the level bits are 1, so the level is L.
  format_.mask = data & 7;
  format_.ec_level_bits = (data >> 3) & 3;
  format_.ec_level_index = kLevelFromBits[format_.ec_level_bits];
  format_.ec_level_letter = kLevelLetters[format_.ec_level_index];
  return true;
}

bool QrDecoder::DetermineVersion() {
  const int32_t d = dimension_;
  // A side has 4 * version + 17 modules. Up to version 6, side 41, the dimension alone decides;
  // from 45 on the symbol also carries two version words, which are read instead.
  if ((d - 17) / 4 <= 6) {
    version_ = QrVersion::ForDimension(d);
    return version_ != nullptr;
  }
  uint32_t bits = 0;
  for (int32_t y = 5; y >= 0; --y) {
    for (int32_t x = d - 9; x >= d - 11; --x) bits = (bits << 1) | (Module(x, y) ? 1u : 0u);
  }
  int32_t v = DecodeVersionBits(bits);
  // The version read has to agree with the side, or the function pattern mask and the codeword
  // count would not fit the grid. Otherwise the second copy, the first with x and y swapped, gets
  // its turn.
  if (v != 0 && 4 * v + 17 == d) {
    version_ = QrVersion::ForNumber(v);
    return true;
  }
  bits = 0;
  for (int32_t x = 5; x >= 0; --x) {
    for (int32_t y = d - 9; y >= d - 11; --y) bits = (bits << 1) | (Module(x, y) ? 1u : 0u);
  }
  v = DecodeVersionBits(bits);
  if (v != 0 && 4 * v + 17 == d) {
    version_ = QrVersion::ForNumber(v);
    return true;
  }
  return false;
}

bool QrDecoder::CollectCodewords() {
  const int32_t d = dimension_;
  const std::vector<uint8_t> function_mask = version_->FunctionPatternMask();
  codewords_.clear();
  codewords_.reserve(version_->total_codewords);
  uint32_t current = 0;
  int32_t bits = 0;
  bool upward = true;
  for (int32_t right = d - 1; right > 0; right -= 2) {
    // Column 6 holds the vertical timing pattern, so the pairs shift by one there: for d = 21 the
    // right columns are 20, 18, down to 8, then 5, 3 and 1.
    if (right == 6) right = 5;
    for (int32_t step = 0; step < d; ++step) {
      const int32_t i = upward ? d - 1 - step : step;
      for (int32_t c = 0; c < 2; ++c) {
        const int32_t j = right - c;
        if (function_mask[static_cast<size_t>(i) * d + j]) continue;
        const bool bit = Module(j, i) != DataMaskBit(format_.mask, i, j);
        current = (current << 1) | (bit ? 1u : 0u);
        if (++bits == 8) {
          codewords_.push_back(static_cast<uint8_t>(current));
          current = 0;
          bits = 0;
        }
      }
    }
    upward = !upward;
  }
  // Up to seven leftover bits stay in `current` and are dropped; version 2, for one, has 359 free
  // modules, which make 44 codewords and 7 spare bits.
  return static_cast<int32_t>(codewords_.size()) == version_->total_codewords;
}

bool QrDecoder::SplitDataBlocks() {
  if (static_cast<int32_t>(codewords_.size()) != version_->total_codewords) return false;
  const QrEcBlocks& ec = version_->ec_blocks[format_.ec_level_index];
  blocks_.clear();
  for (const QrEcBlockGroup& g : ec.groups) {
    for (int32_t k = 0; k < g.count; ++k) {
      blocks_.push_back(
          {g.data_codewords, std::vector<uint8_t>(g.data_codewords + ec.ec_codewords_per_block)});
    }
  }
  const int32_t n = static_cast<int32_t>(blocks_.size());
  const int32_t shorter_total = static_cast<int32_t>(blocks_[0].codewords.size());
  // Finds where the longer blocks begin, which needs the groups ordered with the shorter blocks
  // first. Version 5 at level Q has two blocks of 15 + 18 codewords and two of 16 + 18, so
  // longer_start is 2.
  int32_t longer_start = n;
  while (longer_start > 0 &&
         static_cast<int32_t>(blocks_[longer_start - 1].codewords.size()) > shorter_total) {
    --longer_start;
  }
  const int32_t shorter_data = shorter_total - ec.ec_codewords_per_block;
  size_t offset = 0;
  for (int32_t i = 0; i < shorter_data; ++i) {
    for (int32_t j = 0; j < n; ++j) blocks_[j].codewords[i] = codewords_[offset++];
  }
  for (int32_t j = longer_start; j < n; ++j)
    blocks_[j].codewords[shorter_data] = codewords_[offset++];
  // In a longer block the check codewords sit one place further on, behind its extra data
  // codeword. In the 5-Q example, 60 + 2 + 72 codewords use up the 134 of the symbol.
  for (int32_t i = shorter_data; i < shorter_total; ++i) {
    for (int32_t j = 0; j < n; ++j) {
      blocks_[j].codewords[j < longer_start ? i : i + 1] = codewords_[offset++];
    }
  }
  return offset == codewords_.size();
}

bool QrDecoder::CorrectBlocks(std::vector<uint8_t>* data) {
  // The second attempt in Decode reuses the vector, which may still hold blocks from a failed
  // first one.
  data->clear();
  for (DataBlock& block : blocks_) {
    const int32_t ec = static_cast<int32_t>(block.codewords.size()) - block.num_data_codewords;
    if (!ReedSolomonDecoder::DecodeBytes(GaloisField::QrField256(), &block.codewords, ec)) {
      return false;
    }
    data->insert(data->end(), block.codewords.begin(),
                 block.codewords.begin() + block.num_data_codewords);
  }
  return true;
}

bool QrDecoder::ReadStructure(bool try_mirrored) {
  return ReadFormatWords(try_mirrored) && DetermineVersion() && CollectCodewords() &&
         SplitDataBlocks();
}

bool QrDecoder::Decode(const std::vector<uint8_t>& modules, int32_t dimension,
                       StringFactory* factory, BarcodeCandidate* candidate) {
  if (dimension < 21 || modules.size() != static_cast<size_t>(dimension) * dimension) {
    return false;
  }
  QrDecoder decoder(modules, dimension);
  std::vector<uint8_t> data;
  bool ok = decoder.ReadStructure(true) && decoder.CorrectBlocks(&data);
  // A plain symbol whose reversed format bits happen to lie near a format
  // word reads as mirrored first; it gets its plain reading whenever the
  // mirrored one fails, not only after a failed correction.
  if (!ok && decoder.mirrored_) {
    decoder.version_ = nullptr;
    decoder.mirrored_ = false;
    ok = decoder.ReadStructure(false) && decoder.CorrectBlocks(&data);
  }
  if (!ok) return false;
  return DecodeBitStream(data, *decoder.version_, factory, candidate);
}

bool QrDecoder::DecodeBitStream(const std::vector<uint8_t>& data, const QrVersion& version,
                                StringFactory* factory, BarcodeCandidate* candidate) {
  BitStreamReader bits(data);
  std::string text;
  int32_t eci = -1;
  bool fnc1 = false;
  const int32_t v = version.number;
  // Data may fill the symbol with no room for a full terminator, so fewer than 4 bits left ends
  // the loop just as mode 0 does.
  while (bits.BitsLeft() >= 4) {
    const int32_t mode = bits.ReadBits(4);
    if (mode == 0) break;
    switch (mode) {
      case 1: {
        int32_t n = bits.ReadBits(CountBits(1, v));
        while (n >= 3) {
          const int32_t value = bits.ReadBits(10);
          // Ten bits reach 1023, so 1000 to 1023 can't stand for three digits; 407 gives '4', '0',
          // '7'.
          if (value > 999) return false;
          text += static_cast<char>('0' + value / 100);
          text += static_cast<char>('0' + value / 10 % 10);
          text += static_cast<char>('0' + value % 10);
          n -= 3;
        }
        if (n == 2) {
          const int32_t value = bits.ReadBits(7);
          if (value > 99) return false;
          text += static_cast<char>('0' + value / 10);
          text += static_cast<char>('0' + value % 10);
        } else if (n == 1) {
          const int32_t value = bits.ReadBits(4);
          if (value > 9) return false;
          text += static_cast<char>('0' + value);
        }
        break;
      }
      case 2: {
        int32_t n = bits.ReadBits(CountBits(2, v));
        std::string segment;
        while (n >= 2) {
          const int32_t value = bits.ReadBits(11);
          // Eleven bits reach 2047, but 44 * 45 + 44 = 2024 is the largest valid pair. "AB" is 10
          // * 45 + 11 = 461.
          if (value / 45 > 44) return false;
          segment += kAlphanumeric[value / 45];
          segment += kAlphanumeric[value % 45];
          n -= 2;
        }
        if (n == 1) {
          const int32_t value = bits.ReadBits(6);
          if (value > 44) return false;
          segment += kAlphanumeric[value];
        }
        // Once FNC1 was seen, '%' is an escape: "%%" stands for one '%' and a single one for the
        // separator 0x1D, so "A%%B%C" becomes "A%B", 0x1D, "C".
        if (fnc1) {
          std::string rewritten;
          for (size_t i = 0; i < segment.size(); ++i) {
            if (segment[i] != '%') {
              rewritten += segment[i];
            } else if (i + 1 < segment.size() && segment[i + 1] == '%') {
              rewritten += '%';
              ++i;
            } else {
              rewritten += '\x1D';
            }
          }
          segment.swap(rewritten);
        }
        text += segment;
        break;
      }
      case 3:
        // Structured append header: each symbol decodes on its own.
        bits.ReadBits(16);
        break;
      case 4: {
        const int32_t n = bits.ReadBits(CountBits(4, v));
        // Checked before reading, so that a count of up to 65535 in a short stream fails at once
        // and no partial text is appended.
        if (bits.BitsLeft() < 8 * n) return false;
        std::string bytes;
        for (int32_t i = 0; i < n; ++i) bytes += static_cast<char>(bits.ReadBits(8));
        text += DecodeText(bytes, eci >= 0 ? CharsetFromEci(eci) : kCharsetUnknown, factory);
        break;
      }
      case 5:
      case 9:
        fnc1 = true;
        break;
      case 7: {
        const int32_t f = bits.ReadBits(8);
        if ((f & 0x80) == 0) {
          eci = f;
        } else if ((f & 0xC0) == 0x80) {
          // The leading bits tell the length: 0 for one byte, 10 for two, 110 for three. The bytes
          // 0x83 0xE8 give (3 << 8) | 232 = 1000.
          eci = ((f & 0x3F) << 8) | bits.ReadBits(8);
        } else if ((f & 0xE0) == 0xC0) {
          eci = ((f & 0x1F) << 16) | bits.ReadBits(16);
        } else {
          return false;
        }
        break;
      }
      case 8:
        if (!DecodeDoubleByte(&bits, CountBits(8, v), 0xC0, 0x1F00, 0x8140, 0xC140,
                              kCharsetShiftJis, factory, &text)) {
          return false;
        }
        break;
      case 13:
        // Hanzi (GB 2312): only subset 1 is read; other subsets are skipped.
        if (bits.ReadBits(4) != 1) break;
        if (!DecodeDoubleByte(&bits, CountBits(13, v), 0x60, 0x3BF, 0xA1A1, 0xA6A1, kCharsetGb2312,
                              factory, &text)) {
          return false;
        }
        break;
      default:
        return false;
    }
    if (bits.BitsLeft() < 0) return false;
  }
  if (bits.BitsLeft() < 0) return false;
  // The candidate is written only after the stream was read without an error, so a false result
  // leaves it as it was.
  candidate->format = kFormatQrCode;
  candidate->rawValue = text;
  candidate->confirmations = 5;
  return true;
}

}  // namespace barcode
