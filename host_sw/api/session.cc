#include "host_sw/api/session.h"

#include "base/logging.h"

namespace {

bool InsertIfNotPresent(std::unordered_set<OskDeviceBuffer*>& m, OskDeviceBuffer* value) {
  return m.insert(value).second;
}

bool ContainsKey(const std::unordered_set<OskDeviceBuffer*>& m, OskDeviceBuffer* key) {
  return m.count(key) != 0;
}

// The check texts name the container helpers, as the set's users expect.
void InsertOrDie(std::unordered_set<OskDeviceBuffer*>& m, OskDeviceBuffer* value) {
  CHECK(InsertIfNotPresent(m, value)) << "duplicate value: " << static_cast<const void*>(value);
}

}  // namespace

Session& Session::Get() {
  // Made under the guard of the function-local static; never destroyed, so
  // that buffers freed at exit still find it.
  static Session* const session = new Session();
  return *session;
}

ipu::CommandIssuerInterface* Session::issuer() {
  CHECK(issuer_);
  return issuer_;
}

void Session::TrackBuffer(OskDeviceBuffer* buffer) {
  std::lock_guard<std::mutex> lock(mutex_);
  InsertOrDie(osk_device_buffer_tracker_, buffer);
}

void Session::UntrackBuffer(OskDeviceBuffer* buffer) {
  std::lock_guard<std::mutex> lock(mutex_);
  OskDeviceBuffer* osk_device_buffer = buffer;
  CHECK(ContainsKey(osk_device_buffer_tracker_, osk_device_buffer));
  osk_device_buffer_tracker_.erase(osk_device_buffer);
}

size_t Session::tracked_buffer_count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return osk_device_buffer_tracker_.size();
}
