// Laying a full vector memory into an STP's VRAM image, tiled and
// partitioned, against memcpy of the same number of bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "base/commandlineflags.h"
#include "host_sw/api/parameter_utils.h"

DECLARE_bool(osk_force_malloc);

namespace {

constexpr int32_t kLanes = 16;
constexpr int32_t kEntries = 512;  // 16 x 16 x 512 x 2 bytes = 256 KiB.

// The image is initialized from this description and the writers receive an equal one, so both
// sides work with the same geometry. Change it only here.
hardware::StpDescription Stp() {
  hardware::StpDescription stp;
  stp.simd_width_ = kLanes;
  stp.simd_height_ = kLanes;
  stp.private_memory_entries_ = kEntries;
  stp.lane_group_width_ = 4;
  stp.lane_group_height_ = 2;
  return stp;
}

// partition_bits is 0 for the tiled writer and 1 for the partitioned one, whose blob has two
// partitions.
std::unique_ptr<mapping::DataBlob> Blob(std::vector<int32_t> extents, int32_t memory_type,
                                        int32_t partition_bits) {
  auto blob = std::make_unique<mapping::DataBlob>("bench", "bench");
  blob->set_data_type(common::software::DATA_TYPE_INT16);
  blob->set_dimensions(static_cast<int32_t>(extents.size()));
  for (size_t i = 0; i < extents.size(); ++i) blob->set_extent(i, extents[i]);
  mapping::IpuMemoryLocation location;
  location.memory_identifier.node.node_type = mapping::STP_NODE;
  location.memory_identifier.type = memory_type;
  blob->AddLocation(location);
  blob->partition_parameters().partition_bits_ = partition_bits;
  // Two bytes per INT16 entry. The extents must be set before num_entries is asked: 16 x 16 x 512
  // gives 131072 entries and 262144 bytes.
  const int32_t size = static_cast<int32_t>(2 * blob->num_entries());
  std::unique_ptr<uint8_t[]> memory(new uint8_t[size]);
  // Keeps the low byte of i * 7. As 7 is odd, every 256 consecutive bytes hold each value once.
  for (int32_t i = 0; i < size; ++i) memory[i] = static_cast<uint8_t>(i * 7);
  // Ownership of the buffer passes to the blob, so memory must not be used after this.
  blob->SetHostMemory(std::move(memory), size);
  return blob;
}

// Holds the image locked for its whole lifetime. The flag is set before Initialize, and Lock
// follows it; since the object is created before the timing loop, none of this is timed.
struct Image {
  Image() {
    FLAGS_osk_force_malloc = true;
    image.Initialize(Stp());
    image.Lock();
  }
  ~Image() { image.Unlock(); }
  VectorRamImage image;
};

// 2 x 16 x 16 x 512 = 262144, the size of the full image and of the memcpy reference.
constexpr int64_t kBytes = 2LL * kLanes * kLanes * kEntries;

void BM_Memcpy(benchmark::State& state) {
  std::vector<uint8_t> source(kBytes, 1), destination(kBytes);
  for (auto _ : state) {
    memcpy(destination.data(), source.data(), kBytes);
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_Memcpy);

void BM_TiledWriter(benchmark::State& state) {
  Image image;
  auto blob = Blob({kLanes, kLanes, kEntries}, mapping::STP_VECTOR_MEMORY, 0);
  const hardware::StpDescription stp = Stp();
  for (auto _ : state) {
    ParameterUtils::WriteBlobToVramImage(stp, &image.image, *blob, blob->first_location());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_TiledWriter);

// Two partitions of 8-lane groups: 16 values per plane, every plane full.
void BM_PartitionedWriter(benchmark::State& state) {
  Image image;
  // Only 8192 values, 16384 bytes of source.
  auto blob = Blob({16 * kEntries}, mapping::STP_VECTOR_BROADCAST_MEMORY, 1);
  const hardware::StpDescription stp = Stp();
  for (auto _ : state) {
    ParameterUtils::WritePartitionedBlobToVramImage(stp, &image.image, *blob,
                                                    blob->first_location());
    benchmark::ClobberMemory();
  }
  // Counts the bytes of the full image and not those of the smaller blob, so the rate compares
  // with the memcpy and tiled runs.
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_PartitionedWriter);

}  // namespace
