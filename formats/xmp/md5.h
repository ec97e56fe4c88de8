// MD5 (RFC 1321) as the GUID of extended XMP.
#ifndef FORMATS_XMP_MD5_H_
#define FORMATS_XMP_MD5_H_

#include <string>
#include <string_view>

namespace pixform {
namespace xmp {

// The digest of `bytes` as 32 lower-case hexadecimal digits.
std::string Md5Hex(std::string_view bytes);

}  // namespace xmp
}  // namespace pixform

#endif  // FORMATS_XMP_MD5_H_
