/*
 * Writes AR photos with WriteArPhotoToImage, reads them back with ReadArPhotoFromImage and
 * compares the fields, then gives both calls input they must refuse. FillPhoto builds the sample
 * and ExpectSameAr compares everything but the image bytes. The raw file is checked too, since a
 * writer and a reader that share a mistake would still agree with each other. Malformed metadata
 * comes from Document and WriteWithExtended, which bypass the photo writer. Log records outlive a
 * single call, so tests clear them before the calls whose messages they look for.
 */
#include "formats/fieldcast/ar_photo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "formats/depth_photo/device.h"
#include "formats/qcontainer/container_payload.h"
#include "formats/testing/jpeg_fixture.h"
#include "formats/xmp/xml_parse.h"
#include "formats/xmp/xmp_io.h"
#include "platform/android/log.h"

namespace pixform {
namespace fieldcast {
namespace {

using testing::MakeJpeg;
using testing::ReadFile;
using testing::WriteTempFile;

// Matches a substring, so callers can give just the stable part of a message. Records from earlier
// calls count as well until android_log::Clear() runs.
bool Logged(const std::string& text) {
  for (const auto& r : android_log::Records()) {
    if (r.text.find(text) != std::string::npos) return true;
  }
  return false;
}

void SetBytes(const std::string& s, std::unique_ptr<uint8_t[]>* out, int32_t* n) {
  // The array has one byte more than the text. That byte is left unset and is not counted in the
  // length, so an empty string still gives a non-null pointer with length 0, which the empty image
  // case in WriterEdges relies on.
  out->reset(new uint8_t[s.size() + 1]);
  memcpy(out->get(), s.data(), s.size());
  *n = static_cast<int32_t>(s.size());
}

std::string Bytes(const std::unique_ptr<uint8_t[]>& p, int32_t n) {
  // A null field and a field of length 0 both become an empty string, so the comparisons treat
  // them as equal.
  return p == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(p.get()), n);
}

// A photo with every field set to values that survive the text forms.
void FillPhoto(FlqPhoto* p, const std::string& jpeg, const std::string& app,
               const std::string& notes, int planes) {
  // Needs more than 32 bits, so a timestamp narrowed anywhere on the way would not compare equal.
  p->timestamp = 123456789012LL;
  const double pos[3] = {0.5, -1.25, 2.0};
  // A unit quaternion: 0.6 squared plus 0.8 squared is 1, so normalizing it would leave it
  // unchanged.
  const double q[4] = {0, 0, 0.6, 0.8};
  memcpy(p->position, pos, sizeof(pos));
  memcpy(p->orientation, q, sizeof(q));
  // Both light_estimate and camera_intrinsics are written through without being allocated here, so
  // a new FlqPhoto must already own them.
  p->light_estimate->pixel_intensity = 0.75f;
  p->light_estimate->color_correction[0] = 0.9f;
  p->light_estimate->color_correction[1] = 1.0f;
  p->light_estimate->color_correction[2] = 1.125f;
  p->camera_intrinsics->focal_length[0] = 500.5;
  p->camera_intrinsics->focal_length[1] = 501.25;
  p->camera_intrinsics->principal_point[0] = 320;
  p->camera_intrinsics->principal_point[1] = 240;
  p->camera_intrinsics->image_size[0] = 640;
  p->camera_intrinsics->image_size[1] = 480;
  SetBytes(jpeg, &p->image_data, &p->image_data_length);
  // Empty text leaves the field as the constructor made it rather than setting a zero-length
  // buffer, so the cases without an app or notes exercise absent fields.
  if (!app.empty()) SetBytes(app, &p->app_name, &p->app_name_length);
  if (!notes.empty()) SetBytes(notes, &p->notes, &p->notes_length);
  if (planes > 0) {
    p->plane_count = planes;
    p->planes.reset(new FlqPlane[planes]);
    for (int i = 0; i < planes; ++i) {
      FlqPlane& pl = p->planes[i];
      // The position, extent_x and last boundary value depend on i, so planes read back in the
      // wrong order would be noticed.
      pl.position[0] = i;
      pl.position[1] = -0.5;
      pl.position[2] = 1.5;
      pl.orientation[0] = 0.6;
      pl.orientation[3] = 0.8;
      pl.extent_x = 1.5f + i;
      pl.extent_z = 2.25f;
      // Counts floats, not vertices: 6 floats are 3 points of two coordinates each, and the
      // metadata then shows a vertex count of 3.
      pl.boundary_count = 6;
      pl.boundary.reset(new float[6]{-1, -1, 1, -1, 0, 1.5f + i});
    }
  }
}

// Leaves out image_data, because what the reader returns there depends on embedding; callers
// compare it themselves. An ASSERT in here ends only this helper, not the calling test.
void ExpectSameAr(const FlqPhoto& want, const FlqPhoto& got) {
  EXPECT_EQ(want.timestamp, got.timestamp);
  // Poses are compared with float tolerance, since the writer narrows these doubles to float
  // before storing them.
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(want.position[i], got.position[i]);
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(want.orientation[i], got.orientation[i]);
  EXPECT_FLOAT_EQ(want.light_estimate->pixel_intensity, got.light_estimate->pixel_intensity);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(want.light_estimate->color_correction[i],
                    got.light_estimate->color_correction[i]);
  }
  for (int i = 0; i < 2; ++i) {
    // Intrinsics stay double all the way through the writer, so the tighter double comparison
    // applies.
    EXPECT_DOUBLE_EQ(want.camera_intrinsics->focal_length[i],
                     got.camera_intrinsics->focal_length[i]);
    EXPECT_DOUBLE_EQ(want.camera_intrinsics->principal_point[i],
                     got.camera_intrinsics->principal_point[i]);
    EXPECT_EQ(want.camera_intrinsics->image_size[i], got.camera_intrinsics->image_size[i]);
  }
  // Must stop here on a mismatch, because the loop below indexes both plane arrays by the wanted
  // count.
  ASSERT_EQ(want.plane_count, got.plane_count);
  for (int i = 0; i < want.plane_count; ++i) {
    const FlqPlane& a = want.planes[i];
    const FlqPlane& b = got.planes[i];
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(a.position[k], b.position[k]) << i;
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(a.orientation[k], b.orientation[k]) << i;
    EXPECT_FLOAT_EQ(a.extent_x, b.extent_x);
    EXPECT_FLOAT_EQ(a.extent_z, b.extent_z);
    // The same guard for the boundary arrays: a shorter one in the result would be read past its
    // end.
    ASSERT_EQ(a.boundary_count, b.boundary_count);
    // Boundary values must come back exactly, unlike the pose and extents above, which allow
    // rounding.
    for (int k = 0; k < a.boundary_count; ++k) EXPECT_EQ(a.boundary[k], b.boundary[k]);
  }
  EXPECT_EQ(Bytes(want.notes, want.notes_length), Bytes(got.notes, got.notes_length));
  EXPECT_EQ(Bytes(want.app_name, want.app_name_length), Bytes(got.app_name, got.app_name_length));
}

// Returns the extended XMP document as text, or an empty string if the file has none, so a search
// in it then simply finds nothing.
std::string ExtendedXmp(const std::string& file) {
  xmp::XmpData data;
  xmp::ReadXmpFromJpegString(file, false, &data);
  std::string text;
  if (data.extended() != nullptr) xmp::SerializeXmpDocument(data.extended(), &text);
  return text;
}

TEST(ArPhotoTest, RoundTripsWithAndWithoutEmbedding) {
  // The two JPEGs differ in size, so returning the container image in place of the photo would
  // fail the byte comparison.
  const std::string photo_jpeg = MakeJpeg(40, 30);
  const std::string container_jpeg = MakeJpeg(64, 48);
  // An empty URI means that the case makes no claim about it. The app name is a path segment of
  // both URIs and drops out with its slash when there is no app: ".../image/app/image" becomes
  // ".../image/image".
  struct Case {
    const char* name;
    bool embed;
    std::string app, notes;
    int planes;
    std::string notes_uri, image_uri;
  } cases[] = {
      {"bare", false, "", "", 0, "", ""},
      {"app and notes", false, "app", "hello", 2, "//depth_photo/arphoto/appinfo/app/metadata", ""},
      {"embedded", true, "app", "hello", 1, "//depth_photo/arphoto/appinfo/app/metadata",
       "//depth_photo/arphoto/image/app/image"},
      {"embedded without app", true, "", "", 0, "", "//depth_photo/arphoto/image/image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlqPhoto photo;
    FillPhoto(&photo, photo_jpeg, c.app, c.notes, c.planes);
    // Creates an empty file just to obtain a path; the writer then fills it.
    const std::string path = WriteTempFile(std::string("ar_") + c.name + ".jpg", "");
    ASSERT_EQ(0, WriteArPhotoToImage(
                     c.embed ? static_cast<int32_t>(container_jpeg.size()) : 0,
                     c.embed ? reinterpret_cast<const uint8_t*>(container_jpeg.data()) : nullptr,
                     photo, path.c_str()));
    const std::string file = ReadFile(path);
    // Everything from this offset on is payload. For "embedded" that is "hello" followed by the
    // photo JPEG; for "bare" it is nothing, so the file has to end with its primary image.
    const size_t primary = qcontainer::PrimaryImageLength(file);
    // Only the payloads follow the primary image, in container order.
    const std::string want_tail = c.notes + (c.embed ? photo_jpeg : "");
    EXPECT_EQ(want_tail, file.substr(primary));
    const std::string xmp = ExtendedXmp(file);
    // The AR profile points at camera 1 when the photo is embedded behind another image, and at
    // camera 0 when the photo is the primary image itself.
    EXPECT_NE(std::string::npos, xmp.find(c.embed ? "<rdf:li>1</rdf:li>" : "<rdf:li>0</rdf:li>"));
    if (!c.notes_uri.empty()) {
      EXPECT_NE(std::string::npos, xmp.find(c.notes_uri));
    }
    if (!c.image_uri.empty()) {
      EXPECT_NE(std::string::npos, xmp.find(c.image_uri));
    }
    // Without planes the element has to be missing altogether, not present and empty.
    EXPECT_EQ(c.planes > 0, xmp.find("Device:Planes") != std::string::npos);

    FlqPhoto read;
    ASSERT_EQ(0, ReadArPhotoFromImage(path.c_str(), &read));
    ExpectSameAr(photo, read);
    // Without embedding, the image returned is the whole file, metadata and payloads included, not
    // the JPEG first passed in.
    EXPECT_EQ(c.embed ? photo_jpeg : file, Bytes(read.image_data, read.image_data_length));

    // What was read writes again and reads back the same.
    const std::string again = WriteTempFile(std::string("again_") + c.name + ".jpg", "");
    // Writes without embedding whatever the first pass was. For the cases that were not embedded,
    // the input image is now a whole written file, so the writer has to cope with a JPEG that
    // already carries AR metadata and perhaps notes behind it.
    ASSERT_EQ(0, WriteArPhotoToImage(0, nullptr, read, again.c_str()));
    FlqPhoto reread;
    ASSERT_EQ(0, ReadArPhotoFromImage(again.c_str(), &reread));
    // Compares with the original photo rather than with the first result, so drift over two passes
    // would show.
    ExpectSameAr(photo, reread);
  }
}

// An outside XMP reader sees the Device tree under its documented names, and
// each item's payload lies behind the primary image at the sum of the
// lengths of the items before it.
TEST(ArPhotoTest, OutsideReaderSeesTheDeviceTree) {
  if (!testing::HaveTool("exiftool")) GTEST_SKIP() << "no exiftool";
  const std::string photo_jpeg = MakeJpeg(40, 30);
  const std::string container_jpeg = MakeJpeg(64, 48);
  FlqPhoto photo;
  FillPhoto(&photo, photo_jpeg, "app", "hello", 1);
  const std::string path = WriteTempFile("outside.jpg", "");
  ASSERT_EQ(0, WriteArPhotoToImage(static_cast<int32_t>(container_jpeg.size()),
                                   reinterpret_cast<const uint8_t*>(container_jpeg.data()), photo,
                                   path.c_str()));
  std::string out;
  // The -a option keeps repeated tags, which matters because each container item has its own
  // Length and DataURI. -G1 puts the group in brackets and -s prints tag names instead of
  // descriptions.
  ASSERT_EQ(0, testing::RunCommand("exiftool -a -G1 -s -XMP:all '" + path + "'", &out));
  // "[group] Name : value" lines, padding dropped: "group Name: value".
  std::set<std::string> shown;
  std::istringstream lines(out);
  for (std::string l; std::getline(lines, l);) {
    // The first colon ends the name; later ones belong to the value. Lines without a bracketed
    // group and a colon are skipped.
    const size_t close = l.find(']');
    const size_t colon = l.find(':');
    if (l.empty() || l[0] != '[' || close == std::string::npos || colon == std::string::npos) {
      continue;
    }
    std::string name = l.substr(close + 1, colon - close - 1);
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    // For example, "[XMP-Device]   DeviceProfilesProfileType   : ARPhoto" is stored as "XMP-Device
    // DeviceProfilesProfileType: ARPhoto". A set loses order and repeats, so the order of the
    // items is checked separately through the payload bytes.
    shown.insert(l.substr(1, close - 1) + " " + name + l.substr(colon));
  }
  const std::string image_length = std::to_string(photo_jpeg.size());
  // Lengths 5, 0 and image_length belong to the notes "hello", the primary image and the photo.
  // Camera index 1 follows from embedding, and 3 vertices from the 6 boundary floats.
  for (const std::string& line : std::vector<std::string>{
           "XMP-Device DeviceContainerDirectoryItemDataURI: "
           "//depth_photo/arphoto/appinfo/app/metadata",
           "XMP-Device DeviceContainerDirectoryItemDataURI: primary_image",
           "XMP-Device DeviceContainerDirectoryItemDataURI: "
           "//depth_photo/arphoto/image/app/image",
           "XMP-Device DeviceContainerDirectoryItemLength: 5",
           "XMP-Device DeviceContainerDirectoryItemLength: 0",
           "XMP-Device DeviceContainerDirectoryItemLength: " + image_length,
           "XMP-Device DeviceProfilesProfileType: ARPhoto",
           "XMP-Device DeviceProfilesProfileCameraIndices: 1",
           "XMP-Device DevicePlanesPlaneBoundaryVertexCount: 3",
           "XMP-Device DevicePlanesPlaneExtentX: 1.500000",
           "XMP-Device DevicePlanesPlanePosePositionZ: 1.500000",
           "XMP-Device DeviceCamerasCameraTrait: Physical",
           "XMP-Device DeviceCamerasCameraImageItemURI: //depth_photo/arphoto/image/app/image",
           "XMP-Device DeviceCamerasCameraPosePositionY: -1.250000",
           "XMP-Device DeviceCamerasCameraPoseTimestamp: 123456789012",
           "XMP-Device DeviceCamerasCameraLightEstimateColorCorrectionB: 1.125000",
           "XMP-Device DeviceCamerasCameraAppInfoApplication: app",
           "XMP-Device DeviceCamerasCameraImagingModelImageWidth: 640",
       }) {
    EXPECT_TRUE(shown.count(line)) << line << "\nin\n" << out;
  }
  // Items in order: notes (5), primary image (0), photo image.
  const std::string file = ReadFile(path);
  // Offsets count from the end of the primary image, whose own item has length 0. The photo
  // therefore starts at end + 5 + 0.
  const size_t end = qcontainer::PrimaryImageLength(file);
  EXPECT_EQ("hello", file.substr(end, 5));
  EXPECT_EQ(photo_jpeg, file.substr(end + 5 + 0));
}

TEST(ArPhotoTest, WriterEdges) {
  const std::string jpeg = MakeJpeg(16, 16);
  {
    FlqPhoto photo;  // no image data
    android_log::Clear();
    // Missing image data has its own code, -2; the other refusals in this test give -1.
    EXPECT_EQ(-2, WriteArPhotoToImage(0, nullptr, photo, WriteTempFile("none.jpg", "").c_str()));
    EXPECT_TRUE(Logged("AR photo's image data cannot be null"));
  }
  {
    // A zero embedded length with bytes writes without embedding.
    FlqPhoto photo;
    FillPhoto(&photo, jpeg, "", "", 0);
    const std::string path = WriteTempFile("zero_embed.jpg", "");
    const std::string other = MakeJpeg(8, 8);
    // Embedding needs both a pointer and a positive length, so the other image is ignored here.
    ASSERT_EQ(0, WriteArPhotoToImage(0, reinterpret_cast<const uint8_t*>(other.data()), photo,
                                     path.c_str()));
    FlqPhoto read;
    ASSERT_EQ(0, ReadArPhotoFromImage(path.c_str(), &read));
    // Getting the whole file back shows that the photo became the primary image; an embedded photo
    // would come back as its own bytes only.
    EXPECT_EQ(ReadFile(path), Bytes(read.image_data, read.image_data_length));
  }
  {
    // An odd boundary drops the whole Planes element; the photo is still written.
    FlqPhoto photo;
    FillPhoto(&photo, jpeg, "", "", 2);
    // Five floats cannot form pairs. The array still holds six, so the writer stays within it, and
    // plane 0 remains valid, which shows that one bad plane removes the good one too.
    photo.planes[1].boundary_count = 5;
    const std::string path = WriteTempFile("odd.jpg", "");
    android_log::Clear();
    ASSERT_EQ(0, WriteArPhotoToImage(0, nullptr, photo, path.c_str()));
    EXPECT_TRUE(Logged("Number of vertices in the boundary polygon must be 2-tuples"));
    FlqPhoto read;
    ASSERT_EQ(0, ReadArPhotoFromImage(path.c_str(), &read));
    EXPECT_EQ(0, read.plane_count);
    EXPECT_EQ(nullptr, read.planes);
  }
  {
    // Items behind something that is not a complete JPEG could never be
    // found again: refused rather than written.
    FlqPhoto photo;
    FillPhoto(&photo, jpeg, "app", "notes", 0);
    // The end marker is the last two bytes. Without it the reader has no point from which to count
    // the item offsets.
    const std::string cut = jpeg.substr(0, jpeg.size() - 2);  // no end-of-image marker
    EXPECT_EQ(-1, WriteArPhotoToImage(static_cast<int32_t>(cut.size()),
                                      reinterpret_cast<const uint8_t*>(cut.data()), photo,
                                      WriteTempFile("cut.jpg", "").c_str()));
    FlqPhoto empty_image;
    // SetBytes gives a non-null pointer with length 0, so this passes the null check that returns
    // -2 and fails later, with -1.
    FillPhoto(&empty_image, "", "", "", 0);
    EXPECT_EQ(-1, WriteArPhotoToImage(0, nullptr, empty_image, WriteTempFile("e.jpg", "").c_str()));
  }
  {
    // A primary image that is no JPEG, or whose segments do not lead to its
    // image data, would become a file of metadata without an image: refused
    // before the path is opened, as the photo's own image and as the
    // embedded one.
    const std::string past_end =
        jpeg.substr(0, 2) + std::string("\xFF\xE0\x10\x00", 4) + std::string(8, 'j');
    // FF DA is the start-of-scan marker, so this keeps the headers but none of the compressed
    // image data.
    const std::string before_scan = jpeg.substr(0, jpeg.find("\xFF\xDA"));
    // If the marker were not found, substr would return the whole JPEG and the "cut before its
    // scan" case would test a valid image.
    ASSERT_LT(before_scan.size(), jpeg.size());
    // A segment's length field counts its own two bytes, so values below 2 are impossible. In
    // past_end the field says 0x1000, or 4096, while only 10 bytes remain from the field on.
    // Strings that contain zero bytes are given an explicit length, as a plain literal would end
    // at the first zero.
    const struct {
      const char* name;
      std::string image;
    } cases[] = {
        {"1000 zero bytes", std::string(1000, '\0')},
        {"only the start marker", "\xFF\xD8"},
        {"start marker, then zeros", std::string("\xFF\xD8") + std::string(100, '\0')},
        {"a segment longer than the bytes left", past_end},
        {"a segment length below 2", std::string("\xFF\xD8\xFF\xE1\x00\x01", 6) + "abcd"},
        {"cut before its scan", before_scan},
        {"fill bytes to the end", std::string("\xFF\xD8") + std::string(10, '\xFF')},
    };
    for (const auto& c : cases) {
      // Puts the bad bytes in each role in turn: first as the photo's own image, then as the
      // container around a good photo.
      for (const bool embed : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (embed ? ", embedded" : ""));
        FlqPhoto photo;
        // No notes: without embedding no item follows the image.
        FillPhoto(&photo, embed ? jpeg : c.image, "", "", 1);
        // The known contents reveal whether the path was opened: opening it for writing would
        // truncate the file, and "kept" would be gone.
        const std::string path = WriteTempFile("not_jpeg.jpg", "kept");
        android_log::Clear();
        EXPECT_EQ(-1, WriteArPhotoToImage(
                          embed ? static_cast<int32_t>(c.image.size()) : 0,
                          embed ? reinterpret_cast<const uint8_t*>(c.image.data()) : nullptr, photo,
                          path.c_str()));
        EXPECT_TRUE(Logged("The primary image is not a JPEG with image data; nothing written"));
        EXPECT_EQ("kept", ReadFile(path));
      }
    }
  }
  {
    // The application name is an XMP attribute: bytes XML cannot carry were
    // written, and the file then did not read. Refused before the path is
    // opened; names that read back still do (up to a zero byte, which ends
    // the name).
    const struct {
      // The octal escapes in "a\001b" and "a\377b" are deliberate: after a hex escape the letter b
      // would be read as one more hex digit. The read field is what the reader should return,
      // which is shorter than app when a zero byte ends the name.
      const char* name;
      std::string app;
      bool written;
      std::string read;
    } cases[] = {
        {"a control character", "a\001b", false, ""},
        {"unit separator", "a\x1f", false, ""},
        {"a byte that starts nothing", "a\377b", false, ""},
        {"a sequence cut short", "a\xc3", false, ""},
        {"a sequence cut by a zero", std::string("\xc3\0\xa9", 3), false, ""},
        {"an overlong slash", "\xc0\xaf", false, ""},
        {"a surrogate", "\xed\xa0\x80", false, ""},
        {"U+FFFE", "\xef\xbf\xbe", false, ""},
        {"past U+10FFFF", "\xf4\x90\x80\x80", false, ""},
        {"tab, line feed, carriage return", "a\tb\nc\rd", true, "a\tb\nc\rd"},
        {"delete and C1 controls", "\x7f\xc2\x80\xc2\x9f", true, "\x7f\xc2\x80\xc2\x9f"},
        {"U+10FFFF and a byte-order mark", "\xf4\x8f\xbf\xbf\xef\xbb\xbf", true,
         "\xf4\x8f\xbf\xbf\xef\xbb\xbf"},
        {"a control after a zero", std::string("a\0\x01", 3), true, "a"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      FlqPhoto photo;
      FillPhoto(&photo, jpeg, "", "notes", 1);
      // Set directly, not through FillPhoto, so the length includes any zero bytes in the name.
      SetBytes(c.app, &photo.app_name, &photo.app_name_length);
      const std::string path = WriteTempFile("app_name.jpg", "kept");
      android_log::Clear();
      // A refused name must leave the old file untouched, just as a refused image does.
      if (!c.written) {
        EXPECT_EQ(-1, WriteArPhotoToImage(0, nullptr, photo, path.c_str()));
        EXPECT_TRUE(Logged("application name is not UTF-8 text that XMP can hold"));
        EXPECT_EQ("kept", ReadFile(path));
        continue;
      }
      ASSERT_EQ(0, WriteArPhotoToImage(0, nullptr, photo, path.c_str()));
      FlqPhoto read;
      ASSERT_EQ(0, ReadArPhotoFromImage(path.c_str(), &read));
      // For "a", zero, 0x01 the result is "a": the bytes behind the zero are neither judged nor
      // stored.
      EXPECT_EQ(c.read, Bytes(read.app_name, read.app_name_length));
      // The notes travel as a payload behind the image, so an unusual name must not disturb their
      // offset or length.
      EXPECT_EQ("notes", Bytes(read.notes, read.notes_length));
    }
  }
  {
    // A directory cannot be written: -1.
    FlqPhoto photo;
    FillPhoto(&photo, jpeg, "", "", 0);
    EXPECT_EQ(-1, WriteArPhotoToImage(0, nullptr, photo, "/"));
  }
}

TEST(ArPhotoTest, FullDiskIsAFailure) {
  // Opening /dev/full succeeds and writing to it fails with "no space left", so this covers errors
  // that appear only once data is written or flushed. Systems without the device skip the test.
  std::ifstream probe("/dev/full");
  if (!probe) GTEST_SKIP() << "no /dev/full";
  FlqPhoto photo;
  FillPhoto(&photo, MakeJpeg(16, 16), "app", "notes", 0);
  EXPECT_EQ(-1, WriteArPhotoToImage(0, nullptr, photo, "/dev/full"));
}

// The Device part of an extended XMP document; {} marks where the cameras,
// profiles and extra parts go.
std::string Document(const std::string& device_body) {
  // All the device namespaces share this stem. The prefixes are declared once here, so the bodies
  // in the tests can use them freely; device_body is inserted as it is, without escaping, and must
  // be well-formed.
  const std::string ns = "http://ns.calyra.example/photos/dd/1.0/";
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
         "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
         "rdf:about=\"\" xmlns:Device=\"" +
         ns + "device/\" xmlns:Camera=\"" + ns + "camera/\" xmlns:Image=\"" + ns +
         "image/\" xmlns:Profile=\"" + ns + "profile/\" xmlns:Container=\"" + ns +
         "container/\" xmlns:Item=\"" + ns + "item/\" xmlns:AppInfo=\"" + ns +
         "appinfo/\" xmlns:Plane=\"" + ns + "plane/\" xmlns:Pose=\"" + ns +
         "pose/\" xmlns:ImagingModel=\"" + ns + "imagingmodel/\"><Device>" + device_body +
         "</Device></rdf:Description></rdf:RDF></x:xmpmeta>";
}

// The smallest camera the reader accepts: one image that refers to the primary image, with no
// pose, app info or imaging model.
const char kCamera0[] =
    "<Device:Cameras><rdf:Seq><rdf:li><Device:Camera><Camera:Image "
    "Image:ItemURI=\"primary_image\"/>"
    "</Device:Camera></rdf:li></rdf:Seq></Device:Cameras>";
// Points at camera 0, so it works with kCamera0 and with any other list of one camera.
const char kProfile0[] =
    "<Device:Profiles><rdf:Seq><rdf:li><Device:Profile Profile:Type=\"ARPhoto\">"
    "<Profile:CameraIndices><rdf:Seq><rdf:li>0</rdf:li></rdf:Seq></Profile:CameraIndices>"
    "</Device:Profile></rdf:li></rdf:Seq></Device:Profiles>";

// Puts arbitrary extended XMP into a small JPEG and appends tail behind it, where item payloads
// belong. This yields files that WriteArPhotoToImage would not produce.
std::string WriteWithExtended(const std::string& name, const std::string& extended_text,
                              const std::string& tail) {
  auto data = xmp::NewXmpData(false);
  // Bodies must be well-formed XML even when their content is wrong; otherwise a case would test
  // the XML parser and not the photo reader.
  xmlDocPtr doc = xml::ParseXmlDocument(extended_text, false);
  EXPECT_NE(nullptr, doc) << extended_text;
  data->set_extended(doc);
  const std::string jpeg = MakeJpeg(16, 16);
  std::istringstream in(jpeg);
  const std::string path = WriteTempFile(name, "");
  std::ofstream out(path, std::ios::binary);
  EXPECT_TRUE(xmp::WriteJpegWithXmp(path, data.get(), &in, &out));
  out << tail;
  // Closing flushes the buffered bytes, so the file is complete before a caller reads it.
  out.close();
  return path;
}

TEST(ArPhotoTest, ReaderRefusesMalformedMetadata) {
  // The three app variants differ only in the version text: too old, not a number, and the
  // six-decimal form that the writer's "%f" prints.
  const std::string app_09 =
      "<Device:Cameras><rdf:Seq><rdf:li><Device:Camera><Camera:Image "
      "Image:ItemURI=\"primary_image\"/>"
      "<Camera:AppInfo AppInfo:Application=\"a\" AppInfo:Version=\"0.9\"/>"
      "</Device:Camera></rdf:li></rdf:Seq></Device:Cameras>";
  const std::string app_text =
      "<Device:Cameras><rdf:Seq><rdf:li><Device:Camera><Camera:Image "
      "Image:ItemURI=\"primary_image\"/>"
      "<Camera:AppInfo AppInfo:Application=\"a\" AppInfo:Version=\"new\"/>"
      "</Device:Camera></rdf:li></rdf:Seq></Device:Cameras>";
  const std::string app_ok =
      "<Device:Cameras><rdf:Seq><rdf:li><Device:Camera><Camera:Image "
      "Image:ItemURI=\"primary_image\"/>"
      "<Camera:AppInfo AppInfo:Application=\"a\" AppInfo:Version=\"1.000000\"/>"
      "</Device:Camera></rdf:li></rdf:Seq></Device:Cameras>";
  // Takes the list items as markup rather than numbers, so that a case can also pass an index that
  // is not a number.
  auto profile = [](const std::string& indices) {
    return "<Device:Profiles><rdf:Seq><rdf:li><Device:Profile Profile:Type=\"ARPhoto\">"
           "<Profile:CameraIndices><rdf:Seq>" +
           indices +
           "</rdf:Seq></Profile:CameraIndices></Device:Profile></rdf:li></rdf:Seq></"
           "Device:Profiles>";
  };
  // Missing or unusable cameras, profiles and revisions give -2. Oversized counts and lengths give
  // 0, because only the field concerned is dropped and the photo stays readable. A vertex count of
  // 2147483647 is chosen because doubling it to a float count no longer fits in 32 bits, and the
  // item of that length has just 3 bytes, "abc", behind the image.
  struct Case {
    const char* name;
    std::string body;
    std::string tail;
    int want;
    const char* log;
  } cases[] = {
      {"empty device", "", "", -2, "No cameras found"},
      {"no cameras", kProfile0, "", -2, "No cameras found"},
      {"empty camera list", std::string("<Device:Cameras><rdf:Seq/></Device:Cameras>") + kProfile0,
       "", -2, "No cameras found"},
      {"camera without image",
       std::string("<Device:Cameras><rdf:Seq><rdf:li><Device:Camera/></rdf:li></rdf:Seq>"
                   "</Device:Cameras>") +
           kProfile0,
       "", -2, "An image must be present in a Camera"},
      {"no profiles", kCamera0, "", -2, "No Profile found in the XDM metadata"},
      {"profile without indices",
       std::string(kCamera0) + "<Device:Profiles><rdf:Seq><rdf:li><Device:Profile "
                               "Profile:Type=\"ARPhoto\"/></rdf:li></rdf:Seq></Device:Profiles>",
       "", -2, "No Profile found in the XDM metadata"},
      {"camera index out of range", kCamera0 + profile("<rdf:li>2</rdf:li>"), "", -2,
       "No camera or AR photo data found"},
      {"huge camera index", kCamera0 + profile("<rdf:li>2147483647</rdf:li>"), "", -2,
       "No camera or AR photo data found"},
      {"negative camera index", kCamera0 + profile("<rdf:li>-1</rdf:li>"), "", -2,
       "No ARPhoto profile found"},
      {"index not a number", kCamera0 + profile("<rdf:li>one</rdf:li>"), "", -2,
       "No Profile found in the XDM metadata"},
      {"old revision", app_09 + kProfile0, "", -2,
       "Image ARPhoto revision 0.9 incompatible with lowest supported Parallo SDK revision 1"},
      {"revision not a number", app_text + kProfile0, "", -2, "Image ARPhoto revision new"},
      {"current revision", app_ok + kProfile0, "", 0, ""},
      {"huge distortion count",
       std::string(
           "<Device:Cameras><rdf:Seq><rdf:li><Device:Camera><Camera:Image "
           "Image:ItemURI=\"primary_image\"/><Camera:ImagingModel "
           "ImagingModel:FocalLengthX=\"1\" ImagingModel:FocalLengthY=\"1\" "
           "ImagingModel:ImageWidth=\"1\" ImagingModel:ImageHeight=\"1\" "
           "ImagingModel:DistortionCount=\"2147483646\" ImagingModel:Distortion=\"AAAAAA\"/>"
           "</Device:Camera></rdf:li></rdf:Seq></Device:Cameras>") +
           kProfile0,
       "", 0, "Parsed DistortionCount of 2147483646"},
      {"huge boundary count",
       std::string(kCamera0) + kProfile0 +
           "<Device:Planes><rdf:Seq><rdf:li><Device:Plane Plane:Boundary=\"AACAPwAAgD8\" "
           "Plane:BoundaryVertexCount=\"2147483647\"><Plane:Pose Pose:RotationX=\"0\" "
           "Pose:RotationY=\"0\" Pose:RotationZ=\"0\" Pose:RotationW=\"1\"/></Device:Plane>"
           "</rdf:li></rdf:Seq></Device:Planes>",
       "", 0, ""},
      {"item length beyond the file",
       std::string("<Device:Container><Container:Directory><rdf:Seq><rdf:li><Container:Item "
                   "Item:Mime=\"text/plain\" Item:Length=\"2147483647\" Item:DataURI=\"n\"/>"
                   "</rdf:li></rdf:Seq></Container:Directory></Device:Container>"
                   "<Device:Cameras><rdf:Seq><rdf:li><Device:Camera><Camera:Image "
                   "Image:ItemURI=\"primary_image\"/><Camera:AppInfo AppInfo:Application=\"a\" "
                   "AppInfo:Version=\"1.0\" AppInfo:ItemURI=\"n\"/></Device:Camera></rdf:li>"
                   "</rdf:Seq></Device:Cameras>") +
           kProfile0,
       "abc", 0, "Image filesize is"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteWithExtended("bad.jpg", Document(c.body), c.tail);
    // The cases share one log and several expect the same message, so without this an earlier case
    // could satisfy a later one.
    android_log::Clear();
    FlqPhoto photo;
    EXPECT_EQ(c.want, ReadArPhotoFromImage(path.c_str(), &photo));
    // An empty log text means that no particular message is required.
    if (*c.log) {
      EXPECT_TRUE(Logged(c.log));
    }
    if (c.want == 0) {
      // None of the accepted cases has usable notes; the oversized item must not yield a part of
      // the 3 bytes that are there.
      EXPECT_EQ(0, photo.notes_length);
      for (int i = 0; i < photo.plane_count; ++i) {
        EXPECT_LE(photo.planes[i].boundary_count, 2);  // never more than the file holds
      }
    }
  }
}

TEST(ArPhotoTest, ReaderRefusesFilesWithoutArMetadata) {
  android_log::Clear();
  FlqPhoto photo;
  // A valid JPEG without any XMP gets past the file check and fails at the missing extended
  // section; the empty file below fails earlier, with a different message.
  const std::string plain = WriteTempFile("plain.jpg", MakeJpeg(16, 16));
  EXPECT_EQ(-2, ReadArPhotoFromImage(plain.c_str(), &photo));
  EXPECT_TRUE(Logged("XMP extended section is null"));
  const std::string empty = WriteTempFile("empty.jpg", "");
  EXPECT_EQ(-2, ReadArPhotoFromImage(empty.c_str(), &photo));
  EXPECT_TRUE(Logged("No data found in image " + empty));
  // A path that does not exist gives the same code as a file without AR metadata, so callers
  // cannot tell them apart by the result.
  EXPECT_EQ(-2, ReadArPhotoFromImage("/nonexistent/x.jpg", &photo));
  // Only regular files are read: a directory would throw from a stream, and an
  // endless device would be read until memory runs out.
  for (const char* path : {"/", "/tmp", "/dev/zero", "/dev/null"}) {
    SCOPED_TRACE(path);
    // Needed above all for "/": its expected text is the beginning of the message for any absolute
    // path, so an older record could match it.
    android_log::Clear();
    EXPECT_EQ(-2, ReadArPhotoFromImage(path, &photo));
    EXPECT_TRUE(Logged(std::string("No data found in image ") + path));
  }
}

}  // namespace
}  // namespace fieldcast
}  // namespace pixform
