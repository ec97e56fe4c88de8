package cam.jni;

/**
 * RGB and YUV 4:2:0 (NV12 or NV21) conversions of native images (libquilt, libpatchwork). Images
 * and planes without pixels or channels (extents below 1) are refused with a report.
 */
public final class YuvUtils {
  private YuvUtils() {}

  /**
   * Converts the 3-channel RGB image at rgbImage into the YUV image at yuvImage, in NV21 order
   * when the YUV image says NV21 and NV12 otherwise. False, with nothing written, on refusal.
   */
  public static native boolean rgbToYuvImpl(long rgbImage, long yuvImage);

  /**
   * Converts the YUV image at yuvImage into the RGB image at rgbImage (3 channels, pixels 3 or 4
   * bytes apart; fourth bytes are kept), in NV21 order when the YUV image says NV21 and NV12 for
   * format codes 0 and 1; any other code is refused. False, with nothing written, on refusal.
   */
  public static native boolean yuvToRgbImpl(long yuvImage, long rgbImage);
}
