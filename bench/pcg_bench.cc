// The preload of a tree of 26 precompiled graph files (one per cluster
// program of the server; each with three data blobs, two transfer nodes,
// 16 stripes and a 4 KB STP program) into a precompiled-graphs handle,
// against protobuf's parsing of the same 26 files alone (open, parse,
// close). Both are timed alternately in every iteration; "ratio" is ours /
// parse. Run with 2>/dev/null: the preload logs.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/paired_timing.h"
#include "benchmark/benchmark.h"
#include "google/protobuf/io/zero_copy_stream_impl.h"
#include "google/protobuf/text_format.h"
#include "host_sw/api/precompiled_graph_loader.h"
#include "host_sw/api/proto/precompiled_graph.pb.h"
#include "platform/device/device.h"
#include "platform/fake_ion/fake_ion.h"

namespace {

// Tree size shared by three places: MakeTree writes this many clusters, the benchmark lists as
// many paths for the parser, and a preload counts as good only when the handle holds exactly this
// many graphs.
constexpr int kGraphs = 26;
constexpr int kStripes = 16;
// Has to agree with size_bytes of the "stp1" blob in kGraph, which is a literal there and does not
// follow this constant.
constexpr size_t kProgramBytes = 4096;

// The part common to all graphs, in protobuf text format. It leaves out the graph's name and the
// stripes, which MakeTree adds after parsing.
constexpr char kGraph[] = R"pb(
  application {
    data_blob {
      name: "consts"
      buffer_name: "c"
      dimensions: 1
      extent_0: 64
      data_type: DATA_TYPE_INT16
      parameter_name: "offset"
      parameter_location: 0
      parameter_name: "width"
      parameter_location: 1
      ipu_location {
        memory_identifier {
          node { type: STP_NODE id: 1 }
          type: STP_SCALAR_CONSTANT_MEMORY
        }
        offset: 0
      }
    }
    data_blob {
      name: "table"
      buffer_name: "t"
      dimensions: 3
      extent_0: 16
      extent_1: 16
      extent_2: 4
      data_type: DATA_TYPE_INT16
      partitions: 2
      vector_width: 4
      ipu_location {
        memory_identifier {
          node { type: STP_NODE id: 1 }
          type: STP_VECTOR_MEMORY
        }
        offset: 0
      }
    }
    data_blob {
      name: "more"
      buffer_name: "m"
      dimensions: 1
      extent_0: 32
      data_type: DATA_TYPE_INT16
      parameter_name: "stripe"
      parameter_location: 0
      ipu_location {
        memory_identifier {
          node { type: STP_NODE id: 1 }
          type: STP_SCALAR_CONSTANT_MEMORY
        }
        offset: 128
      }
    }
  }
  program_blobs {
    blob { name: "stp1" type: BINARY_TYPE_BLOB stp_id: 1 filename: "stp1.bin" size_bytes: 4096 }
  }
  linebuffer_configurations {
    linebuffer_configuration {
      linebuffer_identifier { lbp_id: 0 lb_id: 1 }
      linebuffer_config { w: 4032 h: 16 z: 1 consumers: 1 fb_rows: 16 }
    }
  }
  transfer_nodes {
    transfer_node {
      pipeline_node_name: "input"
      parameter_name: "input"
      source_terminal: 2
      destination_terminal: 0
      dma_channel { channel_id: 0 }
      parameter_type {
        element_type: UINT16
        shape {
          num_dimensions: 2
          dimension { index: 0 kind: ACTUAL_SIZE extent: 4032 }
          dimension { index: 1 kind: ACTUAL_SIZE extent: 3024 }
        }
      }
    }
    transfer_node {
      pipeline_node_name: "output"
      parameter_name: "output"
      source_terminal: 0
      destination_terminal: 2
      dma_channel { channel_id: 1 }
      parameter_type {
        element_type: UINT16
        shape {
          num_dimensions: 2
          dimension { index: 0 kind: ACTUAL_SIZE extent: 4032 }
          dimension { index: 1 kind: ACTUAL_SIZE extent: 3024 }
        }
      }
    }
  }
  pipeline_ir { pipeline_name: "bench" target_device_hash: 6 }
)pb";

// Writes the tree under a new temporary directory and returns its root; the caller must remove it.
// One message is built and serialized once per cluster, with only the name changed, so the graphs
// differ in nothing else.
std::string MakeTree() {
  // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer to a
  // literal.
  char tmpl[] = "/tmp/pcg_bench_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) abort();
  const std::string root = tmpl;
  precompiled_graph_proto::PrecompiledGraph graph;
  if (!google::protobuf::TextFormat::ParseFromString(kGraph, &graph)) abort();
  for (int s = 0; s < kStripes; ++s) {
    auto* stripe = graph.add_stripe_configuration();
    stripe->set_stripe_id(s);
    auto* symbol = stripe->add_stp_configuration();
    symbol->set_stp_id(1);
    auto* late = symbol->add_late_bound_symbol();
    // The late-bound value equals the stripe's x offset below: stripe 3 gets 3 * 252 = 756. Its
    // 256-wide sheet covers columns 756 to 1011, and stripe 4 starts at 1008, so neighbours share
    // 4 columns.
    late->mutable_symbol()->set_value(s * 252);
    // Counted from zero, blob 2 is "more", whose parameter "stripe" sits at location 0. Reordering
    // the blobs in kGraph would break this match.
    late->set_data_blob_id(2);
    late->set_parameter_location(0);
    // Channels 0 and 1 are those of the "input" and "output" transfer nodes in kGraph.
    for (int channel = 0; channel < 2; ++channel) {
      auto* dma = stripe->add_dma_channel_configuration();
      dma->set_channel_id(channel);
      dma->mutable_image_offset()->set_x(s * 252);
      dma->mutable_sheet_size()->set_x(256);
      dma->mutable_sheet_size()->set_y(4);
    }
  }
  const std::string program(kProgramBytes, '\x5a');
  for (int i = 0; i < kGraphs; ++i) {
    const std::string dir = root + "/cluster" + std::to_string(i);
    std::filesystem::create_directories(dir);
    graph.set_name("cluster" + std::to_string(i));
    // The stream is a temporary, so it is flushed and closed at the end of the statement, before
    // anything reads the file back.
    std::ofstream(dir + "/" + OSK_kPcgFileName, std::ios::binary) << graph.SerializeAsString();
    std::ofstream(dir + "/stp1.bin", std::ios::binary) << program;
  }
  return root;
}

// Building the tree, listing its files and removing it all stay outside the timed loop.
void BM_PreloadTreeVsParse(benchmark::State& state) {
  platform::RegisterFakeDevice(fake_ion::kPath, &fake_ion::Instance());
  const std::string root = MakeTree();
  std::vector<std::string> files;
  for (int i = 0; i < kGraphs; ++i) {
    // Must spell the paths as MakeTree does. With the list ready, the peer spends no time
    // searching directories.
    files.push_back(root + "/cluster" + std::to_string(i) + "/" + OSK_kPcgFileName);
  }
  // Both sides clear this through &=, which does not short-circuit: after a failure every call
  // still runs, and the failure sticks until the check at the end.
  bool ok = true;
  bench::TimePaired(
      state,
      [&] {
        OskPrecompiledGraphsHandle handle = nullptr;
        ok &= OskPreloadPrecompiledGraphs(root.c_str(), OSK_kPcgFileName, nullptr, &handle) ==
              OSK_SUCCESS;
        // The null test comes first because the size is read through the handle. The count catches
        // a preload that reports success but holds too few graphs.
        ok &= handle != nullptr && handle->graphs.size() == kGraphs;
        // Inside the timed part, so our time includes freeing the graphs, as the peer's includes
        // destroying each parsed message.
        OskDeletePrecompiledGraphs(handle);
      },
      [&] {
        for (const std::string& file : files) {
          const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
          google::protobuf::io::FileInputStream in(fd);
          // The stream owns the descriptor and closes it when it goes out of scope, once per file,
          // so descriptors do not pile up over the iterations.
          in.SetCloseOnDelete(true);
          precompiled_graph_proto::PrecompiledGraph graph;
          ok &= graph.ParseFromZeroCopyStream(&in);
          benchmark::DoNotOptimize(graph);
        }
      });
  // Only after TimePaired returns, since both sides reread the files in every iteration.
  std::filesystem::remove_all(root);
  if (!ok) state.SkipWithError("preload or parse failed");
}
// The benchmark's own time column covers both sides together; ours_ms and peer_ms hold the
// separate means.
BENCHMARK(BM_PreloadTreeVsParse)->Unit(benchmark::kMillisecond);

}  // namespace
