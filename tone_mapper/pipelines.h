// The tone mapper's three generated pipelines, taking `buffer_t`
// descriptions of 8-bit images.
//
// Each returns 0 on success, or the Halide runtime's error code after
// logging the runtime's message (Android log, tag "halide", "Error: ..."),
// in which case it wrote nothing. Refused: a null buffer; an element size
// other than 1; a wrong dimension count; a negative extent; a stride other
// than 1 where the layout needs it; an input that does not cover what the
// output needs; a buffer of more than 2^31-1 bytes; a buffer without host
// memory. The descriptions are only read during the call; the memory they
// point at must hold every element they describe.
#ifndef TONE_MAPPER_PIPELINES_H_
#define TONE_MAPPER_PIPELINES_H_

#include "tone_mapper/legacy_buffer.h"

namespace tone_mapper {

// output_y(x, y) = (19712 R + 38400 G + 7424 B) >> 16 of rgba_in_(0..2, x, y).
// rgba_in_: (channel, x, y), channel stride 1. output_y: (x, y), x stride 1,
// at least 4 pixels wide. Rows run on the runtime's worker threads.
int RgbaToYHalide(buffer_t* rgba_in_, buffer_t* output_y);

// U and V of the top-left pixel of each 2x2 block: output (x, y) reads input
// pixel (2x, 2y). Both outputs: (x, y), x stride 1, at least 4 pixels wide,
// the same min and extent in both dimensions. Rows run on worker threads.
int RgbaToUvHalide(buffer_t* input_rgba_, buffer_t* output_u, buffer_t* output_v);

// f0(c, x, y) = input_img(x, y, c). input_img: (x, y, channel), x stride 1.
// f0: (channel, x, y), channel stride 1. Runs on the calling thread.
int PlanarToPixelHalide(buffer_t* input_img, buffer_t* f0);

}  // namespace tone_mapper

#endif  // TONE_MAPPER_PIPELINES_H_
