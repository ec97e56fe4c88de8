/*
 * Turns a built IPU description into readable text. DescribeIpu writes the identity, unit, stencil
 * processor and line-buffer lines itself, then calls one helper each for the network, the two MIPI
 * lists and the interrupts, so the order of its calls is the order of the output. The helpers
 * append to the caller's stream and keep no state between calls. The test compares this text
 * literally, down to spaces and punctuation, so a change of wording has to be made there as well.
 */
#include "tools/ipu_describe/describe.h"

#include <cstdint>
#include <vector>

namespace ipu_describe {
namespace {

using common::hardware::InterruptDescription;
using common::hardware::IpuInterruptType;
using hardware::IpuDescription;
using hardware::MipiInterfaceDescription;
using hardware::WideMeshNocDescription;

// Puts the whole list on one line and closes each entry with a semicolon, as in " 0: 4 streams
// from 0, dma 0;". An empty list prints "none" without one.
void Interfaces(const char* what, const std::vector<MipiInterfaceDescription>& list,
                std::ostream& os) {
  os << "mipi " << what << ":";
  if (list.empty()) os << " none";
  for (const MipiInterfaceDescription& i : list) {
    os << " " << i.interface_index << ": " << i.num_streams << " stream"
       << (i.num_streams == 1 ? "" : "s") << " from " << i.first_stream_index << ", dma "
       << i.first_dma_channel_id << ";";
  }
  os << "\n";
}

// Needs d.noc_desc to be set, as it is dereferenced at once.
void Network(const IpuDescription& d, std::ostream& os) {
  const hardware::NocDescription& noc = *d.noc_desc;
  const int32_t n = noc.num_noc_nodes_;
  // The pointer form of the cast gives null for another type instead of throwing, so every network
  // that is not a wide mesh is printed as a ring.
  const bool mesh = dynamic_cast<const WideMeshNocDescription*>(&noc) != nullptr;
  os << "network: " << (mesh ? "wide mesh" : "bidirectional ring") << ", " << n << " nodes"
     << " (node 0 the DMA engine, node k stencil processor k and line-buffer pool k)\n";
  if (mesh) {
    // Row r holds ids 2r - 1 and 2r; node 0 is alone in row 0.
    for (int32_t row = 0; 2 * row - 1 < n; ++row) {
      os << "  row " << row << ":";
      if (row == 0) {
        os << " 0";
      } else {
        // The second condition cuts off a last row that is not full: with 14 nodes, row 7 would
        // hold 13 and 14, but 14 is not below n, so 13 stands alone.
        for (int32_t id = 2 * row - 1; id <= 2 * row && id < n; ++id) os << " " << id;
      }
      os << "\n";
    }
  } else {
    os << "  clockwise:";
    const std::vector<int32_t>& ids = noc.clockwise_ids();
    // Only the first half of the list is printed; for the nine-node ring in the test that half
    // names each node once.
    for (size_t i = 0; i < ids.size() / 2; ++i) os << " " << ids[i];
    os << "\n";
  }
  os << "  dma to pool cost:";
  // The position in this list is the pool number, starting at pool 0: in "1 2 2 3" pool 3 costs 3.
  for (int32_t pool = 0; pool < n; ++pool) os << " " << noc.GetDmaToLbpCost(0, pool);
  os << "\n";
}

void Interrupts(const InterruptDescription& irq, std::ostream& os) {
  os << "interrupt ids: " << irq.num_interrupt_ids << " (bases: dma "
     << irq.dma_channel_interrupt_base << ", stp " << irq.stp_interrupt_base << ", bif "
     << irq.bif_interrupt_base << ", mmu " << irq.mmu_interrupt_base << ", mipi input "
     << irq.mipi_input_interrupt_base << ", mipi output " << irq.mipi_output_interrupt_base
     << ")\n";
  // Consecutive ids of one kind, as the interrupt description classifies them.
  int32_t first = 0;
  // Each pass prints one run and moves first past it, so the loop ends once every id is covered.
  // Ids 16 to 23 of one type print as "16-23"; id 24, alone in its type, prints without a dash.
  // The runs come from get_interrupt_type, not from the bases above, and a type found in two
  // separate stretches would get two lines.
  while (first < irq.num_interrupt_ids) {
    const IpuInterruptType type = irq.get_interrupt_type(first);
    int32_t last = first;
    while (last + 1 < irq.num_interrupt_ids && irq.get_interrupt_type(last + 1) == type) ++last;
    os << "  " << first;
    if (last != first) os << "-" << last;
    os << " " << type << "\n";
    first = last + 1;
  }
}

}  // namespace

void DescribeIpu(const IpuDescription& d, std::ostream& os) {
  os << "hardware id " << d.hardware_id << ", version " << d.hardware_version_major << "."
     << d.hardware_version_minor << "." << d.hardware_version_increment << ", isa " << d.isa_version
     << ", clock " << d.clock_period_ps << " ps" << (d.has_jqs ? ", jqs" : "") << "\n";
  // Interrupt lines are a separate figure from the interrupt ids printed at the end: the ring in
  // the test has 48 lines and 40 ids.
  os << "units: " << d.num_stencil_processors << " stencil processors, " << d.num_line_buffer_pools
     << " line-buffer pools, " << d.dma_desc.num_channels << " dma channels, " << d.num_interrupts
     << " interrupt lines\n";
  const hardware::StpDescription& stp = d.stp_desc;
  os << "stencil processor: " << stp.simd_width_ << "x" << stp.simd_height_ << " lanes, halo "
     << stp.halo_width_ << "x" << stp.halo_height_ << ", groups " << stp.lane_group_width_ << "x"
     << stp.lane_group_height_ << ", line-buffer latency " << stp.linebuffer_latency_ << "\n";
  const hardware::LbpDescription& lbp = d.lbp_desc;
  os << "line-buffer pool: " << lbp.size_kbytes << " KiB, " << lbp.max_num_line_buffers
     << " line buffers, " << lbp.max_num_line_buffer_consumers << " consumers, "
     << lbp.max_num_line_buffer_channels << " channels, " << lbp.max_num_line_buffer_fb_rows
     << " rows, version " << lbp.lbp_version << "\n";
  Network(d, os);
  Interfaces("inputs", d.mipi_desc.input_interfaces, os);
  Interfaces("outputs", d.mipi_desc.output_interfaces, os);
  Interrupts(d.interrupt_desc, os);
}

}  // namespace ipu_describe
