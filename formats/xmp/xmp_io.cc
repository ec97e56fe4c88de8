/*
 * Reads the XMP documents out of a JPEG's sections and writes them back into them. On reading, the
 * first payload with the XMP signature becomes the standard document; if its Description names an
 * extended GUID, the chunks carrying that GUID are joined and parsed as the extended document. On
 * writing, the extended document is serialized first, because the MD5 of its text must be stamped
 * into the standard document before that one becomes text. PlaceXmpSections hashes the same
 * extended text again, so the chunks and the stamped property agree.
 */
#include "formats/xmp/xmp_io.h"

#include <libxml/xmlsave.h>

#include <algorithm>
#include <cstdint>
#include <sstream>

#include "base/logging.h"
#include "formats/xmp/deserializer_impl.h"
#include "formats/xmp/md5.h"
#include "formats/xmp/xml_parse.h"
#include "formats/xmp/xml_utils.h"
#include "formats/xmp/xmp_constants.h"

namespace pixform {
namespace xmp {
namespace {

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// One more than INT_MAX, so a size below it fits the int length that libxml2's parser takes.
constexpr uint64_t kMaxParsedText = uint64_t{1} << 31;

// Leaves out the zero byte that follows the signature in a payload; code that needs it adds it or
// steps over it.
std::string XmpSignature() {
  return std::string(XmpConstants::kXmpNamespace, XmpConstants::kXmpNamespaceLength);
}

bool BeginsWith(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// Most significant byte first, whatever the host's byte order: 0x00010203 is appended as 00 01 02
// 03.
void AppendBigEndian32(uint32_t v, std::string* out) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out->push_back(static_cast<char>((v >> shift) & 0xFF));
}

}  // namespace

// Empties `data` before reading. A false result does not mean that `data` is still empty: when
// only the extended part fails, the standard document stays in it.
bool ReadXmpFromJpeg(bool skip_extended, std::istream* input, XmpData* data) {
  CHECK_NOTNULL(data);
  data->Clear();
  SectionFilter filter;
  filter.app1_only = true;
  // The standard section alone is enough here; otherwise all APP1 sections are needed, because the
  // extended chunks are sections of their own.
  if (skip_extended) {
    filter.payload_prefix = XmpSignature();
    filter.first_match_only = true;
  }
  std::vector<JpegSection> sections = ParseJpegSections(filter, input);
  if (sections.empty()) {
    LOG(WARNING) << "No sections found.";
    return false;
  }
  const JpegSection* first = nullptr;
  for (const JpegSection& s : sections) {
    if (BeginsWith(s.payload, XmpSignature())) {
      first = &s;
      break;
    }
  }
  if (first == nullptr) {
    LOG(WARNING) << "Could not parse first section.";
    return false;
  }
  const std::string& payload = first->payload;
  // The text ends at the last '>' that does not close a processing
  // instruction, dropping the packet trailer and any padding after it.
  size_t e = 0;
  // Here i is one past the byte tested, and stopping at 2 keeps i - 2 in range. In a payload
  // ending in </x:xmpmeta><?xpacket end="w"?> the last '>' follows a '?' and is skipped, so the
  // text ends after </x:xmpmeta>.
  for (size_t i = payload.size(); i >= 2; --i) {
    if (payload[i - 1] == '>' && payload[i - 2] != '?') {
      e = i;
      break;
    }
  }
  if (e == 0) {
    LOG(WARNING) << "Failed to find the end of the XMP meta content.";
    e = payload.size();
  }
  // The extra byte is the zero after the signature, so the text starts at 29.
  const size_t kTextStart = XmpConstants::kXmpNamespaceLength + 1;
  if (e <= kTextStart) {
    LOG(ERROR) << "Invalid content length: " << static_cast<uint32_t>(e - kTextStart);
    LOG(WARNING) << "Could not parse first section.";
    return false;
  }
  // Cannot wrap, because payloads that end at or before the text start have already returned.
  const uint64_t length = e - kTextStart;
  if (length >= kMaxParsedText) {
    LOG(ERROR) << "First XMP section too large, size: " << length;
    LOG(WARNING) << "Could not parse first section.";
    return false;
  }
  data->set_standard(
      xml::ParseXmlDocument(std::string_view(payload).substr(kTextStart, length), false));
  if (data->standard() == nullptr) {
    LOG(WARNING) << "Failed to parse standard section.";
    LOG(WARNING) << "Could not parse first section.";
    return false;
  }
  if (skip_extended) return true;

  xml::DeserializerImpl description(xml::FindDescription(data->standard()));
  std::string guid;
  // A standard document without the property is complete by itself, so this counts as success.
  if (!description.ReadString(XmpConstants::kNotePrefix, XmpConstants::kExtendedGuidProperty,
                              &guid)) {
    return true;
  }
  std::string prefix(XmpConstants::kExtensionNamespace, XmpConstants::kExtensionNamespaceLength);
  prefix.push_back('\0');
  prefix += guid;
  // With a 32-digit GUID this is 34 + 1 + 32 + 8 = 75, the chunk header's length.
  const size_t data_offset = prefix.size() + XmpConstants::kExtensionHeaderOffset;
  std::string extended;
  // Chunks of another GUID are passed over. The rest are joined in file order, which is the order
  // PlaceXmpSections writes them in.
  for (const JpegSection& s : sections) {
    if (!BeginsWith(s.payload, prefix)) continue;
    if (s.payload.size() < data_offset) {
      // A chunk shorter than its own header discards what was joined so far, and the read then
      // fails as if no chunk had been found.
      extended.clear();
      break;
    }
    extended.append(s.payload, data_offset, std::string::npos);
  }
  bool parsed = false;
  if (extended.size() >= kMaxParsedText) {
    LOG(WARNING) << "Extended sections too large, size: " << extended.size();
  } else {
    // Finding no chunk is a failure too, since the standard document announced an extended one.
    data->set_extended(extended.empty() ? nullptr : xml::ParseXmlDocument(extended, true));
    parsed = data->extended() != nullptr;
    if (!parsed) LOG(WARNING) << "Failed to parse extended sections.";
  }
  if (!parsed) {
    LOG(WARNING) << "Extended sections present, but could not be parsed.";
    return false;
  }
  return true;
}

bool ReadXmpFromJpegString(const std::string& jpeg, bool skip_extended, XmpData* data) {
  std::istringstream stream(jpeg);
  return ReadXmpFromJpeg(skip_extended, &stream, data);
}

// Leaves `text` unchanged when there is nothing to dump, so callers pass in an empty string and
// test for that.
void SerializeXmpDocument(xmlDocPtr doc, std::string* text) {
  if (doc == nullptr || doc->children == nullptr) {
    LOG(WARNING) << "Nothing to serialize, either XML doc is null or it has "
                 << "no elements";
    return;
  }
  xmlChar* buffer = nullptr;
  int size = 0;
  xmlDocDumpFormatMemoryEnc(doc, &buffer, &size, "UTF-8", 1);
  if (buffer == nullptr) return;
  std::string dump(reinterpret_cast<const char*>(buffer), size > 0 ? size : 0);
  xmlFree(buffer);
  // Drops the XML declaration by cutting just before the second '<'. For a dump starting <?xml
  // version="1.0" encoding="UTF-8"?> and a newline, the second '<' is at 39, so the result begins
  // with the newline at 38.
  size_t first = dump.find('<');
  size_t second = first == std::string::npos ? first : dump.find('<', first + 1);
  if (second == std::string::npos || second == 0) {
    *text = dump;
    return;
  }
  *text = dump.substr(second - 1);
}

// Modifies `standard` in place and does nothing when it has no Description.
void StampExtendedGuid(const std::string& extended_text, xmlDocPtr standard) {
  xmlNodePtr description = xml::FindDescription(standard);
  if (description == nullptr) return;
  // A declaration found by URI may use another prefix. It is then not used, because
  // ReadXmpFromJpeg looks the property up by its prefix.
  xmlNsPtr note = xmlSearchNsByHref(description->doc, description, X(XmpConstants::kNoteNamespace));
  if (note == nullptr || note->prefix == nullptr ||
      std::string(reinterpret_cast<const char*>(note->prefix)) != XmpConstants::kNotePrefix) {
    note = xmlNewNs(description, X(XmpConstants::kNoteNamespace), X(XmpConstants::kNotePrefix));
  }
  if (note == nullptr) {
    // The prefix is already declared on the element for another URI.
    note = xmlSearchNs(description->doc, description, X(XmpConstants::kNotePrefix));
  }
  const std::string guid = Md5Hex(extended_text);
  // Replaces the value of an earlier GUID if there is one; the next line removes a copy written
  // without a namespace, which would otherwise remain beside it.
  xmlSetNsProp(description, note, X(XmpConstants::kExtendedGuidProperty), X(guid.c_str()));
  xmlUnsetNsProp(description, nullptr, X(XmpConstants::kExtendedGuidProperty));
}

// The standard document and its text are both required. The extended document and its text must be
// both present or both absent, so a document that produced no text is refused.
bool CheckXmpSections(const XmpData& data, const std::string& standard_text,
                      const std::string& extended_text) {
  if (data.standard() != nullptr && !standard_text.empty() &&
      (data.extended() == nullptr) == extended_text.empty()) {
    return true;
  }
  LOG(ERROR) << "XMP sections Xor their serialized counterparts are empty";
  return false;
}

bool PlaceXmpSections(const std::string& standard_text, const std::string& extended_text,
                      std::vector<JpegSection>* sections) {
  if (standard_text.empty()) {
    LOG(WARNING) << "Main section was empty";
    return false;
  }
  // Tested before `sections` is touched, so a refusal leaves the list as it was. The longest text
  // plus its 29 signature bytes makes 65531, which still fits a JPEG segment's 16-bit length.
  if (standard_text.size() > XmpConstants::kStandardMaxSize) {
    LOG(WARNING) << "The standard XMP section (at size " << standard_text.size()
                 << ") cannot have a size larger than " << XmpConstants::kStandardMaxSize
                 << " bytes";
    LOG(WARNING) << "Could not find a valid index for inserting the "
                 << "standard sections";
    return false;
  }
  std::string payload = XmpSignature();
  payload.push_back('\0');
  payload += standard_text;
  JpegSection standard = MakeApp1Section(payload);

  // Extended chunks already in the JPEG belonged to the standard section
  // being replaced; kept, they would mix with the new chunks when read.
  const std::string extension_signature(XmpConstants::kExtensionNamespace,
                                        XmpConstants::kExtensionNamespaceLength + 1);
  // Has to come before the index search below, because erasing sections would shift the position
  // found.
  sections->erase(std::remove_if(sections->begin(), sections->end(),
                                 [&](const JpegSection& s) {
                                   return IsApp1(s) && BeginsWith(s.payload, extension_signature);
                                 }),
                  sections->end());

  // The size stands for "no standard section found" until the loop finds one to replace in place.
  size_t index = sections->size();
  for (size_t i = 0; i < sections->size(); ++i) {
    if (IsApp1((*sections)[i]) && BeginsWith((*sections)[i].payload, XmpSignature())) {
      (*sections)[i] = standard;
      index = i;
      break;
    }
  }
  if (index == sections->size()) {
    // A new section goes behind a leading APP1 section, which thus keeps its place, or else to the
    // very front.
    index = !sections->empty() && IsApp1(sections->front()) ? 1 : 0;
    sections->insert(sections->begin() + index, standard);
  }
  if (extended_text.empty()) return true;

  const std::string guid = Md5Hex(extended_text);
  const size_t header = XmpConstants::kExtensionNamespaceLength + 1 + guid.size() +
                        XmpConstants::kExtensionHeaderOffset;
  // The header counts towards the limit, which leaves 65458 - 75 = 65383 bytes of text for each
  // chunk.
  const size_t portion_limit = XmpConstants::kExtendedMaxSize - header;
  const size_t total = extended_text.size();
  // A text of 100000 bytes gives 100000 / 65383 + 1 = 2 chunks, holding 65383 and 34617 bytes at
  // offsets 0 and 65383.
  const size_t count = total / portion_limit + 1;
  std::vector<JpegSection> chunks;
  chunks.reserve(count);
  size_t offset = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t portion = std::min(portion_limit, total - offset);
    std::string chunk(XmpConstants::kExtensionNamespace, XmpConstants::kExtensionNamespaceLength);
    chunk.push_back('\0');
    chunk += guid;
    // The full length is the same in every chunk; only the offset that follows it differs.
    AppendBigEndian32(static_cast<uint32_t>(total), &chunk);
    AppendBigEndian32(static_cast<uint32_t>(offset), &chunk);
    chunk.append(extended_text, offset, portion);
    chunks.push_back(MakeApp1Section(chunk));
    offset += portion;
  }
  // The chunks follow directly behind the standard section in rising offset order.
  sections->insert(sections->begin() + index + 1, chunks.begin(), chunks.end());
  return true;
}

// Changes `data` as well as the output: with an extended document present, the standard one
// receives its GUID.
bool WriteJpegWithXmp(const std::string& path, XmpData* data, std::istream* input,
                      std::ofstream* output) {
  if (input == nullptr || output == nullptr) {
    LOG(ERROR) << "Input and output streams must both be non-null";
    return false;
  }
  if (data == nullptr) return false;
  // An empty filter, because the sections are written out again and must include the ones that are
  // not XMP.
  std::vector<JpegSection> sections = ParseJpegSections(SectionFilter(), input);
  std::string extended_text;
  if (data->extended() != nullptr) {
    SerializeXmpDocument(data->extended(), &extended_text);
    StampExtendedGuid(extended_text, data->standard());
  }
  std::string standard_text;
  SerializeXmpDocument(data->standard(), &standard_text);
  if (!CheckXmpSections(*data, standard_text, extended_text)) return false;
  if (!PlaceXmpSections(standard_text, extended_text, &sections)) return false;
  // Opened only after the checks, so a refused write does not truncate a file at `path`. A stream
  // that is already open is used as it is, and `path` is ignored.
  if (!output->is_open()) output->open(path, std::ios::binary | std::ios::trunc);
  WriteJpegSections(sections, output);
  return true;
}

}  // namespace xmp
}  // namespace pixform
