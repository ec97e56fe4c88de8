/*
 * Walks UTF-8 text through table-driven state machines to look up a character's value, find how
 * far text is acceptable, or rewrite it into another buffer. Each byte picks an entry in the
 * current row: inside a character, a value below kExitIllegalStructure names the next row, while
 * values from there up are exit codes that end or interrupt the walk. Row offsets below
 * start_block_size mean the walk stands between characters, which tells Scan and Replace where to
 * back up to.
 */
#include "util/utf8/internal/utf8statetable.h"

#include <string.h>

#include "base/logging.h"

namespace utf8_state_tables {
namespace {

// Bytes of the character a lead byte starts (continuation bytes count 1).
int CharLength(uint8_t lead) {
  // Indexed by the lead's top four bits: 0xE3 gives 14, so 3 bytes.
  static const uint8_t kLen[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 3, 4};
  return kLen[lead >> 4];
}

uint32_t Load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The entry at row offset `row` (relative to the start row) and column `b`,
// or an illegal structure when that lies outside the table.
template <typename Table>
uint32_t Entry(const Table& t, uint32_t row, uint32_t b) {
  uint32_t index = t.start_row + row + b;
  return index < t.entry_count ? t.entries[index] : kExitIllegalStructure;
}

// The final entry of an n-byte character, or -1 when a step before the
// last byte exits (an ill-formed character) or n exceeds len.
template <typename Table>
int64_t Lookup(const Table& t, const uint8_t* s, int len, int n) {
  if (n > len) return -1;
  uint32_t e = Entry(t, 0, s[0]);
  for (int i = 1; i < n; ++i) {
    if (e >= kExitIllegalStructure) return -1;
    e = Entry(t, e << t.row_shift, s[i]);
  }
  return e;
}

// Skips what the fast path can: blocks whose bytes all continue the scan.
const uint8_t* FastPath(const UTF8StateTable& t, const uint8_t* p, const uint8_t* end) {
  if (t.fast_stop == nullptr) return p;
  while (end - p >= 8) {
    uint32_t f = Load32(p), g = Load32(p + 4);
    uint32_t test = (f - t.fast_sub_mask) | (f + t.fast_add_mask) | (g - t.fast_sub_mask) |
                    (g + t.fast_add_mask);
    if ((test & 0x80808080u) == 0) {
      p += 8;
      continue;
    }
    // A set high bit only means the quick arithmetic could not clear the block; the byte table
    // decides, and may still let all eight through.
    bool f_clear = !(t.fast_stop[p[0]] | t.fast_stop[p[1]] | t.fast_stop[p[2]] |
                     t.fast_stop[p[3]]);
    if (!f_clear) break;
    bool g_clear = !(t.fast_stop[p[4]] | t.fast_stop[p[5]] | t.fast_stop[p[6]] |
                     t.fast_stop[p[7]]);
    if (!g_clear) return p + 4;
    p += 8;
  }
  return p;
}

}  // namespace

int LookupChar(const UTF8StateTable& table, const uint8_t* s, int len) {
  if (len <= 0) return 0;
  int64_t e = Lookup(table, s, len, CharLength(s[0]));
  return e < 0 || e >= kExitIllegalStructure ? 0 : static_cast<int>(e);
}

int LookupAndAdvance16(const UTF8StateTable16& table, const uint8_t** cursor, int* remaining) {
  if (*remaining <= 0) return 0;
  int n = CharLength((*cursor)[0]);
  // A character cut off by the end of input is passed one byte at a time, whereas an ill-formed
  // one that fits is passed whole. Either way the cursor moves, so a loop on the remaining count
  // ends.
  if (n > *remaining) {
    *cursor += 1;
    *remaining -= 1;
    return 0;
  }
  int64_t e = Lookup(table, *cursor, *remaining, n);
  int value = e < 0 ? 0 : static_cast<int>(e & 0xFF);
  *cursor += n;
  *remaining -= n;
  return value;
}

int Scan(const UTF8StateTable& t, const uint8_t* s, int len, int* consumed) {
  *consumed = 0;
  if (len <= 0) return kExitOK;
  const uint8_t* p = s;
  const uint8_t* end = s + len;
  while (true) {
    p = FastPath(t, p, end);
    const uint8_t* slow_start = p;
    const uint8_t* char_start = p;
    uint32_t row = 0;
    // If the fast path took all the input, the loop below does not run and this kExitOK becomes
    // the result.
    uint32_t e = kExitOK;
    while (p < end) {
      if (row < t.start_block_size) char_start = p;
      e = Entry(t, row, *p++);
      if (e >= kExitIllegalStructure) break;
      row = e << t.row_shift;
    }
    if (e < kExitIllegalStructure) {  // the input ended
      if (row >= t.start_block_size) {
        *consumed = static_cast<int>(char_start - s);
        return kExitIllegalStructure;
      }
      *consumed = len;
      return kExitOK;
    }
    // Backs up to the start of the character that caused the exit, so the consumed count stops
    // just before it.
    p = char_start;
    if (e == kExitDoAgain) {
      CHECK(p > slow_start) << "Internal error: scan did not advance.";
      continue;
    }
    *consumed = static_cast<int>(p - s);
    return static_cast<int>(e);
  }
}

int ScanValid(const UTF8StateTable& t, const uint8_t* s, int len, int* consumed) {
  int done = 0;
  while (true) {
    // Eight bytes with clear high bits are all ASCII, thus whole characters, and done stays on a
    // character boundary.
    while (len - done >= 8 && ((Load32(s + done) | Load32(s + done + 4)) & 0x80808080u) == 0) {
      done += 8;
    }
    int n = 0;
    int e = Scan(t, s + done, len - done, &n);
    done += n;
    if (e != kExitDoAgain) {
      *consumed = done;
      return e;
    }
  }
}

// Copies each byte first and then lets an exit code rewrite what was copied. The char_in and
// char_out pointers mark where the current character began on both sides, so a stop can drop its
// half-done output.
int Replace(const UTF8StateTable& t, const uint8_t* src, int src_len, uint8_t* dst, int dst_len,
            int* bytes_consumed, int* filled, int* changed) {
  *bytes_consumed = 0;
  *filled = 0;
  *changed = 0;
  if (dst_len < src_len) return kExitDstSpaceFull;
  const uint8_t* p = src;
  const uint8_t* end = src + src_len;
  uint8_t* o = dst;
  uint8_t* dst_end = dst + dst_len;
  const uint8_t* char_in = p;
  uint8_t* char_out = o;
  const uint32_t block = 1u << t.row_shift;
  uint32_t row = 0;
  int code = kExitOK;
  while (p < end) {
    if (row < t.start_block_size) {
      char_in = p;
      char_out = o;
    }
    if (o >= dst_end) {
      code = kExitDstSpaceFull;
      break;
    }
    uint8_t b = *p++;
    *o++ = b;
    uint32_t e = Entry(t, row, b);
    if (e < kExitIllegalStructure) {
      row = e << t.row_shift;
      continue;
    }
    // Replacement bytes stored in the row blocks after the current row, the
    // nearest block giving the last byte.
    auto write_from_blocks = [&](int remove, int count) {
      o -= remove;
      for (int k = count; k >= 1; --k) *o++ = static_cast<uint8_t>(Entry(t, row + k * block, b));
    };
    bool stop = false;
    switch (e) {
      case kExitReplace1:
      case kExitReplace2:
      case kExitReplace3: {
        int n = static_cast<int>(e) - kExitReplace1 + 1;
        write_from_blocks(n, n);
        break;
      }
      case kExitReplace21:
        write_from_blocks(2, 1);
        break;
      case kExitReplace31:
        write_from_blocks(3, 1);
        break;
      case kExitReplace32:
        write_from_blocks(3, 2);
        break;
      case kExitReplace1S0:
        o[-1] = static_cast<uint8_t>(Entry(t, row + 256, b));
        break;
      case kExitReplaceOffset1:
      case kExitReplaceOffset2:
      case kExitSpecial: {
        // The start row spans 256 entries even when blocks are narrower. With row_shift 6, the
        // block after row 0 lies 256 entries on, but the block after a later row only 64.
        uint32_t next_block = row + (row < t.start_block_size && block < 256 ? 256 : block);
        uint32_t index = Entry(t, next_block, b);
        // The second block supplies the high byte: 0x34 and 0x12 make index 0x1234.
        if (e == kExitReplaceOffset2) index += 256 * Entry(t, next_block + block, b);
        // A record is four bytes: {0x83, 2, 0x10, 0x01} removes 3 output bytes, asks for a new
        // state (top bit of the first byte) and copies 2 bytes of text from offset 0x0110. A top
        // bit in the second byte means that the following record describes the text.
        const uint8_t* rec = t.replacement_records + 4 * index;
        int remove = rec[0] & 0x7F;
        bool new_state = (rec[0] & 0x80) != 0;
        const uint8_t* text_rec = (rec[1] & 0x80) ? rec + 4 : rec;
        int text_len = text_rec[1] & 0x7F;
        const uint8_t* text = t.replacement_bytes + (text_rec[2] | text_rec[3] << 8);
        if (o - remove + text_len > dst_end) {
          stop = true;
          code = kExitDstSpaceFull;
          break;
        }
        o -= remove;
        memcpy(o, text, static_cast<size_t>(text_len));
        o += text_len;
        row = new_state ? static_cast<uint32_t>(text[text_len]) << t.row_shift : 0;
        ++*changed;
        // EF BE 9E and EF BE 9F are the half-width voiced and semi-voiced sound marks. They are
        // folded into the output just written: HA, E3 83 8F, plus 2 is PA, E3 83 91.
        if (e == kExitSpecial && end - p >= 3 && p[0] == 0xEF && p[1] == 0xBE &&
            (p[2] == 0x9E || p[2] == 0x9F)) {
          uint8_t last_in = p[-1];
          if (p[2] == 0x9F) {  // semi-voiced mark
            if (last_in >= 0x8A && last_in <= 0x8E) {
              o[-1] = static_cast<uint8_t>(o[-1] + 2);
              p += 3;
            }
          } else if (last_in == 0x80) {
            // Adding 1 to TA, E3 82 BF, would leave the continuation-byte range; DA is E3 83 80,
            // so two bytes are set.
            o[-2] = 0x83;
            o[-1] = 0x80;
            p += 3;
          } else if (last_in == 0xB3) {
            o[-2] = 0x83;
            o[-1] = 0xB4;
            p += 3;
          } else {
            o[-1] = static_cast<uint8_t>(o[-1] + 1);
            p += 3;
          }
        }
        continue;
      }
      default:
        stop = true;
        code = static_cast<int>(e);
        break;
    }
    if (stop) break;
    ++*changed;
    row = 0;
  }
  if (code == kExitOK && row >= t.start_block_size) code = kExitIllegalStructure;
  // Any result but kExitOK takes both sides back to the start of the current character, so the two
  // counts end on matching boundaries.
  if (code != kExitOK) {
    p = char_in;
    o = char_out;
  }
  *bytes_consumed = static_cast<int>(p - src);
  *filled = static_cast<int>(o - dst);
  const int e = code;
  CHECK((e != kExitDoAgain) || (*bytes_consumed > 0))
      << "Internal error: GenericReplace source pointer did not advance.";
  return e;
}

}  // namespace utf8_state_tables
