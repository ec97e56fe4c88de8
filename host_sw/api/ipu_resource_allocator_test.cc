// The resource allocator on the HAL over the fake IPU driver (hardware id 6:
// 8 STPs, 9 LBPs, 16 DMA channels, MIPI streams). A second HAL, with a
// descriptor of its own, plays another process holding units.
#include "host_sw/api/ipu_resource_allocator.h"

#include <memory>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "hardware/hal/hal_test_fixture.h"
#include "hardware/hal/ipu_driver_commands.h"

namespace {

using hardware::testing::At;
using hardware::testing::FakeIpu;
using hardware::testing::Logged;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Runs SimpleIpuResourceAllocator against a fake driver and judges it by the id lists it reports,
// the owners the fake records and what a second HAL can still claim. SetUp builds the allocator on
// the fixture's own HAL, while other_ has a separate descriptor, so a unit held through one is
// busy for the other. Tests that need contention claim units through other_ before the allocator
// runs, since an allocator gets one attempt. After a failure they check that no ownership is left
// behind.
class ResourceAllocatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(ipu_.hal, nullptr);
    other_.reset(ipu_.setup->CreateHal());
    ASSERT_NE(other_, nullptr);
    ASSERT_EQ(other_->Initialize(), 0);
    allocator_ = std::make_unique<SimpleIpuResourceAllocator>(desc(), ipu_.hal.get());
  }
  const hardware::IpuDescription* desc() { return ipu_.setup->GetIpuDescription(); }
  // Another process holds an STP with its interrupt, as an allocator would.
  void HoldStpElsewhere(int32_t stp_id) {
    ASSERT_EQ(other_->AllocateProcessor(stp_id), 0);
    ASSERT_EQ(other_->AllocateInterrupt(desc()->interrupt_desc.GetStpInterruptId(stp_id)), 0);
  }
  // The descriptor of the allocator's HAL, as the fake records owners.
  int own_fd() {
    // Claims STP 8 just long enough to read which descriptor the fake records for it. STP 8 must
    // be free at the call, so callers allocate few STPs, and it is freed again before the
    // descriptor is used in ownership checks.
    EXPECT_EQ(ipu_.hal->AllocateProcessor(8), 0);
    const int fd = ipu_.fake.OwnerOfProcessor(8);
    EXPECT_EQ(ipu_.hal->FreeProcessor(8), 0);
    return fd;
  }
  // STP ids run from 1 to the count inclusive, while channel ids start at 0. Only these two kinds
  // are checked; LBPs, streams and interrupts need a claim through other_ to show they are free.
  void ExpectNothingHeldBy(int fd) {
    for (int32_t s = 1; s <= desc()->num_stencil_processors; ++s) {
      EXPECT_NE(ipu_.fake.OwnerOfProcessor(s), fd) << "stp " << s;
    }
    for (int32_t c = 0; c < desc()->dma_desc.num_channels; ++c) {
      EXPECT_NE(ipu_.fake.OwnerOfDmaChannel(c), fd) << "channel " << c;
    }
  }

  // Members are destroyed in reverse order, so the allocator goes before the HALs it points to.
  // Keep ipu_ first and allocator_ last.
  FakeIpu ipu_{6};
  std::unique_ptr<HalInterface> other_;
  std::unique_ptr<SimpleIpuResourceAllocator> allocator_;
};

TEST_F(ResourceAllocatorTest, ByCountSkipsUnitsHeldElsewhere) {
  HoldStpElsewhere(1);
  // The counts are STPs, LBPs, channels. With STP 1 busy, the two lowest free STPs are 2 and 3,
  // while LBPs and channels start from 0.
  ASSERT_EQ(allocator_->AllocateByCount({2, 1, 3}, OskMipiStreamCounts(), false), OSK_SUCCESS);
  EXPECT_THAT(allocator_->GetStpIds(), ElementsAre(2, 3));
  EXPECT_THAT(allocator_->GetLbpIds(), ElementsAre(0));
  EXPECT_THAT(allocator_->GetDmaChannelIds(), ElementsAre(0, 1, 2));
  EXPECT_THAT(allocator_->GetMipiInputStreamIds(), IsEmpty());
  const int fd = own_fd();
  EXPECT_EQ(ipu_.fake.OwnerOfProcessor(2), fd);
  EXPECT_EQ(ipu_.fake.OwnerOfDmaChannel(2), fd);
  // An owner of -1 means nobody holds the unit: three channels were asked for, so channel 3 must
  // stay free.
  EXPECT_EQ(ipu_.fake.OwnerOfDmaChannel(3), -1);
  EXPECT_EQ(allocator_->BindInterrupts(), OSK_SUCCESS);
  // One bind request per held DMA channel, hence three; the STPs add none to this command.
  EXPECT_EQ(ipu_.fake.JournalOf(mosaro_driver::MO_BIND_DMA_INTERRUPT).size(), 3u);
}

TEST_F(ResourceAllocatorTest, AvailableWithEveryStpHeldGivesNoStps) {
  for (int32_t s = 1; s <= 8; ++s) HoldStpElsewhere(s);
  ASSERT_EQ(allocator_->AllocateAvailable(), OSK_SUCCESS);
  EXPECT_THAT(allocator_->GetStpIds(), IsEmpty());
  EXPECT_EQ(allocator_->GetLbpIds().size(), 9u);
  EXPECT_EQ(allocator_->GetDmaChannelIds().size(), 16u);
}

TEST_F(ResourceAllocatorTest, TooFewLbpsGivesBackTheStpsTaken) {
  // Holding LBPs 0 to 6 leaves two of the nine, one short of the three requested, so the attempt
  // fails although enough STPs are free.
  for (int32_t l = 0; l < 7; ++l) ASSERT_EQ(other_->AllocateLineBufferPool(l), 0);
  EXPECT_EQ(allocator_->AllocateByCount({2, 3, 1}, OskMipiStreamCounts(), false),
            OSK_RESOURCE_UNAVAILABLE);
  EXPECT_TRUE(Logged("lbp: unable to allocate 3 line buffer pools"));
  EXPECT_EQ(ipu_.fake.OwnerOfProcessor(1), -1);
  EXPECT_EQ(ipu_.fake.OwnerOfProcessor(2), -1);
  // The interrupts of the STPs went back too: another descriptor can take them.
  EXPECT_EQ(other_->AllocateProcessor(1), 0);
  EXPECT_EQ(other_->AllocateInterrupt(desc()->interrupt_desc.GetStpInterruptId(1)), 0);
  EXPECT_DEATH(allocator_->GetStpIds(), "kAllocSuccess == alloc_state_");
}

TEST_F(ResourceAllocatorTest, SecondAllocationIsFatal) {
  ASSERT_EQ(allocator_->AllocateByCount({1, 1, 1}, OskMipiStreamCounts(), false), OSK_SUCCESS);
  // EXPECT_DEATH runs its statement in a child process, so the allocator here keeps its successful
  // state and the second check starts from the same point.
  EXPECT_DEATH(allocator_->AllocateAvailable(), "kAllocNotAlloc == alloc_state_");
  EXPECT_DEATH(allocator_->AllocateAll(), "kAllocNotAlloc == alloc_state_");
}

TEST_F(ResourceAllocatorTest, SpecificChannelOfAMipiStreamFailsTheAllocation) {
  ASSERT_FALSE(desc()->mipi_desc.input_interfaces.empty());
  const hardware::MipiInterfaceDescription& in = desc()->mipi_desc.input_interfaces[0];
  const int32_t stream = in.first_stream_index;
  // The interface's first stream uses its first DMA channel, so asking for that stream and for the
  // same channel as a core channel makes the two requests collide.
  const int32_t channel = in.first_dma_channel_id;
  const int32_t stp = 1;
  OskSpecificCoreResources core;
  core.stps = &stp;
  core.stps_count = 1;
  core.dma_channels = &channel;
  core.dma_channels_count = 1;
  OskSpecificMipiStreams mipi;
  mipi.in = &stream;
  mipi.in_count = 1;
  EXPECT_EQ(allocator_->AllocateSpecific(core, mipi), OSK_RESOURCE_UNAVAILABLE);
  EXPECT_TRUE(Logged("dma_ch: unable to allocate specific channels"));
  ExpectNothingHeldBy(own_fd());
  // The stream and both interrupts went back as well.
  EXPECT_EQ(other_->AllocateMipiInputStream(stream), 0);
  EXPECT_EQ(other_->AllocateInterrupt(desc()->interrupt_desc.GetMipiInputInterruptId(stream)), 0);
  EXPECT_EQ(other_->AllocateInterrupt(desc()->interrupt_desc.GetDmaChannelInterruptId(channel)), 0);
}

TEST_F(ResourceAllocatorTest, BulkPathPassesTheTimeOutAndRefusesANegativeOne) {
  // Drops what setup recorded, so that the request read below comes from AllocateAll.
  ipu_.fake.ClearJournal();
  ASSERT_EQ(allocator_->AllocateAll(), OSK_SUCCESS);
  const std::vector<uint8_t> record = ipu_.Record(mosaro_driver::MO_ALLOCATE_RESOURCES);
  // The 64-bit field at byte 32 of the request carries the timeout; zero means the driver does not
  // wait.
  EXPECT_EQ(At<uint64_t>(record, 32), 0u);
  EXPECT_EQ(allocator_->GetStpIds().size(), 8u);
  EXPECT_THAT(allocator_->GetLbpIds(), ElementsAre(0, 1, 2, 3, 4, 5, 6, 7, 8));

  SimpleIpuResourceAllocator second(desc(), other_.get());
  // The fatal call happens in a child process, so second has still not allocated here and can make
  // its one real attempt below.
  EXPECT_DEATH(second.AllocateAllWithTimeout(absl::Milliseconds(-1)),
               "Error: expected non-negative timeout; actual = -1ms");
  // Everything is held by the first: the driver gives up after the wait.
  EXPECT_EQ(second.AllocateAllWithTimeout(absl::Milliseconds(1)), OSK_RESOURCE_UNAVAILABLE);
  EXPECT_TRUE(Logged("WaitForSpecificCoreResources failed; timeout value: 1ms"));
  EXPECT_EQ(second.alloc_state(), kAllocFailure);
}

TEST_F(ResourceAllocatorTest, FailedInterruptBindingGivesEverythingBack) {
  ASSERT_EQ(allocator_->AllocateByCount({2, 2, 4}, OskMipiStreamCounts(), false), OSK_SUCCESS);
  const int fd = own_fd();
  // Proves that fd really is the holder before the failure; otherwise the later check that it
  // holds nothing could pass for the wrong descriptor.
  ASSERT_EQ(ipu_.fake.OwnerOfDmaChannel(3), fd);
  ipu_.fake.FailNext(mosaro_driver::MO_BIND_DMA_INTERRUPT, EIO, 1);
  EXPECT_EQ(allocator_->BindInterrupts(), OSK_FAILURE);
  EXPECT_EQ(allocator_->alloc_state(), kAllocFailure);
  ExpectNothingHeldBy(fd);
  // The helper above does not look at LBPs, so the two that were held are claimed from the other
  // descriptor instead.
  EXPECT_EQ(other_->AllocateLineBufferPool(0), 0);
  EXPECT_EQ(other_->AllocateLineBufferPool(1), 0);
  // The failed binding moved the state to kAllocFailure, so a repeated call is refused as an
  // invalid argument instead of binding units that were given back.
  EXPECT_EQ(allocator_->BindInterrupts(), OSK_INVALID_ARGUMENT);
}

TEST_F(ResourceAllocatorTest, MipiStreamsByCountTakeTheirChannels) {
  ASSERT_FALSE(desc()->mipi_desc.input_interfaces.empty());
  const hardware::MipiInterfaceDescription& in = desc()->mipi_desc.input_interfaces[0];
  ASSERT_GE(in.num_streams, 2);
  // The interface's first stream is held elsewhere: the next two are taken.
  ASSERT_EQ(other_->AllocateMipiInputStream(in.first_stream_index), 0);
  ASSERT_EQ(other_->AllocateInterrupt(
                desc()->interrupt_desc.GetMipiInputInterruptId(in.first_stream_index)),
            0);
  const int32_t wanted = 2;
  OskMipiStreamCounts mipi;
  mipi.in = &wanted;
  // The array has one count per interface, so a single entry asks for two streams on the first
  // input interface. It points at a local that must live through the call.
  mipi.in_count = 1;
  ASSERT_EQ(allocator_->AllocateByCount({1, 1, 2}, mipi, false), OSK_SUCCESS);
  EXPECT_THAT(allocator_->GetMipiInputStreamIds(),
              ElementsAre(in.first_stream_index + 1, in.first_stream_index + 2));
  // A stream's channel sits at the same offset within the interface as the stream itself, so
  // skipping the first stream skips the first channel too.
  EXPECT_THAT(allocator_->GetMipiInputDmaChannelIds(),
              ElementsAre(in.first_dma_channel_id + 1, in.first_dma_channel_id + 2));
  // Core channels skip the MIPI ones.
  for (int32_t c : allocator_->GetDmaChannelIds()) {
    EXPECT_NE(c, in.first_dma_channel_id + 1);
    EXPECT_NE(c, in.first_dma_channel_id + 2);
  }
  EXPECT_EQ(allocator_->BindInterrupts(), OSK_SUCCESS);
  EXPECT_EQ(ipu_.fake.JournalOf(mosaro_driver::MO_BIND_MIPI_IN_INTERRUPT).size(), 2u);
}

}  // namespace
