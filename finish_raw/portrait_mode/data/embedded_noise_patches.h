// The grain textures of the depth-blur finish, compiled into the program.
#ifndef FINISH_RAW_PORTRAIT_MODE_DATA_EMBEDDED_NOISE_PATCHES_H_
#define FINISH_RAW_PORTRAIT_MODE_DATA_EMBEDDED_NOISE_PATCHES_H_

#include <cstddef>
#include <cstdint>

namespace lumiform {
namespace depth_blur {

constexpr size_t kNumNoiseImages = 3;

// One embedded file: its name, its bytes (static storage) and their MD5.
struct EmbeddedFile {
  const char* name;
  const uint8_t* data;
  size_t size;
  uint8_t md5[16];
};

// "data/noise_patch_169.ppm", "data/noise_patch_196.ppm" and
// "data/noise_patch_225.ppm" in this order: binary greyscale portable maps
// ("P5", maximum 255) of 169, 196 and 225 pixels square.
const EmbeddedFile* embedded_noise_patch_images();
size_t embedded_noise_patch_images_size();

}  // namespace depth_blur
}  // namespace lumiform

#endif  // FINISH_RAW_PORTRAIT_MODE_DATA_EMBEDDED_NOISE_PATCHES_H_
