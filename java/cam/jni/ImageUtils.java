package cam.jni;

/** Copies between native 8-bit images (libquilt, libpatchwork). */
public final class ImageUtils {
  private ImageUtils() {}

  /**
   * Copies every sample of the image view at srcImage into the one at dstImage, which must have
   * the same width, height and channel count. Handles are addresses of native image views that
   * the caller keeps alive. False, with nothing written, on any refusal, views with an extent or
   * channel count below 1 included.
   */
  public static native boolean copyContentsImpl(long srcImage, long dstImage);
}
