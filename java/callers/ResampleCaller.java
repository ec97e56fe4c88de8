package callers;

import cam.jni.Resample;
import cam.jni.TestImages;
import java.util.ArrayList;
import java.util.List;
import java.util.function.BiFunction;
import java.util.function.Function;

/**
 * Drives libscalix's two exports over native image views: results of
 * copies, resampling and downsampling, and refusals that return false.
 */
public final class ResampleCaller {
  interface Call {
    boolean run();
  }

  /** One hostile call of a table; it must answer false. */
  record Case(String name, Call call) {}

  private static byte[] pattern(int n, int seed) {
    byte[] b = new byte[n];
    int v = seed * 7919 + 1;
    for (int i = 0; i < n; i++) {
      v = v * 1103515245 + 12345;
      b[i] = (byte) (v >>> 24);
    }
    return b;
  }

  private static long image(int w, int h, int c, byte[] samples) {
    long im = TestImages.newImage(w, h, c, (long) w * c);
    if (samples != null) {
      TestImages.setSamples(im, samples);
    }
    return im;
  }

  /** Block means rounded half up, the definition of the downsampling. */
  private static byte[] blockMeans(byte[] src, int w, int h, int c, int f) {
    int ow = w / f;
    int oh = h / f;
    byte[] out = new byte[ow * oh * c];
    for (int y = 0; y < oh; y++) {
      for (int x = 0; x < ow; x++) {
        for (int ch = 0; ch < c; ch++) {
          int sum = 0;
          for (int j = 0; j < f; j++) {
            for (int i = 0; i < f; i++) {
              sum += src[((y * f + j) * w + x * f + i) * c + ch] & 0xff;
            }
          }
          out[(y * ow + x) * c + ch] = (byte) ((sum + f * f / 2) / (f * f));
        }
      }
    }
    return out;
  }

  public static void main(String[] args) {
    System.load(Checks.library("tavik_test_images"));
    System.load(Checks.library("libscalix"));
    Checks c = new Checks();

    c.run("equal sizes copy", () -> {
      byte[] px = pattern(64 * 48 * 3, 1);
      long src = image(64, 48, 3, px);
      long dst = image(64, 48, 3, null);
      c.equal(true, Resample.resampleLanczosImpl(src, dst, 0.0f), "copy result");
      c.equal(px, TestImages.samples(dst), "copied samples");
      TestImages.free(src);
      TestImages.free(dst);
    });

    c.run("Lanczos keeps flat images flat", () -> {
      int[][] sizes = {{200, 150, 50, 40}, {300, 260, 150, 130}, {40, 30, 80, 60}};
      for (int channels = 1; channels <= 3; channels++) {
        for (int[] s : sizes) {
          byte[] flat = new byte[s[0] * s[1] * channels];
          java.util.Arrays.fill(flat, (byte) 173);
          long src = image(s[0], s[1], channels, flat);
          long dst = image(s[2], s[3], channels, null);
          c.equal(true, Resample.resampleLanczosImpl(src, dst, 0.0f),
              "resample " + s[0] + "x" + s[1] + " -> " + s[2] + "x" + s[3] + "x" + channels);
          byte[] want = new byte[s[2] * s[3] * channels];
          java.util.Arrays.fill(want, (byte) 173);
          c.equal(want, TestImages.samples(dst), "flat result " + channels);
          TestImages.free(src);
          TestImages.free(dst);
        }
      }
    });

    c.run("NaN strength picks each window centre", () -> {
      int w = 40;
      int h = 30;
      byte[] px = pattern(w * h, 2);
      long src = image(w, h, 1, px);
      long dst = image(w, h, 1, null);
      c.equal(true, Resample.resampleLanczosImpl(src, dst, Float.NaN), "NaN result");
      byte[] got = TestImages.samples(dst);
      boolean same = true;
      for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
          int sx = Math.max(Math.min(x, w - 5), 4);
          int sy = Math.max(Math.min(y, h - 5), 4);
          same &= got[y * w + x] == px[sy * w + sx];
        }
      }
      c.check(same, "every output pixel is its clamped source pixel");
      TestImages.free(src);
      TestImages.free(dst);
    });

    c.run("Lanczos refusals", () -> {
      long rgb = image(32, 32, 3, pattern(32 * 32 * 3, 3));
      long luma = image(16, 16, 1, null);
      long four = image(100, 100, 4, null);
      long fourOut = image(50, 50, 4, null);
      long wideStride = TestImages.newView(luma, 16, 16, 1, 1, 16 + (1L << 32), 1);
      long negative = TestImages.newView(luma, 16, 16, 1, 1, -16, 1);
      long beyond = TestImages.newView(luma, 16, 16, 1, 1, 32, 1);
      long luma32 = image(32, 32, 1, null);
      c.equal(false, Resample.resampleLanczosImpl(rgb, luma, 0.0f), "3 to 1 channels");
      c.equal(false, Resample.resampleLanczosImpl(rgb, 0L, 0.0f), "null destination");
      c.equal(false, Resample.resampleLanczosImpl(0L, luma, 0.0f), "null source");
      c.equal(false, Resample.resampleLanczosImpl(four, fourOut, 0.0f), "four channels");
      c.equal(false, Resample.resampleLanczosImpl(luma32, wideStride, 0.0f),
          "stride beyond 32 bits");
      c.equal(false, Resample.resampleLanczosImpl(luma32, negative, 0.0f), "negative stride");
      c.equal(false, Resample.resampleLanczosImpl(luma32, beyond, 0.0f),
          "rows beyond the image's samples");
      c.equal(new byte[16 * 16], TestImages.samples(luma), "nothing written");
      for (long h : new long[] {rgb, luma, four, fourOut, wideStride, negative, beyond, luma32}) {
        TestImages.free(h);
      }
    });

    c.run("downsampling", () -> {
      for (int bits = 1; bits <= 4; bits++) {
        int f = 1 << bits;
        int w = 20 * f;
        int h = 18 * f;
        byte[] y = pattern(w * h, bits);
        byte[] uv = pattern(w * h / 2, bits + 10);
        long sl = image(w, h, 1, y);
        long sc = image(w / 2, h / 2, 2, uv);
        long dl = image(w / f, h / f, 1, null);
        long dc = image(w / 2 / f, h / 2 / f, 2, null);
        long src = TestImages.newYuv(sl, sc, 1);
        long dst = TestImages.newYuv(dl, dc, 0);
        c.equal(true, Resample.downsampleImpl(src, bits, dst), "bits " + bits);
        c.equal(blockMeans(y, w, h, 1, f), TestImages.samples(dl), "luma, bits " + bits);
        c.equal(blockMeans(uv, w / 2, h / 2, 2, f), TestImages.samples(dc),
            "chroma, bits " + bits);
        c.equal(1, TestImages.yuvFormat(dst), "format copied, bits " + bits);
        TestImages.freeYuv(src);
        TestImages.freeYuv(dst);
        for (long im : new long[] {sl, sc, dl, dc}) {
          TestImages.free(im);
        }
      }
    });

    c.run("downsampling refusals", () -> {
      long sl = image(640, 480, 1, pattern(640 * 480, 5));
      long sc = image(320, 240, 2, pattern(320 * 240 * 2, 6));
      long src = TestImages.newYuv(sl, sc, 1);
      long dl = image(321, 240, 1, null);
      long dc = image(160, 120, 2, null);
      long dst = TestImages.newYuv(dl, dc, 0);
      c.equal(false, Resample.downsampleImpl(src, 1, dst), "wrong destination size");
      c.equal(0, TestImages.yuvFormat(dst), "format untouched");
      c.equal(new byte[321 * 240], TestImages.samples(dl), "nothing written");
      long tl = image(20, 15, 1, null);
      long tc = image(10, 7, 2, null);
      long tiny = TestImages.newYuv(tl, tc, 0);
      c.equal(false, Resample.downsampleImpl(src, 5, tiny), "bits 5");
      c.equal(false, Resample.downsampleImpl(0L, 1, dst), "null source");
      c.equal(false, Resample.downsampleImpl(src, 1, 0L), "null destination");
      c.equal(false, Resample.downsampleImpl(0L, 1, 0L), "null source and destination");
      c.equal(new byte[20 * 15], TestImages.samples(tl), "bits 5 writes no sample");
      TestImages.freeYuv(src);
      TestImages.freeYuv(dst);
      TestImages.freeYuv(tiny);
      for (long im : new long[] {sl, sc, dl, dc, tl, tc}) {
        TestImages.free(im);
      }
    });

    c.run("hostile arguments are refused and leave the library working", () -> {
      // Valid images first: each case below breaks one field of one of them.
      long rgb = image(32, 24, 3, pattern(32 * 24 * 3, 7));
      long rgbOut = image(16, 12, 3, null);
      long rgbSame = image(32, 24, 3, null);
      long sl = image(64, 48, 1, pattern(64 * 48, 8));
      long sc = image(32, 24, 2, pattern(32 * 24 * 2, 9));
      long dl = image(32, 24, 1, null);
      long dc = image(16, 12, 2, null);
      long src = TestImages.newYuv(sl, sc, 1);
      long dst = TestImages.newYuv(dl, dc, 0);
      long[] made = {rgb, rgbOut, rgbSame, sl, sc, dl, dc};
      List<Long> views = new ArrayList<>();
      List<Long> yuvs = new ArrayList<>();
      // A view {image, width, height, channels, x, y and channel strides}
      // over that image's memory; views and YUV views are freed at the end.
      Function<long[], Long> view = f -> {
        long v = TestImages.newView(f[0], (int) f[1], (int) f[2], (int) f[3], f[4], f[5], f[6]);
        views.add(v);
        return v;
      };
      BiFunction<Long, Long, Long> yuvOf = (l, ch) -> {
        long y = TestImages.newYuv(l, ch, 1);
        yuvs.add(y);
        return y;
      };
      Function<Integer, Long> yuvFormat = format -> {
        long y = TestImages.newYuv(sl, sc, format);
        yuvs.add(y);
        return y;
      };
      long negWidth = view.apply(new long[] {rgbOut, -16, 12, 3, 3, 48, 1});
      long zeroHeight = view.apply(new long[] {rgbOut, 16, 0, 3, 3, 48, 1});
      long negChannels = view.apply(new long[] {rgbOut, 16, 12, -3, 3, 48, 1});
      long hugeWidth = view.apply(new long[] {rgbOut, Integer.MAX_VALUE, 12, 3, 3, 48, 1});
      long hugeHeight = view.apply(new long[] {rgbOut, 16, Integer.MAX_VALUE, 3, 3, 48, 1});
      long zeroStride = view.apply(new long[] {rgbOut, 16, 12, 3, 0, 0, 1});
      long lumaNegative = view.apply(new long[] {sl, -64, -48, 1, 1, 64, 1});
      long chromaNegative = view.apply(new long[] {sc, -32, -24, 2, 2, 64, 1});
      long lumaOutNegative = view.apply(new long[] {dl, -32, -24, 1, 1, 32, 1});
      long chromaOutNegative = view.apply(new long[] {dc, -16, -12, 2, 2, 32, 1});
      long chromaThreeBack = view.apply(new long[] {sc, 32, 24, -3, 2, 64, 1});
      long chromaOutThreeBack = view.apply(new long[] {dc, 16, 12, -3, 2, 32, 1});
      long lumaZero = view.apply(new long[] {sl, 0, 0, 1, 1, 64, 1});
      long lumaOutZero = view.apply(new long[] {dl, 0, 0, 1, 1, 32, 1});
      long chromaHuge = view.apply(new long[] {sc, Integer.MAX_VALUE, 24, 2, 2, 64, 1});
      long chromaOutHuge =
          view.apply(new long[] {dc, Integer.MAX_VALUE / 2, 12, 2, 2, 32, 1});
      Case[] cases = {
        new Case("strength +Inf",
            () -> Resample.resampleLanczosImpl(rgb, rgbOut, Float.POSITIVE_INFINITY)),
        new Case("strength -Inf",
            () -> Resample.resampleLanczosImpl(rgb, rgbOut, Float.NEGATIVE_INFINITY)),
        new Case("strength +Inf at equal sizes",
            () -> Resample.resampleLanczosImpl(rgb, rgbSame, Float.POSITIVE_INFINITY)),
        new Case("negative destination width",
            () -> Resample.resampleLanczosImpl(rgb, negWidth, 0.25f)),
        new Case("zero destination height",
            () -> Resample.resampleLanczosImpl(rgb, zeroHeight, 0.25f)),
        new Case("destination channels -3",
            () -> Resample.resampleLanczosImpl(rgb, negChannels, 0.25f)),
        new Case("destination width beyond its memory",
            () -> Resample.resampleLanczosImpl(rgb, hugeWidth, 0.0f)),
        new Case("destination height beyond its memory",
            () -> Resample.resampleLanczosImpl(rgb, hugeHeight, 0.0f)),
        new Case("zero strides",
            () -> Resample.resampleLanczosImpl(rgb, zeroStride, 0.25f)),
        new Case("source width beyond its memory",
            () -> Resample.resampleLanczosImpl(hugeWidth, rgbOut, 0.25f)),
        new Case("source channels -3",
            () -> Resample.resampleLanczosImpl(negChannels, rgbOut, 0.25f)),
        new Case("downsample source format 99",
            () -> Resample.downsampleImpl(yuvFormat.apply(99), 1, dst)),
        new Case("downsample source format -1",
            () -> Resample.downsampleImpl(yuvFormat.apply(-1), 1, dst)),
        new Case("downsample bits -1",
            () -> Resample.downsampleImpl(src, -1, dst)),
        new Case("downsample bits 33",
            () -> Resample.downsampleImpl(src, 33, dst)),
        new Case("downsample bits MIN_VALUE",
            () -> Resample.downsampleImpl(src, Integer.MIN_VALUE, dst)),
        new Case("downsample bits MAX_VALUE",
            () -> Resample.downsampleImpl(src, Integer.MAX_VALUE, dst)),
        new Case("downsample negative sizes",
            () -> Resample.downsampleImpl(yuvOf.apply(lumaNegative, chromaNegative), 1,
                yuvOf.apply(lumaOutNegative, chromaOutNegative))),
        new Case("downsample chroma channels -3",
            () -> Resample.downsampleImpl(yuvOf.apply(sl, chromaThreeBack), 1,
                yuvOf.apply(dl, chromaOutThreeBack))),
        new Case("downsample zero sizes",
            () -> Resample.downsampleImpl(yuvOf.apply(lumaZero, sc), 1,
                yuvOf.apply(lumaOutZero, dc))),
        new Case("downsample chroma beyond its memory",
            () -> Resample.downsampleImpl(yuvOf.apply(sl, chromaHuge), 1,
                yuvOf.apply(dl, chromaOutHuge))),
      };
      for (Case k : cases) {
        c.equal(false, k.call().run(), k.name());
      }
      c.equal(new byte[16 * 12 * 3], TestImages.samples(rgbOut), "no resampled sample written");
      c.equal(new byte[32 * 24], TestImages.samples(dl), "no downsampled luma written");
      c.equal(new byte[16 * 12 * 2], TestImages.samples(dc), "no downsampled chroma written");
      c.equal(0, TestImages.yuvFormat(dst), "destination format untouched");

      // The library works as before after all of them.
      byte[] flat = new byte[32 * 24 * 3];
      java.util.Arrays.fill(flat, (byte) 91);
      TestImages.setSamples(rgb, flat);
      c.equal(true, Resample.resampleLanczosImpl(rgb, rgbOut, 0.0f), "resampling afterwards");
      byte[] want = new byte[16 * 12 * 3];
      java.util.Arrays.fill(want, (byte) 91);
      c.equal(want, TestImages.samples(rgbOut), "flat resampled afterwards");
      c.equal(true, Resample.downsampleImpl(src, 1, dst), "downsampling afterwards");
      c.equal(blockMeans(pattern(64 * 48, 8), 64, 48, 1, 2), TestImages.samples(dl),
          "luma downsampled afterwards");
      c.equal(1, TestImages.yuvFormat(dst), "format copied afterwards");
      for (long y : yuvs) {
        TestImages.freeYuv(y);
      }
      for (long v : views) {
        TestImages.free(v);
      }
      TestImages.freeYuv(src);
      TestImages.freeYuv(dst);
      for (long im : made) {
        TestImages.free(im);
      }
    });

    System.exit(c.finish());
  }
}
