/*
 * Turns the table of one cluster into a pipeline program for the runtime, or refuses it with a
 * message. Writer::Write runs seven checks that also fill the lookup maps and the hardware
 * description, then numbers stages and buffers and builds graph, reshape info, configurations,
 * shapes, memory places and a text tag from them. The order is fixed: later steps look up with
 * at() what earlier ones stored. A refusal sets the error text and ends the run with false. The
 * free functions at the end serialise a finished program and wrap its bytes in C++ source.
 */
#include "tools/cluster_pir/cluster_program_writer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "compiler/common/hardware/linebuffer_size.h"
#include "compiler/mapping/pipeline_shape_splitter.h"
#include "compiler/pipeline_ir/message_converter.h"
#include "compiler/pipeline_ir/pipeline_ir_util.h"
#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/io/zero_copy_stream_impl_lite.h"
#include "google/protobuf/repeated_field.h"
#include "hardware/config/build_ipu_description.h"
#include "hardware/config/builtin_hardware_config.h"
#include "hardware/interfaces/ipu_description.h"
#include "host_sw/api/pipeline_shape_symbols.h"

namespace cluster_pir {
namespace {

using pipeline_ir::Buffer;
using pipeline_ir::IpuNodeIdentifier;
using pipeline_ir::PipelineIr;
using pipeline_ir::PipelineReshapeInfo;
using pipeline_ir::ProcessorMemoryLocation;
using pipeline_ir::TransferDescription;

// The only device the runtime runs programs for.
constexpr int32_t kDeviceHash = 6;
// Bounds on the numbers a table may use. CheckKernels and CheckLineBuffers take the smaller of
// kMaxStps or kMaxPools and the hardware description's own count. Clusters, channels and pools
// count from 0 and STPs from 1, so with both bounds in force the pools are 0-8 and the STPs 1-8.
constexpr int32_t kMaxClusters = 16;
constexpr int32_t kMaxDmaChannels = 16;
constexpr int32_t kMaxStps = 8;
constexpr int32_t kMaxPools = 9;
// Kernel parameter blocks and tables are 16-bit words; offsets inside one
// processor memory are kept on 16-byte boundaries.
constexpr int32_t kProcessorMemoryAlignment = 16;

// Rounds up by integer division, for values that are not negative: RoundUp(18, 16) is 33 / 16 * 16
// = 32, and RoundUp(32, 16) is 47 / 16 * 16 = 32, so an aligned value stays.
int64_t RoundUp(int64_t value, int64_t multiple) {
  return (value + multiple - 1) / multiple * multiple;
}

int32_t ElementBits(pipeline_ir::NumericType type) {
  switch (type) {
    case pipeline_ir::INT8:
    case pipeline_ir::UINT8:
      return 8;
    case pipeline_ir::INT10:
    case pipeline_ir::UINT10:
      return 10;
    case pipeline_ir::INT12:
    case pipeline_ir::UINT12:
      return 12;
    case pipeline_ir::INT16:
    case pipeline_ir::UINT16:
    case pipeline_ir::FLOAT16:
      return 16;
    case pipeline_ir::INT32:
    case pipeline_ir::UINT32:
      return 32;
    default:
      return 0;
  }
}

// Storage of one element: 8, 10 and 12-bit types take a whole 16-bit word like the 16-bit ones,
// and 32-bit types take 4 bytes. An unknown type would give 2 here, so the type must have been
// checked before.
int32_t ElementBytes(pipeline_ir::NumericType type) { return ElementBits(type) > 16 ? 4 : 2; }

// A leading "__" is refused because the builders put those two characters in front of a name
// themselves. Blanks are refused because the tag separates its fields by spaces. The bytes are
// read as unsigned char, since the <cctype> functions are undefined for negative values other than
// EOF.
bool IsName(const std::string& name) {
  if (name.empty() || name.compare(0, 2, "__") == 0) return false;
  for (unsigned char c : name) {
    if (std::isspace(c) || !std::isprint(c)) return false;
  }
  return true;
}

// Number of dimensions in the transfer's layout. A planar transfer brings its own count, which
// CheckTransfers limits to 2 or 3; the other layouts fix it. 0 stands for a layout that was not
// set and leads to a refusal.
int32_t LayoutDimensions(const Transfer& transfer) {
  switch (transfer.layout()) {
    case Transfer::PLANAR:
      return transfer.dimensions();
    case Transfer::INTERLEAVED:
      return 4;
    case Transfer::FLATTENED:
      return 1;
    case Transfer::HISTOGRAM:
      return 3;
    default:
      return 0;
  }
}

const char* MemoryKindName(ProcessorMemoryLocation::Kind kind) {
  switch (kind) {
    case ProcessorMemoryLocation::SCALAR_CONSTANT_MEMORY:
      return "const";
    case ProcessorMemoryLocation::SCALAR_DATA_MEMORY:
      return "scalar";
    case ProcessorMemoryLocation::VECTOR_MEMORY:
      return "vector";
    default:
      return "broadcast";
  }
}

pipeline_ir::Range MakeRange(int32_t start, int32_t end) {
  pipeline_ir::Range range;
  range.set_start(start);
  range.set_end(end);
  return range;
}

void AddDimension(pipeline_ir::ImageShape* shape, int32_t start, int32_t end) {
  *shape->add_dimension() = MakeRange(start, end);
}

// x (0, width - 1), y (0, height - 1), then `components` and one more unit
// range per further dimension, up to `dimensions` ranges (at least 2).
pipeline_ir::ImageShape ImageShapeOf(int32_t width, int32_t height, int32_t components,
                                     int32_t dimensions) {
  // ImageShapeOf(64, 48, 3, 4) gives (0, 63), (0, 47), (0, 2), (0, 0), with both ends inclusive.
  // With dimensions at 2 or less the loop does not run, so components is ignored and x and y
  // remain.
  pipeline_ir::ImageShape shape;
  AddDimension(&shape, 0, width - 1);
  AddDimension(&shape, 0, height - 1);
  for (int32_t d = 2; d < dimensions; ++d) AddDimension(&shape, 0, d == 2 ? components - 1 : 0);
  return shape;
}

// Adds x first and y second, the order ImageShapeOf uses too. Along each axis the mapping is input
// = (output x scale + offset) / divisor, with the offset running over the span.
void SetTransform(pipeline_ir::StreamingCoordinateTransformParameters* params, int32_t scale_x,
                  int32_t divisor_x, const Span& x, int32_t scale_y, int32_t divisor_y,
                  const Span& y) {
  auto* dx = params->add_dimension();
  dx->set_scale(scale_x);
  dx->set_divisor(divisor_x);
  *dx->mutable_offset() = MakeRange(x.start(), x.end());
  auto* dy = params->add_dimension();
  dy->set_scale(scale_y);
  dy->set_divisor(divisor_y);
  *dy->mutable_offset() = MakeRange(y.start(), y.end());
}

void SetAlignment(pipeline_ir::NodeAlignment* alignment, int32_t stride_x, int32_t stride_y) {
  auto* x = alignment->add_dimension();
  x->set_stride(stride_x);
  x->set_offset(0);
  auto* y = alignment->add_dimension();
  y->set_stride(stride_y);
  y->set_offset(0);
}

// One Writer serves one call of Write: the checks and AssignIds append to member lists that
// nothing empties, so a second call would work on doubled entries. The table, the program and the
// error string belong to the caller and must outlive the object, which keeps just a reference and
// two pointers.
class Writer {
 public:
  Writer(const ClusterTable& table, PipelineIr* program, std::string* error)
      : table_(table), program_(program), error_(error) {}

  bool Write();

 private:
  // A function whose data lives in image buffers, one per instance: an
  // input transfer or an output of a kernel.
  struct Producer {
    bool is_kernel = false;
    int index = 0;  // Into the table's transfers or kernels.
    // Planes of the buffer's third dimension: the transfer's own count for an input; for a kernel
    // output 1, raised by CheckKernels to the largest count among the output transfers that read
    // it.
    int32_t components = 1;
    // Empty until AssignIds, so the checks must not index it.
    std::vector<int32_t> buffer_ids;  // By instance.
  };
  // One late value as the cluster tag lists it.
  struct TagValue {
    std::string name;
    int32_t stp = 0;
    ProcessorMemoryLocation::Kind kind = ProcessorMemoryLocation::SCALAR_CONSTANT_MEMORY;
    int32_t offset = 0;
    int32_t entries = 0;
    // Width as the tag states it: a late scalar declared with 32 bits is listed with 16, the size
    // of the entry it gets.
    int32_t bits = 0;
  };

  // Builds "name: entry: reason" and returns false, so that a check can end with return
  // Refuse(...). A later call replaces the text. name_ has to be set before the first check runs.
  bool Refuse(const std::string& entry, const std::string& reason) {
    *error_ = name_ + ": " + entry + ": " + reason;
    return false;
  }

  // The order matters: CheckHeader fills desc_ and instances_, CheckTransfers uses them and fills
  // inputs_ and outputs_, CheckKernels builds producers_ and readers_ from those, and the checks
  // of line buffers and clamps look up names in producers_.
  bool CheckHeader();
  bool CheckNames();
  bool CheckTransfers();
  bool CheckKernels();
  bool CheckLateValues();
  bool CheckLineBuffers();
  bool CheckClamps();

  void AssignIds();
  void BuildGraph();
  void BuildReshapeInfo();
  void BuildConfigurations();
  bool BuildShapeAndLineBuffers();
  bool BuildProcessorMemory();
  bool BuildTag();

  // The first clamp whose function is a prefix of `function`, or null.
  const ClampedInput* Clamp(const std::string& function) const {
    // Table order decides between two matching prefixes: with the clamps "img" and "img_low" in
    // that order, the function "img_low" gets the first. A prefix longer than the name does not
    // match, because compare() then sees a shorter string.
    for (const ClampedInput& c : table_.clamped_input()) {
      if (function.compare(0, c.function().size(), c.function()) == 0) return &c;
    }
    return nullptr;
  }
  std::vector<std::string> Outputs(const Kernel& k) const {
    if (k.output_size() == 0) return {k.name()};
    return {k.output().begin(), k.output().end()};
  }
  // The value of a per-instance list with one entry for every instance or
  // a single entry for all.
  static int32_t PerInstance(const google::protobuf::RepeatedField<int32_t>& values, int i) {
    return values.size() == 1 ? values.Get(0) : values.Get(i);
  }
  Size TransferSize(const Transfer& t) const {
    return t.has_size() ? t.size() : table_.compile_size();
  }
  // An output's stripe cuts, in its own columns: the cluster's alignment
  // scaled by the output's width over the compile width, so that outputs of
  // different resolutions are cut on the same units (32 columns of a
  // full-resolution output are 16 of a half-width one). 0 when the scaled
  // alignment is no whole multiple of 4 columns, the DMA's block. A
  // histogram or a flattened output is no image of the columns: it keeps
  // the cluster's alignment. An explicit column divisor (checked to leave
  // whole blocks) names the scale instead.
  int32_t OutputAlignment(const Transfer& t) const {
    if (t.has_column_divisor()) return table_.split_alignment() / t.column_divisor();
    if (t.layout() != Transfer::PLANAR && t.layout() != Transfer::INTERLEAVED) {
      return table_.split_alignment();
    }
    // The product is 64 bits wide: alignment and width may both reach 65536, and 2^32 does not fit
    // an int32_t.
    const int64_t scaled = int64_t{table_.split_alignment()} * TransferSize(t).width();
    const int64_t width = table_.compile_size().width();
    // With an alignment of 16 and a compile width of 64, an output 32 wide gives 16 x 32 / 64 = 8
    // and passes. One 24 wide gives 6, which is no multiple of 4, and one 25 wide leaves a
    // remainder, so both return 0.
    if (scaled % width != 0 || (scaled / width) % 4 != 0) return 0;
    return static_cast<int32_t>(scaled / width);
  }
  // The tiled histogram transfer that writes `function` out, or null.
  const Transfer* TiledHistogram(const std::string& function) const {
    // Searches outputs_, so it is of use after CheckTransfers, which also ensures that just
    // histogram outputs carry a tile.
    for (int i : outputs_) {
      const Transfer& t = table_.transfer(i);
      if (t.source() == function && t.has_tile()) return &t;
    }
    return nullptr;
  }
  // A kernel that writes a tiled histogram reduces its whole input.
  bool ReducesItsInput(const Kernel& k) const {
    for (const std::string& output : Outputs(k)) {
      if (TiledHistogram(output) != nullptr) return true;
    }
    return false;
  }
  Size Sheet(const Transfer& t) const {
    if (t.has_sheet()) return t.sheet();
    Size sheet;
    sheet.set_width(64);
    sheet.set_height(4);
    return sheet;
  }
  // Broadcast tables and vector tables lie in the same vector memory.
  static ProcessorMemoryLocation::Kind MemoryOf(ProcessorMemoryLocation::Kind kind) {
    // Both kinds must therefore share one running offset, or a table of one kind would be placed
    // over a table of the other.
    return kind == ProcessorMemoryLocation::VECTOR_BROADCAST_MEMORY
               ? ProcessorMemoryLocation::VECTOR_MEMORY
               : kind;
  }
  // Reserves bytes in one memory of an STP and returns where they start. The running total is
  // rounded up afterwards, so the next block begins on a 16-byte boundary: 22 bytes placed at 0
  // put the next block at 32. Nothing is compared with the memory's size here; that is up to the
  // caller.
  uint32_t ProcessorOffset(int32_t stp, ProcessorMemoryLocation::Kind kind, int32_t bytes) {
    int64_t& next = processor_offsets_[{stp, MemoryOf(kind)}];
    const int64_t offset = next;
    next = RoundUp(next + bytes, kProcessorMemoryAlignment);
    return static_cast<uint32_t>(offset);
  }
  // Bytes placed so far in `stp`'s memory of `kind`.
  int64_t BytesUsed(int32_t stp, ProcessorMemoryLocation::Kind kind) const {
    // The sum includes the rounding after the last block, so it can exceed the plain sizes by up
    // to 15 bytes a block. find() keeps the function const and leaves no empty entry behind.
    auto it = processor_offsets_.find({stp, MemoryOf(kind)});
    return it == processor_offsets_.end() ? 0 : it->second;
  }
  // Stages and buffers draw their nodes from the same counter, because the edge index maps of the
  // reshape info are keyed by node alone.
  int32_t NewNode() { return next_node_++; }

  const ClusterTable& table_;
  PipelineIr* program_;
  std::string* error_;
  std::string name_;
  int instances_ = 1;
  hardware::IpuDescription desc_;

  std::map<std::string, Producer> producers_;                // Input transfers and kernel outputs.
  std::map<std::string, int> late_scalars_;                  // Name -> index in the table.
  std::map<std::string, int> late_tables_;                   // Name -> index in the table.
  std::vector<int> inputs_, outputs_;                        // Transfer indices by direction.
  std::map<int, int32_t> transfer_stage_ids_;                // Transfer index -> stage.
  std::vector<std::vector<int32_t>> kernel_stage_ids_;       // Kernel -> instance -> stage.
  std::vector<int32_t> table_stage_ids_, table_buffer_ids_;  // Parallel to late tables.
  std::vector<std::vector<int32_t>> params_stage_ids_, params_buffer_ids_;  // Kernel, instance.
  std::map<std::string, std::vector<std::string>> readers_;  // Producer -> reader names.
  // Transfers have one node per instance and kernel stages just one, so index 0 is right for a
  // kernel.
  std::map<int32_t, std::vector<int32_t>> stage_nodes_;      // Stage -> nodes by instance.
  std::map<int32_t, int32_t> buffer_nodes_;
  int32_t next_node_ = 0;
  std::map<std::pair<int32_t, int32_t>, int64_t> processor_offsets_;
  // Filled by BuildProcessorMemory, scalars before tables, and written out in that order by
  // BuildTag.
  std::vector<TagValue> tag_values_;
};

// Checks the whole table before building, so that the builders may use at() and index lists
// without tests of their own. When a check fails the program is left empty; when a later build
// step refuses, it is left partly built and must not be used.
bool Writer::Write() {
  program_->Clear();
  name_ = table_.pipeline() + "_cluster" + std::to_string(table_.cluster());
  if (!CheckHeader() || !CheckNames() || !CheckTransfers() || !CheckKernels() ||
      !CheckLateValues() || !CheckLineBuffers() || !CheckClamps()) {
    return false;
  }
  AssignIds();
  BuildGraph();
  BuildReshapeInfo();
  BuildConfigurations();
  // These three depend on each other in this order. BuildShapeAndLineBuffers assigns the whole
  // pipeline shape, so shapes of tables and blocks added before it would be lost.
  // BuildProcessorMemory computes symbols from that shape, and BuildTag lists the offsets it hands
  // out.
  return BuildShapeAndLineBuffers() && BuildProcessorMemory() && BuildTag();
}

bool Writer::CheckHeader() {
  if (!IsName(table_.pipeline())) return Refuse("pipeline", "needs a name without blanks");
  if (table_.cluster() < 0 || table_.cluster() >= kMaxClusters) {
    return Refuse("cluster", "must be 0-15, not " + std::to_string(table_.cluster()));
  }
  if (table_.device_hash() != kDeviceHash) {
    return Refuse("device_hash", std::to_string(table_.device_hash()) +
                                     ": the runtime runs programs for device 6 only");
  }
  const hardware::RuntimeHardwareConfig config =
      hardware::BuiltinHardwareConfig(static_cast<uint32_t>(kDeviceHash));
  hardware::RuntimeCompilerConfig settings;
  hardware::BuildIpuDescription(config, &settings, &desc_);
  instances_ = table_.instances();
  if (instances_ != 1 && instances_ != 2 && instances_ != 4 && instances_ != 8) {
    return Refuse("instances", "must be 1, 2, 4 or 8, not " + std::to_string(instances_));
  }
  const Size& size = table_.compile_size();
  if (size.width() <= 0 || size.height() <= 0 || size.width() > (1 << 16) ||
      size.height() > (1 << 16)) {
    return Refuse("compile_size", "needs a width and a height of 1 to 65536");
  }
  const int32_t alignment = table_.split_alignment();
  // Every instance gets whole alignment units of the compile width. For a width of 256 and an
  // alignment of 64, four instances need 256 % 256 == 0 and pass, while eight need 256 % 512 == 0
  // and are refused. Testing alignment <= 0 first keeps the last remainder from dividing by zero.
  if (alignment <= 0 || alignment % 16 != 0 || size.width() % (alignment * instances_) != 0) {
    return Refuse("split_alignment", "must be a multiple of 16 that divides the compile width " +
                                         std::to_string(size.width()) + " for every instance");
  }
  if (table_.kernel_size() == 0) return Refuse("kernel", "a cluster needs at least one kernel");
  return true;
}

// Transfers, kernels, kernel outputs, late scalars and late tables share one set of names, because
// the later lookups of producers, symbols and tables go by name alone.
bool Writer::CheckNames() {
  std::set<std::string> names;
  auto add = [&](const std::string& kind, const std::string& name) {
    if (!IsName(name)) {
      return Refuse(kind + " \"" + name + "\"",
                    "a name must be non-empty, without blanks and not begin with \"__\"");
    }
    if (!names.insert(name).second) return Refuse(kind + " " + name, "the name is used twice");
    return true;
  };
  for (const Transfer& t : table_.transfer()) {
    if (!add("transfer", t.name())) return false;
  }
  // An output transfer may carry the name of the function it writes out
  // ("__l_pyramid_fused_0" moves the buffer "__l_pyramid_fused_0"): stages
  // and buffers are named apart.
  std::set<std::string> written_out;
  for (const Transfer& t : table_.transfer()) {
    if (t.direction() == Transfer::OUTPUT && t.source() == t.name()) written_out.insert(t.name());
  }
  // A name in written_out has been tested and inserted by its transfer in the first loop, so the
  // kernel side skips both tests instead of counting as a second use.
  auto add_function = [&](const std::string& kind, const std::string& name) {
    return written_out.count(name) != 0 || add(kind, name);
  };
  for (const Kernel& k : table_.kernel()) {
    if (!add_function("kernel", k.name())) return false;
    for (const std::string& output : k.output()) {
      // An output named like its kernel was added with the kernel just above and would otherwise
      // count as used twice.
      if (output != k.name() && !add_function("kernel " + k.name() + " output", output)) {
        return false;
      }
    }
  }
  for (const LateScalar& s : table_.late_scalar()) {
    if (!add("late scalar", s.name())) return false;
  }
  for (const LateTable& t : table_.late_table()) {
    if (!add("late table", t.name())) return false;
  }
  return true;
}

// Tests each transfer alone and its DMA channels against the others', then sorts the indices into
// inputs_ and outputs_ in table order. That order later decides the stage numbers.
bool Writer::CheckTransfers() {
  std::map<int32_t, std::string> channels;
  for (int i = 0; i < table_.transfer_size(); ++i) {
    const Transfer& t = table_.transfer(i);
    const std::string entry = "transfer " + t.name();
    if (t.direction() != Transfer::INPUT && t.direction() != Transfer::OUTPUT) {
      return Refuse(entry, "needs a direction, INPUT or OUTPUT");
    }
    if (ElementBits(t.element_type()) == 0) return Refuse(entry, "needs an element type");
    const int32_t dims = LayoutDimensions(t);
    // The planar test comes first so that a wrong dimension count gets its own message; a dims of
    // 0 after it can only mean that the layout is unset.
    if (t.layout() == Transfer::PLANAR && (dims < 2 || dims > 3)) {
      return Refuse(entry, "a planar transfer has 2 or 3 dimensions, not " + std::to_string(dims));
    }
    if (dims == 0) return Refuse(entry, "needs a layout");
    if (t.components() < 1 || t.components() > desc_.dma_desc.max_planes) {
      return Refuse(entry,
                    "needs 1 to " + std::to_string(desc_.dma_desc.max_planes) + " components");
    }
    if (t.components() > 1 && dims < 3) {
      return Refuse(entry, "more than one component needs a third dimension");
    }
    if (t.channel_size() != instances_) {
      return Refuse(entry, "needs one DMA channel per instance, " + std::to_string(instances_));
    }
    for (int32_t channel : t.channel()) {
      if (channel < 0 || channel >= kMaxDmaChannels || channel >= desc_.dma_desc.num_channels) {
        return Refuse(entry, "channel " + std::to_string(channel) + " is not a DMA channel 0-15");
      }
      // emplace leaves an existing entry as it is, so it->second is the earlier owner. A transfer
      // that lists one channel twice is caught as well.
      auto [it, inserted] = channels.emplace(channel, t.name());
      if (!inserted) {
        return Refuse(entry, "channel " + std::to_string(channel) +
                                 " is already taken by transfer " + it->second);
      }
    }
    const Size size = TransferSize(t);
    if (size.width() <= 0 || size.height() <= 0 || size.width() > (1 << 16) ||
        size.height() > (1 << 16)) {
      return Refuse(entry, "needs a size of 1 to 65536 in both sides");
    }
    const Size sheet = Sheet(t);
    if (sheet.width() <= 0 || sheet.height() <= 0 || sheet.width() % 4 != 0 ||
        sheet.height() % 4 != 0) {
      return Refuse(entry, "the DMA sheet must be a positive multiple of 4 in both sides");
    }
    // Input and output stripes have separate limits in the description. A limit of 0 or less
    // counts as none in the test below.
    const int32_t max_stripe = t.direction() == Transfer::INPUT
                                   ? desc_.dma_desc.max_dram_input_stripe_height
                                   : desc_.dma_desc.max_dram_output_stripe_height;
    if (t.stripe_height() <= 0 || t.stripe_height() % sheet.height() != 0 ||
        (max_stripe > 0 && t.stripe_height() > max_stripe)) {
      return Refuse(entry, "stripe height " + std::to_string(t.stripe_height()) +
                               " must be a multiple of the sheet height " +
                               std::to_string(sheet.height()) + " and at most " +
                               std::to_string(max_stripe));
    }
    if (t.has_stride_y() && (t.stride_y() <= 0 || t.stride_y() % sheet.height() != 0)) {
      return Refuse(entry, "its traversal stride must be a multiple of the sheet height");
    }
    if (t.has_column_divisor()) {
      const int32_t d = t.column_divisor();
      if (t.direction() != Transfer::OUTPUT)
        return Refuse(entry, "only an output has a column divisor");
      // For a split alignment of 32, a divisor of 2 leaves 16 columns and passes, while 16 leaves
      // 2, less than a block of 4 columns, and is refused. d < 1 is tested first because the two
      // remainders divide by d.
      if (d < 1 || table_.split_alignment() % d != 0 || (table_.split_alignment() / d) % 4 != 0) {
        return Refuse(
            entry, "column divisor " + std::to_string(d) + " must leave the split alignment " +
                       std::to_string(table_.split_alignment()) + " a whole multiple of 4 columns");
      }
      // The cut it names must be the one its width gives, else the stripes'
      // shapes of the two outputs disagree.
      const int64_t compile_width = table_.compile_size().width();
      if (d >= 1 && (compile_width + d - 1) / d != size.width()) {
        return Refuse(entry, "its width " + std::to_string(size.width()) +
                                 " is not the compile width " + std::to_string(compile_width) +
                                 " over its column divisor " + std::to_string(d));
      }
    }
    if (t.direction() == Transfer::INPUT) {
      if (t.has_source()) return Refuse(entry, "an input has no source kernel");
      if (t.has_tile()) return Refuse(entry, "only a histogram has tiles, of a positive size");
      inputs_.push_back(i);
    } else {
      if (t.repeat_image()) return Refuse(entry, "only an input repeats its image");
      // The tile is optional for a histogram; where it is given both sides must be positive, since
      // they become divisors of an edge in BuildReshapeInfo.
      if (t.has_tile() &&
          (t.layout() != Transfer::HISTOGRAM || t.tile().width() <= 0 || t.tile().height() <= 0)) {
        return Refuse(entry, "only a histogram has tiles, of a positive size");
      }
      if (OutputAlignment(t) == 0) {
        return Refuse(entry,
                      "its width " + std::to_string(size.width()) + " cuts the split alignment " +
                          std::to_string(table_.split_alignment()) + " of the compile width " +
                          std::to_string(table_.compile_size().width()) +
                          " into no whole multiple of 4 columns");
      }
      outputs_.push_back(i);
    }
  }
  if (inputs_.empty()) return Refuse("transfer", "a cluster needs at least one input");
  if (outputs_.empty()) return Refuse("transfer", "a cluster needs at least one output");
  return true;
}

// Registers the inputs first, then the kernels from the top of the table, and accepts a read just
// from what is registered already. The table order is therefore a valid execution order, and
// BuildReshapeInfo can walk it backwards to go from consumers to producers.
bool Writer::CheckKernels() {
  for (int i : inputs_) {
    Producer p;
    p.index = i;
    p.components = table_.transfer(i).components();
    producers_[table_.transfer(i).name()] = p;
  }
  std::set<int32_t> stps;
  const int32_t max_stp = std::min(kMaxStps, desc_.num_stencil_processors);
  for (int i = 0; i < table_.kernel_size(); ++i) {
    const Kernel& k = table_.kernel(i);
    const std::string entry = "kernel " + k.name();
    if (k.stp_size() != instances_) {
      return Refuse(entry, "needs one STP per instance, " + std::to_string(instances_));
    }
    for (int32_t stp : k.stp()) {
      if (stp < 1 || stp > max_stp) {
        return Refuse(entry, "STP " + std::to_string(stp) + " is not a stencil processor 1-" +
                                 std::to_string(max_stp));
      }
      // One set for the whole cluster: an STP runs one kernel instance, so neither two kernels nor
      // two instances of one kernel may share it.
      if (!stps.insert(stp).second) {
        return Refuse(entry, "STP " + std::to_string(stp) + " already runs another kernel");
      }
    }
    if (k.input_size() == 0) return Refuse(entry, "reads no input");
    if (k.stride_x() <= 0 || k.stride_x() % 16 != 0 || k.stride_y() <= 0 || k.stride_y() % 4 != 0) {
      return Refuse(entry, "strides must be positive multiples of 16 (x) and 4 (y)");
    }
    std::set<std::string> read;
    for (const Read& r : k.input()) {
      // Catches a misspelt name, a read of a later kernel and a kernel reading itself, because a
      // kernel's outputs are registered after its reads.
      if (producers_.count(r.from()) == 0) {
        return Refuse(entry, "reads \"" + r.from() +
                                 "\", which is no input transfer or earlier kernel output");
      }
      if (!read.insert(r.from()).second) return Refuse(entry, "reads " + r.from() + " twice");
      if (r.scale_x() <= 0 || r.scale_y() <= 0 || r.divisor_x() <= 0 || r.divisor_y() <= 0) {
        return Refuse(entry,
                      "the transform of " + r.from() + " needs positive scales and divisors");
      }
      if (r.x().start() > r.x().end() || r.y().start() > r.y().end()) {
        return Refuse(entry, "the window on " + r.from() + " ends before it starts");
      }
      readers_[r.from()].push_back(k.name());
    }
    for (const std::string& output : Outputs(k)) {
      Producer p;
      p.is_kernel = true;
      p.index = i;
      p.components = 1;
      producers_[output] = p;
    }
  }
  for (int i : outputs_) {
    const Transfer& t = table_.transfer(i);
    auto it = producers_.find(t.source());
    if (it == producers_.end() || !it->second.is_kernel) {
      return Refuse("transfer " + t.name(), "source \"" + t.source() + "\" is no kernel output");
    }
    readers_[t.source()].push_back(t.name());
    // Two transfers of 1 and 3 components from the same output leave it with 3, so its buffers are
    // shaped for the larger.
    it->second.components = std::max(it->second.components, t.components());
  }
  for (const auto& [name, producer] : producers_) {
    // operator[] adds an empty list for a name without readers, so the lookup needs no find().
    if (readers_[name].empty()) {
      return Refuse((producer.is_kernel ? "kernel output " : "transfer ") + name,
                    "nothing reads its data");
    }
  }
  return true;
}

// Validates the declarations first, storing each name's index for the builders, then matches them
// with the kernels in both directions: a kernel may read declared values alone, and a declared
// value needs a reader.
bool Writer::CheckLateValues() {
  for (int i = 0; i < table_.late_scalar_size(); ++i) {
    const LateScalar& s = table_.late_scalar(i);
    if (s.bits() != 8 && s.bits() != 16 && s.bits() != 32) {
      return Refuse("late scalar " + s.name(),
                    "has 8, 16 or 32 bits, not " + std::to_string(s.bits()));
    }
    late_scalars_[s.name()] = i;
  }
  for (int i = 0; i < table_.late_table_size(); ++i) {
    const LateTable& t = table_.late_table(i);
    const std::string entry = "late table " + t.name();
    if (t.kind() == LateTable::KIND_UNSPECIFIED) return Refuse(entry, "needs a kind");
    if (ElementBits(t.element_type()) == 0) return Refuse(entry, "needs an element type");
    if (t.entries() < 1 || t.entries() > 65536) return Refuse(entry, "needs 1 to 65536 entries");
    // Vector memory has 16-bit lanes: an entry is one lane, 8 or 16 bits.
    if (t.kind() != LateTable::CONSTANTS && ElementBits(t.element_type()) > 16) {
      return Refuse(entry, "a table in vector memory has entries of at most 16 bits, not " +
                               std::to_string(ElementBits(t.element_type())));
    }
    if ((t.has_partition_bits() || t.has_vector_bits()) && t.kind() != LateTable::LUT) {
      return Refuse(entry, "only a lookup table is partitioned");
    }
    // The value is a shift count when BuildProcessorMemory sizes a lookup table, which is why it
    // is bounded on both sides.
    if (t.partition_bits() < 0 || t.partition_bits() > 15) {
      return Refuse(entry,
                    "needs 0 to 15 partition bits, not " + std::to_string(t.partition_bits()));
    }
    late_tables_[t.name()] = i;
  }
  std::set<std::string> scalars_read, tables_read;
  for (const Kernel& k : table_.kernel()) {
    for (const std::string& s : k.late_scalar()) {
      if (late_scalars_.count(s) == 0) {
        return Refuse("kernel " + k.name(),
                      "reads late scalar \"" + s + "\", which the table does not declare");
      }
      scalars_read.insert(s);
    }
    for (const std::string& t : k.late_table()) {
      if (late_tables_.count(t) == 0) {
        return Refuse("kernel " + k.name(),
                      "reads late table \"" + t + "\", which the table does not declare");
      }
      tables_read.insert(t);
    }
  }
  // A value no kernel reads would have no symbol in any parameter block, and
  // the job binding it would find nowhere to put it.
  for (const LateScalar& s : table_.late_scalar()) {
    if (scalars_read.count(s.name()) == 0) {
      return Refuse("late scalar " + s.name(),
                    "no kernel reads it, so it has no symbol __" + s.name());
    }
  }
  for (const LateTable& t : table_.late_table()) {
    if (tables_read.count(t.name()) == 0) {
      return Refuse("late table " + t.name(), "no kernel reads it, so no STP holds __" + t.name());
    }
  }
  return true;
}

// Matches line buffers and producers one to one: an entry must name a known producer that has none
// yet, and the last loop refuses a producer without an entry. In between, pools and sizes are
// tested against the hardware and against what writer and readers need.
bool Writer::CheckLineBuffers() {
  std::set<std::string> seen;
  std::map<int32_t, int32_t> per_pool;
  const int32_t max_pool = std::min(kMaxPools, desc_.num_line_buffer_pools) - 1;
  for (const LineBuffer& lb : table_.line_buffer()) {
    const std::string entry = "line buffer " + lb.writer();
    if (producers_.count(lb.writer()) == 0) {
      return Refuse(entry, "names no input transfer or kernel output");
    }
    if (!seen.insert(lb.writer()).second) return Refuse(entry, "is given twice");
    if (lb.pool_size() != 1 && lb.pool_size() != instances_) {
      return Refuse(entry, "needs one pool, or one per instance");
    }
    for (int i = 0; i < instances_; ++i) {
      const int32_t pool = PerInstance(lb.pool(), i);
      if (pool < 0 || pool > max_pool) {
        return Refuse(
            entry, "pool " + std::to_string(pool) + " is not a pool 0-" + std::to_string(max_pool));
      }
      // Counts line buffers, not entries: with four instances and a single pool given, this entry
      // alone adds four to that pool.
      if (++per_pool[pool] > desc_.lbp_desc.max_num_line_buffers) {
        return Refuse(entry, "pool " + std::to_string(pool) + " holds at most " +
                                 std::to_string(desc_.lbp_desc.max_num_line_buffers) +
                                 " line buffers");
      }
    }
    // Rows the buffer can hold at once, for the comparisons below. A sliding buffer counts its
    // full-width and its sliding part together.
    int32_t rows = 0;
    if (lb.has_full_width()) {
      rows = lb.full_width().rows();
      if (rows <= 0 || rows % 4 != 0 || lb.full_width().reuse_rows() < 0) {
        return Refuse(entry, "full-width rows must be a positive multiple of 4");
      }
    } else if (lb.has_sliding()) {
      const LineBuffer::Sliding& s = lb.sliding();
      rows = s.fb_rows() + s.sb_rows();
      if (s.fb_rows() < 0 || s.sb_rows() < 0 || rows <= 0 || s.fb_rows() % 4 != 0 ||
          s.sb_rows() % 4 != 0 || s.sb_cols() <= 0 || s.sb_cols() % 4 != 0 || s.reuse_rows() < 0) {
        return Refuse(entry, "sliding rows and columns must be multiples of 4, columns positive");
      }
      // The generator keeps one full-buffer offset per sliding buffer, taken
      // from its single reader.
      if (readers_[lb.writer()].size() != 1) {
        return Refuse(entry, "a sliding line buffer has exactly one reader");
      }
    } else {
      return Refuse(entry, "needs a full_width or a sliding size");
    }
    // The rows must hold what the writer adds in one step and what each
    // reader's window spans while the writer moves on.
    const Producer& producer = producers_.at(lb.writer());
    const int32_t written = producer.is_kernel ? table_.kernel(producer.index).stride_y()
                                               : Sheet(table_.transfer(producer.index)).height();
    if (rows < written) {
      return Refuse(entry, std::to_string(rows) + " rows are too few for its region: its writer " +
                               lb.writer() + " adds " + std::to_string(written) + " rows a step");
    }
    for (const Kernel& k : table_.kernel()) {
      for (const Read& r : k.input()) {
        if (r.from() != lb.writer()) continue;
        // Window offsets count before the division (input = (output x scale
        // + offset) / divisor): over one step the reader spans the rows from
        // (s y + start) / d to (s (y + stride - 1) + end) / d.
        const int64_t d = r.divisor_y();
        // Without a division, a window of -2..2 read with stride 4 and scale 1 needs 2 + 2 + 4 = 8
        // rows. With divisor 2, window 0..1, stride 4 and scale 1, the result is (3 + 1 + 1) / 2 +
        // 1 = 3 rows; the added row covers a start that falls inside a divided step. The 64-bit
        // terms keep the products from overflowing.
        const int64_t needed =
            d == 1 ? int64_t{r.y().end()} - r.y().start() + int64_t{k.stride_y()} * r.scale_y()
                   : (int64_t{r.scale_y()} * (k.stride_y() - 1) + r.y().end() - r.y().start() + d -
                      1) / d +
                         1;
        if (rows < needed) {
          return Refuse(
              entry, std::to_string(rows) + " rows are too few for its region: kernel " + k.name() +
                         " reads window rows " + std::to_string(r.y().start()) + ".." +
                         std::to_string(r.y().end()) + " with stride " +
                         std::to_string(k.stride_y()) + " and needs " + std::to_string(needed));
        }
        // The table limits columns for a sliding buffer alone. A window of -2..2 with a horizontal
        // stride of 16 needs 4 + 16 = 20 columns.
        if (lb.has_sliding()) {
          const int64_t cols = int64_t{r.x().end()} - r.x().start() + k.stride_x();
          if (lb.sliding().sb_cols() < cols) {
            return Refuse(entry, std::to_string(lb.sliding().sb_cols()) +
                                     " sliding columns are too few for its region: kernel " +
                                     k.name() + " needs " + std::to_string(cols));
          }
        }
      }
    }
    for (int i : outputs_) {
      const Transfer& t = table_.transfer(i);
      if (t.source() == lb.writer() && rows < Sheet(t).height()) {
        return Refuse(entry, std::to_string(rows) + " rows are too few for its region: transfer " +
                                 t.name() + " reads sheets of " +
                                 std::to_string(Sheet(t).height()) + " rows");
      }
    }
  }
  for (const auto& [name, producer] : producers_) {
    if (seen.count(name) == 0) {
      return Refuse((producer.is_kernel ? "kernel output " : "transfer ") + name,
                    "its data needs a line buffer");
    }
  }
  return true;
}

// A clamp applies by name prefix, so one entry may cover several producers; it has to cover at
// least one.
bool Writer::CheckClamps() {
  std::set<std::string> seen;
  for (const ClampedInput& c : table_.clamped_input()) {
    const std::string entry = "clamped input " + c.function();
    if (!seen.insert(c.function()).second) return Refuse(entry, "is given twice");
    if (c.padding() != ClampedInput::REPEAT_EDGE && c.padding() != ClampedInput::CONSTANT &&
        c.padding() != ClampedInput::PERIODIC) {
      return Refuse(entry, "needs a padding, REPEAT_EDGE, CONSTANT or PERIODIC");
    }
    if (c.padding() == ClampedInput::PERIODIC && c.value() < 0) {
      return Refuse(entry, "a period is not negative");
    }
    bool matched = false;
    for (const auto& [name, producer] : producers_) {
      if (name.compare(0, c.function().size(), c.function()) == 0) matched = true;
    }
    if (!matched) return Refuse(entry, "no buffer's name begins with __" + c.function());
  }
  for (int i : inputs_) {
    const Transfer& t = table_.transfer(i);
    // Clamp returns the first matching prefix, the same one BuildGraph applies to the transfer's
    // buffers.
    if (t.repeat_image() && Clamp(t.name()) == nullptr) {
      return Refuse("transfer " + t.name(),
                    "a repeated image must be clamped: its padding node gives its size");
    }
  }
  return true;
}

// Hands out stage and buffer numbers, each counted from 0, in the order inputs, kernels, outputs,
// late tables, parameter blocks. With two instances, one input, one kernel with one output, one
// output transfer and no table, the stages are input 0, kernel 1 and 2, output 3, blocks 4 and 5.
// The buffers are input 0 and 1, kernel output 2 and 3, blocks 4 and 5.
void Writer::AssignIds() {
  int32_t stage = 0, buffer = 0;
  for (int i : inputs_) {
    transfer_stage_ids_[i] = stage++;
    Producer& p = producers_.at(table_.transfer(i).name());
    for (int n = 0; n < instances_; ++n) p.buffer_ids.push_back(buffer++);
  }
  kernel_stage_ids_.resize(table_.kernel_size());
  for (int k = 0; k < table_.kernel_size(); ++k) {
    for (int n = 0; n < instances_; ++n) kernel_stage_ids_[k].push_back(stage++);
    for (const std::string& output : Outputs(table_.kernel(k))) {
      Producer& p = producers_.at(output);
      for (int n = 0; n < instances_; ++n) p.buffer_ids.push_back(buffer++);
    }
  }
  for (int i : outputs_) transfer_stage_ids_[i] = stage++;
  // A late table has one stage and one buffer, however many kernels and instances read it; the
  // copies on the STPs become locations of that buffer in BuildProcessorMemory.
  for (int i = 0; i < table_.late_table_size(); ++i) {
    table_stage_ids_.push_back(stage++);
    table_buffer_ids_.push_back(buffer++);
  }
  params_stage_ids_.resize(table_.kernel_size());
  params_buffer_ids_.resize(table_.kernel_size());
  for (int k = 0; k < table_.kernel_size(); ++k) {
    for (int n = 0; n < instances_; ++n) {
      params_stage_ids_[k].push_back(stage++);
      params_buffer_ids_[k].push_back(buffer++);
    }
  }
}

// Writes stages and buffers into the maps under the numbers of AssignIds and links them in both
// directions. Inputs, tables and parameter blocks come before the kernels that read them, and
// outputs last. operator[] on the maps creates a message at its first use.
void Writer::BuildGraph() {
  program_->set_pipeline_name(name_);
  program_->set_target_device_hash(table_.device_hash());
  auto& stages = *program_->mutable_pipeline_graph()->mutable_stage_map();
  auto& buffers = *program_->mutable_pipeline_graph()->mutable_buffer_map();

  auto add_transfer = [&](int32_t stage_id, const std::string& name,
                          TransferDescription::Direction direction, pipeline_ir::NumericType type,
                          int32_t dims, bool streaming) {
    TransferDescription* t = stages[stage_id].mutable_transfer();
    t->set_name("__" + name);
    t->set_direction(direction);
    t->mutable_layout()->set_element_type(type);
    t->mutable_layout()->set_num_dimensions(dims);
    t->set_is_streaming(streaming);
    t->set_is_gather(false);
  };
  auto add_buffer = [&](int32_t buffer_id, const std::string& name, Buffer::Kind kind,
                        int32_t writer) {
    Buffer& b = buffers[buffer_id];
    b.set_name(name);
    b.set_kind(kind);
    b.set_writer_stage_id(writer);
    stages[writer].add_output_buffer_id(buffer_id);
  };
  auto add_read = [&](int32_t buffer_id, int32_t reader) {
    stages[reader].add_input_buffer_id(buffer_id);
    buffers[buffer_id].add_reader_stage_id(reader);
  };
  // Clamping pads every image buffer of the function's name prefix.
  auto add_padding = [&](int32_t buffer_id) {
    // substr(2) drops the "__" that add_buffer was given, so padding must be added after the
    // buffer has its name.
    const ClampedInput* c = Clamp(buffers[buffer_id].name().substr(2));
    if (c == nullptr) return;
    pipeline_ir::PaddingParameter* padding = buffers[buffer_id].mutable_padding_parameter();
    if (c->padding() == ClampedInput::CONSTANT) {
      padding->set_method(pipeline_ir::PaddingParameter::CONSTANT);
      padding->set_value(c->value());
    } else {
      // Repeating the edge is the periodic padding of period 1.
      padding->set_method(pipeline_ir::PaddingParameter::PERIODIC);
      // A PERIODIC clamp of 8 gets period 8, and REPEAT_EDGE gets 1 whatever value it carries.
      padding->set_period(c->padding() == ClampedInput::PERIODIC ? c->value() : 1);
    }
  };

  for (int i : inputs_) {
    const Transfer& t = table_.transfer(i);
    const int32_t stage_id = transfer_stage_ids_.at(i);
    add_transfer(stage_id, t.name(), TransferDescription::HOST_TO_IPU, t.element_type(),
                 LayoutDimensions(t), true);
    for (int32_t buffer_id : producers_.at(t.name()).buffer_ids) {
      add_buffer(buffer_id, "__" + t.name(), Buffer::INPUT_OUTPUT, stage_id);
      add_padding(buffer_id);
    }
  }
  for (int i = 0; i < table_.late_table_size(); ++i) {
    const LateTable& t = table_.late_table(i);
    add_transfer(table_stage_ids_[i], t.name(), TransferDescription::HOST_TO_IPU, t.element_type(),
                 1, false);
    const Buffer::Kind kind = t.kind() == LateTable::LUT         ? Buffer::LUT
                              : t.kind() == LateTable::CONSTANTS ? Buffer::CONSTANTS
                                                                 : Buffer::BLOCK_CONSTANTS;
    add_buffer(table_buffer_ids_[i], "__" + t.name(), kind, table_stage_ids_[i]);
    if (t.has_partition_bits() || t.has_vector_bits()) {
      auto* partition = buffers[table_buffer_ids_[i]].mutable_partition_parameter();
      partition->set_partition_bits(t.partition_bits());
      partition->set_vector_bits(t.vector_bits());
    }
  }
  for (int k = 0; k < table_.kernel_size(); ++k) {
    const std::string params = table_.kernel(k).name() + ".ipu_params";
    for (int n = 0; n < instances_; ++n) {
      add_transfer(params_stage_ids_[k][n], params, TransferDescription::HOST_TO_IPU,
                   pipeline_ir::INT16, 1, false);
      add_buffer(params_buffer_ids_[k][n], "__" + params, Buffer::CONSTANTS,
                 params_stage_ids_[k][n]);
    }
  }
  for (int k = 0; k < table_.kernel_size(); ++k) {
    const Kernel& kernel = table_.kernel(k);
    for (int n = 0; n < instances_; ++n) {
      const int32_t stage_id = kernel_stage_ids_[k][n];
      pipeline_ir::KernelProgram* program = stages[stage_id].mutable_program();
      program->set_name(kernel.name());
      // The tag goes in front later.
      program->set_pisa_binary(kernel.has_body() ? kernel.body() : kernel.name());
      for (const Read& r : kernel.input())
        add_read(producers_.at(r.from()).buffer_ids[n], stage_id);
      for (const std::string& t : kernel.late_table()) {
        add_read(table_buffer_ids_[late_tables_.at(t)], stage_id);
      }
      add_read(params_buffer_ids_[k][n], stage_id);
      for (const std::string& output : Outputs(kernel)) {
        const int32_t buffer_id = producers_.at(output).buffer_ids[n];
        add_buffer(buffer_id, "__" + output, Buffer::INPUT_OUTPUT, stage_id);
        add_padding(buffer_id);
      }
    }
  }
  for (int i : outputs_) {
    const Transfer& t = table_.transfer(i);
    const int32_t stage_id = transfer_stage_ids_.at(i);
    add_transfer(stage_id, t.name(), TransferDescription::IPU_TO_HOST, t.element_type(),
                 LayoutDimensions(t), true);
    for (int32_t buffer_id : producers_.at(t.source()).buffer_ids) add_read(buffer_id, stage_id);
  }
}

// Describes how image sizes run through the cluster: nodes for stages and buffers, seeds at the
// outputs, an edge for each read and write with its coordinate transform, and alignments. Late
// tables and parameter blocks are left out, as their size does not follow the image.
void Writer::BuildReshapeInfo() {
  PipelineReshapeInfo* info = program_->mutable_reshape_info();
  // A transfer has a node per instance; a kernel instance and a buffer one.
  for (const auto& [index, stage_id] : transfer_stage_ids_) {
    for (int n = 0; n < instances_; ++n) stage_nodes_[stage_id].push_back(NewNode());
  }
  for (const auto& stage_ids : kernel_stage_ids_) {
    for (int32_t stage_id : stage_ids) stage_nodes_[stage_id].push_back(NewNode());
  }
  // producers_ is sorted by name, so buffer nodes are numbered in name order and not in table
  // order; code that needs one goes through buffer_nodes_.
  for (const auto& [name, p] : producers_) {
    for (int32_t buffer_id : p.buffer_ids) buffer_nodes_[buffer_id] = NewNode();
  }
  for (const auto& [stage_id, nodes] : stage_nodes_) {
    for (int32_t node : nodes) (*info->mutable_stage_node_map())[stage_id].add_entry(node);
  }
  for (const auto& [buffer_id, node] : buffer_nodes_) {
    (*info->mutable_buffer_node_map())[buffer_id] = node;
  }
  for (int i : inputs_) {
    if (!table_.transfer(i).repeat_image()) continue;
    for (int32_t buffer_id : producers_.at(table_.transfer(i).name()).buffer_ids) {
      info->add_repeat_image_buffer_id(buffer_id);
    }
  }
  for (int k = 0; k < table_.kernel_size(); ++k) {
    if (!ReducesItsInput(table_.kernel(k))) continue;
    for (int32_t stage_id : kernel_stage_ids_[k]) info->add_global_reduction_stage_id(stage_id);
  }
  for (int i : outputs_) {
    // All outputs are seeds of one group, 0, and the edges below lead from them back to the
    // inputs.
    auto* seed = info->add_seed_stage();
    seed->set_stage_id(transfer_stage_ids_.at(i));
    seed->set_group_id(0);
    // Outputs of a lower level are cut where the full-size ones are.
    seed->set_split_alignment(OutputAlignment(table_.transfer(i)));
  }

  const Span none;
  auto add_edge = [&](PipelineReshapeInfo::DataEdge::Kind kind, int32_t source, int32_t dest,
                      const Read* read) {
    const int index = info->edge_size();
    auto* edge = info->add_edge();
    edge->set_kind(kind);
    edge->set_source_id(source);
    edge->set_dest_id(dest);
    if (read != nullptr) {
      SetTransform(edge->mutable_coordinate_parameters(), read->scale_x(), read->divisor_x(),
                   read->x(), read->scale_y(), read->divisor_y(), read->y());
    } else {
      SetTransform(edge->mutable_coordinate_parameters(), 1, 1, none, 1, 1, none);
    }
    (*info->mutable_incoming_edge_index_map())[dest].add_entry(index);
    (*info->mutable_outgoing_edge_index_map())[source].add_entry(index);
  };
  // From the consumers to the producers, so that the shape calculator sees
  // every range complete before it derives another from it. Instance n of a
  // transfer is its node n.
  for (int o = static_cast<int>(outputs_.size()) - 1; o >= 0; --o) {
    const Transfer& t = table_.transfer(outputs_[o]);
    const std::vector<int32_t>& nodes = stage_nodes_.at(transfer_stage_ids_.at(outputs_[o]));
    for (int n = 0; n < instances_; ++n) {
      add_edge(PipelineReshapeInfo::DataEdge::INPUT_EDGE,
               buffer_nodes_.at(producers_.at(t.source()).buffer_ids[n]), nodes[n], nullptr);
    }
  }
  for (int k = table_.kernel_size() - 1; k >= 0; --k) {
    const Kernel& kernel = table_.kernel(k);
    for (int n = 0; n < instances_; ++n) {
      const int32_t node = stage_nodes_.at(kernel_stage_ids_[k][n])[0];
      for (const std::string& output : Outputs(kernel)) {
        const Transfer* histogram = TiledHistogram(output);
        Read tiles;
        // Kernel coordinates divided by the tile size give tile numbers, so for tiles 32 wide the
        // divisor is 32. An output without tiles passes null and keeps the kernel's coordinates.
        if (histogram != nullptr) {
          tiles.set_divisor_x(histogram->tile().width());
          tiles.set_divisor_y(histogram->tile().height());
        }
        add_edge(PipelineReshapeInfo::DataEdge::OUTPUT_EDGE, node,
                 buffer_nodes_.at(producers_.at(output).buffer_ids[n]),
                 histogram != nullptr ? &tiles : nullptr);
      }
      // The reads of the table become edges as they are; instance n of the kernel is joined to
      // instance n of its producers.
      for (const Read& r : kernel.input()) {
        add_edge(PipelineReshapeInfo::DataEdge::INPUT_EDGE,
                 buffer_nodes_.at(producers_.at(r.from()).buffer_ids[n]), node, &r);
      }
    }
  }
  for (int i = static_cast<int>(inputs_.size()) - 1; i >= 0; --i) {
    const Transfer& t = table_.transfer(inputs_[i]);
    const std::vector<int32_t>& nodes = stage_nodes_.at(transfer_stage_ids_.at(inputs_[i]));
    for (int n = 0; n < instances_; ++n) {
      add_edge(PipelineReshapeInfo::DataEdge::OUTPUT_EDGE, nodes[n],
               buffer_nodes_.at(producers_.at(t.name()).buffer_ids[n]), nullptr);
    }
  }

  // Kernels start on whole vectors; transfers on whole sheets; every stage
  // on a 4-row block.
  for (const auto& stage_ids : kernel_stage_ids_) {
    for (int32_t stage_id : stage_ids) {
      const int32_t node = stage_nodes_.at(stage_id)[0];
      SetAlignment(&(*info->mutable_stage_pre_alignments())[node], 16, 1);
      SetAlignment(&(*info->mutable_stage_post_alignments())[node], 16, 4);
    }
  }
  for (const auto& [index, stage_id] : transfer_stage_ids_) {
    for (int32_t node : stage_nodes_.at(stage_id)) {
      SetAlignment(&(*info->mutable_stage_post_alignments())[node],
                   Sheet(table_.transfer(index)).width(), 4);
    }
  }
}

// Records sizes, strides and hardware places by stage and buffer number. BuildShapeAndLineBuffers
// reads the line buffer sizes back from here.
void Writer::BuildConfigurations() {
  pipeline_ir::PipelineConfigurations* config = program_->mutable_pipeline_configurations();
  for (const LineBuffer& lb : table_.line_buffer()) {
    pipeline_ir::LineBufferSizeParameter size;
    if (lb.has_full_width()) {
      size.mutable_fb_size()->set_fb_rows(lb.full_width().rows());
      size.mutable_fb_size()->set_reuse_rows(lb.full_width().reuse_rows());
    } else {
      auto* sb = size.mutable_sb_size();
      sb->set_fb_rows(lb.sliding().fb_rows());
      sb->set_sb_rows(lb.sliding().sb_rows());
      sb->set_sb_cols(lb.sliding().sb_cols());
      sb->set_reuse_rows(lb.sliding().reuse_rows());
    }
    for (int32_t buffer_id : producers_.at(lb.writer()).buffer_ids) {
      (*config->mutable_line_buffer_size_parameters())[buffer_id] = size;
    }
  }
  auto& mappings = *program_->mutable_pipeline_mapping()->mutable_stage_mappings();
  for (const auto& [index, stage_id] : transfer_stage_ids_) {
    const Transfer& t = table_.transfer(index);
    pipeline_ir::DmaTransferParameter& dma = (*config->mutable_dma_transfer_parameters())[stage_id];
    dma.mutable_sheet_size()->set_width(Sheet(t).width());
    dma.mutable_sheet_size()->set_height(Sheet(t).height());
    dma.set_stripe_height(t.stripe_height());
    auto& stride = (*config->mutable_stage_traversal_strides())[stage_id];
    stride.set_x(Sheet(t).width());
    stride.set_y(t.has_stride_y() ? t.stride_y() : Sheet(t).height());
    pipeline_ir::StageMapping& m = mappings[stage_id];
    m.mutable_node_id()->set_kind(IpuNodeIdentifier::DMA_NODE);
    m.mutable_node_id()->set_id(0);
    // An input fills buffers under its own name; an output empties those of its source kernel.
    // Either way channel n goes with the buffer of instance n.
    const std::string& function = t.direction() == Transfer::INPUT ? t.name() : t.source();
    const std::vector<int32_t>& buffer_ids = producers_.at(function).buffer_ids;
    for (int n = 0; n < instances_; ++n) {
      (*m.mutable_dma_channel_id_map())[buffer_ids[n]] = t.channel(n);
    }
  }
  // Tables and parameter blocks travel in 64 x 4 blocks.
  std::vector<int32_t> by_value = table_stage_ids_;
  for (const auto& ids : params_stage_ids_) by_value.insert(by_value.end(), ids.begin(), ids.end());
  for (int32_t stage_id : by_value) {
    auto& stride = (*config->mutable_stage_traversal_strides())[stage_id];
    stride.set_x(64);
    stride.set_y(4);
  }
  for (int k = 0; k < table_.kernel_size(); ++k) {
    const Kernel& kernel = table_.kernel(k);
    for (int n = 0; n < instances_; ++n) {
      const int32_t stage_id = kernel_stage_ids_[k][n];
      auto& stride = (*config->mutable_stage_traversal_strides())[stage_id];
      stride.set_x(kernel.stride_x());
      stride.set_y(kernel.stride_y());
      pipeline_ir::StageMapping& m = mappings[stage_id];
      m.mutable_node_id()->set_kind(IpuNodeIdentifier::STP_NODE);
      m.mutable_node_id()->set_id(kernel.stp(n));
    }
  }
}

// Derives the program's shape at the compile size, then finds for each line buffer the largest
// region among the frame widths it tries, and last places the line buffers in their pools by these
// maxima. It needs the reshape info and the line buffer sizes from the two builders before it, and
// leaves the pipeline shape for BuildProcessorMemory.
bool Writer::BuildShapeAndLineBuffers() {
  // The shape the splitter gives for one stripe as wide as the compile size:
  // every stage and buffer of the reshape info derived from the transfers'
  // sizes, exactly as the runtime derives it when it fits the program.
  const Size& size = table_.compile_size();
  pipeline_ir::PipelineShape base;
  for (const auto& [index, stage_id] : transfer_stage_ids_) {
    const Transfer& t = table_.transfer(index);
    const Size ts = TransferSize(t);
    (*base.mutable_stage_shapes())[stage_id] =
        ImageShapeOf(ts.width(), ts.height(), t.components(), std::max(LayoutDimensions(t), 2));
  }
  for (const auto& stage_ids : kernel_stage_ids_) {
    for (int32_t stage_id : stage_ids) {
      (*base.mutable_stage_shapes())[stage_id] = ImageShapeOf(size.width(), size.height(), 1, 2);
    }
  }
  for (const auto& [name, p] : producers_) {
    for (int32_t buffer_id : p.buffer_ids) {
      (*base.mutable_buffer_shapes())[buffer_id] =
          ImageShapeOf(size.width(), size.height(), p.components, 3);
    }
  }
  for (int k = 0; k < table_.kernel_size(); ++k) {
    const Kernel& kernel = table_.kernel(k);
    if (!ReducesItsInput(kernel)) continue;
    const Producer& p = producers_.at(kernel.input(0).from());
    // target_of reads p.index as a transfer index. For a kernel output it would be a kernel index,
    // so the first input of a reducing kernel has to be a transfer.
    if (p.is_kernel) {
      return Refuse("kernel " + kernel.name(), "a reducing kernel reads an input transfer first");
    }
  }
  // The target the runtime derives from the parameters of a frame `width`
  // columns wide (in compile-size columns): every image transfer scaled
  // from its compiled width, a reducing kernel fitted to the input transfer
  // it reads first, and a repeated image taking the rectangle of its
  // padding node (its whole image).
  // A histogram or a flattened output is no image of the columns, and a
  // repeated image is a patch of its own size: they keep their sizes.
  auto follows_the_frame = [](const Transfer& t) {
    return !t.repeat_image() &&
           (t.layout() == Transfer::PLANAR || t.layout() == Transfer::INTERLEAVED);
  };
  // Scales a transfer's width to a frame and rounds up, with 1 as the least. For a transfer of 960
  // at a compile width of 1920, a frame of 1920 gives 960 and one of 1921 gives (960 x 1921 +
  // 1919) / 1920 = 961.
  auto scaled = [&](const Size& ts, int64_t width) {
    return static_cast<int32_t>(
        std::max<int64_t>(1, (int64_t{ts.width()} * width + size.width() - 1) / size.width()));
  };
  // Just widths vary between targets; heights are those of the transfers. Kernels that do not
  // reduce and buffers of ordinary transfers are absent, as their ranges are derived by the
  // splitter.
  auto target_of = [&](int64_t width) {
    pipeline_ir::PipelineShape target;
    for (const auto& [index, stage_id] : transfer_stage_ids_) {
      const Transfer& t = table_.transfer(index);
      const Size ts = TransferSize(t);
      (*target.mutable_stage_shapes())[stage_id] =
          ImageShapeOf(follows_the_frame(t) ? scaled(ts, width) : ts.width(), ts.height(),
                       t.components(), std::max(LayoutDimensions(t), 2));
    }
    for (int k = 0; k < table_.kernel_size(); ++k) {
      const Kernel& kernel = table_.kernel(k);
      if (!ReducesItsInput(kernel)) continue;
      const Size ts = TransferSize(table_.transfer(producers_.at(kernel.input(0).from()).index));
      for (int32_t stage_id : kernel_stage_ids_[k]) {
        (*target.mutable_stage_shapes())[stage_id] =
            ImageShapeOf(scaled(ts, width), ts.height(), 1, 2);
      }
    }
    for (const auto& [name, p] : producers_) {
      // is_kernel must be tested first, because index leads into the transfers for an input alone.
      if (p.is_kernel || !table_.transfer(p.index).repeat_image()) continue;
      const Size image = TransferSize(table_.transfer(p.index));
      for (int32_t buffer_id : p.buffer_ids) {
        (*target.mutable_buffer_shapes())[buffer_id] =
            ImageShapeOf(image.width(), image.height(), 1, 2);
      }
    }
    return target;
  };
  // The shape the splitter gives for one stripe as wide as the compile size,
  // exactly as the runtime derives it when it fits the program.
  const mapping::PipelineShapeSplitter splitter(program_->reshape_info(), base);
  std::vector<pipeline_ir::PipelineShape> stripes = splitter.Split(target_of(size.width()));
  // The compile size must come out whole: several stripes, or none, mean that the transfers' sizes
  // do not agree with it.
  if (stripes.size() != 1) {
    return Refuse("compile_size", "the transfers' sizes do not fit one stripe of the compile size");
  }
  *program_->mutable_pipeline_shape() = std::move(stripes[0]);

  // A wider frame is cut into several stripes: an inner one reads its halo
  // on both sides and an uneven cut widens some, so each line buffer gets
  // the largest region any stripe of any frame up to three compile widths
  // gives it: that already holds an inner stripe of a whole compile width,
  // and no cut of a wider frame is wider. Widths step by one column so
  // every rounding of the scaled transfers is met.
  auto region_size = [&](int32_t buffer_id, const pipeline_ir::ImageShape& shape) {
    // The bytes follow from the rows and columns the table gave this buffer and from the shape's
    // x, y and component ranges.
    const LinebufferSize lb_size = pipeline_ir::LineBufferSizeTypeFromProto(
        program_->pipeline_configurations().line_buffer_size_parameters().at(buffer_id));
    return ComputeLinebufferSize(lb_size, pipeline_ir::GetImageRegion(shape),
                                 pipeline_ir::GetDimensionRange(shape, 2));
  };
  // Bytes and shape are kept side by side: the base address of a sliding part is later computed
  // from the very shape that gave the maximum.
  std::map<int32_t, int64_t> largest;
  std::map<int32_t, pipeline_ir::ImageShape> largest_shape;
  auto take_largest = [&](const pipeline_ir::PipelineShape& stripe) {
    for (const LineBuffer& lb : table_.line_buffer()) {
      for (int32_t buffer_id : producers_.at(lb.writer()).buffer_ids) {
        const pipeline_ir::ImageShape& shape =
            pipeline_ir::FindOrDie(stripe.buffer_shapes(), buffer_id);
        const int64_t bytes = region_size(buffer_id, shape);
        auto it = largest.find(buffer_id);
        if (it == largest.end() || bytes > it->second) {
          largest[buffer_id] = bytes;
          largest_shape[buffer_id] = shape;
        }
      }
    }
  };
  // Starts with the compile-size stripe, so both maps have an entry per line buffer even when the
  // loop below stops at its first width.
  take_largest(program_->pipeline_shape());
  // For a compile width of 1920 and an alignment of 64 this is 5760 + 64 = 5824, so the loop goes
  // through the widths 1921 to 5824.
  const int64_t widest = 3 * int64_t{size.width()} + table_.split_alignment();
  // A program holding a global reduction is never cut: its frame is one
  // stripe and may be no wider than it was compiled for.
  for (int64_t width = size.width() + 1; width <= widest; ++width) {
    const std::vector<pipeline_ir::PipelineShape> cut = splitter.Split(target_of(width));
    // Fewer than two stripes ends the search: the program is not cut at this width, and wider ones
    // are not tried.
    if (cut.size() < 2) break;
    for (const pipeline_ir::PipelineShape& stripe : cut) take_largest(stripe);
  }

  // Line buffers in table order, instance by instance, packed from the
  // bottom of their pool.
  std::map<int32_t, int64_t> pool_used;
  // Line buffers placed so far in a pool; the count before placing serves as the new buffer's id
  // there.
  std::map<int32_t, int32_t> pool_count;
  auto& buffer_mappings = *program_->mutable_pipeline_mapping()->mutable_buffer_mappings();
  const int64_t pool_bytes = int64_t{desc_.lbp_desc.size_kbytes} * 1024;
  for (const LineBuffer& lb : table_.line_buffer()) {
    const std::vector<int32_t>& buffer_ids = producers_.at(lb.writer()).buffer_ids;
    for (int n = 0; n < instances_; ++n) {
      const int32_t buffer_id = buffer_ids[n];
      const int32_t pool = PerInstance(lb.pool(), n);
      const pipeline_ir::ImageShape& shape = largest_shape.at(buffer_id);
      const LinebufferSize lb_size = pipeline_ir::LineBufferSizeTypeFromProto(
          program_->pipeline_configurations().line_buffer_size_parameters().at(buffer_id));
      const base::ImageRegion region = pipeline_ir::GetImageRegion(shape);
      const base::Range components = pipeline_ir::GetDimensionRange(shape, 2);
      const int64_t allocation = largest.at(buffer_id);
      int64_t& used = pool_used[pool];
      // The start is aligned, not the end, so a gap may lie between two line buffers: with an
      // alignment of 64, say, 100 used bytes put the next one at 128.
      const int64_t base_address = RoundUp(used, common::hardware::kLinebufferAlignment);
      if (base_address + allocation > pool_bytes) {
        return Refuse("line buffer " + lb.writer(),
                      "needs " + std::to_string(allocation) + " bytes for its region, but pool " +
                          std::to_string(pool) + " has only " +
                          std::to_string(pool_bytes - base_address) + " of its " +
                          std::to_string(pool_bytes) + " left");
      }
      used = base_address + allocation;
      pipeline_ir::IpuMemoryLocation* location = buffer_mappings[buffer_id].add_location();
      location->mutable_node_id()->set_kind(IpuNodeIdentifier::LBP_NODE);
      location->mutable_node_id()->set_id(pool);
      auto* lb_location = location->mutable_line_buffer_location();
      lb_location->set_line_buffer_id(pool_count[pool]++);
      lb_location->set_fb_base_address(static_cast<int32_t>(base_address));
      // The sliding part follows the full-width part within the same allocation, hence the offset
      // by ComputeFbSize; a full-width buffer has no such part and gets 0.
      lb_location->set_sb_base_address(
          lb.has_sliding()
              ? static_cast<int32_t>(base_address + ComputeFbSize(lb_size, region, components))
              : 0);
      lb_location->set_allocation_size(static_cast<int32_t>(allocation));
    }
  }
  return true;
}

// Places the parameter blocks and late tables in the memories of the STPs, gives both their
// shapes, and binds each kernel's symbols to entries of its block. It collects the tag's values on
// the way. The offsets come from ProcessorOffset, so the order of the loops decides the layout.
bool Writer::BuildProcessorMemory() {
  // Tables and parameter blocks are one-dimensional, stage and buffer alike.
  auto& stage_shapes = *program_->mutable_pipeline_shape()->mutable_stage_shapes();
  auto& buffer_shapes = *program_->mutable_pipeline_shape()->mutable_buffer_shapes();
  auto& buffer_mappings = *program_->mutable_pipeline_mapping()->mutable_buffer_mappings();
  auto& tables = *program_->mutable_pipeline_symbol_tables()->mutable_stage_symbol_tables();

  // Parameter blocks first, at the bottom of each STP's constant memory:
  // entry 0 is the block itself, then the stripe geometry the generator
  // binds for the kernel instance, then the kernel's late scalars.
  FbOffsetMap fb_offsets;
  for (const auto& [buffer_id, size] :
       program_->pipeline_configurations().line_buffer_size_parameters()) {
    if (size.has_sb_size()) fb_offsets[buffer_id] = 0;
  }
  for (int k = 0; k < table_.kernel_size(); ++k) {
    const Kernel& kernel = table_.kernel(k);
    for (int n = 0; n < instances_; ++n) {
      const int32_t stage_id = kernel_stage_ids_[k][n];
      const int32_t stp = kernel.stp(n);
      std::vector<std::pair<std::string, int32_t>> entries;
      int32_t next = 1;
      for (const auto& [symbol, value] : ComputePipelineShapeSymbols(
               stage_id, *program_, program_->pipeline_shape(), fb_offsets, /*x_only=*/false)) {
        entries.emplace_back(symbol, next++);
      }
      // A job binds every late scalar as one signed 16-bit entry, whatever
      // its declared width: a 32-bit scalar gets one entry too, or its high
      // entry would keep whatever the block held.
      for (const std::string& s : kernel.late_scalar()) entries.emplace_back("__" + s, next++);
      // next ends as the number of entries, entry 0 included: 8 geometry symbols and 2 late
      // scalars make 11 entries or 22 bytes.
      const int32_t bytes = next * 2;
      if (desc_.stp_desc.const_memory_entries_ > 0 && next > desc_.stp_desc.const_memory_entries_) {
        return Refuse("kernel " + kernel.name(), "its parameter block of " + std::to_string(next) +
                                                     " entries exceeds the STP's constant memory");
      }
      // An STP runs one kernel instance and blocks are placed before tables, so the offset is 0
      // here.
      const uint32_t offset =
          ProcessorOffset(stp, ProcessorMemoryLocation::SCALAR_CONSTANT_MEMORY, bytes);
      const int32_t buffer_id = params_buffer_ids_[k][n];
      AddDimension(&buffer_shapes[buffer_id], 0, next - 1);
      AddDimension(&stage_shapes[params_stage_ids_[k][n]], 0, next - 1);
      pipeline_ir::IpuMemoryLocation* location = buffer_mappings[buffer_id].add_location();
      location->mutable_node_id()->set_kind(IpuNodeIdentifier::STP_NODE);
      location->mutable_node_id()->set_id(stp);
      location->mutable_processor_memory_location()->set_kind(
          ProcessorMemoryLocation::SCALAR_CONSTANT_MEMORY);
      location->mutable_processor_memory_location()->set_offset_in_bytes(offset);
      location->mutable_processor_memory_location()->set_allocation_size(bytes);
      // The symbols belong to the kernel's stage while their buffer is the block, so a stage finds
      // the entry of its own instance's block by name.
      auto& symbols = *tables[stage_id].mutable_symbol_map();
      for (const auto& [symbol, index] : entries) {
        symbols[symbol].set_buffer_id(buffer_id);
        symbols[symbol].set_index(index);
      }
      for (const std::string& s : kernel.late_scalar()) {
        TagValue value;
        value.name = "__" + s;
        value.stp = stp;
        value.kind = ProcessorMemoryLocation::SCALAR_CONSTANT_MEMORY;
        // The index counts 16-bit entries and the tag gives bytes: index 9 in a block at 0 is at
        // byte 18.
        value.offset = static_cast<int32_t>(offset) + symbols.at("__" + s).index() * 2;
        value.entries = 1;
        // 8 stays 8, while 32 becomes 16, as the block holds one 16-bit entry for the value.
        value.bits = std::min(table_.late_scalar(late_scalars_.at(s)).bits(), 16);
        tag_values_.push_back(value);
      }
    }
  }

  // Then every late table on each STP whose kernel reads it.
  for (int i = 0; i < table_.late_table_size(); ++i) {
    const LateTable& t = table_.late_table(i);
    const int32_t buffer_id = table_buffer_ids_[i];
    AddDimension(&buffer_shapes[buffer_id], 0, t.entries() - 1);
    AddDimension(&stage_shapes[table_stage_ids_[i]], 0, t.entries() - 1);
    ProcessorMemoryLocation::Kind kind;
    // Size in 16 or 32-bit words: 100 entries of an 8-bit type take 200 bytes. The switch below
    // replaces or multiplies this for vector memory.
    int64_t bytes = int64_t{t.entries()} * ElementBytes(t.element_type());
    switch (t.kind()) {
      case LateTable::LUT: {
        // The upload spreads a lookup table over whole vector-memory planes:
        // each takes one lane group's worth of entries per partition.
        kind = ProcessorMemoryLocation::VECTOR_BROADCAST_MEMORY;
        const hardware::StpDescription& stp = desc_.stp_desc;
        // For a lane group of, say, 16 entries and 2 partition bits, a plane takes 16 << 2 = 64
        // entries, so a table of 100 needs (100 + 63) / 64 = 2 planes, each with 2 bytes for every
        // lane of the vector.
        const int64_t per_plane = (int64_t{stp.lane_group_width_} * stp.lane_group_height_)
                                  << t.partition_bits();
        const int64_t planes = (t.entries() + per_plane - 1) / per_plane;
        bytes = planes * 2 * stp.simd_width_ * stp.simd_height_;
        break;
      }
      case LateTable::CONSTANTS:
        kind = ProcessorMemoryLocation::SCALAR_CONSTANT_MEMORY;
        break;
      default:
        kind = ProcessorMemoryLocation::VECTOR_MEMORY;
        // A vector table spends a whole vector on an entry: its 2 bytes times the number of lanes.
        bytes *= int64_t{desc_.stp_desc.simd_width_} * desc_.stp_desc.simd_height_;
        break;
    }
    // The limit of 1 MiB also keeps the later casts to int32_t within range.
    if (bytes > (1 << 20)) return Refuse("late table " + t.name(), "is too large for an STP");
    for (const Kernel& kernel : table_.kernel()) {
      if (std::find(kernel.late_table().begin(), kernel.late_table().end(), t.name()) ==
          kernel.late_table().end()) {
        continue;
      }
      for (int32_t stp : kernel.stp()) {
        const uint32_t offset = ProcessorOffset(stp, kind, static_cast<int32_t>(bytes));
        const int64_t vector_bytes = int64_t{2} * desc_.stp_desc.simd_width_ *
                                     desc_.stp_desc.simd_height_ *
                                     desc_.stp_desc.private_memory_entries_;
        // Tested after the reservation, so BytesUsed already includes this table. A description
        // that yields 0 bytes sets no limit.
        if (kind != ProcessorMemoryLocation::SCALAR_CONSTANT_MEMORY && vector_bytes > 0 &&
            BytesUsed(stp, kind) > vector_bytes) {
          return Refuse("late table " + t.name(), "does not fit the vector memory of STP " +
                                                      std::to_string(stp) + " (" +
                                                      std::to_string(vector_bytes) + " bytes)");
        }
        // One buffer thus gets a location per STP, at an offset that can differ from one to the
        // next.
        pipeline_ir::IpuMemoryLocation* location = buffer_mappings[buffer_id].add_location();
        location->mutable_node_id()->set_kind(IpuNodeIdentifier::STP_NODE);
        location->mutable_node_id()->set_id(stp);
        location->mutable_processor_memory_location()->set_kind(kind);
        location->mutable_processor_memory_location()->set_offset_in_bytes(offset);
        location->mutable_processor_memory_location()->set_allocation_size(
            static_cast<int32_t>(bytes));
        TagValue value;
        value.name = "__" + t.name();
        value.stp = stp;
        value.kind = kind;
        value.offset = static_cast<int32_t>(offset);
        value.entries = t.entries();
        value.bits = ElementBits(t.element_type());
        tag_values_.push_back(value);
      }
    }
  }
  return true;
}

// Writes the text tag: a header, a line per DMA channel, a line per late value and STP, and "end".
// A 16-bit scalar gain at byte 18 on STP 3 gives "value __gain 3 const 18 1 16".
bool Writer::BuildTag() {
  std::ostringstream tag;
  tag << "CALYRA-CLUSTER 1\n"
      << "cluster " << name_ << "\n";
  // A map, so that the lines come sorted by channel number whatever the order of the table.
  std::map<int32_t, std::pair<const char*, std::string>> channels;
  for (const Transfer& t : table_.transfer()) {
    for (int32_t channel : t.channel()) {
      channels[channel] = {t.direction() == Transfer::INPUT ? "in" : "out", "__" + t.name()};
    }
  }
  for (const auto& [id, channel] : channels) {
    tag << "channel " << id << " " << channel.first << " " << channel.second << "\n";
  }
  for (const TagValue& v : tag_values_) {
    tag << "value " << v.name << " " << v.stp << " " << MemoryKindName(v.kind) << " " << v.offset
        << " " << v.entries << " " << v.bits << "\n";
  }
  tag << "end\n";
  const std::string text = tag.str();
  if (text.size() > static_cast<size_t>(kMaxClusterTagBytes)) {
    return Refuse("cluster tag", std::to_string(text.size()) + " bytes, more than " +
                                     std::to_string(kMaxClusterTagBytes));
  }
  auto& stages = *program_->mutable_pipeline_graph()->mutable_stage_map();
  for (const auto& stage_ids : kernel_stage_ids_) {
    for (int32_t stage_id : stage_ids) {
      pipeline_ir::KernelProgram* program = stages[stage_id].mutable_program();
      // Each kernel instance carries the same complete tag, followed by its body. The text is put
      // in front of what BuildGraph stored, so this step may run just once per program.
      program->set_pisa_binary(text + program->pisa_binary());
    }
  }
  return true;
}

}  // namespace

// The program's content counts just when this returns true. The error string is written in the
// other case and left alone on success.
bool WriteClusterProgram(const ClusterTable& table, pipeline_ir::PipelineIr* program,
                         std::string* error) {
  Writer writer(table, program, error);
  return writer.Write();
}

std::string SerializeDeterministically(const pipeline_ir::PipelineIr& program) {
  std::string bytes;
  {
    // The inner block ends the life of the coded stream before bytes is returned: its destructor
    // gives unused buffer space back to the string, which until then may be longer than the
    // message.
    google::protobuf::io::StringOutputStream stream(&bytes);
    google::protobuf::io::CodedOutputStream coded(&stream);
    // Protobuf maps have no fixed order, and the program holds many of them. Deterministic mode
    // sorts their keys, so equal programs give equal bytes within one build of the library.
    coded.SetSerializationDeterministic(true);
    program.SerializeToCodedStream(&coded);
  }
  return bytes;
}

std::string EmbeddedProgramSymbol(const std::string& program_name) {
  std::string symbol = "cluster_program_";
  // "pipe-1_cluster0" becomes "cluster_program_pipe_1_cluster0". The fixed prefix keeps a name
  // that starts with a digit valid as a C++ identifier.
  for (unsigned char c : program_name) symbol += std::isalnum(c) ? static_cast<char>(c) : '_';
  return symbol;
}

// Produces a source file that holds the bytes as a constant array with its size and registers them
// before main. The symbol is pasted in as it is, so it must be a valid identifier, such as
// EmbeddedProgramSymbol returns.
std::string EmbeddedProgramSource(const std::string& symbol, const std::string& bytes) {
  std::string out;
  out += "// Written by cluster_pir at build time; not to be edited.\n";
  out += "#include <cstdint>\n\n";
  out += "extern \"C\" void OskRegisterPipelineIrBlob(const void* pipeline_ir, int32_t size);\n\n";
  out += "extern \"C\" {\n";
  // The extern declarations come first because a const object at namespace scope otherwise has
  // internal linkage in C++, and other files could not refer to the array.
  out += "extern const unsigned char " + symbol + "[];\n";
  out += "extern const int32_t " + symbol + "_size;\n";
  out += "alignas(16) const unsigned char " + symbol + "[] = {";
  // " 0x%02x," prints 6 characters; with the ending null that is 7 of the 8 bytes.
  char hex[8];
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) out += "\n   ";
    // Without the cast a byte above 0x7f would be negative where char is signed and print as eight
    // hex digits.
    std::snprintf(hex, sizeof(hex), " 0x%02x,", static_cast<unsigned char>(bytes[i]));
    out += hex;
  }
  out += "\n};\n";
  out += "const int32_t " + symbol + "_size = " + std::to_string(bytes.size()) + ";\n";
  out += "}  // extern \"C\"\n\n";
  out += "namespace {\n";
  out += "// Runs before main; only hands the program to the start-up list.\n";
  // The comma expression calls the registration and yields true to initialise the constant, which
  // makes the call part of the file's dynamic initialisation. The array is constant data and ready
  // by then.
  out += "const bool registered = (OskRegisterPipelineIrBlob(" + symbol + ", " + symbol +
         "_size), true);\n";
  out += "}  // namespace\n";
  return out;
}

}  // namespace cluster_pir
