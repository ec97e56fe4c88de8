// The pipeline the shape tests re-fit, as text-format messages.
#ifndef COMPILER_MAPPING_PIPELINE_SHAPE_TEST_PIPELINE_H_
#define COMPILER_MAPPING_PIPELINE_SHAPE_TEST_PIPELINE_H_

namespace mapping {
namespace testing {

// The worked pipeline: input transfer stage 1 (node 1) writes buffer 1
// (node 4), compute stage 0 (node 0) reads it at twice the resolution and
// writes buffer 0 (node 3), which output transfer stage 2 (node 2, the seed)
// reads.
inline constexpr char kWorkedReshapeInfo[] = R"pb(
  stage_node_map {
    key: 0
    value { entry: 0 }
  }
  stage_node_map {
    key: 1
    value { entry: 1 }
  }
  stage_node_map {
    key: 2
    value { entry: 2 }
  }
  buffer_node_map { key: 0 value: 3 }
  buffer_node_map { key: 1 value: 4 }
  seed_stage { stage_id: 2 group_id: 0 split_alignment: 16 }
  edge {
    kind: INPUT_EDGE
    source_id: 3
    dest_id: 2
    coordinate_parameters {
      dimension {
        scale: 1
        divisor: 1
        offset { start: 0 end: 0 }
      }
      dimension {
        scale: 1
        divisor: 1
        offset { start: 0 end: 0 }
      }
    }
  }
  edge {
    kind: OUTPUT_EDGE
    source_id: 0
    dest_id: 3
    coordinate_parameters {
      dimension {
        scale: 1
        divisor: 1
        offset { start: 0 end: 0 }
      }
      dimension {
        scale: 1
        divisor: 1
        offset { start: 0 end: 0 }
      }
    }
  }
  edge {
    kind: INPUT_EDGE
    source_id: 4
    dest_id: 0
    coordinate_parameters {
      dimension {
        scale: 2
        divisor: 1
        offset { start: 0 end: 1 }
      }
      dimension {
        scale: 2
        divisor: 1
        offset { start: 0 end: 1 }
      }
    }
  }
  edge {
    kind: OUTPUT_EDGE
    source_id: 1
    dest_id: 4
    coordinate_parameters {
      dimension {
        scale: 1
        divisor: 1
        offset { start: 0 end: 0 }
      }
      dimension {
        scale: 1
        divisor: 1
        offset { start: 0 end: 0 }
      }
    }
  }
  stage_pre_alignments {
    key: 0
    value {
      dimension { stride: 4 offset: 0 }
      dimension { stride: 1 offset: 0 }
    }
  }
  stage_post_alignments {
    key: 0
    value {
      dimension { stride: 16 offset: 0 }
      dimension { stride: 1 offset: 0 }
    }
  }
  stage_post_alignments {
    key: 1
    value {
      dimension { stride: 64 offset: 0 }
      dimension { stride: 1 offset: 0 }
    }
  }
  stage_post_alignments {
    key: 2
    value {
      dimension { stride: 1 offset: 0 }
      dimension { stride: 1 offset: 0 }
    }
  }
)pb";

// Its extents for a 4032 x 3024 output: the target shape of a re-fit.
inline constexpr char kWorkedMaxShape[] = R"pb(
  stage_shapes {
    key: 0
    value {
      dimension { start: 0 end: 4031 }
      dimension { start: 0 end: 3023 }
    }
  }
  stage_shapes {
    key: 1
    value {
      dimension { start: 0 end: 8063 }
      dimension { start: 0 end: 6047 }
    }
  }
  stage_shapes {
    key: 2
    value {
      dimension { start: 0 end: 4031 }
      dimension { start: 0 end: 3023 }
    }
  }
  buffer_shapes {
    key: 0
    value {
      dimension { start: 0 end: 4031 }
      dimension { start: 0 end: 3023 }
    }
  }
  buffer_shapes {
    key: 1
    value {
      dimension { start: 0 end: 8063 }
      dimension { start: 0 end: 6047 }
    }
  }
)pb";

}  // namespace testing
}  // namespace mapping

#endif  // COMPILER_MAPPING_PIPELINE_SHAPE_TEST_PIPELINE_H_
