// The named properties of a program: integers and string lists, as the
// stored graph and the compiler's phases leave them.
#ifndef COMPILER_REPRESENTATION_PROGRAM_PROPERTIES_H_
#define COMPILER_REPRESENTATION_PROGRAM_PROPERTIES_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace representation {

// Start-address alignment of a stage's region: step and required remainder per axis.
constexpr char kStartAddressAlignmentX[] = "__start_address_alignment_x";
constexpr char kStartAddressAlignmentY[] = "__start_address_alignment_y";
constexpr char kStartAddressAlignmentXOffset[] = "__start_address_alignment_x_offset";
constexpr char kStartAddressAlignmentYOffset[] = "__start_address_alignment_y_offset";
// The stencil processor a stage is mapped to; -1 or absent when not mapped.
constexpr char kMappedStpId[] = "__mapped_stp_id";
constexpr char kOptionConsumeAndCommit[] = "__option_consume_and_commit";
constexpr char kOptionTraversalLoops[] = "__option_traversal_loops";
// Set once the parameter buffer has been laid out.
constexpr char kPhaseParameterBufferAllocation[] = "__phase_parameter_buffer_allocation";
// String lists.
constexpr char kImplicitUpdateInputBufferList[] = "__implicit_update_input_buffer_list";
constexpr char kTranslatorOptionFbExtraRows[] = "__translator_option_fb_extra_rows";
constexpr char kTranslatorOptionSkipOutputPixels[] = "__translator_option_skip_output_pixels";
constexpr char kTranslatorOptionEnforcePaddingMethod[] =
    "__translator_option_enforce_padding_method";

}  // namespace representation

class ProgramProperties {
 public:
  bool HasIntegerProperty(const std::string& name) const {
    return integer_properties_.count(name) > 0;
  }
  // Fatal "Check failed: HasIntegerProperty(name) " when absent.
  int32_t GetIntegerProperty(const std::string& name) const;
  // The integer property exists and is not 0 (options and done phases).
  bool IsOptionSet(const std::string& name) const {
    return HasIntegerProperty(name) && GetIntegerProperty(name) != 0;
  }
  void SetIntegerProperty(const std::string& name, int32_t value) {
    integer_properties_[name] = value;
  }

  bool HasStringProperty(const std::string& name) const {
    return string_properties_.count(name) > 0;
  }
  // Fatal "Check failed: HasStringProperty(name) " when absent.
  const std::vector<std::string>& GetStringProperty(const std::string& name) const;
  // The list of `name`, created empty when absent; callers append to it.
  std::vector<std::string>* MutableStringProperty(const std::string& name) {
    return &string_properties_[name];
  }

  const std::map<std::string, int32_t>& integer_properties() const { return integer_properties_; }
  const std::map<std::string, std::vector<std::string>>& string_properties() const {
    return string_properties_;
  }

 private:
  std::map<std::string, int32_t> integer_properties_;
  std::map<std::string, std::vector<std::string>> string_properties_;
};

#endif  // COMPILER_REPRESENTATION_PROGRAM_PROPERTIES_H_
