// The phone side of the co-processor server, for tests and demos: uploads the
// inputs of one request into the server's input slots, sends the request,
// fetches the result and writes it as an image.
//
// Usage:
//   glazer_client [flags] depth-blur IMAGE.ppm DISPARITY.pgm MASK.pgm OUT
//   glazer_client [flags] finish [--bayer] [--use_bgu] PICTURE.ppm OUT
//   glazer_client [flags] release-buffer BYTES
//
// release-buffer, for the server's tests: makes a buffer of BYTES bytes,
// fills it, and releases it instead of freeing it (the server keeps it until
// the phone leaves).
//
// OUT is written by its extension: .png or .ppm (RGB), .jpg (with an EXIF
// block; a finish result straight from its 4:2:0 planes). Exit status: 0
// written, 1 failure, 3 the server answered a non-zero ret (its line is
// printed), 2 usage. A link cut before the session's end (the server went
// away, or cut this phone off) is said as such, not taken for a bad
// result. While glazer serves another phone the client keeps
// trying to connect for about ten seconds, after saying "glazer is serving
// another phone"; the link disconnects a phone that holds glazer without
// using it, so a waiting one gets its turn.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HalideRuntime.h"
#include "base/commandlineflags.h"
#include "base/file_util.h"
#include "base/init.h"
#include "base/logging.h"
#include "common/end_point/dma_buffer.pb.h"
#include "common/end_point/testing/service_harness.h"
#include "finish_raw/proto/osk_depth_blur.pb.h"
#include "finish_raw/proto/osk_finish.pb.h"
#include "image_io/image_helper.h"
#include "image_metadata/exif_metadata.h"
#include "tools/glazer_client/finish_output.h"
#include "tools/glazer_client/link_answers.h"
#include "tools/glazer_client/phone_client.h"

DEFINE_int32(focus_disparity, -1,
             "Disparity code in focus; -1 takes the mean disparity under the mask.");
DEFINE_double(blur_per_level, 0.1, "Blur radius in pixels per disparity code away from focus.");
DEFINE_double(noise_sigma_max, 1.0, "Strength of the grain added to blurred areas.");
DEFINE_int32(noise_luma_cutoff, 40, "Luma divisor of the grain curve (0 to 255).");
DEFINE_bool(bayer, false, "finish: send half-resolution RGGB planes to the Bayer pipeline.");
DEFINE_bool(use_bgu, false, "finish: fuse exposures at one-eighth size and upsample.");
DEFINE_string(dump_dir, "", "Directory that keeps every response body; empty for none.");
DEFINE_int32(answer_timeout_s, 1800,
             "Longest wait for one answer, in seconds; a 12 MP request on a loaded machine "
             "takes tens of seconds. A server that goes away ends the wait at once.");
// What a phone might send wrongly, for the server's tests; -1 keeps the
// picture's own value.
DEFINE_int32(output_width, -1,
             "finish: output_width sent instead of the picture's; depth-blur: the width of "
             "output_meta instead.");
DEFINE_int32(output_height, -1,
             "finish: output_height sent instead of the picture's; depth-blur: the height of "
             "output_meta instead.");
DEFINE_int32(image_y_stride, -1, "depth-blur: y stride of image_meta instead of a row's.");
DEFINE_string(set_float, "",
              "FIELD=VALUE: the request's float FIELD (a scalar, the first entry of a repeated "
              "one, or the first element of a float table) sent as VALUE, nan and inf too.");
DEFINE_int32(stop_after_sending, 0,
             "Stops the client (SIGSTOP) right after it has sent this many messages, before "
             "it takes the last one's answer: a phone frozen at a known point of its session, "
             "for the server's tests; 0 never.");
DEFINE_int32(repeat, 1,
             "finish: the request made this many times in one session, each time with inputs "
             "uploaded afresh; fails when an answer hands back one of its inputs' handles.");

namespace {

constexpr size_t kMaxInputBytes = size_t{1} << 30;
constexpr int32_t kSlotGainMap = 0, kSlotFrame = 1, kSlotImage = 2, kSlotDisparity = 3,
                  kSlotMask = 4;

struct Picture {
  int width = 0, height = 0, channels = 0;
  std::vector<uint8_t> samples;  // interleaved
};

bool ReadPortableMap(const std::string& path, int channels, Picture* out) {
  std::string bytes;
  if (!ReadRegularFile(path, kMaxInputBytes, &bytes)) {
    fprintf(stderr, "glazer_client: cannot read %s\n", path.c_str());
    return false;
  }
  const tavik::InterleavedReadViewU8 view =
      tavik::ReadPpmFromMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (view.empty() || view.num_channels() != channels) {
    fprintf(stderr, "glazer_client: %s is not a binary %s\n", path.c_str(),
            channels == 3 ? "PPM" : "PGM");
    return false;
  }
  out->width = view.width();
  out->height = view.height();
  out->channels = channels;
  out->samples.resize(size_t{1} * out->width * out->height * channels);
  for (int y = 0; y < out->height; ++y) {
    for (int x = 0; x < out->width; ++x) {
      for (int c = 0; c < channels; ++c) {
        out->samples[(size_t{1} * y * out->width + x) * channels + c] = view.at(x, y, c);
      }
    }
  }
  return true;
}

struct Dim {
  int32_t min, extent, stride;
};

mosaro::HalideBuffer Shape(halide_type_code_t code, int bits, const std::vector<Dim>& dims) {
  mosaro::HalideBuffer f;
  std::string dim_bytes;
  for (const Dim& d : dims) {
    halide_dimension_t h(d.min, d.extent, d.stride);
    dim_bytes.append(reinterpret_cast<const char*>(&h), sizeof(h));
  }
  f.set_dim(dim_bytes);
  f.set_dimensions(static_cast<int32_t>(dims.size()));
  halide_type_t type(code, bits);
  f.set_type(&type, sizeof(type));
  return f;
}

template <typename T>
mosaro::HalideBuffer Bytes(halide_type_code_t code, const std::vector<Dim>& dims,
                           const std::vector<T>& values) {
  mosaro::HalideBuffer f = Shape(code, sizeof(T) * 8, dims);
  f.set_memory(values.data(), values.size() * sizeof(T));
  return f;
}

// Applies --set_float to `request`; false, after a line, when FIELD names no
// float of it.
bool SetFloatField(google::protobuf::Message* request) {
  if (FLAGS_set_float.empty()) return true;
  const size_t eq = FLAGS_set_float.find('=');
  const std::string name = FLAGS_set_float.substr(0, eq);
  const float value =
      eq == std::string::npos ? 0.0f : std::strtof(FLAGS_set_float.c_str() + eq + 1, nullptr);
  using google::protobuf::FieldDescriptor;
  const FieldDescriptor* field = request->GetDescriptor()->FindFieldByName(name);
  const google::protobuf::Reflection* reflection = request->GetReflection();
  if (eq != std::string::npos && field != nullptr) {
    if (field->cpp_type() == FieldDescriptor::CPPTYPE_FLOAT && !field->is_repeated()) {
      reflection->SetFloat(request, field, value);
      return true;
    }
    if (field->cpp_type() == FieldDescriptor::CPPTYPE_FLOAT &&
        reflection->FieldSize(*request, field) > 0) {
      reflection->SetRepeatedFloat(request, field, 0, value);
      return true;
    }
    if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE && !field->is_repeated() &&
        field->message_type() == mosaro::HalideBuffer::descriptor()) {
      auto* table = static_cast<mosaro::HalideBuffer*>(reflection->MutableMessage(request, field));
      halide_type_t type;
      if (table->type().size() == sizeof(type) && table->memory().size() >= sizeof(value)) {
        std::memcpy(&type, table->type().data(), sizeof(type));
        if (type.code == halide_type_float && type.bits == 32) {
          std::memcpy(&(*table->mutable_memory())[0], &value, sizeof(value));
          return true;
        }
      }
    }
  }
  fprintf(stderr, "glazer_client: --set_float=%s names no float of the request\n",
          FLAGS_set_float.c_str());
  return false;
}

// Set once the link ended with an answer still owed: the session failed for
// that, whatever the missing answers would have held.
bool link_cut = false;

// How often a phone that waits for the link says that it still waits.
constexpr std::chrono::seconds kWaitReminder(5);

// Standard error sent to /dev/null for the object's life (what was written
// before is flushed first), for calls whose lines only repeat earlier ones.
class QuietStandardError {
 public:
  QuietStandardError() {
    fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    if (null >= 0) close(null);
  }
  ~QuietStandardError() {
    if (saved_ < 0) return;
    fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  QuietStandardError(const QuietStandardError&) = delete;
  QuietStandardError& operator=(const QuietStandardError&) = delete;

 private:
  int saved_ = -1;
};

// The link client and its answers; the protocol is PhoneClient's.
struct Connection {
  glazer_client::LinkAnswers answers;
  std::unique_ptr<quarn::Comm> comm;
  // Waits for the comm's receiving to end, which it does when the server
  // goes away, so that a wait for an answer ends at once.
  std::thread watcher;

  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (comm != nullptr) comm->Close();
    if (watcher.joinable()) watcher.join();
  }

  bool Connect() {
    comm = quarn::Comm::Create(quarn::kQuarnClient);
    // The link logs every refused open (the server still starting, or
    // serving another phone). The first refusal is logged; the retries'
    // lines would only repeat it hundreds of times a second, so they go
    // nowhere and the client says now and then that it still waits.
    // The link tells a busy server (EBUSY: it serves another phone) from
    // none at all; the phone says which, once, and keeps trying: the link
    // disconnects a phone that holds the server without using it.
    const auto start = std::chrono::steady_clock::now();
    auto reminded = start;
    bool busy = false, told_busy = false;
    auto open = [&] {
      if (comm->Open(mosaro_testing::kService, 0) == 0) return true;
      busy = errno == EBUSY;
      return false;
    };
    auto tell_busy = [&] {
      if (!busy || told_busy) return;
      told_busy = true;
      fprintf(stderr, "glazer_client: glazer is serving another phone; waiting for it\n");
    };
    bool registered = open();
    tell_busy();
    for (int i = 1; i < 5000 && !registered; ++i) {
      usleep(2000);
      {
        QuietStandardError quiet;
        registered = open();
      }
      tell_busy();
      const auto now = std::chrono::steady_clock::now();
      if (!registered && now - reminded >= kWaitReminder) {
        reminded = now;
        fprintf(stderr, "glazer_client: still waiting for the server (%lld s)\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::seconds>(now - start).count()));
      }
    }
    for (int channel = 0; channel < 8; ++channel) comm->RegisterHandler(channel, &answers);
    if (comm->StartReceiving() != 0) {
      fprintf(stderr, busy ? "glazer_client: glazer is serving another phone\n"
                           : "glazer_client: cannot reach the server\n");
      return false;
    }
    watcher = std::thread([this] {
      comm->JoinReceiving();
      answers.LinkEnded();
    });
    return true;
  }

  // The next answer on `channel`, waiting at most --answer_timeout_s.
  bool Next(int32_t channel, mosaro_testing::Answer* answer) {
    switch (answers.Next(channel, std::chrono::seconds(FLAGS_answer_timeout_s), answer)) {
      case glazer_client::LinkAnswers::Wait::kAnswered:
        return true;
      case glazer_client::LinkAnswers::Wait::kTimedOut:
        fprintf(stderr, "glazer_client: no answer on channel %d within %d s\n", channel,
                FLAGS_answer_timeout_s);
        return false;
      case glazer_client::LinkAnswers::Wait::kLinkEnded:
        break;
    }
    link_cut = true;
    fprintf(stderr,
            "glazer_client: the link was cut: the server went away before answering on "
            "channel %d, or cut this phone off\n",
            channel);
    return false;
  }
};

using Client = glazer_client::PhoneClient;

// Whether the link ended under the session, seen by a wait or a send.
bool LinkCut(const Client& client) { return link_cut || client.link_cut(); }

std::string DumpPath(const char* name) {
  return FLAGS_dump_dir.empty() ? "" : FLAGS_dump_dir + "/" + name;
}

int FocusFromMask(const Picture& disparity, const Picture& mask) {
  double sum = 0, weight = 0;
  for (size_t i = 0; i < disparity.samples.size() && i < mask.samples.size(); ++i) {
    sum += double{1} * disparity.samples[i] * mask.samples[i];
    weight += mask.samples[i];
  }
  return weight > 0 ? static_cast<int>(std::lround(sum / weight)) : 128;
}

// The EXIF block of every image the client writes.
void FillClientExif(tavik::ExifMetadata* exif) {
  exif->frame_metadata.exposure_time_ms = 10;
  exif->static_metadata.make = "Calyra";
  exif->static_metadata.model = "glazer_client";
  exif->software_suffix = " glazer_client";
}

bool WriteRgb(const std::string& path, const Picture& rgb) {
  const tavik::InterleavedReadViewU8 view(rgb.samples.data(), rgb.width, rgb.height, 3);
  tavik::ExifMetadata exif;
  FillClientExif(&exif);
  if (!tavik::WriteImage(path, view, &exif)) {
    fprintf(stderr, "glazer_client: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

int DepthBlur(Client* client, char** args) {
  Picture image, disparity, mask;
  if (!ReadPortableMap(args[0], 3, &image) || !ReadPortableMap(args[1], 1, &disparity) ||
      !ReadPortableMap(args[2], 1, &mask)) {
    return 1;
  }
  const int w = image.width, h = image.height;
  const int focus =
      FLAGS_focus_disparity >= 0 ? FLAGS_focus_disparity : FocusFromMask(disparity, mask);
  tavik::osk::DepthBlurRequest request;
  for (int d = 0; d < 256; ++d) {
    request.add_blur_radii(static_cast<float>((d - focus) * FLAGS_blur_per_level));
  }
  request.set_noise_sigma_max(static_cast<float>(FLAGS_noise_sigma_max));
  request.set_noise_luma_cutoff(static_cast<uint32_t>(FLAGS_noise_luma_cutoff));
  const int image_y_stride = FLAGS_image_y_stride >= 0 ? FLAGS_image_y_stride : w * 3;
  *request.mutable_image_meta() =
      Shape(halide_type_uint, 8, {{0, w, 3}, {0, h, image_y_stride}, {0, 3, 1}});
  *request.mutable_disparity_meta() =
      Shape(halide_type_uint, 8, {{0, disparity.width, 1}, {0, disparity.height, disparity.width}});
  *request.mutable_mask_meta() =
      Shape(halide_type_uint, 8, {{0, mask.width, 1}, {0, mask.height, mask.width}});
  const int out_w = FLAGS_output_width >= 0 ? FLAGS_output_width : w;
  const int out_h = FLAGS_output_height >= 0 ? FLAGS_output_height : h;
  *request.mutable_output_meta() =
      Shape(halide_type_uint, 8, {{0, out_w, 3}, {0, out_h, out_w * 3}, {0, 3, 1}});
  if (!SetFloatField(&request)) return 2;
  if (client->Upload(kSlotImage, image.samples) == 0 ||
      client->Upload(kSlotDisparity, disparity.samples) == 0 ||
      client->Upload(kSlotMask, mask.samples) == 0) {
    return 1;
  }
  tavik::osk::DepthBlurResponse response;
  if (!client->Call(7, request, &response, nullptr, nullptr, DumpPath("depth_blur_response.bin")))
    return 1;
  Picture out{w, h, 3, {}};
  const bool fetched = !response.has_output_meta() ||
                       client->Fetch(response.output_meta().buffer_handle(), &out.samples);
  client->ReleaseInputs();
  if (response.ret() != 0) {
    printf("depth blur: server answered ret %d%s\n", response.ret(),
           response.has_output_meta() ? ", with a result buffer" : "");
    return 3;
  }
  // Nothing came because the link went: main says so.
  if (LinkCut(*client)) return 1;
  if (!fetched || out.samples.size() != size_t{1} * w * h * 3) {
    fprintf(stderr, "glazer_client: the result is not %d x %d x 3 bytes\n", w, h);
    return 1;
  }
  return WriteRgb(args[3], out) ? 0 : 1;
}

// Gains the finish request sends and the black level of its raw codes.
const std::vector<float> kFinishGains = {2.0f, 1.0f, 1.0f, 1.6f};
constexpr int kFinishBlack = 64;

// The raw frame of a finish request: the picture's planes as sensor codes.
struct RawFrame {
  int width = 0, height = 0, planes = 0;
  std::vector<uint16_t> codes;  // planar
};

// The out_w x out_h corner of `picture` as raw codes: the linear picture
// divided by the gains the request sends, so that the pipeline's gains bring
// it back; four half-size RGGB planes when `bayer`, else three full-size
// ones.
RawFrame RawFrameOf(const Picture& picture, int out_w, int out_h, bool bayer) {
  const std::vector<float>& gains = kFinishGains;
  auto linear = [&](uint8_t v) { return 4095.0 * std::pow(v / 255.0, 2.2); };
  auto code = [&](double linear_value, float gain) {
    return static_cast<uint16_t>(std::lround(std::fmin(4095, kFinishBlack + linear_value / gain)));
  };
  auto at = [&](int x, int y, int c) {
    return picture.samples[(size_t{1} * y * picture.width + x) * 3 + c];
  };
  RawFrame frame;
  std::vector<uint16_t>& raw = frame.codes;
  if (bayer) {
    const int fw = out_w / 2, fh = out_h / 2;
    frame = {fw, fh, 4, {}};
    raw.resize(size_t{1} * fw * fh * 4);
    const int sites[4][3] = {{0, 0, 0}, {1, 0, 1}, {0, 1, 1}, {1, 1, 2}};  // dx, dy, colour
    for (int p = 0; p < 4; ++p) {
      for (int y = 0; y < fh; ++y) {
        for (int x = 0; x < fw; ++x) {
          raw[(size_t{1} * p * fh + y) * fw + x] =
              code(linear(at(2 * x + sites[p][0], 2 * y + sites[p][1], sites[p][2])), gains[p]);
        }
      }
    }
  } else {
    const int fw = out_w, fh = out_h;
    frame = {fw, fh, 3, {}};
    raw.resize(size_t{1} * fw * fh * 3);
    // The RGB pipeline gains its three channels with entries 0..2.
    const float plane_gain[3] = {gains[0], gains[1], gains[2]};
    for (int p = 0; p < 3; ++p) {
      for (int y = 0; y < fh; ++y) {
        for (int x = 0; x < fw; ++x) {
          raw[(size_t{1} * p * fh + y) * fw + x] = code(linear(at(x, y, p)), plane_gain[p]);
        }
      }
    }
  }
  return frame;
}

// The sensor's model: black levels, gains and noise, modest denoising,
// identity sharpening and colour matrix.
void SetSensorModel(tavik::osk::FinishRequest* request) {
  request->set_bayer_pattern(0);
  request->set_white_level(4095);
  request->set_green_imbalance_factor(0);
  *request->mutable_black_levels() =
      Bytes<uint16_t>(halide_type_uint, {{0, 4, 1}}, std::vector<uint16_t>(4, kFinishBlack));
  *request->mutable_channel_gains() = Bytes<float>(halide_type_float, {{0, 4, 1}}, kFinishGains);
  *request->mutable_shot_noise_factor() =
      Bytes<float>(halide_type_float, {{0, 4, 1}}, std::vector<float>(4, 0.002f));
  *request->mutable_var_read_noise() =
      Bytes<float>(halide_type_float, {{0, 4, 1}}, std::vector<float>(4, 1e-6f));
  // Modest denoising at the three scales.
  *request->mutable_luma_denoise_strength() =
      Bytes<float>(halide_type_float, {{0, 3, 1}}, std::vector<float>{0.5f, 0.4f, 0.3f});
  *request->mutable_chroma_denoise_strength() =
      Bytes<float>(halide_type_float, {{0, 3, 1}}, std::vector<float>{0.6f, 0.5f, 0.4f});
  *request->mutable_revert_denoise_factor() =
      Bytes<float>(halide_type_float, {{0, 3, 1}}, std::vector<float>{0.1f, 0.1f, 0.1f});
  // Identity sharpening: three curves of four points on y = x.
  std::vector<float> sharpen;
  for (int coordinate = 0; coordinate < 2; ++coordinate) {
    for (int curve = 0; curve < 3; ++curve) {
      for (int point = 0; point < 4; ++point) sharpen.push_back(point / 3.0f);
    }
  }
  *request->mutable_sharpen_curves() =
      Bytes<float>(halide_type_float, {{0, 4, 1}, {0, 3, 4}, {0, 2, 12}}, sharpen);
  *request->mutable_ccm() = Bytes<float>(halide_type_float, {{0, 3, 1}, {0, 3, 3}},
                                         std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1});
}

// Three exposures' tone and weight curves as hdr_tool makes them, and a
// gamma saturation curve with its inverse.
void SetToneCurves(tavik::osk::FinishRequest* request) {
  constexpr int kCurve = 4096, kExposures = 3;
  auto to_code = [](double n) {
    return static_cast<int16_t>(std::lround(4095 * std::fmin(std::fmax(n, 0.0), 1.0)));
  };
  // One weight curve per exposure, as the raw HDR stage asks: the floors of
  // the normalised weights, the last exposure taking the rest of 4096.
  std::vector<int16_t> tone(kCurve * kExposures), weights(kCurve * kExposures), sat(kCurve),
      inverse(kCurve);
  for (int i = 0; i < kCurve; ++i) {
    double wellness[kExposures], sum = 0;
    for (int k = 0; k < kExposures; ++k) {
      const double t = std::pow(std::fmin(i * std::ldexp(1.0, k) / 4095, 1.0), 1 / 2.2);
      tone[k * kCurve + i] = to_code(t);
      wellness[k] = std::exp(-(t - 0.5) * (t - 0.5) / (2 * 0.2 * 0.2));
      sum += wellness[k];
    }
    int rest = 4096;
    for (int k = 0; k + 1 < kExposures; ++k) {
      weights[k * kCurve + i] = static_cast<int16_t>(4096 * wellness[k] / sum);
      rest -= weights[k * kCurve + i];
    }
    weights[(kExposures - 1) * kCurve + i] = static_cast<int16_t>(rest);
    sat[i] = to_code(std::pow(i / 4095.0, 1 / 2.2));
    inverse[i] = to_code(std::pow(i / 4095.0, 2.2));
  }
  *request->mutable_tonemap_curves() =
      Bytes<int16_t>(halide_type_int, {{0, kCurve, 1}, {0, kExposures, kCurve}}, tone);
  *request->mutable_weight_curves() =
      Bytes<int16_t>(halide_type_int, {{0, kCurve, 1}, {0, kExposures, kCurve}}, weights);
  *request->mutable_raw_sat_curve() = Bytes<int16_t>(halide_type_int, {{0, kCurve, 1}}, sat);
  *request->mutable_raw_sat_curve_inverse() =
      Bytes<int16_t>(halide_type_int, {{0, kCurve, 1}}, inverse);
  *request->mutable_lcf_lerp_map() = Bytes<uint8_t>(halide_type_uint, {{0, 16, 1}, {0, 12, 16}},
                                                    std::vector<uint8_t>(16 * 12, 128));
}

// The neutral chroma table: it is a lookup over the (Cb, Cr) grid -4..4,
// so each node gives back its own position, Cb = i / 4 and Cr = j / 4, at
// every luma row.
void SetNeutralChromaTable(tavik::osk::FinishRequest* request) {
  std::vector<float> lut(5 * 9 * 9 * 2);
  for (int k = 0; k < 2; ++k) {
    for (int j = -4; j <= 4; ++j) {
      for (int i = -4; i <= 4; ++i) {
        for (int l = 0; l < 5; ++l) {
          lut[l + 5 * (i + 4) + 45 * (j + 4) + 405 * k] = (k == 0 ? i : j) / 4.0f;
        }
      }
    }
  }
  *request->mutable_adjustment_lut() =
      Bytes<float>(halide_type_float, {{0, 5, 1}, {-4, 9, 5}, {-4, 9, 45}, {0, 2, 405}}, lut);
}

// Sends `request` --repeat times, each with the frame and gain map uploaded
// afresh, and writes the last answer's result to `out_path`. The exit
// status.
int SendFinish(Client* client, const tavik::osk::FinishRequest& request,
               const std::vector<uint8_t>& raw_bytes, const std::vector<uint8_t>& gain_bytes,
               int out_w, int out_h, const char* out_path) {
  tavik::osk::FinishResponse response;
  std::vector<uint8_t> yuv;
  bool fetched = false;
  int served = 0;
  for (int i = 0; i < FLAGS_repeat; ++i) {
    const int64_t gain_handle = client->Upload(kSlotGainMap, gain_bytes);
    const int64_t frame_handle = gain_handle == 0 ? 0 : client->Upload(kSlotFrame, raw_bytes);
    if (frame_handle == 0) return 1;
    if (!client->Call(6, request, &response, nullptr, nullptr, DumpPath("finish_response.bin")))
      return 1;
    const int64_t result = response.output_meta().buffer_handle();
    if (response.has_output_meta() && (result == gain_handle || result == frame_handle)) {
      fprintf(stderr, "glazer_client: answer %d (ret %d) handed back the handle of its %s\n", i + 1,
              response.ret(), result == frame_handle ? "frame" : "gain map");
      return 1;
    }
    yuv.clear();
    fetched = !response.has_output_meta() || client->Fetch(result, &yuv);
    client->ReleaseInputs();
    served += response.ret() == 0 ? 1 : 0;
  }
  if (FLAGS_repeat > 1) {
    printf("finish: %d requests, %d answered ret 0, no input's handle handed back\n", FLAGS_repeat,
           served);
  }
  if (response.ret() != 0) {
    printf("finish: server answered ret %d%s\n", response.ret(),
           response.has_output_meta() ? ", with a result buffer" : "");
    return 3;
  }
  // Nothing came because the link went: main says so.
  if (LinkCut(*client)) return 1;
  if (!fetched || yuv.size() != size_t{1} * out_w * out_h * 3) {
    fprintf(stderr, "glazer_client: the result is not %d x %d x 3 bytes\n", out_w, out_h);
    return 1;
  }
  tavik::ExifMetadata exif;
  FillClientExif(&exif);
  return glazer_client::WriteFinishOutput(out_path, yuv, out_w, out_h, exif) ? 0 : 1;
}

int Finish(Client* client, char** args) {
  Picture picture;
  if (!ReadPortableMap(args[0], 3, &picture)) return 1;
  const bool bayer = FLAGS_bayer;
  // The output's x extent must be a multiple of 4; a Bayer frame's planes
  // are half size.
  const int out_w = picture.width / 4 * 4, out_h = picture.height / 4 * 4;
  if (out_w == 0 || out_h == 0) {
    fprintf(stderr, "glazer_client: %s is smaller than 4 x 4\n", args[0]);
    return 1;
  }
  const RawFrame frame = RawFrameOf(picture, out_w, out_h, bayer);
  const int fw = frame.width, fh = frame.height, planes = frame.planes;
  tavik::osk::FinishRequest request;
  request.set_execute_on(2);
  request.set_is_bayer(bayer);
  *request.mutable_frame_meta() =
      Shape(halide_type_uint, 16, {{0, fw, 1}, {0, fh, fw}, {0, planes, fw * fh}});
  // A flat gain map, one sample per 16 pixels and one beyond the edge.
  const int gw = fw / 16 + 2, gh = fh / 16 + 2;
  std::vector<float> gain_map(size_t{1} * gw * gh * 4, 1.0f);
  *request.mutable_gain_map_meta() =
      Shape(halide_type_float, 32, {{0, gw, 1}, {0, gh, gw}, {0, 4, gw * gh}});
  SetSensorModel(&request);
  SetToneCurves(&request);
  SetNeutralChromaTable(&request);
  request.set_use_bgu(FLAGS_use_bgu);
  request.set_chromatic_aberration_radius(6);
  request.set_chromatic_aberration_luma_threshold(0.1f);
  request.set_chromatic_aberration_chroma_threshold(0.1f);
  request.set_chromatic_aberration_suppression(0.5f);
  request.set_highlight_saturation(1.0f);
  request.set_shadow_saturation(1.0f);
  request.set_normalized_max_exposure(1.0f);
  request.set_output_width(FLAGS_output_width >= 0 ? FLAGS_output_width : out_w);
  request.set_output_height(FLAGS_output_height >= 0 ? FLAGS_output_height : out_h);
  *request.mutable_output_meta() =
      Shape(halide_type_uint, 8, {{0, out_w, 3}, {0, out_h, out_w * 3}, {0, 3, 1}});

  if (!SetFloatField(&request)) return 2;

  std::vector<uint8_t> raw_bytes(frame.codes.size() * 2), gain_bytes(gain_map.size() * 4);
  std::memcpy(raw_bytes.data(), frame.codes.data(), raw_bytes.size());
  std::memcpy(gain_bytes.data(), gain_map.data(), gain_bytes.size());
  return SendFinish(client, request, raw_bytes, gain_bytes, out_w, out_h, args[1]);
}

// A buffer of args[0] bytes, made, filled and released: the server keeps it
// for this phone until it leaves.
int ReleaseBuffer(Client* client, char** args) {
  char* end = nullptr;
  const unsigned long long bytes = strtoull(args[0], &end, 10);
  if (end == args[0] || *end != '\0' || bytes == 0 || bytes > kMaxInputBytes) {
    fprintf(stderr, "glazer_client: %s is not a buffer size from 1 to %zu bytes\n", args[0],
            kMaxInputBytes);
    return 2;
  }
  std::vector<uint8_t> fill(static_cast<size_t>(bytes));
  for (size_t i = 0; i < fill.size(); ++i) fill[i] = static_cast<uint8_t>(i * 7);
  const int64_t handle = client->Upload(-1, fill);
  if (handle == 0) return 1;
  mosaro::ReleaseDmaBufferRequest release;
  release.set_buffer_handle(handle);
  mosaro::ReleaseDmaBufferResponse released;
  if (!client->Call(4, release, &released) || released.status().code() != 0) {
    fprintf(stderr, "glazer_client: cannot release the buffer: %s\n",
            released.status().message().c_str());
    return 1;
  }
  printf("released a buffer of %llu bytes\n", bytes);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  base::InitCalyraWithUsage(
      "usage: glazer_client [flags] depth-blur IMAGE.ppm DISPARITY.pgm MASK.pgm OUT\n"
      "       glazer_client [flags] finish [--bayer] [--use_bgu] PICTURE.ppm OUT\n"
      "       glazer_client [flags] release-buffer BYTES",
      &argc, &argv, true);
  const std::string mode = argc > 1 ? argv[1] : "";
  const bool blur = mode == "depth-blur" && argc == 6;
  const bool finish = mode == "finish" && argc == 4;
  const bool release = mode == "release-buffer" && argc == 3;
  if (!blur && !finish && !release) {
    fprintf(stderr,
            "usage: glazer_client [flags] depth-blur IMAGE.ppm DISPARITY.pgm MASK.pgm OUT\n"
            "       glazer_client [flags] finish [--bayer] [--use_bgu] PICTURE.ppm OUT\n"
            "       glazer_client [flags] release-buffer BYTES\n");
    return 2;
  }
  if (FLAGS_answer_timeout_s < 1) {
    fprintf(stderr, "glazer_client: --answer_timeout_s must be at least 1\n");
    return 2;
  }
  if (FLAGS_repeat < 1) {
    fprintf(stderr, "glazer_client: --repeat must be at least 1\n");
    return 2;
  }
  if (FLAGS_stop_after_sending < 0) {
    fprintf(stderr, "glazer_client: --stop_after_sending must not be negative\n");
    return 2;
  }
  if (FLAGS_noise_luma_cutoff < 0) {
    fprintf(stderr, "glazer_client: --noise_luma_cutoff must not be negative\n");
    return 2;
  }
  if (!FLAGS_dump_dir.empty()) mkdir(FLAGS_dump_dir.c_str(), 0755);
  Connection connection;
  if (!connection.Connect()) return 1;
  Client client(connection.comm.get(),
                [&connection](int32_t channel, mosaro_testing::Answer* answer) {
                  return connection.Next(channel, answer);
                });
  client.set_dump_dir(FLAGS_dump_dir);
  if (FLAGS_stop_after_sending > 0) {
    client.set_sent_hook([](int sent) {
      if (sent == FLAGS_stop_after_sending) raise(SIGSTOP);
    });
  }
  const int status = release ? ReleaseBuffer(&client, argv + 2)
                     : blur  ? DepthBlur(&client, argv + 2)
                             : Finish(&client, argv + 2);
  if (status == 1 && LinkCut(client)) {
    fprintf(stderr, "glazer_client: the link to glazer was cut; the session did not finish\n");
  }
  return status;
}
