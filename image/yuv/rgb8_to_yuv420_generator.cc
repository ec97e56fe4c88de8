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

    // Each colour averaged over its 2 x 2 block, halves rounded up. The sum
    // (at most 1022) is formed in 16 bits and the mean kept in 8: the same
    // values as in 32 bits, in half and a quarter of the lanes' width.
    Expr sum = cast<uint16_t>(rgb(2 * x, 2 * y, c)) + cast<uint16_t>(rgb(2 * x + 1, 2 * y, c)) +
               cast<uint16_t>(rgb(2 * x, 2 * y + 1, c)) +
               cast<uint16_t>(rgb(2 * x + 1, 2 * y + 1, c));
    mean(x, y, c) = cast<int32_t>(cast<uint8_t>((sum + 2) >> 2));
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
    // one task. The band's input is split into planes once, and both outputs
    // read those planes (luma densely, the block means every other byte):
    // the frame streams from memory once and each byte is unpacked once.
    // (Fused stages take no specialisations; the row ends are vectors with
    // guarded lanes.)
    constexpr int kLumaBand = 8, kChromaBand = 4, kVector = 32;
    luma.split(y, yo, yi, kLumaBand, TailStrategy::GuardWithIf).parallel(yo);
    luma.vectorize(x, kVector, TailStrategy::GuardWithIf);

    chroma.bound(c, 0, 2).reorder(c, x, y).unroll(c);
    chroma.split(y, yo, yi, kChromaBand, TailStrategy::GuardWithIf).parallel(yo);
    chroma.compute_with(luma, yo);
    chroma.vectorize(x, kVector, TailStrategy::GuardWithIf);

    // Read straight from the packed input, every third byte is a gather.
    // Instead each input row is first copied in its own order along bytes
    // (dense loads) into a row the pipeline owns, and split into planes from
    // there (three-apart reads of its own memory: dense loads and shuffles).
    Func planes = rgb.in();
    Func row = rgb.in(planes);
    const Var px = planes.args()[0], py = planes.args()[1], pc = planes.args()[2];
    planes.compute_at(luma, yo)
        .bound(pc, 0, 3)
        .reorder(px, pc, py)
        .unroll(pc)
        .vectorize(px, kVector, TailStrategy::GuardWithIf);
    const Var rx = row.args()[0], ry = row.args()[1], rc = row.args()[2];
    row.store_at(luma, yo)
        .compute_at(planes, py)
        .bound(rc, 0, 3)
        .reorder_storage(rc, rx, ry)
        .reorder(rc, rx, ry)
        .fuse(rc, rx, cx)
        .vectorize(cx, 3 * kVector, TailStrategy::GuardWithIf);
  }

 private:
  static Expr Clamp8(Expr v) { return cast<uint8_t>(clamp(v, 0, 255)); }

  Var x{"x"}, y{"y"}, c{"c"}, i{"i"}, j{"j"}, yo{"yo"}, yi{"yi"}, cx{"cx"};
  Func m{"m"}, sample{"sample"}, mean{"mean"};
};

}  // namespace

HALIDE_REGISTER_GENERATOR(Rgb8ToYuv420, rgb8_to_yuv420)
