/*
 * Hands the DMA channels granted to a node to the stages mapped on it. AllocateStageResources
 * empties the stage-to-channel map and fills it in three passes: MIPI stages from the range of
 * their interface, gather stages in even-odd pairs, and the remaining stages from the general
 * channels left over. The passes share the map and the list of general channels, so their order
 * matters. ValidateAllocation then compares the result with the number of channels the hardware
 * has.
 */
#include "compiler/mapping/dma_node.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <sstream>
#include <utility>

#include "base/logging.h"

namespace mapping {

// `general_channels` must be in ascending order; the gather and general passes check this.
DmaNode::DmaNode(int32_t id, const hardware::DmaDescription& dma_desc,
                 const hardware::MipiDescription& mipi_desc, std::vector<int32_t> general_channels,
                 std::vector<int32_t> mipi_channels, std::vector<int32_t> mipi_interrupts)
    : IpuNode(DMA_NODE, id, 0),
      dma_desc_(dma_desc),
      mipi_desc_(mipi_desc),
      allocated_general_channels_(std::move(general_channels)),
      allocated_mipi_channels_(std::move(mipi_channels)),
      mipi_interrupts_(std::move(mipi_interrupts)) {}

// Without support for several line buffers on one channel, each buffer on the busier side needs
// its own: 1 input and 3 outputs take 3 channels. A stage without buffers gives 0, which the
// general pass rejects.
int32_t DmaNode::NumberOfChannelsUsed(const PipelineStage* stage) const {
  if (dma_desc_.supports_multiple_linebuffers) return 1;
  return static_cast<int32_t>(
      std::max(stage->input_buffers().size(), stage->output_buffers().size()));
}

// Gather mode fixes the parity: coordinates go on even channels and data on odd ones. Other stages
// may use any channel.
bool DmaNode::IsLegalChannelFor(const PipelineStage* stage, int32_t channel) const {
  CHECK(stage != nullptr);
  const DmaOperation* dma_op = stage->dma_operation();
  if (!dma_op->gather_mode) return true;
  switch (dma_op->gather_channel_info.type) {
    case GatherChannelInfo::kGatherCoordinate:
      return channel % 2 == 0;
    case GatherChannelInfo::kGatherData:
      return channel % 2 != 0;
    default:
      CHECK(false) << "Gather type can only be kGatherCoordinate or kGatherData!";
      return false;
  }
}

void DmaNode::AllocateStageResources() {
  channel_id_map_.clear();
  // MIPI comes first because the general pass expects a forwarded output to have its channel
  // already. Gather comes before general because it needs intact pairs and removes them from the
  // list; the other way round, a channel could be given out twice.
  AssignMipiChannels();
  AssignGatherChannels();
  AssignGeneralChannels();
}

void DmaNode::AssignMipiChannels() {
  // Channels given out in this pass. It keeps two stages on the same interface from sharing one.
  std::set<int32_t> taken;
  for (PipelineStage* stage : mapped_stages_) {
    CHECK(stage->IsDmaStage());
    if (!stage->IsMipiDmaStage()) continue;
    CHECK_EQ(1, NumberOfChannelsUsed(stage));
    CHECK(stage->IsInputDmaStage() || stage->IsOutputDmaStage());
    const std::vector<hardware::MipiInterfaceDescription>& interfaces =
        stage->IsInputDmaStage() ? mipi_desc_.input_interfaces : mipi_desc_.output_interfaces;
    // Indexes the input or the output interfaces, depending on the direction of the stage.
    const int32_t index = stage->mipi_interface_index();
    CHECK_GE(index, 0);
    CHECK_LT(index, static_cast<int32_t>(interfaces.size()));
    const hardware::MipiInterfaceDescription& interface = interfaces[index];

    // The lowest channel of the interface that was granted and is still free.
    bool assigned_this_stage = false;
    // The range is computed in 64 bits so that its end cannot overflow. With first channel 8, 3
    // streams and channels 9 and 10 granted, the first stage gets 9, the second 10, and a third
    // one fails the check after the loop.
    const int64_t first = interface.first_dma_channel_id;
    for (int64_t channel = first; channel < first + interface.num_streams; ++channel) {
      const int32_t id = static_cast<int32_t>(channel);
      const bool granted =
          std::find(allocated_mipi_channels_.begin(), allocated_mipi_channels_.end(), id) !=
          allocated_mipi_channels_.end();
      if (!granted || taken.count(id) > 0) continue;
      taken.insert(id);
      channel_id_map_[stage].push_back(id);
      assigned_this_stage = true;
      break;
    }
    CHECK(assigned_this_stage) << stage->DebugString();

    // A MIPI input forwarded straight to a DMA output: the output stage
    // drives the same channel.
    if (stage->IsInputDmaStage() && !stage->merged_stages().empty()) {
      const std::vector<PipelineStage*> consumers = stage->GetConsumerStages();
      CHECK(!consumers.empty()) << stage->DebugString();
      const PipelineStage* consumer = consumers.front();
      CHECK(!consumer->IsMipiDmaStage()) << "Cannot do direct transfer from"
                                            "mipi input to mipi output; input stage: "
                                         << stage->DebugString();
      // The consumer must not have channels yet, since the assignment below would overwrite them.
      CHECK(channel_id_map_.find(consumer) == std::end(channel_id_map_));
      channel_id_map_[consumer] = channel_id_map_[stage];
    }
  }
}

// Groups the gather stages by FIFO, checks that each FIFO has both halves, and then gives the
// FIFOs even-odd pairs of general channels.
void DmaNode::AssignGatherChannels() {
  // FIFO id -> (coordinate stage, data stage), in ascending FIFO id.
  std::map<int32_t, std::pair<const PipelineStage*, const PipelineStage*>> gather_fifos;
  for (const PipelineStage* stage : mapped_stages_) {
    CHECK(stage->IsDmaStage());
    const DmaOperation* dma_op = stage->dma_operation();
    if (!dma_op->gather_mode) continue;
    CHECK_EQ(NumberOfChannelsUsed(stage), 1) << "only one channel is allowed in gather mode!";
    switch (dma_op->gather_channel_info.type) {
      case GatherChannelInfo::kGatherCoordinate:
        // operator[] creates a pair of null pointers for a new FIFO id, so a non-null half means
        // that a second stage claims the same role.
        CHECK(gather_fifos[dma_op->gather_channel_info.fifo_id].first == nullptr)
            << "gather_fifo can have only one unique coordinate channel!";
        gather_fifos[dma_op->gather_channel_info.fifo_id].first = stage;
        break;
      case GatherChannelInfo::kGatherData:
        CHECK(gather_fifos[dma_op->gather_channel_info.fifo_id].second == nullptr)
            << "gather_fifo can have only one unique data channel!";
        gather_fifos[dma_op->gather_channel_info.fifo_id].second = stage;
        break;
      default:
        CHECK(false) << "Gather type can only be kGatherCoordinate or kGatherData!";
    }
  }
  // The loop above only rejects duplicates; a FIFO with just one of its two stages is found here.
  for (const auto& [fifo_id, fifo] : gather_fifos) {
    CHECK(fifo.first != nullptr && fifo.first->dma_operation()->gather_channel_info.type ==
                                       GatherChannelInfo::kGatherCoordinate)
        << "Gather Stages must be paired (coordinate stage, image data stage)!";
    CHECK(fifo.second != nullptr &&
          fifo.second->dma_operation()->gather_channel_info.type == GatherChannelInfo::kGatherData)
        << "Gather Stages must be paired (coordinate stage, image data stage)!";
  }

  // The search for pairs compares direct neighbours in the list, so it relies on ascending order.
  CHECK(std::is_sorted(std::begin(allocated_general_channels_),
                       std::end(allocated_general_channels_)));
  // Even channels followed by their odd neighbour, in list order.
  std::vector<std::pair<int32_t, int32_t>> dma_channel_pairs;
  // From 2, 3, 5, 6, 8, 9 this makes the pairs (2, 3) and (8, 9): 5 is odd, and 6 is followed by 8
  // instead of 7. The skipped channels stay available to the general pass.
  for (size_t i = 0; i < allocated_general_channels_.size();) {
    const int32_t channel = allocated_general_channels_[i];
    if (channel % 2 == 0) {
      // An even channel at the end of the list has no neighbour.
      if (i + 1 == allocated_general_channels_.size()) break;
      if (allocated_general_channels_[i + 1] == channel + 1) {
        dma_channel_pairs.emplace_back(channel, channel + 1);
        i += 2;
        continue;
      }
    }
    ++i;
  }
  CHECK_LE(gather_fifos.size(), dma_channel_pairs.size())
      << "Not enough DMA channel pairs (even-odd) for all DMA gather stages!";

  // The lowest FIFO id gets the lowest pair. The size check above keeps this iterator from running
  // past the end.
  auto channel_pair = dma_channel_pairs.begin();
  for (const auto& [fifo_id, fifo] : gather_fifos) {
    const PipelineStage* coordinate_stage = fifo.first;
    const PipelineStage* data_stage = fifo.second;
    CHECK(IsLegalChannelFor(coordinate_stage, channel_pair->first));
    CHECK(IsLegalChannelFor(data_stage, channel_pair->second));
    channel_id_map_[coordinate_stage].push_back(channel_pair->first);
    channel_id_map_[data_stage].push_back(channel_pair->second);
    for (int32_t channel : {channel_pair->first, channel_pair->second}) {
      // Takes both channels away from the general pass. Erasing keeps the list sorted, and
      // channel_pair points into a separate vector, so it stays valid.
      allocated_general_channels_.erase(std::find(allocated_general_channels_.begin(),
                                                  allocated_general_channels_.end(), channel));
    }
    ++channel_pair;
  }
}

// True for an output whose single merged stage is also its single producer and is a MIPI input.
// Such an output drives the producer's channel and needs none of its own; in other cases it is
// served from the general channels.
bool DmaNode::IsDirectTransferOutputStage(const PipelineStage* stage) const {
  CHECK(stage->IsOutputDmaStage());
  if (stage->merged_stages().size() != 1) return false;
  const std::vector<PipelineStage*> producers = stage->GetProducerStages();
  if (producers.size() != 1) return false;
  const PipelineStage* producer = producers.front();
  return producer->IsMipiDmaStage() && producer->IsInputDmaStage() &&
         producer == stage->merged_stages().front();
}

void DmaNode::AssignGeneralChannels() {
  CHECK(std::is_sorted(std::begin(allocated_general_channels_),
                       std::end(allocated_general_channels_)));
  // The iterator is shared by all stages and only moves forward, so no channel is given out twice.
  // With 4, 5, 6 left, a stage needing 2 gets 4 and 5, and the next one starts at 6.
  auto channel_iter = allocated_general_channels_.begin();
  for (const PipelineStage* stage : mapped_stages_) {
    CHECK(stage->IsDmaStage());
    const DmaOperation* dma_op = stage->dma_operation();
    // MIPI and gather stages were served by the earlier passes, and exempt stages get no channel
    // here.
    if (stage->IsMipiDmaStage() || dma_op->gather_mode || dma_op->exempt_from_channel_assignment) {
      continue;
    }
    if (stage->IsOutputDmaStage() && IsDirectTransferOutputStage(stage)) {
      // The MIPI pass gave it the input's channel, unless the MIPI stage
      // lives on another node.
      CHECK(channel_id_map_.find(stage) != channel_id_map_.end()) << stage->DebugString();
      // MIPI stages use exactly one channel, so a forwarded output has one as well.
      CHECK_EQ(1u, channel_id_map_.at(stage).size());
      continue;
    }
    const int32_t channels_used = NumberOfChannelsUsed(stage);
    CHECK_GT(channels_used, 0);
    // operator[] creates the entry for the stage; the check above ensures that it does not remain
    // empty by design.
    std::vector<int32_t>& channels = channel_id_map_[stage];
    int32_t count = 0;
    while (count < channels_used && channel_iter != allocated_general_channels_.end()) {
      CHECK(IsLegalChannelFor(stage, *channel_iter));
      channels.push_back(*channel_iter);
      ++channel_iter;
      ++count;
    }
    // Reached with too few channels when the list ran out. The total in the message no longer
    // includes channels taken by gather stages.
    CHECK_EQ(channels_used, count)
        << "DmaNode is out of allocated general channels. Stage " << stage->DebugString()
        << " requires " << channels_used
        << " channels. Total allocated channels size: " << allocated_general_channels_.size();
  }
}

// Slices cannot be placed on a DMA node, so there is nothing to allocate, only to check.
void DmaNode::AllocateBufferResources() { CHECK(mapped_slices_.empty()); }

void DmaNode::ValidateAllocation() const {
  for (const auto& [stage, channels] : channel_id_map_) {
    CHECK(!channels.empty()) << stage->DebugString();
    // General channels are appended in ascending order, so the last one is the highest of the
    // stage and the upper bound covers those before it.
    const int32_t last_channel_id = channels.back();
    CHECK_GE(last_channel_id, 0);
    CHECK_LT(last_channel_id, dma_desc_.num_channels);
  }
}

std::string DmaNode::AllocationReport() const {
  std::ostringstream os;
  os << "Dma node " << id() << ":\n\n";
  return os.str();
}

void DmaNode::Reset() {
  IpuNode::Reset();
  // The keys are raw stage pointers, so entries must not be kept once the mapping is dropped.
  channel_id_map_.clear();
}

std::string DmaNode::DebugString() const {
  std::ostringstream os;
  os << IpuNode::DebugString();
  os << "  Channel ID Map: ( " << channel_id_map_.size() << " entries)\n";
  for (const auto& [stage, channels] : channel_id_map_) {
    os << "  channel (";
    // Prints only the first and last channel: 4, 5, 6 appear as "4:6" and a lone 4 as "4:4". The
    // guard is needed because front() and back() are undefined on an empty vector.
    if (!channels.empty()) os << channels.front() << ":" << channels.back();
    os << "): dma" << id() << "(" << stage->GetProgramOrDmaName() << ") \n";
  }
  os << "\n";
  return os.str();
}

}  // namespace mapping
