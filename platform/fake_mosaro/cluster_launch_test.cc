// The fake IPU driver's CPU execution of tagged cluster programs, driven by
// the driver's own records: the tag, a launch from the program's loading
// (register and DMA routes) to the unbinding of its STP's interrupt, the
// model call with the joined DRAM images and the late values.
#include "platform/fake_mosaro/cluster_launch.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "hardware/hal/ipu_driver_commands.h"
#include "platform/fake_mosaro/cluster_model.h"
#include "platform/fake_mosaro/cluster_tag.h"
#include "platform/fake_mosaro/fake_mosaro.h"

namespace platform {
namespace {

using namespace mosaro_driver;

TEST(ClusterTagTest, WellFormedAndMalformedTags) {
  const std::string good =
      "CALYRA-CLUSTER 1\ncluster P_cluster0\nchannel 0 in __input\nchannel 3 out __output\n"
      "value __gain 1 const 4 2 16\nvalue __lut 2 broadcast 0 8 8\nend\n\x01\x02";
  const struct {
    const char* what;
    std::string bytes;
    bool tagged;
  } cases[] = {
      {"well formed", good, true},
      {"no tag", "\x01\x02\x03", false},
      {"another version", "CALYRA-CLUSTER 2\ncluster P\nend\n", false},
      {"no end", "CALYRA-CLUSTER 1\ncluster P\n", false},
      {"no cluster", "CALYRA-CLUSTER 1\nend\n", false},
      {"two blanks", "CALYRA-CLUSTER 1\ncluster  P\nend\n", false},
      {"unknown line", "CALYRA-CLUSTER 1\ncluster P\nmodel x\nend\n", false},
      {"bad direction", "CALYRA-CLUSTER 1\ncluster P\nchannel 0 both x\nend\n", false},
      {"channel twice", "CALYRA-CLUSTER 1\ncluster P\nchannel 0 in a\nchannel 0 out b\nend\n",
       false},
      {"channel past 63", "CALYRA-CLUSTER 1\ncluster P\nchannel 64 in a\nend\n", false},
      {"negative offset", "CALYRA-CLUSTER 1\ncluster P\nvalue v 1 const -2 1 16\nend\n", false},
      {"odd bits", "CALYRA-CLUSTER 1\ncluster P\nvalue v 1 const 0 1 12\nend\n", false},
      {"unknown memory", "CALYRA-CLUSTER 1\ncluster P\nvalue v 1 register 0 1 16\nend\n", false},
      {"over 4 KiB", "CALYRA-CLUSTER 1\ncluster P\n" + std::string(5000, 'x') + "\nend\n", false},
  };
  for (const auto& c : cases) {
    ClusterTag tag;
    EXPECT_EQ(
        ParseClusterTag(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), &tag),
        c.tagged)
        << c.what;
  }
  ClusterTag tag;
  ASSERT_TRUE(ParseClusterTag(reinterpret_cast<const uint8_t*>(good.data()), good.size(), &tag));
  EXPECT_EQ(tag.cluster, "P_cluster0");
  ASSERT_EQ(tag.channels.size(), 2u);
  EXPECT_EQ(tag.channels[1].id, 3);
  EXPECT_TRUE(tag.channels[1].out);
  EXPECT_EQ(tag.channels[1].transfer, "__output");
  ASSERT_EQ(tag.values.size(), 2u);
  EXPECT_EQ(tag.values[0].memory, ClusterTag::Memory::kConst);
  EXPECT_EQ(tag.values[0].byte_offset, 4);
  EXPECT_EQ(tag.values[1].memory, ClusterTag::Memory::kBroadcast);
  EXPECT_EQ(tag.values[1].bits, 8);
}

constexpr char kPath[] = "/dev/mosaro_cluster_launch_test";
constexpr int kWidth = 64, kHeight = 8;
constexpr int kRowBytes = kWidth * 2;

// Shared DRAM as the host API's device buffers give it.
struct SharedImage {
  SharedImage() : fd(memfd_create("image", MFD_CLOEXEC)) {
    EXPECT_EQ(ftruncate(fd, kRowBytes * kHeight), 0);
    bytes = static_cast<uint8_t*>(
        mmap(nullptr, kRowBytes * kHeight, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  }
  ~SharedImage() {
    munmap(bytes, kRowBytes * kHeight);
    close(fd);
  }
  int fd;
  uint8_t* bytes;
};

class ClusterLaunchTest : public ::testing::Test {
 protected:
  ClusterLaunchTest() : fake_(FakeMosaroOptionsForHardwareId(6)) {
    RegisterFakeDevice(kPath, &fake_);
    fd_ = dev::Open(kPath, O_RDWR);
    for (int i = 0; i < kRowBytes * kHeight; ++i) input_.bytes[i] = static_cast<uint8_t>(i * 7);
    memset(output_.bytes, 0xee, kRowBytes * kHeight);
    Bind(MO_BIND_STP_INTERRUPT, 1, 5);
    Bind(MO_BIND_DMA_INTERRUPT, 0, 6);
    Bind(MO_BIND_DMA_INTERRUPT, 3, 7);
    LineBufferV1 lb{};
    lb.pool_id = 0;
    lb.lb_id = 0;
    lb.fb_base_addr = 0;
    EXPECT_EQ(dev::Ioctl(fd_, MO_SETUP_LINE_BUFFER, &lb), 0);
  }
  ~ClusterLaunchTest() override {
    RegisterClusterModel("P_cluster0", nullptr);
    dev::Close(fd_);
    RegisterFakeDevice(kPath, nullptr);
  }
  void Bind(unsigned long command, uint32_t id, int32_t irq) {
    IdBinding b{};
    b.id = id;
    b.interrupt_id = irq;
    EXPECT_EQ(dev::Ioctl(fd_, command, &b), 0);
  }
  static std::string Tag() {
    return "CALYRA-CLUSTER 1\ncluster P_cluster0\nchannel 0 in __input\nchannel 3 out __output\n"
           "value __gain 1 const 4 2 16\nend\n";
  }
  void LoadByRegisters(const std::string& program, int32_t stp_id = 1) {
    ProcessorSetup setup{};
    setup.stp_id = stp_id;
    setup.address = reinterpret_cast<uintptr_t>(program.data());
    setup.length = program.size();
    ASSERT_EQ(dev::Ioctl(fd_, MO_SETUP_PROCESSOR, &setup), 0);
  }
  // As the host's instruction image holds it: each 16-byte group reversed.
  void LoadByDma(const std::string& program) {
    std::vector<uint8_t> image((program.size() + 15) / 16 * 16);
    for (size_t i = 0; i < image.size(); ++i) image[i] = program[(i ^ 15) % program.size()];
    DmaTransferV1 t{};
    t.channel_id = 1;
    t.transfer_type = DMA_DRAM_TO_STP;
    t.source.dram.kind = DRAM_USER_ADDRESS;
    t.source.dram.u.host_address = reinterpret_cast<uintptr_t>(image.data());
    t.source.dram.length = image.size();
    t.destination.stp.memory_type = 1;
    t.destination.stp.stp_id = 1;
    t.auto_start = 1;
    ASSERT_EQ(dev::Ioctl(fd_, MO_SETUP_DMA_TRANSFER, &t), 0);
  }
  // One stripe: columns [x, x + width) of the input to line buffer 0 and of
  // the line buffer to the output, each channel started at once (or, for a
  // whole job, by its own start command).
  void Stripe(int x, int width, bool auto_start = true) {
    for (int channel : {0, 3}) {
      DmaTransferV1 t{};
      t.channel_id = channel;
      t.transfer_type = channel == 0 ? DMA_DRAM_TO_LBP : DMA_LBP_TO_DRAM;
      t.image.width = width;
      t.image.height = kHeight;
      t.image.row_stride = kRowBytes;
      t.image.plane_stride = kRowBytes * kHeight;
      t.image.bits_per_component = 16;
      t.image.planes = 1;
      t.image.components_per_plane = 1;
      DramEndpoint& dram = channel == 0 ? t.source.dram : t.destination.dram;
      dram.kind = DRAM_SHARED_FD;
      dram.u.shared.share_fd = channel == 0 ? input_.fd : output_.fd;
      dram.u.shared.share_offset_bytes = x * 2;
      // Whole images move past the pool's size while a launch is open.
      dram.length = 1 << 20;
      (channel == 0 ? t.destination.lbp : t.source.lbp).lb_id = 0;
      t.auto_start = auto_start ? 1 : 0;
      ASSERT_EQ(dev::Ioctl(fd_, MO_SETUP_DMA_TRANSFER, &t), 0) << channel;
      if (!auto_start) {
        ASSERT_EQ(dev::Ioctl(fd_, MO_START_DMA_TRANSFER,
                             reinterpret_cast<void*>(static_cast<uintptr_t>(channel))),
                  0);
      }
    }
    ASSERT_EQ(dev::Ioctl(fd_, MO_START_PROCESSOR, reinterpret_cast<void*>(1)), 0);
  }
  // A wait for both channels' completions; the ioctl's result.
  int WaitForCompletions() {
    uint8_t wait[24 + 2 * 24] = {};
    wait[0] = 2;
    const int64_t budget = 1000000000;
    memcpy(wait + 8, &budget, 8);
    for (int i = 0; i < 2; ++i) {
      wait[24 + 24 * i + 16] = static_cast<uint8_t>(6 + i);
      wait[24 + 24 * i + 20] = 2;  // Required.
    }
    return dev::Ioctl(fd_, MO_WAIT_FOR_INTERRUPT, wait);
  }
  void Unbind() {
    ASSERT_EQ(dev::Ioctl(fd_, MO_UNBIND_STP_INTERRUPT, reinterpret_cast<void*>(1)), 0);
  }
  void WriteConstants(std::vector<uint16_t> values, int32_t offset) {
    MemoryAccess m{};
    m.host_address = reinterpret_cast<uintptr_t>(values.data());
    m.length = static_cast<int64_t>(values.size() * 2);
    m.offset = offset;
    m.node_id = 1;
    m.stp_memory_kind = 2;
    ASSERT_EQ(dev::Ioctl(fd_, MO_WRITE_STP_MEMORY, &m), 0);
  }
  bool OutputEqualsInput() const {
    return memcmp(input_.bytes, output_.bytes, kRowBytes * kHeight) == 0;
  }

  FakeMosaro fake_;
  int fd_ = -1;
  SharedImage input_, output_;
};

TEST_F(ClusterLaunchTest, ModelGetsTheJoinedImagesAndValuesOnce) {
  int calls = 0;
  ClusterCall seen;
  RegisterClusterModel("P_cluster0", [&](const ClusterCall& call) {
    ++calls;
    seen = call;
    CopyClusterModel(call);
  });
  WriteConstants({0xffff, 7}, 4);
  LoadByRegisters(Tag() + "\x01\x02");
  Stripe(0, 32);
  Stripe(32, 32);
  Unbind();
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(seen.inputs.count("__input"), 1u);
  const ClusterImage& in = seen.inputs.at("__input");
  EXPECT_EQ(in.width, kWidth);
  EXPECT_EQ(in.height, kHeight);
  EXPECT_EQ(in.row_stride, kRowBytes);
  EXPECT_EQ(in.bits, 16);
  EXPECT_EQ(seen.outputs.count("__output"), 1u);
  EXPECT_EQ(seen.values.at("__gain"), (std::vector<int64_t>{-1, 7}));
  EXPECT_TRUE(OutputEqualsInput());
  // The line buffer saw none of the image.
  size_t size = 0;
  const uint8_t* pool = fake_.LbpMemory(0, &size);
  EXPECT_EQ(std::count(pool, pool + size, 0), static_cast<std::ptrdiff_t>(size));
  // The next unbinding belongs to no launch.
  Bind(MO_BIND_STP_INTERRUPT, 1, 5);
  Unbind();
  EXPECT_EQ(calls, 1);
}

// A transfer of two instances moves each half of the columns on its own
// channel: the model sees the whole image once, told which STP's launch
// ended.
// The instances' stripes lie side by side along the rows, a half of the
// columns each; a 12-bit pixel takes a byte and a half.
TEST_F(ClusterLaunchTest, InstancesOfOneTransferJoinIntoOneImage) {
  Bind(MO_BIND_DMA_INTERRUPT, 2, 8);
  const struct {
    int bits;
    int right_half_offset;  // Bytes.
  } cases[] = {{16, kWidth}, {12, kWidth * 3 / 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    ClusterCall seen;
    int calls = 0;
    bool same_bytes = false;  // the images are mapped during the call only
    RegisterClusterModel("P_cluster0", [&](const ClusterCall& call) {
      ++calls;
      seen = call;
      const ClusterImage& in = call.inputs.at("__input");
      same_bytes =
          in.width == kWidth && memcmp(in.first_byte, input_.bytes, kRowBytes * kHeight) == 0;
    });
    LoadByRegisters(
        "CALYRA-CLUSTER 1\ncluster P_cluster0\nchannel 0 in __input\nchannel 2 in __input\n"
        "channel 3 out __output\nend\n");
    for (int channel : {0, 2, 3}) {
      DmaTransferV1 t{};
      t.channel_id = channel;
      t.transfer_type = channel == 3 ? DMA_LBP_TO_DRAM : DMA_DRAM_TO_LBP;
      t.image.width = channel == 3 ? kWidth : kWidth / 2;
      t.image.height = kHeight;
      t.image.row_stride = kRowBytes;
      t.image.plane_stride = kRowBytes * kHeight;
      t.image.bits_per_component = c.bits;
      t.image.planes = 1;
      t.image.components_per_plane = 1;
      DramEndpoint& dram = channel == 3 ? t.destination.dram : t.source.dram;
      dram.kind = DRAM_SHARED_FD;
      dram.u.shared.share_fd = channel == 3 ? output_.fd : input_.fd;
      dram.u.shared.share_offset_bytes = channel == 2 ? c.right_half_offset : 0;
      dram.length = 1 << 20;
      (channel == 3 ? t.source.lbp : t.destination.lbp).lb_id = 0;
      t.auto_start = 1;
      ASSERT_EQ(dev::Ioctl(fd_, MO_SETUP_DMA_TRANSFER, &t), 0) << channel;
    }
    ASSERT_EQ(dev::Ioctl(fd_, MO_START_PROCESSOR, reinterpret_cast<void*>(1)), 0);
    Unbind();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen.stp_id, 1);
    ASSERT_EQ(seen.inputs.count("__input"), 1u);
    const ClusterImage& in = seen.inputs.at("__input");
    EXPECT_EQ(in.width, kWidth);
    EXPECT_EQ(in.height, kHeight);
    EXPECT_EQ(in.bits, c.bits);
    EXPECT_TRUE(same_bytes);
    Bind(MO_BIND_STP_INTERRUPT, 1, 5);  // For the next launch.
  }
}

// Mappings of `fd`'s memory in this process.
int MappingsOf(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  FILE* maps = fopen("/proc/self/maps", "r");
  if (maps == nullptr) return -1;
  char line[512];
  int n = 0;
  while (fgets(line, sizeof(line), maps) != nullptr) {
    unsigned long inode = 0;
    if (sscanf(line, "%*s %*s %*s %*s %lu", &inode) == 1 && inode == st.st_ino &&
        strstr(line, "memfd:image") != nullptr) {
      ++n;
    }
  }
  fclose(maps);
  return n;
}

// A cluster of two kernels ends one launch per STP: its memories are mapped
// once for both, anew when one changed its size meanwhile, and let go when
// the last launch ends.
TEST_F(ClusterLaunchTest, MemoriesAreMappedOnceWhileLaunchesAreOpen) {
  struct Seen {
    int32_t stp;
    const uint8_t* memory;
    int64_t memory_bytes;
    int mappings;
    uint8_t last;  // the memory's last byte
  };
  std::vector<Seen> seen;
  RegisterClusterModel("P_cluster0", [&](const ClusterCall& call) {
    const ClusterImage& in = call.inputs.at("__input");
    seen.push_back({call.stp_id, in.memory, in.memory_bytes, MappingsOf(input_.fd),
                    in.memory[in.memory_bytes - 1]});
  });
  const int own = MappingsOf(input_.fd);
  ASSERT_EQ(own, 1);
  Bind(MO_BIND_STP_INTERRUPT, 2, 9);
  const std::string program = Tag();
  for (int32_t stp : {1, 2}) LoadByRegisters(program, stp);
  Stripe(0, kWidth);
  ASSERT_EQ(dev::Ioctl(fd_, MO_START_PROCESSOR, reinterpret_cast<void*>(2)), 0);
  ASSERT_EQ(dev::Ioctl(fd_, MO_UNBIND_STP_INTERRUPT, reinterpret_cast<void*>(1)), 0);
  // Kept for the launch still open.
  EXPECT_EQ(MappingsOf(input_.fd), own + 1);
  // The input grows past its mapped pages before the second kernel's
  // launch ends.
  const int64_t grown = 3 * sysconf(_SC_PAGESIZE);
  ASSERT_EQ(ftruncate(input_.fd, grown), 0);
  const uint8_t marker = 0x5a;
  ASSERT_EQ(pwrite(input_.fd, &marker, 1, grown - 1), 1);
  ASSERT_EQ(dev::Ioctl(fd_, MO_UNBIND_STP_INTERRUPT, reinterpret_cast<void*>(2)), 0);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].stp, 1);
  EXPECT_EQ(seen[0].memory_bytes, kRowBytes * kHeight);
  EXPECT_EQ(seen[0].mappings, own + 1);
  EXPECT_EQ(seen[1].stp, 2);
  EXPECT_EQ(seen[1].memory_bytes, grown);
  EXPECT_EQ(seen[1].last, marker);
  // The last launch's call holds only the mapping it reads through.
  EXPECT_EQ(seen[1].mappings, own + 1);
  EXPECT_EQ(MappingsOf(input_.fd), own);

  // Without a change the kernels share one mapping.
  seen.clear();
  Bind(MO_BIND_STP_INTERRUPT, 1, 5);
  Bind(MO_BIND_STP_INTERRUPT, 2, 9);
  for (int32_t stp : {1, 2}) LoadByRegisters(program, stp);
  Stripe(0, kWidth);
  ASSERT_EQ(dev::Ioctl(fd_, MO_START_PROCESSOR, reinterpret_cast<void*>(2)), 0);
  ASSERT_EQ(dev::Ioctl(fd_, MO_UNBIND_STP_INTERRUPT, reinterpret_cast<void*>(1)), 0);
  ASSERT_EQ(dev::Ioctl(fd_, MO_UNBIND_STP_INTERRUPT, reinterpret_cast<void*>(2)), 0);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].memory, seen[1].memory);
  EXPECT_EQ(seen[1].mappings, own + 1);
  EXPECT_EQ(MappingsOf(input_.fd), own);
}

// A transfer that moves only a window of its buffer: the model sees the
// window and, from its first byte, the whole memory it lies in.
TEST_F(ClusterLaunchTest, AWindowOfABufferComesWithItsWholeMemory) {
  ClusterCall seen;
  bool window_in_place = false;
  RegisterClusterModel("P_cluster0", [&](const ClusterCall& call) {
    seen = call;
    const ClusterImage& in = call.inputs.at("__input");
    window_in_place = in.memory != nullptr && in.first_byte == in.memory + 3 * kRowBytes + 8 * 2 &&
                      memcmp(in.memory, input_.bytes, kRowBytes * kHeight) == 0;
  });
  LoadByRegisters(Tag());
  const struct {
    int channel;
    int x, y, width, height;
  } windows[] = {{0, 8, 3, 24, kHeight - 3}, {3, 0, 0, kWidth, kHeight}};
  for (const auto& w : windows) {
    DmaTransferV1 t{};
    t.channel_id = w.channel;
    t.transfer_type = w.channel == 3 ? DMA_LBP_TO_DRAM : DMA_DRAM_TO_LBP;
    t.image.width = w.width;
    t.image.height = w.height;
    t.image.row_stride = kRowBytes;
    t.image.plane_stride = kRowBytes * kHeight;
    t.image.bits_per_component = 16;
    t.image.planes = 1;
    t.image.components_per_plane = 1;
    DramEndpoint& dram = w.channel == 3 ? t.destination.dram : t.source.dram;
    dram.kind = DRAM_SHARED_FD;
    dram.u.shared.share_fd = w.channel == 3 ? output_.fd : input_.fd;
    dram.u.shared.share_offset_bytes = w.y * kRowBytes + w.x * 2;
    dram.length = 1 << 20;
    (w.channel == 3 ? t.source.lbp : t.destination.lbp).lb_id = 0;
    t.auto_start = 1;
    ASSERT_EQ(dev::Ioctl(fd_, MO_SETUP_DMA_TRANSFER, &t), 0) << w.channel;
  }
  ASSERT_EQ(dev::Ioctl(fd_, MO_START_PROCESSOR, reinterpret_cast<void*>(1)), 0);
  Unbind();
  ASSERT_EQ(seen.inputs.count("__input"), 1u);
  const ClusterImage& in = seen.inputs.at("__input");
  EXPECT_EQ(in.width, 24);
  EXPECT_EQ(in.height, kHeight - 3);
  EXPECT_GE(in.memory_bytes, kRowBytes * kHeight);
  EXPECT_TRUE(window_in_place);
}

// Windows of one buffer each described with rows of its own width join into
// no image inside the memory: the model gets the memory alone.
TEST_F(ClusterLaunchTest, SetUpsThatJoinIntoNoImageLeaveTheMemory) {
  int calls = 0;
  ClusterImage in, out;
  RegisterClusterModel("P_cluster0", [&](const ClusterCall& call) {
    ++calls;
    in = call.inputs.at("__input");
    out = call.outputs.at("__output");
  });
  LoadByRegisters(Tag());
  const struct {
    int channel;
    int64_t offset;
    int width, row_stride;
  } set_ups[] = {{0, 0, 16, 32}, {0, kRowBytes * kHeight - 64, 16, 32}, {3, 0, kWidth, kRowBytes}};
  for (const auto& u : set_ups) {
    DmaTransferV1 t{};
    t.channel_id = u.channel;
    t.transfer_type = u.channel == 3 ? DMA_LBP_TO_DRAM : DMA_DRAM_TO_LBP;
    t.image.width = u.width;
    t.image.height = 2;
    t.image.row_stride = u.row_stride;
    t.image.plane_stride = u.row_stride * 2;
    t.image.bits_per_component = 16;
    t.image.planes = 1;
    t.image.components_per_plane = 1;
    DramEndpoint& dram = u.channel == 3 ? t.destination.dram : t.source.dram;
    dram.kind = DRAM_SHARED_FD;
    dram.u.shared.share_fd = u.channel == 3 ? output_.fd : input_.fd;
    dram.u.shared.share_offset_bytes = u.offset;
    dram.length = 64;
    (u.channel == 3 ? t.source.lbp : t.destination.lbp).lb_id = 0;
    t.auto_start = 1;
    ASSERT_EQ(dev::Ioctl(fd_, MO_SETUP_DMA_TRANSFER, &t), 0) << u.channel;
  }
  ASSERT_EQ(dev::Ioctl(fd_, MO_START_PROCESSOR, reinterpret_cast<void*>(1)), 0);
  Unbind();
  ASSERT_EQ(calls, 1);
  EXPECT_EQ(in.first_byte, nullptr);
  EXPECT_EQ(in.width, 0);
  EXPECT_EQ(in.height, 0);
  EXPECT_NE(in.memory, nullptr);
  EXPECT_EQ(in.memory_bytes, kRowBytes * kHeight);
  EXPECT_EQ(in.bits, 16);
  EXPECT_NE(out.first_byte, nullptr);
  EXPECT_EQ(out.width, kWidth);
}

// A single row travels as four rows of its bytes, and the record's plane
// stride, the DRAM image's, is what the model sees even where those four
// rows reach past the next plane's start.
TEST_F(ClusterLaunchTest, PlanesLieAtTheRecordsPlaneStride) {
  ClusterImage seen;
  bool planes_match = false;
  RegisterClusterModel("P_cluster0", [&](const ClusterCall& call) {
    seen = call.inputs.at("__input");
    planes_match = memcmp(seen.first_byte + 2 * seen.plane_stride, input_.bytes + 80, 40) == 0;
  });
  LoadByRegisters("CALYRA-CLUSTER 1\ncluster P_cluster0\nchannel 0 in __input\nend\n");
  DmaTransferV1 t{};
  t.channel_id = 0;
  t.transfer_type = DMA_DRAM_TO_LBP;
  t.image.width = 8;  // 20 samples of each plane's row as 4 rows of 8.
  t.image.height = 4;
  t.image.row_stride = 16;
  t.image.plane_stride = 40;
  t.image.bits_per_component = 16;
  t.image.planes = 3;
  t.image.components_per_plane = 1;
  t.source.dram.kind = DRAM_SHARED_FD;
  t.source.dram.u.shared.share_fd = input_.fd;
  t.source.dram.length = 2 * 40 + 64;
  t.auto_start = 1;
  ASSERT_EQ(dev::Ioctl(fd_, MO_SETUP_DMA_TRANSFER, &t), 0);
  ASSERT_EQ(dev::Ioctl(fd_, MO_START_PROCESSOR, reinterpret_cast<void*>(1)), 0);
  Unbind();
  EXPECT_EQ(seen.planes, 3);
  EXPECT_EQ(seen.row_stride, 16);
  EXPECT_EQ(seen.plane_stride, 40);
  EXPECT_TRUE(planes_match);
}

// Late values as the parameter upload leaves them in each memory: 16-bit
// entries in the scalar memories, the tiled layout of the lane array (4 x 4
// lanes per 32 bytes) in vector memory, and a broadcast list in the first
// lane group of each plane.
TEST_F(ClusterLaunchTest, LateValuesAreReadThroughEachMemorysLayout) {
  const FakeMosaroOptions& o = fake_.options();
  const int w = static_cast<int>(o.simd_width);
  size_t size = 0;
  uint8_t* scalar = fake_.StpMemory(1, 3, &size);
  const uint16_t scalar_values[2] = {0x1234, 0x8000};  // One 32-bit value, low entry first.
  memcpy(scalar + 10, scalar_values, 4);
  uint8_t* vector = fake_.StpMemory(1, 4, &size);
  // Lane (5, 6) of plane 0 and lane (1, 0) of plane 1.
  const uint16_t lane_5_6 = 0xfffe, plane1_lane_1_0 = 42;
  memcpy(vector + ((6 / 4) * (w / 4) + 5 / 4) * 32 + (6 % 4) * 8 + (5 % 4) * 2, &lane_5_6, 2);
  memcpy(vector + 2 * w * o.simd_height + 2, &plane1_lane_1_0, 2);
  const uint16_t broadcast[3] = {7, 8, 9};
  memcpy(vector + 4 * w * o.simd_height, broadcast, 6);

  std::map<std::string, std::vector<int64_t>> values;
  RegisterClusterModel("P_cluster0", [&](const ClusterCall& call) { values = call.values; });
  const int lanes = w * static_cast<int>(o.simd_height);
  const std::string tag =
      "CALYRA-CLUSTER 1\ncluster P_cluster0\nvalue s 1 scalar 10 1 32\n"
      "value v 1 vector 0 " +
      std::to_string(lanes + 2) +
      " 16\n"
      "value b 1 broadcast " +
      std::to_string(4 * lanes) + " 3 8\nend\n";
  LoadByRegisters(tag);
  ASSERT_EQ(dev::Ioctl(fd_, MO_START_PROCESSOR, reinterpret_cast<void*>(1)), 0);
  Unbind();
  EXPECT_EQ(values["s"], (std::vector<int64_t>{static_cast<int32_t>(0x80001234)}));
  ASSERT_EQ(values["v"].size(), static_cast<size_t>(lanes + 2));
  EXPECT_EQ(values["v"][6 * w + 5], -2);
  EXPECT_EQ(values["v"][lanes + 1], 42);
  EXPECT_EQ(values["b"], (std::vector<int64_t>{7, 8, 9}));
}

TEST_F(ClusterLaunchTest, ValueOutsideItsMemoryCallsNoModel) {
  int calls = 0;
  RegisterClusterModel("P_cluster0", [&](const ClusterCall&) { ++calls; });
  LoadByRegisters("CALYRA-CLUSTER 1\ncluster P_cluster0\nvalue s 1 const 100000 4 16\nend\n");
  ASSERT_EQ(dev::Ioctl(fd_, MO_START_PROCESSOR, reinterpret_cast<void*>(1)), 0);
  Unbind();
  EXPECT_EQ(calls, 0);
}

TEST_F(ClusterLaunchTest, ProgramLoadedByDmaIsReadBackFromInstructionMemory) {
  RegisterClusterModel("P_cluster0", &CopyClusterModel);
  LoadByDma(Tag() + std::string(40, '\x05'));
  Stripe(0, kWidth);
  Unbind();
  EXPECT_TRUE(OutputEqualsInput());
}

TEST_F(ClusterLaunchTest, LaunchesThatCallNoModel) {
  const struct {
    const char* what;
    bool model;
    bool run;
    bool fail_wait;
  } cases[] = {
      {"no model", false, true, false},
      {"never started", true, false, false},
      {"a failed wait", true, true, true},
  };
  for (const auto& c : cases) {
    memset(output_.bytes, 0xee, kRowBytes * kHeight);
    RegisterClusterModel("P_cluster0", c.model ? ClusterModel(&CopyClusterModel) : nullptr);
    LoadByRegisters(Tag());
    if (c.run) Stripe(0, kWidth);
    if (c.fail_wait) {
      fake_.FailNext(MO_WAIT_FOR_INTERRUPT, ETIMEDOUT);
      uint8_t wait[48] = {};
      wait[0] = 1;
      EXPECT_EQ(dev::Ioctl(fd_, MO_WAIT_FOR_INTERRUPT, wait), -1);
    }
    Unbind();
    Bind(MO_BIND_STP_INTERRUPT, 1, 5);
    EXPECT_EQ(std::count(output_.bytes, output_.bytes + kRowBytes * kHeight, 0xee),
              kRowBytes * kHeight)
        << c.what;
  }
}

// A whole job (its transfers started by the host) runs its model when the
// wait for its completions ends, so a model that fails fails that wait. So
// does a queued launch whose outputs cover whole rows; a queued stripe that
// covers part of its rows may have more to come and keeps the call for the
// unbinding, where a failure is only logged.
TEST_F(ClusterLaunchTest, AFailedModelFailsTheWaitThatEndsItsJob) {
  const struct {
    const char* what;
    bool whole_job;
    int width;
    bool model_fails;
    int wait_result;
    int calls_at_wait;
  } cases[] = {
      {"whole job, model fails", true, kWidth, true, -1, 1},
      {"whole job, model computes", true, kWidth, false, 0, 1},
      {"queued, whole rows, model fails", false, kWidth, true, -1, 1},
      {"queued, part of the rows, model fails", false, kWidth / 2, true, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int calls = 0;
    RegisterClusterModel("P_cluster0", [&](const ClusterCall& call) {
      ++calls;
      if (c.model_fails) call.Fail(-4);
    });
    LoadByRegisters(Tag());
    Stripe(0, c.width, /*auto_start=*/!c.whole_job);
    errno = 0;
    EXPECT_EQ(WaitForCompletions(), c.wait_result);
    if (c.wait_result != 0) {
      EXPECT_EQ(errno, EIO);
    }
    EXPECT_EQ(calls, c.calls_at_wait);
    Unbind();
    EXPECT_EQ(calls, 1) << "one call per launch";
    Bind(MO_BIND_STP_INTERRUPT, 1, 5);
  }
}

TEST_F(ClusterLaunchTest, ResetEndsALaunchThatWasNeverUnbound) {
  int calls = 0;
  RegisterClusterModel("P_cluster0", [&](const ClusterCall&) { ++calls; });
  LoadByRegisters(Tag());
  Stripe(0, kWidth);
  ASSERT_EQ(dev::Ioctl(fd_, MO_RESET_IPU, nullptr), 0);
  Unbind();
  EXPECT_EQ(calls, 0);
  // Transfers move bytes again.
  DmaTransferV1 t{};
  t.channel_id = 0;
  t.transfer_type = DMA_DRAM_TO_LBP;
  t.source.dram.kind = DRAM_SHARED_FD;
  t.source.dram.u.shared.share_fd = input_.fd;
  t.source.dram.length = 256;
  t.auto_start = 1;
  ASSERT_EQ(dev::Ioctl(fd_, MO_SETUP_DMA_TRANSFER, &t), 0);
  size_t size = 0;
  EXPECT_EQ(memcmp(fake_.LbpMemory(0, &size), input_.bytes, 256), 0);
}

TEST_F(ClusterLaunchTest, UntaggedProgramsMoveBytesAsBefore) {
  RegisterClusterModel("P_cluster0", &CopyClusterModel);
  LoadByRegisters("\x01\x02\x03\x04");
  DmaTransferV1 t{};
  t.channel_id = 0;
  t.transfer_type = DMA_DRAM_TO_LBP;
  t.source.dram.kind = DRAM_SHARED_FD;
  t.source.dram.u.shared.share_fd = input_.fd;
  t.source.dram.length = 1 << 20;  // Longer than the pool.
  t.auto_start = 1;
  EXPECT_EQ(dev::Ioctl(fd_, MO_SETUP_DMA_TRANSFER, &t), -1);
  EXPECT_EQ(errno, EINVAL);
  t.source.dram.length = 256;
  ASSERT_EQ(dev::Ioctl(fd_, MO_SETUP_DMA_TRANSFER, &t), 0);
  size_t size = 0;
  EXPECT_EQ(memcmp(fake_.LbpMemory(0, &size), input_.bytes, 256), 0);
}

}  // namespace
}  // namespace platform
