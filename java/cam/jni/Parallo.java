package cam.jni;

/**
 * Writes and reads AR photos (libmerope). Arrays shorter than the values
 * used (position 3, orientation 4, colorCorrection 3, focalLength 2,
 * principalPoint 2, imageSize 2), a null cameraIntrinsics, a null plane, a
 * buffer without readable storage, or an orientation (the photo's or a
 * plane's) with a non-finite value, a value beyond the float range or a
 * length of 0 throw IllegalArgumentException.
 */
public final class Parallo {
  private Parallo() {}

  /** The format version written, 1.0. */
  public static native float nativeGetVersion();

  /**
   * Writes the photo's imageData with its AR metadata to path; true on success. False, with
   * nothing written, when imageData is not a JPEG leading to its image data.
   */
  public static native boolean nativeWriteToImage(ARPhoto photo, int unused, String path);

  /**
   * Reads the AR photo at path into photo; false (photo untouched) for a file
   * without AR metadata or of an unsupported revision.
   */
  public static native boolean nativeReadFromImage(String path, ARPhoto photo);
}
