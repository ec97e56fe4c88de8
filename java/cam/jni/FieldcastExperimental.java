package cam.jni;

/** Writes an AR photo embedded behind another image (libmerope). */
public final class FieldcastExperimental {
  private FieldcastExperimental() {}

  /**
   * Writes the first length bytes of image as the file's primary JPEG and the
   * photo behind it; with length 0 (or a null image) the photo's own image is
   * the primary JPEG. A length beyond the array throws IllegalArgumentException.
   */
  public static native boolean nativeWriteAndEmbedImage(
      int length, byte[] image, ARPhoto photo, int unused, String path);
}
