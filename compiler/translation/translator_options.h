// The option record of the pipeline compiler. The run time reads a few of
// its switches while re-fitting pipelines; the rest are carried unchanged
// with the compiled graphs.
#ifndef COMPILER_TRANSLATION_TRANSLATOR_OPTIONS_H_
#define COMPILER_TRANSLATION_TRANSLATOR_OPTIONS_H_

#include <cstdint>
#include <string>

struct TranslatorOptions {
  // Every option at its default.
  TranslatorOptions() = default;

  // Sets the option called exactly `name` (case-sensitive). Strings are
  // copied; integers read as C atoi reads them (leading blanks, an optional
  // sign, the leading digits, 0 when there are none); booleans are on when
  // that integer is not 0, so "true" and "false" both switch an option off.
  // Values beyond the int32 range saturate. An unknown name is fatal.
  void SetOption(const std::string& name, const std::string& value);

  bool operator==(const TranslatorOptions& other) const;
  bool operator!=(const TranslatorOptions& other) const { return !(*this == other); }

  bool use_line_buffer_io = true;
  int32_t preload_table_threshold = 256;
  int32_t constant_table_page_size = 16;
  bool use_halo_emulation = false;
  bool register_map_local_memory = true;
  bool show_debug_output = false;
  bool insert_traversal_code = false;
  bool insert_pointer_updates = false;
  bool lower_dump = true;
  bool do_pipeline_mapping = false;
  int32_t hide_memory_latency = 0;
  bool pipeline_loops = false;
  bool pipeline_inner_loops = false;
  int32_t stage_merge_strategy = 0;
  bool early_loop_hoisting = false;
  bool reuse_sheets = false;
  bool reuse_forwarded_sheets = false;
  bool use_sheet_repository = true;
  bool match_boundaries = true;
  bool allow_shifted_dma_stages = true;
  bool forward_sheets = false;
  bool automatic_super_pixel = false;
  int32_t subsample_rate = 0;
  bool use_new_pipeliner = false;
  bool use_specialized_multiplies = true;
  bool emulate_8bit = true;
  bool emulate_32bit = true;
  bool emulate_floating_point = false;
  bool do_spatial_load_balancing = false;
  int32_t clone_pipeline = 0;
  bool generate_final_pisa = false;
  bool fuse_instructions = true;
  bool force_input_alignment = false;
  bool lower_assemble = true;
  bool propagate_bounds = true;
  bool register_retyping = true;
  int32_t preload_max_loop_iterations = 4;
  std::string dump_path = ".";
  bool enable_sliding_buffer = true;
  bool enable_sliding_buffer_for_accumulator = true;
  bool enable_sliding_buffer_for_const_padded_buffers = true;
  bool generate_blocking_kernel = false;
  bool print_profile = false;
  bool optimize_shifts = true;
  bool unroll_loops = false;
  int32_t max_unrolled_visa_size = 250;
  bool merge_blocks = false;
  bool align_linebuffer_params = true;
  bool ignore_immediate_constraints = false;
  bool ignore_port_constraints = false;
  bool vliw_early_release = true;
  bool use_affinity_mapper = true;
  bool validate_pisa = false;
  int32_t local_buffer_threshold = 64;
  bool use_fb_offset = true;
  bool local_buffer_promotion = true;
  bool visa_transform_pipeline = false;
  int32_t custom_stride_x = 0;
  int32_t custom_stride_y = 0;
  bool memory_footprint_reduction = false;
  bool minimize_liveness = true;
  bool cover_input_regions = false;
  int32_t estimated_ipc = 2;
  int32_t memory_slot_config = 0;
  int32_t dma_transfer_region_width_words = 64;
  int32_t dma_transfer_sheet_height_rows = 4;
  int32_t dma_transfer_region_height_rows = 0;
  bool linearize_pipeline = false;
  bool optimize_communication = true;
  bool emulate_upsample = true;
  bool shift_block_constants = false;
  bool support_absadd = false;
  std::string fb_extra_rows;
  std::string lbp_spanning;
  std::string enforce_padding_method;
  std::string skip_output_pixels;
  bool clone_dma_inputs = false;
  bool use_late_bound_pipeline_symbols = false;
  int32_t reserve_sheet_as_spill = 0;
  bool optimize_select_tree = false;
  bool morvell_extended_isa = false;
  bool optimize_spills = true;
  int32_t support_alignment_x = 4;
  int32_t support_alignment_y = 4;
  bool use_slot_aware_scheduler = false;
  int32_t affinity_mapper_nodes_to_try = 0;
  int32_t affinity_mapper_max_iterations = 1;
  bool prune_pipeline = true;
  bool fast_boundary_matcher = true;
  bool enable_dma_gather = false;
  bool dump_html = false;
};

#endif  // COMPILER_TRANSLATION_TRANSLATOR_OPTIONS_H_
