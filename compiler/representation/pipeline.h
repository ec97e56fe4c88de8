// The in-memory graph of one IPU pipeline: stages (kernel programs or DMA
// transfers) connected through buffers. The graph side of the host API
// builds one per compiled graph from a stored pipeline graph; every later
// step of the compiler runtime walks it. Stages and buffers are owned by the
// pipeline; programs and DMA operations are not (the builder owns them).
// Every violated precondition is a fatal check; nothing returns an error.
#ifndef COMPILER_REPRESENTATION_PIPELINE_H_
#define COMPILER_REPRESENTATION_PIPELINE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/image_region.h"
#include "base/range.h"
#include "compiler/common/hardware/linebuffer_mapping.h"
#include "compiler/representation/dma_operation.h"
#include "compiler/representation/program.h"
#include "hardware/interfaces/linebuffer_address.h"

namespace mapping {
class IpuNode;
class PipelineShape;
}  // namespace mapping

class PipelineBuffer;
class PipelineStage;

// The common part of stages and buffers.
class PipelineNode {
 public:
  virtual ~PipelineNode() = default;
  PipelineNode(const PipelineNode&) = delete;
  PipelineNode& operator=(const PipelineNode&) = delete;

  virtual bool IsStage() const { return false; }
  virtual bool IsBuffer() const { return false; }
  virtual std::string DebugString() const = 0;

  // Fatal "slice_id < ipu_nodes_.size()" outside the table. Not owned.
  virtual void SetIpuNode(mapping::IpuNode* node, int32_t slice_id);
  virtual void ClearIpuNode(int32_t slice_id);
  virtual int64_t num_slices() const { return 1; }
  // Sizes the per-slice table to num_slices(); new entries are null.
  virtual void ResizeIpuNodes();

  // "stage<id>" or "buffer<id>".
  const std::string& name() const { return name_; }
  const base::ImageRegion& image_region() const { return image_region_; }
  void set_image_region(const base::ImageRegion& region) { image_region_ = region; }
  bool HasValidImageRegion() const { return image_region_.IsValid(); }
  const std::vector<mapping::IpuNode*>& ipu_nodes() const { return ipu_nodes_; }
  bool is_cloned() const { return is_cloned_; }
  void set_is_cloned(bool is_cloned) { is_cloned_ = is_cloned; }

 protected:
  explicit PipelineNode(std::string name) : name_(std::move(name)), ipu_nodes_(1, nullptr) {}

 private:
  std::string name_;
  base::ImageRegion image_region_;
  std::vector<mapping::IpuNode*> ipu_nodes_;
  bool is_cloned_ = false;
};

// For each output buffer of a stage (by program-buffer name), the input
// buffers it depends on.
class BufferDependencyMap {
 public:
  // Makes `stage` the owner; every output depends on all inputs, in input
  // order. Fatal "Check failed: !stage->is_merged() " for a merged stage.
  void Reset(const PipelineStage* stage);
  // Fatal when the output already lists the input.
  void AddDependency(const std::string& input, const std::string& output);
  // The owner's input buffers the output depends on, in list order; empty
  // when the output has no entry; fatal "Check failed: buffer " for a listed
  // name that no input of the owner has.
  std::vector<PipelineBuffer*> GetInputBuffers(const PipelineBuffer* output) const;

  const std::map<std::string, std::vector<std::string>>& dependencies() const {
    return dependencies_;
  }

 private:
  const PipelineStage* owner_ = nullptr;
  std::map<std::string, std::vector<std::string>> dependencies_;
};

class PipelineStage : public PipelineNode {
 public:
  enum Kind : int32_t {
    COMPUTE = 0,
    DMA = 1,
  };

  bool IsStage() const override { return true; }
  // "stage1(blur)[COMPUTE:(0,63:0,31)], stride 16:4", with ", align ..." or ", split ...".
  std::string DebugString() const override;

  int32_t stage_id() const { return stage_id_; }
  Kind kind() const { return kind_; }
  bool IsComputeStage() const { return kind_ == COMPUTE; }
  bool IsDmaStage() const { return kind_ == DMA; }
  // A DMA stage whose operation is marked skip-configure.
  bool IsSkipConfigureDmaStage() const;
  // A DMA stage without input buffers (a transfer into the IPU) / without
  // output buffers (a transfer out of it).
  bool IsInputDmaStage() const { return IsDmaStage() && input_buffers_.empty(); }
  bool IsOutputDmaStage() const { return IsDmaStage() && output_buffers_.empty(); }
  // A DMA stage that streams from or to a MIPI interface (attribute 1).
  bool IsMipiDmaStage() const { return IsDmaStage() && mipi_attribute_ == 1; }
  int32_t mipi_attribute() const { return mipi_attribute_; }
  void set_mipi_attribute(int32_t attribute) { mipi_attribute_ = attribute; }
  bool is_merged() const { return is_merged_; }
  // The stages merged with this one: a DMA input from MIPI and the DMA
  // output that forwards it directly name each other here. Empty unless a
  // caller fills it. Not owned.
  const std::vector<PipelineStage*>& merged_stages() const { return merged_stages_; }
  void AddMergedStage(PipelineStage* stage) { merged_stages_.push_back(stage); }
  // The MIPI interface a MIPI DMA stage streams from (input) or to (output).
  int32_t mipi_interface_index() const { return mipi_interface_index_; }
  void set_mipi_interface_index(int32_t index) { mipi_interface_index_ = index; }
  // The DMA operation's name for a DMA stage, the program's for a compute stage.
  const std::string& GetProgramOrDmaName() const {
    return IsDmaStage() ? dma_operation()->name : program()->name();
  }

  // Fatal "Check failed: !IsDmaStage() " on a DMA stage. Not owned.
  Program* program() const;
  // Fatal "Check failed: IsDmaStage() " on a compute stage. Not owned.
  DmaOperation* dma_operation() const;

  // Append, no duplicate test; the caller links the buffer's side too.
  void AddInputBuffer(PipelineBuffer* buffer) { input_buffers_.push_back(buffer); }
  void AddOutputBuffer(PipelineBuffer* buffer) { output_buffers_.push_back(buffer); }
  bool HasInputBuffer(const PipelineBuffer* buffer) const;
  bool HasOutputBuffer(const PipelineBuffer* buffer) const;
  const std::vector<PipelineBuffer*>& input_buffers() const { return input_buffers_; }
  const std::vector<PipelineBuffer*>& output_buffers() const { return output_buffers_; }
  const std::vector<PipelineStage*>& dependent_stages() const { return dependent_stages_; }
  BufferDependencyMap* GetBufferDependencies() { return &buffer_dependencies_; }
  const BufferDependencyMap& GetBufferDependencies() const { return buffer_dependencies_; }

  // The first input (output) buffer of that program-buffer name, or null.
  PipelineBuffer* FindInputBuffer(const std::string& name) const;
  PipelineBuffer* FindOutputBuffer(const std::string& name) const;
  // Some input (output) buffer is an image buffer (INOUT or ACCUM).
  bool HasImageInputBuffer() const;
  bool HasImageOutputBuffer() const;
  // Some image input buffer has a DMA writer.
  bool HasDmaFedImageInput() const;
  // The distinct other stages that write this stage's inputs (read its
  // outputs), in first-seen order.
  std::vector<PipelineStage*> GetProducerStages() const;
  std::vector<PipelineStage*> GetConsumerStages() const;
  // The DMA stride, or the program's traversal stride (fatal unless
  // FIXED_RASTER_SCAN).
  Point32 GetStride() const;
  TraversalMethod GetTraversalMethod() const;
  // The stride in the coordinates of `buffer`; the program must hold it.
  Point32 GetStrideInBuffer(const PipelineBuffer* buffer) const;
  // Steps of the stride that cover the region per axis; 0 for a zero stride.
  Point32 GetIterationCount() const;
  // One stride from the region's start.
  base::ImageRegion GetFirstStepRegion() const;
  // True for every input of a DMA stage; for a compute stage when the input
  // is listed in "__implicit_update_input_buffer_list". Fatal
  // "Check failed: HasInputBuffer(input_buffer) " for a buffer that is not an input.
  bool IsImplicitUpdateInputBuffer(const PipelineBuffer* input_buffer) const;

 private:
  friend class Pipeline;
  PipelineStage(int32_t stage_id, Kind kind, Program* program, DmaOperation* dma_operation);

  int32_t stage_id_;
  Kind kind_;
  Program* program_;
  DmaOperation* dma_operation_;
  bool is_merged_ = false;
  std::vector<PipelineBuffer*> input_buffers_;
  std::vector<PipelineBuffer*> output_buffers_;
  std::vector<PipelineStage*> dependent_stages_;
  BufferDependencyMap buffer_dependencies_;
  int32_t mipi_attribute_ = 0;
  std::vector<PipelineStage*> merged_stages_;
  int32_t mipi_interface_index_ = 0;
};

class PipelineBuffer : public PipelineNode {
 public:
  enum Kind : int32_t {
    INOUT = 0,
    ACCUM = 1,
    LUT = 2,
    CONST = 3,
    LOCAL = 4,
    BLOCK_CONST = 5,
    GROUP_LOCAL = 6,
    INST = 7,
  };
  // "INOUT" ... "INST"; fatal "Unreachable code " for another value.
  static const char* KindName(int32_t kind);
  // Slice-id width that marks a buffer without line-buffer slices.
  static constexpr int32_t kUnslicedSliceIdWidth = 31;
  // Widths from stored graphs above this would allocate huge slice tables.
  static constexpr int32_t kMaxSliceIdWidth = 16;

  bool IsBuffer() const override { return true; }
  // "buffer3(input)[INOUT:(0,63:0,31),(0:0), buffer_type: ..., bytes N][Padding: ...]".
  std::string DebugString() const override;
  // 2^slice-id width; 1 for the unsliced mark. Fatal (naming the buffer and
  // the width) for a negative width or one above kMaxSliceIdWidth.
  int64_t num_slices() const override;

  int32_t buffer_id() const { return buffer_id_; }
  Kind kind() const { return kind_; }
  bool IsImageBuffer() const { return kind_ == INOUT || kind_ == ACCUM; }
  const std::string& program_buffer_name() const { return program_buffer_name_; }
  bool IsAllocated() const { return preferred_mapping_.address.pool_id != -1; }
  const hardware::PaddingParameter& padding() const { return padding_; }
  // Logs "Setting padding <padding> to buffer <name>" at verbosity 1.
  void SetPadding(const hardware::PaddingParameter& padding);
  const base::Range& components() const { return components_; }
  void set_components(const base::Range& components) { components_ = components; }
  common::hardware::LinebufferMapping& preferred_mapping() { return preferred_mapping_; }
  const common::hardware::LinebufferMapping& preferred_mapping() const {
    return preferred_mapping_;
  }
  const LinebufferSize& preferred_size() const { return preferred_mapping_.size; }
  void set_preferred_size(const LinebufferSize& size) { preferred_mapping_.size = size; }
  // The slice settings of the stored graph; ResizeIpuNodes applies them.
  void SetSliceIds(int32_t slice_id_width, int32_t slice_id_lsb);

  void AddWriter(PipelineStage* stage) { writers_.push_back(stage); }
  void AddReader(PipelineStage* stage) { readers_.push_back(stage); }
  bool HasWriter(const PipelineStage* stage) const;
  bool HasReader(const PipelineStage* stage) const;
  const std::vector<PipelineStage*>& writers() const { return writers_; }
  const std::vector<PipelineStage*>& readers() const { return readers_; }

  // The one writer other than skip-configure DMA stages (else the first);
  // fatal "No writer for buffer " or "Multiple writers found that are not
  // skipped dma stages.".
  PipelineStage* GetUniqueWriter() const;
  // Fatal "Non-unique reader for buffer " unless there is exactly one.
  PipelineStage* GetUniqueReader() const;
  bool HasUniqueReader() const { return readers_.size() == 1; }
  // The number of readers with a smaller stage id; fatal "Cannot find reader "
  // when no reader has the stage's id.
  int32_t GetReaderIndex(const PipelineStage* reader) const;
  // This buffer's program buffer in the reader's (writer's) program. Fatal
  // unless the stage reads (writes) it, is a compute stage and its program
  // holds a buffer of the program-buffer name.
  ProgramBuffer* GetReaderProgramBuffer(const PipelineStage* reader) const;
  ProgramBuffer* GetWriterProgramBuffer(const PipelineStage* writer) const;
  bool HasDmaWriter() const;
  bool HasDmaReader() const;
  // The unique writer also reads the buffer.
  bool IsReadByWriter() const;
  // One writer, one reader, and the reader is a dependent stage of the writer.
  bool IsPassedToDependentStage() const;
  // Written by a DMA stage and preloaded by its (last) reader.
  bool IsDmaPreloaded() const;
  // Whether the compute writers and readers address the buffer physically;
  // fatal when they disagree.
  bool HasPhysicalAddressing() const;
  // Line-buffer bytes of one slice: the region fitted to the slice, sized
  // by preferred_size().
  int32_t LinebufferSizeForSlice(int32_t slice_id) const;
  // The first item of the string-list property `property_name` (writers
  // first, then readers, compute stages only) whose part before ':' is a
  // prefix of the program-buffer name; {false, ""} when none.
  std::pair<bool, std::string> FindBufferOption(const std::string& property_name) const;
  // Whether its readers keep reuse rows across steps: false without readers;
  // else every reader must agree (fatal "require_reuse_rows == temp_reuse_rows"):
  // a DMA reader says no, a compute reader IsImplicitUpdateInputBuffer.
  // Defined with the line-buffer size calculator.
  bool RequiresReuseRows() const;

 private:
  friend class Pipeline;
  PipelineBuffer(int32_t buffer_id, Kind kind, std::string program_buffer_name);

  int32_t buffer_id_;
  Kind kind_;
  std::string program_buffer_name_;
  std::vector<PipelineStage*> writers_;
  std::vector<PipelineStage*> readers_;
  hardware::PaddingParameter padding_;
  base::Range components_;
  common::hardware::LinebufferMapping preferred_mapping_;
};

class Pipeline {
 public:
  Pipeline() = default;
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // A new buffer. With id -1 the next free id; an explicit id must be unused
  // ("FindBufferById(buffer_id) == nullptr") and in [0, INT32_MAX). Ids
  // advance past the largest seen.
  PipelineBuffer* AddBuffer(const std::string& program_buffer_name, PipelineBuffer::Kind kind,
                            int32_t buffer_id = -1);
  // A new COMPUTE stage of `program` (not owned, not null); ids as for buffers.
  PipelineStage* AddProgramStage(Program* program, int32_t stage_id = -1);
  // A new DMA stage of `dma_operation` (not owned, not null).
  PipelineStage* AddDmaStage(DmaOperation* dma_operation, int32_t stage_id = -1);

  PipelineStage* FindStageById(int32_t stage_id) const;
  PipelineBuffer* FindBufferById(int32_t buffer_id) const;
  // The DMA stage whose operation has that name, or null; fatal
  // "Check failed: !dma_stage " when two have it.
  PipelineStage* FindDmaStage(const std::string& name) const;

  // Deletes the program of every compute stage and clears its pointer, for
  // owners that kept no list of their programs.
  void DeletePrograms();

  // Fills topological_order(). A cyclic pipeline is accepted only when it
  // is mapped (and consistently so): fatal "Check failed: IsMapped() "
  // "Pipeline shouldn't have cycles except in HISA path." otherwise.
  // Defined with the stage graph it is computed from (graph.cc).
  void ComputeTopologicalOrder();
  // The first buffer is allocated.
  bool IsMapped() const;
  // All compute stages agree on being mapped, and so do the buffers that
  // require mapping; all or no programs have manual region overrides.
  void CheckMappingConsistency() const;
  // Every buffer's component range from its writer (or readers).
  void ComputeComponentRanges(bool emulate_32bit);
  // Restores the line-buffer size of every buffer that requires mapping
  // from `shape` (the shape the graph was compiled for), with a freshly
  // computed fb_offset for sliding sizes. Fatal
  // "buffer_map.count(buffer->buffer_id()) > 0" for a buffer the shape lacks
  // and "Check failed: lb_size.IsValid() " for an invalid stored size.
  // Defined with the pipeline shape record (mapping/pipeline_shape_record).
  void ComputeLinebufferSizes(const mapping::PipelineShape& shape);
  // Applies each compute stage's "__translator_option_enforce_padding_method"
  // items ("<prefix>:<method>", later items winning) to its input buffers
  // whose program-buffer name begins with the prefix: none, zero, repeat
  // (period 1), repeat_image (periodic, period 0), mirror_image and
  // mirror_interior (both keep the padding region). Fatal
  // "tokens.size() == 2" for an item that is not two tokens, and
  // "Unreachable code Invalid padding method option: <word>" for an unknown
  // word on a matching buffer.
  void EnforcePaddingMethod();

  // "## Pipeline contents:", "* Stages:" and every stage with its buffers.
  std::string DebugString() const;

  const std::vector<PipelineStage*>& stages() const { return stages_; }
  const std::vector<PipelineStage*>& compute_stages() const { return compute_stages_; }
  const std::vector<PipelineStage*>& dma_stages() const { return dma_stages_; }
  const std::vector<PipelineBuffer*>& buffers() const { return buffers_; }
  const std::vector<PipelineStage*>& topological_order() const { return topological_order_; }

 private:
  int32_t TakeId(int32_t requested, int32_t* next_id, const char* what);
  PipelineStage* AddStage(PipelineStage::Kind kind, Program* program, DmaOperation* dma_operation,
                          int32_t stage_id);
  void Register(std::unique_ptr<PipelineNode> node);

  std::vector<std::unique_ptr<PipelineNode>> nodes_;
  int32_t next_stage_id_ = 0;
  int32_t next_buffer_id_ = 0;
  std::vector<PipelineStage*> stages_;
  std::vector<PipelineStage*> compute_stages_;
  std::vector<PipelineStage*> dma_stages_;
  std::vector<PipelineBuffer*> buffers_;
  std::vector<PipelineStage*> topological_order_;
};

// The mapping predicates, asked of every buffer and stage by the
// representation's own consistency check and by every later step, and the
// orders by id that keep maps of stages and buffers deterministic.
namespace mapping {

// Whether the buffer gets IPU memory of its own (a line buffer or a memory
// location): INOUT unless passed to a dependent stage; ACCUM and
// GROUP_LOCAL always; LUT, CONST and BLOCK_CONST when written and not
// preloaded by DMA; LOCAL when a reader's unfixed program buffer has a
// positive size; INST never. Fatal "Unreachable code " for another kind.
bool DoesRequireMapping(const PipelineBuffer* buffer);
// Whether the stage is mapped onto an IPU node: every compute stage; a DMA
// stage with producers, or whose outputs require mapping (they must agree).
bool DoesRequireMapping(const PipelineStage* stage);

// Order stages and buffers of one pipeline by their ids, so that maps keyed
// by them walk the same way on every run. Not for mixing pipelines.
struct StageIdLess {
  bool operator()(const PipelineStage* a, const PipelineStage* b) const;
};
struct BufferIdLess {
  bool operator()(const PipelineBuffer* a, const PipelineBuffer* b) const;
};

}  // namespace mapping

#endif  // COMPILER_REPRESENTATION_PIPELINE_H_
