package cam.jni;

/** Native methods of libfrontier: lookups in one read-only sorted-table file. */
public final class LevelDbTable {
  private LevelDbTable() {}

  /**
   * Opens the table file at path; with hashedKeys, lookups use the 8-byte
   * digest of each key. Returns a handle, or 0 when the file cannot be opened
   * or is not a valid table.
   */
  public static native long nativeLoad(String path, boolean hashedKeys);

  /** The value stored under exactly this key, or null. */
  public static native byte[] nativeGet(long handle, byte[] key);

  /** Releases the table; 0 does nothing. The handle must not be used again. */
  public static native void nativeClose(long handle);
}
