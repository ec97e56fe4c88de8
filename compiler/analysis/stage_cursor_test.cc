#include "compiler/analysis/stage_cursor.h"

#include <sstream>

#include "compiler/mapping/pipeline_runner_test_pipelines.h"
#include "compiler/representation/testing/pipeline_builder.h"
#include "gtest/gtest.h"

namespace {

using representation_testing::BufferNamed;
using representation_testing::DmaSpec;
using representation_testing::Edge;
using representation_testing::PipelineBuilder;

std::string Text(const StageCursor& cursor) {
  std::ostringstream os;
  os << cursor;
  return os.str();
}

// A DMA stage (stride 16 x `stride_y`) over `region` writing "buffer", read
// by compute stage "reader" (stride 16 x 4) through `read`.
struct CursorFixture {
  CursorFixture(int32_t stride_y, const base::ImageRegion& region, const Edge& read = Edge()) {
    DmaSpec fields;
    fields.name = "dma";
    fields.stride_y = stride_y;
    dma = b.AddDmaStage(fields);
    dma->set_image_region(region);
    reader = b.AddComputeStage("reader");
    reader->set_image_region(base::ImageRegion(0, 63, 0, 31));
    buffer = b.AddBuffer(BufferNamed("buffer"));
    buffer->set_image_region(region);
    b.Write(dma, buffer);
    program_buffer = b.Read(reader, buffer, read);
  }
  PipelineBuilder b;
  PipelineStage* dma;
  PipelineStage* reader;
  PipelineBuffer* buffer;
  ProgramBuffer* program_buffer;
};

TEST(StageCursorTest, DmaCursorStepsByItsStride) {
  CursorFixture f(8, base::ImageRegion(0, 63, 16, 47));
  std::unique_ptr<StageCursor> cursor = CreateWriteCursor(false, f.dma, f.buffer, false);
  EXPECT_EQ(Text(*cursor), "s(16:23),b(16:23)[8]");
  EXPECT_EQ(cursor->program_buffer(), nullptr);
  EXPECT_EQ(cursor->NextAccessRange(), base::Range(24, 31));
  EXPECT_EQ(cursor->PreviousAccessRange(), base::Range(8, 15));
  EXPECT_EQ(cursor->iteration(), 0);
  EXPECT_TRUE(cursor->fresh());
  cursor->Advance();
  EXPECT_EQ(cursor->access_range(), base::Range(24, 31));
  EXPECT_EQ(cursor->iteration(), 1);
  EXPECT_FALSE(cursor->fresh());
  EXPECT_EQ(cursor->AccessStride(), 8);
}

TEST(StageCursorTest, MinimumIterationMovesTheStartAlongXOnly) {
  Edge read;
  read.min_iteration = -2;
  CursorFixture f(4, base::ImageRegion(0, 63, 0, 31), read);
  // Along x: two strides of 16 left of the first step 0..15.
  std::unique_ptr<StageCursor> x = CreateReadCursor(true, f.reader, f.buffer, false);
  EXPECT_EQ(Text(*x), "s(-32:-17),b(-32:-17)[16]");
  EXPECT_EQ(x->iteration(), -2);
  std::unique_ptr<StageCursor> y = CreateReadCursor(false, f.reader, f.buffer, false);
  EXPECT_EQ(Text(*y), "s(0:3),b(0:3)[4]");
  EXPECT_EQ(y->iteration(), 0);
  // Skipping to the buffer walks the x cursor up to its first column.
  std::unique_ptr<StageCursor> skipped = CreateReadCursor(true, f.reader, f.buffer, true);
  EXPECT_EQ(Text(*skipped), "s(0:15),b(0:15)[16]");
}

TEST(StageCursorTest, AccessRangeFromTheMappingOrFromTheAccessRegion) {
  // No access region: the read mapping of the position (offsets -1..1).
  CursorFixture mapped(4, base::ImageRegion(0, 63, 0, 31),
                       representation_testing::OffsetEdge(-1, 1, -1, 1));
  EXPECT_EQ(Text(*CreateReadCursor(false, mapped.reader, mapped.buffer, false)),
            "s(0:3),b(-1:4)[4]");
  // A set access region (-1..16 x -2..5 for one step) is shifted by the
  // position's start and mapped: y 0 + (-2) - 1 (the min offset) .. + 8 rows.
  Edge read = representation_testing::OffsetEdge(-1, 1, -1, 1);
  read.access_region = base::ImageRegion(-1, 16, -2, 5);
  CursorFixture region(4, base::ImageRegion(0, 63, 0, 31), read);
  std::unique_ptr<StageCursor> cursor =
      CreateReadCursor(false, region.reader, region.buffer, false);
  EXPECT_EQ(Text(*cursor), "s(0:3),b(-3:4)[4]");
  cursor->Advance();
  EXPECT_EQ(Text(*cursor), "s(4:7),b(1:8)[4]");
}

TEST(StageCursorDeathTest, PartlySetAccessRegionIsFatal) {
  Edge read;
  read.access_region = base::ImageRegion(0, 5, 0, -1);
  CursorFixture f(4, base::ImageRegion(0, 63, 0, 31), read);
  EXPECT_DEATH(CreateReadCursor(false, f.reader, f.buffer, false),
               "Access region partially set: \\(0,5:0,-1\\)");
}

TEST(StageCursorTest, SyncToStopsAtTheLastAccessNotPassingTheOther) {
  CursorFixture f(4, base::ImageRegion(0, 63, 0, 31),
                  representation_testing::OffsetEdge(0, 0, -1, 1));
  std::unique_ptr<StageCursor> writer = CreateWriteCursor(false, f.dma, f.buffer, false);
  std::unique_ptr<StageCursor> same = CreateWriteCursor(false, f.dma, f.buffer, false);
  same->SyncTo(*writer);
  EXPECT_EQ(same->iteration(), 0);
  EXPECT_EQ(same->access_range(), writer->access_range());
  // Writer at 8..11; the reader's accesses -1..4, 3..8, 7..12: the last
  // that does not end below 11 is 3..8.
  writer->Advance();
  writer->Advance();
  std::unique_ptr<StageCursor> reader = CreateReadCursor(false, f.reader, f.buffer, false);
  reader->SyncTo(*writer);
  EXPECT_EQ(Text(*reader), "s(4:7),b(3:8)[4]");
  EXPECT_EQ(reader->iteration(), 1);
}

TEST(StageCursorDeathTest, StepsThatDoNotMoveAreFatalInsteadOfLoopingForever) {
  // A stored divisor of 0 maps every position to line 0: skipping to a
  // buffer starting at 16 would never end.
  CursorFixture f(4, base::ImageRegion(0, 63, 16, 47));
  f.program_buffer->divisor_y_ = 0;
  EXPECT_DEATH(CreateReadCursor(false, f.reader, f.buffer, true),
               "cursor of stage1\\(reader\\).* does not move forward");
  std::unique_ptr<StageCursor> reader = CreateReadCursor(false, f.reader, f.buffer, false);
  std::unique_ptr<StageCursor> writer = CreateWriteCursor(false, f.dma, f.buffer, false);
  EXPECT_DEATH(reader->SyncTo(*writer), "does not move forward");
}

}  // namespace
