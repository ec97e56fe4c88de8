// The phone's side of the finish service's protocol over a link client
// comm: input buffers created in slots and filled, requests sent, results
// fetched and freed, inputs released.
#ifndef TOOLS_GLAZER_CLIENT_PHONE_CLIENT_H_
#define TOOLS_GLAZER_CLIENT_PHONE_CLIENT_H_

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/end_point/dma_buffer.pb.h"
#include "common/end_point/testing/service_harness.h"
#include "finish_raw/proto/osk_depth_blur.pb.h"
#include "finish_raw/proto/osk_finish.pb.h"
#include "system/comm/quarn_comm.h"

namespace glazer_client {

// Takes the next answer on a channel; false when none comes (it says why
// on standard error).
using NextAnswer = std::function<bool(int32_t channel, mosaro_testing::Answer* answer)>;

// Over `comm` (connected to service 10, receiving) whose answers on
// channels 0-7 are taken with `next`; `comm` and what `next` refers to must
// outlive the client. Failures are written to standard error.
class PhoneClient {
 public:
  PhoneClient(quarn::Comm* comm, NextAnswer next) : comm_(comm), next_(std::move(next)) {}
  // Over the answers a test harness queues (see service_harness.h).
  PhoneClient(quarn::Comm* comm, mosaro_testing::AnswerQueue* answers)
      : PhoneClient(comm, [answers](int32_t channel, mosaro_testing::Answer* answer) {
          if (answers->Next(channel, answer)) return true;
          fprintf(stderr, "glazer_client: no answer on channel %d\n", channel);
          return false;
        }) {}

  // Keeps every answer's body in `dir` (which must exist) as
  // "<sequence>-channel<n>.bin"; empty keeps none.
  void set_dump_dir(const std::string& dir) { dump_dir_ = dir; }
  // Called right after each message is sent, before its answer is taken,
  // with the number of messages sent so far (1 for the first); null for
  // none.
  void set_sent_hook(std::function<void(int sent)> hook) { sent_hook_ = std::move(hook); }

  // Sends `request` (with `payload`, may be null) and parses the answer of
  // the same channel into `response`; the answer's payload goes to
  // `*payload_out` and its body to `dump_path` when given. When no answer
  // comes, the call gives up but the answer is still owed: the server
  // serves requests one at a time in order, so it arrives before the answer
  // of any later request, and the next call settles it first (see
  // SettleGivenUp).
  bool Call(int32_t channel, const google::protobuf::MessageLite& request,
            google::protobuf::MessageLite* response, const std::vector<uint8_t>* payload = nullptr,
            std::vector<uint8_t>* payload_out = nullptr, const std::string& dump_path = "") {
    if (!SettleGivenUp()) return false;
    std::unique_ptr<quarn::HardwareBuffer> buffer;
    if (payload != nullptr) {
      buffer =
          quarn::HardwareBuffer::Create(const_cast<uint8_t*>(payload->data()), payload->size(), 0);
    }
    const int sent = comm_->Send(channel, request, buffer.get());
    if (sent != 0) {
      link_cut_ = link_cut_ || LinkGone(sent);
      fprintf(stderr, "glazer_client: send on channel %d failed%s\n", channel,
              link_cut_ ? ": the link was cut" : "");
      return false;
    }
    ++sent_;
    if (sent_hook_) sent_hook_(sent_);
    mosaro_testing::Answer answer;
    if (!next_(channel, &answer)) {
      given_up_.push_back(channel);
      return false;
    }
    if (!response->ParseFromString(answer.body)) {
      fprintf(stderr, "glazer_client: the answer on channel %d does not parse\n", channel);
      return false;
    }
    if (payload_out != nullptr) *payload_out = std::move(answer.payload);
    if (!dump_dir_.empty()) {
      char name[64];
      snprintf(name, sizeof(name), "/%04d-channel%d.bin", ++answers_seen_, channel);
      Dump(dump_dir_ + name, answer.body);
    }
    if (!dump_path.empty()) Dump(dump_path, answer.body);
    return true;
  }

  // Takes the late answers of the calls that gave up, oldest first, and
  // frees what they made: the result of a finish or depth blur, the buffer
  // of a create. Without this a phone that stays connected would leave
  // them on the server until it leaves, and would take a late answer for
  // the answer of its next request on the same channel. False when a late
  // answer still does not come (it stays owed).
  bool SettleGivenUp() {
    while (!given_up_.empty()) {
      const int32_t channel = given_up_.front();
      mosaro_testing::Answer late;
      if (!next_(channel, &late)) return false;
      given_up_.pop_front();
      const int64_t handle = MadeHandle(channel, late.body);
      if (handle == 0) continue;
      mosaro::FreeDmaBufferRequest free;
      free.set_buffer_handle(handle);
      mosaro::FreeDmaBufferResponse freed;
      if (!Call(3, free, &freed) || freed.status().code() != 0) {
        fprintf(stderr, "glazer_client: cannot free the buffer of a late answer on channel %d\n",
                channel);
      }
    }
    return true;
  }
  // Calls given up whose answers are still owed.
  size_t GivenUp() const { return given_up_.size(); }
  // Whether a send failed because the link had gone (the server went away
  // or cut this phone off).
  bool link_cut() const { return link_cut_; }

  // A DMA buffer in `slot` (none when negative) holding `bytes`: create,
  // lock with skip, unlock with the bytes. Its handle, 0 on failure. Buffers are made at least
  // kMinBufferBytes long: the co-processor side keeps smaller ones in plain
  // memory, which the link cannot fill.
  static constexpr size_t kMinBufferBytes = 4096;
  int64_t Upload(int32_t slot, const std::vector<uint8_t>& given) {
    std::vector<uint8_t> padded;
    if (given.size() < kMinBufferBytes) {
      padded = given;
      padded.resize(kMinBufferBytes);
    }
    const std::vector<uint8_t>& bytes = padded.empty() ? given : padded;
    mosaro::CreateDmaBufferRequest create;
    create.set_size_bytes(bytes.size());
    if (slot >= 0) create.add_buffer_id_path(slot);
    mosaro::CreateDmaBufferResponse created;
    if (!Call(0, create, &created) || created.status().code() != 0) {
      fprintf(stderr, "glazer_client: slot %d: %s\n", slot, created.status().message().c_str());
      return 0;
    }
    inputs_.push_back(created.buffer_handle());
    mosaro::LockDmaBufferRequest lock;
    lock.set_buffer_handle(created.buffer_handle());
    lock.set_skip_buffer_transfer(true);
    mosaro::LockDmaBufferResponse locked;
    mosaro::UnlockDmaBufferRequest unlock;
    unlock.set_buffer_handle(created.buffer_handle());
    mosaro::UnlockDmaBufferResponse unlocked;
    if (!Call(1, lock, &locked) || locked.status().code() != 0 ||
        !Call(2, unlock, &unlocked, &bytes) || unlocked.status().code() != 0) {
      fprintf(stderr, "glazer_client: cannot fill the buffer of slot %d\n", slot);
      return 0;
    }
    return created.buffer_handle();
  }

  // The bytes of result buffer `handle`, which is then freed.
  bool Fetch(int64_t handle, std::vector<uint8_t>* bytes) {
    mosaro::LockDmaBufferRequest lock;
    lock.set_buffer_handle(handle);
    mosaro::LockDmaBufferResponse locked;
    bool ok = Call(1, lock, &locked, nullptr, bytes) && locked.status().code() == 0;
    mosaro::FreeDmaBufferRequest free;
    free.set_buffer_handle(handle);
    mosaro::FreeDmaBufferResponse freed;
    ok = Call(3, free, &freed) && freed.status().code() == 0 && ok;
    return ok;
  }

  // Gives the uploaded inputs back after a request: a buffer the request
  // consumed is released on channel 4, as the protocol asks; one it left
  // alone (a refused request, or a slot it does not read) is freed on
  // channel 3, since a release would only forget it and leave its memory
  // taken for good. The server's Free refuses a consumed buffer, so each is
  // freed first and released when that is refused.
  void ReleaseInputs() {
    for (int64_t handle : inputs_) {
      mosaro::FreeDmaBufferRequest free;
      free.set_buffer_handle(handle);
      mosaro::FreeDmaBufferResponse freed;
      if (Call(3, free, &freed) && freed.status().code() == 0) continue;
      mosaro::ReleaseDmaBufferRequest release;
      release.set_buffer_handle(handle);
      mosaro::ReleaseDmaBufferResponse released;
      Call(4, release, &released);
    }
    inputs_.clear();
  }

 private:
  // The buffer that the answer `body` on `channel` handed to the phone, or 0.
  static int64_t MadeHandle(int32_t channel, const std::string& body) {
    if (channel == 0) {
      mosaro::CreateDmaBufferResponse created;
      return created.ParseFromString(body) && created.status().code() == 0 ? created.buffer_handle()
                                                                           : 0;
    }
    if (channel == 6) {
      tavik::osk::FinishResponse finished;
      return finished.ParseFromString(body) ? finished.output_meta().buffer_handle() : 0;
    }
    if (channel == 7) {
      tavik::osk::DepthBlurResponse blurred;
      return blurred.ParseFromString(body) ? blurred.output_meta().buffer_handle() : 0;
    }
    return 0;
  }

  // The comm's results for a link that is gone: not connected, link down,
  // reset by the peer, shut down.
  static bool LinkGone(int result) {
    return result == -111 || result == -67 || result == -104 || result == -107 || result == -108;
  }

  static void Dump(const std::string& path, const std::string& body) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    fwrite(body.data(), 1, body.size(), f);
    fclose(f);
  }

  quarn::Comm* comm_;
  NextAnswer next_;
  std::vector<int64_t> inputs_;
  std::deque<int32_t> given_up_;  // channels, in the order of the calls
  std::string dump_dir_;
  int answers_seen_ = 0;
  std::function<void(int)> sent_hook_;
  int sent_ = 0;
  bool link_cut_ = false;
};

}  // namespace glazer_client

#endif  // TOOLS_GLAZER_CLIENT_PHONE_CLIENT_H_
