package cam.jni;

import android.content.res.AssetManager;

/** Native methods of libkelm: the co-processor firmware loader. */
public final class KelmNativeInterface {
  /** The co-processor state reported by its driver, or a negative errno. */
  public native int getDeviceState();

  /**
   * Copies the named firmware assets into the co-processor's update buffer,
   * one slot type (0 boot loader, 1 kernel, 2 device tree, 3 ramdisk) per
   * name, and posts them. At most four; true when they were posted.
   */
  public native boolean writeAssetsToDevice(
      AssetManager assets, String[] assetNames, int[] slotTypes);

  /** The firmware version text, or "" when it cannot be read. */
  public native String getFirmwareVersion();
}
