package callers;

import cam.jni.LevelDbTable;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;

/**
 * Drives libfrontier through its native methods over tables written by the
 * real leveldb TableBuilder (the border_table_writer tool).
 */
public final class LevelDbTableCaller {
  private static final String PAIRS =
      "DE\tGermany\nDEU\tDeutschland\nFR\tFrance\nZ\u00fcrich\tCH\n"
          + "\uD83C\uDDE9\uD83C\uDDEA\tflag\n";

  private static byte[] utf8(String s) {
    return s.getBytes(StandardCharsets.UTF_8);
  }

  private static void write(Path out, String... flags) throws IOException, InterruptedException {
    String[] cmd = new String[flags.length + 2];
    cmd[0] = Checks.property("calyra.tool.border_table_writer");
    cmd[1] = out.toString();
    System.arraycopy(flags, 0, cmd, 2, flags.length);
    ProcessBuilder builder = new ProcessBuilder(cmd).redirectErrorStream(true);
    // A runtime preloaded into this JVM (a sanitizer's) is not the tool's: a
    // sanitized tool carries its own.
    builder.environment().remove("LD_PRELOAD");
    Process p = builder.start();
    p.getOutputStream().write(utf8(PAIRS));
    p.getOutputStream().close();
    String output = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
    if (p.waitFor() != 0) {
      throw new IOException("border_table_writer failed: " + output);
    }
  }

  public static void main(String[] args) throws Exception {
    System.load(Checks.library("libfrontier"));
    Checks c = new Checks();
    Path dir = Files.createTempDirectory("frontier caller \u00e9\uD83D\uDE00");
    Path plain = dir.resolve("plain.ldb");
    Path snappy = dir.resolve("b\u00f6rders-\uD83C\uDF0D.ldb");  // a non-BMP file name
    Path hashed = dir.resolve("hashed.ldb");
    write(plain, "--compression=none");
    write(snappy, "--compression=snappy", "--block_size=16");
    write(hashed, "--hashed");

    String[][] present = {
      {"DE", "Germany"}, {"DEU", "Deutschland"}, {"FR", "France"}, {"Z\u00fcrich", "CH"},
      {"\uD83C\uDDE9\uD83C\uDDEA", "flag"},
    };
    String[] absent = {"", "D", "F", "DEUX", "Zurich", "XX"};
    Object[][] tables = {{plain, false}, {snappy, false}, {hashed, true}};
    for (Object[] t : tables) {
      c.run("lookups in " + t[0], () -> {
        long h = LevelDbTable.nativeLoad(t[0].toString(), (Boolean) t[1]);
        c.check(h != 0, "load " + t[0]);
        for (String[] kv : present) {
          c.equal(utf8(kv[1]), LevelDbTable.nativeGet(h, utf8(kv[0])), "get " + kv[0]);
        }
        for (String k : absent) {
          c.equal(null, LevelDbTable.nativeGet(h, utf8(k)), "get absent '" + k + "'");
        }
        c.equal(null, LevelDbTable.nativeGet(h, null), "null key");
        LevelDbTable.nativeClose(h);
      });
    }

    c.run("keys are not hashed unless asked", () -> {
      long h = LevelDbTable.nativeLoad(hashed.toString(), false);
      c.check(h != 0, "load hashed table in plain mode");
      c.equal(null, LevelDbTable.nativeGet(h, utf8("DE")), "plain lookup in a hashed table");
      LevelDbTable.nativeClose(h);
    });

    c.run("bad files", () -> {
      try {
        byte[] good = Files.readAllBytes(plain);
        byte[] wrongMagic = good.clone();
        wrongMagic[wrongMagic.length - 1] ^= 1;
        Object[][] bad = {
          {"empty", new byte[0]},
          {"short", Arrays.copyOfRange(good, 0, 20)},
          {"truncated", Arrays.copyOf(good, good.length - 1)},
          {"wrong magic", wrongMagic},
          {"not a table", utf8("DE\tGermany\n".repeat(10))},
        };
        for (Object[] b : bad) {
          Path p = dir.resolve("bad.ldb");
          Files.write(p, (byte[]) b[1]);
          c.equal(0L, LevelDbTable.nativeLoad(p.toString(), false), "load " + b[0]);
          Files.delete(p);
        }
      } catch (IOException e) {
        throw new RuntimeException(e);
      }
      c.equal(0L, LevelDbTable.nativeLoad(dir.resolve("missing.ldb").toString(), false),
          "missing file");
      c.equal(0L, LevelDbTable.nativeLoad(null, false), "null path");
      c.equal(0L, LevelDbTable.nativeLoad(plain + "\u0000junk", false), "path with a NUL");
      c.equal(null, LevelDbTable.nativeGet(0, utf8("DE")), "get on handle 0");
      LevelDbTable.nativeClose(0);  // does nothing
      c.check(true, "close 0");
    });

    for (Path p : new Path[] {plain, snappy, hashed}) {
      Files.delete(p);
    }
    Files.delete(dir);
    System.exit(c.finish());
  }
}
