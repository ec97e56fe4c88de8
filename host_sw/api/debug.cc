/*
 * Turns an STP debug description into text and writes it to standard output. For a job, the STP
 * and interrupt code select the description in its compiled graph, and the formatter walks the
 * operands in order. Quoted literals are copied; memory operands are parsed into a name and an
 * index, looked up in a fixed table, read through the device's HAL and formatted as hexadecimal.
 * Malformed or unknown operands are fatal, while a failed read does not stop the print. The device
 * must be initialised first.
 */
#include "host_sw/api/debug.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "base/fp.h"
#include "base/logging.h"
#include "compiler/mapping/ipu_target.h"
#include "hardware/hal/hal_interface.h"
#include "hardware/interfaces/buffer_description.h"
#include "host_sw/api/job.h"

// Letters up to the first digit form the name and the rest is the index, so sheet3 gives (sheet,
// 3). Without digits strtoul consumes nothing and returns 0, so t means the same as t0.
std::pair<std::string, int32_t> ParseDebugOperand(const std::string& op) {
  size_t i = 0;
  while (i < op.size() && !isdigit(static_cast<unsigned char>(op[i]))) {
    CHECK(::isalpha(static_cast<unsigned char>(op[i])))
        << "Only alphanum are legal: '" << op << "'";
    ++i;
  }
  const std::string name = op.substr(0, i);
  const char* digits = op.c_str() + i;
  char* end = nullptr;
  const int32_t index = static_cast<int32_t>(strtoul(digits, &end, 10));
  CHECK_EQ(0, *end) << "All characters must be consumed: '" << op << "'";
  return {name, index};
}

const DebugOperand& LookupDebugOperand(const std::string& name) {
  // Built on first use and never freed, so the returned references stay valid for the life of the
  // process. Each row holds halo, scalar and memory type, in that order.
  static const std::map<std::string, DebugOperand>* const table =
      new std::map<std::string, DebugOperand>{
          {"t", {false, false, STP_TEMP_REGISTER}},
          {"s", {true, false, STP_SHIFT_REGISTER}},
          {"spill", {false, false, STP_SPILL_MEMORY}},
          {"sheet", {true, false, STP_SHEET_MEMORY}},
          {"sspill", {false, true, STP_SCALAR_DATA_MEMORY}},
          {"sconst", {false, true, STP_SCALAR_CONSTANT_MEMORY}},
      };
  const auto& map = *table;
  auto itr = map.find(name);
  CHECK(map.end() != itr);
  return itr->second;
}

namespace {

// Reads `n` bytes of one operand into a zero-filled host description.
hardware::BufferDescription ReadOperand(HalInterface* hal, int32_t stp_id, int32_t memory_type,
                                        int32_t index, int64_t w, int64_t h, int64_t n) {
  hardware::BufferDescription desc =
      hardware::MakeBufferDescription(hardware::BUFFER_LAYOUT_TILED, w, h, 1, 16, 1);
  desc.AllocateHostMemory();
  memset(desc.GetBaseAddressAsPointer(), 0, static_cast<size_t>(desc.ComputeSize()));
  MemoryIdentifier id;
  id.node.type = STP_NODE;
  id.node.id = stp_id;
  id.memory.type = static_cast<IpuMemoryType>(memory_type);
  // Operands of one memory lie back to back, n bytes each: sconst4 with a 2-byte read starts at
  // byte 8.
  id.memory.offset = static_cast<int32_t>(index * n);
  DramBuffer dram = MakeDramBuffer(desc);
  const int r = hal->ReadBlobFromMemory(id, n, dram);
  if (r != 0) {
    LOG(ERROR) << "Reading STP " << stp_id << " memory " << memory_type << " for the debug print "
               << "failed: " << r;
    // Cleared a second time because a failed read may already have written part of the buffer.
    memset(desc.GetBaseAddressAsPointer(), 0, static_cast<size_t>(desc.ComputeSize()));
  }
  // The host memory passes to the caller, who has to free it.
  return desc;
}

}  // namespace

std::string FormatStpDebugText(OskAbstractDevice* device, int32_t stp_id,
                               const StpDebugDescription& description) {
  device->CheckInitialized();
  std::string text;
  const std::vector<std::string>& ops = description.operands;
  size_t i = 0;
  while (i < ops.size()) {
    const std::string& op = ops[i];
    if (!op.empty() && op[0] == '"') {
      // Drops the first and last characters; a lone quote gives an empty literal.
      std::string literal = op.size() >= 2 ? op.substr(1, op.size() - 2) : std::string();
      for (size_t k = 0; k < literal.size(); ++k) {
        if (literal[k] == '\\' && k + 1 < literal.size() && literal[k + 1] == 'n') {
          text += '\n';
          ++k;
        } else {
          text += literal[k];
        }
      }
      ++i;
      continue;
    }
    const auto parsed = ParseDebugOperand(op);
    const DebugOperand& row = LookupDebugOperand(parsed.first);
    bool halo = row.halo;
    bool pair = false;
    std::pair<std::string, int32_t> high_parsed;
    const DebugOperand* high_row = nullptr;
    // At width 32 the next memory operand supplies the high half, provided both are scalar or
    // neither is. Otherwise it is left for its own turn.
    if (description.element_width == 32 && i + 1 < ops.size() &&
        (ops[i + 1].empty() || ops[i + 1][0] != '"')) {
      high_parsed = ParseDebugOperand(ops[i + 1]);
      high_row = &LookupDebugOperand(high_parsed.first);
      if (high_row->scalar == row.scalar) {
        pair = true;
        // Both halves must be read at one size, so the halo is included only when both memories
        // have it: s0 paired with t0 is read without it.
        halo = row.halo && high_row->halo;
      }
    }
    device->CheckInitialized();
    const hardware::StpDescription& stp = device->target()->ipu_desc().stp_desc;
    const int64_t w = row.scalar ? 1 : stp.GetSheetWidth(halo);
    const int64_t h = row.scalar ? 1 : stp.GetSheetHeight(halo);
    const int64_t read_size = w * h * 2;
    HalInterface* hal = device->hal();
    hardware::BufferDescription buffer_lo =
        ReadOperand(hal, stp_id, row.memory_type, parsed.second, w, h, read_size);
    hardware::BufferDescription high;
    if (pair) {
      high = ReadOperand(hal, stp_id, high_row->memory_type, high_parsed.second, w, h, read_size);
    }
    // A sheet read must fill the host buffer exactly. Scalars are exempt, as they read just 2
    // bytes.
    if (!row.scalar) CHECK_EQ(read_size, buffer_lo.ComputeSize());
    base::ValueArray matrix;
    matrix.width = static_cast<int32_t>(w);
    matrix.height = static_cast<int32_t>(h);
    for (int64_t y = 0; y < h; ++y) {
      for (int64_t x = 0; x < w; ++x) {
        const int64_t hi = pair ? high.ReadComponent(x, y, 0) : 0;
        // High 0x7000 and low 0x0102 give 0x70000102. The mask stops bits above the low half from
        // reaching the high one.
        matrix.values.push_back((hi << 16) | (buffer_lo.ReadComponent(x, y, 0) & 0xFFFF));
      }
    }
    buffer_lo.FreeHostMemory();
    if (pair) high.FreeHostMemory();
    text += base::FormatValueArray(matrix, false, pair ? 32 : 16, nullptr);
    i += pair ? 2 : 1;
  }
  return text;
}

void PrintStpDebugInfo(OskAbstractDevice* device, int32_t stp_id,
                       const StpDebugDescription& description) {
  const std::string text = FormatStpDebugText(device, stp_id, description);
  // Written by length, so a percent sign in a literal is printed as it stands.
  fwrite(text.data(), 1, text.size(), stdout);
  fflush(stdout);
}

StpDebugDescription& GetStpDebugDescription(OskCompiledGraph* compiled_graph, int32_t stp_id,
                                            int32_t code) {
  // The lookup can insert, so it may change the graph.
  return compiled_graph->stp_debug_descriptions[stp_id][code];
}

void PrintStpDebugInfo(uint32_t stp_id, int32_t code, OskJob* job) {
  job->device->CheckInitialized();
  const int32_t stp = static_cast<int32_t>(stp_id);
  PrintStpDebugInfo(job->device, stp, GetStpDebugDescription(job->compiled_graph, stp, code));
}
