package cam.jni;

/** Native method of libconcord: the AR runtime version check. */
public final class NativeLibraryLoader {
  private NativeLibraryLoader() {}

  /**
   * Whether an installed runtime of version apkVersion serves a client built
   * against sdkVersion: 0 compatible, -2 the runtime is too old, -3 an
   * incompatible preview combination, -4 a malformed version.
   */
  public static native int nativeCheckVersion(String sdkVersion, String apkVersion);
}
