/*
 * Turns the run lengths of a PDF417 symbol into a grid of codewords and decodes it. The indicator
 * columns at both sides are read first and vote on the row count, column count and error
 * correction level. Data columns follow from left to right, using hits already found nearby to
 * guess where to look. Row numbers then spread from the cleaned indicators to the data hits, each
 * cell takes its most voted value, and unread cells go to error correction as erasures. Setting a
 * hit's value to -1 discards it for the later steps, so cleaning, reconciling and voting must run
 * in that order.
 */
#include "barcode/pdf417/codeword_grid.h"

#include <algorithm>
#include <cstdlib>

#include "barcode/pdf417/codeword_matcher.h"
#include "barcode/pdf417/pdf417_decoder.h"
#include "barcode/pdf417/pdf417_error_correction.h"

namespace barcode {

namespace {

// Each value / 30 covers three rows, and the bucket (0, 3 or 6) picks one of them: value 65 in
// bucket 3 is row 2 * 3 + 1 = 7.
int32_t IndicatorRow(const CodewordHit& hit) { return (hit.value / 30) * 3 + hit.bucket / 3; }

// Which of the three indicator kinds a hit of this row carries.
int32_t IndicatorKind(const CodewordColumn& column, const CodewordHit& hit) {
  // Kind 0 carries the upper part of the row count, 1 the error correction level and the lower
  // part, 2 the column count. The right side is shifted, so row 0 has kind 0 on the left and kind
  // 2 on the right.
  return (hit.row_number + (column.is_left ? 0 : 2)) % 3;
}

void DropInconsistentIndicators(CodewordColumn* column, const SymbolDimensions& d) {
  for (CodewordHit& hit : column->hits) {
    if (hit.empty()) continue;
    if (hit.row_number > d.row_count) {
      hit.value = -1;
      continue;
    }
    const int32_t v = hit.value % 30;
    const int32_t k = IndicatorKind(*column, hit);
    // With v = 5, kind 0 stands for an upper part of 16. With v = 17, kind 1 stands for level 5
    // and a lower part of 2, so those two make 18 rows.
    const bool keep = (k == 0 && v * 3 + 1 == d.row_count_upper) ||
                      (k == 1 && v / 3 == d.ec_level && v % 3 == d.row_count_lower) ||
                      (k == 2 && v + 1 == d.column_count);
    if (!keep) hit.value = -1;
  }
}

// Walks down the lines and keeps row numbers that do not fall. Starting barcode_row at -1 makes a
// first hit in row 0 an ordinary step of one.
void CleanIndicatorColumn(CodewordColumn* column, const SymbolDimensions& d) {
  DropInconsistentIndicators(column, d);
  std::vector<CodewordHit>& hits = column->hits;
  int32_t barcode_row = -1, max_height = 1, height = 0;
  for (int32_t i = 0; i < static_cast<int32_t>(hits.size()); ++i) {
    CodewordHit& hit = hits[i];
    if (hit.empty()) continue;
    const int32_t r = hit.row_number;
    const int32_t diff = r - barcode_row;
    if (diff == 1) {
      // The tallest row so far, in lines, is updated only on a step to the next row; it sets how
      // large a gap a later jump needs.
      max_height = std::max(max_height, height);
      height = 1;
      barcode_row = r;
    } else if (diff == 0) {
      ++height;
    } else if (diff < 0) {
      hit.value = -1;
    } else if (i < diff || r >= d.row_count) {
      hit.value = -1;
    } else {
      // A jump over rows is believed only if enough empty lines lie above it. With max_height 5
      // and diff 2, 2 * 3 = 6 lines are looked at, and one hit among them drops this one. The test
      // checked >= i also keeps i - k from going below 0.
      const int32_t checked = diff * (max_height > 2 ? max_height - 2 : 1);
      bool clear = checked >= i;
      for (int32_t k = 1; !clear && k <= checked; ++k) clear = !hits[i - k].empty();
      if (clear) {
        hit.value = -1;
      } else {
        barcode_row = r;
        height = 1;
      }
    }
  }
}

// Looks up to four lines away, the line above before the one below at each distance. The result
// points into the column's own hits, or is null when all those lines are empty.
const CodewordHit* NearbyCodeword(const CodewordColumn& column, int32_t i) {
  const std::vector<CodewordHit>& hits = column.hits;
  const int32_t lines = static_cast<int32_t>(hits.size());
  if (!hits[i].empty()) return &hits[i];
  for (int32_t d = 1; d <= 4; ++d) {
    if (i - d >= 0 && !hits[i - d].empty()) return &hits[i - d];
    if (i + d < lines && !hits[i + d].empty()) return &hits[i + d];
  }
  return nullptr;
}

// The row a hit takes from an indicator row r; see ReconcileStep.
int32_t AcceptIndicatorRow(int32_t r, int32_t count, CodewordHit* hit) {
  if (hit->HasValidRow()) return count;
  if (r >= 0 && hit->bucket == (r % 3) * 3) {
    hit->row_number = r;
    return 0;
  }
  return count + 1;
}

// Copies the row of the first neighbour with a valid row and the same bucket. Adjacent rows use
// different buckets, so a hit from the row directly above or below cannot be copied by mistake.
// Without such a neighbour the hit stays as it is.
void ReconcileRowFromNeighbours(std::vector<CodewordColumn>* columns, int32_t j, int32_t i) {
  CodewordHit& hit = (*columns)[j].hits[i];
  const int32_t lines = static_cast<int32_t>((*columns)[j].hits.size());
  // (column offset, line offset) in the order tried.
  static const int32_t kNeighbours[14][2] = {{0, -1},  {0, 1},  {-1, 0}, {1, 0},  {-1, -1},
                                             {1, -1},  {-1, 1}, {1, 1},  {0, -2}, {0, 2},
                                             {-1, -2}, {1, -2}, {-1, 2}, {1, 2}};
  for (const auto& n : kNeighbours) {
    const int32_t c = j + n[0], l = i + n[1];
    if (c < 0 || c >= static_cast<int32_t>(columns->size()) || l < 0 || l >= lines) continue;
    const CodewordHit& other = (*columns)[c].hits[l];
    if (!other.empty() && other.HasValidRow() && other.bucket == hit.bucket) {
      hit.row_number = other.row_number;
      return;
    }
  }
}

// Runs one round of row assignment: lines where both indicators agree, then from the left, from
// the right, and finally from neighbours. The result is counted before the neighbour pass, so the
// caller needs another round to see its effect. A hit missed from both sides counts twice.
int32_t ReconcileStep(std::vector<CodewordColumn>* columns, int32_t column_count) {
  CodewordColumn& left = (*columns)[0];
  CodewordColumn& right = (*columns)[column_count + 1];
  const int32_t lines = static_cast<int32_t>(left.hits.size());
  for (int32_t i = 0; i < lines; ++i) {
    const CodewordHit& l = left.hits[i];
    const CodewordHit& r = right.hits[i];
    if (l.empty() || r.empty() || l.row_number != r.row_number) continue;
    for (int32_t c = 1; c <= column_count; ++c) {
      CodewordHit& hit = (*columns)[c].hits[i];
      if (hit.empty()) continue;
      // Two agreeing indicators override a row set earlier, and a hit whose bucket does not fit
      // that row is discarded.
      hit.row_number = l.row_number;
      if (!hit.HasValidRow()) hit.value = -1;
    }
  }
  int32_t unsettled = 0;
  for (int32_t i = 0; i < lines; ++i) {
    if (left.hits[i].empty()) continue;
    const int32_t r = left.hits[i].row_number;
    int32_t count = 0;
    for (int32_t c = 1; c <= column_count && count < 2; ++c) {
      CodewordHit& hit = (*columns)[c].hits[i];
      if (hit.empty()) continue;
      count = AcceptIndicatorRow(r, count, &hit);
      if (!hit.HasValidRow()) ++unsettled;
    }
  }
  for (int32_t i = 0; i < lines; ++i) {
    if (right.hits[i].empty()) continue;
    const int32_t r = right.hits[i].row_number;
    int32_t count = 0;
    for (int32_t c = column_count + 1; c >= 1 && count < 2; --c) {
      CodewordHit& hit = (*columns)[c].hits[i];
      if (hit.empty()) continue;
      count = AcceptIndicatorRow(r, count, &hit);
      if (!hit.HasValidRow()) ++unsettled;
    }
  }
  if (unsettled == 0) return 0;
  for (int32_t c = 1; c <= column_count; ++c) {
    for (int32_t i = 0; i < lines; ++i) {
      const CodewordHit& hit = (*columns)[c].hits[i];
      if (!hit.empty() && !hit.HasValidRow()) ReconcileRowFromNeighbours(columns, c, i);
    }
  }
  return unsettled;
}

}  // namespace

// Returns all values that share the highest count, so a tie gives several; without votes the
// result is empty. Callers take element 0 and must rule out the empty case first.
std::vector<int32_t> ValueVotes::MostVoted() const {
  std::vector<int32_t> best;
  int32_t most = 0;
  for (const auto& [value, count] : counts_) {
    if (count > most) {
      most = count;
      best.assign(1, value);
    } else if (count == most) {
      best.push_back(value);
    }
  }
  return best;
}

// Reads the eight runs of one codeword that starts near x, or ends near x when left_to_right is
// false. A bar edge may be off by two pixels: for x = 100 it must lie in 98..102.
std::optional<CodewordHit> DetectCodeword(const RunLengthImage& rli, int32_t line, int32_t x,
                                          bool left_to_right, int32_t min_w, int32_t max_w) {
  const RunList& runs = rli.LineRuns(line);
  const int32_t n = static_cast<int32_t>(runs.lengths.size());
  if (n < 9) return std::nullopt;
  // Starts ascend, so the first dark run starting at x - 2 or later is the
  // only one that can qualify.
  int32_t k = static_cast<int32_t>(std::lower_bound(runs.starts.begin(), runs.starts.end(), x - 2) -
                                   runs.starts.begin());
  // Bars have odd indices. From a space the next bar is taken, which must still start by x + 2.
  if (k % 2 == 0) ++k;
  if (k >= n || runs.starts[k] > x + 2) return std::nullopt;
  // Reading leftwards, k is the bar after the codeword, so the codeword begins eight runs earlier.
  // The next check asks for a run on both sides of it.
  const int32_t first = left_to_right ? k : k - 8;
  if (first < 1 || first + 8 >= n) return std::nullopt;
  int32_t widths[8];
  int64_t total = 0;
  for (int32_t e = 0; e < 8; ++e) {
    widths[e] = runs.lengths[first + e];
    total += widths[e];
  }
  // Widened to 64 bits so that the margin of 2 cannot overflow for extreme limits.
  if (total < static_cast<int64_t>(min_w) - 2 || total > static_cast<int64_t>(max_w) + 2) {
    return std::nullopt;
  }
  const int32_t pattern = CodewordPatternFromWidths(widths);
  const int32_t value = CodewordFromPattern(pattern);
  if (value < 0) return std::nullopt;
  int32_t m[8];
  PatternElementWidths(pattern, m);
  CodewordHit hit;
  hit.start_x = runs.starts[first];
  hit.end_x = hit.start_x + static_cast<int32_t>(total);
  hit.value = value;
  hit.row_number = -1;
  // Only the four bars count: widths of 5, 1, 1 and 2 modules give (5 - 1 + 1 - 2 + 9) % 9 = 3.
  // Adding 9 avoids a negative remainder.
  hit.bucket = (m[0] - m[2] + m[4] - m[6] + 9) % 9;
  return hit;
}

CodewordColumn BuildIndicatorColumn(const RunLengthImage& rli, int32_t x0, bool is_left,
                                    int32_t min_w, int32_t max_w) {
  CodewordColumn column;
  column.is_left = is_left;
  const int32_t lines = rli.LineCount();
  column.hits.assign(lines, CodewordHit{});
  int32_t x = x0;
  for (int32_t i = 0; i < lines; ++i) {
    std::optional<CodewordHit> hit = DetectCodeword(rli, i, x, is_left, min_w, max_w);
    if (!hit) continue;
    hit->row_number = IndicatorRow(*hit);
    column.hits[i] = *hit;
    // The next line is searched from this hit's outer edge, which follows a slanted symbol. A line
    // without a hit leaves x unchanged.
    x = is_left ? hit->start_x : hit->end_x;
  }
  return column;
}

// Lets each hit vote according to its kind and needs at least one vote for all four quantities. On
// success it also discards the hits in this column that contradict the result.
std::optional<SymbolDimensions> ReadSymbolDimensions(CodewordColumn* column) {
  ValueVotes upper, lower, ec, columns;
  for (CodewordHit& hit : column->hits) {
    if (hit.empty()) continue;
    hit.row_number = IndicatorRow(hit);
    const int32_t v = hit.value % 30;
    const int32_t k = IndicatorKind(*column, hit);
    if (k == 0) {
      upper.Add(v * 3 + 1);
    } else if (k == 1) {
      ec.Add(v / 3);
      lower.Add(v % 3);
    } else {
      columns.Add(v + 1);
    }
  }
  if (upper.empty() || lower.empty() || ec.empty() || columns.empty()) return std::nullopt;
  SymbolDimensions d;
  d.column_count = columns.MostVoted()[0];
  d.ec_level = ec.MostVoted()[0];
  d.row_count_upper = upper.MostVoted()[0];
  d.row_count_lower = lower.MostVoted()[0];
  d.row_count = d.row_count_upper + d.row_count_lower;
  if (d.column_count < 1 || d.row_count < 3 || d.row_count > 90) return std::nullopt;
  DropInconsistentIndicators(column, d);
  return d;
}

bool DecodeSymbolRows(const RunLengthImage& rli, int32_t left_x, int32_t right_x, int32_t min_w,
                      int32_t max_w, StringFactory* factory, BarcodeCandidate* candidate) {
  if (left_x < 0 || right_x >= rli.LineLength()) return false;
  const int32_t lines = rli.LineCount();
  CodewordColumn left = BuildIndicatorColumn(rli, left_x, true, min_w, max_w);
  CodewordColumn right = BuildIndicatorColumn(rli, right_x, false, min_w, max_w);
  std::optional<SymbolDimensions> found = ReadSymbolDimensions(&left);
  // The right column is asked only when the left one gives no usable dimensions.
  if (!found) found = ReadSymbolDimensions(&right);
  if (!found) return false;
  const SymbolDimensions d = *found;
  const int32_t column_count = d.column_count;
  std::vector<CodewordColumn> columns(column_count + 2);
  columns[0] = std::move(left);
  columns[column_count + 1] = std::move(right);
  for (int32_t j = 1; j <= column_count; ++j) {
    CodewordColumn& column = columns[j];
    column.hits.assign(lines, CodewordHit{});
    int32_t last_start = -1;
    for (int32_t i = 0; i < lines; ++i) {
      auto usable = [right_x](int32_t x) { return x >= 0 && x <= right_x; };
      int32_t x = -1;
      const CodewordHit& previous = columns[j - 1].hits[i];
      // Guesses for x, best first: the end of the codeword to the left on this line, a start in
      // this column up to four lines away, a nearby end in the previous column, and the last x
      // that worked here.
      if (!previous.empty() && usable(previous.end_x)) {
        x = previous.end_x;
      } else if (const CodewordHit* near = NearbyCodeword(column, i);
                 near != nullptr && usable(near->start_x)) {
        x = near->start_x;
      } else if (const CodewordHit* near_previous = NearbyCodeword(columns[j - 1], i);
                 near_previous != nullptr && usable(near_previous->end_x)) {
        x = near_previous->end_x;
      } else if (last_start >= 0) {
        x = last_start;
      } else {
        continue;
      }
      std::optional<CodewordHit> hit = DetectCodeword(rli, i, x, true, min_w, max_w);
      if (!hit) continue;
      column.hits[i] = *hit;
      const int32_t width = hit->end_x - hit->start_x;
      // The accepted width range grows with each hit and carries over to later lines and columns.
      min_w = std::min(min_w, width);
      max_w = std::max(max_w, width);
      last_start = x;
    }
  }
  // Done after the data columns are read, so left hits with a doubtful row could still guide the
  // search for x.
  CleanIndicatorColumn(&columns[0], d);
  CleanIndicatorColumn(&columns[column_count + 1], d);
  int32_t previous = 928;
  while (true) {
    const int32_t unsettled = ReconcileStep(&columns, column_count);
    // Another round runs only while the count falls, so the loop must end.
    if (unsettled <= 0 || unsettled >= previous) break;
    previous = unsettled;
  }
  std::vector<ValueVotes> votes(static_cast<size_t>(d.row_count) * (column_count + 2));
  for (int32_t c = 0; c < column_count + 2; ++c) {
    for (const CodewordHit& hit : columns[c].hits) {
      if (hit.empty() || hit.row_number < 0) continue;
      // Also keeps the index into votes within the table.
      if (hit.row_number >= d.row_count) return false;
      votes[static_cast<size_t>(hit.row_number) * (column_count + 2) + c].Add(hit.value);
    }
  }
  // Level 2 gives 8 check codewords. Levels read from an indicator go up to 9, which would give
  // 1024 and is refused below.
  const int64_t ec_count64 = int64_t{1} << (d.ec_level + 1 > 30 ? 30 : d.ec_level + 1);
  const int64_t calculated = static_cast<int64_t>(column_count) * d.row_count - ec_count64;
  ValueVotes& first = votes[1];
  if (first.empty() && (calculated < 1 || calculated > 928)) return false;
  // Cell 0 holds the number of data codewords, which the dimensions also yield: 4 columns and 10
  // rows at level 2 give 40 - 8 = 32. It counts as one vote, so another value read on several
  // lines still wins.
  if (calculated >= 1 && calculated <= 928) first.Add(static_cast<int32_t>(calculated));
  const int32_t total = column_count * d.row_count;
  std::vector<int32_t> codewords(total, 0);
  std::vector<int32_t> erasures;
  for (int32_t r = 0; r < d.row_count; ++r) {
    for (int32_t k = 0; k < column_count; ++k) {
      const std::vector<int32_t> best =
          votes[static_cast<size_t>(r) * (column_count + 2) + k + 1].MostVoted();
      const int32_t position = r * column_count + k;
      if (best.empty()) {
        erasures.push_back(position);
      } else {
        codewords[position] = best[0];
      }
    }
  }
  if (ec_count64 > 512) return false;
  const int32_t ec_count = static_cast<int32_t>(ec_count64);
  if (static_cast<int32_t>(erasures.size()) > ec_count / 2 + 3) return false;
  const std::vector<int32_t> received = codewords;
  if (CorrectPdf417Errors(PrimeField::Pdf417(), ec_count, erasures, &codewords) < 0) return false;
  // Unread cells hold 0, and an array of mostly zeros is close to the
  // all-zero codeword: a decoder that only corrects errors then "repairs" a
  // mostly unread grid into text that was never there. Accept a result
  // only within what errors and erasures together allow: twice the read
  // cells it changed plus the unread ones may not exceed the check
  // codewords.
  std::vector<bool> erased(total, false);
  for (int32_t p : erasures) erased[p] = true;
  int64_t read_errors = 0;
  for (int32_t p = 0; p < total; ++p) read_errors += !erased[p] && codewords[p] != received[p];
  // With 8 check codewords and 2 unread cells, 3 changed cells give 6 + 2 = 8 and pass; a fourth
  // gives 10 and fails.
  if (2 * read_errors + static_cast<int64_t>(erasures.size()) > ec_count) return false;
  if (total < 4 || codewords[0] > total) return false;
  // A length of 0 is replaced by the one the dimensions imply, provided data cells remain besides
  // the check codewords.
  if (codewords[0] == 0) {
    if (ec_count >= total) return false;
    codewords[0] = total - ec_count;
  }
  return DecodePdf417Codewords(codewords, factory, candidate);
}

}  // namespace barcode
