package callers;

import cam.jni.Resample;
import cam.jni.TestImages;

/**
 * Drives libscalix's two exports over native image views: results of
 * copies, resampling and downsampling, and refusals that return false.
 */
public final class ResampleCaller {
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

    System.exit(c.finish());
  }
}
