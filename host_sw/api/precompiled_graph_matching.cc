// Matching a compile request against a stored precompiled graph, and the
// search of a directory for the graph file that matches one.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "absl/time/clock.h"
#include "base/file_util.h"
#include "base/logging.h"
#include "host_sw/api/device.h"
#include "host_sw/api/hex_string.h"
#include "host_sw/api/node.h"
#include "host_sw/api/numeric_type.h"
#include "host_sw/api/osk_api.h"
#include "host_sw/api/osk_shape.h"
#include "host_sw/api/precompiled_graph_conversions.h"
#include "host_sw/api/precompiled_graph_file.h"
#include "host_sw/api/precompiled_graph_loader.h"
#include "host_sw/api/ram_image_buffer.h"

namespace {

// The scan is linear and an empty list contains nothing, so a device that reports no processors or
// channels of a kind fails the first stored entry that needs one.
bool Contains(const std::vector<int32_t>& ids, int32_t id) {
  for (int32_t x : ids) {
    if (x == id) return true;
  }
  return false;
}

// Unset, "symbols" or "all": external symbols are verified.
bool VerifySymbols() {
  // The environment is read once, on the first call, and the answer holds for the rest of the
  // process, so a later change of the variable has no effect. Any value other than the two named
  // ones, for example "nodes", turns symbol verification off.
  static const bool verify = [] {
    const char* value = std::getenv("HL_IPU_VERIFY_PRECOMPILED_GRAPH");
    return value == nullptr || std::strcmp(value, "symbols") == 0 || std::strcmp(value, "all") == 0;
  }();
  return verify;
}

// The first missing resource, logged at INFO; false when one is missing.
bool DeviceHasResources(const SimpleIpuResourceAllocator& allocator,
                        const precompiled_graph_proto::PrecompiledGraph& proto_pcg) {
  // The check covers the whole stored graph, not just the parts a request names, and it only
  // reads, so a refusal here leaves nothing to undo.
  for (const auto& blob : proto_pcg.program_blobs().blob()) {
    if (!Contains(allocator.GetStpIds(), blob.stp_id())) {
      LOG(INFO) << "Device does not have STP: " << blob.stp_id()
                << " required by precompiled_graph";
      return false;
    }
  }
  for (const auto& config : proto_pcg.linebuffer_configurations().linebuffer_configuration()) {
    const int32_t lbp_id = config.linebuffer_identifier().lbp_id();
    if (!Contains(allocator.GetLbpIds(), lbp_id)) {
      LOG(INFO) << "Device does not have LBP: " << lbp_id << " required by precompiled_graph";
      return false;
    }
  }
  for (const auto& node : proto_pcg.transfer_nodes().transfer_node()) {
    // Nodes with a MIPI stream and direct MIPI-to-DRAM transfers are passed over before their
    // channels are looked at, so their channel ids play no part in the resource check.
    if (node.has_mipi_stream() || node.is_mipi_direct_to_dram_transfer()) continue;
    for (const auto& channel : node.dma_channel()) {
      if (!Contains(allocator.GetDmaChannelIds(), channel.channel_id())) {
        LOG(INFO) << "Device does not have DMA channel: " << channel.channel_id()
                  << " required by precompiled_graph";
        return false;
      }
    }
  }
  return true;
}

// The stored symbols against the scalar settings; every mismatch logged.
bool VerifyExternalSymbols(const precompiled_graph_proto::ExternalSymbols& symbols,
                           const OskCompileGraphInfo& info) {
  // A negative count is treated as zero, so info.params is not read in that case.
  const int32_t num_settings = info.params_count > 0 ? info.params_count : 0;
  // Equal counts are required up front because the loop below walks the stored symbols only.
  // Without this test a request with an extra setting, say two settings against one stored symbol,
  // would pass unnoticed.
  if (symbols.symbol_size() != num_settings) {
    LOG(ERROR) << "Symbol size mismatch: proto has " << symbols.symbol_size()
               << " symbols, but compiled graph has " << num_settings << " parameters.";
    return false;
  }
  for (const auto& symbol : symbols.symbol()) {
    const OskParameterSetting* parameter = nullptr;
    for (int32_t i = 0; i < num_settings; ++i) {
      const char* name = info.params[i].parameter_name;
      // Settings without a name can't match but still count towards the total above. If two
      // settings share a name, the first one supplies the value.
      if (name != nullptr && symbol.name() == name) {
        parameter = &info.params[i];
        break;
      }
    }
    if (parameter == nullptr) {
      LOG(ERROR) << "Could not find parameter: " << symbol.name() << " in OskCompileGraphInfo";
      return false;
    }
    // A setting is compared as a single number, so one with dimensions ends the process here
    // instead of being read as a scalar.
    CHECK_EQ(0, parameter->type.shape.dimensions);
    int64_t value = 0;
    // The setting's value is widened to 64 bits according to its element type, so a 16-bit 3 in
    // the request equals a stored 3. The first difference returns at once, and later symbols are
    // then not examined.
    NumericTypeToInteger(parameter->type.element_type, parameter->value, &value);
    if (value != symbol.value()) {
      LOG(ERROR) << "Mismatched external symbol values; proto: " << symbol.value()
                 << ", compile graph info: " << value << ", name " << symbol.name();
      return false;
    }
  }
  return true;
}

// A terminal value of a stored transfer node; above 4 is fatal.
int32_t CheckedTerminal(int32_t terminal) {
  if (terminal > DMA_CHANNEL_TERMINAL_INTERNAL) {
    LOG_UNREACHABLE() << "Invalid DmaChannelTerminal: " << terminal;
  }
  return terminal;
}

// Whether a stored entry suits a requested transfer node.
bool Suits(const precompiled_graph_proto::GraphTransferNode& entry, const OskNode& node) {
  // The source terminal alone decides the direction: data coming from DRAM or MIPI suits a read,
  // data coming from an LBP, an STP or the internal terminal suits a write.
  const int32_t source = CheckedTerminal(entry.source_terminal());
  bool direction_ok = false;
  switch (node.transfer_type()) {
    case OskNode::kTransferRead:
      direction_ok = source == DMA_CHANNEL_TERMINAL_DRAM || source == DMA_CHANNEL_TERMINAL_MIPI;
      break;
    case OskNode::kTransferWrite:
      direction_ok = source == DMA_CHANNEL_TERMINAL_LBP || source == DMA_CHANNEL_TERMINAL_STP ||
                     source == DMA_CHANNEL_TERMINAL_INTERNAL;
      break;
    case OskNode::kTransferReadAndWrite:
      LOG_UNIMPLEMENTED() << "MipiDirectToDram not yet supported in precompiled graph";
      break;
  }
  // The destination is range-checked only for entries whose direction fits, so a bad destination
  // in an entry of the other direction is not noticed here.
  if (!direction_ok) return false;
  const int32_t destination = CheckedTerminal(entry.destination_terminal());
  const bool is_mipi =
      source == DMA_CHANNEL_TERMINAL_MIPI || destination == DMA_CHANNEL_TERMINAL_MIPI;
  // Both sides must agree on MIPI: a MIPI node needs an entry with a MIPI terminal at either end,
  // and any other transfer node needs an entry with none.
  return (node.kind() == OskNode::kTransferMipi) == is_mipi;
}

// How the requested extents (and minima) compare with the stored ones.
enum Comparison {
  kUnset,
  kParametersIncompatible,
  kEqual,
  kDifferent,  // Minima only.
  kMixed,
  kBigger,
  kSmaller,
};

}  // namespace

// Fills one record per transfer node from the stored entry of the same name, and folds every
// dimension of every node into a single verdict. The two vectors run in parallel. Success means
// each requested extent is at most the stored one; differing minima are reported but don't cause
// failure.
OskError MatchTransferNodes(const precompiled_graph_proto::PrecompiledGraph& proto_pcg,
                            const std::vector<OskNodeHandle>& transfer_nodes,
                            const std::vector<std::string>& transfer_node_names,
                            OskCompiledGraph* compiled_graph) {
  CHECK_EQ(transfer_nodes.size(), transfer_node_names.size());
  Comparison extents = kUnset;
  Comparison minima = kUnset;
  for (size_t i = 0; i < transfer_nodes.size(); ++i) {
    const OskNode& node = *transfer_nodes[i];
    // Internal nodes have no stored transfer entry, so looking one up would end in the fatal
    // branch below.
    if (node.kind() == OskNode::kInternal) continue;
    const std::string& name = transfer_node_names[i];
    const precompiled_graph_proto::GraphTransferNode* entry = nullptr;
    for (const auto& candidate : proto_pcg.transfer_nodes().transfer_node()) {
      // The name alone is not enough: an entry with the right name but the wrong direction or MIPI
      // use is passed over and the search goes on. The first entry that suits wins.
      if (candidate.pipeline_node_name() == name && Suits(candidate, node)) {
        entry = &candidate;
        break;
      }
    }
    if (entry == nullptr) {
      LOG_UNREACHABLE() << "Could not find GraphTransferNode: " << name
                        << " in precompiled graph proto";
    }
    // Records are keyed by node handle, so a handle that was matched before has its record
    // overwritten in place.
    GraphTransferNode& record = compiled_graph->transfer_nodes[transfer_nodes[i]];
    record.pipeline_node_name = entry->pipeline_node_name();
    record.parameter_name = entry->parameter_name();
    // The stored type is kept in a local because the comparison below needs it, while the record
    // ends up with the requested type.
    const OskParameterType stored = ParameterTypeFromProto(entry->parameter_type());
    record.parameter_type = stored;
    record.source_terminal = entry->source_terminal();
    record.destination_terminal = entry->destination_terminal();
    CHECK_GT(entry->dma_channel_size(), 0);
    // This is the same split by source terminal that Suits makes, so a read node gets input
    // channels and a write node gets output channels.
    const bool is_input = entry->source_terminal() == DMA_CHANNEL_TERMINAL_DRAM ||
                          entry->source_terminal() == DMA_CHANNEL_TERMINAL_MIPI;
    // The record may already exist from an earlier match, and its old channels must not remain
    // beside the new ones.
    record.dma_channel.clear();
    for (const auto& channel : entry->dma_channel()) {
      if (is_input) {
        record.AddInputChannel(DmaChannelInfoFromProto(channel));
      } else {
        record.AddOutputChannel(DmaChannelInfoFromProto(channel));
      }
    }
    if (entry->has_mipi_stream())
      record.SetMipiStreamInfo(MipiStreamInfoFromProto(entry->mipi_stream()));
    record.is_mipi_direct_to_dram_transfer = entry->is_mipi_direct_to_dram_transfer();

    const OskParameterType& actual = node.parameter_type();
    VLOG(1) << "For transfer node: " << name;
    VLOG(1) << "Requested (i.e. actual) parameter: " << actual;
    VLOG(1) << "Max (i.e. PCG) parameter: " << stored;
    // Once one node is incompatible the sizes of later nodes are no longer compared, but the loop
    // keeps going so that their records are still filled.
    if (extents == kParametersIncompatible) {
      CHECK_EQ(kParametersIncompatible, minima);
    } else if (actual.element_type != stored.element_type ||
               actual.shape.dimensions != stored.shape.dimensions) {
      extents = minima = kParametersIncompatible;
    } else {
      // The first comparable node moves both states from unset to equal; from then on they change
      // only when a difference is found.
      if (extents == kUnset) extents = kEqual;
      if (minima == kUnset) minima = kEqual;
      const uint32_t n = std::min<uint32_t>(actual.shape.dimensions, OSK_DIM_MAX);
      bool kinds_ok = true;
      for (uint32_t d = 0; d < n; ++d) {
        const OskSizeKind a = actual.shape.dim[d].kind, b = stored.shape.dim[d].kind;
        // The size kinds must be identical and also be one of the two known kinds, so two equal
        // but unknown kinds are still refused.
        if (a != b || (a != OSK_ACTUAL_SIZE && a != OSK_MAX_SIZE)) kinds_ok = false;
      }
      if (!kinds_ok) {
        extents = minima = kParametersIncompatible;
      } else {
        for (uint32_t d = 0; d < n; ++d) {
          const auto& a = actual.shape.dim[d];
          const auto& b = stored.shape.dim[d];
          // One differing minimum in any dimension of any node settles the minima, and nothing
          // later turns them back to equal.
          if (minima != kDifferent && a.min != b.min) {
            VLOG(1) << "Parameter 1 min: " << b.min << "Parameter 2 min: " << a.min;
            minima = kDifferent;
          }
          // Mixed extents can't change any more within this node, but the loop still runs on
          // because a later dimension may have a different minimum.
          if (extents == kMixed) continue;
          // Equal extents leave the state alone. For a stored 64 x 32 and a requested 128 x 16,
          // dimension 0 gives kBigger since 64 < 128, then dimension 1 finds 16 < 32 and turns
          // that into kMixed. The same happens when the two differences lie in different nodes.
          if (b.extent < a.extent) {
            extents = extents == kSmaller ? kMixed : kBigger;
          } else if (a.extent < b.extent) {
            extents = extents == kBigger ? kMixed : kSmaller;
          }
        }
      }
    }
    // The record describes the request from here on: a 32-wide input matched to a 64-wide stored
    // one is recorded as 32 wide. This is done for nodes that failed the comparison too.
    record.parameter_type = actual;
  }
  // Anything but equal minima is reported as unequal, including the incompatible case, where only
  // the extent field says OSK_PCG_IS_INCOMPATIBLE.
  compiled_graph->pcg_min_comparison =
      minima == kEqual ? OSK_PCG_HAS_SAME_DIMENSIONS : OSK_PCG_HAS_UNEQUAL_DIMENSIONS;
  // The reported values describe the stored graph relative to the request, so the sense flips: a
  // bigger request becomes OSK_PCG_HAS_SMALLER_DIMENSIONS and fails, while a smaller one becomes
  // OSK_PCG_HAS_LARGER_DIMENSIONS and succeeds.
  switch (extents) {
    case kParametersIncompatible:
      compiled_graph->pcg_extent_comparison = OSK_PCG_IS_INCOMPATIBLE;
      LOG(ERROR) << "Input transfer_nodes incompatible with pcg transfer_nodes";
      return OSK_FAILURE;
    case kEqual:
      compiled_graph->pcg_extent_comparison = OSK_PCG_HAS_SAME_DIMENSIONS;
      return OSK_SUCCESS;
    case kMixed:
      compiled_graph->pcg_extent_comparison = OSK_PCG_HAS_UNEQUAL_DIMENSIONS;
      LOG(ERROR) << "Input transfer_nodes is unequal (some nodes are larger,"
                 << " and some are smaller) compared to pcg transfer_nodes";
      return OSK_FAILURE;
    case kBigger:
      compiled_graph->pcg_extent_comparison = OSK_PCG_HAS_SMALLER_DIMENSIONS;
      LOG(ERROR) << "Actual dimensions in transfer_nodes bigger than maximum "
                 << "dimension in corresponding pcg transfer_nodes";
      return OSK_FAILURE;
    case kSmaller:
      compiled_graph->pcg_extent_comparison = OSK_PCG_HAS_LARGER_DIMENSIONS;
      return OSK_SUCCESS;
    // Extents are still unset here when the request held no transfer node, either because it was
    // empty or because every node was internal.
    default:
      LOG_UNREACHABLE() << "No transfer node to match";
  }
  return OSK_FAILURE;
}

// The checks run in a fixed order: device resources, external symbols, then nodes. How much of
// compiled_graph has changed after a failure depends on the step that failed, so callers shouldn't
// take a failed graph as untouched in general.
OskError ApplyCompileGraphInfo(const OskNodeHandle* nodes, const char* const* node_names,
                               int32_t num_nodes, const OskCompileGraphInfo& compile_graph_info,
                               OskCompiledGraph* compiled_graph,
                               const precompiled_graph_proto::PrecompiledGraph& proto_pcg) {
  CHECK(compile_graph_info.device != nullptr);
  OskAbstractDevice* device = compile_graph_info.device;
  // This comes before the first write to compiled_graph, so a device that lacks a resource leaves
  // the graph as it was, including its device and comparison fields.
  if (!DeviceHasResources(*device->resource_allocator(), proto_pcg)) {
    LOG(ERROR) << "Device: 0x" << ToHexString(reinterpret_cast<uintptr_t>(device))
               << " does not contain all resources required by "
               << "precompiled graph";
    return OSK_FAILURE;
  }
  compiled_graph->device = device;
  // A graph stored without external symbols skips the check even when verification is on. On a
  // mismatch the device is already set, and both comparison fields are marked incompatible because
  // no node has been compared.
  if (VerifySymbols() && proto_pcg.has_external_symbols() &&
      !VerifyExternalSymbols(proto_pcg.external_symbols(), compile_graph_info)) {
    LOG(ERROR) << "Verifying external symbols failed";
    compiled_graph->pcg_extent_comparison = OSK_PCG_IS_INCOMPATIBLE;
    compiled_graph->pcg_min_comparison = OSK_PCG_IS_INCOMPATIBLE;
    return OSK_FAILURE;
  }
  compiled_graph->internal_nodes.clear();
  std::vector<OskNodeHandle> handles;
  std::vector<std::string> names;
  for (int32_t i = 0; i < num_nodes; ++i) {
    handles.push_back(nodes[i]);
    names.push_back(node_names[i]);
    if (nodes[i]->kind() == OskNode::kInternal) {
      // emplace keeps the existing entry, so when two internal nodes share a name the first in the
      // request stays. Internal nodes also go into the vectors below, where the matching skips
      // them.
      compiled_graph->internal_nodes.emplace(node_names[i], nodes[i]);
    }
  }
  return MatchTransferNodes(proto_pcg, handles, names, compiled_graph);
}

namespace {

// The matching search visits at most this many subdirectories of its base.
constexpr int32_t kMaxDirectoriesToVisit = 10000;

// Tries the base directory itself, then its immediate subdirectories in the order the iterator
// yields them, and stops at the first match. Nothing deeper is searched here. The caller's handle
// is written only on success, when ownership of the graph passes to the caller.
OskError OskQuarnLoadMatchingPrecompiledGraph(const char* base_directory, const char* file_name,
                                              const char* binary_isa_directory,
                                              OskNodeHandle* nodes, const char** node_names,
                                              int32_t num_nodes,
                                              const OskCompileGraphInfo* compile_info,
                                              OskCompiledGraphHandle* compiled_graph) {
  CHECK_AS(compiled_graph != nullptr, "compiled_graph_handle_ptr != nullptr");
  CHECK(compile_info != nullptr);
  const std::string base = base_directory == nullptr ? "" : base_directory;
  const std::string name = file_name == nullptr ? "" : file_name;
  const std::string bpisa = binary_isa_directory == nullptr ? "" : binary_isa_directory;
  const absl::Time start = absl::Now();
  std::vector<OskNodeHandle> handles;
  std::vector<const char*> names;
  for (int32_t i = 0; i < num_nodes; ++i) {
    handles.push_back(nodes[i]);
    names.push_back(node_names[i]);
  }
  std::unique_ptr<OskCompiledGraph> found;
  OskFindPcgResult result = OSK_PCG_FAILURE;
  OskError err = LoadAndMatchPrecompiledGraph(base, name, bpisa, handles, names, *compile_info,
                                              &found, &result);
  if (err != OSK_SUCCESS) {
    CHECK(OSK_SUCCESS != err);
    DirectoryIterator it;
    if (!it.OpenSilently(base, DirectoryIterator::kDirectories | DirectoryIterator::kSkipDots)) {
      LOG(ERROR) << "Load Matching PCGs: error opening base directory '" << base
                 << "': " << std::strerror(it.error());
    } else {
      int32_t visited = 0;
      while (err != OSK_SUCCESS) {
        // The count is tested before the next entry is fetched, so a base with exactly 10000
        // subdirectories and no match also ends with this error.
        if (visited == kMaxDirectoriesToVisit) {
          LOG(ERROR) << "FindOrLoadMatchingPrecompiledGraph exceeded maximum "
                     << "number of directories to visit.";
          break;
        }
        const struct dirent* entry = it.NextSubdirectory();
        // A null entry means either the end of the listing or a read error. Both end the search
        // without a match, and only the error is logged here.
        if (entry == nullptr) {
          if (it.HasError()) {
            LOG(ERROR) << "Load Matching PCGs: error reading base directory: " << base;
          }
          break;
        }
        ++visited;
        err = LoadAndMatchPrecompiledGraph(JoinPath(base, entry->d_name), name, bpisa, handles,
                                           names, *compile_info, &found, &result);
      }
    }
  }
  const int64_t elapsed = absl::ToInt64Microseconds(absl::Now() - start);
  if (err == OSK_SUCCESS) {
    *compiled_graph = found.release();
    CHECK(OSK_SUCCESS == err);
    LOG(INFO) << "Load Matching PCG succeeded! Elapsed time(us): " << elapsed;
    return OSK_SUCCESS;
  }
  CHECK(OSK_SUCCESS != err);
  LOG(ERROR) << "Load Matching PCG: could not find match! Elapsed time(us): " << elapsed;
  // Whatever error the last attempt gave, the caller sees the one general failure code.
  return OSK_FAILURE;
}

}  // namespace

OskError OskLoadMatchingPrecompiledGraph(const char* base_directory, const char* file_name,
                                         const char* binary_isa_directory, OskNodeHandle* nodes,
                                         const char** node_names, int32_t num_nodes,
                                         const OskCompileGraphInfo* compile_info,
                                         OskCompiledGraphHandle* compiled_graph) {
  return OskQuarnLoadMatchingPrecompiledGraph(base_directory, file_name, binary_isa_directory,
                                              nodes, node_names, num_nodes, compile_info,
                                              compiled_graph);
}
