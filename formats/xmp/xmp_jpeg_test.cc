/*
 * Tests the JPEG section parser and writer, the XMP reader and writer, and the MD5 that serves as
 * GUID. Inputs are assembled byte by byte or come from a generated JPEG, and results are checked
 * through the parser, the reader and the log. The log records are shared state: the table-driven
 * tests clear them before each case, so that a warning from an earlier case cannot satisfy a later
 * one. The last group runs command-line programs on a written file, or reads what one of them
 * wrote, and skips a test when its program is not installed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "formats/testing/jpeg_fixture.h"
#include "formats/xmp/jpeg_section.h"
#include "formats/xmp/md5.h"
#include "formats/xmp/serializer_impl.h"
#include "formats/xmp/xml_utils.h"
#include "formats/xmp/xmp_constants.h"
#include "formats/xmp/xmp_io.h"
#include "platform/android/log.h"

namespace pixform {
namespace xmp {
namespace {

using testing::MakeJpeg;

bool Logged(const std::string& text) {
  for (const auto& r : android_log::Records()) {
    if (r.text.find(text) != std::string::npos) return true;
  }
  return false;
}

// The counted one-character string keeps the zero byte, which an ordinary C string would lose. The
// result is 29 bytes long.
std::string Sig() { return std::string(kXmpNamespace) + std::string(1, '\0'); }

// Builds one marker segment. The length field is big-endian and counts its own two bytes, so
// "Exif" gives 4 + 2 = 6, stored as 00 06. The payload may hold at most 65533 bytes, or the sum no
// longer fits 16 bits.
std::string Seg(int marker, const std::string& payload) {
  std::string s = {'\xFF', static_cast<char>(marker), static_cast<char>((payload.size() + 2) >> 8),
                   static_cast<char>((payload.size() + 2) & 0xFF)};
  return s + payload;
}

std::vector<JpegSection> Parse(const std::string& bytes, SectionFilter filter = SectionFilter()) {
  std::istringstream in(bytes);
  return ParseJpegSections(filter, &in);
}

TEST(JpegSectionTest, ParseCases) {
  // The length is given because the literal holds a zero byte. Data bytes, the end marker and two
  // stray bytes follow the scan header, and the parser must return no further section for them.
  const std::string scan = std::string("\xFF\xDA\x00\x02\x11\x22\xFF\xD9zz", 10);
  struct Case {
    const char* name;
    std::string bytes;
    SectionFilter filter;
    std::vector<int> markers;
    const char* warning;
  } cases[] = {
      {"empty app1", std::string("\xFF\xD8\xFF\xE1\x00\x02", 6) + scan, {}, {0xE1, 0xDA}, nullptr},
      {"fill bytes",
       std::string("\xFF\xD8\xFF\xFF\xFF\xE1\x00\x02", 8) + scan,
       {},
       {0xE1, 0xDA},
       nullptr},
      {"app1 only",
       "\xFF\xD8" + Seg(0xE0, "JFIF") + Seg(0xE1, "a") + scan,
       {true},
       {0xE1},
       nullptr},
      {"first xmp only",
       "\xFF\xD8" + Seg(0xE1, "Exif") + Seg(0xE1, Sig() + "1") + Seg(0xE1, Sig() + "2"),
       {true, true, std::string(kXmpNamespace)},
       {0xE1},
       nullptr},
      {"length past end",
       "\xFF\xD8" + Seg(0xE1, "a") + std::string("\xFF\xE1\x10\x00xx", 6),
       {},
       {0xE1},
       "Invalid section length = 4096 total bytes available = 2"},
      {"not a jpeg", "GIF89a", {}, {}, "File's first two bytes does not match the sequence"},
      {"junk between sections",
       "\xFF\xD8" + Seg(0xE1, "a") + "x",
       {},
       {0xE1},
       "Read non-padding byte: 120"},
      {"length below two",
       std::string("\xFF\xD8\xFF\xE1\x00\x01", 6),
       {},
       {},
       "No sections to read; section length is 1"},
  };
  for (const Case& c : cases) {
    android_log::Clear();
    auto sections = Parse(c.bytes, c.filter);
    std::vector<int> markers;
    for (const auto& s : sections) markers.push_back(s.marker);
    EXPECT_EQ(markers, c.markers) << c.name;
    if (c.warning) {
      EXPECT_TRUE(Logged(c.warning)) << c.name;
    }
  }
  // The table compares markers only, and all three sections here are 0xE1. The payload shows that
  // the Exif section was passed over and that the first XMP section was the one kept.
  auto first =
      Parse("\xFF\xD8" + Seg(0xE1, "Exif") + Seg(0xE1, Sig() + "1") + Seg(0xE1, Sig() + "2"),
            {true, true, std::string(kXmpNamespace)});
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].payload, Sig() + "1");
}

TEST(JpegSectionTest, WriteReproducesFile) {
  // The suffix lies after the end of the image, so the comparison also covers bytes that belong to
  // no section.
  std::string jpeg = MakeJpeg(32, 16) + "trailing";
  std::ostringstream out;
  WriteJpegSections(Parse(jpeg), &out);
  EXPECT_EQ(out.str(), jpeg);
}

// An XMP pair with one property in the standard document and a large value
// in the extended one.
std::unique_ptr<XmpData> MakeXmp(size_t extended_value_size) {
  auto data = NewXmpData(extended_value_size > 0);
  xmlNodePtr d = xml::FindDescription(data->standard());
  xmlSetNsProp(d, xmlNewNs(d, BAD_CAST "http://example.invalid/t/", BAD_CAST "T"), BAD_CAST "Name",
               BAD_CAST "standard");
  if (data->extended()) {
    xmlNodePtr e = xml::FindDescription(data->extended());
    std::string value(extended_value_size, 'A');
    xmlSetNsProp(e, xmlNewNs(e, BAD_CAST "http://example.invalid/t/", BAD_CAST "T"), BAD_CAST "Big",
                 BAD_CAST value.c_str());
  }
  return data;
}

std::string WriteToString(XmpData* data, const std::string& input) {
  std::istringstream in(input);
  std::string path = testing::WriteTempFile("out.jpg", "");
  std::ofstream out(path, std::ios::binary);
  EXPECT_TRUE(WriteJpegWithXmp(path, data, &in, &out));
  // Flushes the buffered bytes; reading the file back before this could miss its end.
  out.close();
  return testing::ReadFile(path);
}

TEST(XmpJpegTest, RoundTripWithChunks) {
  auto data = MakeXmp(200000);
  std::string extended_text;
  SerializeXmpDocument(data->extended(), &extended_text);
  std::string file = WriteToString(data.get(), MakeJpeg(64, 48));
  auto sections = Parse(file);
  // JFIF APP0 comes first, so the XMP goes in front of it.
  ASSERT_GE(sections.size(), 6u);
  EXPECT_EQ(sections[0].payload.substr(0, Sig().size()), Sig());
  // A chunk holds 65383 bytes of text. The + 1 also fits an exact multiple, because the writer
  // then adds a chunk without text. Here a little over 200000 bytes gives 3 + 1 = 4 chunks, which
  // with the standard section and the APP0 makes the 6 sections asked for above.
  const size_t chunks = extended_text.size() / 65383 + 1;
  const std::string guid = Md5Hex(extended_text);
  for (size_t i = 1; i <= chunks; ++i) {
    const std::string& p = sections[i].payload;
    ASSERT_LE(p.size(), XmpConstants::kExtendedMaxSize);
    // Positions in an extended payload: namespace and zero byte up to 35, GUID at 35, full length
    // at 67, chunk offset at 71, text from 75.
    EXPECT_EQ(p.substr(35, 32), guid);
    // Each chunk carries the length of the whole text. Its top byte is zero because the text is
    // shorter than 2^24 bytes.
    EXPECT_EQ(p.substr(67, 4), std::string({0, char(extended_text.size() >> 16 & 0xFF),
                                            char(extended_text.size() >> 8 & 0xFF),
                                            char(extended_text.size() & 0xFF)}));
  }
  EXPECT_EQ(sections[chunks + 1].marker, 0xE0);

  XmpData back;
  ASSERT_TRUE(ReadXmpFromJpegString(file, false, &back));
  xmlChar* big = xmlGetProp(xml::FindDescription(back.extended()), BAD_CAST "Big");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(big)).size(), 200000u);
  xmlFree(big);
  // The test does not set this attribute itself; WriteJpegWithXmp stamps it, and it must equal the
  // GUID in the chunks.
  xmlChar* stamped = xmlGetProp(xml::FindDescription(back.standard()), BAD_CAST "HasExtendedXMP");
  EXPECT_EQ(reinterpret_cast<char*>(stamped), guid);
  xmlFree(stamped);
}

TEST(XmpJpegTest, PlacementAndLimits) {
  // A standard payload is 29 bytes of signature plus the text, so 10 gives 39 and the limit of
  // 65502 gives 65531. An extended payload is 75 bytes of header plus the text, so 5 gives 80. A
  // text of exactly 65383 bytes fills one chunk to 65458 and is followed by a chunk of 75 bytes,
  // the header alone.
  struct Case {
    const char* name;
    std::vector<JpegSection> input;
    size_t standard_size, extended_size;
    bool ok;
    std::vector<size_t> payload_sizes;  // Of the resulting list.
  } cases[] = {
      {"after exif", {MakeApp1Section("Exif"), {0xDB, false, "q"}}, 10, 0, true, {4, 39, 1}},
      {"replaces xmp in place",
       {{0xE0, false, "J"}, MakeApp1Section(Sig() + "old")},
       10,
       0,
       true,
       {1, 39}},
      {"standard at limit", {}, 65502, 0, true, {65531}},
      {"standard over limit", {}, 65503, 0, false, {}},
      {"extended exact multiple", {}, 10, 65383, true, {39, 65458, 75}},
      {"extended short", {}, 10, 5, true, {39, 80}},
  };
  for (Case& c : cases) {
    android_log::Clear();
    std::vector<JpegSection> sections = c.input;
    bool ok = PlaceXmpSections(std::string(c.standard_size, 's'), std::string(c.extended_size, 'e'),
                               &sections);
    EXPECT_EQ(ok, c.ok) << c.name;
    if (!ok) {
      EXPECT_TRUE(Logged("cannot have a size larger than 65502 bytes")) << c.name;
      EXPECT_TRUE(Logged("Could not find a valid index for inserting the standard sections"));
      continue;
    }
    std::vector<size_t> sizes;
    for (const auto& s : sections) sizes.push_back(s.payload.size());
    EXPECT_EQ(sizes, c.payload_sizes) << c.name;
  }
}

TEST(XmpJpegTest, ReadingEdgeCases) {
  // Ends inside the Description start tag, so that attributes can be added before it is closed.
  const std::string body = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"" +
                           std::string(kRdfNamespace) + "\"><rdf:Description ";
  const std::string trailer = "<?xpacket end=\"w\"?>" + std::string(100, ' ');
  auto file = [](const std::vector<std::string>& app1s) {
    std::string f = "\xFF\xD8";
    for (const auto& p : app1s) f += Seg(0xE1, p);
    return f + std::string("\xFF\xDA\x00\x02\xFF\xD9", 6);
  };
  // The length and offset fields are all zero, so in the joining case only the position in the
  // file says which half comes first.
  auto ext = [](const std::string& guid, const std::string& text) {
    return std::string(kExtensionNamespace) + std::string(1, '\0') + guid + std::string(8, '\0') +
           text;
  };
  const std::string ext_text = body + "/></rdf:RDF></x:xmpmeta>";
  const std::string guid = Md5Hex(ext_text);
  const std::string with_guid = body + "xmlns:xmpNote=\"" + kNoteNamespace +
                                "\" xmpNote:HasExtendedXMP=\"" + guid +
                                "\"/></rdf:RDF></x:xmpmeta>";
  // The root's start tag takes 36 characters, so the cut at 40 falls inside the name of the
  // rdf:RDF tag. Neither half is well-formed alone, and they parse only when joined in the right
  // order.
  const std::string half = ext_text.substr(0, 40), rest = ext_text.substr(40);
  // Expansion would be tiny, 50 characters for each b, so these cases show a refusal because of
  // the declaration and not because of the size.
  const std::string dtd =
      "<!DOCTYPE x [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]>";
  // The short chunk ends after 60 bytes, within the GUID that runs from 35 to 67, so it has no
  // length, offset or text. In the joining case the chunk between the two halves has a GUID of
  // zeros and must be left out, or the joined text would not parse.
  struct Case {
    const char* name;
    std::string jpeg;
    bool skip_extended;
    bool ok, has_standard, has_extended;
    const char* log;
  } cases[] = {
      {"trailer and padding", file({Sig() + body + "/></rdf:RDF></x:xmpmeta>" + trailer}), false,
       true, true, false, nullptr},
      {"no xmp", file({"Exif"}), false, false, false, false, "Could not parse first section."},
      {"missing chunks", file({Sig() + with_guid}), false, false, true, false,
       "Extended sections present, but could not be parsed."},
      {"chunks joined in file order, other guid ignored",
       file({Sig() + with_guid, ext(guid, half), ext(std::string(32, '0'), "junk"),
             ext(guid, rest)}),
       false, true, true, true, nullptr},
      {"skip extended", file({Sig() + with_guid}), true, true, true, false, nullptr},
      {"short chunk", file({Sig() + with_guid, ext(guid, "").substr(0, 60)}), false, false, true,
       false, "Failed to parse extended sections."},
      {"entity expansion in standard", file({Sig() + dtd + "<x>&b;&b;</x>"}), false, false, false,
       false, "Failed to parse standard section."},
      {"entity expansion in extended", file({Sig() + with_guid, ext(guid, dtd + "<x>&b;</x>")}),
       false, false, true, false, "Failed to parse extended sections."},
      {"external entity", file({Sig() + "<!DOCTYPE x SYSTEM \"file:///etc/passwd\"><x/>"}), false,
       false, false, false, "refused"},
      {"empty text", file({Sig()}), false, false, false, false, "Invalid content length"},
  };
  for (const Case& c : cases) {
    android_log::Clear();
    XmpData data;
    EXPECT_EQ(ReadXmpFromJpegString(c.jpeg, c.skip_extended, &data), c.ok) << c.name;
    EXPECT_EQ(data.standard() != nullptr, c.has_standard) << c.name;
    EXPECT_EQ(data.extended() != nullptr, c.has_extended) << c.name;
    if (c.log) {
      EXPECT_TRUE(Logged(c.log)) << c.name;
    }
    if (c.skip_extended) {
      // Leaving out the first letter lets one search match both "Extended" and "extended". The
      // document names a GUID but the file has no chunks, so looking for them would have logged a
      // warning.
      EXPECT_FALSE(Logged("xtended")) << c.name;
    }
  }
}

TEST(XmpJpegTest, BillionLaughsIsRefusedBeforeExpansion) {
  std::string dtd = "<!DOCTYPE lolz [<!ENTITY l0 \"lol\">";
  // Each level refers ten times to the one below, so l9 stands for 10^9 copies of l0, or 3 * 10^9
  // characters, declared in a few hundred bytes. Full expansion would exhaust memory or time.
  for (int i = 1; i < 10; ++i) {
    dtd += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) dtd += "&l" + std::to_string(i - 1) + ";";
    dtd += "\">";
  }
  dtd += "]>";
  std::string xmp = dtd + "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"" +
                    kRdfNamespace + "\"><rdf:Description a=\"&l9;\"/></rdf:RDF></x:xmpmeta>";
  std::string jpeg = "\xFF\xD8" + Seg(0xE1, Sig() + xmp);
  XmpData data;
  EXPECT_FALSE(ReadXmpFromJpegString(jpeg, false, &data));
  EXPECT_EQ(data.standard(), nullptr);
}

TEST(XmpGuidTest, IsLowerCaseHexMd5) {
  EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  // 56 bytes leave no room in a 64-byte block for the 0x80 byte and the 8-byte bit count (56 + 1 +
  // 8 = 65), so the padding needs a second block. The 80 digits below run into a second block with
  // data.
  EXPECT_EQ(Md5Hex(std::string(56, 'a')), "3b0c8ac703f828b04c6c197006d17218");
  EXPECT_EQ(
      Md5Hex("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
      "57edf4a22be3c955ac49da2e2107b67a");
}

// Outside readers of what we write, and a file written by exiftool.
class OutsideToolsTest : public ::testing::Test {
 protected:
  // Writing stamps the GUID on the standard document only, so the extended text taken here is the
  // one that ends up in the chunks. At a little over 150000 bytes it needs three of them.
  void SetUp() override {
    data_ = MakeXmp(150000);
    SerializeXmpDocument(data_->extended(), &extended_text_);
    path_ = testing::WriteTempFile("tools.jpg", WriteToString(data_.get(), MakeJpeg(64, 48)));
  }
  std::unique_ptr<XmpData> data_;
  std::string extended_text_;
  std::string path_;
};

TEST_F(OutsideToolsTest, ExiftoolValidatesAndSeesGuid) {
  if (!testing::HaveTool("exiftool")) GTEST_SKIP() << "exiftool not installed";
  std::string out;
  EXPECT_EQ(testing::RunCommand("exiftool -validate -warning -a -s " + path_, &out), 0);
  // The standard section holds the bare XMP text, without a packet wrapper
  // (the wrapper is optional); exiftool notes that as its only, minor, warning.
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("Warning", 0) == 0) {
      EXPECT_NE(line.find("[minor] XMP is missing xpacket wrapper"), std::string::npos) << out;
    }
  }
  EXPECT_TRUE(out.find("Validate                        : OK") != std::string::npos ||
              out.find("Validate                        : 1 Warning (minor)") != std::string::npos)
      << out;
  EXPECT_EQ(testing::RunCommand("exiftool -s3 -XMP-xmpNote:HasExtendedXMP " + path_, &out), 0);
  EXPECT_EQ(out, Md5Hex(extended_text_) + "\n");
}

TEST_F(OutsideToolsTest, Exiv2ShowsSegments) {
  if (!testing::HaveTool("exiv2")) GTEST_SKIP() << "exiv2 not installed";
  std::string out;
  testing::RunCommand("exiv2 -pS " + path_ + " 2>&1", &out);
  std::istringstream lines(out);
  std::string line;
  int standard = 0, extended = 0;
  while (std::getline(lines, line)) {
    // exiv2 shows the first 32 bytes of each segment's data.
    if (line.find("APP1") == std::string::npos) continue;
    std::istringstream fields(line);
    std::string address, pipe, marker, pipe2;
    long size = 0;
    fields >> address >> pipe >> marker >> pipe2 >> size;
    EXPECT_LE(size, 65535) << line;
    if (line.find("http://ns.adobe.com/xap/1.0/") != std::string::npos) ++standard;
    // The display stops at 32 bytes and the extension namespace has 34, so the search text is two
    // characters short. The standard namespace has 28 and is shown whole.
    if (line.find("http://ns.adobe.com/xmp/extensio") != std::string::npos) ++extended;
  }
  EXPECT_EQ(standard, 1) << out;
  EXPECT_EQ(extended, static_cast<int>(extended_text_.size() / 65383 + 1)) << out;
}

TEST_F(OutsideToolsTest, DjpegDecodes) {
  if (!testing::HaveTool("djpeg")) GTEST_SKIP() << "djpeg not installed";
  std::string out;
  // The status of a pipeline is that of its last command, here head, so it is the two bytes that
  // show djpeg produced an image. P6 marks a binary colour pixmap; a grey one would be P5.
  EXPECT_EQ(testing::RunCommand("djpeg -pnm " + path_ + " | head -c 2", &out), 0);
  EXPECT_EQ(out, "P6");
}

TEST_F(OutsideToolsTest, ReadsFileWrittenByExiftool) {
  if (!testing::HaveTool("exiftool")) GTEST_SKIP() << "exiftool not installed";
  std::string plain = testing::WriteTempFile("plain.jpg", MakeJpeg(16, 16));
  std::string tagged = plain + ".tagged.jpg";
  // exiftool will not write over a file; one left by an earlier process of
  // the same id would fail the test.
  std::remove(tagged.c_str());
  std::string out;
  ASSERT_EQ(testing::RunCommand("exiftool -q -o " + tagged + " -XMP-dc:Title=hello " + plain, &out),
            0);
  XmpData data;
  ASSERT_TRUE(ReadXmpFromJpegString(testing::ReadFile(tagged), false, &data));
  // A title is stored as a list of language alternatives, so the value sits below this node and is
  // searched for within its text.
  xmlNodePtr title = xml::FindFirstNode(data.standard(), "dc", "title");
  EXPECT_EQ(xml::NodeText(title).find("hello") != std::string::npos, true);
}

}  // namespace
}  // namespace xmp
}  // namespace pixform
