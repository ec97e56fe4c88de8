package callers;

import cam.jni.LevelDbTable;
import cam.jni.NativeLibraryLoader;

/**
 * Loads two libraries that each carry their own copy of the base library into
 * one JVM, as an application does, and uses both.
 */
public final class TwoLibrariesCaller {
  public static void main(String[] args) {
    System.load(Checks.library("libfrontier"));
    System.load(Checks.library("libconcord"));
    Checks c = new Checks();
    c.run("both libraries answer in one process", () -> {
      c.equal(0, NativeLibraryLoader.nativeCheckVersion("1.2.0", "1.2.0"), "version check");
      c.equal(0L, LevelDbTable.nativeLoad("/nonexistent/borders.ldb", false), "missing table");
    });
    System.exit(c.finish());
  }
}
