/*
 * Turns a stored graph message and its program files into an OskCompiledGraph, refusing sizes, ids
 * and file names outside fixed limits. LoadPrecompiledGraph parses the file, FillCompiledGraph
 * loads line buffers, application and stripes, in that order because stripes point at the
 * application's blobs, and LoadProgramBlobs adds the programs. Once a request has been matched,
 * UpdateStripeConfigurations either keeps the stored stripes or restores the pipeline for a
 * re-fit. The limits are the largest among the built-in IPU variants and are computed once.
 * HasWholePipelineRecords answers with false where BuildPipelineMappings would end the process.
 */
#include "host_sw/api/precompiled_graph_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <utility>

#include "base/logging.h"
#include "base/math_helpers.h"
#include "compiler/mapping/data_blob.h"
#include "google/protobuf/io/zero_copy_stream_impl.h"
#include "hardware/config/build_ipu_description.h"
#include "hardware/config/builtin_hardware_config.h"
#include "host_sw/api/execution_platform.h"
#include "host_sw/api/parameter_utils.h"
#include "host_sw/api/precompiled_graph_conversions.h"
#include "host_sw/api/ram_image_buffer.h"

namespace {

using precompiled_graph_proto::PrecompiledGraph;

// The memory sizes of one IPU variant, in entries (instruction memory in
// bytes).
struct MemoryLimits {
  int64_t instruction_bytes = 0;
  int64_t scalar_constant_entries = 0;
  int64_t scalar_data_entries = 0;
  int64_t vector_entries = 0;
  int64_t linebuffer_pool_bytes = 0;
  int64_t stencil_processors = 0;
  // Every memory of every unit together.
  int64_t total_entries = 0;

  // Each field takes its own maximum, so the result may combine several variants: the instruction
  // memory of one with the vector memory of another. A field left out here would stay 0 and refuse
  // every stored item held to it.
  void TakeLarger(const MemoryLimits& o) {
    stencil_processors = std::max(stencil_processors, o.stencil_processors);
    total_entries = std::max(total_entries, o.total_entries);
    instruction_bytes = std::max(instruction_bytes, o.instruction_bytes);
    scalar_constant_entries = std::max(scalar_constant_entries, o.scalar_constant_entries);
    scalar_data_entries = std::max(scalar_data_entries, o.scalar_data_entries);
    vector_entries = std::max(vector_entries, o.vector_entries);
    linebuffer_pool_bytes = std::max(linebuffer_pool_bytes, o.linebuffer_pool_bytes);
  }
};

// The hardware ids of the built-in configurations.
constexpr uint32_t kHardwareIds[] = {3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};

const MemoryLimits& Limits() {
  // A graph file is read before any device is acquired, so it is held to
  // the largest memories of every variant the graph may later run on.
  static const MemoryLimits limits = [] {
    MemoryLimits all;
    // The ids are listed one by one because they have a gap at 4. An id missing from the list does
    // not raise the limits, so graphs that fit only that variant could be refused.
    for (uint32_t id : kHardwareIds) {
      hardware::RuntimeCompilerConfig compiler;
      hardware::IpuDescription ipu;
      hardware::BuildIpuDescription(hardware::BuiltinHardwareConfig(id), &compiler, &ipu);
      const hardware::StpDescription& stp = ipu.stp_desc;
      // Negative description values count as 0, so they cannot lower a product or a sum. The first
      // factor is widened to 64 bits before multiplying; 2048 entries of 4 words, for example,
      // give 2048 * 4 * 2 = 16384 bytes.
      MemoryLimits one;
      // Instruction words are 16 bits wide.
      one.instruction_bytes = int64_t{std::max(stp.instruction_memory_entries_, 0)} *
                              std::max(stp.instruction_width_in_words_, 0) * 2;
      one.scalar_constant_entries = std::max(stp.const_memory_entries_, 0);
      one.scalar_data_entries = std::max(stp.scalar_memory_entries_, 0);
      // The halo entries add to the private ones, and each such entry holds one value per position
      // of a sheet, hence the factors for width and height.
      one.vector_entries = (int64_t{std::max(stp.private_memory_entries_, 0)} +
                            std::max(stp.private_memory_halo_entries_, 0)) *
                           std::max(stp.GetSheetWidth(true), 0) *
                           std::max(stp.GetSheetHeight(true), 0);
      one.linebuffer_pool_bytes = int64_t{std::max(ipu.lbp_desc.size_kbytes, 0)} * 1024;
      one.stencil_processors = std::max(ipu.num_stencil_processors, 0);
      // Per-processor memories count once for each stencil processor and the line buffer memory
      // once for each pool. The sum is taken within one variant, so the later maximum is the total
      // of a single IPU and not a sum of maxima from different ones.
      one.total_entries =
          one.stencil_processors * (one.instruction_bytes + one.scalar_constant_entries +
                                    one.scalar_data_entries + one.vector_entries) +
          int64_t{std::max(ipu.num_line_buffer_pools, 0)} * one.linebuffer_pool_bytes;
      all.TakeLarger(one);
    }
    return all;
  }();
  // The function-local static is filled on the first call and only read afterwards; C++ makes that
  // first initialization safe across threads.
  return limits;
}

// Opens a stored program file for reading into `*fd`; false, with an
// ERROR line, unless it is a regular file. A FIFO or device would block or
// never end, so the open does not wait and the type is checked before any
// read.
bool OpenProgramFile(const std::string& path, struct stat* st, int* fd) {
  *fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (*fd == -1) {
    LOG(ERROR) << "fd != -1 " << path;
    return false;
  }
  // The check uses the open descriptor and not the path, so type and size describe the very file
  // the caller will read.
  if (fstat(*fd, st) == -1) {
    LOG(ERROR) << "rc != -1 " << path;
    close(*fd);
    return false;
  }
  if (!S_ISREG(st->st_mode)) {
    LOG(ERROR) << "Stored program file is not a regular file: " << path;
    close(*fd);
    return false;
  }
  // On true the caller owns the descriptor and must close it; on false it is either not open or
  // already closed here.
  return true;
}

// The checks every stored program goes through before its file is opened;
// the file's path in `*path`. False, with an ERROR line, for one it fails.
bool CheckedProgramPath(const std::string& binary_isa_directory,
                        const precompiled_graph_proto::ProgramBinary& proto_blob,
                        std::string* path) {
  // A positive size is required before anything else, since LoadProgramBlobs later takes the
  // address of the first program byte.
  if (proto_blob.size_bytes() <= 0) {
    LOG(ERROR) << "proto_blob.size_bytes() > 0";
    return false;
  }
  // One program per STP: an id no IPU has could repeat a file without end.
  if (proto_blob.stp_id() < 1 || proto_blob.stp_id() > MaxStencilProcessors()) {
    LOG(ERROR) << "Stored program " << proto_blob.name() << " is for STP " << proto_blob.stp_id()
               << ", outside 1-" << MaxStencilProcessors();
    return false;
  }
  // Stored names are relative to the program directory; anything else could
  // make a stored graph read any file of the machine as IPU program bytes.
  if (!IsSafeProgramFileName(proto_blob.filename())) {
    LOG(ERROR) << "Stored program file name must be relative without '..': '"
               << proto_blob.filename() << "' (program " << proto_blob.name() << ", STP "
               << proto_blob.stp_id() << ")";
    return false;
  }
  // The limit is the largest instruction memory of any listed variant, so passing it does not mean
  // that the program fits the device finally used.
  if (int64_t{proto_blob.size_bytes()} > MaxInstructionMemoryBytes()) {
    LOG(ERROR) << "Stored program " << proto_blob.name() << " is larger than an instruction memory";
    return false;
  }
  *path = JoinPath(binary_isa_directory, proto_blob.filename());
  return true;
}

// Whether `blob` registers a parameter at `base_index`.
bool HasParameterAt(const mapping::DataBlob& blob, int32_t base_index) {
  // A parameter counts only when it starts exactly at this entry; an index inside or between
  // parameters gives false. Names are searched one after another, so the cost grows with the
  // blob's parameter count.
  for (const std::string& name : blob.GetParameterNames()) {
    if (blob.GetDataParameterLocation(name) == base_index) return true;
  }
  return false;
}

// The stored blob, held to the memory its first location names (any memory
// when it has none).
std::unique_ptr<mapping::DataBlob> CheckedDataBlobFromProto(
    const precompiled_graph_proto::DataBlob& proto_data_blob) {
  // Only the first location decides the limit. The -1 for a blob without locations matches no case
  // in MaxMemoryEntries and so selects the largest of all memories.
  const int32_t memory_type =
      proto_data_blob.ipu_location_size() == 0
          ? -1
          : IpuMemoryLocationFromProto(proto_data_blob.ipu_location(0)).memory_identifier.type;
  return DataBlobFromProto(proto_data_blob, MaxMemoryEntries(memory_type));
}

}  // namespace

int64_t MaxInstructionMemoryBytes() { return Limits().instruction_bytes; }
int64_t MaxStencilProcessors() { return Limits().stencil_processors; }
int64_t MaxTotalMemoryEntries() { return Limits().total_entries; }

// The unit follows the memory: bytes for instruction memory and line buffer pools, entries for the
// others. The sheet, spill, register and broadcast types share the limit of the vector memory.
int64_t MaxMemoryEntries(int32_t memory_type) {
  const MemoryLimits& l = Limits();
  switch (memory_type) {
    case mapping::STP_INSTRUCTION_MEMORY:
      return l.instruction_bytes;
    case mapping::STP_SCALAR_CONSTANT_MEMORY:
      return l.scalar_constant_entries;
    case mapping::STP_SCALAR_DATA_MEMORY:
      return l.scalar_data_entries;
    case mapping::LBP_MEMORY:
      return l.linebuffer_pool_bytes;
    case mapping::STP_VECTOR_MEMORY:
    case mapping::STP_SHEET_MEMORY:
    case mapping::STP_SPILL_MEMORY:
    case mapping::STP_VECTOR_REGISTER:
    case mapping::STP_SHIFT_REGISTER:
    case mapping::STP_TEMP_REGISTER:
    case mapping::STP_VECTOR_BROADCAST_MEMORY:
      return l.vector_entries;
    default:
      // An unknown type gets the most generous limit instead of 0, so a blob is not refused merely
      // because its memory is not named here.
      return std::max({l.instruction_bytes, l.scalar_constant_entries, l.scalar_data_entries,
                       l.linebuffer_pool_bytes, l.vector_entries});
  }
}

// The name is checked as text, one path component at a time, without touching the file system;
// symbolic links are therefore not resolved here.
bool IsSafeProgramFileName(const std::string& file_name) {
  if (file_name.empty() || file_name[0] == '/') return false;
  size_t start = 0;
  // The bound includes the size itself, so the last component is looked at too. For "a/../b" the
  // components start at 0, 2 and 5, and the one from 2 to 4 is refused.
  while (start <= file_name.size()) {
    size_t end = file_name.find('/', start);
    if (end == std::string::npos) end = file_name.size();
    // The whole component must be two dots: "a..b" and "..." pass, while a lone ".." or a trailing
    // "/.." does not.
    if (file_name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

void LoadLinebufferConfigurations(const precompiled_graph_proto::LinebufferConfigurations& proto,
                                  OskCompiledGraph* compiled_graph) {
  // Assignment through the index means that a later entry with the same identifier replaces an
  // earlier one. Configurations already in the graph under other identifiers stay.
  for (const auto& entry : proto.linebuffer_configuration()) {
    compiled_graph
        ->linebuffer_configurations[LinebufferIdentifierFromProto(entry.linebuffer_identifier())] =
        LinebufferConfigFromProto(entry.linebuffer_config());
  }
}

bool LoadCompiledApplication(const precompiled_graph_proto::CompiledApplication& proto,
                             OskCompiledGraph* compiled_graph) {
  // The stored program type is not read: every application of this system
  // is of type 1, whose blobs and programs go to the device by DMA or
  // register writes (type 0 would take the simulator's named buffers).
  auto application = std::make_unique<mapping::CompiledApplication>(1);
  application->set_emulate_32bit_io(proto.emulate_32bit_io());
  // Each blob fits its memory; together they must fit the IPU, or a file of
  // many small records could ask for memory without end.
  int64_t total_entries = 0;
  for (const auto& proto_data_blob : proto.data_blob()) {
    std::unique_ptr<mapping::DataBlob> blob = CheckedDataBlobFromProto(proto_data_blob);
    // The count is taken before the blob is moved into the application, and the running sum is
    // tested after each blob, so loading stops at the first one over the limit. With a limit of
    // 1000, blobs of 600 and 500 entries fail at the second.
    total_entries += blob->num_entries();
    if (total_entries > MaxTotalMemoryEntries()) {
      LOG(ERROR) << "Stored data blobs hold more entries than the memories of an IPU";
      return false;
    }
    application->AddDataBlob(std::move(blob));
  }
  // The index is built after the last blob has been added, so that it covers them all.
  application->IndexBlobsByLocation();
  // The graph takes the application only after every blob has passed; a refused message leaves the
  // previous application in place. Replacing it destroys the old blobs, to which late-bound
  // symbols of already loaded stripes may still point.
  compiled_graph->compiled_application = std::move(application);
  ParameterUtils::AllocateDataBlobHostMemory(compiled_graph->compiled_application.get());
  return true;
}

// The graph's application must be loaded first, because late-bound symbols are resolved to
// pointers into its blobs.
bool LoadStripeConfigurations(const PrecompiledGraph& proto_pcg, OskCompiledGraph* compiled_graph) {
  VLOG(1) << "Loading original stripe configurations from PCG";
  // Built aside: a stripe that breaks a rule leaves the graph's stripes as
  // they were.
  std::vector<StripeConfiguration> stripes;
  for (const auto& proto_stripe : proto_pcg.stripe_configuration()) {
    StripeConfiguration stripe;
    stripe.stripe_id = proto_stripe.stripe_id();
    for (const auto& stp_configuration : proto_stripe.stp_configuration()) {
      const int32_t stp_id = stp_configuration.stp_id();
      // STP ids start at 1 here, as they do for stored programs, so 0 and negative ids refuse the
      // whole graph.
      if (stp_id <= 0) {
        LOG(ERROR) << "stp_id > 0";
        return false;
      }
      std::map<std::string, int64_t> symbols;
      // The index operator creates this list even for an STP without late-bound symbols, so each
      // configured STP has an entry, possibly an empty one.
      std::vector<LateBoundSymbol>& bindings = stripe.late_bound_symbols[stp_id];
      for (const auto& late_bound : stp_configuration.late_bound_symbol()) {
        const mapping::CompiledApplication* application =
            compiled_graph->compiled_application.get();
        // Blobs are numbered 0, 1, 2 in message order.
        if (application == nullptr || late_bound.data_blob_id() < 0 ||
            static_cast<size_t>(late_bound.data_blob_id()) >= application->memory_blobs().size()) {
          LOG(ERROR) << "it != data_blob_by_id_map_.end()";
          return false;
        }
        // The pointer is borrowed: the application owns the blob and must outlive the stripes that
        // refer to it.
        mapping::DataBlob* blob =
            application->GetDataBlobById(late_bound.data_blob_id())->ToDataBlob();
        if (!HasParameterAt(*blob, late_bound.parameter_location())) {
          LOG(ERROR) << "Stored late-bound symbol of stripe " << stripe.stripe_id << " names entry "
                     << late_bound.parameter_location() << " of data blob " << blob->name()
                     << ", which holds no parameter there";
          return false;
        }
        // Each symbol is kept twice: here with its blob and entry, which tells where the value
        // goes, and below under the parameter's name for lookup by name.
        LateBoundSymbol binding;
        binding.value = late_bound.symbol().value();
        binding.blob = blob;
        binding.parameter_location = late_bound.parameter_location();
        bindings.push_back(binding);
        // The name is not stored with the symbol but read from the blob, which is why a parameter
        // had to be found at this entry first. If a name repeats within an STP, the map keeps its
        // first value.
        symbols.emplace(blob->GetParameterName(late_bound.parameter_location()),
                        late_bound.symbol().value());
      }
      stripe.stp_symbols.emplace(stp_id, std::move(symbols));
    }
    for (const auto& entry : proto_stripe.linebuffer_configuration()) {
      // Unlike the graph-wide line buffers, emplace keeps the first entry when an identifier
      // repeats; the DMA channels below follow the same rule.
      stripe.linebuffer_configurations.emplace(
          LinebufferIdentifierFromProto(entry.linebuffer_identifier()),
          LinebufferConfigFromProto(entry.linebuffer_config()));
    }
    for (const auto& channel : proto_stripe.dma_channel_configuration()) {
      stripe.dma_channel_configurations.emplace(channel.channel_id(),
                                                DmaChannelInfoFromProto(channel));
    }
    stripes.push_back(std::move(stripe));
  }
  compiled_graph->stripe_configurations_ = std::move(stripes);
  // The stripes are again those of the message, and UpdateStripeConfigurations relies on this flag
  // to skip a needless reload.
  compiled_graph->stripe_configurations_regenerated = false;
  return true;
}

bool LoadProgramBlobs(const std::string& binary_isa_directory,
                      const precompiled_graph_proto::ProgramBlobs& proto,
                      OskCompiledGraph* compiled_graph) {
  // Read aside: a program that breaks a rule leaves the graph's programs as
  // they were.
  std::map<int32_t, StpProgram> programs;
  // Both maps are keyed by STP id, so a later program for the same STP replaces the earlier one,
  // and the checked id range bounds their size.
  std::map<int32_t, std::pair<std::string, InstructionRamImage>> images;
  for (const auto& proto_blob : proto.blob()) {
    // The two upload ways expect different stored types, so a graph stored for one is refused by
    // the other. This branch fills only the RAM images, while the DMA branch keeps the program
    // bytes as well.
    if (UseCsrForUpload()) {
      if (precompiled_graph_proto::ProgramBinary::BINARY_TYPE_IRAM_IMAGE != proto_blob.type()) {
        LOG(ERROR) << "BINARY_TYPE_IRAM_IMAGE == proto_blob.type()";
        return false;
      }
      std::string path;
      if (!CheckedProgramPath(binary_isa_directory, proto_blob, &path)) return false;
      struct stat st;
      int fd = -1;
      if (!OpenProgramFile(path, &st, &fd)) return false;
      // The file was opened only to check its type and size; LoadFromFile below takes the path and
      // not this descriptor.
      close(fd);
      // A longer file is accepted here, unlike in the DMA branch: with size_bytes 4000 a file of
      // 4096 bytes passes this test but fails the equality test below.
      if (int64_t{proto_blob.size_bytes()} > int64_t{st.st_size}) {
        LOG(ERROR) << "Stored program file is shorter than its size_bytes: " << path;
        return false;
      }
      InstructionRamImage image;
      if (!image.LoadFromFile(path, static_cast<uint64_t>(proto_blob.size_bytes()))) return false;
      images[proto_blob.stp_id()] = std::make_pair(proto_blob.name(), image);
      continue;
    }
    if (precompiled_graph_proto::ProgramBinary::BINARY_TYPE_BLOB != proto_blob.type()) {
      LOG(ERROR) << "BINARY_TYPE_BLOB == proto_blob.type()";
      return false;
    }
    std::string path;
    if (!CheckedProgramPath(binary_isa_directory, proto_blob, &path)) return false;
    struct stat st;
    int fd = -1;
    if (!OpenProgramFile(path, &st, &fd)) return false;
    // The file's size is checked against the stored one before it sizes
    // anything.
    if (int64_t{proto_blob.size_bytes()} != int64_t{st.st_size}) {
      LOG(ERROR) << "size_bytes == rc " << path << ": " << st.st_size << " bytes, stored "
                 << proto_blob.size_bytes();
      close(fd);
      return false;
    }
    StpProgram program;
    program.name = proto_blob.name();
    program.bytes.resize(static_cast<size_t>(st.st_size));
    // One read has to deliver the whole file, and both a short count and an error (-1) are
    // refused. Taking the address of the first byte is valid because the size was checked to be
    // positive.
    const ssize_t rc = read(fd, &program.bytes[0], program.bytes.size());
    close(fd);
    if (rc != st.st_size) {
      LOG(ERROR) << "rc == stat.st_size " << path;
      return false;
    }
    // A DMA upload takes the STP's instruction RAM image.
    InstructionRamImage image;
    // The image is built from the bytes before the program is moved into its map, since the move
    // would leave nothing to copy.
    image.Upload(program.bytes);
    images[proto_blob.stp_id()] = std::make_pair(program.name, image);
    programs[proto_blob.stp_id()] = std::move(program);
  }
  // Nothing can be refused from here on, so the graph gets all programs or none. Entries of STPs
  // that the message does not mention are kept.
  for (auto& entry : programs) compiled_graph->stp_programs[entry.first] = std::move(entry.second);
  for (auto& entry : images) compiled_graph->stp_ram_images[entry.first] = std::move(entry.second);
  return true;
}

// On false the graph may be partly filled, for example with line buffers but no application, so
// the caller should not go on using it. Program files are not read here; LoadProgramBlobs does
// that.
bool FillCompiledGraph(const PrecompiledGraph& proto_pcg, OskCompiledGraph* compiled_graph) {
  LoadLinebufferConfigurations(proto_pcg.linebuffer_configurations(), compiled_graph);
  if (!LoadCompiledApplication(proto_pcg.application(), compiled_graph)) return false;
  if (!LoadStripeConfigurations(proto_pcg, compiled_graph)) return false;
  if (proto_pcg.has_pipeline_ir()) {
    if (compiled_graph->pipeline_ir_ == nullptr) {
      compiled_graph->pipeline_ir_ = std::make_unique<pipeline_ir::PipelineIr>();
    }
    *compiled_graph->pipeline_ir_ = proto_pcg.pipeline_ir();
    // This flag later makes UpdateStripeConfigurations refresh the pipeline IR instead of
    // rebuilding a pipeline from the mapping records.
    compiled_graph->has_pipeline_ir = true;
  }
  return true;
}

// Needs all four pipeline records and ends the process when one is absent. The pipeline stays
// owned by the bundle and the mapping info only points at it, so the bundle must outlive the info.
void BuildMappingInfo(const PrecompiledGraph& proto_pcg, MappingInfo* mapping_info,
                      PipelineBundle* bundle) {
  CHECK(proto_pcg.has_pipeline_graph());
  CHECK(proto_pcg.has_pipeline_mapping());
  CHECK(proto_pcg.has_pipeline_shape());
  CHECK(proto_pcg.has_translator_options());
  BuildPipelineFromProto(proto_pcg.pipeline_graph(), bundle);
  mapping_info->pipeline = bundle->pipeline.get();
  mapping_info->pipeline_mapping = PipelineMappingFromProto(proto_pcg.pipeline_mapping());
  mapping_info->pipeline_shape = PipelineShapeFromProto(proto_pcg.pipeline_shape());
  mapping_info->translator_options = TranslatorOptionsFromProto(proto_pcg.translator_options());
  // A stored DMA stage carries no stripe height of its own, so its channels
  // take the graph's DMA sheet height, the default its sheet size takes too;
  // 0 would give every channel of a re-fitted stripe a stripe height of 0.
  for (const std::unique_ptr<DmaOperation>& dma : bundle->dma_operations) {
    dma->default_sheet_height = mapping_info->translator_options.dma_transfer_sheet_height_rows;
  }
}

// A graph accepts a pipeline only while it has none; to change it, the old pointer must be cleared
// first, as RestorePipelineForRefit does. The pipeline itself is not copied, only the pointer to
// it.
void OskCompiledGraph::SetMappingInfo(const MappingInfo& mapping_info) {
  if (mapping_info_ == nullptr) mapping_info_.reset(new MappingInfo);
  CHECK_AS(!mapping_info_->pipeline, "!mapping_info_.pipeline");
  if (&mapping_info == mapping_info_.get()) return;
  mapping_info_->pipeline = mapping_info.pipeline;
  mapping_info_->pipeline_mapping = mapping_info.pipeline_mapping;
  mapping_info_->pipeline_shape = mapping_info.pipeline_shape;
  mapping_info_->translator_options = mapping_info.translator_options;
}

// There are two sources: with a mapping info, the graph borrows the pipeline of the preloaded
// handle; with null, it builds one from the message and owns it through its own bundle.
void RestorePipelineForRefit(const PrecompiledGraph& proto_pcg, const MappingInfo* mapping_info,
                             OskCompiledGraph* compiled_graph) {
  if (mapping_info != nullptr) {
    // A cached graph keeps the handle's pipeline from its last re-fit;
    // taking the same one again is no conflict.
    if (compiled_graph->pipeline() != mapping_info->pipeline) {
      // A graph still tied to a different pipeline stops the process here, since switching
      // silently would mix the records of two graphs.
      CHECK(!compiled_graph->pipeline());
      compiled_graph->SetMappingInfo(*mapping_info);
    }
  } else {
    // Resetting the bundle destroys the pipeline it owned, so the old pointer is cleared right
    // after. Otherwise it would dangle, and the check in SetMappingInfo would fail on it.
    compiled_graph->pipeline_bundle_.reset(new PipelineBundle);
    // The previous pipeline went with its bundle.
    if (compiled_graph->mapping_info_ != nullptr) compiled_graph->mapping_info_->pipeline = nullptr;
    MappingInfo restored;
    BuildMappingInfo(proto_pcg, &restored, compiled_graph->pipeline_bundle_.get());
    compiled_graph->SetMappingInfo(restored);
  }
  // Both branches end here, so the graph's DMA sizes always follow the translator options now in
  // force.
  const TranslatorOptions& options = compiled_graph->mapping_info_->translator_options;
  compiled_graph->dma_region_width_words = options.dma_transfer_region_width_words;
  compiled_graph->dma_sheet_height_rows = options.dma_transfer_sheet_height_rows;
  compiled_graph->dma_region_height_rows = options.dma_transfer_region_height_rows;
}

// Call this after the request has been matched, since the comparison results decide the path:
// equal extents and minimums use the stored stripes, anything else prepares a re-fit. A null
// mapping info is allowed and makes the graph build its own pipeline.
void UpdateStripeConfigurations(const PrecompiledGraph& proto_pcg, const MappingInfo* mapping_info,
                                OskCompiledGraph* compiled_graph) {
  CHECK_AS(OSK_PCG_UNKNOWN_DIMENSIONS != compiled_graph->pcg_extent_comparison,
           "OSK_PCG_UNKNOWN_DIMENSIONS != compiled_graph->pcg_extent_comparison()");
  // Extent and minimum must both agree: an image of the same size at another origin also needs new
  // stripes, because their regions are positions.
  if (compiled_graph->pcg_extent_comparison == OSK_PCG_HAS_SAME_DIMENSIONS &&
      compiled_graph->pcg_min_comparison == OSK_PCG_HAS_SAME_DIMENSIONS) {
    // A reload is needed only if an earlier request regenerated the stripes or none are present;
    // otherwise the loaded ones are used as they are. The application is not reloaded, so the blob
    // pointers of the new stripes refer to the same blobs.
    if (compiled_graph->stripe_configurations_regenerated ||
        compiled_graph->stripe_configurations_.empty()) {
      // The message's stripes loaded with the graph.
      CHECK(LoadStripeConfigurations(proto_pcg, compiled_graph));
    }
    return;
  }
  VLOG(1) << "Updating stripe configurations with new image dimension.";
  if (compiled_graph->has_pipeline_ir) {
    CHECK_AS(proto_pcg.has_pipeline_ir(), "precompiled_graph.has_pipeline_ir()");
    if (compiled_graph->pipeline_ir_ == nullptr) {
      compiled_graph->pipeline_ir_ = std::make_unique<pipeline_ir::PipelineIr>();
    }
    *compiled_graph->pipeline_ir_ = proto_pcg.pipeline_ir();
  } else {
    RestorePipelineForRefit(proto_pcg, mapping_info, compiled_graph);
  }
  VLOG(1) << "Requires update dimension: " << compiled_graph->DumpTransferNodes();
  // No new stripes are computed here. The old ones stay in the graph, and this flag records that
  // they still have to be fitted to the new dimensions.
  compiled_graph->requires_dimension_update = true;
}

// `loaded` changes only on success. A file that cannot be opened gives false without an error
// line, while later failures are logged.
bool LoadPrecompiledGraph(const std::string& directory, const std::string& file_name,
                          const std::string& binary_isa_directory, LoadedPrecompiledGraph* loaded) {
  const std::string path = JoinPath(directory, file_name);
  // The open does not wait, so that a FIFO in the file's place cannot hang.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd == -1) return false;
  VLOG(1) << "Loading PCG file: " << path;
  auto message = std::make_unique<PrecompiledGraph>();
  {
    google::protobuf::io::FileInputStream file_input_stream(fd);
    // From here the stream owns the descriptor, so every return inside this block closes it, and
    // the file is closed before the programs are read.
    file_input_stream.SetCloseOnDelete(true);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      LOG(ERROR) << "Precompiled graph file is not a regular file: " << path;
      return false;
    }
    // The stream reports a read error as the end of the input: a file that
    // cannot be read to its end is as malformed as one that does not parse.
    if (!message->ParseFromZeroCopyStream(&file_input_stream) ||
        file_input_stream.GetErrno() != 0) {
      LOG(ERROR) << "precompiled_graph->ParseFromZeroCopyStream(&file_input_stream) " << path;
      return false;
    }
  }
  // Filled aside: `loaded` takes the graph only when all of it loaded.
  auto graph = std::make_unique<OskCompiledGraph>(message->name());
  // The order matters only for cost: the message's own content is checked before any program file
  // is opened. An empty program directory means that the programs lie beside the graph file.
  if (!FillCompiledGraph(*message, graph.get()) ||
      !LoadProgramBlobs(binary_isa_directory.empty() ? directory : binary_isa_directory,
                        message->program_blobs(), graph.get())) {
    LOG(ERROR) << "Precompiled graph file not loaded: " << path;
    return false;
  }
  loaded->compiled_graph = std::move(graph);
  loaded->precompiled_graph = std::move(message);
  return true;
}

// Larger dimensions count as success because such a graph can be re-fitted by
// UpdateStripeConfigurations; every other result is a failed match.
bool IsSuccessfulFindPcgResult(OskFindPcgResult result) {
  return result == OSK_PCG_HAS_SAME_DIMENSIONS || result == OSK_PCG_HAS_LARGER_DIMENSIONS;
}

OskError LoadAndMatchPrecompiledGraph(const std::string& directory, const std::string& file_name,
                                      const std::string& binary_isa_directory,
                                      const std::vector<OskNodeHandle>& nodes,
                                      const std::vector<const char*>& node_names,
                                      const OskCompileGraphInfo& compile_info,
                                      std::unique_ptr<OskCompiledGraph>* compiled_graph,
                                      OskFindPcgResult* result) {
  // The graph and its message live in this local, so each failing return frees them and leaves the
  // caller's graph pointer alone.
  LoadedPrecompiledGraph loaded;
  if (!LoadPrecompiledGraph(directory, file_name, binary_isa_directory, &loaded)) {
    *result = OSK_PCG_FAILURE;
    return OSK_FAILURE;
  }
  // One count is passed for both arrays below, so unequal lengths would pair nodes with wrong
  // names or read past an end.
  CHECK_EQ(nodes.size(), node_names.size());
  const OskError err =
      ApplyCompileGraphInfo(nodes.data(), node_names.data(), static_cast<int32_t>(nodes.size()),
                            compile_info, loaded.compiled_graph.get(), *loaded.precompiled_graph);
  *result = loaded.compiled_graph->pcg_extent_comparison;
  if (err != OSK_SUCCESS) {
    // Error code and comparison result must tell the same story, here and in the check below,
    // because callers may look at either. The particular error is reported as a plain failure,
    // while `*result` keeps the detail.
    CHECK_AS(!IsSuccessfulFindPcgResult(*result),
             "!IsSuccessfulFindPcgResult(*pcg_compare_result)");
    return OSK_FAILURE;
  }
  CHECK_AS(IsSuccessfulFindPcgResult(*result), "IsSuccessfulFindPcgResult(*pcg_compare_result)");
  if (loaded.precompiled_graph->stripe_configuration_size() > 0) {
    // No preloaded handle is involved, so null is passed and a re-fit without pipeline IR builds a
    // pipeline that the returned graph owns.
    UpdateStripeConfigurations(*loaded.precompiled_graph, nullptr, loaded.compiled_graph.get());
  }
  loaded.compiled_graph->is_cached = false;
  *compiled_graph = std::move(loaded.compiled_graph);
  return OSK_SUCCESS;
}

// Three shapes are accepted: a pipeline graph with its mapping, shape and translator options, a
// pipeline IR without a pipeline graph, or neither of them and then no stripes or other pipeline
// records. Only the first broken rule is logged.
bool HasWholePipelineRecords(const PrecompiledGraph& proto_pcg) {
  const char* broken = nullptr;
  if (proto_pcg.has_pipeline_graph()) {
    if (!proto_pcg.has_pipeline_mapping()) {
      broken = "proto_pcg.has_pipeline_mapping()";
    } else if (!proto_pcg.has_pipeline_shape()) {
      broken = "proto_pcg.has_pipeline_shape()";
    } else if (!proto_pcg.has_translator_options()) {
      broken = "proto_pcg.has_translator_options()";
    }
  } else if (!proto_pcg.has_pipeline_ir()) {
    // Without a pipeline graph or IR, stored stripes could not be re-fitted to another image size,
    // so they make the message incomplete.
    if (proto_pcg.stripe_configuration_size() != 0) {
      broken = "proto_pcg.stripe_configuration_size() == 0";
    } else if (proto_pcg.has_pipeline_mapping()) {
      broken = "!proto_pcg.has_pipeline_mapping()";
    } else if (proto_pcg.has_pipeline_shape()) {
      broken = "!proto_pcg.has_pipeline_shape()";
    } else if (proto_pcg.has_translator_options()) {
      broken = "!proto_pcg.has_translator_options()";
    }
  }
  if (broken == nullptr) return true;
  LOG(ERROR) << broken << ": precompiled graph " << proto_pcg.name();
  return false;
}

// Ends the process on an incomplete message, so each graph in the handle should have passed
// HasWholePipelineRecords. Graphs with only a pipeline IR get no mapping, which fits
// UpdateStripeConfigurations, as it reads none for them.
void BuildPipelineMappings(OskPrecompiledGraphs* precompiled_graphs) {
  // The old mappings go first because emplace would otherwise keep an existing one of the same
  // name.
  precompiled_graphs->pipeline_mappings_.clear();
  for (const auto& entry : precompiled_graphs->graphs) {
    const PrecompiledGraph& proto_pcg = *entry.second.precompiled_graph;
    if (proto_pcg.has_pipeline_graph()) {
      std::unique_ptr<MappingInfo, MappingInfoDeleter> info(new MappingInfo);
      std::unique_ptr<PipelineBundle, PipelineBundleDeleter> bundle(new PipelineBundle);
      BuildMappingInfo(proto_pcg, info.get(), bundle.get());
      precompiled_graphs->pipeline_mappings_.emplace(entry.first, std::move(info));
      // The handle keeps the bundle because the mapping just stored points at the pipeline inside
      // it. Moving the owning pointers does not move the objects, so that address stays valid.
      precompiled_graphs->pipeline_bundles.push_back(std::move(bundle));
    } else if (!proto_pcg.has_pipeline_ir()) {
      CHECK(proto_pcg.stripe_configuration_size() == 0);
      CHECK(!proto_pcg.has_pipeline_mapping());
      CHECK(!proto_pcg.has_pipeline_shape());
      CHECK(!proto_pcg.has_translator_options());
    }
  }
}
