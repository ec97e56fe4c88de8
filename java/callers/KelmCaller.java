package callers;

import android.content.res.AssetManager;
import cam.jni.KelmNativeInterface;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * Drives libkelm through its native methods against the fake state-manager
 * and ION drivers (loaded by the preload shim).
 */
public final class KelmCaller {
  // The fake driver's states: idle until an update is posted.
  private static final int STATE_IDLE = 1;
  private static final int STATE_UPDATED = 2;

  public static void main(String[] args) throws IOException {
    System.load(Checks.library("libkelm"));
    Checks c = new Checks();
    KelmNativeInterface kelm = new KelmNativeInterface();
    Path root = Files.createTempDirectory("kelm_caller");
    String[] names = {"sbl.bin", "kernel.bin", "dtb.bin", "ramdisk-\uD83D\uDE00.bin"};
    for (int i = 0; i < names.length; i++) {
      Files.write(root.resolve(names[i]), ("image " + i).getBytes(StandardCharsets.UTF_8));
    }
    AssetManager assets = new AssetManager(root.toString());

    c.run("state and version", () -> {
      c.equal(STATE_IDLE, kelm.getDeviceState(), "state before any update");
      c.equal("kelm-fake-1.0", kelm.getFirmwareVersion(), "firmware version");
    });

    c.run("rejected before any device access", () -> {
      Object[][] cases = {
        {new String[0], new int[0], "no names"},
        {null, null, "null arrays"},
        {new String[] {"sbl.bin", "kernel.bin", "dtb.bin"}, new int[] {0, 1, 2, 3}, "3 names, 4 slots"},
        {new String[] {"a", "b", "c", "d", "e"}, new int[] {0, 1, 2, 3, 0}, "five names"},
        {new String[] {"sbl.bin"}, new int[] {-1}, "slot -1"},
        {new String[] {"sbl.bin"}, new int[] {4}, "slot 4"},
        {new String[] {"sbl.bin"}, new int[] {Integer.MIN_VALUE}, "most negative slot"},
        {new String[] {"sbl.bin"}, new int[] {Integer.MAX_VALUE}, "huge slot"},
        {new String[] {"sbl.bin", "kernel.bin"}, new int[] {0, -1}, "second slot -1"},
        {new String[] {"sbl.bin"}, new int[] {0, 1}, "1 name, 2 slots"},
        {new String[] {"sbl.bin", "kernel.bin"}, null, "null slots"},
        {null, new int[] {0}, "null names"},
      };
      for (Object[] k : cases) {
        c.equal(false, kelm.writeAssetsToDevice(assets, (String[]) k[0], (int[]) k[1]),
            (String) k[2]);
      }
      c.equal(false, kelm.writeAssetsToDevice(null, new String[] {"sbl.bin"}, new int[] {0}),
          "null asset manager");
      c.equal(STATE_IDLE, kelm.getDeviceState(), "nothing posted");
    });

    c.run("failed updates post nothing", () -> {
      c.equal(false,
          kelm.writeAssetsToDevice(assets, new String[] {"sbl.bin", "missing.bin"}, new int[] {0, 1}),
          "missing asset");
      c.equal(false,
          kelm.writeAssetsToDevice(assets, new String[] {"../sbl.bin"}, new int[] {0}),
          "name leaving the root");
      c.equal(false, kelm.writeAssetsToDevice(assets, new String[] {null}, new int[] {0}),
          "null name");
      c.equal(STATE_IDLE, kelm.getDeviceState(), "nothing posted");
    });

    c.run("an update with every slot", () -> {
      // The last name has a supplementary character: it must reach the file
      // system as standard UTF-8.
      c.equal(true, kelm.writeAssetsToDevice(assets, names, new int[] {0, 1, 2, 3}),
          "four images posted");
      c.equal(STATE_UPDATED, kelm.getDeviceState(), "state after the update");
      c.equal(true, kelm.writeAssetsToDevice(assets, new String[] {"kernel.bin", "kernel.bin"},
          new int[] {1, 1}), "one slot twice");
    });

    for (String n : names) {
      Files.delete(root.resolve(n));
    }
    Files.delete(root);
    System.exit(c.finish());
  }
}
