// Builds what changes from stripe to stripe of a statically compiled graph:
// the STP symbols (the stripe's bounds), one line-buffer configuration per
// line-buffered buffer and one DMA channel configuration per channel of every
// mapped transfer stage. A pure function of its four inputs.
#ifndef HOST_SW_API_STRIPE_CONFIGURATION_GENERATOR_H_
#define HOST_SW_API_STRIPE_CONFIGURATION_GENERATOR_H_

#include <cstdint>
#include <utility>
#include <vector>

#include "base/image_region.h"
#include "base/math_helpers.h"
#include "compiler/pipeline_ir/proto/pipeline_ir.pb.h"
#include "hardware/interfaces/ipu_description.h"
#include "host_sw/api/pipeline_shape_symbols.h"
#include "host_sw/api/stripe_configuration.h"

// The largest number not above `value` that leaves `remainder` modulo
// `modulo`. Fatal "remainder >= 0" and "remainder < modulo".
inline int64_t PositiveModulo(int64_t value, int32_t modulo, int32_t remainder) {
  return base::round_down_to_remainder(value, modulo, remainder);
}

class StripeConfigurationGenerator {
 public:
  // None is owned; all must outlive the generator and stay unchanged.
  // `original_shape` is the whole target shape, `stripe_shape` the shape of
  // the stripe to generate. A null pointer is fatal ("pipeline_ir !=
  // nullptr", "ipu_desc != nullptr", "original_shape != nullptr",
  // "stripe_shape != nullptr", checked in that order).
  StripeConfigurationGenerator(const pipeline_ir::PipelineIr* pipeline_ir,
                               const hardware::IpuDescription* ipu_desc,
                               const pipeline_ir::PipelineShape* original_shape,
                               const pipeline_ir::PipelineShape* stripe_shape);

  StripeConfigurationGenerator(const StripeConfigurationGenerator&) = delete;
  StripeConfigurationGenerator& operator=(const StripeConfigurationGenerator&) = delete;

  // The configuration of stripe `stripe_id` (0 for the first stripe, which
  // alone gets the y stage bounds). Late-bound bindings are left empty. When
  // two stages or buffers give the same key, the lower id wins. Every
  // inconsistency of the IR is a fatal check; no partial result is returned.
  StripeConfiguration Generate(int32_t stripe_id);

 private:
  using DimensionParameters =
      pipeline_ir::StreamingCoordinateTransformParameters::DimensionParameters;
  using ChannelRegions = std::vector<std::pair<int32_t, base::ImageRegion>>;

  void ComputeFbOffsets();
  int32_t CalculateFbOffset(int32_t buffer_id, int32_t sb_rows) const;
  int32_t StageTopRow(int32_t stage_id, int32_t row, const DimensionParameters& params) const;
  void GenerateStpConfiguration(int32_t stage_id, int32_t stripe_id,
                                StripeConfiguration* config) const;
  void GenerateDmaChannelConfigurations(int32_t stage_id, StripeConfiguration* config) const;
  ChannelRegions CalculateInputDmaChannelRegions(int32_t stage_id) const;
  ChannelRegions CalculateOutputDmaChannelRegions(int32_t stage_id) const;
  void AlignDmaChannelRegions(int32_t stage_id, ChannelRegions* regions) const;
  void GenerateLinebufferConfiguration(int32_t buffer_id, StripeConfiguration* config) const;
  LinebufferConfig MakeLinebufferConfig(
      int32_t buffer_id, const pipeline_ir::ImageShape& buffer_shape,
      const pipeline_ir::LineBufferSizeParameter& size_parameter) const;

  const pipeline_ir::PipelineIr* pipeline_ir_;
  const hardware::IpuDescription* ipu_desc_;
  const pipeline_ir::PipelineShape* original_shape_;
  const pipeline_ir::PipelineShape* stripe_shape_;
  FbOffsetMap fb_offset_map_;
};

#endif  // HOST_SW_API_STRIPE_CONFIGURATION_GENERATOR_H_
