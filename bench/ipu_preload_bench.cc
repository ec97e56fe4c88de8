// The start-up preload of one built-in program (the tagged copy cluster of
// the loader's tests) into a precompiled-graphs handle, against
// ParseFromArray of the same bytes; and a modelled launch of that cluster
// at 4032 x 3024 on the fake IPU driver (program load, one stripe's two
// transfers, the start and the unbinding that calls the copy model),
// against memcpy of the image. Run with 2>/dev/null: the preload logs.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "compiler/pipeline_ir/proto/pipeline_ir.pb.h"
#include "hardware/hal/ipu_driver_commands.h"
#include "host_sw/api/precompiled_graph_loader.h"
#include "platform/device/device.h"
#include "platform/fake_ion/fake_ion.h"
#include "platform/fake_mosaro/cluster_model.h"
#include "platform/fake_mosaro/fake_mosaro.h"

namespace {

using namespace mosaro_driver;

// The string is read once and never freed, so the pointer given to OskRegisterPipelineIrBlob stays
// valid for the life of the process. A fixture that can't be opened yields an empty string rather
// than an error here.
const std::string& Program() {
  static const std::string* bytes = [] {
    std::ifstream in(std::string(LOADER_FIXTURE_DIR) + "/test_copy_cluster.pb", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return new std::string(s.str());
  }();
  return *bytes;
}

void BM_PreloadOneProgram(benchmark::State& state) {
  // The library may call this function several times while it settles the iteration count, and the
  // device stays registered after each return. The fake is therefore static instead of living on
  // the stack.
  static platform::FakeMosaro* fake =
      new platform::FakeMosaro(platform::FakeMosaroOptionsForHardwareId(6));
  platform::RegisterFakeDevice(fake_ion::kPath, &fake_ion::Instance());
  platform::RegisterFakeDevice("/dev/mosaro_preload_bench", fake);
  // This check keeps repeated calls from registering the program again, which would give the
  // preload more than one program to handle.
  if (BuiltInPipelineIrBlobs().empty()) {
    OskRegisterPipelineIrBlob(Program().data(), static_cast<int32_t>(Program().size()));
  }
  OskDeviceDescription d = {};
  d.core_resource_description_mode = OSK_ALL_RESOURCES_DESCRIPTION;
  d.device_path = "/dev/mosaro_preload_bench";
  OskDeviceHandle device = nullptr;
  if (OskGetDeviceWithOptions(&d, 0, nullptr, &device) != OSK_SUCCESS) {
    state.SkipWithError("no device");
    return;
  }
  // Deleting the handle is part of the timed work, so each iteration starts without the graphs of
  // the one before.
  for (auto _ : state) {
    OskPrecompiledGraphsHandle handle = nullptr;
    OskPreloadCompiledGraphsFromPipelineIrs(device, &handle);
    benchmark::DoNotOptimize(handle);
    OskDeletePrecompiledGraphs(handle);
  }
  OskDeleteDevice(device);
}
BENCHMARK(BM_PreloadOneProgram);

void BM_ParseProgram(benchmark::State& state) {
  for (auto _ : state) {
    // A new message for each iteration puts its allocation and destruction in the time, as the
    // preload also builds its result afresh.
    pipeline_ir::PipelineIr ir;
    benchmark::DoNotOptimize(
        ir.ParseFromArray(Program().data(), static_cast<int>(Program().size())));
  }
}
BENCHMARK(BM_ParseProgram);

constexpr int kWidth = 4032, kHeight = 3024;
// 4032 * 3024 pixels of 2 bytes make 24385536 bytes.
constexpr size_t kImageBytes = size_t{kWidth} * kHeight * 2;

// An image reachable two ways: the driver gets the descriptor, while the benchmark uses the
// mapping of the same pages. Each object owns both and releases them, so it must not be copied.
struct SharedImage {
  SharedImage() : fd(memfd_create("bench_image", MFD_CLOEXEC)) {
    // A new memfd has length zero, and touching a mapping past the end of its file raises SIGBUS,
    // so the size is set before mapping. A failed memfd_create also ends here, because ftruncate
    // rejects the descriptor -1.
    if (ftruncate(fd, kImageBytes) != 0) abort();
    bytes = static_cast<uint8_t*>(
        mmap(nullptr, kImageBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    // Writing every byte brings the pages in before any timing starts.
    memset(bytes, 0x5a, kImageBytes);
  }
  ~SharedImage() {
    munmap(bytes, kImageBytes);
    close(fd);
  }
  int fd;
  uint8_t* bytes;
};

void BM_ModelledCopyLaunch(benchmark::State& state) {
  platform::FakeMosaro fake(platform::FakeMosaroOptionsForHardwareId(6));
  platform::RegisterFakeDevice("/dev/mosaro_launch_model_bench", &fake);
  // The model is registered under the same cluster name that the program text below declares; keep
  // the two equal.
  platform::RegisterClusterModel("IpuTestCopyHalide_cluster0", &platform::CopyClusterModel);
  const int fd = platform::dev::Open("/dev/mosaro_launch_model_bench", O_RDWR);
  SharedImage input, output;
  // Channels 0 and 3 in this text are the two that the transfer loop sets up. The string must
  // outlive the launches, since the setup record carries its address.
  const std::string program =
      "CALYRA-CLUSTER 1\ncluster IpuTestCopyHalide_cluster0\nchannel 0 in __input\n"
      "channel 3 out __output\nend\n";
  IdBinding bind{1, 5};
  LineBufferV1 lb{};
  // The line buffer is set up once, but the interrupt is bound again in each iteration because
  // each one ends by unbinding it.
  platform::dev::Ioctl(fd, MO_SETUP_LINE_BUFFER, &lb);
  for (auto _ : state) {
    platform::dev::Ioctl(fd, MO_BIND_STP_INTERRUPT, &bind);
    ProcessorSetup setup{};
    setup.stp_id = 1;
    setup.address = reinterpret_cast<uintptr_t>(program.data());
    setup.length = program.size();
    platform::dev::Ioctl(fd, MO_SETUP_PROCESSOR, &setup);
    for (int channel : {0, 3}) {
      DmaTransferV1 t{};
      t.channel_id = channel;
      t.transfer_type = channel == 0 ? DMA_DRAM_TO_LBP : DMA_LBP_TO_DRAM;
      t.image.width = kWidth;
      t.image.height = kHeight;
      // Rows are packed: 4032 * 2 = 8064 bytes each, and 3024 of them give the plane stride of
      // kImageBytes.
      t.image.row_stride = kWidth * 2;
      t.image.plane_stride = kImageBytes;
      t.image.bits_per_component = 16;
      t.image.planes = 1;
      t.image.components_per_plane = 1;
      // The DRAM side is the source for the input channel and the destination for the output
      // channel. The other endpoint keeps the zeros from the initializer.
      DramEndpoint& dram = channel == 0 ? t.source.dram : t.destination.dram;
      dram.kind = DRAM_SHARED_FD;
      dram.u.shared.share_fd = channel == 0 ? input.fd : output.fd;
      dram.length = kImageBytes;
      t.auto_start = 1;
      platform::dev::Ioctl(fd, MO_SETUP_DMA_TRANSFER, &t);
    }
    // The argument is the number 1 itself, cast to a pointer, and matches stp_id above.
    platform::dev::Ioctl(fd, MO_START_PROCESSOR, reinterpret_cast<void*>(1));
    platform::dev::Ioctl(fd, MO_UNBIND_STP_INTERRUPT, reinterpret_cast<void*>(1));
  }
  if (memcmp(input.bytes, output.bytes, kImageBytes) != 0) state.SkipWithError("copy failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kImageBytes);
  platform::dev::Close(fd);
  // The fake lives on this function's stack, so its path must stop referring to it before the
  // function returns.
  platform::RegisterFakeDevice("/dev/mosaro_launch_model_bench", nullptr);
}
BENCHMARK(BM_ModelledCopyLaunch)->Unit(benchmark::kMillisecond);

void BM_MemcpyImage(benchmark::State& state) {
  // Using the same kind of shared mapping as the launch keeps the memory type out of the
  // comparison.
  SharedImage input, output;
  for (auto _ : state) {
    memcpy(output.bytes, input.bytes, kImageBytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kImageBytes);
}
BENCHMARK(BM_MemcpyImage)->Unit(benchmark::kMillisecond);

}  // namespace
