// Byte-driven UTF-8 state tables: compiled-in tables that classify, scan and
// rewrite UTF-8 text a byte at a time, without decoding code points.
//
// A table is rows of entries; the row of state v starts at
// start_row + (v << row_shift). An entry below 240 is the next state, 240 and
// above an exit code (below). A walk that is in a row at or beyond
// start_row + start_block_size is inside a multi-byte character.
#ifndef UTIL_UTF8_INTERNAL_UTF8STATETABLE_H_
#define UTIL_UTF8_INTERNAL_UTF8STATETABLE_H_

#include <stdint.h>

namespace utf8_state_tables {

enum ExitCode : int {
  kExitDstSpaceFull = 239,
  kExitIllegalStructure = 240,
  kExitOK = 241,
  kExitReject = 242,
  kExitReplace1 = 243,
  kExitReplace2 = 244,
  kExitReplace3 = 245,
  kExitReplace21 = 246,
  kExitReplace31 = 247,
  kExitReplace32 = 248,
  kExitReplaceOffset1 = 249,
  kExitReplaceOffset2 = 250,
  kExitReplace1S0 = 251,
  kExitSpecial = 252,
  kExitDoAgain = 253,
};

// Field order is part of the table format. Entries are 8-bit, or 16-bit for
// per-character value tables.
template <typename EntryType>
struct UTF8StateTableOf {
  uint32_t start_row;
  uint32_t start_block_size;
  uint32_t entry_count;
  int32_t max_growth;  // most output bytes a character's replacement adds
  int32_t row_shift;
  int32_t entry_bytes;  // sizeof(EntryType)
  uint32_t fast_sub_mask;
  uint32_t fast_add_mask;
  const EntryType* entries;
  // Replacement tables: 4-byte records and the bytes they point into.
  const uint8_t* replacement_records;
  const uint8_t* replacement_bytes;
  // Scanning tables: 0 for a byte that can never stop a scan.
  const uint8_t* fast_stop;
};
using UTF8StateTable = UTF8StateTableOf<uint8_t>;
using UTF8StateTable16 = UTF8StateTableOf<uint16_t>;

// The entry of the last byte of the character at `s` (its length from the
// lead byte), or 0 when fewer than `len` bytes hold it, the bytes are not
// well-formed, or the walk would leave the table.
int LookupChar(const UTF8StateTable& table, const uint8_t* s, int len);

// Looks up the character at *cursor in a 16-bit table and returns the low
// byte of its final entry; advances *cursor past the character and lowers
// *remaining. A character longer than *remaining gives 0 and advances by one
// byte; so does a walk that would leave the table.
int LookupAndAdvance16(const UTF8StateTable16& table, const uint8_t** cursor, int* remaining);

// Scans `s` while the table continues. Returns the exit code (kExitOK when
// all was consumed) and sets *consumed to the bytes before the character that
// stopped the scan; input that ends inside a character gives
// kExitIllegalStructure with that character not consumed.
int Scan(const UTF8StateTable& table, const uint8_t* s, int len, int* consumed);

// The structural validity scan: eight-byte ASCII blocks without the table,
// the rest with it.
int ScanValid(const UTF8StateTable& table, const uint8_t* s, int len, int* consumed);

// Copies `src` to `dst` rewriting characters as the table says. Stops with
// kExitDstSpaceFull (at once when dst_len < src_len; otherwise before the
// character that would not fit), kExitDoAgain (before a character the caller
// handles itself; never with nothing consumed, which is fatal), an illegal
// structure, or kExitOK. Sets the bytes consumed and written and the number
// of characters rewritten.
int Replace(const UTF8StateTable& table, const uint8_t* src, int src_len, uint8_t* dst,
            int dst_len, int* consumed, int* filled, int* changed);

}  // namespace utf8_state_tables

#endif  // UTIL_UTF8_INTERNAL_UTF8STATETABLE_H_
