// Literals and limits of XMP in JPEG.
#ifndef FORMATS_XMP_XMP_CONSTANTS_H_
#define FORMATS_XMP_XMP_CONSTANTS_H_

#include <cstddef>

#include "formats/namespace_uris.h"

namespace pixform {
namespace xmp {

struct XmpConstants {
  static constexpr const char* kMetaNamespace = pixform::kMetaNamespace;
  static constexpr const char* kMetaPrefix = "x";
  static constexpr const char* kMetaElement = "xmpmeta";
  static constexpr const char* kToolkitAttribute = "xmptk";
  static constexpr const char* kToolkitName = "Adobe XMP";
  // Followed by a zero byte, the signature of the standard XMP payload.
  static constexpr const char* kXmpNamespace = pixform::kXmpNamespace;
  static constexpr size_t kXmpNamespaceLength = 28;
  // Followed by a zero byte, the start of every extended-XMP chunk.
  static constexpr const char* kExtensionNamespace = pixform::kExtensionNamespace;
  static constexpr size_t kExtensionNamespaceLength = 34;
  static constexpr const char* kNoteNamespace = pixform::kNoteNamespace;
  static constexpr const char* kNotePrefix = "xmpNote";
  static constexpr const char* kExtendedGuidProperty = "HasExtendedXMP";
  // The full-length and offset fields between a chunk's GUID and its data.
  static constexpr size_t kExtensionHeaderOffset = 8;
  // Longest standard XMP text, in bytes.
  static constexpr size_t kStandardMaxSize = 65502;
  // Longest extended chunk payload, its 75-byte header included.
  static constexpr size_t kExtendedMaxSize = 65458;
};

static_assert(sizeof(pixform::kXmpNamespace) - 1 == XmpConstants::kXmpNamespaceLength, "");
static_assert(sizeof(pixform::kExtensionNamespace) - 1 == XmpConstants::kExtensionNamespaceLength,
              "");

}  // namespace xmp
}  // namespace pixform

#endif  // FORMATS_XMP_XMP_CONSTANTS_H_
