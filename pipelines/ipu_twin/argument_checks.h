// The argument checks every IPU twin makes after its bounds query, in the
// order its generated CPU pipeline makes them: the types and dimension
// counts, the accessed regions and the argument table's constraints (the
// pipelines order these two differently), then the sizes. A twin lists its
// buffer arguments, the regions it reads or writes and its constraints as
// tables; the first failure's Halide code comes back. A generated pipeline
// takes its buffers in the byte order of their names, whatever their order
// in its signature, so a twin lists its arguments and regions in that order
// too.
#ifndef PIPELINES_IPU_TWIN_ARGUMENT_CHECKS_H_
#define PIPELINES_IPU_TWIN_ARGUMENT_CHECKS_H_

#include <cstdint>
#include <initializer_list>

#include "pipelines/ipu_twin/twin_call.h"

namespace ipu_twin {

// The element types the twins' arguments and tables have.
constexpr halide_type_t kUint8(halide_type_uint, 8);
constexpr halide_type_t kUint16(halide_type_uint, 16);
constexpr halide_type_t kUint32(halide_type_uint, 32);
constexpr halide_type_t kInt16(halide_type_int, 16);
constexpr halide_type_t kInt32(halide_type_int, 32);
constexpr halide_type_t kFloat32(halide_type_float, 32);

// A buffer argument with the texts its reports use.
struct Arg {
  halide_buffer_t* buffer;
  const char* text;  // "Input buffer image"
  const char* name;  // "image"
  halide_type_t type;
  int dims;
};

// A required region of one dimension of an argument, which must outlive the
// check.
struct Cover {
  const Arg* arg;
  int dim;
  Range range;
};

// A constraint "var" = "constrained" with both values.
struct Rule {
  const char* var;
  int32_t value;
  const char* constrained;
  int32_t required;
};

enum class CheckOrder {
  kRegionsFirst,      // regions, then constraints
  kConstraintsFirst,  // constraints, then regions
};

// Types and dimension counts, regions and constraints in `order`, then sizes;
// the first failure's code, or 0. `args` and `covers` are tables (any
// iterable of Arg and of Cover); `make_rules()` gives the constraints when
// their turn comes, after the type and dimension checks, since their values
// may read dimensions those checks vouch for. The rows it returns (any
// iterable of Rule) and what they point to must live until the call returns.
template <typename Args, typename Covers, typename MakeRules>
int CheckArguments(TwinCall& call, const Args& args, const Covers& covers, MakeRules&& make_rules,
                   CheckOrder order = CheckOrder::kRegionsFirst) {
  for (const Arg& a : args) {
    if (int e = call.Type(a.buffer, a.text, a.type)) return e;
    if (int e = call.Dimensions(a.buffer, a.text, a.dims)) return e;
  }
  auto check_regions = [&] {
    for (const Cover& c : covers) {
      // The access first, then the extent's sign, as a generated pipeline
      // checks each dimension.
      if (int e = call.InBounds(c.arg->buffer, c.arg->text, c.dim, c.range)) return e;
      if (int e = call.NotNegative(c.arg->buffer, c.arg->text, c.dim)) return e;
    }
    return 0;
  };
  auto check_constraints = [&] {
    for (const Rule& r : make_rules()) {
      if (int e = call.Constraint(r.var, r.value, r.constrained, r.required)) return e;
    }
    return 0;
  };
  const bool regions_first = order == CheckOrder::kRegionsFirst;
  if (int e = regions_first ? check_regions() : check_constraints()) return e;
  if (int e = regions_first ? check_constraints() : check_regions()) return e;
  for (const Arg& a : args) {
    if (int e = call.Size(a.buffer, a.name)) return e;
  }
  return 0;
}

// The same over braced lists.
template <typename MakeRules>
int CheckArguments(TwinCall& call, std::initializer_list<Arg> args,
                   std::initializer_list<Cover> covers, MakeRules&& make_rules,
                   CheckOrder order = CheckOrder::kRegionsFirst) {
  return CheckArguments<std::initializer_list<Arg>, std::initializer_list<Cover>>(
      call, args, covers, make_rules, order);
}

// The same with the constraints' values read beforehand.
inline int CheckArguments(TwinCall& call, std::initializer_list<Arg> args,
                          std::initializer_list<Cover> covers, std::initializer_list<Rule> rules,
                          CheckOrder order = CheckOrder::kRegionsFirst) {
  return CheckArguments(
      call, args, covers, [rules] { return rules; }, order);
}

}  // namespace ipu_twin

#endif  // PIPELINES_IPU_TWIN_ARGUMENT_CHECKS_H_
