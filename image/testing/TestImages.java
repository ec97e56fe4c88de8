package cam.jni;

/** Test-only native image views for the Java callers of the image libraries. */
public final class TestImages {
  private TestImages() {}

  /** A zeroed image; rows are rowStride samples apart. Returns its view handle. */
  public static native long newImage(int width, int height, int channels, long rowStride);

  /** A dense image that owns its samples like any native image. */
  public static native long newTImage(int width, int height, int channels);

  /** A view with the given fields over the memory of image (0: a null base). */
  public static native long newView(
      long image, int width, int height, int channels, long xStride, long yStride,
      long channelStride);

  /** Releases an image or view from newImage, newTImage or newView. */
  public static native void free(long image);

  /** The samples of any image or view, rows then pixels then channels, without padding. */
  public static native byte[] samples(long image);

  public static native void setSamples(long image, byte[] dense);

  /** A YUV view over a luma and a chroma image or view. */
  public static native long newYuv(long luma, long chroma, int format);

  public static native int yuvFormat(long yuv);

  public static native void freeYuv(long yuv);
}
