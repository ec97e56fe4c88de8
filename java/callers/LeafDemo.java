package callers;

import cam.jni.LevelDbTable;
import cam.jni.NativeLibraryLoader;
import java.nio.charset.StandardCharsets;

/**
 * Demo of the leaf libraries, one per run:
 *   table LIBFRONTIER TABLE KEY...   looks keys up in a border table
 *   version LIBCONCORD SDK APK...    checks runtime versions, pair by pair
 */
public final class LeafDemo {
  public static void main(String[] args) {
    System.load(args[1]);
    if (args[0].equals("table")) {
      long table = LevelDbTable.nativeLoad(args[2], false);
      if (table == 0) {
        System.out.println("cannot open " + args[2]);
        System.exit(1);
      }
      for (int i = 3; i < args.length; i++) {
        byte[] value = LevelDbTable.nativeGet(table, args[i].getBytes(StandardCharsets.UTF_8));
        System.out.println("border table: " + args[i] + " -> "
            + (value == null ? "(absent)" : new String(value, StandardCharsets.UTF_8)));
      }
      LevelDbTable.nativeClose(table);
      return;
    }
    for (int i = 2; i + 1 < args.length; i += 2) {
      int code = NativeLibraryLoader.nativeCheckVersion(args[i], args[i + 1]);
      String meaning = code == 0 ? "compatible" : code == -2 ? "runtime too old"
          : code == -3 ? "incompatible preview" : "malformed";
      System.out.println("version check: SDK " + args[i] + ", runtime " + args[i + 1] + " -> "
          + code + " (" + meaning + ")");
    }
  }
}
