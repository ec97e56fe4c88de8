package callers;

import android.graphics.Bitmap;
import cam.jni.ClipframeToneMapNative;
import cam.jni.ClipframeToneMapNative.ToneMap;
import java.nio.ByteBuffer;

/** Drives libtonara's tone map and RGBA-to-YUV conversion through their native methods. */
public final class ClipframeToneMapCaller {
  private static final int ENTRY = 768;
  private static final byte SENTINEL = (byte) 0xEE;

  /** A YUV 4:2:0 frame in direct buffers; tile (r, c) of the 3 x 4 grid can be painted. */
  static final class Frame {
    final int width;
    final int height;
    final ByteBuffer y;
    final ByteBuffer u;
    final ByteBuffer v;

    Frame(int width, int height, int luma, int cu, int cv) {
      this.width = width;
      this.height = height;
      y = filled(width * height, luma);
      u = filled((width / 2) * (height / 2), cu);
      v = filled((width / 2) * (height / 2), cv);
    }

    /** Paints the pixels of tile (r, c) of a plane whose size divides by the grid. */
    static void paintTile(ByteBuffer plane, int planeWidth, int planeHeight, int r, int c,
        int value) {
      int tw = planeWidth / 4;
      int th = planeHeight / 3;
      for (int y = r * th; y < (r + 1) * th; y++) {
        for (int x = c * tw; x < (c + 1) * tw; x++) {
          plane.put(y * planeWidth + x, (byte) value);
        }
      }
    }
  }

  static ByteBuffer filled(int size, int value) {
    ByteBuffer b = ByteBuffer.allocateDirect(size);
    for (int i = 0; i < size; i++) {
      b.put(i, (byte) value);
    }
    return b;
  }

  static ToneMap untouched() {
    ToneMap m = new ToneMap();
    m.rows = -1;
    m.columns = -1;
    return m;
  }

  static void extract(Frame s, Frame t, Object result) {
    ClipframeToneMapNative.extractMeanVarianceMappingNative(
        s.width, s.height, s.y, s.u, s.v, t.width, t.height, t.y, t.u, t.v, result);
  }

  static int at(byte[] table, int r, int c, int offset) {
    return table[(c + r * 4) * ENTRY + offset] & 0xff;
  }

  /** Any class with the three fields can receive the table. */
  static final class OtherResult {
    int rows;
    int columns;
    byte[] data;
  }

  static void toneMaps(Checks c) {
    c.run("tone map of generated frames", () -> {
      // 641 wide: the chroma planes are 320 x 240. Source uniform; the target
      // shifts U by the tile index, V by minus it, and brightens tile (1, 2).
      Frame source = new Frame(641, 480, 100, 120, 130);
      Frame target = new Frame(640, 480, 100, 120, 130);
      for (int r = 0; r < 3; r++) {
        for (int col = 0; col < 4; col++) {
          int t = r * 4 + col;
          Frame.paintTile(target.u, 320, 240, r, col, 120 + t);
          Frame.paintTile(target.v, 320, 240, r, col, 130 - t);
        }
      }
      Frame.paintTile(target.y, 640, 480, 1, 2, 150);
      ToneMap m = untouched();
      extract(source, target, m);
      c.equal(3, m.rows, "rows");
      c.equal(4, m.columns, "columns");
      c.check(m.data != null && m.data.length == 9216, "a 9216-byte table");
      if (m.data == null) {
        return;
      }
      for (int r = 0; r < 3; r++) {
        for (int col = 0; col < 4; col++) {
          int t = r * 4 + col;
          String tile = "tile " + r + "," + col;
          boolean brightened = r == 1 && col == 2;
          int lifted = at(m.data, r, col, 100);
          if (brightened) {
            c.check(lifted == 149 || lifted == 150, tile + ": Y 100 maps to 150, got " + lifted);
          } else {
            c.equal(100, lifted, tile + ": Y 100 unchanged");
          }
          c.equal(0, at(m.data, r, col, 0), tile + ": Y 0 fixed");
          c.equal(255, at(m.data, r, col, 255), tile + ": Y 255 fixed");
          c.equal(Math.min(255, 200 + t), at(m.data, r, col, 256 + 200), tile + ": U shifted");
          c.equal(Math.max(0, 10 - t), at(m.data, r, col, 512 + 10), tile + ": V shifted");
        }
      }
      OtherResult other = new OtherResult();
      extract(source, target, other);
      c.check(other.rows == 3 && other.columns == 4 && java.util.Arrays.equals(other.data, m.data),
          "another result class receives the same table");
    });

    c.run("bad frames throw and leave the result untouched", () -> {
      Frame good = new Frame(64, 48, 100, 128, 128);
      ByteBuffer tiny = ByteBuffer.allocateDirect(16);
      // {name, expected exception (null: none), the call's sizes and planes}
      Object[][] cases = {
        {"short source u", IllegalArgumentException.class, 64, 48, good.y,
            ByteBuffer.allocateDirect(32 * 24 - 1), good.v, 64, 48, good.y, good.u, good.v},
        {"short target y", IllegalArgumentException.class, 64, 48, good.y, good.u, good.v, 64, 48,
            ByteBuffer.allocateDirect(64 * 48 - 1), good.u, good.v},
        {"heap buffer", IllegalArgumentException.class, 64, 48, good.y, good.u,
            ByteBuffer.allocate(32 * 24), 64, 48, good.y, good.u, good.v},
        {"null plane", IllegalArgumentException.class, 64, 48, good.y, good.u, null, 64, 48,
            good.y, good.u, good.v},
        {"null target plane", IllegalArgumentException.class, 64, 48, good.y, good.u, good.v, 64,
            48, good.y, null, good.v},
        {"no pixels", IllegalArgumentException.class, 0, 0, good.y, good.u, good.v, 64, 48, good.y,
            good.u, good.v},
        {"negative source width", IllegalArgumentException.class, -64, 48, good.y, good.u, good.v,
            64, 48, good.y, good.u, good.v},
        {"negative target height", IllegalArgumentException.class, 64, 48, good.y, good.u, good.v,
            64, -48, good.y, good.u, good.v},
        {"both sizes negative", IllegalArgumentException.class, -64, -48, good.y, good.u, good.v,
            64, 48, good.y, good.u, good.v},
        {"most negative width", IllegalArgumentException.class, Integer.MIN_VALUE, 48, good.y,
            good.u, good.v, 64, 48, good.y, good.u, good.v},
        {"huge width over small planes", IllegalArgumentException.class, Integer.MAX_VALUE, 1,
            tiny, tiny, tiny, 64, 48, good.y, good.u, good.v},
        {"huge size over small planes", IllegalArgumentException.class, 64, 48, good.y, good.u,
            good.v, Integer.MAX_VALUE, Integer.MAX_VALUE, tiny, tiny, tiny},
        // Well formed but too small to measure: untouched without an exception.
        {"planes smaller than the grid", null, 6, 4, good.y, good.u, good.v, 64, 48, good.y,
            good.u, good.v},
      };
      for (Object[] k : cases) {
        ToneMap m = untouched();
        Throwable thrown = null;
        try {
          ClipframeToneMapNative.extractMeanVarianceMappingNative((int) k[2], (int) k[3],
              (ByteBuffer) k[4], (ByteBuffer) k[5], (ByteBuffer) k[6], (int) k[7], (int) k[8],
              (ByteBuffer) k[9], (ByteBuffer) k[10], (ByteBuffer) k[11], m);
        } catch (IllegalArgumentException e) {
          thrown = e;
        }
        c.equal(k[1], thrown == null ? null : thrown.getClass(), k[0] + ": exception");
        c.check(m.rows == -1 && m.columns == -1 && m.data == null, k[0] + ": result untouched");
      }
      boolean refused = false;
      try {
        extract(good, good, null);
      } catch (IllegalArgumentException expected) {
        refused = true;
      }
      c.check(refused, "a null result throws IllegalArgumentException");

      ToneMap m = untouched();
      extract(good, good, m);
      c.check(m.rows == 3 && m.columns == 4 && m.data != null && m.data.length == 9216,
          "a tone map afterwards");
    });

    c.run("a result without the fields", () -> {
      Frame f = new Frame(64, 48, 100, 128, 128);
      try {
        extract(f, f, "not a tone map");
        c.check(false, "a String result raises NoSuchFieldError");
      } catch (NoSuchFieldError expected) {
        c.check(true, "a String result raises NoSuchFieldError");
      }
    });
  }

  static Bitmap bitmap(int width, int height, int rowBytes) {
    Bitmap b = Bitmap.createBitmap(width, height, rowBytes, Bitmap.Config.ARGB_8888);
    for (int y = 0; y < height; y++) {
      for (int x = 0; x < width; x++) {
        b.setPixel(x, y, 0xff000000 | ((x * 37 + y * 11) & 0xff) << 16 | ((x * 5) & 0xff) << 8
            | ((y * 29) & 0xff));
      }
    }
    return b;
  }

  /** Breaks a private field of the stand-in bitmap, as a bitmap of a faulty platform would be. */
  static void setField(Bitmap b, String name, int value) {
    try {
      java.lang.reflect.Field f = Bitmap.class.getDeclaredField(name);
      f.setAccessible(true);
      f.setInt(b, value);
    } catch (ReflectiveOperationException e) {
      throw new IllegalStateException(e);
    }
  }

  static boolean allSentinel(ByteBuffer b) {
    for (int i = 0; i < b.capacity(); i++) {
      if (b.get(i) != SENTINEL) {
        return false;
      }
    }
    return true;
  }

  static int luma(int argb) {
    long r = (argb >> 16) & 0xff, g = (argb >> 8) & 0xff, b = argb & 0xff;
    return (int) Math.min(255, (19712 * r + 38400 * g + 7424 * b) >> 16);
  }

  static int chroma(int argb, boolean isV) {
    int r = (argb >> 16) & 0xff, g = (argb >> 8) & 0xff, b = argb & 0xff;
    int sum = isV ? 32768 * r - 27392 * g - 5376 * b : -11008 * r - 21760 * g + 32768 * b;
    return Math.max(0, Math.min(255, 128 + (sum >> 16)));
  }

  static void conversions(Checks c) {
    c.run("RGBA bitmaps to YUV planes", () -> {
      int[][] sizes = {{16, 8, 64}, {13, 9, 60}, {8, 2, 32}};
      for (int[] s : sizes) {
        int w = s[0], h = s[1];
        Bitmap b = bitmap(w, h, s[2]);
        b.setPixel(0, 0, 0xffff0000);
        ByteBuffer y = filled(w * h, SENTINEL), u = filled((w / 2) * (h / 2), SENTINEL);
        ByteBuffer v = filled((w / 2) * (h / 2), SENTINEL);
        ClipframeToneMapNative.argbToYuv(b, y, u, v);
        String size = w + "x" + h + " rows of " + s[2];
        boolean same = true;
        for (int j = 0; j < h; j++) {
          for (int i = 0; i < w; i++) {
            same &= (y.get(j * w + i) & 0xff) == luma(b.getPixel(i, j));
          }
        }
        for (int j = 0; j < h / 2; j++) {
          for (int i = 0; i < w / 2; i++) {
            int p = b.getPixel(2 * i, 2 * j);
            same &= (u.get(j * (w / 2) + i) & 0xff) == chroma(p, false);
            same &= (v.get(j * (w / 2) + i) & 0xff) == chroma(p, true);
          }
        }
        c.check(same, size + ": planes match the fixed-point formulas");
        c.equal(76, y.get(0) & 0xff, size + ": red luma");
        c.equal(85, u.get(0) & 0xff, size + ": red U");
        c.equal(255, v.get(0) & 0xff, size + ": red V");
        c.equal(0, b.lockCount(), size + ": unlocked");
      }
    });

    c.run("refused bitmaps and buffers throw and write nothing", () -> {
      // {name, how, expected exception}
      Object[][] cases = {
        {"RGB_565 bitmap", "565", IllegalArgumentException.class},
        {"lock fails", "lock", IllegalStateException.class},
        {"y a byte short", "y", IllegalArgumentException.class},
        {"v a byte short", "v", IllegalArgumentException.class},
        {"u on the heap", "heap", IllegalArgumentException.class},
        {"null y", "null", IllegalArgumentException.class},
        // A bitmap whose own record is broken: rows shorter than its width,
        // more rows than its pixels hold (its lock fails), a width whose
        // rows do not fit 32 bits.
        {"rows shorter than the width", "rows", IllegalArgumentException.class},
        {"rows beyond the pixels", "height", IllegalStateException.class},
        {"huge width", "width", IllegalArgumentException.class},
      };
      for (Object[] k : cases) {
        String how = (String) k[1];
        Bitmap b = how.equals("565") ? Bitmap.createBitmap(16, 8, Bitmap.Config.RGB_565)
                                     : bitmap(16, 8, 64);
        b.failLocks(how.equals("lock"));
        if (how.equals("rows")) {
          setField(b, "rowBytes", 16 * 4 - 4);
        } else if (how.equals("height")) {
          setField(b, "height", 9);
        } else if (how.equals("width")) {
          setField(b, "width", Integer.MAX_VALUE / 2);
        }
        // Planes large enough for the 9 rows that "height" claims.
        ByteBuffer y = filled(how.equals("y") ? 16 * 8 - 1 : 16 * 9, SENTINEL);
        ByteBuffer u = how.equals("heap") ? ByteBuffer.allocate(32) : filled(32, SENTINEL);
        ByteBuffer v = filled(how.equals("v") ? 31 : 32, SENTINEL);
        Throwable thrown = null;
        try {
          ClipframeToneMapNative.argbToYuv(b, how.equals("null") ? null : y, u, v);
        } catch (IllegalArgumentException | IllegalStateException e) {
          thrown = e;
        }
        c.equal(k[2], thrown == null ? null : thrown.getClass(), k[0] + ": exception");
        c.check(allSentinel(y) && (how.equals("heap") || allSentinel(u)) && allSentinel(v),
            k[0] + ": planes unchanged");
        c.equal(0, b.lockCount(), k[0] + ": no lock left");
      }
      boolean refused = false;
      try {
        ClipframeToneMapNative.argbToYuv(null, filled(4, 0), filled(1, 0), filled(1, 0));
      } catch (IllegalArgumentException expected) {
        refused = true;
      }
      c.check(refused, "a null bitmap throws IllegalArgumentException");

      Bitmap b = bitmap(16, 8, 64);
      ByteBuffer y = filled(16 * 8, SENTINEL);
      ClipframeToneMapNative.argbToYuv(b, y, filled(32, SENTINEL), filled(32, SENTINEL));
      c.equal(luma(b.getPixel(15, 7)), y.get(16 * 8 - 1) & 0xff, "a conversion afterwards");
    });

    c.run("chroma narrower than 4 pixels is refused, luma still written", () -> {
      Bitmap b = bitmap(6, 4, 24);
      ByteBuffer y = filled(24, SENTINEL), u = filled(6, SENTINEL), v = filled(6, SENTINEL);
      ClipframeToneMapNative.argbToYuv(b, y, u, v);
      c.equal(luma(b.getPixel(5, 3)), y.get(23) & 0xff, "luma written");
      c.check(allSentinel(u) && allSentinel(v), "u and v unchanged");
      c.equal(0, b.lockCount(), "unlocked");
    });
  }

  public static void main(String[] args) {
    System.load(Checks.library("libtonara"));
    Checks c = new Checks();
    toneMaps(c);
    conversions(c);
    System.exit(c.finish());
  }
}
