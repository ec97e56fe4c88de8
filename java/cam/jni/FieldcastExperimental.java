package cam.jni;

/** Writes an AR photo embedded behind another image (libmerope). */
public final class FieldcastExperimental {
  private FieldcastExperimental() {}

  /**
   * Writes the first length bytes of image as the file's primary JPEG and the
   * photo behind it; with length 0 (or a null image) the photo's own image is
   * the primary JPEG. A negative length, or one beyond the array, throws IllegalArgumentException;
   * a primary image that is not a JPEG leading to its image data gives false, nothing written.
   */
  public static native boolean nativeWriteAndEmbedImage(
      int length, byte[] image, ARPhoto photo, int unused, String path);
}
