// One line per registered compiled-model class: what the interface answers
// for a fresh model (no weights loaded).
#ifndef TOOLS_COMPAX_INFO_DESCRIBE_H_
#define TOOLS_COMPAX_INFO_DESCRIBE_H_

#include <string>
#include <vector>

namespace compax_info {

// "<class> <model name> input D,W,H,B output D,W,H,B scratch <bytes per item>
//  data <bytes> <kind>", where kind is "float" or "eight-bit zero_point Z
// scale S (0xBITS)". Aborts on an unregistered class.
std::string DescribeCompaxModel(const std::string& class_name);

// The lines of every registered class, in class-name order.
std::vector<std::string> DescribeCompaxModels();

}  // namespace compax_info

#endif  // TOOLS_COMPAX_INFO_DESCRIBE_H_
