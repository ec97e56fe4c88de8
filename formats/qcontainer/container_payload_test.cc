/*
 * Writes photo files with items appended behind a primary image, then checks that the items are
 * read back at offsets counted from the end of that image. WritePhoto keeps the order this needs:
 * cut the JPEG, write it with XMP, then append. The other tests cover range limits and the log
 * entries that failures leave. They turn off the echo of the process-wide message log, and the
 * last one turns it on again.
 */
#include "formats/qcontainer/container_payload.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "formats/image_io/message_log.h"
#include "formats/testing/jpeg_fixture.h"
#include "formats/xmp/xmp_io.h"

namespace pixform {
namespace qcontainer {
namespace {

// Writes `primary` with a small XMP, then `items` appended behind it, the
// way the photo writer does: the JPEG is first cut after its first image.
std::string WritePhoto(const std::string& primary, const std::string& items) {
  std::string cut = primary.substr(0, PrimaryImageLength(primary));
  auto data = xmp::NewXmpData(true);
  std::istringstream in(cut);
  std::string path = testing::WriteTempFile("photo.jpg", "");
  std::ofstream out(path, std::ios::binary);
  // EXPECT is used because ASSERT cannot leave a function that returns a value.
  EXPECT_TRUE(xmp::WriteJpegWithXmp(path, data.get(), &in, &out));
  out << items;
  // Closing flushes the items before the file is read through its path.
  out.close();
  return path;
}

TEST(ContainerPayloadTest, ReadsItemsBack) {
  const std::string jpeg = testing::MakeJpeg(32, 32);
  // The second item starts at 14, behind 10 bytes of text and 4 marker bytes. Those markers must
  // not be taken for the end of the primary image.
  const std::string items = "FIRST-ITEM" + std::string("\xFF\xD8\xFF\xD9", 4) + "second";
  struct Case {
    const char* name;
    std::string primary;
  } cases[] = {
      {"plain", jpeg},
      // A second image or junk behind the first must not move the items.
      {"data after first image", jpeg + testing::MakeJpeg(8, 8) + "junk"},
  };
  for (const Case& c : cases) {
    std::string path = WritePhoto(c.primary, items);
    std::string out;
    ASSERT_TRUE(ReadPayloadAfterPrimaryImage(path, 0, 10, &out)) << c.name;
    EXPECT_EQ(out, "FIRST-ITEM") << c.name;
    ASSERT_TRUE(ReadPayloadAfterPrimaryImage(path, 14, 6, &out)) << c.name;
    EXPECT_EQ(out, "second") << c.name;
  }
}

TEST(ContainerPayloadTest, RangeChecks) {
  image_io::MessageLog::Get().SetWriter(nullptr);
  std::string path = WritePhoto(testing::MakeJpeg(16, 16), "0123456789");
  struct Case {
    uint64_t offset, length;
    bool ok;
  } cases[] = {
      {0, 10, true},   // Exactly to the end of the file.
      {0, 11, false},  // One byte more.
      {9, 1, true},           {10, 1, false},
      {0, 0, false},          {UINT64_MAX, 1, false},  // Would wrap around.
      {1, UINT64_MAX, false},
  };
  for (const Case& c : cases) {
    // A failed read must leave this text in place.
    std::string out = "keep";
    EXPECT_EQ(ReadPayloadAfterPrimaryImage(path, c.offset, c.length, &out), c.ok)
        << c.offset << "+" << c.length;
    if (!c.ok) {
      EXPECT_EQ(out, "keep");
    }
  }
  EXPECT_FALSE(ReadPayloadAfterPrimaryImage("/nonexistent/x.jpg", 0, 1, nullptr));
}

TEST(ContainerPayloadTest, FailuresLeaveMessageLogEntries) {
  image_io::MessageLog::Get().SetWriter(nullptr);
  std::string jpeg = testing::MakeJpeg(16, 16);
  // Without its last two bytes the JPEG has no end-of-image marker. The scan itself reports no
  // error, so the single entry comes from the check for an empty image list.
  std::string no_eoi = testing::WriteTempFile("noeoi.jpg", jpeg.substr(0, jpeg.size() - 2));
  image_io::ByteRange range;
  EXPECT_FALSE(FindPrimaryImageRange(no_eoi, nullptr, &range));
  auto entries = image_io::MessageLog::Get().Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(image_io::CoutMessageWriter().Format(entries[0]),
            "ERROR:Premature end of data:No Images Found");

  EXPECT_FALSE(FindPrimaryImageRange("/nonexistent/x.jpg", nullptr, &range));
  entries = image_io::MessageLog::Get().Entries();
  // There is still one entry, as the call clears the log before it reads the file.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].type, image_io::kStdLibError);
  EXPECT_EQ(entries[0].text, "/nonexistent/x.jpg");
  EXPECT_FALSE(FindPrimaryImageRange(no_eoi, nullptr, nullptr));

  std::string good = testing::WriteTempFile("good.jpg", jpeg + "tail");
  std::shared_ptr<image_io::DataSegment> segment;
  ASSERT_TRUE(FindPrimaryImageRange(good, &segment, &range));
  EXPECT_EQ(range, image_io::ByteRange(0, jpeg.size()));
  // The segment holds the whole file with the 4 bytes of tail, while the range stops at the image.
  EXPECT_EQ(segment->end(), jpeg.size() + 4);
  EXPECT_EQ(PrimaryImageLength(jpeg + "tail"), jpeg.size());
  EXPECT_EQ(PrimaryImageLength("not a jpeg"), 0u);
  image_io::MessageLog::Get().SetWriter(std::make_unique<image_io::CoutMessageWriter>());
}

}  // namespace
}  // namespace qcontainer
}  // namespace pixform
