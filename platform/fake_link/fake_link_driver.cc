// The fake link as a driver library for the preload shim: loaded into a
// process through CALYRA_FAKE_DRIVERS, it routes both link nodes of that
// process to one fake in the namespace CALYRA_FAKE_LINK_NAMESPACE.
#include "platform/fake_link/fake_link.h"

extern "C" __attribute__((visibility("default"))) void CalyraRegisterFakeDriver() {
  // Lives until exit: descriptors may be in use up to the last moment.
  static platform::FakeLink* link =
      new platform::FakeLink(platform::FakeLink::NamespaceFromEnvironment());
  link->Register();
}
