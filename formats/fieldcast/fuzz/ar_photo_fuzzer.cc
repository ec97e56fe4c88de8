// libFuzzer entry point: the depth-photo metadata readers on outside bytes.
//   byte 0 even: the rest is a photo file, read as libmerope reads it
//                (JPEG XMP, the Device, its items' payloads)
//   byte 0 odd:  the rest is the Device's XMP document, parsed and walked
//                through every getter a reader uses
#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/depth_photo/device.h"
#include "formats/fieldcast/ar_photo.h"
#include "tests/fuzz/memory_file.h"

namespace {

using namespace pixform::depth_photo;

// Discards libxml2's messages, which would otherwise go to stderr for nearly every malformed
// input.
void IgnoreXmlError(void*, const char*, ...) {}

// Reads every element, so a vector with a bad size or storage shows up as a memory error under a
// sanitizer. The total itself has no meaning.
template <typename T>
double Sum(const std::vector<T>& v) {
  double s = 0;
  for (const T& x : v) s += static_cast<double>(x);
  return s;
}

double Walk(const Pose* pose) {
  if (pose == nullptr) return 0;
  return Sum(pose->GetPosition()) + Sum(pose->GetOrientation()) +
         static_cast<double>(pose->GetTimestamp());
}

// Visits cameras, container items, planes, profiles and the device pose in turn. Each element is
// optional, so each pointer is tested before use, and null list entries are skipped. The values
// are added up only so that the reads have a result.
double Walk(const Device& device) {
  double s = 0;
  if (const Cameras* cameras = device.GetCameras()) {
    for (const Camera* camera : cameras->GetCameras()) {
      if (camera == nullptr) continue;
      if (const AppInfo* app = camera->GetAppInfo()) {
        s += app->GetApplication().size() + app->GetVersion().size() + app->GetItemUri().size();
      }
      if (const LightEstimate* light = camera->GetLightEstimate()) {
        s += light->GetPixelIntensity() + Sum(light->GetColorCorrection());
      }
      s += Walk(camera->GetPose());
      if (const ImagingModel* model = camera->GetImagingModel()) {
        // Indices 0 and 1 are read directly, without a size check, so these three getters must
        // give at least two values each.
        for (int i = 0; i < 2; ++i) {
          s += model->GetFocalLength()[i] + model->GetImageSize()[i] + model->GetPrincipalPoint()[i];
        }
        s += Sum(model->GetDistortion()) + model->GetSkew() + model->GetPixelAspectRatio();
      }
      if (const Image* image = camera->GetImage()) s += image->GetItemUri().size();
    }
  }
  if (const Container* container = device.GetContainer()) {
    for (const Item* item : container->GetItems()) {
      if (item == nullptr) continue;
      s += item->GetMime().size() + item->GetLength() + item->GetPadding() +
           item->GetDataUri().size() + item->GetPayload().size();
    }
  }
  if (const Planes* planes = device.GetPlanes()) {
    for (int i = 0; i < planes->GetPlaneCount(); ++i) {
      const Plane* plane = planes->GetPlaneAt(i);
      if (plane == nullptr) continue;
      s += Walk(plane->GetPose()) + Sum(plane->GetBoundary()) + plane->GetBoundaryVertexCount() +
           plane->GetExtentX() + plane->GetExtentZ();
    }
  }
  if (const Profiles* profiles = device.GetProfiles()) {
    for (size_t i = 0; i < profiles->GetProfileCount(); ++i) {
      const Profile* profile = profiles->GetProfileAt(i);
      if (profile == nullptr) continue;
      s += profile->GetType().size() + Sum(profile->GetCameraIndices());
    }
  }
  s += Walk(device.GetPose());
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A static initialiser runs once per process, so the handler is installed on the first input and
  // stays for the rest.
  static bool quiet = [] {
    xmlSetGenericErrorFunc(nullptr, IgnoreXmlError);
    return true;
  }();
  (void)quiet;
  // One byte selects the reader and at least one more is needed as its input.
  if (size < 2) return 0;
  const uint8_t* rest = data + 1;
  const size_t rest_size = size - 1;
  // Volatile keeps the compiler from removing the reads below as unused work.
  volatile double sink = 0;
  if ((data[0] & 1) == 0) {
    // The photo reader takes a path rather than a buffer, so the bytes have to be presented as a
    // file. An empty path means that failed, and the input is skipped.
    fuzzing::MemoryFile file("ar_photo_fuzzer", rest, rest_size);
    if (file.path().empty()) return 0;
    pixform::fieldcast::FlqPhoto photo;
    if (pixform::fieldcast::ReadArPhotoFromImage(file.path().c_str(), &photo) == 0) {
      // Each array is read up to the length the reader reported, so a length larger than its
      // allocation is caught here.
      for (int32_t i = 0; i < photo.image_data_length; ++i) sink = sink + photo.image_data[i];
      for (int32_t i = 0; i < photo.notes_length; ++i) sink = sink + photo.notes[i];
      for (int32_t i = 0; i < photo.app_name_length; ++i) sink = sink + photo.app_name[i];
      for (int32_t p = 0; p < photo.plane_count; ++p) {
        for (int32_t i = 0; i < photo.planes[p].boundary_count; ++i) {
          sink = sink + photo.planes[p].boundary[i];
        }
      }
    }
    return 0;
  }
  // XML_PARSE_NONET keeps the parser from fetching anything over the network, so a run depends on
  // the input bytes alone.
  xmlDocPtr doc = xmlReadMemory(reinterpret_cast<const char*>(rest), static_cast<int>(rest_size),
                                "device.xmp", nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR |
                                                           XML_PARSE_NOWARNING);
  if (doc == nullptr) return 0;
  // A document that is well-formed XML may still hold no usable Device; null is an ordinary result
  // and only skips the walk.
  std::unique_ptr<Device> device = Device::ParseFromDocument(doc);
  if (device != nullptr) sink = Walk(*device);
  xmlFreeDoc(doc);
  return 0;
}
