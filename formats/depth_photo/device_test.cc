/*
 * Builds AR photos in memory, writes them to temporary files, reads them back and compares
 * metadata and payloads with what went in. The device tests assemble a Device around a
 * primary-image camera, pass it through WriteDeviceToFile or SerializeToXmp, and parse the result
 * into a second Device, so writer and reader are checked against each other. The element tests
 * skip the photo: they wrap an XML fragment in a Device root and call one element's Parse on it
 * directly. Documents parsed here are freed by hand, while the parsed elements live on without
 * them. Log checks read a record list that outlives a single case, so it has to be cleared first.
 */
#include "formats/depth_photo/device.h"

#include <gtest/gtest.h>

#include <functional>

#include "formats/qcontainer/container_payload.h"
#include "formats/testing/jpeg_fixture.h"
#include "formats/xmp/deserializer_impl.h"
#include "formats/xmp/xml_parse.h"
#include "formats/xmp/xml_utils.h"
#include "formats/xmp/xmp_io.h"
#include "platform/android/log.h"

namespace pixform {
namespace depth_photo {
namespace {

// Searches all records held at the moment of the call, not just the latest. A message left by an
// earlier case would satisfy it too, so the table test clears the records before each parse.
bool Logged(const std::string& text) {
  for (const auto& r : android_log::Records()) {
    if (r.text.find(text) != std::string::npos) return true;
  }
  return false;
}

// Takes the items by value because CreatePrimary appends the primary-image item to this local
// list. An empty list therefore ends as a container of one item, and a filled one gets the primary
// image last. Container::Create must come after CreatePrimary: it moves the list away, and with an
// empty list it would return null.
std::unique_ptr<Device> MakeDevice(ItemList items, std::unique_ptr<Planes> planes = nullptr) {
  auto params = std::make_unique<CameraParams>();
  params->pose = Pose::Create({1, 2, 3}, {0, 0, 0, 1}, 7);
  std::vector<std::unique_ptr<Camera>> cameras;
  cameras.push_back(Camera::CreatePrimary(std::move(params), &items));
  auto device_params = std::make_unique<DeviceParams>();
  device_params->cameras = Cameras::Create(std::move(cameras));
  std::vector<std::unique_ptr<Profile>> profiles;
  profiles.push_back(Profile::Create("ARPhoto", {0}));
  device_params->profiles = Profiles::Create(&profiles);
  device_params->planes = std::move(planes);
  device_params->container = Container::Create(std::move(items));
  return Device::Create(std::move(device_params));
}

// Lays out "meta" (12 bytes, offset 0), "img" (5000 bytes, offset 12) and the zero-length primary
// item. Nothing stores these offsets; the reader adds up the lengths of the items before the
// wanted one, so container order and write order have to agree.
TEST(DeviceTest, PayloadsLieWhereTheContainerSays) {
  ItemList items;
  items.push_back(Item::Create({"text/plain", 12, 0, "meta", std::string(12, 'm')}));
  const std::string image(5000, 'i');
  auto img = Image::Create(reinterpret_cast<const uint8_t*>(image.data()), image.size(),
                           "image/jpeg", "img", &items);
  auto device = MakeDevice(std::move(items));  // primary-image item lands after "img"
  const std::string jpeg = testing::MakeJpeg(16, 16);
  // Bytes after the first image must not shift the payloads.
  const std::string given = jpeg + "trailing junk";
  // The empty file only supplies a path; WriteDeviceToFile opens it with truncation.
  const std::string path = testing::WriteTempFile("device.jpg", "");
  // The 13 bytes after the image are cut off before writing. If they stayed, reading "meta" at
  // offset 0 for 12 bytes would return "trailing jun" and "img" would be shifted as well.
  ASSERT_TRUE(WriteDeviceToFile(path, reinterpret_cast<const uint8_t*>(given.data()), given.size(),
                                device.get()));
  const std::string file = testing::ReadFile(path);
  // The image length is measured in the written file, not taken from the input JPEG, because the
  // inserted XMP makes the first image longer. The comparison runs to the end of the file, so
  // extra bytes after the last payload would fail as well.
  EXPECT_EQ(std::string(12, 'm') + image, file.substr(qcontainer::PrimaryImageLength(file)));

  xmp::XmpData data;
  ASSERT_TRUE(xmp::ReadXmpFromJpegString(file, false, &data));
  // Lookups below use this parsed Device, so the lengths that make up the offsets come from the
  // file's own metadata and not from the objects that wrote it.
  auto parsed = Device::ParseFromXmp(data);
  ASSERT_NE(nullptr, parsed);
  struct Case {
    const char* uri;
    bool ok;
    std::string payload;
  } cases[] = {
      {"img", true, image},
      {"meta", true, std::string(12, 'm')},
      {"primary_image", false, "untouched"},  // not the first item: refused
      {"nothing", false, "untouched"},
  };
  // The payload is reset for each case so that a refusal which still wrote to it would show.
  // "primary_image" is found at index 2 with length 0 and is refused because only index 0 may
  // stand for the primary image; "nothing" matches no item and falls out of the loop.
  for (const Case& c : cases) {
    std::string payload = "untouched";
    EXPECT_EQ(c.ok, GetItemPayloadFromDevice(path, parsed.get(), c.uri, &payload)) << c.uri;
    EXPECT_EQ(c.payload, payload) << c.uri;
  }
  ASSERT_EQ(1u, parsed->GetCameras()->GetCameras().size());
  const Pose* pose = parsed->GetCameras()->GetCameras()[0]->GetPose();
  ASSERT_NE(nullptr, pose);
  EXPECT_EQ((std::vector<float>{1, 2, 3}), pose->GetPosition());
  EXPECT_EQ(7, pose->GetTimestamp());
}

// With no other items the primary-image item sits at index 0 with length 0 and an image mime, the
// one combination where a lookup succeeds without filling the payload. A caller therefore can't
// take true to mean that bytes were delivered.
TEST(DeviceTest, PrimaryImageItemFirstGivesNoPayload) {
  auto device = MakeDevice(ItemList());
  const std::string jpeg = testing::MakeJpeg(16, 16);
  const std::string path = testing::WriteTempFile("primary.jpg", "");
  ASSERT_TRUE(WriteDeviceToFile(path, reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(),
                                device.get()));
  const std::string file = testing::ReadFile(path);
  EXPECT_EQ(file.size(), qcontainer::PrimaryImageLength(file));  // nothing appended
  std::string payload = "untouched";
  EXPECT_TRUE(GetItemPayloadFromDevice(path, device.get(), "primary_image", &payload));
  EXPECT_EQ("untouched", payload);
}

// One Device is written into two separate documents. Namespace handles belong to the document they
// were made for, so a handle kept from round 0 would point into a document already gone in round
// 1.
TEST(DeviceTest, SerialisesIntoSeveralDocuments) {
  std::vector<std::unique_ptr<Plane>> list;
  // The two planes differ in extent, so a swapped order is noticed. The boundary is a flat list of
  // x, z style pairs of floats: four numbers make two vertices.
  for (float x : {1.0f, 2.0f}) {
    auto pose = Pose::Create({x, 0, 0}, {});
    list.push_back(Plane::Create(&pose, {0, 0, x, x}, x, 3));
  }
  auto device = MakeDevice(ItemList(), Planes::Create(&list));
  for (int round = 0; round < 2; ++round) {
    auto data = xmp::NewXmpData(true);
    ASSERT_TRUE(device->SerializeToXmp(data.get()));
    std::string text;
    xmp::SerializeXmpDocument(data->extended(), &text);
    // Every document declares the namespaces it uses.
    EXPECT_NE(std::string::npos,
              text.find("xmlns:Plane=\"http://ns.calyra.example/photos/dd/1.0/plane/\""))
        << round;
    // Parsing the text again, instead of reading the tree just built, proves that the declarations
    // and the plane list survive serialisation. The new document is owned by the test and freed at
    // the end of the round.
    xmlDocPtr doc = xml::ParseXmlDocument(text, false);
    ASSERT_NE(nullptr, doc);
    auto parsed = Device::ParseFromDocument(doc);
    ASSERT_NE(nullptr, parsed) << text;
    ASSERT_NE(nullptr, parsed->GetPlanes());
    ASSERT_EQ(2, parsed->GetPlanes()->GetPlaneCount());
    // Index 1 is the plane made with x = 2, so its extent must be 2.
    EXPECT_EQ(2.0, parsed->GetPlanes()->GetPlaneAt(1)->GetExtentX());
    EXPECT_EQ(2, parsed->GetPlanes()->GetPlaneAt(1)->GetBoundaryVertexCount());
    xmlFreeDoc(doc);
  }
}

// A Device node holding `inner`, with the EarthPose and VendorInfo prefixes.
xmlDocPtr DeviceDoc(const std::string& inner) {
  // The root carries no prefix, as Device::ParseFromDocument also expects. The Pose prefix is left
  // undeclared, yet the case that uses it still needs a document back from the parser. The caller
  // frees the result.
  const std::string ns = "http://ns.calyra.example/photos/dd/1.0/";
  return xml::ParseXmlDocument("<Device xmlns:Device=\"" + ns + "device/\" xmlns:EarthPose=\"" +
                                   ns + "earthpose/\" xmlns:VendorInfo=\"" + ns + "vendorinfo/\">" +
                                   inner + "</Device>",
                               false);
}

// The rotation (0, 0.5, 0, 2) is deliberately not of unit length, so normalising it would change
// the values, and the timestamp is too large for 32 bits.
const char kEarthPose[] =
    "<Device:EarthPose EarthPose:Latitude=\"37.421998\" EarthPose:Longitude=\"-122.084\" "
    "EarthPose:Altitude=\"31.5\" EarthPose:RotationX=\"0\" EarthPose:RotationY=\"0.5\" "
    "EarthPose:RotationZ=\"0\" EarthPose:RotationW=\"2\" EarthPose:Timestamp=\"1234567890123\"/>";
// Holds escaped &, < and > so that a missing or doubled escape on the way through the file changes
// the text.
const char kVendorInfo[] =
    "<Device:VendorInfo VendorInfo:Manufacturer=\"Maker &amp; Co\" VendorInfo:Model=\"M 1\" "
    "VendorInfo:Notes=\"first &lt;batch&gt;\"/>";

// The flags say whether each parser should return an element. A partial position or a lone
// timestamp gives no earth pose, and vendor info needs its manufacturer.
TEST(EarthPoseAndVendorInfoTest, Parse) {
  struct Case {
    const char* name;
    std::string inner;
    bool earth_pose, vendor_info;
  } cases[] = {
      {"both", std::string(kEarthPose) + kVendorInfo, true, true},
      {"neither", "", false, false},
      {"earth pose missing longitude",
       "<Device:EarthPose EarthPose:Latitude=\"1\" EarthPose:Altitude=\"2\"/>", false, false},
      {"earth pose only a timestamp", "<Device:EarthPose EarthPose:Timestamp=\"5\"/>", false,
       false},
      {"earth pose in another namespace", "<Device:EarthPose Pose:Latitude=\"1\"/>", false, false},
      {"vendor info without a manufacturer", "<Device:VendorInfo VendorInfo:Model=\"M\"/>", false,
       false},
  };
  for (const Case& c : cases) {
    xmlDocPtr doc = DeviceDoc(c.inner);
    ASSERT_NE(nullptr, doc) << c.name;
    xml::DeserializerImpl d(xmlDocGetRootElement(doc));
    EXPECT_EQ(c.earth_pose, EarthPose::Parse(d) != nullptr) << c.name;
    EXPECT_EQ(c.vendor_info, VendorInfo::Parse(d, "Device") != nullptr) << c.name;
    xmlFreeDoc(doc);
  }

  // The accepted minimum: an orientation without a position, and a manufacturer alone. Absent
  // values read as -1 for the timestamp and as empty strings for model and notes.
  xmlDocPtr doc = DeviceDoc(
      "<Device:EarthPose EarthPose:RotationX=\"1\" EarthPose:RotationY=\"0\" "
      "EarthPose:RotationZ=\"0\" EarthPose:RotationW=\"0\"/>"
      "<Device:VendorInfo VendorInfo:Manufacturer=\"Only\"/>");
  xml::DeserializerImpl d(xmlDocGetRootElement(doc));
  auto pose = EarthPose::Parse(d);
  ASSERT_NE(nullptr, pose);
  EXPECT_FALSE(pose->HasPosition());
  EXPECT_EQ((std::vector<float>{1, 0, 0, 0}), pose->GetOrientation());
  EXPECT_EQ(-1, pose->GetTimestamp());
  auto info = VendorInfo::Parse(d, "Device");
  ASSERT_NE(nullptr, info);
  EXPECT_EQ("Only", info->GetManufacturer());
  EXPECT_EQ("", info->GetModel());
  EXPECT_EQ("", info->GetNotes());
  xmlFreeDoc(doc);
}

// Both elements go into an AR photo under their own namespaces, come back
// with every value (six fractional digits, the orientation as written, not
// normalised), and an outside XMP reader sees them.
TEST(EarthPoseAndVendorInfoTest, RoundTripThroughAnArPhoto) {
  xmlDocPtr doc = DeviceDoc(std::string(kEarthPose) + kVendorInfo);
  ASSERT_NE(nullptr, doc);
  xml::DeserializerImpl d(xmlDocGetRootElement(doc));
  auto params = std::make_unique<CameraParams>();
  params->pose = Pose::Create({1, 2, 3}, {0, 0, 0, 1}, 7);
  ItemList items;
  std::vector<std::unique_ptr<Camera>> cameras;
  cameras.push_back(Camera::CreatePrimary(std::move(params), &items));
  auto device_params = std::make_unique<DeviceParams>();
  device_params->cameras = Cameras::Create(std::move(cameras));
  std::vector<std::unique_ptr<Profile>> profiles;
  profiles.push_back(Profile::Create("ARPhoto", {0}));
  device_params->profiles = Profiles::Create(&profiles);
  device_params->container = Container::Create(std::move(items));
  device_params->earth_pose = EarthPose::Parse(d);
  device_params->vendor_info = VendorInfo::Parse(d, "Device");
  // Freed before the Device is built and written, so the parsed elements must hold their own
  // copies of the values.
  xmlFreeDoc(doc);
  // Checked here because Device::Create takes the params; it would accept them with either part
  // null, and the loss would surface much later.
  ASSERT_NE(nullptr, device_params->earth_pose);
  ASSERT_NE(nullptr, device_params->vendor_info);
  auto device = Device::Create(std::move(device_params));
  ASSERT_NE(nullptr, device);

  NamespaceUriMap namespaces;
  device->GetNamespaces(&namespaces);
  EXPECT_EQ("http://ns.calyra.example/photos/dd/1.0/earthpose/", namespaces["EarthPose"]);
  EXPECT_EQ("http://ns.calyra.example/photos/dd/1.0/vendorinfo/", namespaces["VendorInfo"]);

  const std::string jpeg = testing::MakeJpeg(16, 16);
  const std::string path = testing::WriteTempFile("earth_pose.jpg", "");
  ASSERT_TRUE(WriteDeviceToFile(path, reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(),
                                device.get()));
  const std::string file = testing::ReadFile(path);
  xmp::XmpData data;
  ASSERT_TRUE(xmp::ReadXmpFromJpegString(file, false, &data));
  std::string text;
  xmp::SerializeXmpDocument(data.extended(), &text);
  EXPECT_NE(std::string::npos,
            text.find("xmlns:EarthPose=\"http://ns.calyra.example/photos/dd/1.0/earthpose/\""));
  EXPECT_NE(std::string::npos,
            text.find("xmlns:VendorInfo=\"http://ns.calyra.example/photos/dd/1.0/vendorinfo/\""));
  auto parsed = Device::ParseFromXmp(data);
  ASSERT_NE(nullptr, parsed);
  const EarthPose* pose = parsed->GetEarthPose();
  ASSERT_NE(nullptr, pose);
  // Exact comparison of doubles works because no input has more than six fractional digits, so the
  // written text reads back as the same number.
  EXPECT_EQ((std::vector<double>{37.421998, -122.084, 31.5}), pose->GetPosition());
  EXPECT_EQ((std::vector<float>{0, 0.5f, 0, 2}), pose->GetOrientation());
  EXPECT_EQ(1234567890123, pose->GetTimestamp());
  const VendorInfo* info = parsed->GetVendorInfo();
  ASSERT_NE(nullptr, info);
  EXPECT_EQ("Maker & Co", info->GetManufacturer());
  EXPECT_EQ("M 1", info->GetModel());
  EXPECT_EQ("first <batch>", info->GetNotes());

  // Skipping leaves the test at this point; the round-trip checks above have already run.
  if (!testing::HaveTool("exiftool")) GTEST_SKIP() << "no exiftool";
  std::string out;
  ASSERT_EQ(0, testing::RunCommand("exiftool -a -G1 -s -XMP:all '" + path + "'", &out));
  // exiftool joins the nested names into one tag, so Latitude inside EarthPose inside Device is
  // listed as DeviceEarthPoseLatitude.
  for (const char* shown :
       {"DeviceEarthPoseLatitude", "37.421998", "DeviceEarthPoseTimestamp", "1234567890123",
        "DeviceVendorInfoManufacturer", "Maker & Co", "DeviceVendorInfoNotes", "first <batch>"}) {
    EXPECT_NE(std::string::npos, out.find(shown)) << shown << " in\n" << out;
  }
}

// Parses the element `parse` reads from a node holding `inner`.
xmlDocPtr Doc(const std::string& inner) {
  // Declares the prefixes used by the table's fragments, including rdf for the Seq and li list
  // nodes. Each Parse receives the root as its parent, so an ImagingModel can sit here without a
  // Camera around it. The caller frees the document.
  const std::string ns = "http://ns.calyra.example/photos/dd/1.0/";
  return xml::ParseXmlDocument(
      "<Device xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" xmlns:Device=\"" + ns +
          "device/\" xmlns:Camera=\"" + ns + "camera/\" xmlns:Pose=\"" + ns +
          "pose/\" xmlns:ImagingModel=\"" + ns + "imagingmodel/\" xmlns:Plane=\"" + ns +
          "plane/\" xmlns:Item=\"" + ns + "item/\" xmlns:Container=\"" + ns + "container/\">" +
          inner + "</Device>",
      false);
}

// Each row pairs a fragment with the parser to run and whether it should succeed. Broken required
// data, such as an odd distortion count or a boundary without its count, rejects the element, and
// one bad entry rejects the whole list; some bad optional values fall back to defaults instead.
TEST(ElementParseTest, Table) {
  struct Case {
    const char* name;
    std::string inner;
    std::function<bool(const xml::Deserializer&)> parse;
    bool want;
    const char* log;
  } cases[] = {
      {"pose missing Y", "<Device:Pose Pose:PositionX=\"1\" Pose:PositionZ=\"1\"/>",
       [](const xml::Deserializer& d) { return Pose::Parse(d, "Device") != nullptr; }, false, ""},
      {"pose only timestamp", "<Device:Pose Pose:Timestamp=\"1\"/>",
       [](const xml::Deserializer& d) { return Pose::Parse(d, "Device") != nullptr; }, false, ""},
      {"pose rotation only",
       "<Device:Pose Pose:RotationX=\"0\" Pose:RotationY=\"0\" Pose:RotationZ=\"0\" "
       "Pose:RotationW=\"2\"/>",
       [](const xml::Deserializer& d) {
         // The W of 2 must come back as 2, not scaled to 1.
         auto p = Pose::Parse(d, "Device");
         return p && !p->HasPosition() && p->GetOrientation()[3] == 2.0f;
       },
       true, ""},
      {"distortion odd count",
       "<Camera:ImagingModel ImagingModel:FocalLengthX=\"1\" ImagingModel:FocalLengthY=\"1\" "
       "ImagingModel:ImageWidth=\"1\" ImagingModel:ImageHeight=\"1\" "
       "ImagingModel:DistortionCount=\"3\"/>",
       [](const xml::Deserializer& d) { return ImagingModel::Parse(d) != nullptr; }, false,
       "Parsed DistortionCount = 3 was expected to be even"},
      {"principal point half",
       "<Camera:ImagingModel ImagingModel:FocalLengthX=\"1\" ImagingModel:FocalLengthY=\"1\" "
       "ImagingModel:ImageWidth=\"1\" ImagingModel:ImageHeight=\"1\" "
       "ImagingModel:PrincipalPointX=\"0.1\"/>",
       [](const xml::Deserializer& d) {
         // With only X given, the 0.1 is dropped and the default 0.5 is used; the absent pixel
         // aspect ratio reads as 1.0.
         auto m = ImagingModel::Parse(d);
         return m && m->GetPrincipalPoint()[0] == 0.5 && m->GetPixelAspectRatio() == 1.0;
       },
       true, ""},
      {"plane without pose",
       "<Device:Planes><rdf:Seq><rdf:li><Device:Plane Plane:ExtentX=\"1\"/></rdf:li></rdf:Seq>"
       "</Device:Planes>",
       [](const xml::Deserializer& d) { return Planes::Parse(d) != nullptr; }, false,
       "Unable to deserialize a plane"},
      {"plane boundary without count",
       "<Device:Planes><rdf:Seq><rdf:li><Device:Plane Plane:Boundary=\"AACAPwAAgD8\"><Plane:Pose "
       "Pose:PositionX=\"1\" Pose:PositionY=\"1\" Pose:PositionZ=\"1\"/></Device:Plane></rdf:li>"
       "</rdf:Seq></Device:Planes>",
       [](const xml::Deserializer& d) { return Planes::Parse(d) != nullptr; }, false, ""},
      {"item negative padding",
       "<Device:Container><Container:Directory><rdf:Seq><rdf:li><Container:Item Item:Mime=\"a\" "
       "Item:Length=\"3\" Item:Padding=\"-2\"/></rdf:li></rdf:Seq></Container:Directory>"
       "</Device:Container>",
       [](const xml::Deserializer& d) {
         // A padding of -2 is read as 0 and the item is kept; a missing data URI is read as empty.
         auto c = Container::Parse(d);
         return c && c->GetItems()[0]->GetPadding() == 0 && c->GetItems()[0]->GetDataUri().empty();
       },
       true, ""},
      {"container item without length",
       "<Device:Container><Container:Directory><rdf:Seq><rdf:li><Container:Item Item:Mime=\"a\"/>"
       "</rdf:li></rdf:Seq></Container:Directory></Device:Container>",
       [](const xml::Deserializer& d) { return Container::Parse(d) != nullptr; }, false,
       "Unable to deserialize a item"},
  };
  for (const Case& c : cases) {
    xmlDocPtr doc = Doc(c.inner);
    ASSERT_NE(nullptr, doc) << c.name;
    xml::DeserializerImpl d(xmlDocGetRootElement(doc));
    // Cleared after the document is built, so the records hold only what this row's parse logged.
    android_log::Clear();
    EXPECT_EQ(c.want, c.parse(d)) << c.name;
    // An empty text means the log isn't checked, not that the parse must stay silent.
    if (*c.log) {
      EXPECT_TRUE(Logged(c.log)) << c.name;
    }
    xmlFreeDoc(doc);
  }
}

}  // namespace
}  // namespace depth_photo
}  // namespace pixform
