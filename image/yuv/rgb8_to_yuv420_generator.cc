// RGB to YUV 4:2:0: full-resolution luma and half-resolution interleaved
// chroma from packed 8-bit RGB and a 3 x 3 matrix with 12 fractional bits.
#include "Halide.h"

namespace {

using namespace Halide;

class Rgb8ToYuv420 : public Generator<Rgb8ToYuv420> {
 public:
  Input<Buffer<uint8_t>> rgb{"rgb", 3};
  Input<Buffer<int16_t>> matrix{"matrix", 2};
  Output<Buffer<uint8_t>> luma{"luma", 2};
  Output<Buffer<uint8_t>> chroma{"chroma", 3};

  void generate() {
    // m(c, r): weight of input component c in output component r.
    m(i, j) = cast<int32_t>(matrix(i, j));
    sample(x, y, c) = cast<int32_t>(rgb(x, y, c));

    luma(x, y) = Clamp8((m(0, 0) * sample(x, y, 0) + m(1, 0) * sample(x, y, 1) +
                         m(2, 0) * sample(x, y, 2) + 2048) >>
                        12);

    // Each colour averaged over its 2 x 2 block, halves rounded up.
    // (The same samples under a second name, so that the two outputs can be
    // scheduled to read the input through copies of their own.)
    block_sample(x, y, c) = cast<int32_t>(rgb(x, y, c));
    mean(x, y, c) =
        (block_sample(2 * x, 2 * y, c) + block_sample(2 * x + 1, 2 * y, c) +
         block_sample(2 * x, 2 * y + 1, c) + block_sample(2 * x + 1, 2 * y + 1, c) + 2) >>
        2;
    // 526336 = 128 * 4096 + 2048: the chroma offset and the rounding half.
    chroma(x, y, c) = Clamp8((m(0, 1 + c) * mean(x, y, 0) + m(1, 1 + c) * mean(x, y, 1) +
                              m(2, 1 + c) * mean(x, y, 2) + 526336) >>
                             12);

    // Tightly packed RGB in, interleaved chroma pairs out.
    rgb.dim(0).set_stride(3);
    rgb.dim(2).set_stride(1).set_min(0).set_extent(3);
    matrix.dim(0).set_stride(1).set_min(0).set_extent(3);
    matrix.dim(1).set_min(0).set_extent(3);
    luma.dim(0).set_stride(1);
    chroma.dim(0).set_stride(2);
    chroma.dim(2).set_stride(1).set_min(0).set_extent(2);
  }

  void schedule() {
    // A band is 8 luma rows and the 4 chroma rows they cover, computed in
    // one task: chroma reads the band's input again while it is still in
    // the cache, so the frame streams from memory once. (Fused stages take
    // no specialisations; the row ends are vectors with guarded lanes.)
    constexpr int kLumaBand = 8, kChromaBand = 4, kVector = 32;
    luma.split(y, yo, yi, kLumaBand, TailStrategy::GuardWithIf).parallel(yo);
    luma.vectorize(x, kVector, TailStrategy::GuardWithIf);
    // Luma reads each row through a copy kept in the input's own order and
    // filled along bytes (dense loads); its three-apart reads then come from
    // a buffer the pipeline owns instead of byte gathers from the input.
    Func row = rgb.in(sample);
    const Var rx = row.args()[0], ry = row.args()[1], rc = row.args()[2];
    row.compute_at(luma, yi)
        .bound(rc, 0, 3)
        .reorder_storage(rc, rx, ry)
        .reorder(rc, rx, ry)
        .fuse(rc, rx, cx)
        .vectorize(cx, 3 * kVector, TailStrategy::GuardWithIf);

    chroma.bound(c, 0, 2).reorder(c, x, y).unroll(c);
    chroma.split(y, yo, yi, kChromaBand, TailStrategy::GuardWithIf).parallel(yo);
    chroma.compute_with(luma, yo);
    chroma.vectorize(x, kVector, TailStrategy::GuardWithIf);

    // The block means read every other pixel of every third byte; read
    // straight from the packed input those are gathers. Instead, the two
    // input rows of each chroma row are copied densely (as for luma) and then
    // split into planes from that copy (three-apart reads of a buffer the
    // pipeline owns: dense loads and shuffles), which the means read two by
    // two.
    Func pair_rows = rgb.in(block_sample);
    Func planes = pair_rows.in(block_sample);
    const Var dx = pair_rows.args()[0], dy = pair_rows.args()[1], dc = pair_rows.args()[2];
    pair_rows.compute_at(chroma, yi)
        .bound(dc, 0, 3)
        .reorder_storage(dc, dx, dy)
        .reorder(dc, dx, dy)
        .fuse(dc, dx, cx)
        .vectorize(cx, 3 * kVector, TailStrategy::GuardWithIf);
    const Var px = planes.args()[0], py = planes.args()[1], pc = planes.args()[2];
    planes.compute_at(chroma, yi).bound(pc, 0, 3).reorder(px, py, pc).unroll(pc);
    planes.specialize(chroma.dim(0).extent() >= kVector)
        .vectorize(px, kVector, TailStrategy::GuardWithIf);
  }

 private:
  static Expr Clamp8(Expr v) { return cast<uint8_t>(clamp(v, 0, 255)); }

  Var x{"x"}, y{"y"}, c{"c"}, i{"i"}, j{"j"}, yo{"yo"}, yi{"yi"}, cx{"cx"};
  Func m{"m"}, sample{"sample"}, block_sample{"block_sample"}, mean{"mean"};
};

}  // namespace

HALIDE_REGISTER_GENERATOR(Rgb8ToYuv420, rgb8_to_yuv420)
