/*
 * One table drives both setting an option by its text name and comparing two option records.
 * SetOption walks the table to the row with the given name and writes through the member pointer
 * that row holds, converting the text first unless the option is a string. Integer and boolean
 * options share the same number parser, so they agree on what a text means. operator== walks the
 * same rows and compares the members they point to, which makes the table the list of what
 * equality covers. The table is constant, so the state that changes is the record SetOption is
 * called on.
 */
#include "compiler/translation/translator_options.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "base/logging.h"

namespace {

// Ties an option's text name to the member that stores it. Exactly one of the three member
// pointers is set in a row and the other two are null; which one is set also tells the option's
// type, so there is no separate type tag to keep in step.
struct OptionField {
  const char* name;
  // The code that reads a row tests the string and integer pointers and takes this one as the
  // remaining case without a null check. A row with all three null would therefore go through a
  // null member pointer.
  bool TranslatorOptions::*bool_member;
  int32_t TranslatorOptions::*int_member;
  std::string TranslatorOptions::*string_member;
};

// A new member of TranslatorOptions needs a row here as well: without one, SetOption treats its
// name as unknown and operator== ignores differences in it. The initializers are positional (name,
// bool, int, string), so the column of the pointer has to match the member's type. Names should
// stay unique, since SetOption stops at the first match.
const OptionField kOptionFields[] = {
    {"use_line_buffer_io", &TranslatorOptions::use_line_buffer_io, nullptr, nullptr},
    {"preload_table_threshold", nullptr, &TranslatorOptions::preload_table_threshold, nullptr},
    {"constant_table_page_size", nullptr, &TranslatorOptions::constant_table_page_size, nullptr},
    {"use_halo_emulation", &TranslatorOptions::use_halo_emulation, nullptr, nullptr},
    {"register_map_local_memory", &TranslatorOptions::register_map_local_memory, nullptr, nullptr},
    {"show_debug_output", &TranslatorOptions::show_debug_output, nullptr, nullptr},
    {"insert_traversal_code", &TranslatorOptions::insert_traversal_code, nullptr, nullptr},
    {"insert_pointer_updates", &TranslatorOptions::insert_pointer_updates, nullptr, nullptr},
    {"lower_dump", &TranslatorOptions::lower_dump, nullptr, nullptr},
    {"do_pipeline_mapping", &TranslatorOptions::do_pipeline_mapping, nullptr, nullptr},
    {"hide_memory_latency", nullptr, &TranslatorOptions::hide_memory_latency, nullptr},
    {"pipeline_loops", &TranslatorOptions::pipeline_loops, nullptr, nullptr},
    {"pipeline_inner_loops", &TranslatorOptions::pipeline_inner_loops, nullptr, nullptr},
    {"stage_merge_strategy", nullptr, &TranslatorOptions::stage_merge_strategy, nullptr},
    {"early_loop_hoisting", &TranslatorOptions::early_loop_hoisting, nullptr, nullptr},
    {"reuse_sheets", &TranslatorOptions::reuse_sheets, nullptr, nullptr},
    {"reuse_forwarded_sheets", &TranslatorOptions::reuse_forwarded_sheets, nullptr, nullptr},
    {"use_sheet_repository", &TranslatorOptions::use_sheet_repository, nullptr, nullptr},
    {"match_boundaries", &TranslatorOptions::match_boundaries, nullptr, nullptr},
    {"allow_shifted_dma_stages", &TranslatorOptions::allow_shifted_dma_stages, nullptr, nullptr},
    {"forward_sheets", &TranslatorOptions::forward_sheets, nullptr, nullptr},
    {"automatic_super_pixel", &TranslatorOptions::automatic_super_pixel, nullptr, nullptr},
    {"subsample_rate", nullptr, &TranslatorOptions::subsample_rate, nullptr},
    {"use_new_pipeliner", &TranslatorOptions::use_new_pipeliner, nullptr, nullptr},
    {"use_specialized_multiplies", &TranslatorOptions::use_specialized_multiplies, nullptr,
     nullptr},
    {"emulate_8bit", &TranslatorOptions::emulate_8bit, nullptr, nullptr},
    {"emulate_32bit", &TranslatorOptions::emulate_32bit, nullptr, nullptr},
    {"emulate_floating_point", &TranslatorOptions::emulate_floating_point, nullptr, nullptr},
    {"do_spatial_load_balancing", &TranslatorOptions::do_spatial_load_balancing, nullptr, nullptr},
    {"clone_pipeline", nullptr, &TranslatorOptions::clone_pipeline, nullptr},
    {"generate_final_pisa", &TranslatorOptions::generate_final_pisa, nullptr, nullptr},
    {"fuse_instructions", &TranslatorOptions::fuse_instructions, nullptr, nullptr},
    {"force_input_alignment", &TranslatorOptions::force_input_alignment, nullptr, nullptr},
    {"lower_assemble", &TranslatorOptions::lower_assemble, nullptr, nullptr},
    {"propagate_bounds", &TranslatorOptions::propagate_bounds, nullptr, nullptr},
    {"register_retyping", &TranslatorOptions::register_retyping, nullptr, nullptr},
    {"preload_max_loop_iterations", nullptr, &TranslatorOptions::preload_max_loop_iterations,
     nullptr},
    {"dump_path", nullptr, nullptr, &TranslatorOptions::dump_path},
    {"enable_sliding_buffer", &TranslatorOptions::enable_sliding_buffer, nullptr, nullptr},
    {"enable_sliding_buffer_for_accumulator",
     &TranslatorOptions::enable_sliding_buffer_for_accumulator, nullptr, nullptr},
    {"enable_sliding_buffer_for_const_padded_buffers",
     &TranslatorOptions::enable_sliding_buffer_for_const_padded_buffers, nullptr, nullptr},
    {"generate_blocking_kernel", &TranslatorOptions::generate_blocking_kernel, nullptr, nullptr},
    {"print_profile", &TranslatorOptions::print_profile, nullptr, nullptr},
    {"optimize_shifts", &TranslatorOptions::optimize_shifts, nullptr, nullptr},
    {"unroll_loops", &TranslatorOptions::unroll_loops, nullptr, nullptr},
    {"max_unrolled_visa_size", nullptr, &TranslatorOptions::max_unrolled_visa_size, nullptr},
    {"merge_blocks", &TranslatorOptions::merge_blocks, nullptr, nullptr},
    {"align_linebuffer_params", &TranslatorOptions::align_linebuffer_params, nullptr, nullptr},
    {"ignore_immediate_constraints", &TranslatorOptions::ignore_immediate_constraints, nullptr,
     nullptr},
    {"ignore_port_constraints", &TranslatorOptions::ignore_port_constraints, nullptr, nullptr},
    {"vliw_early_release", &TranslatorOptions::vliw_early_release, nullptr, nullptr},
    {"use_affinity_mapper", &TranslatorOptions::use_affinity_mapper, nullptr, nullptr},
    {"validate_pisa", &TranslatorOptions::validate_pisa, nullptr, nullptr},
    {"local_buffer_threshold", nullptr, &TranslatorOptions::local_buffer_threshold, nullptr},
    {"use_fb_offset", &TranslatorOptions::use_fb_offset, nullptr, nullptr},
    {"local_buffer_promotion", &TranslatorOptions::local_buffer_promotion, nullptr, nullptr},
    {"visa_transform_pipeline", &TranslatorOptions::visa_transform_pipeline, nullptr, nullptr},
    {"custom_stride_x", nullptr, &TranslatorOptions::custom_stride_x, nullptr},
    {"custom_stride_y", nullptr, &TranslatorOptions::custom_stride_y, nullptr},
    {"memory_footprint_reduction", &TranslatorOptions::memory_footprint_reduction, nullptr,
     nullptr},
    {"minimize_liveness", &TranslatorOptions::minimize_liveness, nullptr, nullptr},
    {"cover_input_regions", &TranslatorOptions::cover_input_regions, nullptr, nullptr},
    {"estimated_ipc", nullptr, &TranslatorOptions::estimated_ipc, nullptr},
    {"memory_slot_config", nullptr, &TranslatorOptions::memory_slot_config, nullptr},
    {"dma_transfer_region_width_words", nullptr,
     &TranslatorOptions::dma_transfer_region_width_words, nullptr},
    {"dma_transfer_sheet_height_rows", nullptr, &TranslatorOptions::dma_transfer_sheet_height_rows,
     nullptr},
    {"dma_transfer_region_height_rows", nullptr,
     &TranslatorOptions::dma_transfer_region_height_rows, nullptr},
    {"linearize_pipeline", &TranslatorOptions::linearize_pipeline, nullptr, nullptr},
    {"optimize_communication", &TranslatorOptions::optimize_communication, nullptr, nullptr},
    {"emulate_upsample", &TranslatorOptions::emulate_upsample, nullptr, nullptr},
    {"shift_block_constants", &TranslatorOptions::shift_block_constants, nullptr, nullptr},
    {"support_absadd", &TranslatorOptions::support_absadd, nullptr, nullptr},
    {"fb_extra_rows", nullptr, nullptr, &TranslatorOptions::fb_extra_rows},
    {"lbp_spanning", nullptr, nullptr, &TranslatorOptions::lbp_spanning},
    {"enforce_padding_method", nullptr, nullptr, &TranslatorOptions::enforce_padding_method},
    {"skip_output_pixels", nullptr, nullptr, &TranslatorOptions::skip_output_pixels},
    {"clone_dma_inputs", &TranslatorOptions::clone_dma_inputs, nullptr, nullptr},
    {"use_late_bound_pipeline_symbols", &TranslatorOptions::use_late_bound_pipeline_symbols,
     nullptr, nullptr},
    {"reserve_sheet_as_spill", nullptr, &TranslatorOptions::reserve_sheet_as_spill, nullptr},
    {"optimize_select_tree", &TranslatorOptions::optimize_select_tree, nullptr, nullptr},
    {"morvell_extended_isa", &TranslatorOptions::morvell_extended_isa, nullptr, nullptr},
    {"optimize_spills", &TranslatorOptions::optimize_spills, nullptr, nullptr},
    {"support_alignment_x", nullptr, &TranslatorOptions::support_alignment_x, nullptr},
    {"support_alignment_y", nullptr, &TranslatorOptions::support_alignment_y, nullptr},
    {"use_slot_aware_scheduler", &TranslatorOptions::use_slot_aware_scheduler, nullptr, nullptr},
    {"affinity_mapper_nodes_to_try", nullptr, &TranslatorOptions::affinity_mapper_nodes_to_try,
     nullptr},
    {"affinity_mapper_max_iterations", nullptr, &TranslatorOptions::affinity_mapper_max_iterations,
     nullptr},
    {"prune_pipeline", &TranslatorOptions::prune_pipeline, nullptr, nullptr},
    {"fast_boundary_matcher", &TranslatorOptions::fast_boundary_matcher, nullptr, nullptr},
    {"enable_dma_gather", &TranslatorOptions::enable_dma_gather, nullptr, nullptr},
    {"dump_html", &TranslatorOptions::dump_html, nullptr, nullptr},
};

// atoi's reading (leading blanks, sign, leading digits, else 0) without its
// undefined behaviour on overflow: out-of-range values saturate.
int32_t ParseInt(const std::string& value) {
  // strtoll sets errno on overflow but does not clear it on success. An ERANGE left by an earlier
  // call would otherwise make a plain "17" come out as the int32 maximum.
  errno = 0;
  char* end = nullptr;
  const long long parsed = std::strtoll(value.c_str(), &end, 10);
  // With no digits to convert, strtoll leaves end at the start of the text; this covers "", "true"
  // and "x3". Text after the digits is accepted, so " 3x" gives 3.
  if (end == value.c_str()) return 0;
  // There are two ways to be too large. "99999999999999999999" overflows long long itself and is
  // reported through ERANGE, while "4294967296" fits long long and is caught by the comparison
  // with the int32 maximum.
  if (errno == ERANGE || parsed > std::numeric_limits<int32_t>::max()) {
    // On ERANGE strtoll returns the long long limit on the side that overflowed, so the sign of
    // parsed still picks the right int32 limit: "-99999999999999999999" gives the minimum.
    return parsed < 0 ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
  }
  // Catches values that fit long long but lie below int32, such as -4294967296, for which errno
  // stays 0.
  if (parsed < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  // By now parsed lies within the int32 range, so the cast keeps its value.
  return static_cast<int32_t>(parsed);
}

}  // namespace

// A linear search over the table, followed by one write to the matching member. Calling it again
// for the same name replaces the earlier value, and the other options keep theirs.
void TranslatorOptions::SetOption(const std::string& name, const std::string& value) {
  for (const OptionField& field : kOptionFields) {
    // Compares the whole text, so a different case or a trailing blank makes a name unknown.
    if (name != field.name) continue;
    if (field.string_member != nullptr) {
      this->*field.string_member = value;
    } else if (field.int_member != nullptr) {
      this->*field.int_member = ParseInt(value);
    } else {
      // Saturation matters for booleans too: "4294967296" becomes 2147483647 and switches the
      // option on, where cutting it to its low 32 bits would give 0 and switch it off.
      this->*field.bool_member = ParseInt(value) != 0;
    }
    // Leaving here keeps a successful set from running on into the fatal log after the loop.
    return;
  }
  // Reached when no row matched, before any member has been written.
  LOG_UNREACHABLE() << "Unknown translator option: " << name;
}

// Compares current values row by row and stops at the first difference. How a value came about
// plays no part: an option explicitly set to its default equals one that was left alone.
bool TranslatorOptions::operator==(const TranslatorOptions& other) const {
  for (const OptionField& field : kOptionFields) {
    // The same order of tests as in SetOption, with the boolean as the last case, so both read a
    // row the same way.
    if (field.string_member != nullptr) {
      if (this->*field.string_member != other.*field.string_member) return false;
    } else if (field.int_member != nullptr) {
      if (this->*field.int_member != other.*field.int_member) return false;
    } else if (this->*field.bool_member != other.*field.bool_member) {
      return false;
    }
  }
  // Every row of the table has matched.
  return true;
}
