// The container of the camera's private per-shot bytes in the EXIF MakerNote.
#ifndef IMAGE_METADATA_MAKERNOTE_H_
#define IMAGE_METADATA_MAKERNOTE_H_

#include <cstdint>
#include <vector>

namespace tavik {

// "VQMR", version byte 2, then the payload as one gzip member, scrambled.
// Empty (after a libTavik line) when compression fails or the result would
// exceed 65,535 bytes.
std::vector<uint8_t> EncodeMakerNote(const std::vector<uint8_t>& payload);

// XOR with a fixed xorshift keystream; its own inverse.
std::vector<uint8_t> ScrambleMakerNote(const std::vector<uint8_t>& bytes);

}  // namespace tavik

#endif  // IMAGE_METADATA_MAKERNOTE_H_
