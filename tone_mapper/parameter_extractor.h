// Measures a source and a target YUV 4:2:0 frame into per-tile statistics.
#ifndef TONE_MAPPER_PARAMETER_EXTRACTOR_H_
#define TONE_MAPPER_PARAMETER_EXTRACTOR_H_

#include "tone_mapper/image_buffer.h"
#include "tone_mapper/tone_map_parameters.h"

namespace clipframe_tone_mapper {

class ParameterExtractor {
 public:
  virtual ~ParameterExtractor() = default;

  // Replaces *out with the statistics of the six planes (8-bit, one channel,
  // x stride 1). The planes are only read, during the call. Returns false
  // after logging at ERROR when a plane cannot be measured; *out then holds
  // whatever was measured before the failure and undefined values after it.
  virtual bool Extract(const face_beautification::ImageBuffer* source_y,
                       const face_beautification::ImageBuffer* source_u,
                       const face_beautification::ImageBuffer* source_v,
                       const face_beautification::ImageBuffer* target_y,
                       const face_beautification::ImageBuffer* target_u,
                       const face_beautification::ImageBuffer* target_v,
                       ToneMapParameters* out) const = 0;
};

}  // namespace clipframe_tone_mapper

#endif  // TONE_MAPPER_PARAMETER_EXTRACTOR_H_
