// An RGBA frame to its luma and subsampled chroma planes, as the app's
// argbToYuv converts a locked bitmap: RgbaToYHalide over the whole frame,
// then RgbaToUvHalide over the whole frame, with the same bytes out and the
// same refusals.
#ifndef TONE_MAPPER_RGBA_FRAME_TO_YUV_H_
#define TONE_MAPPER_RGBA_FRAME_TO_YUV_H_

#include <cstdint>

namespace tone_mapper {

// `pixels`: height rows of row_bytes, each starting with width RGBA pixels.
// `y`: width x height bytes, rows of width; `u` and `v`: (width / 2) x
// (height / 2) bytes, rows of width / 2. Needs width, height >= 1 and
// row_bytes >= 4 * width, all in int32 (the pipelines' buffer fields); the
// memory must hold what it describes.
//
// Frames at least 8 pixels wide whose buffers each span at most 2^31-1
// bytes (every frame the two whole-frame calls accept) are converted a band
// of rows at a time, chroma right after luma, so that the frame is read
// from memory once instead of once for luma and again for the chroma's
// even rows. Any other frame takes the two whole-frame calls, which log
// their refusal once each and leave their planes as they were.
void RgbaFrameToYuv(uint8_t* pixels, int32_t width, int32_t height, int32_t row_bytes, uint8_t* y,
                    uint8_t* u, uint8_t* v);

}  // namespace tone_mapper

#endif  // TONE_MAPPER_RGBA_FRAME_TO_YUV_H_
