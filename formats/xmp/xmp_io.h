// Reading and writing the standard and extended XMP of a JPEG.
//
// The standard XMP lives in one APP1 section: the 28-character XMP
// namespace, a zero byte and the XMP text (at most 65502 bytes). The
// extended XMP is split over APP1 chunks: the 34-character extension
// namespace, a zero byte, the 32-digit MD5 of the whole extended text (the
// GUID, also stored as xmpNote:HasExtendedXMP in the standard document), the
// full length and this chunk's offset (4 bytes each, big-endian), and the
// chunk's portion of the text.
#ifndef FORMATS_XMP_XMP_IO_H_
#define FORMATS_XMP_XMP_IO_H_

#include <libxml/tree.h>

#include <fstream>
#include <istream>
#include <string>
#include <vector>

#include "formats/xmp/jpeg_section.h"
#include "formats/xmp/xmp_data.h"

namespace pixform {
namespace xmp {

// Reads the XMP of the JPEG in `input` into *data (which must not be null:
// fatal check), clearing it first. With `skip_extended` only the standard
// document is read and reading stops at the first XMP section. Returns
// false when there is no standard XMP, when it cannot be parsed, or when the
// standard XMP names extended XMP that cannot be joined and parsed; in the
// last case the standard document is kept in *data. Documents with a
// document type declaration are refused.
bool ReadXmpFromJpeg(bool skip_extended, std::istream* input, XmpData* data);

// The same over a copy of `jpeg`.
bool ReadXmpFromJpegString(const std::string& jpeg, bool skip_extended, XmpData* data);

// Writes the JPEG read from `input` to `output` with the XMP of `data`: the
// standard section replaces the first XMP section or is inserted (after a
// leading APP1, else first), the extended chunks follow it. When `data`
// has an extended document its GUID is stamped on the standard one first.
// Opens `path` (truncating) when `output` has no open file. Returns false,
// writing nothing, when a stream is null, the standard text is missing or
// too long, or the documents and their texts disagree. Output stream errors
// are left in its state for the caller to test.
bool WriteJpegWithXmp(const std::string& path, XmpData* data, std::istream* input,
                      std::ofstream* output);

// The text of `doc` as it goes into a section: from the line break before
// the root element to the end. Leaves *text unchanged (with a warning) for a
// null or empty document.
void SerializeXmpDocument(xmlDocPtr doc, std::string* text);

// Sets xmpNote:HasExtendedXMP on the first Description of `standard` to the
// MD5 of `extended_text`, declaring the note namespace there.
void StampExtendedGuid(const std::string& extended_text, xmlDocPtr standard);

// True when the standard document and text exist, and the extended document
// is null exactly when the extended text is empty.
bool CheckXmpSections(const XmpData& data, const std::string& standard_text,
                      const std::string& extended_text);

// Puts the standard section and the extended chunks into `sections` as
// described for WriteJpegWithXmp. False when the standard text is empty or
// too long (the list is then unchanged).
bool PlaceXmpSections(const std::string& standard_text, const std::string& extended_text,
                      std::vector<JpegSection>* sections);

}  // namespace xmp
}  // namespace pixform

#endif  // FORMATS_XMP_XMP_IO_H_
