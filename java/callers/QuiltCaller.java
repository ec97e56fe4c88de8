package callers;

import cam.jni.BufferUtils;
import cam.jni.ImageUtils;
import cam.jni.TestImages;
import cam.jni.YuvUtils;
import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.List;
import java.util.function.BiFunction;
import java.util.function.Function;

/**
 * Drives libquilt's six exports: direct buffers, image copies over native views of every layout,
 * and RGB/YUV conversions with their refusals (which return false and never abort).
 */
public final class QuiltCaller {
  private QuiltCaller() {}

  static byte[] pattern(int n, int seed) {
    byte[] b = new byte[n];
    int v = seed * 7919 + 1;
    for (int i = 0; i < n; i++) {
      v = v * 1103515245 + 12345;
      b[i] = (byte) (v >>> 24);
    }
    return b;
  }

  static long image(int w, int h, int c, byte[] samples) {
    long im = TestImages.newImage(w, h, c, (long) w * c);
    if (samples != null) {
      TestImages.setSamples(im, samples);
    }
    return im;
  }

  static byte[] filled(int n, int v) {
    byte[] b = new byte[n];
    java.util.Arrays.fill(b, (byte) v);
    return b;
  }

  /** YUV planes over two new images; free with freeYuv(yuv) and free of both planes. */
  static long[] yuv(int w, int h, int format, int lumaChannels) {
    long luma = image(w, h, lumaChannels, null);
    long chroma = image(w / 2, h / 2, 2, null);
    return new long[] {TestImages.newYuv(luma, chroma, format), luma, chroma};
  }

  static void freeYuv(long[] yuv) {
    TestImages.freeYuv(yuv[0]);
    TestImages.free(yuv[1]);
    TestImages.free(yuv[2]);
  }

  static void bufferChecks(Checks c) {
    c.run("direct buffers", () -> {
      ByteBuffer direct = ByteBuffer.allocateDirect(64);
      long address = BufferUtils.getDirectBufferAddressImpl(direct);
      c.check(address != 0, "direct buffer has an address");
      c.equal(64L, BufferUtils.getDirectBufferCapacityImpl(direct), "direct capacity");
      ByteBuffer heap = ByteBuffer.allocate(64);
      c.equal(0L, BufferUtils.getDirectBufferAddressImpl(heap), "heap buffer address");
      c.equal(-1L, BufferUtils.getDirectBufferCapacityImpl(heap), "heap buffer capacity");
      c.equal(0L, BufferUtils.getDirectBufferAddressImpl(null), "null address");
      c.equal(-1L, BufferUtils.getDirectBufferCapacityImpl(null), "null capacity");

      ByteBuffer view = BufferUtils.byteBufferViewOfNativePointerImpl(address + 8, 16);
      c.check(view != null && view.isDirect(), "view is a direct buffer");
      c.equal(16, view.capacity(), "view capacity");
      c.equal(address + 8, BufferUtils.getDirectBufferAddressImpl(view), "view address");
      view.put(0, (byte) 42);
      c.equal((byte) 42, direct.get(8), "view writes the native memory");
      c.check(BufferUtils.byteBufferViewOfNativePointerImpl(address, -1) == null,
          "negative capacity refused");
      c.check(BufferUtils.byteBufferViewOfNativePointerImpl(0, 16) == null,
          "memory at address 0 refused");
      c.check(BufferUtils.byteBufferViewOfNativePointerImpl(address, Integer.MIN_VALUE) == null,
          "the most negative capacity refused");
      c.equal(16, BufferUtils.byteBufferViewOfNativePointerImpl(address, 16).capacity(),
          "a view afterwards");
    });
  }

  static void imageChecks(Checks c) {
    c.run("dense copy", () -> {
      byte[] px = pattern(640 * 480 * 3, 1);
      long src = image(640, 480, 3, px);
      long dst = TestImages.newTImage(640, 480, 3);
      c.equal(true, ImageUtils.copyContentsImpl(src, dst), "copy result");
      c.equal(px, TestImages.samples(dst), "copied samples");
      TestImages.free(src);
      TestImages.free(dst);
    });

    c.run("copies between layouts", () -> {
      int w = 40;
      int h = 24;
      byte[] px = pattern(w * h * 3, 2);
      long dense = image(w, h, 3, px);
      // A crop of a wider image, a planar view and a bottom-up view.
      long wide = TestImages.newImage(w + 13, h, 3, (long) (w + 13) * 3);
      long crop = TestImages.newView(wide, w, h, 3, 3, (long) (w + 13) * 3, 1);
      long planarMemory = image(w * h * 3, 1, 1, null);
      long planar = TestImages.newView(planarMemory, w, h, 3, 1, w, (long) w * h);
      long[] views = {crop, planar};
      for (long v : views) {
        c.equal(true, ImageUtils.copyContentsImpl(dense, v), "copy into view");
        c.equal(px, TestImages.samples(v), "samples in place");
        long back = image(w, h, 3, null);
        c.equal(true, ImageUtils.copyContentsImpl(v, back), "copy out of view");
        c.equal(px, TestImages.samples(back), "samples back in place");
        TestImages.free(back);
      }
      TestImages.free(crop);
      TestImages.free(planar);
      TestImages.free(planarMemory);
      TestImages.free(wide);
      TestImages.free(dense);
    });

    c.run("copy refusals", () -> {
      long src = image(64, 48, 3, pattern(64 * 48 * 3, 3));
      long four = image(64, 48, 4, filled(64 * 48 * 4, 9));
      c.equal(false, ImageUtils.copyContentsImpl(src, four), "3 against 4 channels");
      c.equal(filled(64 * 48 * 4, 9), TestImages.samples(four), "destination untouched");
      c.equal(false, ImageUtils.copyContentsImpl(src, 0), "destination handle 0");
      c.equal(false, ImageUtils.copyContentsImpl(0, four), "source handle 0");
      long empty = TestImages.newView(0, 64, 48, 4, 4, 256, 1);
      c.equal(false, ImageUtils.copyContentsImpl(empty, four), "source without samples");
      TestImages.free(empty);
      // Views whose own record shows they reach beyond their samples.
      long small = image(8, 8, 3, null);
      long beyond = TestImages.newView(small, 64, 48, 3, 3, 64 * 3, 1);
      long zero = TestImages.newView(small, 64, 48, 3, 0, 0, 1);
      long backwards = TestImages.newView(small, 64, 48, 3, -3, 64 * 3, 1);
      for (long bad : new long[] {beyond, zero, backwards}) {
        c.equal(false, ImageUtils.copyContentsImpl(src, bad), "malformed destination refused");
        c.equal(false, ImageUtils.copyContentsImpl(bad, src), "malformed source refused");
        TestImages.free(bad);
      }
      c.equal(new byte[8 * 8 * 3], TestImages.samples(small), "nothing written");
      // Negative strides from the image's first byte: the view starts before
      // its samples although its span fits them.
      long src8 = image(8, 8, 3, pattern(8 * 8 * 3, 3));
      long bottomUp = TestImages.newView(small, 8, 8, 3, 3, -8 * 3, 1);
      long rightToLeft = TestImages.newView(small, 8, 8, 3, -3, 8 * 3, 1);
      long reversed = TestImages.newView(small, 8, 8, 3, 3, 8 * 3, -1);
      for (long bad : new long[] {bottomUp, rightToLeft, reversed}) {
        c.equal(false, ImageUtils.copyContentsImpl(src8, bad), "view before its samples refused");
        c.equal(false, ImageUtils.copyContentsImpl(bad, src8), "view before its samples read");
        TestImages.free(bad);
      }
      c.equal(new byte[8 * 8 * 3], TestImages.samples(small), "nothing written");
      long whole = TestImages.newView(small, 8, 8, 3, 3, 8 * 3, 1);
      c.equal(true, ImageUtils.copyContentsImpl(src8, whole), "the whole image is copied");
      c.equal(pattern(8 * 8 * 3, 3), TestImages.samples(small), "every sample copied");
      TestImages.free(whole);
      TestImages.free(src8);
      TestImages.free(small);
      TestImages.free(four);
      TestImages.free(src);
    });

    c.run("rgb to yuv", () -> {
      // Red, green and blue 2 x 2 blocks over grey.
      int w = 8;
      int h = 2;
      byte[] px = new byte[w * h * 3];
      for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
          int block = x / 2;
          for (int k = 0; k < 3; k++) {
            px[(y * w + x) * 3 + k] = (byte) (block == 3 ? 100 : (block == k ? 255 : 0));
          }
        }
      }
      long rgb = image(w, h, 3, px);
      long[] nv12 = yuv(w, h, 0, 1);
      c.equal(true, YuvUtils.rgbToYuvImpl(rgb, nv12[0]), "NV12 result");
      c.equal(1, TestImages.yuvFormat(nv12[0]), "format 0 becomes NV12");
      byte[] luma = {77, 77, (byte) 149, (byte) 149, 29, 29, 100, 100};
      byte[] lumaRows = new byte[16];
      System.arraycopy(luma, 0, lumaRows, 0, 8);
      System.arraycopy(luma, 0, lumaRows, 8, 8);
      c.equal(lumaRows, TestImages.samples(nv12[1]), "luma");
      c.equal(new byte[] {85, (byte) 255, 43, 21, (byte) 255, 107, (byte) 128, (byte) 128},
          TestImages.samples(nv12[2]), "NV12 chroma");
      long[] nv21 = yuv(w, h, 2, 1);
      c.equal(true, YuvUtils.rgbToYuvImpl(rgb, nv21[0]), "NV21 result");
      c.equal(2, TestImages.yuvFormat(nv21[0]), "NV21 stays");
      c.equal(new byte[] {(byte) 255, 85, 21, 43, 107, (byte) 255, (byte) 128, (byte) 128},
          TestImages.samples(nv21[2]), "NV21 chroma");

      // Back: into packed RGB, and into RGBA whose fourth bytes stay.
      long back = image(w, h, 3, null);
      c.equal(true, YuvUtils.yuvToRgbImpl(nv12[0], back), "yuv to rgb");
      byte[] got = TestImages.samples(back);
      c.equal(new byte[] {(byte) 255, 1, 0}, java.util.Arrays.copyOfRange(got, 0, 3),
          "red block back");
      long rgbaMemory = image(w, h, 4, filled(w * h * 4, 255));
      long rgba = TestImages.newView(rgbaMemory, w, h, 3, 4, w * 4L, 1);
      c.equal(true, YuvUtils.yuvToRgbImpl(nv12[0], rgba), "yuv to rgba");
      c.equal(got, TestImages.samples(rgba), "rgba colours");
      byte[] all = TestImages.samples(rgbaMemory);
      boolean kept = true;
      for (int i = 3; i < all.length; i += 4) {
        kept &= all[i] == (byte) 255;
      }
      c.check(kept, "fourth bytes kept");
      TestImages.free(rgba);
      TestImages.free(rgbaMemory);
      TestImages.free(back);
      freeYuv(nv21);
      freeYuv(nv12);
      TestImages.free(rgb);
    });

    c.run("conversion refusals", () -> {
      long odd = image(641, 480, 3, null);
      long[] oddYuv = yuv(641, 480, 2, 1);
      c.equal(false, YuvUtils.rgbToYuvImpl(odd, oddYuv[0]), "odd width");
      c.equal(2, TestImages.yuvFormat(oddYuv[0]), "format unchanged");
      c.equal(false, YuvUtils.yuvToRgbImpl(oddYuv[0], odd), "odd width back");
      long four = image(640, 480, 4, null);
      long[] yuv = yuv(640, 480, 1, 1);
      c.equal(false, YuvUtils.rgbToYuvImpl(four, yuv[0]), "4 channels");
      c.equal(false, YuvUtils.yuvToRgbImpl(yuv[0], four), "4 channels back");
      // A two-channel luma plane must be refused, not abort the process.
      long rgb = image(64, 48, 3, null);
      long[] twoChannelLuma = yuv(64, 48, 1, 2);
      c.equal(false, YuvUtils.rgbToYuvImpl(rgb, twoChannelLuma[0]), "two-channel luma");
      c.equal(false, YuvUtils.yuvToRgbImpl(twoChannelLuma[0], rgb), "two-channel luma back");
      c.equal(false, YuvUtils.rgbToYuvImpl(0, yuv[0]), "rgb handle 0");
      c.equal(false, YuvUtils.rgbToYuvImpl(rgb, 0), "yuv handle 0");
      c.equal(false, YuvUtils.yuvToRgbImpl(0, rgb), "yuv handle 0 back");
      freeYuv(twoChannelLuma);
      TestImages.free(rgb);
      freeYuv(yuv);
      TestImages.free(four);
      freeYuv(oddYuv);
      TestImages.free(odd);
    });
  }

  interface Call {
    boolean run();
  }

  /** One hostile call of a table; it must answer false. */
  record Case(String name, Call call) {}

  static void hostileChecks(Checks c) {
    c.run("hostile views are refused and leave the library working", () -> {
      // Valid images first: each case below breaks one field of one of them.
      int w = 16;
      int h = 8;
      byte[] px = pattern(w * h * 3, 4);
      long rgb = image(w, h, 3, px);
      long out = image(w, h, 3, filled(w * h * 3, 7));
      long[] yuvPlanes = yuv(w, h, 1, 1);
      TestImages.setSamples(yuvPlanes[1], filled(w * h, 7));
      TestImages.setSamples(yuvPlanes[2], filled(w * h / 2, 7));
      List<Long> views = new ArrayList<>();
      List<Long> yuvs = new ArrayList<>();
      // A view {image, width, height, channels, x, y and channel strides}
      // over that image's memory; views and YUV views are freed at the end.
      Function<long[], Long> view = f -> {
        long v = TestImages.newView(f[0], (int) f[1], (int) f[2], (int) f[3], f[4], f[5], f[6]);
        views.add(v);
        return v;
      };
      BiFunction<long[], Integer, Long> yuvOf = (planes, format) -> {
        long y = TestImages.newYuv(planes[0], planes[1], format);
        yuvs.add(y);
        return y;
      };
      long luma = yuvPlanes[1];
      long chroma = yuvPlanes[2];
      long negWidth = view.apply(new long[] {out, -w, h, 3, 3, w * 3, 1});
      long negRgb = view.apply(new long[] {rgb, -w, -h, 3, 3, w * 3, 1});
      long zeroHeight = view.apply(new long[] {out, w, 0, 3, 3, w * 3, 1});
      long threeBack = view.apply(new long[] {out, w, h, -3, 3, w * 3, 1});
      long rgbThreeBack = view.apply(new long[] {rgb, w, h, -3, 3, w * 3, 1});
      long hugeWidth = view.apply(new long[] {out, Integer.MAX_VALUE, h, 3, 3, w * 3, 1});
      long hugeStride = view.apply(new long[] {out, w, h, 3, 3, 1L << 40, 1});
      long negLuma = view.apply(new long[] {luma, -w, -h, 1, 1, w, 1});
      long negChroma = view.apply(new long[] {chroma, -w / 2, -h / 2, 2, 2, w, 1});
      long chromaThreeBack = view.apply(new long[] {chroma, w / 2, h / 2, -3, 2, w, 1});
      long zeroChroma = view.apply(new long[] {chroma, 0, 0, 2, 2, w, 1});
      long hugeChroma = view.apply(new long[] {chroma, Integer.MAX_VALUE, h / 2, 2, 2, w, 1});
      Case[] cases = {
        new Case("copy into a negative width",
            () -> ImageUtils.copyContentsImpl(negWidth, negWidth)),
        new Case("copy into zero rows", () -> ImageUtils.copyContentsImpl(zeroHeight, zeroHeight)),
        new Case("copy with channels -3",
            () -> ImageUtils.copyContentsImpl(rgbThreeBack, threeBack)),
        new Case("copy a negative source", () -> ImageUtils.copyContentsImpl(negRgb, negWidth)),
        new Case("copy into a width beyond the memory",
            () -> ImageUtils.copyContentsImpl(rgb, hugeWidth)),
        new Case("copy into rows beyond the memory",
            () -> ImageUtils.copyContentsImpl(rgb, hugeStride)),
        new Case("rgb to yuv from negative sizes",
            () -> YuvUtils.rgbToYuvImpl(negRgb, yuvOf.apply(new long[] {negLuma, negChroma}, 1))),
        new Case("rgb to yuv from channels -3",
            () -> YuvUtils.rgbToYuvImpl(rgbThreeBack, yuvPlanes[0])),
        new Case("rgb to yuv into chroma channels -3",
            () -> YuvUtils.rgbToYuvImpl(rgb, yuvOf.apply(new long[] {luma, chromaThreeBack}, 1))),
        new Case("rgb to yuv into an empty chroma plane",
            () -> YuvUtils.rgbToYuvImpl(rgb, yuvOf.apply(new long[] {luma, zeroChroma}, 1))),
        new Case("rgb to yuv into chroma beyond the memory",
            () -> YuvUtils.rgbToYuvImpl(rgb, yuvOf.apply(new long[] {luma, hugeChroma}, 1))),
        new Case("yuv to rgb from format 99",
            () -> YuvUtils.yuvToRgbImpl(yuvOf.apply(new long[] {luma, chroma}, 99), out)),
        new Case("yuv to rgb from format -1",
            () -> YuvUtils.yuvToRgbImpl(yuvOf.apply(new long[] {luma, chroma}, -1), out)),
        new Case("yuv to rgb from negative sizes",
            () -> YuvUtils.yuvToRgbImpl(yuvOf.apply(new long[] {negLuma, negChroma}, 1), negWidth)),
        new Case("yuv to rgb from chroma channels -3",
            () -> YuvUtils.yuvToRgbImpl(yuvOf.apply(new long[] {luma, chromaThreeBack}, 1), out)),
        new Case("yuv to rgb into channels -3",
            () -> YuvUtils.yuvToRgbImpl(yuvPlanes[0], threeBack)),
        new Case("yuv to rgb into a width beyond the memory",
            () -> YuvUtils.yuvToRgbImpl(yuvPlanes[0], hugeWidth)),
      };
      for (Case k : cases) {
        c.equal(false, k.call().run(), k.name());
      }
      c.equal(filled(w * h * 3, 7), TestImages.samples(out), "no rgb sample written");
      c.equal(filled(w * h, 7), TestImages.samples(luma), "no luma sample written");
      c.equal(filled(w * h / 2, 7), TestImages.samples(chroma), "no chroma sample written");
      c.equal(1, TestImages.yuvFormat(yuvPlanes[0]), "format untouched");

      // The library works as before after all of them.
      c.equal(true, ImageUtils.copyContentsImpl(rgb, out), "copy afterwards");
      c.equal(px, TestImages.samples(out), "copied afterwards");
      c.equal(true, YuvUtils.rgbToYuvImpl(rgb, yuvPlanes[0]), "rgb to yuv afterwards");
      c.equal(true, YuvUtils.yuvToRgbImpl(yuvPlanes[0], out), "yuv to rgb afterwards");
      for (long y : yuvs) {
        TestImages.freeYuv(y);
      }
      for (long v : views) {
        TestImages.free(v);
      }
      freeYuv(yuvPlanes);
      TestImages.free(out);
      TestImages.free(rgb);
    });
  }

  public static void main(String[] args) {
    System.load(Checks.library("tavik_test_images"));
    System.load(Checks.library("libquilt"));
    Checks c = new Checks();
    bufferChecks(c);
    imageChecks(c);
    hostileChecks(c);
    System.exit(c.finish());
  }
}
