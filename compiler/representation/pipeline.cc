/*
 * Implements the pipeline graph: stages that run a program or a DMA operation, linked through
 * buffers that list their writers and readers. Pipeline creates and owns the nodes, hands out
 * their ids and keeps typed lists of them. Graph questions such as producers, consumers and the
 * unique writer are answered by walking the links between stages and buffers, while program
 * details are looked up through the buffer's program name. The mapping functions build on these
 * answers to decide what needs hardware resources, and the dumps are usable before sizes are
 * computed.
 */
#include "compiler/representation/pipeline.h"

#include <algorithm>
#include <limits>
#include <sstream>

#include "base/logging.h"
#include "base/math_helpers.h"
#include "compiler/representation/arithmetic.h"

namespace {

// The line-buffer bytes a dump shows: 0 for an empty region, and for empty
// components (not yet computed), so that a dump inside a failure message
// never fails itself.
int32_t DumpedLinebufferBytes(const PipelineBuffer* buffer) {
  if (!buffer->image_region().IsValid() || buffer->components().IsEmpty()) return 0;
  return ComputeLinebufferSize(buffer->preferred_size(), buffer->image_region(),
                               buffer->components());
}

// Compares by pointer identity; two buffers with the same name are still different items.
template <typename T>
bool Contains(const std::vector<T*>& list, const T* item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

// ---------------------------------------------------------------- nodes

void PipelineNode::SetIpuNode(mapping::IpuNode* node, int32_t slice_id) {
  // The slot must exist already: ResizeIpuNodes has to run before nodes are assigned.
  CHECK_LT(slice_id, ipu_nodes_.size());
  ipu_nodes_[slice_id] = node;
}

void PipelineNode::ClearIpuNode(int32_t slice_id) {
  CHECK_LT(slice_id, ipu_nodes_.size());
  // Only empties the slot; the table keeps its length, so the other slice ids stay valid.
  ipu_nodes_[slice_id] = nullptr;
}

// Entries that still fit are kept, new ones start as null, and those beyond a smaller slice count
// are dropped.
void PipelineNode::ResizeIpuNodes() { ipu_nodes_.resize(num_slices(), nullptr); }

// ------------------------------------------------------ dependency map

void BufferDependencyMap::Reset(const PipelineStage* stage) {
  // Starts from the widest assumption, that each output depends on each input: inputs x and y with
  // output p give p: {x, y}. The merged case is refused before any state changes.
  CHECK(!stage->is_merged());
  owner_ = stage;
  dependencies_.clear();
  for (const PipelineBuffer* output : stage->output_buffers()) {
    std::vector<std::string>& inputs = dependencies_[output->program_buffer_name()];
    // The map was just emptied, so this matters only when two outputs share a program buffer name;
    // it keeps the inputs from being listed twice.
    inputs.clear();
    for (const PipelineBuffer* input : stage->input_buffers()) {
      inputs.push_back(input->program_buffer_name());
    }
  }
}

// An output not seen before gets its entry here. Naming the same input twice for one output is
// fatal, which keeps the lists free of duplicates.
void BufferDependencyMap::AddDependency(const std::string& input, const std::string& output) {
  std::vector<std::string>& input_names = dependencies_[output];
  CHECK(std::find(input_names.begin(), input_names.end(), input) == input_names.end());
  input_names.push_back(input);
}

std::vector<PipelineBuffer*> BufferDependencyMap::GetInputBuffers(
    const PipelineBuffer* output) const {
  std::vector<PipelineBuffer*> inputs;
  const auto it = dependencies_.find(output->program_buffer_name());
  // An unknown output simply has no inputs. The owner is checked only after this, so a map that
  // was never Reset can still answer for such an output.
  if (it == dependencies_.end()) return inputs;
  CHECK(owner_ != nullptr);
  for (const std::string& name : it->second) {
    // Only names are stored, so they are resolved against the owner's inputs at the time of the
    // call. A name that no longer matches an input is fatal.
    PipelineBuffer* buffer = owner_->FindInputBuffer(name);
    CHECK(buffer);
    inputs.push_back(buffer);
  }
  return inputs;
}

// -------------------------------------------------------------- stages

PipelineStage::PipelineStage(int32_t stage_id, Kind kind, Program* program,
                             DmaOperation* dma_operation)
    : PipelineNode("stage" + std::to_string(stage_id)),
      stage_id_(stage_id),
      kind_(kind),
      program_(program),
      dma_operation_(dma_operation) {}

// The kind is tested first because a compute stage holds a null dma_operation_.
bool PipelineStage::IsSkipConfigureDmaStage() const {
  return IsDmaStage() && dma_operation_->skip_configure;
}

// Fatal on a DMA stage, so callers test the kind first. After DeletePrograms it returns null for a
// compute stage.
Program* PipelineStage::program() const {
  CHECK(!IsDmaStage());
  return program_;
}

DmaOperation* PipelineStage::dma_operation() const {
  CHECK(IsDmaStage());
  return dma_operation_;
}

bool PipelineStage::HasInputBuffer(const PipelineBuffer* buffer) const {
  return Contains(input_buffers_, buffer);
}

bool PipelineStage::HasOutputBuffer(const PipelineBuffer* buffer) const {
  return Contains(output_buffers_, buffer);
}

// The first input with the name wins; null when there is none.
PipelineBuffer* PipelineStage::FindInputBuffer(const std::string& name) const {
  for (PipelineBuffer* buffer : input_buffers_) {
    if (buffer->program_buffer_name() == name) return buffer;
  }
  return nullptr;
}

PipelineBuffer* PipelineStage::FindOutputBuffer(const std::string& name) const {
  for (PipelineBuffer* buffer : output_buffers_) {
    if (buffer->program_buffer_name() == name) return buffer;
  }
  return nullptr;
}

bool PipelineStage::HasImageInputBuffer() const {
  return std::any_of(input_buffers_.begin(), input_buffers_.end(),
                     [](const PipelineBuffer* b) { return b->IsImageBuffer(); });
}

bool PipelineStage::HasImageOutputBuffer() const {
  return std::any_of(output_buffers_.begin(), output_buffers_.end(),
                     [](const PipelineBuffer* b) { return b->IsImageBuffer(); });
}

// One and the same buffer must be an image buffer and have a DMA writer; two inputs meeting one
// condition each do not count.
bool PipelineStage::HasDmaFedImageInput() const {
  return std::any_of(input_buffers_.begin(), input_buffers_.end(), [](const PipelineBuffer* b) {
    return b->IsImageBuffer() && b->HasDmaWriter();
  });
}

// Collects the writers of the inputs in the order they are met. A stage that writes two of the
// inputs appears once, and a stage that reads its own output is not its own producer.
std::vector<PipelineStage*> PipelineStage::GetProducerStages() const {
  std::vector<PipelineStage*> producers;
  for (const PipelineBuffer* buffer : input_buffers_) {
    for (PipelineStage* writer : buffer->writers()) {
      if (writer != this && !Contains(producers, writer)) producers.push_back(writer);
    }
  }
  return producers;
}

// The mirror image of GetProducerStages, going from the outputs to their readers.
std::vector<PipelineStage*> PipelineStage::GetConsumerStages() const {
  std::vector<PipelineStage*> consumers;
  for (const PipelineBuffer* buffer : output_buffers_) {
    for (PipelineStage* reader : buffer->readers()) {
      if (reader != this && !Contains(consumers, reader)) consumers.push_back(reader);
    }
  }
  return consumers;
}

Point32 PipelineStage::GetStride() const {
  if (IsDmaStage()) return Point32{dma_operation_->stride_x, dma_operation_->stride_y};
  return program()->GetTraversalStride();
}

TraversalMethod PipelineStage::GetTraversalMethod() const {
  // A DMA stage has no program to ask, so a raster scan with the operation's strides is made up
  // for it.
  if (IsDmaStage()) {
    TraversalMethod method;
    method.type = TraversalMethod::FIXED_RASTER_SCAN;
    method.stride_x = dma_operation_->stride_x;
    method.stride_y = dma_operation_->stride_y;
    return method;
  }
  return program()->traversal_method();
}

// Converts the stage's stride into the buffer's own coordinates by scaling it like a size: the x
// stride as a width, the y stride as a height. A DMA stage has no program buffer and hence no
// scale, so its stride is returned as it is.
Point32 PipelineStage::GetStrideInBuffer(const PipelineBuffer* buffer) const {
  const Point32 stride = GetStride();
  if (IsDmaStage()) return stride;
  const ProgramBuffer* program_buffer = program()->FindBuffer(buffer->program_buffer_name());
  CHECK(program_buffer) << buffer->DebugString() << " is not a buffer of " << DebugString();
  Extent2D extent;
  extent.width = stride.x;
  extent.height = stride.y;
  const Extent2D scaled = program_buffer->ScaleSize(extent);
  return Point32{scaled.width, scaled.height};
}

// Region bounds are inclusive, hence the + 1, and a partial last step counts as a whole one:
// columns 0 to 9 with stride 4 are 10 wide and take 3 steps. CheckedInt32 guards the narrowing of
// the result.
Point32 PipelineStage::GetIterationCount() const {
  const base::ImageRegion& r = image_region();
  const Point32 stride = GetStride();
  return Point32{base::CheckedInt32(representation::CeilDiv(r.right - r.left + 1, stride.x)),
                 base::CheckedInt32(representation::CeilDiv(r.bottom - r.top + 1, stride.y))};
}

// Inclusive bounds again: left 0 with stride 4 gives columns 0 to 3. The step is not cut to the
// image region, so it can reach past the right or bottom edge of a small one.
base::ImageRegion PipelineStage::GetFirstStepRegion() const {
  const base::ImageRegion& r = image_region();
  const Point32 stride = GetStride();
  return base::ImageRegion(r.left, r.left + stride.x - 1, r.top, r.top + stride.y - 1);
}

// A DMA stage treats its inputs as implicitly updated without exception; a compute stage does so
// only for those named in its program property, and a program lacking the property names none. The
// buffer must be an input of this stage.
bool PipelineStage::IsImplicitUpdateInputBuffer(const PipelineBuffer* input_buffer) const {
  CHECK(HasInputBuffer(input_buffer));
  if (IsDmaStage()) return true;
  const ProgramProperties& properties = program()->properties();
  if (!properties.HasStringProperty(representation::kImplicitUpdateInputBufferList)) return false;
  const std::vector<std::string>& names =
      properties.GetStringProperty(representation::kImplicitUpdateInputBufferList);
  return std::find(names.begin(), names.end(), input_buffer->program_buffer_name()) != names.end();
}

std::string PipelineStage::DebugString() const {
  std::ostringstream os;
  // The kind selects the accessor, since program() is fatal on a DMA stage and dma_operation() on
  // a compute stage.
  os << name() << "(" << (IsComputeStage() ? program()->name() : dma_operation()->name) << ")"
     << (IsComputeStage() ? "[COMPUTE:" : "[DMA:") << image_region() << "]";
  const Point32 stride = GetStride();
  os << ", stride " << stride.x << ":" << stride.y;
  if (IsComputeStage() && program()->HasStartAddressAlignment()) {
    const StartAddressAlignment a = program()->GetStartAddressAlignment();
    os << ", align " << a.x << ":" << a.y << "/" << a.x_offset << ":" << a.y_offset;
  }
  // The split is shown only for an operation with a buffer description and a positive split width.
  if (IsDmaStage() && dma_operation()->buffer_desc != nullptr && dma_operation()->split_width > 0) {
    os << ", split " << dma_operation()->split_width << ":" << dma_operation()->split_boundary;
  }
  return os.str();
}

// ------------------------------------------------------------- buffers

PipelineBuffer::PipelineBuffer(int32_t buffer_id, Kind kind, std::string program_buffer_name)
    : PipelineNode("buffer" + std::to_string(buffer_id)),
      buffer_id_(buffer_id),
      kind_(kind),
      program_buffer_name_(std::move(program_buffer_name)) {}

// The table follows the order of the kinds from INOUT to INST. The parameter is a plain integer,
// so values outside that range can arrive and are fatal.
const char* PipelineBuffer::KindName(int32_t kind) {
  static constexpr const char* kNames[] = {"INOUT", "ACCUM",       "LUT",         "CONST",
                                           "LOCAL", "BLOCK_CONST", "GROUP_LOCAL", "INST"};
  if (kind < INOUT || kind > INST) LOG_UNREACHABLE();
  return kNames[kind];
}

// The unsliced mark and width 0 both mean one slice; width 3 means 1 << 3 = 8. The range check has
// to precede the shift, because shifting by a negative width is undefined.
int64_t PipelineBuffer::num_slices() const {
  const int32_t width = preferred_mapping_.address.slice_id_width;
  if (width == kUnslicedSliceIdWidth) return 1;
  CHECK(width >= 0 && width <= kMaxSliceIdWidth)
      << "Invalid slice-id width " << width << " of buffer " << name() << "("
      << program_buffer_name_ << ")";
  return int64_t{1} << width;
}

// Changes the result of num_slices but leaves the table of IPU nodes at its old length until
// ResizeIpuNodes is called.
void PipelineBuffer::SetSliceIds(int32_t slice_id_width, int32_t slice_id_lsb) {
  preferred_mapping_.address.slice_id_width = slice_id_width;
  preferred_mapping_.address.slice_id_lsb = slice_id_lsb;
}

void PipelineBuffer::SetPadding(const hardware::PaddingParameter& padding) {
  padding_ = padding;
  VLOG(1) << "Setting padding " << padding << " to buffer " << program_buffer_name_;
}

bool PipelineBuffer::HasWriter(const PipelineStage* stage) const {
  return Contains(writers_, stage);
}

bool PipelineBuffer::HasReader(const PipelineStage* stage) const {
  return Contains(readers_, stage);
}

// DMA stages that skip configuration do not count as rivals. With a skipped stage D and a stage S
// as writers, the result is S whichever comes first. If only skipped stages write the buffer, the
// first of them is returned; a buffer with no writer is fatal.
PipelineStage* PipelineBuffer::GetUniqueWriter() const {
  CHECK_LT(0, writers_.size()) << "No writer for buffer " << program_buffer_name_;
  PipelineStage* unique_writer = writers_.front();
  for (PipelineStage* writer : writers_) {
    if (writer == unique_writer || writer->IsSkipConfigureDmaStage()) continue;
    // A replacement is allowed only while the current candidate is a skipped DMA stage, so a
    // second real writer is fatal.
    CHECK(writer == unique_writer || unique_writer->IsSkipConfigureDmaStage())
        << "Multiple writers found that are not skipped dma stages.";
    unique_writer = writer;
  }
  return unique_writer;
}

PipelineStage* PipelineBuffer::GetUniqueReader() const {
  CHECK_EQ(1, readers_.size()) << "Non-unique reader for buffer " << program_buffer_name_;
  return readers_.front();
}

// The index is the reader's rank by stage id, not its place in the list: among readers with ids 5,
// 2 and 9, stage 5 has index 1. The order in which readers were attached thus has no influence. A
// stage that does not read the buffer is fatal.
int32_t PipelineBuffer::GetReaderIndex(const PipelineStage* reader) const {
  bool found = false;
  int32_t index = 0;
  for (const PipelineStage* stage : readers_) {
    if (stage->stage_id() < reader->stage_id()) ++index;
    if (stage->stage_id() == reader->stage_id()) found = true;
  }
  CHECK(found) << "Cannot find reader " << reader->name() << " in " << name();
  return index;
}

// For compute readers only, since program() is fatal on a DMA stage. The buffer is found by its
// program buffer name, which the reader's program must know.
ProgramBuffer* PipelineBuffer::GetReaderProgramBuffer(const PipelineStage* reader) const {
  CHECK(HasReader(reader));
  ProgramBuffer* program_buffer = reader->program()->FindBuffer(program_buffer_name_);
  CHECK(program_buffer);
  return program_buffer;
}

// Same rules as for readers: the writer must be a compute stage attached to this buffer.
ProgramBuffer* PipelineBuffer::GetWriterProgramBuffer(const PipelineStage* writer) const {
  CHECK(HasWriter(writer));
  ProgramBuffer* program_buffer = writer->program()->FindBuffer(program_buffer_name_);
  CHECK(program_buffer);
  return program_buffer;
}

bool PipelineBuffer::HasDmaWriter() const {
  return std::any_of(writers_.begin(), writers_.end(),
                     [](const PipelineStage* s) { return s->IsDmaStage(); });
}

bool PipelineBuffer::HasDmaReader() const {
  return std::any_of(readers_.begin(), readers_.end(),
                     [](const PipelineStage* s) { return s->IsDmaStage(); });
}

// Takes over the conditions of GetUniqueWriter, so a buffer with no writer is fatal here rather
// than false.
bool PipelineBuffer::IsReadByWriter() const { return HasReader(GetUniqueWriter()); }

// Requires exactly one writer and one reader, with the reader among the writer's dependent stages.
// mapping::DoesRequireMapping exempts such INOUT buffers.
bool PipelineBuffer::IsPassedToDependentStage() const {
  if (writers_.size() != 1 || readers_.size() != 1) return false;
  return Contains(writers_.front()->dependent_stages(), readers_.front());
}

// With at least one reader there must be a writer too, or GetUniqueWriter is fatal. Once the
// writer is a DMA stage, the readers must be compute stages, and the preload flag of the last one
// decides.
bool PipelineBuffer::IsDmaPreloaded() const {
  if (readers_.empty() || !GetUniqueWriter()->IsDmaStage()) return false;
  for (const PipelineStage* reader : readers_) CHECK(reader->IsComputeStage());
  return GetReaderProgramBuffer(readers_.back())->preload_;
}

// Compute stages on both sides must agree on the addressing; a mixture is fatal. DMA stages have
// no program buffer and are passed over, so a buffer touched only by them reports false.
bool PipelineBuffer::HasPhysicalAddressing() const {
  bool has_physical_addressing = false, has_abstract_addressing = false;
  // The conditional expression picks which of the two flags to set, so after the loops each flag
  // tells whether its kind was seen at least once.
  const auto look = [&](const ProgramBuffer* program_buffer) {
    (program_buffer->HasPhysicalAddressing() ? has_physical_addressing : has_abstract_addressing) =
        true;
  };
  for (const PipelineStage* writer : writers_) {
    if (writer->IsComputeStage()) look(GetWriterProgramBuffer(writer));
  }
  for (const PipelineStage* reader : readers_) {
    if (reader->IsComputeStage()) look(GetReaderProgramBuffer(reader));
  }
  CHECK(!(has_physical_addressing && has_abstract_addressing)) << DebugString();
  return has_physical_addressing;
}

int32_t PipelineBuffer::LinebufferSizeForSlice(int32_t slice_id) const {
  // Works on a copy, so replacing the unsliced mark does not alter the preferred mapping.
  hardware::LinebufferAddress address = preferred_mapping_.address;
  // The unsliced mark is one slice: no slice bits in the coordinates.
  if (address.slice_id_width == kUnslicedSliceIdWidth) address.slice_id_width = 0;
  // The image region is first clamped to the given slice, and only that part is sized.
  const base::ImageRegion region = hardware::ClampImageRegion(address, image_region(), slice_id);
  return ComputeLinebufferSize(preferred_size(), region, components_);
}

// Searches the writers before the readers and returns the first matching item unsplit. The first
// piece of an item is a name prefix: "in:4" matches a buffer named "in" as well as "input2". When
// nothing matches, the result is false with an empty string.
std::pair<bool, std::string> PipelineBuffer::FindBufferOption(
    const std::string& property_name) const {
  std::vector<const PipelineStage*> stages(writers_.begin(), writers_.end());
  stages.insert(stages.end(), readers_.begin(), readers_.end());
  for (const PipelineStage* stage : stages) {
    if (!stage->IsComputeStage()) continue;
    const ProgramProperties& properties = stage->program()->properties();
    if (!properties.HasStringProperty(property_name)) continue;
    for (const std::string& item : properties.GetStringProperty(property_name)) {
      const std::vector<std::string> pieces = SplitString(item, ':', true);
      // An item without pieces has no prefix to compare and is skipped.
      if (pieces.empty()) continue;
      if (program_buffer_name_.compare(0, pieces[0].size(), pieces[0]) == 0) return {true, item};
    }
  }
  return {false, ""};
}

// The byte count goes through DumpedLinebufferBytes, so the text can be put into failure messages
// before components or regions are known.
std::string PipelineBuffer::DebugString() const {
  std::ostringstream os;
  const base::ImageRegion& region = image_region();
  os << name() << "(" << program_buffer_name_ << ")"
     << "[" << KindName(kind_) << ":" << region << "," << components_ << "," << preferred_size()
     << ", bytes " << DumpedLinebufferBytes(this)
     << "][Padding: " << hardware::PaddingMethodName(padding_.method) << "("
     << padding_.value_or_period << ")" << padding_.padding_region << "]";
  return os.str();
}

// ------------------------------------------------------------ pipeline

int32_t Pipeline::TakeId(int32_t requested, int32_t* next_id, const char* what) {
  // -1 asks for the next free id. With a next id of 3, requesting 7 yields 7 and moves the next id
  // to 8; a later request for 2 leaves it at 8. Automatic ids are therefore above all ids given
  // before, while explicit ones are checked for duplicates by the callers.
  const int32_t id = requested == -1 ? *next_id : requested;
  // Ids come from stored graphs; INT32_MAX would overflow the next id.
  CHECK(id >= 0 && id < std::numeric_limits<int32_t>::max()) << "Invalid " << what << " id " << id;
  *next_id = std::max(*next_id, id + 1);
  return id;
}

// nodes_ takes ownership, and the other lists hold plain pointers into it in the order of
// creation. The raw pointer is saved first because the move empties `node`.
void Pipeline::Register(std::unique_ptr<PipelineNode> node) {
  PipelineNode* raw = node.get();
  nodes_.push_back(std::move(node));
  if (raw->IsStage()) {
    PipelineStage* stage = static_cast<PipelineStage*>(raw);
    // A stage is in two lists: the common one and the one for its kind.
    stages_.push_back(stage);
    (stage->IsComputeStage() ? compute_stages_ : dma_stages_).push_back(stage);
  } else if (raw->IsBuffer()) {
    buffers_.push_back(static_cast<PipelineBuffer*>(raw));
  } else {
    LOG_UNREACHABLE();
  }
}

PipelineBuffer* Pipeline::AddBuffer(const std::string& program_buffer_name,
                                    PipelineBuffer::Kind kind, int32_t buffer_id) {
  // An explicit id must be unused and not negative; both are checked before the node is created.
  // -1 is the one negative value with a meaning.
  if (buffer_id != -1) {
    CHECK_EQ(FindBufferById(buffer_id), nullptr);
    CHECK_GE(buffer_id, 0);
  }
  const int32_t id = TakeId(buffer_id, &next_buffer_id_, "buffer");
  PipelineBuffer* buffer = new PipelineBuffer(id, kind, program_buffer_name);
  Register(std::unique_ptr<PipelineNode>(buffer));
  return buffer;
}

PipelineStage* Pipeline::AddStage(PipelineStage::Kind kind, Program* program,
                                  DmaOperation* dma_operation, int32_t stage_id) {
  if (stage_id != -1) {
    CHECK_EQ(FindStageById(stage_id), nullptr);
    CHECK_GE(stage_id, 0);
  }
  const int32_t id = TakeId(stage_id, &next_stage_id_, "stage");
  PipelineStage* stage = new PipelineStage(id, kind, program, dma_operation);
  Register(std::unique_ptr<PipelineNode>(stage));
  return stage;
}

// The stage gets a null DMA operation, in keeping with its kind; AddDmaStage does the reverse with
// the program.
PipelineStage* Pipeline::AddProgramStage(Program* program, int32_t stage_id) {
  CHECK(program);
  return AddStage(PipelineStage::COMPUTE, program, nullptr, stage_id);
}

PipelineStage* Pipeline::AddDmaStage(DmaOperation* dma_operation, int32_t stage_id) {
  CHECK(dma_operation);
  return AddStage(PipelineStage::DMA, nullptr, dma_operation, stage_id);
}

PipelineStage* Pipeline::FindStageById(int32_t stage_id) const {
  for (PipelineStage* stage : stages_) {
    if (stage->stage_id() == stage_id) return stage;
  }
  return nullptr;
}

PipelineBuffer* Pipeline::FindBufferById(int32_t buffer_id) const {
  for (PipelineBuffer* buffer : buffers_) {
    if (buffer->buffer_id() == buffer_id) return buffer;
  }
  return nullptr;
}

// Returns null when no DMA stage carries the name. The loop goes on after a match so that a second
// stage with the same name is caught as fatal.
PipelineStage* Pipeline::FindDmaStage(const std::string& name) const {
  PipelineStage* dma_stage = nullptr;
  for (PipelineStage* stage : dma_stages_) {
    if (stage->dma_operation()->name != name) continue;
    CHECK(!dma_stage);
    dma_stage = stage;
  }
  return dma_stage;
}

// Deletes through the stages, so a program must belong to one stage only. Clearing the pointer
// makes a second call do nothing, but methods that need the program can no longer be used on these
// stages.
void Pipeline::DeletePrograms() {
  for (PipelineStage* stage : stages_) {
    if (!stage->IsComputeStage()) continue;
    delete stage->program_;
    stage->program_ = nullptr;
  }
}

// Judges by the first buffer alone; a pipeline without buffers counts as unmapped.
bool Pipeline::IsMapped() const { return !buffers_.empty() && buffers_.front()->IsAllocated(); }

// Mapping information must be given for the whole pipeline or not at all. The first compute stage
// sets the expectation, and later stages and the buffers that need mapping are held against it.
void Pipeline::CheckMappingConsistency() const {
  static constexpr char kAffinityText[] =
      "mapping information should not be specified in affinity mapping.";
  static constexpr char kPartialText[] = "partial mapping is not yet supported";
  bool is_mapped = false;
  bool first = true;
  for (const PipelineStage* stage : compute_stages_) {
    const ProgramProperties* properties = &stage->program()->properties();
    const bool has = properties->HasIntegerProperty(representation::kMappedStpId);
    // The first stage only records whether it has the property. If it has none, a later stage may
    // still carry the value -1, which counts as unmapped.
    if (first) {
      is_mapped = has;
      first = false;
      continue;
    }
    // The value is read only when present: a missing property is the
    // disagreement itself, not a failed lookup.
    CHECK_AS(has == is_mapped ||
                 (has && properties->GetIntegerProperty(representation::kMappedStpId) == -1 &&
                  !is_mapped),
             "properties->HasIntegerProperty(representation::kMappedStpId) == is_mapped || "
             "(properties->GetIntegerProperty(representation::kMappedStpId) == -1 && !is_mapped)")
        << kAffinityText << kPartialText;
  }
  for (const PipelineBuffer* buffer : buffers_) {
    // Buffers that need no mapping say nothing about the pipeline's state, so their allocation is
    // not compared.
    if (!mapping::DoesRequireMapping(buffer)) continue;
    CHECK(buffer->IsAllocated() == is_mapped) << kAffinityText << kPartialText;
  }
  // Counts the stages with overrides: of three compute stages, 0 or 3 pass, while 1 or 2 are
  // fatal.
  size_t with_overrides = 0;
  for (const PipelineStage* stage : compute_stages_) {
    with_overrides += stage->program()->HasManualImageRegionOverrides();
  }
  CHECK_AS(with_overrides == 0 || with_overrides == compute_stages_.size(),
           "!HasPartialManualImageRegionOverrides()")
      << "has partial manual buffer image region overrides.  This is not yet supported";
}

namespace {

void PrintBufferList(std::ostream& os, const PipelineStage* stage,
                     const std::vector<PipelineBuffer*>& buffers) {
  for (const PipelineBuffer* buffer : buffers) {
    // LOCAL buffers are left out of the dump.
    if (buffer->kind() == PipelineBuffer::LOCAL) continue;
    os << "      " << buffer->DebugString();
    if (stage->IsComputeStage()) {
      const ProgramBuffer* program_buffer =
          stage->program()->FindBuffer(buffer->program_buffer_name());
      // A buffer that the program does not know is printed without its parameters, so the dump
      // does not fail on an inconsistent graph.
      if (program_buffer != nullptr) os << ", params: " << program_buffer->ParameterString();
    }
    if (buffer->image_region().IsValid()) os << ", bytes=" << DumpedLinebufferBytes(buffer);
    os << "\n";
  }
}

}  // namespace

// Writes one block per stage, in the order of creation: the stage line, a further line for a DMA
// operation, then the inputs and outputs. A buffer shared by several stages is repeated under each
// of them.
std::string Pipeline::DebugString() const {
  std::ostringstream os;
  os << "## Pipeline contents:\n* Stages:\n";
  for (const PipelineStage* stage : stages_) {
    os << "  " << stage->DebugString() << "\n";
    if (stage->IsDmaStage()) {
      const DmaOperation* op = stage->dma_operation();
      os << "    dma operation: in: " << op->input_name << " out: " << op->output_name
         << " origin: " << op->origin_x << ":" << op->origin_y
         << " gather_mode: " << (op->gather_mode ? 1 : 0);
      if (op->buffer_desc != nullptr) {
        os << " buffer: ";
        hardware::PrintBufferDescription(os, *op->buffer_desc);
      }
      os << "\n";
    }
    os << "    input buffers: \n";
    PrintBufferList(os, stage, stage->input_buffers());
    os << "    output buffers: \n";
    PrintBufferList(os, stage, stage->output_buffers());
    os << "\n";
  }
  return os.str();
}

namespace mapping {

// Decides by kind whether a buffer needs hardware mapping. An INOUT buffer handed straight to a
// dependent stage needs none, ACCUM and GROUP_LOCAL always do, and INST never does.
bool DoesRequireMapping(const PipelineBuffer* buffer) {
  switch (buffer->kind()) {
    case PipelineBuffer::INOUT:
      return !buffer->IsPassedToDependentStage();
    case PipelineBuffer::ACCUM:
    case PipelineBuffer::GROUP_LOCAL:
      return true;
    case PipelineBuffer::LUT:
    case PipelineBuffer::CONST:
    case PipelineBuffer::BLOCK_CONST:
      // Without a writer there is nothing to map. The test comes first because IsDmaPreloaded asks
      // for a unique writer once the buffer has readers, which would be fatal here.
      if (buffer->writers().empty()) return false;
      return !buffer->IsDmaPreloaded();
    case PipelineBuffer::LOCAL:
      // One reader is enough: its program buffer must not have fixed storage and must have a
      // positive size. A component range of length 4 with both scales 2 gives 4 * 2 * 2 = 16. A
      // LOCAL buffer without readers needs no mapping.
      for (const PipelineStage* reader : buffer->readers()) {
        const ProgramBuffer* program_buffer = buffer->GetReaderProgramBuffer(reader);
        if (program_buffer->fixed_storage_ != 0) continue;
        // Formed in 64 bits and checked to fit: scales come from stored graphs.
        const int32_t size = base::CheckedInt32(representation::CheckedMulAdd(
            representation::CheckedMulAdd(program_buffer->ComponentRange().length(),
                                          program_buffer->scale_x_, 0),
            program_buffer->scale_y_, 0));
        if (size > 0) return true;
      }
      return false;
    case PipelineBuffer::INST:
      return false;
    default:
      LOG_UNREACHABLE();
      return false;
  }
}

// Compute stages always need mapping. A DMA stage with producers does too, and unless it has
// dependent stages its inputs must need mapping as well. A DMA stage without producers follows its
// outputs.
bool DoesRequireMapping(const PipelineStage* stage) {
  if (stage->IsComputeStage()) return true;
  if (!stage->GetProducerStages().empty()) {
    if (stage->dependent_stages().empty()) {
      for (const PipelineBuffer* buffer : stage->input_buffers()) {
        CHECK(DoesRequireMapping(buffer));
      }
    }
    return true;
  }
  // The first output sets the answer and the others must agree with it; with no outputs the answer
  // is false.
  bool require_line_buffer = false;
  bool first = true;
  for (const PipelineBuffer* buffer : stage->output_buffers()) {
    if (first) {
      require_line_buffer = DoesRequireMapping(buffer);
      first = false;
    } else {
      CHECK_EQ(require_line_buffer, DoesRequireMapping(buffer));
    }
  }
  return require_line_buffer;
}

// Orders by id instead of by address, so sorted containers are walked in the same order on each
// run. Ids are unique within one pipeline only, so stages of different pipelines can compare as
// equal.
bool StageIdLess::operator()(const PipelineStage* a, const PipelineStage* b) const {
  return a->stage_id() < b->stage_id();
}

bool BufferIdLess::operator()(const PipelineBuffer* a, const PipelineBuffer* b) const {
  return a->buffer_id() < b->buffer_id();
}

}  // namespace mapping

// Applies padding options of the form "name:method" to the inputs of the compute stage whose
// program carries them. The name is a prefix, so "in:zero" sets constant padding on both "in" and
// "input2". Items are handled in order, so a later match replaces the padding set by an earlier
// one.
void Pipeline::EnforcePaddingMethod() {
  for (PipelineStage* stage : compute_stages_) {
    const ProgramProperties& properties = stage->program()->properties();
    if (!properties.HasStringProperty(representation::kTranslatorOptionEnforcePaddingMethod)) {
      continue;
    }
    for (const std::string& item :
         properties.GetStringProperty(representation::kTranslatorOptionEnforcePaddingMethod)) {
      const std::vector<std::string> tokens = SplitString(item, ':', true);
      // Exactly a name and a method are needed; the code below reads both tokens.
      CHECK_EQ(tokens.size(), 2);
      for (PipelineBuffer* buffer : stage->input_buffers()) {
        if (buffer->program_buffer_name().compare(0, tokens[0].size(), tokens[0]) != 0) continue;
        const std::string& method = tokens[1];
        // Starts from a fresh parameter, so the buffer's former padding is discarded except where
        // a branch copies part of it.
        hardware::PaddingParameter padding;
        if (method == "none") {
          padding.method = hardware::DO_NOT_PAD;
        } else if (method == "zero") {
          padding.method = hardware::CONSTANT;
        } else if (method == "repeat") {
          // Repeating the edge is expressed as periodic padding with period 1.
          padding.method = hardware::PERIODIC;
          padding.value_or_period = 1;
        } else if (method == "repeat_image") {
          // Periodic with period 0, not the repeat_image method.
          padding.method = hardware::PERIODIC;
        } else if (method == "mirror_image" || method == "mirror_interior") {
          padding.method =
              method == "mirror_image" ? hardware::MIRROR_IMAGE : hardware::MIRROR_INTERIOR;
          // Only the mirror methods keep the buffer's existing padding region; the other methods
          // leave the default one.
          padding.padding_region = buffer->padding().padding_region;
        } else {
          LOG_UNREACHABLE() << "Invalid padding method option: " << method;
        }
        buffer->SetPadding(padding);
      }
    }
  }
}
