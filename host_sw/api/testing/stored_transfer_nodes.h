// The stored transfer nodes of a graph made for a 64 x 32 input (channel 0)
// and output (channel 1) of 16-bit values, with the external symbol
// gain = 3: the text of those fields of a PrecompiledGraph message.
#ifndef HOST_SW_API_TESTING_STORED_TRANSFER_NODES_H_
#define HOST_SW_API_TESTING_STORED_TRANSFER_NODES_H_

namespace osk_testing {

inline constexpr char kStoredTransferNodes[] = R"pb(
  transfer_nodes {
    transfer_node {
      pipeline_node_name: "input" parameter_name: "input_param" source_terminal: 2
      destination_terminal: 0 dma_channel { channel_id: 0 }
      parameter_type { element_type: UINT16 shape { num_dimensions: 2
        dimension { index: 0 kind: ACTUAL_SIZE extent: 64 min: 0 }
        dimension { index: 1 kind: ACTUAL_SIZE extent: 32 min: 0 } } }
    }
    transfer_node {
      pipeline_node_name: "output" parameter_name: "output_param" source_terminal: 0
      destination_terminal: 2 dma_channel { channel_id: 1 }
      parameter_type { element_type: UINT16 shape { num_dimensions: 2
        dimension { index: 0 kind: ACTUAL_SIZE extent: 64 min: 0 }
        dimension { index: 1 kind: ACTUAL_SIZE extent: 32 min: 0 } } }
    }
  }
  external_symbols { symbol { name: "gain" value: 3 } }
)pb";

}  // namespace osk_testing

#endif  // HOST_SW_API_TESTING_STORED_TRANSFER_NODES_H_
