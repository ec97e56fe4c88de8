/*
 * These tests build small JPEG byte strings by hand and check what a scan reports: image ranges,
 * listed segments, depth and matte images, and where extended XMP values lie. ScannerTest::Scan
 * passes the bytes through a data source, scanner and builder, and returns the builder's summary.
 * Expected image ranges are computed from the sizes of the joined pieces. The remaining tests
 * cover attribute lookup, the message log and the data source. The log is shared by the whole
 * process, so tests that replace its writer put a printing one back.
 */
#include "formats/image_io/jpeg_segment_scanner.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "formats/image_io/data_source.h"
#include "formats/image_io/jpeg_info_builder.h"
#include "formats/image_io/message_log.h"
#include "formats/namespace_uris.h"

namespace pixform {
namespace image_io {
namespace {

// A segment with a length: FF, marker, big-endian length + 2, payload.
std::string Seg(int marker, const std::string& payload) {
  // The length counts its own two bytes but not the two marker bytes. A 7-byte payload therefore
  // gets the length 00 09 and makes a segment of 11 bytes.
  std::string s = {'\xFF', static_cast<char>(marker)};
  size_t len = payload.size() + 2;
  s.push_back(static_cast<char>(len >> 8));
  s.push_back(static_cast<char>(len & 0xFF));
  return s + payload;
}
const std::string kSoi = "\xFF\xD8";
const std::string kEoi = "\xFF\xD9";
// Scan header and entropy-coded data with a stuffed zero and a restart marker.
const std::string kScan = Seg(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6)) +
                          std::string("\x12\xFF\x00\x34\xFF\xD0\x56", 7);

class SilentWriter : public MessageWriter {
 public:
  void Emit(const LogEntry&) override {}
};

class ScannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MessageLog::Get().SetWriter(std::make_unique<SilentWriter>());
    MessageLog::Get().Clear();
  }
  void TearDown() override { MessageLog::Get().SetWriter(std::make_unique<CoutMessageWriter>()); }

  // Scans `bytes` (kept alive by the fixture) and returns the summary.
  JpegSummary Scan(const std::string& bytes, int limit = INT_MAX, bool* error = nullptr) {
    // The segment gets a pointer into this string, so the bytes must stay in place and unchanged
    // until the scan is over.
    bytes_ = bytes;
    auto segment = DataSegment::Create(ByteRange(0, bytes_.size()),
                                       reinterpret_cast<const uint8_t*>(bytes_.data()), 1);
    DataSegmentDataSource source(segment);
    JpegInfoBuilder builder;
    builder.SetImageLimit(limit);
    JpegSegmentScanner scanner;
    scanner.Run(&source, &builder);
    if (error) *error = scanner.HasError();
    return builder.summary();
  }
  std::string bytes_;
};

TEST_F(ScannerTest, ImageRanges) {
  // The thumbnail has complete start and end markers, so a scanner that searched for bare markers
  // would end the image inside this payload.
  const std::string exif_thumb = "Exif" + std::string(2, '\0') + kSoi + "\x01\x02" + kEoi;
  const std::string base = kSoi + Seg(0xE0, std::string("JFIF\0\x01\x02", 7)) +
                           Seg(0xE1, exif_thumb) + Seg(0xDB, std::string(5, '\x10')) + kScan + kEoi;
  struct Case {
    const char* name;
    std::string bytes;
    int limit;
    std::vector<ByteRange> images;
  };
  // Ranges are half-open. kScan has 17 bytes, so the image with fill bytes ends at 2 + 17 + 4 =
  // 23. Input that stops before the end-of-image marker gives no range and no scan error, which is
  // why ScanPrimaryImage has to check for an empty list itself.
  const Case cases[] = {
      // The thumbnail's markers inside APP1 are jumped over with the segment.
      {"baseline", base, INT_MAX, {ByteRange(0, base.size())}},
      {"trailing data after first image",
       base + "junk" + kSoi + kEoi,
       INT_MAX,
       {ByteRange(0, base.size()), ByteRange(base.size() + 4, base.size() + 8)}},
      {"limit stops at first image", base + kSoi + kEoi, 1, {ByteRange(0, base.size())}},
      // A fill byte before the end-of-image marker must not hide it.
      {"fill bytes before EOI",
       kSoi + kScan + "\xFF\xFF\xFF\xD9",
       INT_MAX,
       {ByteRange(0, kSoi.size() + kScan.size() + 4)}},
      {"empty file", "", INT_MAX, {}},
      {"no end of image", kSoi + kScan, INT_MAX, {}},
  };
  for (const Case& c : cases) {
    bool error = true;
    JpegSummary summary = Scan(c.bytes, c.limit, &error);
    EXPECT_FALSE(error) << c.name;
    ASSERT_EQ(summary.image_ranges.size(), c.images.size()) << c.name;
    for (size_t i = 0; i < c.images.size(); ++i) {
      EXPECT_EQ(summary.image_ranges[i].begin, c.images[i].begin) << c.name;
      EXPECT_EQ(summary.image_ranges[i].end, c.images[i].end) << c.name;
    }
  }
  JpegSummary summary = Scan(base);
  ASSERT_EQ(summary.segments.size(), 2u);
  EXPECT_EQ(summary.segments[0].type, "JFIF");
  EXPECT_EQ(summary.segments[1].type, "Exif");
  // The Exif segment starts at 13, behind the 2-byte start marker and the 11-byte JFIF segment.
  EXPECT_EQ(summary.segments[1].range.begin, 2u + 11u);
}

TEST_F(ScannerTest, TruncatedInputStopsWithErrorAndOffset) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string entry;
  };
  const std::string app1 = Seg(0xE1, "Exif" + std::string(20, 'x'));
  // The logged text is the offset of the last byte needed. The second marker takes offsets 2 and 3
  // and its length 4 and 5, so the first two cases log 5 and 3. The 28-byte segment would fill
  // offsets 2 to 29, but its file has only 12 bytes.
  const Case cases[] = {
      {"cut inside length bytes", kSoi + std::string("\xFF\xE1\x00", 3), "5"},
      {"cut after marker byte", kSoi + "\xFF", "3"},
      {"wanted segment longer than file", kSoi + app1.substr(0, 10), std::to_string(2 + 27)},
  };
  for (const Case& c : cases) {
    // Exactly one entry is expected per case, so those of the case before must go.
    MessageLog::Get().Clear();
    bool error = false;
    JpegSummary summary = Scan(c.bytes, INT_MAX, &error);
    EXPECT_TRUE(error) << c.name;
    auto entries = MessageLog::Get().Entries();
    ASSERT_EQ(entries.size(), 1u) << c.name;
    EXPECT_EQ(entries[0].type, kPrematureEndOfData) << c.name;
    EXPECT_EQ(entries[0].text, c.entry) << c.name;
    EXPECT_TRUE(summary.segments.empty()) << c.name;
  }
}

TEST_F(ScannerTest, MultiPictureDepthImage) {
  // The MPF segment in the first image is what lets a later image be named as the depth image.
  const std::string primary = kSoi + Seg(0xE2, std::string("MPF\0", 4) + "rest") + kScan + kEoi;
  const std::string depth_xmp = std::string(kXmpNamespace) + std::string(1, '\0') +
                                "<x xmlns:d=\"" + kDepthDataNamespace + "/\"/>";
  const std::string second = kSoi + Seg(0xE1, depth_xmp) + kScan + kEoi;
  const std::string matte_xmp = std::string(kXmpNamespace) + std::string(1, '\0') +
                                "<x xmlns:m=\"" + kPortraitMatteNamespace + "\"/>";
  const std::string third = kSoi + Seg(0xE1, matte_xmp) + kScan + kEoi;
  JpegSummary summary = Scan(primary + second + third);
  ASSERT_EQ(summary.image_ranges.size(), 3u);
  EXPECT_EQ(summary.depth_image_range, ByteRange(primary.size(), primary.size() + second.size()));
  EXPECT_EQ(summary.matte_image_range, ByteRange(primary.size() + second.size(),
                                                 primary.size() + second.size() + third.size()));
  ASSERT_EQ(summary.segments.size(), 1u);
  EXPECT_EQ(summary.segments[0].type, "MPF");

  // Without MPF in the primary image no depth image is named.
  JpegSummary plain = Scan(kSoi + kScan + kEoi + second);
  EXPECT_TRUE(plain.depth_image_range.IsEmpty());
}

TEST_F(ScannerTest, ExtendedValueLocations) {
  const std::string guid(32, 'a');
  const std::string xmp = std::string(kXmpNamespace) + std::string(1, '\0') + "<r xmlns:Qdepth=\"" +
                          kMakerDepthMapNamespace + "\" xmpNote:HasExtendedXMP = \"" + guid +
                          "\" Qdepth:Mime=\"image/png\" Qimage:Mime=\"image/jpeg\"/>";
  auto chunk = [&](const std::string& g, const std::string& data) {
    return Seg(0xE1, std::string(kExtensionNamespace) + std::string(1, '\0') + g +
                         std::string(8, '\0') + data);
  };
  // The depth value opens in c1, runs through c2 and closes in c3, which also holds the whole
  // image value. The chunk with the other GUID contains Qimage:Data too, so accepting it would add
  // a wrong image range.
  const std::string c1 = chunk(guid, "<d Qdepth:Data=\"AAAA");
  const std::string c2 = chunk(guid, "BBBB");
  const std::string other = chunk(std::string(32, 'b'), "Qimage:Data=\"zz\"");
  const std::string c3 = chunk(guid, "CC\" Qimage:Data=\"xy\"/>");
  const std::string head = kSoi + Seg(0xE1, xmp);
  JpegSummary s = Scan(head + c1 + c2 + other + c3 + kScan + kEoi);
  EXPECT_EQ(s.values[kQdepthValue].mime, "image/png");
  EXPECT_EQ(s.values[kQimageValue].mime, "image/jpeg");
  // Ranges cover whole segments, marker and header included, and the step to b3 jumps over the
  // foreign chunk.
  uint64_t b1 = head.size(), b2 = b1 + c1.size(), b3 = b2 + c2.size() + other.size();
  std::vector<ByteRange> depth = {ByteRange(b1, b2), ByteRange(b2, b2 + c2.size()),
                                  ByteRange(b3, b3 + c3.size())};
  EXPECT_EQ(s.values[kQdepthValue].ranges, depth);
  std::vector<ByteRange> image = {ByteRange(b3, b3 + c3.size())};
  EXPECT_EQ(s.values[kQimageValue].ranges, image);
}

// The first match wins, and spaces around the equals sign are accepted. A colon in its place, an
// unclosed quote, a zero byte inside the value and an absent name all give an empty string.
TEST(AttributeValueTest, Forms) {
  struct Case {
    std::string text, name, value;
  } cases[] = {
      {"a b=\"x\"", "b", "x"}, {"b  =  \"xy\" b=\"z\"", "b", "xy"},     {"b:\"x\"", "b", ""},
      {"b=\"open", "b", ""},   {std::string("b=\"a\0b\"", 7), "b", ""}, {"nothing", "b", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(AttributeValue(c.text, c.name), c.value) << c.text;
}

TEST(MessageLogTest, FormatsEachType) {
  CoutMessageWriter writer;
  // Format is called directly, so nothing is printed. A type without a description leaves the
  // middle field empty, hence the double colon.
  struct Case {
    int type, err;
    std::string line;
  } cases[] = {
      {kStatus, 0, "STATUS::t"},
      {kStdLibError, ENOENT, "ERROR:No such file or directory:t"},
      {kStdLibError, 0, "ERROR:Unknown:t"},
      {kPrematureEndOfData, 0, "ERROR:Premature end of data:t"},
      {kStringNotFound, 0, "ERROR:String not found:t"},
      {kDecodingError, 0, "ERROR:Decoding error:t"},
      {9, 0, "ERROR::t"},
  };
  for (const Case& c : cases) {
    LogEntry e{c.type, c.err, "t"};
    EXPECT_EQ(writer.Format(e), c.line);
  }
}

TEST(MessageLogTest, ConcurrentAddsAreAllKept) {
  MessageLog& log = MessageLog::Get();
  log.SetWriter(nullptr);
  log.Clear();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&log] {
      for (int i = 0; i < 500; ++i) log.Add(kStatus, "x");
    });
  }
  // The count is taken only after each thread has added its 500 entries.
  for (auto& t : threads) t.join();
  EXPECT_EQ(log.Entries().size(), 2000u);
  log.Clear();
  log.SetWriter(std::make_unique<CoutMessageWriter>());
}

TEST(DataSegmentDataSourceTest, SegmentAtAndSendRange) {
  static const uint8_t kBytes[10] = {0};
  auto seg = DataSegment::Create(ByteRange(10, 20), kBytes, 1);
  DataSegmentDataSource source(seg);
  // The second argument is a length. The segment holds offsets 10 to 19, so eleven bytes from 0
  // touch it and ten do not.
  EXPECT_EQ(source.SegmentAt(0, 11), seg);
  EXPECT_EQ(source.SegmentAt(0, 10), nullptr);
  EXPECT_EQ(source.SegmentAt(19, 1), seg);
  EXPECT_EQ(source.SegmentAt(20, 100), nullptr);
  // 15 plus this length would wrap to 14, yet the segment must still be found.
  EXPECT_EQ(source.SegmentAt(15, UINT64_MAX), seg);

  struct Sink : DataDestination {
    int result = 1;
    ByteRange got;
    int Transfer(const ByteRange& r, const DataSegment&) override {
      got = r;
      return result;
    }
  } sink;
  EXPECT_EQ(source.SendRange(ByteRange(0, 5), nullptr), kSendError);
  EXPECT_EQ(source.SendRange(ByteRange(0, 5), &sink), kNothingToSend);
  // The destination sees only the part inside the segment, so 5 to 15 becomes 10 to 15.
  EXPECT_EQ(source.SendRange(ByteRange(5, 15), &sink), kDataSent);
  EXPECT_EQ(sink.got, ByteRange(10, 15));
  // A zero from Transfer is reported as kSendError.
  sink.result = 0;
  EXPECT_EQ(source.SendRange(ByteRange(12, 30), &sink), kSendError);
}

}  // namespace
}  // namespace image_io
}  // namespace pixform
