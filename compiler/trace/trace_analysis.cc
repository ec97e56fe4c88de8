/*
 * Formats register trace records as text and writes one rename file per launched processor. A
 * record prints its location first and then its values, cut to the register's bit width and
 * reduced to one value when the block is uniform. WriteReport opens a file for each launch, then
 * routes each rename to the file of its target's processor, using the location printer for both
 * ends.
 */
#include "compiler/trace/trace_analysis.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <memory>

#include "base/logging.h"

namespace {

std::string JoinPath(const std::string& directory, const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  return directory + "/" + name;
}

void WriteValue(std::ostream& os, int64_t value, uint64_t mask, int width) {
  // Tested before masking, since the marker cut to 8 bits would otherwise print as the ordinary
  // value ff.
  if (value == RegisterTraceRecord::kUnknownValue) {
    os << std::string("xxxxxxxxxxxxxxxx").substr(0, width);
  } else {
    // The width applies to one insertion only and is set for each value. Hex and zero fill come
    // from the caller.
    os << std::setw(width) << (static_cast<uint64_t>(value) & mask);
  }
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const TraceLocation& location) {
  return os << "stage:" << location.stage << " pc:" << location.pc << " reg:" << location.reg;
}

std::ostream& operator<<(std::ostream& os, const RegisterTraceRecord& record) {
  os << record.location << " bits:" << record.bits;
  if (record.source.pc != TraceLocation::kNoPc) os << " (" << record.source << ")";
  if (record.launch != -1) os << " launch:" << record.launch;

  // Shifting a 64-bit one by 64 is undefined, so widths from 64 up take all ones. 10 bits give the
  // mask 3ff.
  const uint64_t mask =
      record.bits >= 64 ? ~uint64_t{0} : (record.bits <= 0 ? 0 : (uint64_t{1} << record.bits) - 1);
  // One digit per started group of four bits: 10 bits need 3 digits. The cap of 16 matches the
  // 64-bit values.
  int width = (record.bits + 3) / 4;
  width = width < 0 ? 0 : (width > 16 ? 16 : width);
  int64_t columns = record.columns;
  int64_t rows = record.rows;
  CHECK(!record.values.empty());
  bool single = columns <= 0 || rows <= 0;
  if (!single) {
    CHECK_GE(static_cast<int64_t>(record.values.size()), rows * columns);
    single = true;
    // Values are compared after masking: 11 and 21 in hex, at 4 bits, are both 1 and print once.
    const uint64_t first = static_cast<uint64_t>(record.values[0]) & mask;
    for (int64_t i = 0; i < rows * columns && single; ++i) {
      single = (static_cast<uint64_t>(record.values[i]) & mask) == first;
    }
  }
  if (single) columns = rows = 1;

  os << std::hex << std::setfill('0');
  if (single) {
    os << " ";
    WriteValue(os, record.values[0], mask, width);
  } else {
    for (int64_t i = 0; i < rows; ++i) {
      os << "\n";
      for (int64_t j = 0; j < columns; ++j) {
        if (j > 0) os << " ";
        WriteValue(os, record.values[i * columns + j], mask, width);
      }
    }
  }
  // Text that follows the record is decimal and space-filled again.
  return os << std::dec << std::setfill(' ');
}

void TraceAnalysis::WriteReport(const std::map<int32_t, TraceLaunch>& launches,
                                const std::map<TraceLocation, TraceLocation>& renames,
                                const std::string& trace_directory) {
  std::map<int32_t, std::unique_ptr<std::ofstream>> streams;
  // Creates the stream on first use but leaves it closed. Only the launch loop opens files.
  auto stream_of = [&streams](int32_t stp_id) -> std::ofstream& {
    auto& stream = streams[stp_id];
    if (!stream) stream = std::make_unique<std::ofstream>();
    return *stream;
  };
  for (const auto& [stp_id, launch] : launches) {
    char name[128];
    std::snprintf(name, sizeof(name), "stp%i_launch%i.rename", stp_id, launch.launch);
    std::ofstream& os = stream_of(stp_id);
    if (!os.is_open()) os.open(JoinPath(trace_directory, name), std::ios::out | std::ios::trunc);
    CHECK(os.good());
    os << "NAME " << launch.name;
    if (launch.tag != 0) os << "@" << launch.tag;
    os << std::endl;
  }
  // The map is sorted by source location, so lines come out in that order. Stages compare as text,
  // which puts "10" before "2".
  for (const auto& [from, to] : renames) {
    // A stream never opened swallows the line: renames of STPs that did not
    // run are dropped.
    stream_of(std::atoi(to.stage.c_str())) << from << " " << to << "\n";
  }
}
