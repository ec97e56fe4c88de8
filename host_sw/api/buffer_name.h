// Buffer names: the suffixes the compiler appends to them.
#ifndef HOST_SW_API_BUFFER_NAME_H_
#define HOST_SW_API_BUFFER_NAME_H_

#include <string>

// `s` without `suffix`; fatal "ends_with(s, suffix)" when it lacks it.
std::string StripSuffix(const std::string& s, const std::string& suffix);
// A buffer name without the ".splitted_one" or ".splitted_two" that the
// compiler gives the halves of a split buffer; other names unchanged.
std::string StripSplitSuffix(const std::string& name);

#endif  // HOST_SW_API_BUFFER_NAME_H_
