package callers;

import cam.jni.NativeLibraryLoader;

/** Drives libconcord's version check through its native method. */
public final class VersionCheckCaller {
  public static void main(String[] args) {
    System.load(Checks.library("libconcord"));
    Checks c = new Checks();
    Object[][] cases = {
      {"1.2.0", "1.2.0", 0},
      {"1.3.0", "1.2.0", -2},
      {"1.2.0", "1.10.0", 0},
      {"1.2.5", "1.2.3", -2},
      {"1.2.5", "9.9.0", 0},
      {"1.2.5", "0.1.7", 0},
      {"0.9.0", "1.0.0", -3},
      {"0.9.0", "0.9.3", -3},
      {"0.91.0", "1.0.0", 0},
      {"0.80.0", "1.0.0", -3},
      {"0.80.0", "0.85.0", 0},
      {"1.2", "1.2.0", -4},
      {"1.x.0", "1.2.0", -4},
      {"1.2.3.4", "1.2.3.4", 0},
      {"1.2.0", "1.2.\uD83D\uDE00", -4},
      {"1.2.0", "", -4},
      {null, "1.2.0", -4},
      {"1.2.0", null, -4},
    };
    c.run("comparison table", () -> {
      for (Object[] k : cases) {
        c.equal(k[2], NativeLibraryLoader.nativeCheckVersion((String) k[0], (String) k[1]),
            k[0] + " against " + k[1]);
      }
    });
    System.exit(c.finish());
  }
}
