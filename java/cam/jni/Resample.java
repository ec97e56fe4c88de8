package cam.jni;

/**
 * The exports of libscalix. Images are handles: addresses of native image
 * views that the caller owns and keeps alive during the call.
 */
public final class Resample {
  private Resample() {}

  /**
   * Resamples the interleaved 8-bit image srcImage to the size of dstImage
   * with a Lanczos filter and the three-tap sharpening postSharpenStrength
   * (0: none), or copies it when sizes match and the strength is 0. False on
   * any refusal; no exception is thrown.
   */
  public static native boolean resampleLanczosImpl(
      long srcImage, long dstImage, float postSharpenStrength);

  /** Downsamples both planes of a YUV image by 2^bits (1 to 4); false on refusal. */
  public static native boolean downsampleImpl(long srcYuv, int bits, long dstYuv);
}
