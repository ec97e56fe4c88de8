/*
 * Builds small pipeline graphs for tests, each around one feature such as a stencil read, a local
 * buffer or a gather. A builder creates stages and buffers, then Write and Read connect them, so
 * data runs from a DMA stage through buffers and compute stages to an output DMA stage. Finish()
 * comes after the last edge and attribute, except in the cyclic graph, which is returned without
 * it. The returned builder is owned by the caller, and the stage and buffer pointers used here
 * come from it.
 */
#include "compiler/representation/testing/fixtures.h"

namespace representation_testing {
namespace {

// Bounds are inclusive, so this is 64 by 32 pixels, matching the default DMA size below. Change
// both together.
const base::ImageRegion kImage(0, 63, 0, 31);

DmaSpec InputDma(const std::string& name, int64_t width = 64, int64_t height = 32) {
  DmaSpec fields;
  fields.name = name;
  fields.is_input = true;
  fields.outside_name = name + "_image";
  fields.width = width;
  fields.height = height;
  return fields;
}

DmaSpec OutputDma(const std::string& name, int64_t width = 64, int64_t height = 32) {
  // Shares the input's fields, including the "_image" suffix of the outside name; just the
  // direction differs.
  DmaSpec fields = InputDma(name, width, height);
  fields.is_input = false;
  return fields;
}

// A full-width line buffer of 8 rows over `region`, one component.
PipelineBuffer* Sized(PipelineBuffer* buffer, const base::ImageRegion& region) {
  // The buffer is returned so that creation and sizing can be written as one expression.
  buffer->set_image_region(region);
  buffer->set_components(base::Range(0, 0));
  buffer->set_preferred_size(LinebufferSize::Fullwidth(8, 2));
  return buffer;
}

// in -> input -> <stage> ; <stage> -> output -> out, with the regions of the image.
void AddInputAndOutput(PipelineBuilder* b, PipelineStage* stage, const Edge& read,
                       const base::ImageRegion& input_region, const DmaSpec& in,
                       const BufferSpec& input) {
  // input_region may be larger than the image, since it covers what the stage reads, whereas the
  // output side is fixed to kImage. The transfer size in `in` is separate and is not derived from
  // the region.
  PipelineStage* dma_in = b->AddDmaStage(in);
  dma_in->set_image_region(input_region);
  PipelineBuffer* input_buffer = Sized(b->AddBuffer(input), input_region);
  b->Write(dma_in, input_buffer);
  b->Read(stage, input_buffer, read);
  PipelineBuffer* output = Sized(b->AddBuffer(BufferNamed("output")), kImage);
  b->Write(stage, output);
  PipelineStage* dma_out = b->AddDmaStage(OutputDma("out"));
  dma_out->set_image_region(kImage);
  b->Read(dma_out, output);
}

}  // namespace

// The plainest graph: one stage with a default edge, so input and output regions are equal.
std::unique_ptr<PipelineBuilder> MakeCopyPipeline() {
  auto b = std::make_unique<PipelineBuilder>();
  PipelineStage* copy = b->AddComputeStage("copy");
  copy->set_image_region(kImage);
  AddInputAndOutput(b.get(), copy, Edge(), kImage, InputDma("in"), BufferNamed("input"));
  b->Finish();
  return b;
}

std::unique_ptr<PipelineBuilder> MakeStencilPipeline() {
  auto b = std::make_unique<PipelineBuilder>();
  PipelineStage* blur = b->AddComputeStage("blur", 1, 16, 4);
  blur->set_image_region(kImage);
  b->SetAlignment(blur, 4, 4, 0, 0);
  BufferSpec input = BufferNamed("input");
  input.padding.method = hardware::MIRROR_IMAGE;
  // Pixels outside the image come from mirroring, which the reads beyond its border rely on.
  input.padding.padding_region = kImage;
  Edge read = OffsetEdge(-1, 1, -1, 1);
  // The offsets -1..1 widen the image 0..63 by 0..31 to -1..64 by -1..32.
  read.access_region = base::ImageRegion(-1, 64, -1, 32);
  read.min_iteration = 1;
  // The input region is the access region grown to the 4 by 4 alignment: x -1..64 becomes -4..67
  // (72 wide) and y -1..32 becomes -4..35 (40 high). The DMA still transfers 64 by 32.
  AddInputAndOutput(b.get(), blur, read, base::ImageRegion(-4, 67, -4, 35), InputDma("in"), input);
  b->Finish();
  return b;
}

std::unique_ptr<PipelineBuilder> MakeDownsamplePipeline() {
  auto b = std::make_unique<PipelineBuilder>();
  PipelineStage* down = b->AddComputeStage("down");
  down->set_image_region(kImage);
  Edge read = ScaledEdge(2, 1, 2, 1);
  // Offsets 0..1 with scale 2 make pixel p read 2p and 2p + 1, so the last column 63 reaches 2 *
  // 63 + 1 = 127 and the last row 31 reaches 63. Hence the 128 by 64 input.
  read.offset_x[1] = 1;
  read.offset_y[1] = 1;
  AddInputAndOutput(b.get(), down, read, base::ImageRegion(0, 127, 0, 63), InputDma("in", 128, 64),
                    BufferNamed("input"));
  b->Finish();
  return b;
}

std::unique_ptr<PipelineBuilder> MakeTwoReaderPipeline() {
  auto b = std::make_unique<PipelineBuilder>();
  PipelineStage* in = b->AddDmaStage(InputDma("in"));
  PipelineBuffer* input = Sized(b->AddBuffer(BufferNamed("input")), kImage);
  b->Write(in, input);
  // Both stages read the same input buffer but write their own. `side` is a std::string so that
  // the names can be joined with +.
  for (const std::string side : {"left", "right"}) {
    PipelineStage* stage = b->AddComputeStage(side);
    stage->set_image_region(kImage);
    b->Read(stage, input);
    PipelineBuffer* output = Sized(b->AddBuffer(BufferNamed(side + "_out")), kImage);
    b->Write(stage, output);
    b->Read(b->AddDmaStage(OutputDma("out_" + side)), output);
  }
  b->Finish();
  return b;
}

std::unique_ptr<PipelineBuilder> MakeAccumulatorPipeline() {
  auto b = std::make_unique<PipelineBuilder>();
  PipelineStage* in = b->AddDmaStage(InputDma("in"));
  PipelineBuffer* input = Sized(b->AddBuffer(BufferNamed("input")), kImage);
  b->Write(in, input);
  PipelineStage* sum = b->AddComputeStage("sum");
  sum->set_image_region(kImage);
  b->Read(sum, input);
  PipelineBuffer* acc = Sized(b->AddBuffer(BufferNamed("acc", PipelineBuffer::ACCUM)), kImage);
  b->Write(sum, acc);
  // The stage reads the buffer it also writes, which forms a loop through one stage; the output
  // DMA is a second reader.
  b->Read(sum, acc);
  b->Read(b->AddDmaStage(OutputDma("out")), acc);
  b->Finish();
  return b;
}

std::unique_ptr<PipelineBuilder> MakeLocalBufferPipeline() {
  auto b = std::make_unique<PipelineBuilder>();
  // The stage is created before the DMA stage that feeds it, so creation order differs from data
  // order.
  PipelineStage* produce = b->AddComputeStage("produce");
  produce->set_image_region(kImage);
  PipelineStage* in = b->AddDmaStage(InputDma("in"));
  PipelineBuffer* input = Sized(b->AddBuffer(BufferNamed("input")), kImage);
  b->Write(in, input);
  b->Read(produce, input);
  // Unlike the other buffers, the local one gets no region, components or preferred size.
  PipelineBuffer* scratch = b->AddBuffer(BufferNamed("scratch", PipelineBuffer::LOCAL));
  b->Write(produce, scratch);
  PipelineStage* consume = b->AddComputeStage("consume");
  consume->set_image_region(kImage);
  b->Read(consume, scratch);
  PipelineBuffer* output = Sized(b->AddBuffer(BufferNamed("output")), kImage);
  b->Write(consume, output);
  b->Read(b->AddDmaStage(OutputDma("out")), output);
  b->Finish();
  return b;
}

std::unique_ptr<PipelineBuilder> MakeGatherPipeline() {
  auto b = std::make_unique<PipelineBuilder>();
  PipelineStage* coords_in = b->AddDmaStage(InputDma("coords_in", 16, 4));
  PipelineBuffer* coords =
      Sized(b->AddBuffer(BufferNamed("coords")), base::ImageRegion(0, 15, 0, 3));
  b->Write(coords_in, coords);
  PipelineStage* gather = b->AddComputeStage("gather");
  gather->set_image_region(base::ImageRegion(0, 15, 0, 3));
  b->Read(gather, coords);
  PipelineBuffer* gather_coords =
      Sized(b->AddBuffer(BufferNamed("gather_coords")), base::ImageRegion(0, 15, 0, 3));
  b->Write(gather, gather_coords);
  DmaSpec coordinate_transfer = OutputDma("coordinate_transfer", 16, 4);
  PipelineStage* to_fifo = b->AddDmaStage(coordinate_transfer);
  b->Read(to_fifo, gather_coords);
  DmaSpec data_transfer = InputDma("data_transfer", 16, 4);
  PipelineStage* from_fifo = b->AddDmaStage(data_transfer);
  // No buffer joins the two transfers: the shared fifo_id 3 is their sole link, so both must carry
  // the same number. The output transfer sends coordinates and the input transfer brings data.
  for (PipelineStage* stage : {to_fifo, from_fifo}) {
    DmaOperation* op = stage->dma_operation();
    op->gather_mode = true;
    op->gather_channel_info.fifo_id = 3;
    op->gather_channel_info.type =
        stage == to_fifo ? GatherChannelInfo::kGatherCoordinate : GatherChannelInfo::kGatherData;
  }
  PipelineBuffer* data = Sized(b->AddBuffer(BufferNamed("data")), base::ImageRegion(0, 15, 0, 3));
  b->Write(from_fifo, data);
  PipelineStage* use = b->AddComputeStage("use");
  use->set_image_region(base::ImageRegion(0, 15, 0, 3));
  b->Read(use, data);
  PipelineBuffer* output =
      Sized(b->AddBuffer(BufferNamed("output")), base::ImageRegion(0, 15, 0, 3));
  b->Write(use, output);
  b->Read(b->AddDmaStage(OutputDma("out", 16, 4)), output);
  b->Finish();
  return b;
}

std::unique_ptr<PipelineBuilder> MakeMipiInputPipeline() {
  auto b = std::make_unique<PipelineBuilder>();
  PipelineStage* copy = b->AddComputeStage("copy");
  copy->set_image_region(kImage);
  AddInputAndOutput(b.get(), copy, Edge(), kImage, InputDma("mipi_in"), BufferNamed("input"));
  // The helper does not return the DMA stage, so it is looked up by name, before Finish().
  b->stage("mipi_in")->set_mipi_attribute(1);
  b->Finish();
  return b;
}

std::unique_ptr<PipelineBuilder> MakeCyclicPipeline() {
  auto b = std::make_unique<PipelineBuilder>();
  PipelineStage* a = b->AddComputeStage("a");
  // The variable is `c` because `b` is the builder; the stage itself is named "b".
  PipelineStage* c = b->AddComputeStage("b");
  PipelineBuffer* ab = b->AddBuffer(BufferNamed("ab"));
  PipelineBuffer* ba = b->AddBuffer(BufferNamed("ba"));
  b->Write(a, ab);
  b->Read(c, ab);
  b->Write(c, ba);
  b->Read(a, ba);
  // The edges close a ring a -> ab -> b -> ba -> a. Finish() is not called here, so a test
  // receives the graph with the cycle still unprocessed.
  return b;
}

}  // namespace representation_testing
