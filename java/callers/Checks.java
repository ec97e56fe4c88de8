package callers;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.Comparator;
import java.util.Objects;
import java.util.stream.Stream;

/**
 * Counts the checks of one Java caller and prints its closing line
 * "N passed, M failed". A failed check prints what was wanted and what came.
 */
public final class Checks {
  private int passed;
  private int failed;

  /** The path of a shared library passed by the build as -Dcalyra.lib.NAME. */
  public static String library(String name) {
    String path = System.getProperty("calyra.lib." + name);
    if (path == null) {
      throw new IllegalStateException("no -Dcalyra.lib." + name + " given");
    }
    return path;
  }

  /** A system property the build must pass. */
  public static String property(String name) {
    String value = System.getProperty(name);
    if (value == null) {
      throw new IllegalStateException("no -D" + name + " given");
    }
    return value;
  }

  /**
   * A new directory under java.io.tmpdir, named prefix + random; it and all in
   * it are removed when the JVM exits (System.exit or the end of main).
   */
  public static Path scratchDir(String prefix) throws IOException {
    Path dir = Files.createTempDirectory(prefix);
    Runtime.getRuntime().addShutdownHook(new Thread(() -> removeTree(dir)));
    return dir;
  }

  /** Removes `dir` and all in it, links as links; quietly does what it can. */
  public static void removeTree(Path dir) {
    if (!Files.exists(dir)) {
      return;
    }
    try (Stream<Path> paths = Files.walk(dir)) {
      paths.sorted(Comparator.reverseOrder()).forEach(p -> p.toFile().delete());
    } catch (IOException e) {
      // Nothing left to do for a tree that cannot be walked.
    }
  }

  public void check(boolean ok, String what) {
    if (ok) {
      passed++;
    } else {
      failed++;
      System.out.println("FAILED: " + what);
    }
  }

  /** Equality of values; arrays compare by content. */
  public void equal(Object want, Object got, String what) {
    boolean same = Objects.deepEquals(want, got);
    check(same, what + ": want " + show(want) + ", got " + show(got));
  }

  /** Runs one group of checks; anything it throws counts as one failure. */
  public void run(String group, Runnable body) {
    try {
      body.run();
    } catch (Throwable t) {
      failed++;
      System.out.println("FAILED: " + group + " threw " + t);
      t.printStackTrace(System.out);
    }
  }

  /** Prints the closing line; returns the process's exit status. */
  public int finish() {
    System.out.println(passed + " passed, " + failed + " failed");
    System.out.flush();
    return failed == 0 ? 0 : 1;
  }

  private static String show(Object o) {
    if (o instanceof byte[]) {
      return Arrays.toString((byte[]) o);
    }
    if (o instanceof int[]) {
      return Arrays.toString((int[]) o);
    }
    if (o instanceof Object[]) {
      return Arrays.deepToString((Object[]) o);
    }
    return String.valueOf(o);
  }
}
