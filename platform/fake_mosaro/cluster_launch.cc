#include "platform/fake_mosaro/cluster_launch.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/logging.h"
#include "platform/fake_mosaro/cluster_model.h"

namespace platform {
namespace {

template <typename T>
T Get(const uint8_t* p, size_t offset) {
  T v;
  memcpy(&v, p + offset, sizeof(T));
  return v;
}

}  // namespace

// One mapping of a whole shared memory, unmapped when the last model call
// and the launches that share it are done with it.
struct ClusterLaunches::Region {
  Region(void* a, size_t n) : address(a), length(n) {}
  ~Region() { munmap(address, length); }
  void* address;
  size_t length;
};

// The mappings one model call reads and writes through.
struct ClusterLaunches::Mappings {
  std::vector<std::shared_ptr<Region>> regions;
};

namespace {

using Mappings = ClusterLaunches::Mappings;
using MapMemoryFn = std::function<bool(int fd, Mappings* mappings, ClusterImage* out)>;

// The shape of the DRAM image that the set-ups of one channel cover
// together, without its bytes: `out`'s fields but the memory (first_byte
// only for a user address), its first byte's offset into the shared memory
// in `*base` and its span in `*span`; false when they cannot be joined.
bool JoinGeometry(const std::vector<ClusterLaunches::SetUp>& set_ups, ClusterImage* out,
                  int64_t* base, int64_t* span);

// The DRAM image that the set-ups of one channel covered together, or
// false when they cannot be joined or mapped.
bool JoinSetUps(const std::vector<ClusterLaunches::SetUp>& set_ups, const MapMemoryFn& map,
                Mappings* mappings, ClusterImage* out);

}  // namespace

ClusterDmaImage ClusterDmaImage::FromRecord(const uint8_t* r) {
  ClusterDmaImage image;
  image.plane_stride = Get<uint64_t>(r, 0);
  image.width = Get<int32_t>(r, 8);
  image.height = Get<int32_t>(r, 12);
  image.image_offset_x = Get<int32_t>(r, 16);
  image.image_offset_y = Get<int32_t>(r, 20);
  image.row_stride = Get<int32_t>(r, 24);
  image.bits = Get<uint8_t>(r, 32);
  image.planes = Get<uint8_t>(r, 33);
  image.components = Get<uint8_t>(r, 34);
  return image;
}

void ClusterLaunches::Load(int32_t stp_id, const uint8_t* bytes, size_t size) {
  ClusterTag tag;
  if (!ParseClusterTag(bytes, size, &tag)) {
    // An untagged program keeps today's byte moving.
    launches_.erase(stp_id);
    ForgetMappingsWhenIdle();
    return;
  }
  Launch launch;
  launch.tag = std::move(tag);
  launches_[stp_id] = std::move(launch);
}

ClusterLaunches::ClusterLaunches(const ClusterMemoryShape& shape) : shape_(shape) {}
ClusterLaunches::~ClusterLaunches() = default;

void ClusterLaunches::Reset() {
  launches_.clear();
  mapped_.clear();
}

void ClusterLaunches::ForgetMappingsWhenIdle() {
  if (launches_.empty()) mapped_.clear();
}

bool ClusterLaunches::MapMemory(int fd, Mappings* mappings, ClusterImage* out) {
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size <= 0) return false;
  // While a mapping is held its memory stays alive, so no other memory can
  // take its device and inode: the key names the same memory for as long as
  // the entry lasts. A memory that changed its size is mapped anew.
  const MemoryKey key{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                      static_cast<int64_t>(st.st_size)};
  std::shared_ptr<Region>& region = mapped_[key];
  if (region == nullptr) {
    // The whole memory, for the models that need more of a buffer than the
    // transfer moves. Populated at once: the model touches every page, and
    // faulting them in one by one costs more than the copy itself.
    const size_t length = static_cast<size_t>(st.st_size);
    void* m = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (m == MAP_FAILED) {
      mapped_.erase(key);
      return false;
    }
    region = std::make_shared<Region>(m, length);
  }
  mappings->regions.push_back(region);
  out->memory = static_cast<uint8_t*>(region->address);
  out->memory_bytes = st.st_size;
  return true;
}

void ClusterLaunches::ProgramLoaded(int32_t stp_id, const uint8_t* program, size_t size) {
  Load(stp_id, program, size);
}

void ClusterLaunches::InstructionMemoryLoaded(int32_t stp_id, const uint8_t* memory, size_t size) {
  // Only whole groups can be turned back; the tag fits in the first 4 KiB.
  const size_t n = std::min(size, kMaxClusterTagBytes) / 16 * 16;
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = memory[i ^ 15];
  Load(stp_id, bytes.data(), bytes.size());
}

void ClusterLaunches::TransferSetUp(int32_t channel, int32_t type, const ClusterDmaImage& image,
                                    const ClusterDram& dram) {
  if (type != 0 && type != 2) return;
  for (auto& entry : launches_) {
    Launch& launch = entry.second;
    for (const ClusterTag::Channel& c : launch.tag.channels) {
      if (c.id == channel && c.out == (type == 2)) {
        launch.set_ups[channel].push_back({type, image, dram});
        launch.modelled = false;
      }
    }
  }
}

void ClusterLaunches::TransferStarted(int32_t channel) {
  for (auto& entry : launches_) {
    for (const ClusterTag::Channel& c : entry.second.tag.channels) {
      if (c.id == channel) entry.second.started_by_host = true;
    }
  }
}

void ClusterLaunches::ProcessorStarted(int32_t stp_id) {
  auto it = launches_.find(stp_id);
  if (it != launches_.end()) {
    it->second.ran = true;
    it->second.modelled = false;
  }
}

void ClusterLaunches::WaitFailed() {
  for (auto& entry : launches_) entry.second.failed = true;
}

ClusterLaunches::ModelCall ClusterLaunches::StpInterruptUnbound(int32_t stp_id,
                                                               const MemoryReader& read) {
  auto it = launches_.find(stp_id);
  if (it == launches_.end()) return {};
  Launch launch = std::move(it->second);
  launches_.erase(it);
  ModelCall call;
  if (launch.ran && !launch.failed && !launch.modelled) call = Call(launch, stp_id, read);
  // The memories stay mapped while launches are open (a cluster's kernels
  // end one launch each, and a job's stripes share its buffers); the last
  // launch's end lets them go once the model calls holding them are done.
  ForgetMappingsWhenIdle();
  return call;
}

std::vector<ClusterLaunches::ModelCall> ClusterLaunches::WaitEnded(const MemoryReader& read) {
  std::vector<ModelCall> calls;
  for (auto& [stp_id, launch] : launches_) {
    if (!launch.ran || launch.failed || launch.modelled) continue;
    // A queued launch may be a stripe with more to come: only once its
    // outputs cover whole rows of their memories is its job done.
    ModelCall call = Call(launch, stp_id, read, /*whole_rows=*/!launch.started_by_host);
    if (!call) continue;
    launch.modelled = true;
    calls.push_back(std::move(call));
  }
  return calls;
}

bool ClusterLaunches::OutputsCoverWholeRows(const Launch& launch) {
  std::map<std::string, std::vector<SetUp>> outputs;
  for (const ClusterTag::Channel& channel : launch.tag.channels) {
    auto set_ups = launch.set_ups.find(channel.id);
    if (!channel.out || set_ups == launch.set_ups.end()) continue;
    std::vector<SetUp>& joined = outputs[channel.transfer];
    joined.insert(joined.end(), set_ups->second.begin(), set_ups->second.end());
  }
  if (outputs.empty()) return false;
  for (const auto& [name, set_ups] : outputs) {
    ClusterImage image;
    int64_t base = 0, span = 0;
    // Only an image of a shared memory can start on one of its rows.
    if (set_ups.front().dram.kind != 2 || !JoinGeometry(set_ups, &image, &base, &span)) {
      return false;
    }
    const int64_t row_bytes = int64_t{image.width} * image.components * image.bits / 8;
    if (image.row_stride <= 0 || base % image.row_stride != 0 || row_bytes < image.row_stride) {
      return false;
    }
  }
  return true;
}

ClusterLaunches::ModelCall ClusterLaunches::Call(const Launch& launch, int32_t stp_id,
                                                 const MemoryReader& read, bool whole_rows) {
  ClusterModel model = FindClusterModel(launch.tag.cluster);
  if (!model) return {};
  // A stripe's wait asks at every stripe; the memories are mapped (and
  // their pages populated) only once the set-ups say the job is whole.
  if (whole_rows && !OutputsCoverWholeRows(launch)) return {};

  auto call = std::make_shared<ClusterCall>();
  auto mappings = std::make_shared<Mappings>();
  const MapMemoryFn map = [this](int fd, Mappings* m, ClusterImage* out) {
    return MapMemory(fd, m, out);
  };
  call->cluster = launch.tag.cluster;
  call->stp_id = stp_id;
  // A transfer of several instances moves each instance's columns on its own
  // channel: the model sees the image that all of them cover together.
  std::map<std::pair<bool, std::string>, std::vector<SetUp>> by_transfer;
  std::map<std::pair<bool, std::string>, int32_t> first_channel;
  for (const ClusterTag::Channel& channel : launch.tag.channels) {
    auto set_ups = launch.set_ups.find(channel.id);
    if (set_ups == launch.set_ups.end()) continue;
    const auto key = std::make_pair(channel.out, channel.transfer);
    std::vector<SetUp>& joined = by_transfer[key];
    joined.insert(joined.end(), set_ups->second.begin(), set_ups->second.end());
    first_channel.emplace(key, channel.id);
  }
  for (const auto& [key, set_ups] : by_transfer) {
    ClusterImage image;
    if (!JoinSetUps(set_ups, map, mappings.get(), &image)) {
      // Set-ups that no image of their memory joins (windows of a buffer
      // each described with rows of its own width) leave the model the
      // memory alone.
      const ClusterLaunches::SetUp& first = set_ups.front();
      image = ClusterImage();
      if (first.dram.kind != 2 || !MapMemory(first.dram.share_fd, mappings.get(), &image)) {
        LOG(ERROR) << "Cluster " << call->cluster << ": the DRAM image of channel "
                   << first_channel[key] << " cannot be reached; model not called";
        return {};
      }
      image.bits = first.image.bits;
      image.components = first.image.components;
      image.planes = first.image.planes;
    }
    (key.first ? call->outputs : call->inputs)[key.second] = image;
  }

  if (whole_rows) {
    if (call->outputs.empty()) return {};
    for (const auto& [name, image] : call->outputs) {
      const int64_t row_bytes = int64_t{image.width} * image.components * image.bits / 8;
      if (image.first_byte == nullptr || image.memory == nullptr || image.row_stride <= 0 ||
          (image.first_byte - image.memory) % image.row_stride != 0 ||
          row_bytes < image.row_stride) {
        return {};
      }
    }
  }

  const ClusterMemoryShape& s = shape_;
  for (const ClusterTag::Value& value : launch.tag.values) {
    const int kind = value.memory == ClusterTag::Memory::kConst    ? 2
                     : value.memory == ClusterTag::Memory::kScalar ? 3
                                                                   : 4;
    size_t size = 0;
    const uint8_t* memory = read(value.stp_id, kind, &size);
    const int words = value.bits == 32 ? 2 : 1;
    const int64_t plane = int64_t{2} * s.simd_width * s.simd_height;
    const int64_t lanes = int64_t{s.lane_group_width} * s.lane_group_height;
    std::vector<int64_t>& out = call->values[value.name];
    for (int32_t i = 0; i < value.entries; ++i) {
      int64_t word_value = 0;
      for (int w = 0; w < words; ++w) {
        const int64_t index = int64_t{i} * words + w;  // 16-bit entry.
        int64_t at;
        if (kind != 4) {
          at = value.byte_offset + 2 * index;
        } else if (value.memory == ClusterTag::Memory::kVector) {
          // The inverse of the tiled layout: 4 x 4 lanes per 32 bytes.
          const int64_t p = index / (plane / 2), r = index % (plane / 2);
          const int64_t x = r % s.simd_width, y = r / s.simd_width;
          at = value.byte_offset + p * plane + ((y / 4) * (s.simd_width / 4) + x / 4) * 32 +
               (y % 4) * 8 + (x % 4) * 2;
        } else {
          // A broadcast list fills the first lane group of each plane.
          at = value.byte_offset + (index / lanes) * plane + (index % lanes) * 2;
        }
        if (memory == nullptr || at < 0 || static_cast<uint64_t>(at) + 2 > size) {
          LOG(ERROR) << "Cluster " << call->cluster << ": value " << value.name
                     << " lies outside its memory; model not called";
          return {};
        }
        word_value |= int64_t{Get<uint16_t>(memory, static_cast<size_t>(at))} << (16 * w);
      }
      const int shift = 64 - value.bits;
      out.push_back(static_cast<int64_t>(static_cast<uint64_t>(word_value) << shift) >> shift);
    }
  }
  return [model, call, mappings] {
    model(*call);
    return call->error;
  };
}

namespace {

bool JoinSetUps(const std::vector<ClusterLaunches::SetUp>& set_ups, const MapMemoryFn& map,
                Mappings* mappings, ClusterImage* out) {
  int64_t base = 0, span = 0;
  if (!JoinGeometry(set_ups, out, &base, &span)) return false;
  const ClusterLaunches::SetUp& first = set_ups.front();
  if (first.dram.kind == 1) return true;
  struct stat st;
  if (fstat(first.dram.share_fd, &st) != 0 || st.st_size < base + span) return false;
  if (!map(first.dram.share_fd, mappings, out)) return false;
  out->first_byte = out->memory + base;
  return true;
}

bool JoinGeometry(const std::vector<ClusterLaunches::SetUp>& set_ups, ClusterImage* out,
                  int64_t* base_out, int64_t* span_out) {
  const ClusterLaunches::SetUp& first = set_ups.front();
  const ClusterDmaImage& f = first.image;
  // In bits: a 12-bit pixel of 3 components takes 4.5 bytes.
  const int64_t pixel_bits = int64_t{f.components} * f.bits;
  if (pixel_bits <= 0 || f.row_stride <= 0 || f.planes <= 0) return false;
  // Each set-up's first image byte (its DRAM address; negative image offsets
  // are padding before it) and the pixels it covers from there. The host
  // describes each stripe as an image of its own width that starts at the
  // stripe's first byte, so the stripes of one image lie side by side along
  // its rows: the joined image is as wide as they reach, and its rows at
  // least that long.
  struct Piece {
    int64_t address;
    int64_t width, height;
  };
  std::vector<Piece> pieces;
  int64_t row_stride = 0;
  for (const ClusterLaunches::SetUp& s : set_ups) {
    if (s.dram.kind != first.dram.kind ||
        (s.dram.kind == 2 && s.dram.share_fd != first.dram.share_fd) || s.image.bits != f.bits ||
        s.image.components != f.components || s.image.planes != f.planes ||
        s.image.row_stride <= 0) {
      return false;
    }
    const int64_t address =
        s.dram.kind == 1 ? static_cast<int64_t>(s.dram.host_address) : s.dram.share_offset;
    const int64_t width = int64_t{s.image.width} + std::min(s.image.image_offset_x, 0);
    const int64_t height = int64_t{s.image.height} + std::min(s.image.image_offset_y, 0);
    row_stride = std::max<int64_t>(row_stride, s.image.row_stride);
    if (width > 0 && height > 0) pieces.push_back({address, width, height});
  }
  if (pieces.empty()) return false;
  int64_t base = pieces.front().address;
  for (const Piece& p : pieces) base = std::min(base, p.address);
  int64_t width = 0, height = 0;
  for (const Piece& p : pieces) {
    const int64_t delta_bits = (p.address - base) * 8;
    if (delta_bits % pixel_bits != 0) return false;
    width = std::max(width, delta_bits / pixel_bits + p.width);
    height = std::max(height, p.height);
  }
  const int64_t row_bytes = (width * pixel_bits + 7) / 8;
  row_stride = std::max(row_stride, row_bytes);
  if (width > INT32_MAX || height > INT32_MAX) return false;
  // The record's plane stride is the DRAM image's (a single row travels as
  // four rows, which may reach past the next plane's start).
  const int64_t plane_stride =
      f.plane_stride > 0 ? static_cast<int64_t>(f.plane_stride) : height * row_stride;
  const int64_t span =
      (height - 1) * row_stride + row_bytes + (int64_t{f.planes} - 1) * plane_stride;
  out->width = static_cast<int32_t>(width);
  out->height = static_cast<int32_t>(height);
  out->planes = f.planes;
  out->components = f.components;
  out->bits = f.bits;
  out->row_stride = row_stride;
  out->plane_stride = plane_stride;
  *base_out = base;
  *span_out = span;
  if (first.dram.kind == 1) {
    if (base == 0) return false;
    out->first_byte = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(base));
    return true;
  }
  return first.dram.kind == 2 && base >= 0;
}

}  // namespace
}  // namespace platform
