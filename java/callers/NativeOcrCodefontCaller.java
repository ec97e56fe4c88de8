package callers;

import android.graphics.Bitmap;
import cam.jni.NativeOcr;
import com.google.protobuf.ByteString;
import com.google.protobuf.InvalidProtocolBufferException;
import java.awt.Color;
import java.awt.Font;
import java.awt.Graphics2D;
import java.awt.RenderingHints;
import java.awt.image.BufferedImage;
import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import ocr.scene.ImagePortable.BoundingBox;
import ocr.scene.ImagePortable.DetectionBox;
import ocr.scene.ImagePortable.DetectionBoxes;
import ocr.scene.ImagePortable.LineBox;
import ocr.scene.ImagePortable.QueryMetaResults;
import ocr.scene.ImagePortable.QueryOptions;
import ocr.scene.ImagePortable.TextBox;
import ocr.scene.ImagePortable.TextImage;
import ocr.scene.ImagePortable.WordBox;

/**
 * The code-font road end to end on the shipped libocr: the engine of the
 * label "latin_script_legacy" from the code-font data directory, pages of
 * code-font lines drawn here with the font's own patterns, the assist
 * recognizer over a word drawn with Java2D, and processing switched off and
 * on again.
 */
public final class NativeOcrCodefontCaller {
  static final String GLYPHS = "abcdefghijklmnopqrstuvwxyz0123456789";
  static final int HEIGHT = 16;
  static final int GLYPH_GAP = 1;
  static final int WORD_GAP = 5;
  static final int[] CODES = codes();

  /** The font's column patterns: 8 of 16 rows inked, overlapping in at most 5. */
  static int[] codes() {
    int[] out = new int[GLYPHS.length()];
    int n = 0;
    for (int v = 0; v < (1 << HEIGHT) && n < out.length; v++) {
      if (Integer.bitCount(v) != 8) continue;
      boolean ok = true;
      for (int i = 0; i < n; i++) ok &= Integer.bitCount(out[i] & v) <= 5;
      if (ok) out[n++] = v;
    }
    return out;
  }

  /** One rendered line: its ink (true = black), width, and each glyph's columns. */
  static final class Line {
    final String text;
    final List<int[]> glyphs = new ArrayList<>();  // {x0, x1}
    boolean[][] ink;  // [y][x]
    int width;

    Line(String text) {
      this.text = text;
      int x = 0;
      List<int[]> codes = new ArrayList<>();
      for (char c : text.toCharArray()) {
        if (c == ' ') {
          x += WORD_GAP - GLYPH_GAP;
          continue;
        }
        int g = GLYPHS.indexOf(c);
        int w = 2 + g % 2;
        glyphs.add(new int[] {x, x + w});
        codes.add(new int[] {x, x + w, CODES[g]});
        x += w + GLYPH_GAP;
      }
      width = glyphs.get(glyphs.size() - 1)[1];
      ink = new boolean[HEIGHT][width];
      for (int[] c : codes) {
        for (int cx = c[0]; cx < c[1]; cx++) {
          for (int r = 0; r < HEIGHT; r++) ink[r][cx] = (c[2] & (1 << r)) != 0;
        }
      }
    }
  }

  static final String[] TEXTS = {"hello world", "code font 42", "abc xyz 0123456789",
      "the quick brown fox"};
  static final int W = 200;
  static final int H = 140;
  static final int X0 = 9;

  public static void main(String[] args) throws Exception {
    if (args.length == 3 && args[0].equals("--draw-word")) {
      drawWord(Integer.parseInt(args[1]), Integer.parseInt(args[2]));
      return;
    }
    System.load(Checks.library("libocr"));
    Checks checks = new Checks();
    String dir = Checks.property("calyra.codefont.dir");
    checks.check(NativeOcr.nativeInitializeWithConfig(dir, "latin_script_legacy"),
        "engine of latin_script_legacy started");

    Line[] lines = new Line[TEXTS.length];
    int[] tops = new int[TEXTS.length];
    Bitmap page = Bitmap.createBitmap(W, H, Bitmap.Config.ARGB_8888);
    fill(page, 0xffffffff);
    DetectionBoxes.Builder detections = DetectionBoxes.newBuilder();
    for (int i = 0; i < TEXTS.length; i++) {
      lines[i] = new Line(TEXTS[i]);
      tops[i] = 8 + 32 * i;
      draw(page, lines[i], X0, tops[i]);
      detections.addDetectionBoxes(DetectionBox.newBuilder()
          .setBox(box(X0, tops[i], lines[i].width, HEIGHT)).setConfidence(1));
    }
    TextImage noAssist = TextImage.newBuilder().setImageData(ByteString.EMPTY).build();

    List<byte[]> answers = new ArrayList<>();
    checks.run("a page of lines from a bitmap", () -> {
      byte[] bytes = NativeOcr.nativeRecognizeWithBoxAndAssistAndDetections(page, 0, 0, 0, 0, W,
          H, noAssist.toByteArray(), detections.build().toByteArray());
      answers.add(bytes);
      checkPage(checks, "bitmap", parse(bytes), lines, tops);
      checks.equal(0, page.lockCount(), "bitmap unlocked");
    });

    checks.run("the same page as raw data", () -> {
      byte[] grey = new byte[W * H];
      byte[] rgba = new byte[W * H * 4];
      for (int y = 0; y < H; y++) {
        for (int x = 0; x < W; x++) {
          int v = page.getPixel(x, y) & 0xff;
          grey[y * W + x] = (byte) v;
          for (int k = 0; k < 3; k++) rgba[(y * W + x) * 4 + k] = (byte) v;
          rgba[(y * W + x) * 4 + 3] = (byte) 0xff;
        }
      }
      int[] formats = {8, 1};
      byte[][] pixels = {grey, rgba};
      for (int f = 0; f < 2; f++) {
        byte[] bytes = NativeOcr.nativeRecognizeRawDataWithBoxAndAssistAndDetections(pixels[f],
            formats[f], W, H, 0, 0, 0, 0, W, H, noAssist.toByteArray(),
            detections.build().toByteArray());
        checkPage(checks, "format " + formats[f], parse(bytes), lines, tops);
      }
    });

    checks.run("a line turned a quarter clockwise, rotation 3", () -> {
      Line line = new Line("turned line 7");
      // Turned clockwise: the line's (x, y) lands on (HEIGHT - 1 - y, x).
      Bitmap turned = Bitmap.createBitmap(HEIGHT, line.width, Bitmap.Config.ARGB_8888);
      fill(turned, 0xffffffff);
      for (int y = 0; y < HEIGHT; y++) {
        for (int x = 0; x < line.width; x++) {
          if (line.ink[y][x]) turned.setPixel(HEIGHT - 1 - y, x, 0xff000000);
        }
      }
      TextImage image = parse(NativeOcr.nativeRecognizeWithBoxAndAssistAndDetections(turned, 0, 3,
          0, 0, HEIGHT, line.width, noAssist.toByteArray(),
          DetectionBoxes.getDefaultInstance().toByteArray()));
      checks.equal(0, image.getQueryMetaResults().getStatusCode(), "turned: status");
      checks.equal(1, image.getLinesCount(), "turned: one line");
      if (image.getLinesCount() == 1) {
        checks.equal(line.text, image.getLines(0).getUtf8String(), "turned: text");
      }
    });

    checks.run("assist only, over a word drawn with Java2D", () -> {
      int aw = 160, ah = 48;
      Bitmap word = Bitmap.createBitmap(aw, ah, Bitmap.Config.ARGB_8888);
      int[] argb = drawnWord(aw, ah);
      for (int y = 0; y < ah; y++) {
        for (int x = 0; x < aw; x++) word.setPixel(x, y, argb[y * aw + x]);
      }
      TextImage assist = TextImage.newBuilder().setImageData(ByteString.EMPTY)
          .addAssistBoxes(TextBox.newBuilder().setBox(box(4, 4, aw - 8, ah - 8)).setText("CODE"))
          .setQueryOptions(QueryOptions.newBuilder().setIgnoreDetections(true)).build();
      TextImage image = parse(NativeOcr.nativeRecognizeWithBoxAndAssistAndDetections(word, 0, 0,
          0, 0, aw, ah, assist.toByteArray(), DetectionBoxes.getDefaultInstance().toByteArray()));
      checks.equal(0, image.getQueryMetaResults().getStatusCode(), "assist: status");
      checks.equal(1, image.getLinesCount(), "assist: one line");
      if (image.getLinesCount() == 1) {
        checks.equal("CODE", image.getLines(0).getUtf8String(), "assist: text");
        checks.equal(0.999f, image.getLines(0).getConfidence(), "assist: confidence");
      }
    });

    checks.run("processing off and on", () -> {
      NativeOcr.nativeSetEnableProcessing(false);
      TextImage off = parse(NativeOcr.nativeRecognizeWithBoxAndAssistAndDetections(page, 0, 0, 0,
          0, W, H, noAssist.toByteArray(), detections.build().toByteArray()));
      QueryMetaResults meta = off.getQueryMetaResults();
      checks.equal(1, meta.getStatusCode(), "off: cancelled");
      checks.equal("Starting detection", meta.getStatusMessage(), "off: stage");
      checks.equal(0, off.getLinesCount(), "off: no lines");
      NativeOcr.nativeSetEnableProcessing(true);
      byte[] bytes = NativeOcr.nativeRecognizeWithBoxAndAssistAndDetections(page, 0, 0, 0, 0, W,
          H, noAssist.toByteArray(), detections.build().toByteArray());
      answers.add(bytes);
      checkPage(checks, "on again", parse(bytes), lines, tops);
    });

    checks.run("detection only", () -> {
      // No detector in this configuration: the request box is the detection.
      DetectionBoxes found;
      try {
        found = DetectionBoxes.parseFrom(NativeOcr.nativeDetectTextLines(page, 0, 0, 4, 6, 50,
            20));
      } catch (InvalidProtocolBufferException e) {
        throw new IllegalStateException(e);
      }
      checks.equal(0, found.getQueryMetaResults().getStatusCode(), "detection: status");
      checks.equal(1, found.getDetectionBoxesCount(), "detection: one box");
      if (found.getDetectionBoxesCount() == 1) {
        BoundingBox b = found.getDetectionBoxes(0).getBox();
        checks.equal("4 6 50 20", b.getLeft() + " " + b.getTop() + " " + b.getWidth() + " "
            + b.getHeight(), "detection: the request box");
      }
    });

    checks.run("protoc decodes the results", () -> {
      for (byte[] bytes : answers) checks.check(decodes(bytes), "TextImage decodes");
    });

    NativeOcr.nativeDeinitialize();
    System.exit(checks.finish());
  }

  /**
   * "CODE" in DejaVu Sans, drawn by a child JVM: the JDK's own font scaler
   * trips -Xcheck:jni, which must watch only libocr here.
   */
  static int[] drawnWord(int w, int h) {
    try {
      Process p = new ProcessBuilder(System.getProperty("java.home") + "/bin/java",
          "-Djava.awt.headless=true", "-cp", System.getProperty("java.class.path"),
          NativeOcrCodefontCaller.class.getName(), "--draw-word", "" + w, "" + h)
          .redirectError(ProcessBuilder.Redirect.INHERIT).start();
      byte[] bytes = p.getInputStream().readAllBytes();
      p.waitFor(60, TimeUnit.SECONDS);
      if (p.exitValue() != 0 || bytes.length != w * h * 4) {
        throw new IllegalStateException("drawing the word failed");
      }
      int[] out = new int[w * h];
      java.nio.ByteBuffer.wrap(bytes).asIntBuffer().get(out);
      return out;
    } catch (Exception e) {
      throw new IllegalStateException(e);
    }
  }

  /** Writes the word's ARGB pixels, row by row, big-endian, to standard output. */
  static void drawWord(int w, int h) throws Exception {
    BufferedImage drawn = new BufferedImage(w, h, BufferedImage.TYPE_INT_ARGB);
    Graphics2D g = drawn.createGraphics();
    g.setColor(Color.WHITE);
    g.fillRect(0, 0, w, h);
    g.setRenderingHint(RenderingHints.KEY_ANTIALIASING, RenderingHints.VALUE_ANTIALIAS_OFF);
    g.setRenderingHint(RenderingHints.KEY_TEXT_ANTIALIASING,
        RenderingHints.VALUE_TEXT_ANTIALIAS_OFF);
    g.setFont(Font.createFont(Font.TRUETYPE_FONT,
        new File("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")).deriveFont(28f));
    g.setColor(Color.BLACK);
    g.drawString("CODE", 12, 36);
    g.dispose();
    java.nio.ByteBuffer out = java.nio.ByteBuffer.allocate(w * h * 4);
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) out.putInt(drawn.getRGB(x, y));
    }
    System.out.write(out.array());
    System.out.flush();
  }

  static void checkPage(Checks checks, String what, TextImage image, Line[] lines, int[] tops) {
    checks.equal(0, image.getQueryMetaResults().getStatusCode(), what + ": status");
    checks.equal(lines.length, image.getLinesCount(), what + ": lines");
    if (image.getLinesCount() != lines.length) return;
    for (int i = 0; i < lines.length; i++) {
      LineBox got = image.getLines(i);
      String at = what + ": line " + i;
      checks.equal(lines[i].text, got.getUtf8String(), at + " text");
      int g = 0;
      for (WordBox word : got.getWordsList()) {
        int n = word.getUtf8String().length();
        if (g + n > lines[i].glyphs.size()) {
          checks.check(false, at + ": more glyphs than drawn");
          return;
        }
        int x0 = X0 + lines[i].glyphs.get(g)[0];
        int x1 = X0 + lines[i].glyphs.get(g + n - 1)[1];
        BoundingBox b = word.getBox();
        // A word after a blank may start on the white column before it.
        checks.check(b.getLeft() >= x0 - GLYPH_GAP && b.getLeft() + b.getWidth() <= x1,
            at + " word '" + word.getUtf8String() + "' [" + b.getLeft() + ", "
                + (b.getLeft() + b.getWidth()) + ") within [" + x0 + ", " + x1 + ")");
        checks.check(b.getTop() >= tops[i] && b.getTop() + b.getHeight() <= tops[i] + HEIGHT,
            at + " word '" + word.getUtf8String() + "' within the line's rows");
        g += n;
      }
      checks.equal(lines[i].glyphs.size(), g, at + ": every glyph in a word");
    }
  }

  static void fill(Bitmap bitmap, int color) {
    for (int y = 0; y < bitmap.getHeight(); y++) {
      for (int x = 0; x < bitmap.getWidth(); x++) bitmap.setPixel(x, y, color);
    }
  }

  static void draw(Bitmap bitmap, Line line, int left, int top) {
    for (int y = 0; y < HEIGHT; y++) {
      for (int x = 0; x < line.width; x++) {
        if (line.ink[y][x]) bitmap.setPixel(left + x, top + y, 0xff000000);
      }
    }
  }

  static BoundingBox box(int left, int top, int width, int height) {
    return BoundingBox.newBuilder().setLeft(left).setTop(top).setWidth(width).setHeight(height)
        .build();
  }

  static TextImage parse(byte[] bytes) {
    try {
      return TextImage.parseFrom(bytes);
    } catch (InvalidProtocolBufferException e) {
      throw new IllegalStateException(e);
    }
  }

  static boolean decodes(byte[] bytes) {
    try {
      File in = File.createTempFile("ocr_codefont", ".bin");
      in.deleteOnExit();
      Files.write(in.toPath(), bytes);
      Process p = new ProcessBuilder(Checks.property("calyra.tool.protoc"),
          "-I" + Checks.property("calyra.source"), "--decode=ocr.scene.TextImage",
          "ocr/scene/proto/image_portable.proto")
          .redirectInput(in).redirectErrorStream(true).start();
      String text = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
      p.waitFor(60, TimeUnit.SECONDS);
      return p.exitValue() == 0 && text.contains("utf8_string");
    } catch (Exception e) {
      throw new IllegalStateException(e);
    }
  }
}
