package android.graphics;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;

/**
 * Stand-in for the platform's bitmap: a size, a row length in bytes, a format
 * code and a direct buffer of pixels that native code locks through
 * AndroidBitmap_lockPixels. Tests may build bitmaps with padded rows, make
 * locks fail, and check that every lock was released.
 */
public final class Bitmap {
  /** Pixel configurations with the native format codes. */
  public enum Config {
    ALPHA_8(8, 1),
    RGB_565(4, 2),
    ARGB_4444(7, 2),
    ARGB_8888(1, 4),
    RGBA_F16(9, 8);

    final int nativeFormat;
    final int bytesPerPixel;

    Config(int nativeFormat, int bytesPerPixel) {
      this.nativeFormat = nativeFormat;
      this.bytesPerPixel = bytesPerPixel;
    }
  }

  // Read and written by native code (names and types are the stand-in's contract).
  private final int width;
  private final int height;
  private final int rowBytes;
  private final int format;
  private final ByteBuffer pixels;
  private int lockCount;
  private boolean failLocks;

  private final Config config;

  private Bitmap(int width, int height, int rowBytes, Config config) {
    if (width <= 0 || height <= 0 || rowBytes < width * config.bytesPerPixel) {
      throw new IllegalArgumentException("bad bitmap size");
    }
    this.width = width;
    this.height = height;
    this.rowBytes = rowBytes;
    this.config = config;
    this.format = config.nativeFormat;
    this.pixels = ByteBuffer.allocateDirect(rowBytes * height).order(ByteOrder.nativeOrder());
  }

  public static Bitmap createBitmap(int width, int height, Config config) {
    return new Bitmap(width, height, width * config.bytesPerPixel, config);
  }

  /** A bitmap whose rows are `rowBytes` long (padding after each row). */
  public static Bitmap createBitmap(int width, int height, int rowBytes, Config config) {
    return new Bitmap(width, height, rowBytes, config);
  }

  public int getWidth() {
    return width;
  }

  public int getHeight() {
    return height;
  }

  public int getRowBytes() {
    return rowBytes;
  }

  public Config getConfig() {
    return config;
  }

  /** The pixel memory itself (not a copy). */
  public ByteBuffer pixelBuffer() {
    return pixels;
  }

  /** Packs ARGB as the format stores it; for ARGB_8888 the bytes are R, G, B, A. */
  public void setPixel(int x, int y, int argb) {
    int a = argb >>> 24, r = (argb >> 16) & 0xff, g = (argb >> 8) & 0xff, b = argb & 0xff;
    int at = y * rowBytes + x * config.bytesPerPixel;
    switch (config) {
      case ARGB_8888:
        pixels.put(at, (byte) r).put(at + 1, (byte) g).put(at + 2, (byte) b).put(at + 3, (byte) a);
        break;
      case RGB_565: {
        int v = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
        pixels.put(at, (byte) v).put(at + 1, (byte) (v >> 8));
        break;
      }
      case ALPHA_8:
        pixels.put(at, (byte) a);
        break;
      default:
        throw new UnsupportedOperationException("setPixel on " + config);
    }
  }

  /** The pixel as ARGB, for ARGB_8888 bitmaps. */
  public int getPixel(int x, int y) {
    if (config != Config.ARGB_8888) throw new UnsupportedOperationException("getPixel on " + config);
    int at = y * rowBytes + x * 4;
    int r = pixels.get(at) & 0xff, g = pixels.get(at + 1) & 0xff, b = pixels.get(at + 2) & 0xff;
    int a = pixels.get(at + 3) & 0xff;
    return (a << 24) | (r << 16) | (g << 8) | b;
  }

  /** Locks currently held by native code. */
  public int lockCount() {
    return lockCount;
  }

  /** Makes the following locks fail (or succeed again). */
  public void failLocks(boolean fail) {
    failLocks = fail;
  }
}
