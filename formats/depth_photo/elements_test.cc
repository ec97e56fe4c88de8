/*
 * Checks the element factories and name tables through their public results and the log. Accepted
 * input is judged by the getters of the returned element, while refused input must give null and
 * leave a matching reason in the log records. Those records are shared by the whole process, so a
 * test that reads them has to clear them before the call it examines.
 */
#include <gtest/gtest.h>

#include <functional>

#include "formats/depth_photo/camera.h"
#include "platform/android/log.h"

namespace pixform {
namespace depth_photo {
namespace {

TEST(ElementNamesTest, ParentsAndNamespaces) {
  EXPECT_EQ("Device", ElementNames::ParentOf("Planes"));
  EXPECT_EQ("Device", ElementNames::ParentOf("Plane"));
  EXPECT_EQ("Device", ElementNames::ParentOf("Cameras"));
  EXPECT_EQ("Container", ElementNames::ParentOf("Item"));
  EXPECT_EQ("Camera", ElementNames::ParentOf("ImagingModel"));
  EXPECT_EQ("", ElementNames::ParentOf("item"));
  EXPECT_EQ("", ElementNames::ParentOf("AppInfo"));
  EXPECT_EQ("", ElementNames::ParentOf("Pose"));
  EXPECT_EQ("http://ns.calyra.example/photos/dd/1.0/imagingmodel/", NamespaceUriOf("ImagingModel"));
  EXPECT_EQ("", NamespaceUriOf("Planes"));

  // The map starts with a foreign URI for the prefix, so the two poses prove both that an existing
  // entry survives and that a repeated prefix adds no second one.
  NamespaceUriMap map{{"Pose", "kept"}};
  auto a = Pose::Create({1, 2, 3}, {});
  auto b = Pose::Create({}, {0, 0, 0, 1});
  a->GetNamespaces(&map);
  b->GetNamespaces(&map);
  EXPECT_EQ(1u, map.size());
  EXPECT_EQ("kept", map["Pose"]);
}

TEST(PoseTest, Create) {
  // Orientations are expected at unit length: {1, 1, 1, 1} has length 2 and becomes four halves. A
  // fifth orientation value is ignored, but three are too few and a four-value position is
  // dropped. Negative timestamps come back as -1.
  struct Case {
    std::vector<float> position, orientation;
    int64_t timestamp;
    bool has_position, has_orientation;
    std::vector<float> want_orientation;
    int64_t want_timestamp;
  } cases[] = {
      {{}, {0, 0, 0, 2}, 5, false, true, {0, 0, 0, 1}, 5},
      {{}, {1, 1, 1, 1}, -5, false, true, {0.5f, 0.5f, 0.5f, 0.5f}, -1},
      {{}, {0, 0, 0, 2, 9}, 0, false, true, {0, 0, 0, 1}, 0},
      {{1, 2, 3}, {1, 2, 3}, 0, true, false, {}, 0},
      {{1, 2, 3, 4}, {}, 0, false, false, {}, 0},
      {{}, {0, 0, 0, 0}, 0, false, true, {0, 0, 0, 1}, 0},  // no NaNs from a zero quaternion
  };
  for (const Case& c : cases) {
    auto pose = Pose::Create(c.position, c.orientation, c.timestamp);
    ASSERT_NE(nullptr, pose);
    EXPECT_EQ(c.has_position, pose->HasPosition());
    EXPECT_EQ(c.has_orientation, pose->HasOrientation());
    if (c.has_orientation) {
      EXPECT_EQ(c.want_orientation, pose->GetOrientation());
    }
    EXPECT_EQ(c.want_timestamp, pose->GetTimestamp());
  }
  android_log::Clear();
  // Two empty vectors give null, unlike the four-value position above, which still yields a pose
  // that has neither part.
  EXPECT_EQ(nullptr, Pose::Create({}, {}));
}

TEST(ElementFactoriesTest, RefusalsLogTheirReasons) {
  // Shared by the AppInfo and Image cases; it must still be empty at the end, which shows that a
  // refused call appends nothing.
  ItemList items;
  ItemParams bad_length{"image/jpeg", 5, 0, "", "abcd"};
  ItemParams bad_padding{"image/jpeg", 4, 4, "", "abcd"};
  // Length 0 matches the empty payload, so this one passes the length check, which runs first, and
  // reaches the mime check.
  ItemParams no_mime{"", 0, 0, "", ""};
  std::vector<float> odd{1, 2, 3};
  ImagingModelParams model;
  model.distortion = odd;
  std::vector<std::unique_ptr<Plane>> no_planes;
  std::vector<std::unique_ptr<Plane>> null_plane;
  null_plane.push_back(nullptr);
  std::unique_ptr<Pose> no_pose;
  auto pose = Pose::Create({1, 2, 3}, {});
  // The calls are wrapped in lambdas so that they run inside the loop, after the log is cleared,
  // and not while the table is built. They capture by reference, so the locals above must outlive
  // the loop.
  struct Case {
    const char* name;
    std::function<bool()> made;
    const char* log;
  } cases[] = {
      {"item length", [&] { return Item::Create(bad_length) != nullptr; },
       "Length does not match payload's size"},
      {"item padding", [&] { return Item::Create(bad_padding) != nullptr; },
       "Item length must be larger than padding; found padding=4, length=4"},
      {"item mime", [&] { return Item::Create(no_mime) != nullptr; }, "Mime is empty"},
      {"model", [&] { return ImagingModel::Create(model) != nullptr; }, "odd number (size=3)"},
      {"plane pose", [&] { return Plane::Create(&no_pose, {}, 1, 1) != nullptr; },
       "The Plane's pose must be provided"},
      {"plane boundary", [&] { return Plane::Create(&pose, odd, 1, 1) != nullptr; },
       "must be 2-tuples"},
      {"planes empty", [&] { return Planes::Create(&no_planes) != nullptr; },
       "Plane list is empty"},
      {"planes null", [&] { return Planes::Create(&null_plane) != nullptr; },
       "plane_list cannot contain null elements"},
      {"profile type", [&] { return Profile::Create("", {0}) != nullptr; },
       "Profile must have a type"},
      {"profile indices", [&] { return Profile::Create("ARPHOTO", {}) != nullptr; },
       "Size of camera indices for ARPhoto must be at least 1"},
      {"app name", [&] { return AppInfo::Create("", "1", "", "", &items) != nullptr; },
       "No application name given"},
      {"app data", [&] { return AppInfo::Create("x", "1", "d", "", &items) != nullptr; },
       "Data provided, but no item URI given"},
      {"image data",
       [&] { return Image::Create(nullptr, 0, "image/jpeg", "u", &items) != nullptr; },
       "No image data or mimetype given"},
      {"container nulls",
       [&] {
         // The list is moved into the factory, so the lambda builds its own.
         ItemList only_null;
         only_null.push_back(nullptr);
         return Container::Create(std::move(only_null)) != nullptr;
       },
       "No non-null elements in items"},
  };
  for (const Case& c : cases) {
    // Without this, a message left by an earlier case could satisfy the search below.
    android_log::Clear();
    EXPECT_FALSE(c.made()) << c.name;
    bool logged = false;
    // The expected text is only a fragment, and one matching record is enough, so extra log lines
    // do no harm.
    for (const auto& r : android_log::Records()) logged |= r.text.find(c.log) != std::string::npos;
    EXPECT_TRUE(logged) << c.name;
  }
  EXPECT_NE(nullptr, pose) << "a failed Plane::Create leaves the pose with the caller";
  EXPECT_TRUE(items.empty());
}

TEST(ElementFactoriesTest, Accepts) {
  // The type is matched without regard to case and returned in its standard spelling; another type
  // is kept as given and needs no camera indices.
  EXPECT_EQ("ARPhoto", Profile::Create("arphoto", {1})->GetType());
  EXPECT_EQ("Custom", Profile::Create("Custom", {})->GetType());
  // Padding 3 against length 4 leaves 1, the smallest difference accepted.
  ItemParams padded{"image/jpeg", 4, 3, "", "abcd"};
  EXPECT_NE(nullptr, Item::Create(padded));
  // Fewer than three correction values fall back to {1, 1, 1}; beyond three, the rest are cut off.
  auto light = LightEstimate::Create(0.5f, {0.9f, 1.1f});
  EXPECT_EQ((std::vector<float>{1, 1, 1}), light->GetColorCorrection());
  light = LightEstimate::Create(0.5f, {0.9f, 1.0f, 1.1f, 5.0f});
  EXPECT_EQ((std::vector<float>{0.9f, 1.0f, 1.1f}), light->GetColorCorrection());
  ItemList items;
  // Without data, no item is appended, whether or not a URI is given.
  EXPECT_NE(nullptr, AppInfo::Create("x", "", "", "", &items));
  EXPECT_NE(nullptr, AppInfo::Create("x", "", "", "uri", &items));
  EXPECT_TRUE(items.empty());
  // Null entries are dropped and the others keep their order, so "b" moves from index 3 to index
  // 1.
  ItemList mixed;
  mixed.push_back(nullptr);
  mixed.push_back(Item::Create({"a/b", 0, 0, "a", ""}));
  mixed.push_back(nullptr);
  mixed.push_back(Item::Create({"a/b", 0, 0, "b", ""}));
  auto container = Container::Create(std::move(mixed));
  ASSERT_EQ(2u, container->GetItems().size());
  EXPECT_EQ("b", container->GetItems()[1]->GetDataUri());
}

}  // namespace
}  // namespace depth_photo
}  // namespace pixform
