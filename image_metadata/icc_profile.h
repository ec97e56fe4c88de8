// The built-in ICC colour profiles and the small writer that makes them.
#ifndef IMAGE_METADATA_ICC_PROFILE_H_
#define IMAGE_METADATA_ICC_PROFILE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavik {

// One entry of the built-in table; the table ends with an entry whose name is
// null. The bytes live for the whole process.
struct IccProfileEntry {
  const char* name;
  const uint8_t* data;
  size_t size;
  uint8_t md5[16];
};

// The table: "sRGB_parametric.icc" and "Display_P3_parametric.icc", then the
// null entry. Built on first use, safe from any thread.
const IccProfileEntry* IccProfileTable();

// The entry named `name`, or null.
const IccProfileEntry* FindIccProfile(const std::string& name);

// Profile of an ICC code of the metadata record: 1 sRGB, 2 Display P3. True
// and *data/*size set for those two; false for every other code.
bool LookupIccProfile(int code, const uint8_t** data, size_t* size);

// What a version 4 RGB display profile with an XYZ connection space, the D50
// illuminant, one shared parametric curve and a Bradford adaptation holds.
struct IccDisplayProfileSpec {
  std::string description;
  std::string copyright;
  double white[3];
  double red[3], green[3], blue[3];
  double chad[9];
  double curve[5];  // parametric function type 3: g, a, b, c, d
};

// Serialises `profile` with its profile ID (MD5) filled in.
std::vector<uint8_t> WriteIccDisplayProfile(const IccDisplayProfileSpec& profile);

}  // namespace tavik

#endif  // IMAGE_METADATA_ICC_PROFILE_H_
