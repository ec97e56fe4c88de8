/*
 * Converts a sampled Aztec grid to text in steps that each consume the output of the one before.
 * ExtractBits walks the layers from the outside in and lists their raw bits; Decode cuts these
 * into codewords whose width depends on the layer count, corrects them and removes the stuffed
 * bits. DecodeCharacters then runs a state machine over the remaining bits, with a current table
 * and a latched table to fall back to. The size formulas are shared with the detector, so both
 * agree on the grid's dimension.
 */
#include "barcode/aztec/aztec_decoder.h"

#include "barcode/common/galois_field.h"
#include "barcode/common/reed_solomon_decoder.h"

namespace barcode {

// Five full-range layers give 20 + 15 + 2 * (16 / 15) = 37; with four, 14 / 15 is 0 and the side
// is 31.
int32_t AztecDimension(bool compact, int32_t layers) {
  if (compact) return 4 * layers + 11;
  // A reference grid line every 16 modules out from the centre line, on
  // both sides: the half-width without lines is 2 * layers + 7.
  return 4 * layers + 15 + 2 * ((2 * layers + 6) / 15);
}

// One compact layer gives (88 + 16) * 1 = 104 bits.
int32_t AztecRawBits(bool compact, int32_t layers) {
  return ((compact ? 88 : 112) + 16 * layers) * layers;
}

namespace {

enum Table { kUpper, kLower, kMixed, kPunct, kDigit };
enum Kind { kChars, kShift, kLatch, kBinaryShift };

struct Entry {
  Kind kind;
  Table table;
  std::string text;
};

// The table is a filler here; DecodeCharacters does not read it for characters.
Entry Chars(std::string s) { return Entry{kChars, kUpper, std::move(s)}; }
Entry Shift(Table t) { return Entry{kShift, t, ""}; }
Entry Latch(Table t) { return Entry{kLatch, t, ""}; }

// The character tables of the symbology; `code` is within the table's width.
Entry Lookup(Table table, int32_t code) {
  switch (table) {
    case kUpper:
    case kLower:
      if (code == 0) return Shift(kPunct);
      if (code == 1) return Chars(" ");
      if (code <= 27) return Chars(std::string(1, (table == kUpper ? 'A' : 'a') + code - 2));
      if (code == 28) return table == kUpper ? Latch(kLower) : Shift(kUpper);
      if (code == 29) return Latch(kMixed);
      if (code == 30) return Latch(kDigit);
      return Entry{kBinaryShift, table, ""};
    case kMixed: {
      static const char kMixedChars[] = "@\\^_`|~\x7F";
      if (code == 0) return Shift(kPunct);
      if (code == 1) return Chars(" ");
      if (code <= 14) return Chars(std::string(1, static_cast<char>(code - 1)));
      if (code <= 19) return Chars(std::string(1, static_cast<char>(code - 15 + 27)));
      if (code <= 27) return Chars(std::string(1, kMixedChars[code - 20]));
      if (code == 28) return Latch(kLower);
      if (code == 29) return Latch(kUpper);
      if (code == 30) return Latch(kPunct);
      return Entry{kBinaryShift, table, ""};
    }
    case kPunct: {
      static const char* const kPunctText[] = {"\r\n", ". ", ", ", ": "};
      static const char kPunctChars[] = "!\"#$%&'()*+,-./:;<=>?[]{}";
      // Built with an explicit length, since a literal holding just a NUL would convert to an
      // empty string.
      if (code == 0) return Chars(std::string(1, '\0'));
      if (code == 1) return Chars("\r");
      if (code <= 5) return Chars(kPunctText[code - 2]);
      if (code <= 30) return Chars(std::string(1, kPunctChars[code - 6]));
      return Latch(kUpper);
    }
    case kDigit:
      if (code == 0) return Shift(kPunct);
      if (code == 1) return Chars(" ");
      if (code <= 11) return Chars(std::string(1, static_cast<char>('0' + code - 2)));
      if (code == 12) return Chars(",");
      if (code == 13) return Chars(".");
      if (code == 14) return Latch(kUpper);
      return Shift(kUpper);
  }
  return Chars("");
}

// Field and codeword width in bits belong together and have to be chosen as a pair. The layer
// range is not checked here; ExtractBits has refused anything outside 1 to 32 before Decode gets
// this far.
const GaloisField& FieldForLayers(int32_t layers, int32_t* size) {
  if (layers <= 2) {
    *size = 6;
    return GaloisField::Field64();
  }
  if (layers <= 8) {
    *size = 8;
    return GaloisField::DataMatrixField256();
  }
  if (layers <= 22) {
    *size = 10;
    return GaloisField::Field1024();
  }
  *size = 12;
  return GaloisField::Field4096();
}

}  // namespace

bool AztecDecoder::ExtractBits(const std::vector<uint8_t>& modules, bool compact, int32_t layers,
                               BitVector* bits) {
  if (layers < 1 || layers > 32) return false;
  const int32_t dimension = AztecDimension(compact, layers);
  if (modules.size() != static_cast<size_t>(dimension) * dimension) return false;
  // Layer coordinates count modules without the reference grid lines; map
  // them to grid coordinates around the centre.
  const int32_t base = compact ? 11 + layers * 4 : 14 + layers * 4;
  std::vector<int32_t> map(base);
  if (compact) {
    for (int32_t i = 0; i < base; ++i) map[i] = i;
  } else {
    const int32_t original_centre = base / 2;
    const int32_t centre = dimension / 2;
    for (int32_t i = 0; i < original_centre; ++i) {
      // With 5 layers base is 34, the grid is 37 wide and its centre is 18. i = 0 maps to 17 and
      // 19, skipping the centre line, and i = 15 maps to 1 and 35, skipping the lines at 2 and 34.
      const int32_t offset = i + i / 15;
      map[original_centre - i - 1] = centre - offset - 1;
      map[original_centre + i] = centre + offset + 1;
    }
  }
  auto at = [&](int32_t x, int32_t y) { return modules[map[y] * dimension + map[x]] != 0; };
  const int32_t total = AztecRawBits(compact, layers);
  std::vector<uint8_t> raw(total);
  int32_t row_offset = 0;
  for (int32_t i = 0; i < layers; ++i) {
    // Each side stops two modules short of the next corner, which belongs to the following side: a
    // single compact layer is 15 modules wide and has 13 positions a side, 13 * 8 = 104 bits.
    const int32_t row_size = (layers - i) * 4 + (compact ? 9 : 12);
    const int32_t low = i * 2;
    const int32_t high = base - 1 - low;
    for (int32_t j = 0; j < row_size; ++j) {
      const int32_t column_offset = j * 2;
      for (int32_t k = 0; k < 2; ++k) {
        // Left side downwards, bottom rightwards, right side upwards, top leftwards, two modules
        // deep at each position.
        raw[row_offset + column_offset + k] = at(low + k, low + j);
        raw[row_offset + 2 * row_size + column_offset + k] = at(low + j, high - k);
        raw[row_offset + 4 * row_size + column_offset + k] = at(high - k, high - j);
        raw[row_offset + 6 * row_size + column_offset + k] = at(high - j, low + k);
      }
    }
    row_offset += row_size * 8;
  }
  *bits = BitVector();
  for (uint8_t b : raw) bits->Append(b != 0);
  return true;
}

bool AztecDecoder::DecodeCharacters(const BitVector& bits, StringFactory* factory,
                                    std::string* text) {
  text->clear();
  Table latched = kUpper;
  Table current = kUpper;
  int32_t cursor = 0;
  while (true) {
    int32_t code;
    // Leftover bits too few for a code end the text normally.
    if (!ReadBitsFromBitVector(bits, &cursor, current == kDigit ? 4 : 5, &code)) return true;
    const Entry entry = Lookup(current, code);
    switch (entry.kind) {
      case kChars:
        text->append(entry.text);
        // A shift covers a single entry, so the table falls back to the latched one.
        current = latched;
        break;
      case kShift:
        current = entry.table;
        break;
      case kLatch:
        latched = current = entry.table;
        break;
      case kBinaryShift: {
        // The last codeword is padded with ones, which read as a binary
        // shift in the Upper, Lower and Mixed tables: a shift cut short by
        // nothing but ones is that padding, and the text is complete.
        const int32_t shift_start = cursor - 5;
        const auto padding_only = [&bits, shift_start] {
          for (int32_t i = shift_start; i < bits.size; ++i) {
            if (!bits.Get(i)) return false;
          }
          return true;
        };
        int32_t length;
        if (!ReadBitsFromBitVector(bits, &cursor, 5, &length)) return padding_only();
        if (length == 0) {
          if (!ReadBitsFromBitVector(bits, &cursor, 11, &length)) return padding_only();
          // Long form: 11 bits holding 2 mean 33 bytes.
          length += 31;
        }
        std::string bytes;
        for (int32_t i = 0; i < length; ++i) {
          int32_t byte;
          if (!ReadBitsFromBitVector(bits, &cursor, 8, &byte)) return padding_only();
          bytes.push_back(static_cast<char>(byte));
        }
        text->append(DecodeText(bytes, 0, factory));
        current = latched;
        break;
      }
    }
  }
}

// Reads the grid from `modules`; candidate.modules is not consulted. The text is built in a local
// and `out` is written after the last check, which keeps it untouched on failure.
bool AztecDecoder::Decode(const AztecCandidate& candidate, const std::vector<uint8_t>& modules,
                          StringFactory* factory, BarcodeCandidate* out) {
  BitVector raw;
  if (!ExtractBits(modules, candidate.compact(), candidate.layers, &raw)) return false;
  int32_t size;
  const GaloisField& field = FieldForLayers(candidate.layers, &size);
  const int32_t n = raw.size / size;
  if (candidate.data_codewords < 1 || n < candidate.data_codewords) return false;
  // Bits that do not fill a codeword sit at the front: 104 raw bits in six-bit codewords give n =
  // 17, and the first 2 are skipped.
  int32_t cursor = raw.size % size;
  std::vector<int32_t> codewords(n);
  for (int32_t i = 0; i < n; ++i) {
    ReadBitsFromBitVector(raw, &cursor, size, &codewords[i]);
  }
  if (!ReedSolomonDecoder::Decode(field, n - candidate.data_codewords, &codewords)) return false;
  const int32_t all_ones = (1 << size) - 1;
  BitVector data;
  for (int32_t i = 0; i < candidate.data_codewords; ++i) {
    const int32_t value = codewords[i];
    if (value == 0 || value == all_ones) return false;
    // The last bit was stuffed after a run of equal bits and is dropped: with six bits, 000001
    // yields five zeros and 111110 five ones.
    if (value == 1 || value == all_ones - 1) {
      for (int32_t b = 0; b < size - 1; ++b) data.Append(value > 1);
    } else {
      for (int32_t b = size - 1; b >= 0; --b) data.Append((value >> b) & 1);
    }
  }
  std::string text;
  if (!DecodeCharacters(data, factory, &text)) return false;
  out->format = kFormatAztec;
  out->rawValue = std::move(text);
  return true;
}

}  // namespace barcode
