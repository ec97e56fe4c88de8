// Parameter and program upload over the fake IPU driver: coalesced scalar
// writes, vector memory by one DMA per STP, instruction images by DMA, the
// upload channel record and its refusals.
#include "host_sw/api/parameter_upload.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compiler/mapping/data_blob.h"
#include "gtest/gtest.h"
#include "hardware/hal/hal_test_fixture.h"
#include "hardware/hal/ipu_driver_commands.h"
#include "hardware/lib/ion/ion.h"
#include "host_sw/api/compiled_graph.h"
#include "host_sw/api/device_buffer.h"
#include "host_sw/api/parameter_utils.h"
#include "host_sw/api/testing/acquired_device_test.h"
#include "host_sw/api/testing/recording_ion.h"
#include "platform/android/log.h"
#include "platform/fake_mosaro/fake_mosaro.h"

namespace {

using common::software::DATA_TYPE_INT16;
using common::software::DATA_TYPE_INT32;
using common::software::DATA_TYPE_INT8;
using hardware::testing::Logged;
using platform::FakeMosaro;
using namespace mosaro_driver;  // NOLINT: the driver records under test.

// The STP endpoint and controls of a DMA set-up record, either generation.
struct UploadRecord {
  StpEndpoint destination;
  DmaControl control;
  uint8_t notify;
};
// Tells the two driver generations apart by record size and keeps the fields they share, so the
// tests need not know which one the HAL is using.
UploadRecord ParseUpload(const std::vector<uint8_t>& record) {
  UploadRecord r{};
  if (record.size() == sizeof(DmaTransferV1)) {
    DmaTransferV1 t;
    memcpy(&t, record.data(), sizeof(t));
    r = {t.destination.stp, t.control, t.notify};
  } else {
    EXPECT_EQ(record.size(), sizeof(DmaTransferV2));
    DmaTransferV2 t;
    memcpy(&t, record.data(), sizeof(t));
    r = {t.destination.stp, t.control, t.notify};
  }
  return r;
}

// Copies the bytes into a real struct, since reading the vector's storage through a cast pointer
// would break the aliasing rules.
MemoryAccess ParseAccess(const std::vector<uint8_t>& record) {
  MemoryAccess access;
  EXPECT_EQ(record.size(), sizeof(access));
  memcpy(&access, record.data(), sizeof(access));
  return access;
}

// Gives each test an acquired device, an empty compiled application and a job made on demand. A
// test adds blobs, clears the fake driver's journal, runs an upload and then reads the journal or
// the fake STP memory. The graph, its application and the job are shared by the helpers, so blobs
// have to be added before the transfer that should carry them.
class ParameterUploadTest : public osk_testing::AcquiredDeviceTest {
 protected:
  void SetUp() override {
    AcquiredDeviceTest::SetUp();
    // A failed ASSERT in the base set-up only returns from that function, so without this test the
    // code below would use a device that may not be there.
    if (HasFatalFailure()) return;
    graph_ = std::make_unique<OskCompiledGraph>("upload_graph");
    graph_->device = device_;
    graph_->compiled_application = std::make_unique<mapping::CompiledApplication>(1);
  }
  void TearDown() override {
    // The job was built with a pointer to the graph, so it goes first, and both go before the base
    // class takes the device down.
    job_.reset();
    graph_.reset();
    // The flag is global and would otherwise change the retry interval in later tests.
    FLAGS_dma_retry_interval_override = 0;
    AcquiredDeviceTest::TearDown();
  }

  mapping::CompiledApplication* Application() { return graph_->compiled_application.get(); }

  // A blob of STP 1 whose values are 1, 2, 3, ... (as its entries).
  mapping::DataBlob* AddBlob(const std::string& name, int32_t type, std::vector<int32_t> extents,
                             int32_t memory_type, int32_t offset) {
    auto blob = std::make_unique<mapping::DataBlob>(name + ".data", name);
    blob->set_data_type(type);
    blob->set_dimensions(static_cast<int32_t>(extents.size()));
    for (size_t i = 0; i < extents.size(); ++i) blob->set_extent(i, extents[i]);
    mapping::IpuMemoryLocation location;
    location.memory_identifier.node.node_type = mapping::STP_NODE;
    location.memory_identifier.node.id = 1;
    location.memory_identifier.type = memory_type;
    location.offset = offset;
    blob->AddLocation(location);
    blob->SetParameterEntry(name, 0);
    // Ownership moves to the application on the next line; the raw pointer stays usable as long as
    // that application lives.
    mapping::DataBlob* raw = blob.get();
    Application()->AddDataBlob(std::move(blob));
    // Allocation works on the application's blobs, so it has to follow AddDataBlob and come before
    // the host memory is filled.
    ParameterUtils::AllocateDataBlobHostMemory(Application());
    // The loop after this one writes pairs of bytes, so an odd last byte would stay unset without
    // this pass.
    for (int32_t i = 0; i < raw->host_size_in_bytes(); ++i) raw->host_address()[i] = 0;
    for (int32_t i = 0; i < raw->host_size_in_bytes() / 2; ++i) {
      // The value follows from the position in memory, which makes a misplaced blob visible: the
      // first entry at offset 4 is 3 and at offset 8 it is 5. Entries are written as 16 bits
      // whatever the data type.
      const int16_t value = static_cast<int16_t>(offset / 2 + i + 1);
      memcpy(raw->host_address() + 2 * i, &value, 2);
    }
    return raw;
  }

  // One plane of the lane array in vector memory.
  mapping::DataBlob* AddVectorBlob() {
    // The extents come from the device description, so the blob matches the lane array on
    // whichever device the fixture provides.
    const hardware::StpDescription& stp = device_->ipu_desc().stp_desc;
    return AddBlob("lut", DATA_TYPE_INT16, {stp.simd_width_, stp.simd_height_, 1},
                   mapping::STP_VECTOR_MEMORY, 0);
  }

  OskJob* Job() {
    // Kept after the first call so that vector_images_current carries over from one transfer to
    // the next.
    if (!job_) job_ = std::make_unique<OskJob>(graph_.get());
    return job_.get();
  }

  OskError TransferViaDma() {
    return ParameterUtils::TransferArrayParametersViaDma(Job(), device_, device_->target(),
                                                         device_->hal(), Application(), &timers_);
  }

  // How many VRAM images the device has free.
  size_t FreeVramImages() {
    std::vector<VectorRamImage*> images;
    // Drains the device until an acquisition times out, then gives everything back. Images held
    // elsewhere at the time are not counted.
    while (VectorRamImage* image = device_->AcquireVramImage(absl::Milliseconds(1))) {
      images.push_back(image);
    }
    for (VectorRamImage* image : images) device_->ReleaseVramImage(image);
    return images.size();
  }

  std::vector<MemoryAccess> ScalarWrites() {
    std::vector<MemoryAccess> writes;
    // Takes in each STP memory write, whichever memory it addresses; a caller that cares must
    // check the kind.
    for (const auto& e : fake_.JournalOf(MO_WRITE_STP_MEMORY))
      writes.push_back(ParseAccess(e.record));
    return writes;
  }

  std::unique_ptr<OskCompiledGraph> graph_;
  std::unique_ptr<OskJob> job_;
  DeviceConfigurationTimers timers_;
};

// The vectors types, entries and offsets run in parallel, one element per blob, while writes has
// one element per expected run.
struct ScalarRunCase {
  const char* name;
  std::vector<int32_t> types;
  std::vector<int32_t> entries;  // Extents of the 1-dimensional blobs.
  std::vector<int32_t> offsets;
  bool emulate_32bit_io;
  // (offset, bytes) of each expected write.
  std::vector<std::pair<int32_t, int64_t>> writes;
};

TEST_F(ParameterUploadTest, ScalarBlobsCoalesceIntoRuns) {
  // In the first row 4 bytes at 0 and 2 bytes at 4 make one write of 6, and the blob at 8 leaves a
  // gap and starts another. In the second the int8 blob adjoins its neighbours but still splits
  // them. The last two rows differ only in emulation: two writes of 4 bytes become one of 8.
  const std::vector<ScalarRunCase> cases = {
      {"contiguous int16 then a gap",
       {DATA_TYPE_INT16, DATA_TYPE_INT16, DATA_TYPE_INT16},
       {2, 1, 1},
       {0, 4, 8},
       false,
       {{0, 6}, {8, 2}}},
      {"int8 ends the run",
       {DATA_TYPE_INT16, DATA_TYPE_INT8, DATA_TYPE_INT16},
       {1, 1, 1},
       {0, 2, 4},
       false,
       {{0, 2}, {2, 2}, {4, 2}}},
      {"int32 alone without emulation",
       {DATA_TYPE_INT32, DATA_TYPE_INT32},
       {1, 1},
       {0, 4},
       false,
       {{0, 4}, {4, 4}}},
      {"int32 joins with emulation",
       {DATA_TYPE_INT32, DATA_TYPE_INT32},
       {1, 1},
       {0, 4},
       true,
       {{0, 8}}},
  };
  for (const ScalarRunCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each row with a new application and job, so blobs of the row before cannot join its
    // runs. The first call undoes the set-up that the test framework already ran.
    TearDown();
    SetUp();
    // Set before the blobs are added, because AddBlob allocates host memory for the application at
    // once.
    Application()->set_emulate_32bit_io(c.emulate_32bit_io);
    for (size_t i = 0; i < c.types.size(); ++i) {
      AddBlob("p" + std::to_string(i), c.types[i], {c.entries[i]},
              mapping::STP_SCALAR_CONSTANT_MEMORY, c.offsets[i]);
    }
    // Drops what the set-up sent to the driver, so only the transfer is counted.
    fake_.ClearJournal();
    ASSERT_EQ(TransferViaDma(), OSK_SUCCESS);
    const std::vector<MemoryAccess> writes = ScalarWrites();
    // Must be an ASSERT, as the loop below indexes both vectors by this size.
    ASSERT_EQ(writes.size(), c.writes.size());
    for (size_t i = 0; i < writes.size(); ++i) {
      EXPECT_EQ(writes[i].node_id, 1);
      EXPECT_EQ(writes[i].stp_memory_kind, 2);
      EXPECT_EQ(writes[i].offset, c.writes[i].first) << i;
      EXPECT_EQ(writes[i].length, c.writes[i].second) << i;
    }
    // No vector blob: no DMA, no wait.
    EXPECT_TRUE(fake_.JournalOf(MO_SETUP_DMA_TRANSFER).empty());
    EXPECT_TRUE(fake_.JournalOf(MO_WAIT_FOR_INTERRUPT).empty());
  }
}

// The blobs hold 1 and 2 at bytes 0 to 3, 3 at byte 4 and 5 at byte 8. Bytes 6 and 7 belong to no
// blob and show whether a run was wrongly extended over the gap.
TEST_F(ParameterUploadTest, ScalarMemoryHoldsTheValues) {
  AddBlob("a", DATA_TYPE_INT16, {2}, mapping::STP_SCALAR_CONSTANT_MEMORY, 0);
  AddBlob("b", DATA_TYPE_INT16, {1}, mapping::STP_SCALAR_CONSTANT_MEMORY, 4);
  AddBlob("c", DATA_TYPE_INT16, {1}, mapping::STP_SCALAR_CONSTANT_MEMORY, 8);
  ASSERT_EQ(TransferViaDma(), OSK_SUCCESS);
  size_t size = 0;
  const uint8_t* memory = fake_.StpMemory(1, 2, &size);
  // Five 16-bit values are copied out below, which takes 10 bytes.
  ASSERT_GE(size, 10u);
  int16_t values[5];
  memcpy(values, memory, sizeof(values));
  EXPECT_EQ(values[0], 1);
  EXPECT_EQ(values[1], 2);
  EXPECT_EQ(values[2], 3);
  EXPECT_EQ(values[3], 0);  // The gap is not written.
  EXPECT_EQ(values[4], 5);
}

TEST_F(ParameterUploadTest, RunPastTheStagingAreaIsRefused) {
  const int32_t entries = device_->ipu_desc().stp_desc.const_memory_entries_;
  // Fills the staging area to the last byte, which alone would be accepted. The next blob starts
  // exactly where this one ends, so it joins the run and makes it two bytes too long.
  AddBlob("a", DATA_TYPE_INT16, {entries}, mapping::STP_SCALAR_CONSTANT_MEMORY, 0);
  AddBlob("b", DATA_TYPE_INT16, {1}, mapping::STP_SCALAR_CONSTANT_MEMORY, 2 * entries);
  fake_.ClearJournal();
  EXPECT_EQ(TransferViaDma(), 1);
  // The refusal comes while the run is still being staged, so not even the part that fits is
  // written.
  EXPECT_TRUE(ScalarWrites().empty());
  EXPECT_TRUE(Logged("Scalar parameters of STP 1 do not fit", ANDROID_LOG_ERROR));
}

// Stored blobs that do not match the device or the way they are written:
// the upload is refused naming the check, nothing reaches the device, and
// the images go back to the device.
TEST_F(ParameterUploadTest, StoredBlobsThatDoNotMatchAreRefused) {
  const hardware::StpDescription& stp = device_->ipu_desc().stp_desc;
  const size_t free_images = FreeVramImages();
  // With no free image at the start, the comparison at the end of each row could not show a lost
  // one.
  ASSERT_GT(free_images, 0u);
  // Each row breaks one rule: a blob half the lane array's width, an offset far past the image, 16
  // partition bits where 15 is the most, bytes in three dimensions, and a partitioned blob on the
  // register route. The csr field picks the route, and logged is a piece of the ERROR line that
  // must appear.
  const struct {
    const char* what;
    int32_t type;
    std::vector<int32_t> extents;
    int32_t memory_type;
    int32_t offset;
    int32_t partition_bits;
    bool csr;
    const char* logged;
  } cases[] = {
      {"half-width vector blob",
       DATA_TYPE_INT16,
       {stp.simd_width_ / 2, stp.simd_height_, 1},
       mapping::STP_VECTOR_MEMORY,
       0,
       0,
       false,
       "data_blob->extent(0) == stp_desc.simd_width_: blob lut"},
      {"vector blob past the image",
       DATA_TYPE_INT16,
       {stp.simd_width_, stp.simd_height_, 1},
       mapping::STP_VECTOR_MEMORY,
       1 << 30,
       0,
       false,
       "does not fit the vector memory image"},
      {"broadcast partitions",
       DATA_TYPE_INT16,
       {16},
       mapping::STP_VECTOR_BROADCAST_MEMORY,
       0,
       16,
       false,
       "partition_bits >= 0 && partition_bits < 16 partition bits 16: blob lut"},
      {"three-dimensional bytes",
       DATA_TYPE_INT8,
       {2, 2, 1},
       mapping::STP_SCALAR_CONSTANT_MEMORY,
       0,
       0,
       false,
       "data_blob->dimensions() == 1: blob lut"},
      {"partitions by register writes",
       DATA_TYPE_INT16,
       {stp.simd_width_, stp.simd_height_, 1},
       mapping::STP_VECTOR_MEMORY,
       0,
       1,
       true,
       "blob.partition_parameters().partition_bits_ == 0 TODO implement transfer via CSR for "
       "partitioned blobs: blob lut"},
  };
  for (const auto& c : cases) {
    // Removes the blob of the row before. The job has to go as well, since a job whose images
    // count as current would skip the vector blobs and never reach the refusal.
    graph_->compiled_application = std::make_unique<mapping::CompiledApplication>(1);
    job_.reset();
    AddBlob("lut", c.type, c.extents, c.memory_type, c.offset)
        ->partition_parameters()
        .partition_bits_ = c.partition_bits;
    fake_.ClearJournal();
    // Otherwise a message logged by an earlier row could satisfy this one.
    android_log::Clear();
    if (c.csr) {
      EXPECT_EQ(ParameterUtils::TransferArrayParametersViaCsr(device_->hal(), Application()), 1)
          << c.what;
    } else {
      EXPECT_EQ(TransferViaDma(), 1) << c.what;
      // A refused vector blob leaves the images to be built again.
      if (c.memory_type != mapping::STP_SCALAR_CONSTANT_MEMORY) {
        EXPECT_FALSE(Job()->vector_images_current) << c.what;
      }
    }
    EXPECT_TRUE(Logged(c.logged, ANDROID_LOG_ERROR)) << c.what;
    EXPECT_TRUE(fake_.JournalOf(MO_SETUP_DMA_TRANSFER).empty()) << c.what;
    EXPECT_TRUE(ScalarWrites().empty()) << c.what;
    EXPECT_EQ(FreeVramImages(), free_images) << c.what << ": an image was kept";
  }
}

// Sends one vector blob by DMA, checks the set-up record and the bytes that arrive, then repeats
// the transfer with the same job.
TEST_F(ParameterUploadTest, VectorMemoryMovesOnceByDma) {
  AddVectorBlob();
  fake_.ClearJournal();
  ASSERT_EQ(TransferViaDma(), OSK_SUCCESS);
  EXPECT_TRUE(Job()->vector_images_current);
  const auto setups = fake_.JournalOf(MO_SETUP_DMA_TRANSFER);
  ASSERT_EQ(setups.size(), 1u);
  const UploadRecord upload = ParseUpload(setups[0].record);
  EXPECT_EQ(upload.destination.stp_id, 1);
  EXPECT_EQ(upload.destination.memory_type, 4);  // The driver counts from 1.
  EXPECT_EQ(upload.control.sheet_x, 64);
  EXPECT_EQ(upload.control.sheet_y, 4);
  EXPECT_EQ(upload.control.stripe_height, 4);
  EXPECT_EQ(upload.control.noc_outstanding, device_->ipu_desc().dma_desc.max_noc_outstanding);
  // The only image is also the last one, so it carries the notification.
  EXPECT_EQ(upload.notify, 1);
  EXPECT_EQ(fake_.JournalOf(MO_WAIT_FOR_INTERRUPT).size(), 1u);
  EXPECT_EQ(fake_.JournalOf(MO_RESET_PROCESSOR).size(), 1u);

  // The same layout the host image gets.
  VectorRamImage* expected = device_->AcquireVramImage(absl::Seconds(1));
  ASSERT_NE(expected, nullptr);
  // Builds the expected image with the same writer the upload uses, so the comparison tests the
  // transfer and not the layout. The lock is held until the host bytes have been compared.
  expected->Lock();
  const mapping::DataBlob* blob = Application()->memory_blobs()[0]->ToDataBlob();
  ParameterUtils::WriteBlobToVramImage(device_->ipu_desc().stp_desc, expected, *blob,
                                       blob->first_location());
  const hardware::BufferDescription host = expected->ImageDescriptionForHost();
  size_t size = 0;
  const uint8_t* vector = fake_.StpMemory(1, 4, &size);
  const size_t bytes = static_cast<size_t>(host.ComputeSize());
  ASSERT_GE(size, bytes);
  EXPECT_EQ(memcmp(vector, host.GetBaseAddressAsPointer(), bytes), 0);
  expected->Unlock();
  device_->ReleaseVramImage(expected);

  // Nothing changed the vector parameters: the second transfer moves nothing.
  fake_.ClearJournal();
  // The job is the same one, with vector_images_current still set.
  ASSERT_EQ(TransferViaDma(), OSK_SUCCESS);
  EXPECT_TRUE(fake_.JournalOf(MO_SETUP_DMA_TRANSFER).empty());
  EXPECT_TRUE(fake_.JournalOf(MO_WAIT_FOR_INTERRUPT).empty());
}

TEST_F(ParameterUploadTest, RetryIntervalOverride) {
  const int32_t default_interval = device_->ipu_desc().dma_desc.default_retry_interval;
  // Pairs of the flag's value and the interval expected in the record: 7 is used as it is, and 0
  // falls back to the device's default.
  for (const auto& c : std::vector<std::pair<int32_t, int32_t>>{{7, 7}, {0, default_interval}}) {
    SCOPED_TRACE(c.first);
    FLAGS_dma_retry_interval_override = c.first;
    // The blob is added in the first round only and serves the second as well.
    if (Application()->memory_blobs().empty()) AddVectorBlob();
    // Forces the images to be built and sent again; otherwise the second round would set up no DMA
    // and have no record to check.
    Job()->vector_images_current = false;
    fake_.ClearJournal();
    ASSERT_EQ(TransferViaDma(), OSK_SUCCESS);
    const auto setups = fake_.JournalOf(MO_SETUP_DMA_TRANSFER);
    ASSERT_FALSE(setups.empty());
    for (const auto& e : setups) EXPECT_EQ(ParseUpload(e.record).control.retry_interval, c.second);
  }
}

TEST_F(ParameterUploadTest, InstructionImageByDma) {
  std::string program;
  // All 32 values differ, so a misplaced byte shows. Two groups of 16 also tell a reversal within
  // each group from a reversal of the whole program.
  for (int i = 0; i < 32; ++i) program.push_back(static_cast<char>(i));
  graph_->AddStpProgram(1, StpProgram{"prog", 1, program});
  std::map<int32_t, InstructionRamImage> images;
  images[1] = graph_->stp_ram_images.at(1).second;
  fake_.ClearJournal();
  ASSERT_EQ(ParameterUtils::ConfigureStpsViaDma(device_, device_->target(), device_->hal(), images,
                                                &timers_),
            OSK_SUCCESS);
  const auto setups = fake_.JournalOf(MO_SETUP_DMA_TRANSFER);
  ASSERT_EQ(setups.size(), 1u);
  EXPECT_EQ(ParseUpload(setups[0].record).destination.memory_type, 1);
  // A single image is the last of its batch, so it asks for the interrupt and one wait follows.
  EXPECT_EQ(fake_.JournalOf(MO_WAIT_FOR_INTERRUPT).size(), 1u);
  size_t size = 0;
  const uint8_t* instruction = fake_.StpMemory(1, 1, &size);
  ASSERT_GE(size, program.size());
  // Byte 0 of the memory comes from program byte 15, and byte 17 from 16 + 15 - 1 = 30.
  for (size_t i = 0; i < program.size(); ++i) {
    // Bytes reversed within each group of 16.
    EXPECT_EQ(instruction[i], static_cast<uint8_t>(program[(i / 16) * 16 + 15 - i % 16])) << i;
  }
}

// One program leads to one processor set-up command, with no instruction image involved.
TEST_F(ParameterUploadTest, ProgramsViaCsr) {
  std::map<int32_t, StpProgram> programs;
  programs[1] = StpProgram{"prog", 0, std::string(16, '\x5a')};
  fake_.ClearJournal();
  ASSERT_EQ(ParameterUtils::ConfigureStpsViaCsr(device_->hal(), programs, &timers_), OSK_SUCCESS);
  EXPECT_EQ(fake_.JournalOf(MO_SETUP_PROCESSOR).size(), 1u);
}

TEST_F(ParameterUploadTest, CsrRouteWritesEveryBlob) {
  // These two blobs adjoin and would be a single write on the DMA route; here each must be written
  // separately.
  AddBlob("a", DATA_TYPE_INT16, {2}, mapping::STP_SCALAR_CONSTANT_MEMORY, 0);
  AddBlob("b", DATA_TYPE_INT16, {1}, mapping::STP_SCALAR_CONSTANT_MEMORY, 4);
  fake_.ClearJournal();
  ASSERT_EQ(ParameterUtils::TransferArrayParametersViaCsr(device_->hal(), Application()),
            OSK_SUCCESS);
  EXPECT_EQ(ScalarWrites().size(), 2u);
  // Fails the next write, which belongs to the first blob, and the error must come back as 1.
  fake_.FailNext(MO_WRITE_STP_MEMORY, EIO);
  EXPECT_EQ(ParameterUtils::TransferArrayParametersViaCsr(device_->hal(), Application()), 1);
}

TEST_F(ParameterUploadTest, TimersNeedAStart) {
  // Timing depends on this flag, so it is set before each timer object is made: at 2 the timers
  // record, at 0 a stop without a start is ignored and leaves no entry.
  FLAGS_runtime_timing_info_log_level = 2;
  DeviceConfigurationTimers timers;
  timers.StartStpSetup(3);
  timers.StopStpSetup(3);
  EXPECT_TRUE(timers.stp_setup_timers().at(3).stop_time_valid_);
  // STP 3 has a set-up timer, but its transfer timer was never started; the two kinds are kept
  // apart.
  EXPECT_DEATH(timers.StopParameterTransfer(3), "Timer: Start was not called before Stop");
  FLAGS_runtime_timing_info_log_level = 0;
  DeviceConfigurationTimers untimed;
  untimed.StopParameterTransfer(3);
  EXPECT_TRUE(untimed.parameter_transfer_timers().empty());
}

using ParameterUploadDeathTest = ParameterUploadTest;

// Goes through the refusals one at a time, putting each field right before the next is broken, so
// the expected check is the one that fails.
TEST_F(ParameterUploadDeathTest, UploadRecordRefusals) {
  OskDeviceBufferHandle buffer = nullptr;
  ASSERT_EQ(OskCreateDeviceBufferSimple(4096, 0, &buffer), OSK_SUCCESS);
  hardware::BufferDescription desc = hardware::MakeBufferDescription(64, 16);
  mapping::IpuMemoryLocation location;
  location.memory_identifier.node.node_type = mapping::STP_NODE;
  location.memory_identifier.node.id = 1;
  location.memory_identifier.type = mapping::STP_VECTOR_MEMORY;
  // Not a multiple of 8.
  location.offset = 12;
  EXPECT_DEATH(ParameterUtils::ConfigureStpUploadDma(device_, 0, buffer, desc, location, false),
               "0 == a % b");
  location.offset = 0;
  location.memory_identifier.node.node_type = mapping::LBP_NODE;
  EXPECT_DEATH(ParameterUtils::ConfigureStpUploadDma(device_, 0, buffer, desc, location, false),
               "parameter_upload\\.cc:[0-9]+ Check failed: mem_id\\.node\\.type == "
               "common::hardware::STP_NODE \n");
  location.memory_identifier.node.node_type = mapping::STP_NODE;
  // One past the highest accepted memory type, 3.
  location.memory_identifier.type = 4;
  EXPECT_DEATH(ParameterUtils::ConfigureStpUploadDma(device_, 0, buffer, desc, location, false),
               "Unsupported target 4");
  // The deaths happened in child processes, so the buffer still exists here and has to be deleted.
  OskDeleteDeviceBuffer(buffer);

  // The target has a DMA node but no general channels, so the check on the nodes passes and the
  // one on the channels fails.
  std::unique_ptr<mapping::IpuTarget> bare =
      mapping::IpuTarget::Create(device_->ipu_desc(), device_->ipu_desc().dma_desc,
                                 device_->resource_allocator()->GetStpIds(), {}, {}, {}, {});
  EXPECT_DEATH(ParameterUtils::FirstGeneralDmaChannel(bare.get()),
               "No general dma channels were allocated to device; cannot perform STP Upload via "
               "DMA");
}

TEST_F(ParameterUploadDeathTest, VirtualInstructionSetRouteNeedsNamedBuffers) {
  // Without a blob the route would do nothing and return success, so the HAL would never be asked.
  AddBlob("a", DATA_TYPE_INT16, {2}, mapping::STP_SCALAR_CONSTANT_MEMORY, 0);
  EXPECT_DEATH(ParameterUtils::TransferArrayParametersForVisa(device_->hal(), Application()),
               "Named buffers are not supported in hardware HAL");
}

// Named buffers live in STP memory only; a stored blob placed elsewhere stops
// before the HAL is asked for one.
TEST_F(ParameterUploadDeathTest, VirtualInstructionSetRouteRefusesAnotherNodeType) {
  // Built by hand because AddBlob places its blobs in an STP. No host memory is allocated, since
  // the node type is checked before anything is read from the blob.
  auto blob = std::make_unique<mapping::DataBlob>("lb.data", "lb");
  blob->set_data_type(DATA_TYPE_INT16);
  blob->set_dimensions(1);
  blob->set_extent(0, 2);
  mapping::IpuMemoryLocation location;
  location.memory_identifier.node.node_type = mapping::LBP_NODE;
  location.memory_identifier.node.id = 0;
  location.memory_identifier.type = mapping::STP_SCALAR_CONSTANT_MEMORY;
  blob->AddLocation(location);
  Application()->AddDataBlob(std::move(blob));
  EXPECT_DEATH(ParameterUtils::TransferArrayParametersForVisa(device_->hal(), Application()),
               "parameter_upload\\.cc:[0-9]+ Check failed: "
               "STP_NODE == memory_identifier\\.node\\.type \n");
}

}  // namespace
