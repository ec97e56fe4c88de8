package cam.jni;

import android.graphics.Bitmap;
import java.nio.ByteBuffer;

/** Native methods of libtonara: frame-to-frame tone maps and RGBA to YUV planes. */
public final class ClipframeToneMapNative {
  private ClipframeToneMapNative() {}

  /** A tone map: rows x columns tiles of 768 bytes (Y, U and V lookup tables). */
  public static final class ToneMap {
    public int rows;
    public int columns;
    public byte[] data;
  }

  /**
   * Measures a source and a target YUV 4:2:0 frame (direct buffers: Y of width x height bytes, U
   * and V of (width/2) x (height/2)) in a 3 x 4 grid of tiles and stores in result the tables
   * that move the source's tiles towards the target's. result is any object with the fields
   * rows (int), columns (int) and data (byte[]); it is left as it was when the frames cannot be
   * measured (planes smaller than the grid, say).
   *
   * @throws IllegalArgumentException for a size below 1, a plane that is null, not direct or
   *     smaller than its size, or a null result; result is then left as it was
   */
  public static native void extractMeanVarianceMappingNative(int srcWidth, int srcHeight,
      ByteBuffer srcY, ByteBuffer srcU, ByteBuffer srcV, int tgtWidth, int tgtHeight,
      ByteBuffer tgtY, ByteBuffer tgtU, ByteBuffer tgtV, Object result)
      throws IllegalArgumentException;

  /**
   * Converts an ARGB_8888 bitmap into Y (width x height bytes) and U and V planes ((width/2) x
   * (height/2) bytes each), all direct buffers. Chroma narrower than 4 pixels is not written.
   *
   * @throws IllegalArgumentException for a null bitmap, one of another format or whose rows are
   *     shorter than its width, or a plane that is null, not direct or too small; nothing is
   *     written then
   * @throws IllegalStateException when the bitmap's pixels cannot be locked; nothing is written
   */
  public static native void argbToYuv(Bitmap bitmap, ByteBuffer y, ByteBuffer u, ByteBuffer v)
      throws IllegalArgumentException, IllegalStateException;
}
