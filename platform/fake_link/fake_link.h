// A fake of the co-processor link driver behind "/dev/quarncomm-server" and
// "/dev/quarncomm-client", for tests and whole-process runs of the server.
//
// Behaviour, as the product relies on it:
//  - Open hands out an eventfd; the register ioctl binds it to a service id.
//    A server descriptor and a client descriptor of the same service id (and
//    the same link namespace, see below) are paired: what one sends, the
//    other waits for, in send order. One server and one client per service.
//    A client registers only while the service's server is registered
//    (else ECONNREFUSED); a second server of a service gets EBUSY.
//  - The server serves one client at a time. A client registers only when
//    the server lets it: while another client is connected the register
//    ioctl fails with EBUSY at once. A client that connects while the
//    previous one is leaving waits in its register ioctl until the server
//    has read everything the previous one sent and has seen it leave (at
//    most four wait so; more get EBUSY).
//  - The server's WaitMessage reports a client's leaving with ECONNRESET,
//    once, after the last message that client sent; the descriptor stays
//    registered and the next wait serves the next client. A message the
//    server announced goes to the client that was connected when it was
//    announced, or nowhere (ENOTCONN): no answer meant for one client ever
//    reaches another.
//  - A message is announced (SendMessage), its body written (WriteData) and,
//    when announced, its DMA part sent (SendDma, short or region form); it is
//    delivered when complete. The sender's memory is copied at that moment,
//    so the sender may reuse it as soon as the ioctl returns.
//  - The receiver's WaitMessage blocks until a message arrives; ReadData reads
//    its body (a body not read before the next wait is dropped); its DMA part
//    stays pending until ReceiveDma receives it (the size must match) or
//    cancels it (address 0, size 0). No transfer ever writes past the size
//    the receiver gave: a body larger than the reader's buffer fails with
//    EMSGSIZE and is dropped.
//  - Shut-down ends every wait on the descriptor with ESHUTDOWN; closing a
//    descriptor drops what it had pending; a wait on a closed descriptor
//    fails with EBADF. Link-down (LinkDown, or the server side going away)
//    ends the waits of both sides with ENOLINK and refuses further sends.
//    A client going away leaves the server up (see above).
//  - No peer holds a server for good: a client that leaves a frame half
//    sent (its first byte has arrived, its last has not) for the peer
//    time-out, that leaves the server's answers unread so long that a send
//    to it has not ended for that long, or that sends nothing for that long
//    while the server waits for it (it has read everything) and another
//    client has been refused meanwhile, is disconnected. So is one that keeps
//    the server busy while another client waits: once a refused client has
//    kept trying for the peer time-out, the peer is cut off as soon as the
//    server comes back to wait between two of its messages, so that the
//    waiting one is served within the time-out and one request (a peer cut
//    off while another waited, back at once from the same process, is
//    refused until the other has got in, for at most the time-out). The server
//    sees the peer leave as for a client that closed (ECONNRESET; what the
//    peer sent that the server had not waited for yet is dropped), the
//    client's waits end with ENOLINK (after the answers it was sent), and
//    the refused client gets in on its next register. A client the server is
//    working for, or is sending an answer to that it reads, is never cut
//    off. The time-out is CALYRA_FAKE_LINK_PEER_TIMEOUT_MS (milliseconds, a
//    positive integer) when set, else 5000 ms; tests set it short,
//    in-process ones with SetPeerTimeout. The fake says on standard error
//    whom it cut off and why.
//  - A receiver holds at most 64 messages it has not waited for; the
//    peer's further messages wait in the link until it waits, and so does
//    the peer's sending once the link is full.
//  - The eventfd is readable while a message is waiting or the descriptor is
//    shut down or down, so poll works.
//
// Pairing runs over abstract-namespace Unix sockets named after the link
// namespace and the service id, so the two sides may sit in one process or in
// two (each loads this fake, through the preload shim). Processes meet when
// they use the same namespace: CALYRA_FAKE_LINK_NAMESPACE, else "default".
// A DMA part does not go through the socket: the sender copies it into a
// sealed shared memory whose descriptor goes with the message, and the
// receiver maps it until ReceiveDma copies it out (streamed only when no
// shared memory can be had). A part from the peer that is not a sealed
// memory of the announced size ends that peer's connection.
// In-process tests pass a namespace of their own so that tests running in
// parallel never meet.
//
// Faults and counters (SetNodePresent, FailNextIoctl, AnnounceNextBodySize,
// LinkDown, PendingPayloads, TakeRequestLog) act on this process's side.
// The request log is kept only while a test asks for it (see
// TakeRequestLog), so a long-running process uses constant memory.
#ifndef PLATFORM_FAKE_LINK_FAKE_LINK_H_
#define PLATFORM_FAKE_LINK_FAKE_LINK_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

enum class LinkSide { kClient = 0, kServer = 1 };

class FakeLink {
 public:
  // A fake whose descriptors pair with those of every fake (in any process)
  // of the same `link_namespace`. Nothing is routed until Register.
  explicit FakeLink(std::string link_namespace);
  FakeLink(const FakeLink&) = delete;
  FakeLink& operator=(const FakeLink&) = delete;
  // Unregisters. Every descriptor it handed out must have been closed.
  ~FakeLink();

  // CALYRA_FAKE_LINK_NAMESPACE, or "default" when unset or empty.
  static std::string NamespaceFromEnvironment();

  // Routes both device nodes to this fake through the device seam (replacing
  // any earlier route), or removes the routes.
  void Register();
  void Unregister();

  // Makes a node absent (open fails with ENOENT, access fails) or present.
  void SetNodePresent(LinkSide side, bool present);
  // The next `count` ioctls with number `request` fail with `error`, before
  // they have any effect.
  void FailNextIoctl(unsigned long request, int error, int count = 1);
  // The next WaitMessage on a `receiver` descriptor reports `body_size`
  // instead of the true body size (a lying driver or peer). ReadData still
  // writes at most the size it is given.
  void AnnounceNextBodySize(LinkSide receiver, uint32_t body_size);
  // Takes the link of `service_id` down: both sides' waits end with ENOLINK,
  // and the peer process (if any) sees the same. Reopening the service works.
  void LinkDown(uint32_t service_id);
  // The peer time-out of this process's servers (see above), at least 1 ms.
  void SetPeerTimeout(std::chrono::milliseconds timeout);

  // DMA parts addressed to this process's descriptors of `service_id` that
  // were neither received nor cancelled (waiting messages included).
  size_t PendingPayloads(uint32_t service_id);
  // The ioctl numbers seen since the last call, oldest first, at most the
  // newest 65536. The log is kept from the first call on, or from the start
  // when ANDROID_LOG_CAPTURE is "1" (as for every registered test);
  // otherwise nothing is kept.
  std::vector<unsigned long> TakeRequestLog();

  class Core;

 private:
  std::unique_ptr<Core> core_;
};

}  // namespace platform

#endif  // PLATFORM_FAKE_LINK_FAKE_LINK_H_
