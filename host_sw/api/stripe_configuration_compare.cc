// A diagnostic comparison of the stripe configurations of two compiled
// graphs with restored pipelines (a graph compiled here and the same graph
// loaded from a file): every difference is logged at ERROR and the
// comparison goes on; the result is success whatever was found.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/logging.h"
#include "compiler/mapping/pipeline_equivalence.h"
#include "host_sw/api/compiled_graph.h"
#include "host_sw/api/osk_api.h"
#include "host_sw/api/pipeline_graph.h"

namespace {

// `linebuffer_address` and `gather_mode` are left out on purpose of the result: two channels that
// differ only there count as the same, although the logged channel text shows both members.
bool SameChannel(const DmaChannelInfo& a, const DmaChannelInfo& b) {
  return a.channel_id == b.channel_id && a.linebuffer_offset == b.linebuffer_offset &&
         a.image_offset == b.image_offset && a.image_region == b.image_region &&
         a.component_range == b.component_range && a.sheet_size == b.sheet_size &&
         a.stripe_height == b.stripe_height && a.noc_outstanding == b.noc_outstanding &&
         a.retry_interval == b.retry_interval;
}

// Every member except the base addresses and the chaining mark.
bool SameLinebuffer(const LinebufferConfig& a, const LinebufferConfig& b) {
  // The members are listed by hand, so one added to LinebufferConfig has no effect on the result
  // until it is added here.
  return a.image_width == b.image_width && a.image_height == b.image_height &&
         a.num_components == b.num_components && a.image_offset.x == b.image_offset.x &&
         a.image_offset.y == b.image_offset.y && a.image_offset.z == b.image_offset.z &&
         a.num_consumers == b.num_consumers && a.fb_rows == b.fb_rows &&
         a.num_reuse_rows == b.num_reuse_rows && a.sb_enable == b.sb_enable &&
         a.sb_rows == b.sb_rows && a.sb_cols == b.sb_cols && a.fb_offset == b.fb_offset &&
         a.padding.method == b.padding.method &&
         a.padding.value_or_period == b.padding.value_or_period &&
         a.padding.padding_region == b.padding.padding_region && a.addr_mode == b.addr_mode;
}

// Walks the stages and buffers of the first graph's pipeline and looks up their ids in both
// mappings. Hardware resources are thus paired by what is mapped to them, not by their own
// numbers. Differences are logged as they are found and remembered in one flag, while states that
// make the lookups impossible are fatal.
class StripeConfigurationComparator {
 public:
  StripeConfigurationComparator(const OskCompiledGraph& cg_one, const OskCompiledGraph& cg_two)
      : num_stripes_(cg_one.stripe_configurations().size()), cg_one_(cg_one), cg_two_(cg_two) {
    // Unequal stripe counts are fatal, not a logged difference, because the loops below index both
    // graphs' stripes with the same `k` up to this one count.
    CHECK_EQ(num_stripes_, cg_two_.stripe_configurations().size());
  }

  bool Compare() {
    // Both checks come before mapping_info() and pipeline() are dereferenced, so a graph without a
    // pipeline stops here with a message that names it.
    CHECK(cg_one_.pipeline() != nullptr);
    CHECK(cg_two_.pipeline() != nullptr);
    const mapping::PipelineMapping& mapping_one_ = cg_one_.mapping_info()->pipeline_mapping;
    const mapping::PipelineMapping& mapping_two_ = cg_two_.mapping_info()->pipeline_mapping;
    const Pipeline& one = *cg_one_.pipeline();
    const Pipeline& two = *cg_two_.pipeline();
    // A different number of stages is logged and ends the comparison, since the walk below takes
    // its stage ids from `one` alone and expects to find them in both mappings.
    if (one.stages().size() != two.stages().size()) {
      LOG(ERROR) << "Pipelines have different number of stages: " << one.stages().size()
                 << " vs " << two.stages().size();
      return false;
    }
    mapping::CheckProgramsEquivalent(one, two);
    for (const PipelineStage* stage : one.stages()) {
      // The compare methods are fatal for an id without a mapping entry, so stages that need no
      // mapping have to be skipped first. The same holds for the buffers below.
      if (!mapping::DoesRequireMapping(stage)) continue;
      if (stage->IsDmaStage()) {
        CompareDmaStage(stage->stage_id(), mapping_one_, mapping_two_);
      } else if (stage->IsComputeStage()) {
        CompareComputeStage(stage->stage_id(), mapping_one_, mapping_two_);
      } else {
        LOG_UNREACHABLE();
      }
    }
    for (const PipelineBuffer* buffer : one.buffers()) {
      if (!mapping::DoesRequireMapping(buffer)) continue;
      // A buffer with this slice id width is skipped whole: neither its placement nor its line
      // buffers are looked up.
      if (buffer->preferred_mapping().address.slice_id_width == PipelineBuffer::kUnslicedSliceIdWidth) {
        continue;
      }
      // Each slice has a placement of its own, so a buffer with 3 slices is looked up under slice
      // ids 0, 1 and 2.
      for (int64_t slice_id = 0; slice_id < buffer->num_slices(); ++slice_id) {
        CompareLinebuffer(buffer->buffer_id(), static_cast<int32_t>(slice_id), mapping_one_,
                          mapping_two_);
      }
    }
    return result_;
  }

 private:
  // The flag only ever goes from true to false, so one difference decides the result however many
  // equal items follow.
  void Difference() { result_ = false; }

  const StripeConfiguration& Stripe(const OskCompiledGraph& graph, size_t k) const {
    return graph.stripe_configurations()[k];
  }

  // Compares the symbols of one compute stage in every stripe, by name and in both directions.
  void CompareComputeStage(int32_t compute_stage_id, const mapping::PipelineMapping& mapping_one_,
                           const mapping::PipelineMapping& mapping_two_) {
    // The second argument is the text the failure message shows; the death tests match it, so a
    // change here needs one there. The check also keeps at() below from being reached with an
    // absent key.
    CHECK_AS(mapping_one_.compute_stages().count(compute_stage_id) > 0,
             "mapping_one_.IsComputeStageMapped(compute_stage_id)");
    CHECK_AS(mapping_two_.compute_stages().count(compute_stage_id) > 0,
             "mapping_two_.IsComputeStageMapped(compute_stage_id)");
    // The stage may sit on different STPs in the two graphs. If it is on STP 1 in the first and
    // STP 3 in the second, the symbols of STP 1 are compared with those of STP 3.
    const int32_t stp_one = mapping_one_.compute_stages().at(compute_stage_id);
    const int32_t stp_two = mapping_two_.compute_stages().at(compute_stage_id);
    // Stands for an STP with no entry in a stripe. Absent on both sides gives no difference;
    // absent on one side, each symbol of the other side is logged as missing.
    static const std::map<std::string, int64_t> kNone;
    for (size_t k = 0; k < num_stripes_; ++k) {
      const auto& all_one = Stripe(cg_one_, k).stp_symbols;
      const auto& all_two = Stripe(cg_two_, k).stp_symbols;
      const auto& symbols_one = all_one.count(stp_one) ? all_one.at(stp_one) : kNone;
      const auto& symbols_two = all_two.count(stp_two) ? all_two.at(stp_two) : kNone;
      for (const auto& [name, value] : symbols_one) {
        const auto it = symbols_two.find(name);
        if (it == symbols_two.end()) {
          LOG(ERROR) << "Stripe " << k << " Second stripe config doesn't have STP symbol: " << name;
          Difference();
        } else if (it->second != value) {
          LOG(ERROR) << "Stripe " << k << " Symbol value different for " << compute_stage_id
                     << ": " << name << ": " << value << " vs " << it->second;
          Difference();
        }
      }
      // The first loop has already compared the values of shared names, so this one looks only for
      // names the first graph lacks. That way a changed value is logged once, not twice.
      for (const auto& [name, value] : symbols_two) {
        if (symbols_one.count(name) == 0) {
          LOG(ERROR) << "Stripe " << k << " First stripe config doesn't have STP symbol: " << name;
          Difference();
        }
      }
    }
  }

  void CompareDmaStage(int32_t dma_stage_id, const mapping::PipelineMapping& mapping_one_,
                       const mapping::PipelineMapping& mapping_two_) {
    CHECK_AS(mapping_one_.dma_stages().count(dma_stage_id) > 0,
             "mapping_one_.IsDmaStageMapped(dma_stage_id)");
    CHECK_AS(mapping_two_.dma_stages().count(dma_stage_id) > 0,
             "mapping_two_.IsDmaStageMapped(dma_stage_id)");
    const std::vector<int32_t>& channels_one = mapping_one_.dma_stages().at(dma_stage_id);
    const std::vector<int32_t>& channels_two = mapping_two_.dma_stages().at(dma_stage_id);
    // The channels are paired by position: lists {0, 1} and {4, 5} compare channel 0 with 4 and
    // channel 1 with 5. The lists must therefore be equally long. SameChannel also compares the
    // stored ids, so a pair whose ids differ is logged as different.
    CHECK_EQ(channels_one.size(), channels_two.size());
    for (size_t k = 0; k < num_stripes_; ++k) {
      const auto& dma_one = Stripe(cg_one_, k).dma_channel_configurations;
      const auto& dma_two = Stripe(cg_two_, k).dma_channel_configurations;
      for (size_t i = 0; i < channels_one.size(); ++i) {
        const auto it_one = dma_one.find(channels_one[i]);
        const auto it_two = dma_two.find(channels_two[i]);
        // A channel needs an entry in both stripes. If both lack it, only the first graph's line
        // is logged, because the loop moves on to the next pair before the second test.
        if (it_one == dma_one.end()) {
          LOG(ERROR) << "Stripe " << k << " DMA config missing in first config for channel "
                     << channels_one[i];
          Difference();
          continue;
        }
        if (it_two == dma_two.end()) {
          LOG(ERROR) << "Stripe " << k << " DMA config missing in second config for channel "
                     << channels_two[i];
          Difference();
          continue;
        }
        if (!SameChannel(it_one->second, it_two->second)) {
          LOG(ERROR) << "Stripe " << k << " DMA config different for " << dma_stage_id << ": "
                     << it_one->second << " vs " << it_two->second;
          Difference();
        }
      }
    }
  }

  // Compares the line buffer that holds one slice of a buffer in every stripe. The pool and line
  // buffer numbers may differ between the graphs, as each side uses its own placement.
  void CompareLinebuffer(int32_t buffer_id, int32_t slice_id,
                         const mapping::PipelineMapping& mapping_one_,
                         const mapping::PipelineMapping& mapping_two_) {
    const auto key = std::make_pair(buffer_id, slice_id);
    CHECK_AS(mapping_one_.buffers().count(key) > 0,
             "mapping_one_.IsBufferMapped(buffer_id, slice_id)");
    CHECK_AS(mapping_two_.buffers().count(key) > 0,
             "mapping_two_.IsBufferMapped(buffer_id, slice_id)");
    const mapping::BufferPlacement& place_one = mapping_one_.buffers().at(key);
    const mapping::BufferPlacement& place_two = mapping_two_.buffers().at(key);
    const LinebufferIdentifier id_one{place_one.lbp_id, place_one.lb_id};
    const LinebufferIdentifier id_two{place_two.lbp_id, place_two.lb_id};
    // A default configuration takes the place of a missing entry. Two missing entries therefore
    // compare equal, and one missing entry is logged only if the other side differs from the
    // defaults in a compared member.
    static const LinebufferConfig kAbsent;
    for (size_t k = 0; k < num_stripes_; ++k) {
      const auto& lb_one = Stripe(cg_one_, k).linebuffer_configurations;
      const auto& lb_two = Stripe(cg_two_, k).linebuffer_configurations;
      const LinebufferConfig& config_one = lb_one.count(id_one) ? lb_one.at(id_one) : kAbsent;
      const LinebufferConfig& config_two = lb_two.count(id_two) ? lb_two.at(id_two) : kAbsent;
      if (!SameLinebuffer(config_one, config_two)) {
        LOG(ERROR) << "Stripe " << k << " LB config different for buffer " << buffer_id << ": "
                   << config_one << " vs " << config_two;
        Difference();
      }
    }
  }

  // Members are initialised in the order of declaration, so this one is set before `cg_one_`; the
  // constructor reads the count from its parameter for that reason.
  const size_t num_stripes_;
  // References only: both graphs must outlive the comparator.
  const OskCompiledGraph& cg_one_;
  const OskCompiledGraph& cg_two_;
  bool result_ = true;
};

}  // namespace

OskError OskQuarnCompareStripeConfigurations(OskCompiledGraphHandle first,
                                             OskCompiledGraphHandle second) {
  // A null handle is fatal here and does not come back as an error code.
  CHECK(first != nullptr);
  CHECK(second != nullptr);
  StripeConfigurationComparator comparator(*first, *second);
  comparator.Compare();
  return OSK_SUCCESS;
}

OskError OskCompareStripeConfigurations(OskCompiledGraphHandle first,
                                        OskCompiledGraphHandle second) {
  return OskQuarnCompareStripeConfigurations(first, second);
}
