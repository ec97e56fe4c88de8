// A compiled graph as the precompiled-graph loader leaves one that must be
// re-fitted: its pipeline restored from the pipeline graph, mapping, shape
// and translator options of a PrecompiledGraph message, its transfer nodes
// with their channels, a compiled application, an initialised device and
// the flag that asks for a dimension update.
//
// The stored graph (kRestoredGraphText) is
//   in (DMA "__osk_internal_node_ininput") -> input -> k -> output
//     -> out (DMA "__osk_internal_node_outoutput"),
// 100 x 8 pixels of one component, k on STP 1, the transfers on channels 0
// and 1, input in line buffer 0 and output in line buffer 2 of pool 0. The
// data blob on STP 1 holds "__k.start.0", "__k.end.0", "__k.start.1" and
// "scale" (value 1), and no other symbol of k.
#ifndef HOST_SW_API_TESTING_RESTORED_GRAPH_H_
#define HOST_SW_API_TESTING_RESTORED_GRAPH_H_

#include <cstdint>
#include <memory>
#include <string>

#include "compiler/mapping/compiled_application.h"
#include "compiler/mapping/data_blob.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "hardware/interfaces/ipu_description.h"
#include "host_sw/api/compiled_graph.h"
#include "host_sw/api/device.h"
#include "host_sw/api/node.h"
#include "host_sw/api/parameter_utils.h"
#include "host_sw/api/pipeline_graph.h"
#include "host_sw/api/precompiled_graph_file.h"
#include "host_sw/api/proto/precompiled_graph.pb.h"
#include "host_sw/api/testing/osk_shape.h"
#include "host_sw/api/testing/stp_data_blob.h"

namespace osk_testing {

inline constexpr char kRestoredGraphText[] = R"pb(
  pipeline_graph {
    stage {
      name: "in"
      stage_id: 0
      program_or_dma_name: "__osk_internal_node_ininput"
      dma_buffer_name: "input_image"
      dma_num_dimensions: 3
      stride { x: 4 y: 1 }
      output_buffer_id: 0
    }
    stage {
      name: "k"
      stage_id: 1
      program_or_dma_name: "k"
      stride { x: 4 y: 1 }
      buffer_dependency { input: "input" output: "output" }
      input_buffer_id: 0
      output_buffer_id: 1
    }
    stage {
      name: "out"
      stage_id: 2
      program_or_dma_name: "__osk_internal_node_outoutput"
      dma_buffer_name: "output_image"
      dma_num_dimensions: 3
      stride { x: 4 y: 1 }
      input_buffer_id: 1
    }
    buffer {
      name: "input"
      buffer_id: 0
      program_buffer_name: "input"
      writer_stage_id: 0
      reader_stage_id: 1
    }
    buffer {
      name: "output"
      buffer_id: 1
      program_buffer_name: "output"
      writer_stage_id: 1
      reader_stage_id: 2
    }
    edge {
      source: "in"
      dest: "input"
      scale { x: 1 y: 1 }
      divisor { x: 1 y: 1 }
      offset_x {}
      offset_y {}
      offset_z { start: 0 end: 0 }
    }
    edge {
      source: "input"
      dest: "k"
      scale { x: 1 y: 1 }
      divisor { x: 1 y: 1 }
      offset_x {}
      offset_y {}
      offset_z { start: 0 end: 0 }
      access_region { left: 0 right: 3 top: 0 bottom: 0 }
      min_iteration: 0
    }
    edge {
      source: "k"
      dest: "output"
      scale { x: 1 y: 1 }
      divisor { x: 1 y: 1 }
      offset_x {}
      offset_y {}
      offset_z { start: 0 end: 0 }
    }
    edge {
      source: "output"
      dest: "out"
      scale { x: 1 y: 1 }
      divisor { x: 1 y: 1 }
      offset_x {}
      offset_y {}
      access_region {}
      min_iteration: 0
    }
  }
  pipeline_mapping {
    compute_stage_mapping { stage_id: 1 stp_id: 1 }
    dma_stage_mapping { stage_id: 0 channel_id: 0 }
    dma_stage_mapping { stage_id: 2 channel_id: 1 }
    buffer_mapping {
      buffer_id: 0
      slice_id: 0
      lbp_id: 0
      lb_id: 0
      fb_base_address: 0
      allocated_size: 65536
    }
    buffer_mapping {
      buffer_id: 1
      slice_id: 0
      lbp_id: 0
      lb_id: 2
      fb_base_address: 4096
      allocated_size: 65536
    }
  }
  pipeline_shape {
    stage_shape {
      stage_id: 0
      image_region { left: 0 right: 99 top: 0 bottom: 7 }
    }
    stage_shape {
      stage_id: 1
      image_region { left: 0 right: 99 top: 0 bottom: 7 }
    }
    stage_shape {
      stage_id: 2
      image_region { left: 0 right: 99 top: 0 bottom: 7 }
    }
    buffer_shape {
      buffer_id: 0
      image_region { left: 0 right: 99 top: 0 bottom: 7 }
      components { start: 0 end: 0 }
      line_buffer_size {
        type: TYPE_FULLWIDTH
        fb_size { fb_rows: 4 }
      }
    }
    buffer_shape {
      buffer_id: 1
      image_region { left: 0 right: 99 top: 0 bottom: 7 }
      components { start: 0 end: 0 }
      line_buffer_size {
        type: TYPE_FULLWIDTH
        fb_size { fb_rows: 4 }
      }
    }
  }
  translator_options { option_name: "use_late_bound_pipeline_symbols" option_value: "1" }
)pb";

inline precompiled_graph_proto::PrecompiledGraph RestoredGraphMessage(
    const std::string& text = kRestoredGraphText) {
  precompiled_graph_proto::PrecompiledGraph message;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &message));
  return message;
}

// A device that counts as initialised with the given description.
class InitialisedTestDevice : public OskDevice {
 public:
  explicit InitialisedTestDevice(const hardware::IpuDescription& ipu_desc) {
    ipu_desc_ = ipu_desc;
    initialized_ = true;
  }
};

// What the loader does with the four stored pipeline messages when a graph
// is re-fitted to other sizes: its restore step, then the update flag.
inline void RestorePipeline(const precompiled_graph_proto::PrecompiledGraph& message,
                            OskCompiledGraph* graph) {
  RestorePipelineForRefit(message, nullptr, graph);
  graph->requires_dimension_update = true;
}

class RestoredGraph {
 public:
  // The graph of `message` on a device of `ipu_desc`, with transfer nodes of
  // `width` x `height` and the output's stripe width.
  RestoredGraph(const precompiled_graph_proto::PrecompiledGraph& message,
                const hardware::IpuDescription& ipu_desc, uint64_t width = 100, uint64_t height = 8,
                int32_t stripe_width = 0)
      : device_(ipu_desc), graph_("restored_graph") {
    graph_.device = &device_;
    RestorePipeline(message, &graph_);

    graph_.compiled_application = std::make_unique<mapping::CompiledApplication>(0);
    std::unique_ptr<mapping::DataBlob> blob = StpDataBlob(
        "k.params", "k_params", common::software::DATA_TYPE_INT16, {8},
        mapping::STP_SCALAR_CONSTANT_MEMORY, {"__k.start.0", "__k.end.0", "__k.start.1", "scale"});
    blob_ = blob.get();
    graph_.compiled_application->AddDataBlob(std::move(blob));
    graph_.compiled_application->IndexBlobsByLocation();
    ParameterUtils::AllocateDataBlobHostMemory(graph_.compiled_application.get());
    blob_->SetParameter("scale", 1, 0);

    input_ = MakeNode(OSK_MEMORY_READ, width, height, 0);
    output_ = MakeNode(OSK_MEMORY_WRITE, width, height, stripe_width);
    AddTransferNode(input_, "input", "__osk_internal_node_ininput", DMA_CHANNEL_TERMINAL_DRAM,
                    DMA_CHANNEL_TERMINAL_LBP, 0, 0);
    AddTransferNode(output_, "output", "__osk_internal_node_outoutput", DMA_CHANNEL_TERMINAL_LBP,
                    DMA_CHANNEL_TERMINAL_DRAM, 1, 2);
  }
  ~RestoredGraph() {
    OskQuarnDeleteNode(input_);
    OskQuarnDeleteNode(output_);
  }
  RestoredGraph(const RestoredGraph&) = delete;
  RestoredGraph& operator=(const RestoredGraph&) = delete;

  OskCompiledGraph* graph() { return &graph_; }
  mapping::DataBlob* blob() { return blob_; }
  OskNodeHandle input() const { return input_; }
  OskNodeHandle output() const { return output_; }

 private:
  static OskNodeHandle MakeNode(OskParameterUse use, uint64_t width, uint64_t height,
                                int32_t stripe_width) {
    OskCreateTransferNodeInfo info;
    OskQuarnDefaultCreateTransferNodeInfo(&info);
    info.use = use;
    info.parameter_type.shape = Shape({width, height, 1});
    info.parameter_type.element_type = OSK_UINT16;
    info.stripe_width = stripe_width;
    OskNodeHandle node = nullptr;
    EXPECT_EQ(OskQuarnCreateTransferNode(&info, &node), OSK_SUCCESS);
    return node;
  }

  void AddTransferNode(OskNodeHandle node, const std::string& parameter_name,
                       const std::string& pipeline_node_name, int32_t source, int32_t destination,
                       int32_t channel_id, int32_t lb_id) {
    GraphTransferNode& transfer = graph_.transfer_nodes[node];
    transfer.pipeline_node_name = pipeline_node_name;
    transfer.parameter_name = parameter_name;
    transfer.parameter_type = node->parameter_type();
    transfer.source_terminal = source;
    transfer.destination_terminal = destination;
    DmaChannelInfo channel;
    channel.channel_id = channel_id;
    channel.linebuffer_address.lb_id = lb_id;
    transfer.dma_channel.push_back(channel);
  }

  InitialisedTestDevice device_;
  OskCompiledGraph graph_;
  mapping::DataBlob* blob_ = nullptr;
  OskNodeHandle input_ = nullptr;
  OskNodeHandle output_ = nullptr;
};

}  // namespace osk_testing

#endif  // HOST_SW_API_TESTING_RESTORED_GRAPH_H_
