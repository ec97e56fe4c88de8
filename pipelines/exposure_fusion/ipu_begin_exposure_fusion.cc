// IpuBeginExposureFusionHalide: the curve tables on the CPU in their reduced
// form (the 64-knot table and the exact starts of the tone curves), the
// per-pixel work in cluster 0, which evaluates the full lookup table from
// the two itself.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "pipelines/exposure_fusion/ipu_exposure_fusion.h"
#include "pipelines/exposure_fusion/ipu_fusion_step_twin.h"
#include "pipelines/ipu_twin/argument_checks.h"
#include "pipelines/ipu_twin/twin_call.h"

extern "C" const unsigned char cluster_program_IpuBeginExposureFusionHalide_cluster0[];
extern "C" const int32_t cluster_program_IpuBeginExposureFusionHalide_cluster0_size;

namespace {

using ipu_twin::Arg;
using ipu_twin::Buffer;
using ipu_twin::Half;
using ipu_twin::Int32;
using ipu_twin::kInt16;
using ipu_twin::kUint8;
using ipu_twin::NamedBuffer;
using ipu_twin::Range;
using ipu_twin::TwinCall;
using ipu_twin::Uint8;

constexpr int32_t kCurveEntries = 4096;
constexpr int32_t kKnots = 64;
// With 64 knots, this spacing runs from entry 0 to entry 65 * 63 = 4095, so the first and the last
// entry of a curve are both knots.
constexpr int32_t kKnotSpacing = 65;
// A plane of knots takes 64 * 2 = 128 bytes, so 2^24 planes would take 2^31 bytes, one more than
// INT32_MAX. MakeKnots turns away this count and anything above it.
constexpr int32_t kMaxTablePlanes = 1 << 24;

// Points at entry 0 of curve c whatever minimums the buffer has: with dim[0].min at -2, host holds
// entry -2 and the result lies two elements further on. Callers read on from there as consecutive
// entries, which needs a stride of 1 in dimension 0. Widening c to 64 bits keeps the row offset
// from overflowing 32 bits.
const int16_t* Row(const halide_buffer_t* b, int32_t c) {
  return reinterpret_cast<const int16_t*>(b->host) +
         (int64_t{c} - b->dim[1].min) * b->dim[1].stride - b->dim[0].min;
}

// One call of IpuBeginExposureFusionHalide: its arguments, the region
// inferred from them, and the curve tables of cluster 0, in named steps.
// Each step returns 0 or the code to leave with through End().
struct BeginFusionRun {
  explicit BeginFusionRun(const void* user_context)
      : call(user_context, "IpuBeginExposureFusionHalide") {}
  // The table headers are set up with dimension arrays that are members of the same object, so a
  // copied run would still refer to the original's arrays.
  BeginFusionRun(const BeginFusionRun&) = delete;
  BeginFusionRun& operator=(const BeginFusionRun&) = delete;

  int Run();

  // The steps, in their order.
  void AnswerBoundsQuery();
  int CheckArgumentTable();
  int MakeBaseTable();
  int MakeKnots();
  int MakeShadow();
  int CopyToDevice();
  int RunCluster0();

  TwinCall call;

  // The arguments.
  halide_buffer_t *input = nullptr, *tonemap_curves = nullptr, *weight_curves = nullptr;
  bool apply_lcf = false;
  halide_buffer_t* lcf_lerp_map = nullptr;
  bool apply_dhs = false;
  halide_buffer_t *l_pyramid_fused_0 = nullptr, *g_pyramid_1_copy = nullptr;

  // The region of the step.
  exposure_fusion::FusionStepRegion r{};
  // n sizes the tables and planes is 2n - 1: n tone planes followed by n - 1 weight planes, so 5 +
  // 4 = 9 for n = 5. All of these are zero until Run() has filled r.
  int32_t w = 0, h = 0, curves = 0, n = 0, planes = 0;
  const Range curve_entries{0, kCurveEntries};
  Range weight_rows{};

  // The curve tables: the full base table on the CPU only, the knots and
  // the tone curves' exact starts for the cluster.
  int16_t* base = nullptr;
  halide_buffer_t knots{}, shadow{};
  halide_dimension_t knot_dims[2] = {}, shadow_dims[2] = {};
  // One-row views of the two tables, filled in CopyToDevice. The cluster's parameters point at
  // these members, so they have to outlive RunCluster0.
  halide_buffer_t knots_row{}, shadow_row{};
  halide_dimension_t knots_row_dim{}, shadow_row_dim{};
};

// Uses the same ranges that CheckArgumentTable enforces, so buffers allocated from the answer
// cover what the real call accesses. A range changed in one place has to change in the other. The
// lerp map is asked for even when apply_lcf is off.
void BeginFusionRun::AnswerBoundsQuery() {
  TwinCall::FillBoundsQuery(g_pyramid_1_copy, kInt16, {r.level_x, r.level_y, {0, planes}});
  TwinCall::FillBoundsQuery(input, kInt16, {r.input_x, r.input_y, {0, 3}});
  TwinCall::FillBoundsQuery(l_pyramid_fused_0, kInt16, {r.band_x, r.band_y});
  TwinCall::FillBoundsQuery(lcf_lerp_map, kUint8, {r.band_x, r.band_y});
  TwinCall::FillBoundsQuery(tonemap_curves, kInt16, {curve_entries, {0, n}});
  TwinCall::FillBoundsQuery(weight_curves, kInt16, {curve_entries, weight_rows});
}

// Five of the arguments and their rules come from the shared fusion step helpers; weight_curves is
// added here. With constraints checked first, an input whose third dimension starts at 1 reports
// the violated constraint (-8) and not the out-of-range access to plane 0 (-4).
int BeginFusionRun::CheckArgumentTable() {
  const exposure_fusion::FusionStepArgs step = exposure_fusion::FusionStepArgsOf(
      g_pyramid_1_copy, input, l_pyramid_fused_0, lcf_lerp_map, tonemap_curves);
  const Arg &g1 = step.g_pyramid_1_copy, &in = step.input, &l0 = step.l_pyramid_fused_0,
            &lerp = step.lcf_lerp_map, &tone = step.tonemap_curves;
  const Arg weight{weight_curves, "Input buffer weight_curves", "weight_curves", kInt16, 2};
  if (int e = ipu_twin::CheckArguments(
          call, {g1, in, l0, lerp, tone, weight},
          {{&g1, 0, r.level_x},
           {&g1, 1, r.level_y},
           {&g1, 2, {0, planes}},
           {&in, 0, r.input_x},
           {&in, 1, r.input_y},
           {&in, 2, {0, 3}},
           {&l0, 0, r.band_x},
           {&l0, 1, r.band_y},
           {&lerp, 0, r.band_x},
           {&lerp, 1, r.band_y},
           {&tone, 0, curve_entries},
           {&tone, 1, {0, n}},
           {&weight, 0, curve_entries},
           {&weight, 1, weight_rows}},
          // Read once the dimension counts have passed.
          [&] {
            std::vector<ipu_twin::Rule> rules = exposure_fusion::FusionStepRules(
                g_pyramid_1_copy, input, l_pyramid_fused_0, lcf_lerp_map, tonemap_curves);
            // MakeBaseTable copies each weight curve as one run of 4096 consecutive entries, so a
            // wider stride would pick up the wrong elements.
            rules.push_back({"weight_curves.stride.0", weight_curves->dim[0].stride, "1", 1});
            return rules;
          },
          ipu_twin::CheckOrder::kConstraintsFirst)) {
    return e;
  }
  // The two curve buffers are the arguments whose pixels the CPU reads itself, in MakeBaseTable.
  if (int e = call.HostNotNull(tonemap_curves, "Input buffer tonemap_curves")) return e;
  return call.HostNotNull(weight_curves, "Input buffer weight_curves");
}

// The tone curves, then the weight curves, one plane each.
int BeginFusionRun::MakeBaseTable() {
  if (int e = call.ExplicitBound("linear_to_pyramid_base", "c", 0, planes - 1, 0, planes - 1)) {
    return e;
  }
  // Starting the product with sizeof makes it a size_t calculation; nine planes take 2 * 9 * 4096
  // = 73728 bytes. MakeShadow frees the block once both reduced tables have been taken from it.
  base = static_cast<int16_t*>(call.Malloc(sizeof(int16_t) * planes * kCurveEntries));
  if (base == nullptr) return halide_error_out_of_memory(call.user_context());
  // The newest curve data may be on the device, and the loop below reads through the host
  // pointers, so both copies come first.
  if (int e = call.CopyToHost(tonemap_curves)) return e;
  if (int e = call.CopyToHost(weight_curves)) return e;
  // For n = 5, planes 0 to 4 take tone rows 0 to 4 and planes 5 to 8 take weight rows 0 to 3. The
  // min and max leave the row as it is within their own branch.
  for (int32_t c = 0; c < planes; ++c) {
    const int16_t* curve =
        c < n ? Row(tonemap_curves, std::min(c, n - 1)) : Row(weight_curves, std::max(c - n, 0));
    std::copy(curve, curve + kCurveEntries, base + int64_t{c} * kCurveEntries);
  }
  return 0;
}

// Every 65th entry of each plane.
int BeginFusionRun::MakeKnots() {
  if (planes >= kMaxTablePlanes) {
    return halide_error_buffer_allocation_too_large(call.user_context(),
                                                    "linear_to_pyramid_base_downsampled",
                                                    int64_t{planes} * kKnots * 2, INT32_MAX);
  }
  if (int e = call.DeviceAndHostMalloc(&knots, knot_dims, kInt16, {kKnots, planes})) return e;
  if (knots.host == nullptr) return halide_error_out_of_memory(call.user_context());
  auto* knot_entries = reinterpret_cast<int16_t*>(knots.host);
  for (int32_t c = 0; c < planes; ++c) {
    for (int32_t j = 0; j < kKnots; ++j) {
      // Knot j = 1 is entry 65 and j = 63 is entry 4095. The knot planes are packed without gaps,
      // 64 entries apart, which the one-row view relies on.
      knot_entries[c * kKnots + j] = base[int64_t{c} * kCurveEntries + kKnotSpacing * j];
    }
  }
  // The table was written through its host pointer, and halide_copy_to_device uploads only a
  // buffer marked host-dirty.
  knots.flags |= halide_buffer_flag_host_dirty;
  return 0;
}

// The first 64 entries of each tone curve; the base table ends here.
int BeginFusionRun::MakeShadow() {
  // Has n rows, not planes rows: the weight curves get no exact starts.
  if (int e = call.DeviceAndHostMalloc(&shadow, shadow_dims, kInt16, {kKnots, n})) return e;
  if (shadow.host == nullptr) return halide_error_out_of_memory(call.user_context());
  auto* shadow_entries = reinterpret_cast<int16_t*>(shadow.host);
  for (int32_t c = 0; c < n; ++c) {
    std::copy(base + int64_t{c} * kCurveEntries, base + int64_t{c} * kCurveEntries + kKnots,
              shadow_entries + c * kKnots);
  }
  shadow.flags |= halide_buffer_flag_host_dirty;
  // MakeKnots and the loop above are the readers of base, so this step has to stay after
  // MakeKnots, and nothing later may use the pointer.
  call.Free(base);
  return 0;
}

int BeginFusionRun::CopyToDevice() {
  const halide_dimension_t* g = g_pyramid_1_copy->dim;
  // CheckArgumentTable has made sure that planes 0 to planes - 1 exist; this is the converse, that
  // the buffer has no others. For n = 5 a level 1 of ten planes fails here with -2, after the
  // tables were built.
  if (int e = call.ExplicitBound("g_pyramid_1_copy", "c", 0, planes - 1, g[2].min,
                                 g[2].min + g[2].extent - 1)) {
    return e;
  }
  for (halide_buffer_t* b :
       {&shadow, &knots, g_pyramid_1_copy, input, l_pyramid_fused_0, lcf_lerp_map}) {
    if (int e = call.CopyToDevice(b)) return e;
  }
  // Flattens each table to one row, in which entry j of plane c sits at 64 * c + j. For n = 5 the
  // rows have 576 and 320 entries.
  TwinCall::ReducedView(&knots, kKnots * planes, &knots_row, &knots_row_dim);
  TwinCall::ReducedView(&shadow, kKnots * n, &shadow_row, &shadow_row_dim);
  return 0;
}

// Parameters are identified by position as well as by name, so their order is part of the
// interface to the cluster program. The max() values and end() values differ by one: a band over x
// 10 to 49 passes 50 as t628, while the level 1 range 4 to 23 passes 23 as t623.
int BeginFusionRun::RunCluster0() {
  ipu_twin::Cluster cluster;
  cluster.function_list =
      "g_pyramid_1,g_pyramid_1_copy,l_pyramid_fused_0,orig_linear_luma,repeat_edge,";
  cluster.parameters = {
      Uint8("apply_dhs", apply_dhs),
      Uint8("apply_lcf", apply_lcf),
      Int32("g_pyramid_1.s0.c.max", std::max(2 * n - 2, n - 1)),
      Int32("g_pyramid_1.s0.x.min", r.level_x_min),
      Int32("g_pyramid_1.s0.y.min", r.level_y_min),
      Int32("input.extent.0", w),
      Int32("input.extent.1", h),
      Int32("t602", r.level_y_max),
      Int32("t603", r.level_x_max),
      Int32("t606", r.input_y.min),
      Int32("t609", r.input_x.min),
      Int32("t612", planes),
      Int32("t613", 2 * r.level_x_min - 1),
      Int32("t614", 2 * r.level_y_min - 1),
      Uint8("t616", std::max(2 * n - 2, n - 1) + 2 <= 2 * n),
      Int32("t617", 2 * n - 2),
      Uint8("t618", std::min(curves, 5) < 2 * n),
      Int32("t621", r.level_y.max()),
      Int32("t623", r.level_x.max()),
      Int32("t624", Half(w - 1)),
      Int32("t625", Half(h - 1)),
      Int32("t626", w - 1),
      Int32("t627", h - 1),
      Int32("t628", r.band_x.end()),
      Int32("t629", r.band_y.end()),
      Int32("t632", std::min(curves, 5)),
      Int32("t633", curves),
      Buffer("g_pyramid_1_copy.buffer", ipu_twin::kOutputBuffer, g_pyramid_1_copy, 256,
             ipu_twin::kInout),
      Buffer("input.buffer", ipu_twin::kInputBuffer, input, 0, ipu_twin::kInout),
      Buffer("l_pyramid_fused_0.buffer", ipu_twin::kOutputBuffer, l_pyramid_fused_0, 512,
             ipu_twin::kInout),
      Buffer("lcf_lerp_map.buffer", ipu_twin::kInputBuffer, lcf_lerp_map, 0, ipu_twin::kInout),
      Buffer("linear_to_pyramid_base_downsampled.reduced.buffer", ipu_twin::kInputBuffer,
             &knots_row, 0, ipu_twin::kLut),
      Buffer("linear_to_pyramid_shadow.reduced.buffer", ipu_twin::kInputBuffer, &shadow_row, 0,
             ipu_twin::kLut),
  };
  // The last four numbers are inclusive bounds, minimum and maximum for each of two dimensions.
  // Half(w - 1) is the last column of a half-size level rounded up: 31 for w = 64, where that
  // level has 32 columns.
  cluster.clamping_records = {
      {"linear_to_pyramid_shadow.reduced", 0, 0, 0, kKnots - 1, 0, n - 1},
      {"orig_linear_luma", 0, 0, 0, w - 1, 0, h - 1},
      {"g_pyramid_1", 0, 0, 0, Half(w - 1), 0, Half(h - 1)},
  };
  cluster.program = {cluster_program_IpuBeginExposureFusionHalide_cluster0,
                     cluster_program_IpuBeginExposureFusionHalide_cluster0_size,
                     "IpuBeginExposureFusionHalide_cluster0"};
  call.RunCluster(cluster);

  // The results exist on the device only; without the dirty flags a later copy to the host would
  // do nothing and leave stale pixels there.
  TwinCall::SetDeviceDirty(l_pyramid_fused_0);
  TwinCall::SetDeviceDirty(g_pyramid_1_copy);
  return call.DeviceAndHostFree(&shadow);
}

int BeginFusionRun::Run() {
  // The null check comes before anything else because the region and the bounds query both read
  // through these pointers.
  const NamedBuffer arguments[] = {{weight_curves, "weight_curves"},
                                   {tonemap_curves, "tonemap_curves"},
                                   {lcf_lerp_map, "lcf_lerp_map"},
                                   {l_pyramid_fused_0, "l_pyramid_fused_0"},
                                   {input, "input"},
                                   {g_pyramid_1_copy, "g_pyramid_1_copy"}};
  if (int e = call.NotNull(arguments)) return call.End(e);

  r = exposure_fusion::FusionStepRegionOf(input, tonemap_curves, l_pyramid_fused_0,
                                          g_pyramid_1_copy);
  w = r.width, h = r.height, curves = r.curves, n = r.n, planes = r.planes;
  // At n = 1 there is no weight plane in the table, yet one row is still required of the caller.
  // Otherwise the count is n - 1: one row for n = 2, four for n = 5.
  weight_rows = Range{0, n < 3 ? 1 : n - 1};
  if (TwinCall::AnyBoundsQuery(arguments)) {
    AnswerBoundsQuery();
    return call.End(0);
  }
  // Each step uses what the earlier ones left behind: checked arguments, then base, then the two
  // tables, then their device copies and views. The first non-zero code skips the rest and goes
  // out through End(), so the steps themselves have no cleanup on their error paths.
  for (int (BeginFusionRun::*step)() :
       {&BeginFusionRun::CheckArgumentTable, &BeginFusionRun::MakeBaseTable,
        &BeginFusionRun::MakeKnots, &BeginFusionRun::MakeShadow, &BeginFusionRun::CopyToDevice,
        &BeginFusionRun::RunCluster0}) {
    if (int e = (this->*step)()) return call.End(e);
  }
  return call.End(0);
}

}  // namespace

extern "C" int IpuBeginExposureFusionHalide(const void* user_context, halide_buffer_t* input,
                                            halide_buffer_t* tonemap_curves,
                                            halide_buffer_t* weight_curves, bool apply_lcf,
                                            halide_buffer_t* lcf_lerp_map, bool apply_dhs,
                                            halide_buffer_t* l_pyramid_fused_0,
                                            halide_buffer_t* g_pyramid_1_copy) {
  // The run lives on this stack frame and merely borrows the caller's buffers. The two apply flags
  // do not affect the region or the tables; they are passed on to the cluster.
  BeginFusionRun run(user_context);
  run.input = input;
  run.tonemap_curves = tonemap_curves;
  run.weight_curves = weight_curves;
  run.apply_lcf = apply_lcf;
  run.lcf_lerp_map = lcf_lerp_map;
  run.apply_dhs = apply_dhs;
  run.l_pyramid_fused_0 = l_pyramid_fused_0;
  run.g_pyramid_1_copy = g_pyramid_1_copy;
  return run.Run();
}
