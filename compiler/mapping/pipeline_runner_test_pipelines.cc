/*
 * Builds small image pipelines for tests and captures log messages while tests run. Each Make
 * function creates its own builder, adds stages and buffers with their regions, links them with
 * Write and Read, and calls Finish last, once code, padding and access lists are in place. Some
 * pipelines get instruction lists through SetCode, which fixes the order of their loads and
 * stores. The log capture sets the verbose levels, registers itself as a sink, and on destruction
 * removes itself and sets the levels to 0.
 */
#include "compiler/mapping/pipeline_runner_test_pipelines.h"

#include <utility>

#include "base/vlog_is_on.h"
#include "compiler/representation/program_properties.h"

namespace sizing_testing {
namespace {

using representation_testing::BufferNamed;
using representation_testing::DmaSpec;
using representation_testing::Edge;
using representation_testing::OffsetEdge;
using representation_testing::ScaledEdge;

// The buffer name goes in as an input operand even for a store, so only the properties word tells
// the kinds of access apart.
std::unique_ptr<Instruction> Access(const std::string& buffer, uint32_t properties) {
  auto instruction = std::make_unique<Instruction>(1, properties);
  instruction->AddInputOperand(std::make_unique<Operand>(buffer, 0, 0));
  return instruction;
}

DmaSpec Dma(const std::string& name, bool is_input, int64_t width, int64_t height) {
  DmaSpec dma;
  dma.name = name;
  dma.is_input = is_input;
  dma.outside_name = name + "_image";
  dma.width = width;
  dma.height = height;
  return dma;
}

PipelineStage* AddDma(PipelineBuilder* b, const std::string& name, bool is_input,
                      const base::ImageRegion& region) {
  // Region bounds are inclusive, hence the + 1: kImage, columns 0 to 63 and rows 0 to 31, gives a
  // 64 x 32 transfer.
  PipelineStage* stage = b->AddDmaStage(
      Dma(name, is_input, region.right - region.left + 1, region.bottom - region.top + 1));
  stage->set_image_region(region);
  return stage;
}

PipelineStage* AddCompute(PipelineBuilder* b, const std::string& name,
                          const base::ImageRegion& region) {
  PipelineStage* stage = b->AddComputeStage(name);
  stage->set_image_region(region);
  return stage;
}

PipelineBuffer* AddBuffer(PipelineBuilder* b, const std::string& name,
                          const base::ImageRegion& region,
                          PipelineBuffer::Kind kind = PipelineBuffer::INOUT) {
  PipelineBuffer* buffer = b->AddBuffer(BufferNamed(name, kind));
  buffer->set_image_region(region);
  buffer->set_components(base::Range(0, 0));
  return buffer;
}

const base::ImageRegion kImage(0, 63, 0, 31);

}  // namespace

std::unique_ptr<Instruction> Load(const std::string& buffer) {
  return Access(buffer, 0x80 | 0x40000);
}
std::unique_ptr<Instruction> Store(const std::string& buffer) { return Access(buffer, 0x1000); }
// Has both bits of Load plus bit 19, so a check for the load bits alone also matches an
// accumulate.
std::unique_ptr<Instruction> Accumulate(const std::string& buffer) {
  return Access(buffer, 0x80 | 0x40000 | 0x80000);
}

void SetCode(PipelineStage* stage, std::vector<std::unique_ptr<Instruction>> code) {
  Program* program = stage->program();
  program->set_code_form(0);
  for (auto& instruction : code) program->AddCode(std::move(instruction));
}

std::unique_ptr<PipelineBuilder> MakeStencil() {
  auto b = std::make_unique<PipelineBuilder>();
  PipelineStage* in = AddDma(b.get(), "in", true, kImage);
  PipelineStage* blur = AddCompute(b.get(), "blur", kImage);
  PipelineStage* out = AddDma(b.get(), "out", false, kImage);
  PipelineBuffer* input = AddBuffer(b.get(), "input", kImage);
  PipelineBuffer* output = AddBuffer(b.get(), "output", kImage);
  b->Write(in, input);
  // Pixel (x, y) of "output" needs input columns x - 1 to x + 1 and rows y - 1 to y + 1, one row
  // beyond its own.
  b->Read(blur, input, OffsetEdge(-1, 1, -1, 1));
  b->Write(blur, output);
  b->Read(out, output);
  b->Finish();
  return b;
}

std::unique_ptr<PipelineBuilder> MakeDownsample() {
  auto b = std::make_unique<PipelineBuilder>();
  const base::ImageRegion large(0, 127, 0, 63);
  PipelineStage* in = AddDma(b.get(), "in", true, large);
  PipelineStage* down = AddCompute(b.get(), "down", kImage);
  PipelineStage* out = AddDma(b.get(), "out", false, kImage);
  PipelineBuffer* input = AddBuffer(b.get(), "input", large);
  PipelineBuffer* output = AddBuffer(b.get(), "output", kImage);
  b->Write(in, input);
  // With the end offsets raised to 1, output column x reads input columns 2x and 2x + 1. Column 63
  // thus reads 126 and 127, the last ones of the large image, and row 31 reads rows 62 and 63.
  Edge read = ScaledEdge(2, 1, 2, 1);
  read.offset_x[1] = 1;
  read.offset_y[1] = 1;
  b->Read(down, input, read);
  b->Write(down, output);
  b->Read(out, output);
  b->Finish();
  return b;
}

std::unique_ptr<PipelineBuilder> MakeSelfAccumulator() {
  auto b = std::make_unique<PipelineBuilder>();
  PipelineStage* in = AddDma(b.get(), "in", true, kImage);
  PipelineStage* sum = AddCompute(b.get(), "sum", kImage);
  PipelineStage* out = AddDma(b.get(), "out", false, kImage);
  PipelineBuffer* input = AddBuffer(b.get(), "input", kImage);
  PipelineBuffer* acc = AddBuffer(b.get(), "acc", kImage, PipelineBuffer::ACCUM);
  PipelineBuffer* output = AddBuffer(b.get(), "output", kImage);
  b->Write(in, input);
  b->Read(sum, input);
  b->Write(sum, acc);
  b->Read(sum, acc);
  b->Write(sum, output);
  b->Read(out, output);
  b->Finish();
  return b;
}

std::unique_ptr<PipelineBuilder> MakeDiamond() {
  auto b = std::make_unique<PipelineBuilder>();
  PipelineStage* in = AddDma(b.get(), "in", true, kImage);
  PipelineStage* pre = AddCompute(b.get(), "pre", kImage);
  PipelineStage* join = AddCompute(b.get(), "join", kImage);
  PipelineStage* out = AddDma(b.get(), "out", false, kImage);
  PipelineBuffer* input = AddBuffer(b.get(), "input", kImage);
  PipelineBuffer* mid = AddBuffer(b.get(), "mid", kImage);
  PipelineBuffer* output = AddBuffer(b.get(), "output", kImage);
  b->Write(in, input);
  // To produce row y of "mid", "pre" needs input rows y to y + 4, while "join" still needs row y
  // of the same buffer. At y = 0 the input must therefore hold rows 0 to 4 together.
  b->Read(pre, input, OffsetEdge(0, 0, 0, 4));
  b->Write(pre, mid);
  b->Read(join, mid);
  b->Read(join, input);
  b->Write(join, output);
  b->Read(out, output);
  std::vector<std::unique_ptr<Instruction>> pre_code;
  pre_code.push_back(Load("input"));
  pre_code.push_back(Store("mid"));
  SetCode(pre, std::move(pre_code));
  std::vector<std::unique_ptr<Instruction>> join_code;
  // Loading "mid" first makes "join" depend on "pre" before it takes anything from "input";
  // swapping the two loads would change that.
  join_code.push_back(Load("mid"));
  join_code.push_back(Load("input"));
  join_code.push_back(Store("output"));
  SetCode(join, std::move(join_code));
  b->Finish();
  return b;
}

std::unique_ptr<PipelineBuilder> MakeSplitDiamond() {
  auto b = std::make_unique<PipelineBuilder>();
  PipelineStage* in = AddDma(b.get(), "in", true, kImage);
  PipelineStage* pre = AddCompute(b.get(), "pre", kImage);
  PipelineStage* join = AddCompute(b.get(), "join", kImage);
  PipelineStage* out = AddDma(b.get(), "out", false, kImage);
  PipelineBuffer* ahead = AddBuffer(b.get(), "ahead", kImage);
  PipelineBuffer* input = AddBuffer(b.get(), "input", kImage);
  PipelineBuffer* mid = AddBuffer(b.get(), "mid", kImage);
  PipelineBuffer* output = AddBuffer(b.get(), "output", kImage);
  hardware::PaddingParameter symmetric;
  symmetric.method = hardware::SYMMETRIC;
  symmetric.value_or_period = 2;
  // Only "input" is missing from this list. Padding it as well would leave no buffer that can
  // slide.
  for (PipelineBuffer* buffer : {ahead, mid, output}) buffer->SetPadding(symmetric);
  b->Write(in, ahead);
  b->Write(in, input);
  b->Read(pre, ahead, OffsetEdge(0, 0, 0, 4));
  b->Write(pre, mid);
  b->Read(join, mid);
  b->Read(join, input);
  b->Write(join, output);
  b->Read(out, output);
  std::vector<std::unique_ptr<Instruction>> pre_code;
  pre_code.push_back(Load("ahead"));
  pre_code.push_back(Store("mid"));
  SetCode(pre, std::move(pre_code));
  std::vector<std::unique_ptr<Instruction>> join_code;
  join_code.push_back(Load("mid"));
  join_code.push_back(Load("input"));
  join_code.push_back(Store("output"));
  SetCode(join, std::move(join_code));
  b->Finish();
  return b;
}

std::unique_ptr<PipelineBuilder> MakeMappedCycle() {
  auto b = std::make_unique<PipelineBuilder>();
  PipelineStage* a = AddCompute(b.get(), "a", kImage);
  // The stage named "b" is held in c, because b is the builder.
  PipelineStage* c = AddCompute(b.get(), "b", kImage);
  PipelineBuffer* ab = AddBuffer(b.get(), "ab", kImage);
  PipelineBuffer* ba = AddBuffer(b.get(), "ba", kImage);
  b->Write(a, ab);
  b->Read(c, ab);
  b->Write(c, ba);
  b->Read(a, ba);
  for (PipelineStage* stage : {a, c}) {
    stage->program()->properties().SetIntegerProperty(representation::kMappedStpId, 1);
  }
  for (PipelineBuffer* buffer : {ab, ba}) buffer->preferred_mapping().address.pool_id = 0;
  // In each list the numbers 0 and 1 belong to the buffer the stage reads and 2 and 3 to the one
  // it writes, although the entries themselves alternate between the buffers. Both stages thus
  // read first, and each waits for data the other has yet to write.
  b->SetAccessLists(a, {}, {{"ba", 0}, {"ab", 2}, {"ba", 1}, {"ab", 3}});
  b->SetAccessLists(c, {}, {{"ab", 0}, {"ba", 2}, {"ab", 1}, {"ba", 3}});
  b->Finish();
  return b;
}

std::unique_ptr<PipelineBuilder> MakeStencilChain(int num_stages, int64_t width, int64_t height) {
  auto b = std::make_unique<PipelineBuilder>();
  const base::ImageRegion image(0, width - 1, 0, height - 1);
  PipelineStage* previous = AddDma(b.get(), "in", true, image);
  // Runs num_stages + 1 times, as the chain has one more buffer than compute stages. With
  // num_stages = 2: in -> buffer0 -> stage0 -> buffer1 -> stage1 -> buffer2 -> out. With 0, "out"
  // reads buffer0 directly.
  for (int i = 0; i <= num_stages; ++i) {
    PipelineBuffer* buffer = AddBuffer(b.get(), "buffer" + std::to_string(i), image);
    b->Write(previous, buffer);
    if (i == num_stages) {
      b->Read(AddDma(b.get(), "out", false, image), buffer);
    } else {
      previous = AddCompute(b.get(), "stage" + std::to_string(i), image);
      b->Read(previous, buffer, OffsetEdge(-1, 1, -1, 1));
    }
  }
  b->Finish();
  return b;
}

ScopedVlogCapture::ScopedVlogCapture(std::vector<std::string> modules, int32_t level)
    : modules_(std::move(modules)) {
  for (const std::string& module : modules_) base_logging::SetVLogLevel(module.c_str(), level);
  base_logging::AddLogSink(this);
}

ScopedVlogCapture::~ScopedVlogCapture() {
  // The sink goes first, so that no message reaches the object once its members start to be
  // destroyed. The levels end at 0 whatever they were before the capture.
  base_logging::RemoveLogSink(this);
  for (const std::string& module : modules_) base_logging::SetVLogLevel(module.c_str(), 0);
}

// Keeps every message the sink is given, with no check against modules_. The text is copied by its
// length, so it stays readable after the log call.
void ScopedVlogCapture::Send(const base_logging::LogMessageData& data) {
  messages.emplace_back(data.verbosity, std::string(data.message, data.message_length));
}

std::vector<std::string> ScopedVlogCapture::TextsAt(int32_t verbosity) const {
  std::vector<std::string> texts;
  for (const auto& [level, text] : messages) {
    if (level == verbosity) texts.push_back(text);
  }
  return texts;
}

// A substring test: an empty text matches as soon as one message has that verbosity.
bool ScopedVlogCapture::Contains(int32_t verbosity, const std::string& text) const {
  for (const auto& [level, message] : messages) {
    if (level == verbosity && message.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace sizing_testing
