package cam.jni;

import android.graphics.Bitmap;
import java.nio.ByteBuffer;

/**
 * Finds and decodes barcodes in 8-bit grey images or RGBA bitmaps, natively
 * (libstripling). Each method returns one {@link Barcode} per symbol found
 * (QR Codes first, then by distance from the image centre), an empty array
 * when there is none, and null for an unusable input: a bitmap that is not
 * ARGB_8888 or cannot be locked, a width or height below 1, a stride below
 * the width, pixels shorter than height * stride, a buffer that is not
 * direct, or a failure inside the Java runtime.
 *
 * <p>Grey pixels are one byte each, {@code height} rows of {@code stride}
 * bytes of which the first {@code width} are used. A null {@code options}
 * asks for every standard format.
 */
public final class Stripling {
  private Stripling() {}

  public static native Barcode[] recognizeBitmapNative(Bitmap bitmap, RecognitionOptions options);

  public static native Barcode[] recognizeNative(
      int width, int height, byte[] data, RecognitionOptions options);

  public static native Barcode[] recognizeStridedNative(
      int width, int height, int stride, byte[] data, RecognitionOptions options);

  /** {@code buffer} must be direct; its position and limit are not used. */
  public static native Barcode[] recognizeBufferNative(
      int width, int height, ByteBuffer buffer, RecognitionOptions options);

  /** {@code buffer} must be direct; its position and limit are not used. */
  public static native Barcode[] recognizeStridedBufferNative(
      int width, int height, int stride, ByteBuffer buffer, RecognitionOptions options);
}
