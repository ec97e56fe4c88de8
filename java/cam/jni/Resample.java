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
   * any refusal (an infinite strength included); no exception is thrown.
   */
  public static native boolean resampleLanczosImpl(
      long srcImage, long dstImage, float postSharpenStrength);

  /**
   * Downsamples both planes of a YUV image by 2^bits (1 to 4); false on refusal. Planes without
   * pixels or channels, planes reaching beyond their memory, a source format code other than 0, 1
   * or 2 and bits outside 0 to 31 are refused with a report before any sample is written.
   */
  public static native boolean downsampleImpl(long srcYuv, int bits, long dstYuv);
}
