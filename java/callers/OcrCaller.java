package callers;

import android.graphics.Bitmap;
import cam.jni.NativeOcr;
import com.google.protobuf.ByteString;
import com.google.protobuf.InvalidProtocolBufferException;
import java.awt.image.BufferedImage;
import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.List;
import java.util.function.Supplier;
import java.util.stream.Stream;
import javax.imageio.ImageIO;
import ocr.scene.ComputeResourceOuterClass.ComputeResourcePreferences;
import ocr.scene.EngineSettings.OcrEngineMeasurements;
import ocr.scene.ImagePortable.BoundingBox;
import ocr.scene.ImagePortable.DetectionBox;
import ocr.scene.ImagePortable.DetectionBoxes;
import ocr.scene.ImagePortable.LineBox;
import ocr.scene.ImagePortable.TextBox;
import ocr.scene.ImagePortable.TextImage;

/**
 * Both OCR roads end to end on the shipped libocr, through all 30 native
 * methods with live engines: the code-font road reads its page exactly, and
 * the main road (line detector, segmentation, batch classification, pairwise
 * beam search with the language model and word list) reads the pages the
 * build rendered (held-out text with capitals, digits and punctuation, none
 * of it in the models' training text), from a bitmap and from raw RGBA data,
 * within the character error rate guard, and alike without batch
 * classification.
 *
 * <p>With "--demo LATIN_DIR CODEFONT_DIR PAGE.png TRUTH.txt CODEFONT_TEXT" it
 * reads one page and one code-font line and prints their text and rates.
 *
 * <p>With "--eval LATIN_DIR LIST OUT_DIR" it reads each PNG page named in the
 * file LIST (one path a line) through the main road, writes its text to
 * OUT_DIR/NAME.libocr.txt and prints "page\tPATH\tMS" with the time of the
 * recognition call, for the evaluation tool.
 */
public final class OcrCaller {
  /** The regression guard on the main road's rate over all pages. */
  static final double MAX_CER = 0.10;

  /** The rate's text normalisation: lines trimmed, whitespace runs as one space. */
  static int[] normalize(String text) {
    List<String> lines = new ArrayList<>();
    for (String line : text.split("\n", -1)) {
      String clean = line.replaceAll("[ \\t\\r\\f\\u000B\\u00A0]+", " ").trim();
      if (!clean.isEmpty()) lines.add(clean);
    }
    return String.join("\n", lines).codePoints().toArray();
  }

  static long editDistance(int[] a, int[] b) {
    long[] row = new long[b.length + 1];
    for (int j = 0; j <= b.length; j++) row[j] = j;
    for (int i = 1; i <= a.length; i++) {
      long diagonal = row[0];
      row[0] = i;
      for (int j = 1; j <= b.length; j++) {
        long up = row[j];
        row[j] = Math.min(Math.min(row[j] + 1, row[j - 1] + 1),
            diagonal + (a[i - 1] == b[j - 1] ? 0 : 1));
        diagonal = up;
      }
    }
    return row[b.length];
  }

  /** {errors, true code points} of a read against its truth. */
  static long[] errors(String recognised, String truth) {
    int[] t = normalize(truth);
    return new long[] {editDistance(normalize(recognised), t), t.length};
  }

  static double rate(long[] e) {
    return e[1] > 0 ? (double) e[0] / e[1] : (e[0] > 0 ? 1.0 : 0.0);
  }

  /** A page read from a PNG: its bitmap and its pixels as RGBA bytes (format 1). */
  static final class PageImage {
    final Bitmap bitmap;
    final byte[] rgba;
    final int width;
    final int height;

    PageImage(File png) throws IOException {
      BufferedImage image = ImageIO.read(png);
      width = image.getWidth();
      height = image.getHeight();
      bitmap = Bitmap.createBitmap(width, height, Bitmap.Config.ARGB_8888);
      rgba = new byte[width * height * 4];
      boolean grey = image.getType() == BufferedImage.TYPE_BYTE_GRAY;
      for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
          // A grey PNG's samples as they are: getRGB would pass them
          // through a colour-space conversion and change the page.
          int argb = grey
              ? 0xff000000 | image.getRaster().getSample(x, y, 0) * 0x010101
              : image.getRGB(x, y);
          bitmap.setPixel(x, y, argb);
          int o = (y * width + x) * 4;
          rgba[o] = (byte) (argb >> 16);
          rgba[o + 1] = (byte) (argb >> 8);
          rgba[o + 2] = (byte) argb;
          rgba[o + 3] = (byte) (argb >> 24);
        }
      }
    }
  }

  static String text(TextImage image) {
    StringBuilder out = new StringBuilder();
    for (LineBox line : image.getLinesList()) {
      if (out.length() > 0) out.append('\n');
      out.append(line.getUtf8String());
    }
    return out.toString();
  }

  static TextImage parse(byte[] bytes) {
    return NativeOcrCodefontCaller.parse(bytes);
  }

  static DetectionBoxes parseDetections(byte[] bytes) {
    try {
      return DetectionBoxes.parseFrom(bytes);
    } catch (InvalidProtocolBufferException e) {
      throw new IllegalStateException(e);
    }
  }

  static String read(Path file) {
    try {
      return new String(Files.readAllBytes(file), StandardCharsets.UTF_8);
    } catch (IOException e) {
      throw new IllegalStateException(e);
    }
  }

  static final byte[] NO_ASSIST =
      TextImage.newBuilder().setImageData(ByteString.EMPTY).build().toByteArray();
  static final byte[] NO_DETECTIONS = DetectionBoxes.getDefaultInstance().toByteArray();

  /** The code-font page of NativeOcrCodefontCaller, read with its detections. */
  static String readCodefont(String[] texts) {
    NativeOcrCodefontCaller.Line[] lines = new NativeOcrCodefontCaller.Line[texts.length];
    int w = 0;
    for (int i = 0; i < texts.length; i++) {
      lines[i] = new NativeOcrCodefontCaller.Line(texts[i]);
      w = Math.max(w, lines[i].width + 2 * NativeOcrCodefontCaller.X0);
    }
    int h = 8 + 32 * texts.length;
    Bitmap page = Bitmap.createBitmap(w, h, Bitmap.Config.ARGB_8888);
    NativeOcrCodefontCaller.fill(page, 0xffffffff);
    DetectionBoxes.Builder detections = DetectionBoxes.newBuilder();
    for (int i = 0; i < texts.length; i++) {
      int top = 8 + 32 * i;
      NativeOcrCodefontCaller.draw(page, lines[i], NativeOcrCodefontCaller.X0, top);
      detections.addDetectionBoxes(DetectionBox.newBuilder()
          .setBox(NativeOcrCodefontCaller.box(NativeOcrCodefontCaller.X0, top, lines[i].width,
              NativeOcrCodefontCaller.HEIGHT))
          .setConfidence(1));
    }
    return text(parse(NativeOcr.nativeRecognizeWithBoxAndAssistAndDetections(page, 0, 0, 0, 0, w,
        h, NO_ASSIST, detections.build().toByteArray())));
  }

  static void demo(String[] args) throws Exception {
    System.load(Checks.library("libocr"));
    String latin = args[1];
    String codefont = args[2];
    PageImage page = new PageImage(new File(args[3]));
    String truth = read(Path.of(args[4]));
    if (!NativeOcr.nativeInitializeWithConfig(latin, "latin_script_glossar")) {
      System.out.println("cannot start the main road from " + latin);
      System.exit(1);
    }
    String got = text(parse(NativeOcr.nativeRecognize(page.bitmap)));
    long[] e = errors(got, truth);
    System.out.println("page " + args[3] + ":\n" + got);
    System.out.printf("page CER %.4f (%d / %d)%n", rate(e), e[0], e[1]);
    if (!NativeOcr.nativeInitializeWithConfig(codefont, "latin_script_legacy")) {
      System.out.println("cannot start the code-font road from " + codefont);
      System.exit(1);
    }
    String line = readCodefont(new String[] {args[5]});
    long[] c = errors(line, args[5]);
    System.out.println("code-font line:\n" + line);
    System.out.printf("code-font CER %.4f (%d / %d)%n", rate(c), c[0], c[1]);
    NativeOcr.nativeDeinitialize();
  }

  static void eval(String[] args) throws Exception {
    System.load(Checks.library("libocr"));
    if (!NativeOcr.nativeInitializeWithConfig(args[1], "latin_script_glossar")) {
      System.out.println("cannot start the main road from " + args[1]);
      System.exit(1);
    }
    Path out = Path.of(args[3]);
    for (String line : read(Path.of(args[2])).split("\n")) {
      if (line.isEmpty()) continue;
      PageImage page = new PageImage(new File(line));
      long start = System.nanoTime();
      byte[] result = NativeOcr.nativeRecognize(page.bitmap);
      double ms = (System.nanoTime() - start) / 1e6;
      String name = Path.of(line).getFileName().toString().replaceFirst("\\.png$", "");
      Files.write(out.resolve(name + ".libocr.txt"),
          text(parse(result)).getBytes(StandardCharsets.UTF_8));
      System.out.printf("page\t%s\t%.2f%n", line, ms);
    }
    NativeOcr.nativeDeinitialize();
  }

  static final int MAX = Integer.MAX_VALUE;
  static final int MIN = Integer.MIN_VALUE;
  static final String NO_IMAGE = "Failed to create image from pixels";

  static byte[] detections(int[] b, float angle) {
    return DetectionBoxes.newBuilder().addDetectionBoxes(DetectionBox.newBuilder()
        .setBox(BoundingBox.newBuilder().setLeft(b[0]).setTop(b[1]).setWidth(b[2])
            .setHeight(b[3]).setAngle(angle))).build().toByteArray();
  }

  /**
   * Every native of libocr that takes a box, rectangle, downscale, rotation
   * or size, called with hostile values on the main road: each answers a
   * clear error (or reads, where the value is one the call defines), the
   * process lives, and the page reads as before afterwards.
   */
  static void hostileArguments(Checks checks, PageImage page, String pageText) {
    final int w = 120;
    final int h = 60;
    Bitmap blank = Bitmap.createBitmap(w, h, Bitmap.Config.ARGB_8888);
    byte[] rgba = new byte[w * h * 4];
    // {name, call, expected code, expected message (null: any)}.
    List<Object[]> rows = new ArrayList<>();
    int[][] rects = {
        {0, 0, 0, 0}, {0, 0, -5, 20}, {0, 0, 20, -5}, {-5, 0, 20, 20}, {0, -5, 20, 20},
        {w, 0, 10, 10}, {0, h, 10, 10}, {MAX, MAX, MAX, MAX}, {MIN, MIN, MIN, MIN},
        {10, 10, MIN, 5}, {-MAX, 0, MAX, h},
    };
    for (int[] r : rects) {
      String k = java.util.Arrays.toString(r);
      rows.add(new Object[] {"box " + k, (Supplier<byte[]>) () ->
          NativeOcr.nativeRecognizeWithBox(blank, r[0], r[1], r[2], r[3]), 3, NO_IMAGE});
      rows.add(new Object[] {"raw box " + k, (Supplier<byte[]>) () ->
          NativeOcr.nativeRecognizeRawDataWithBoxAndAssist(rgba, 1, w, h, 0, 0, r[0], r[1], r[2],
              r[3], null), 3, NO_IMAGE});
      rows.add(new Object[] {"detection box " + k, (Supplier<byte[]>) () ->
          NativeOcr.nativeDetectTextLines(blank, 0, 0, r[0], r[1], r[2], r[3]), 3, NO_IMAGE});
      rows.add(new Object[] {"raw detection box " + k, (Supplier<byte[]>) () ->
          NativeOcr.nativeDetectTextLinesFromRawData(rgba, 1, w, h, 0, 0, r[0], r[1], r[2], r[3]),
          3, NO_IMAGE});
    }
    // A box past the right and bottom edges is cut to the image.
    rows.add(new Object[] {"box past the edges", (Supplier<byte[]>) () ->
        NativeOcr.nativeRecognizeWithBox(blank, 0, 0, MAX, MAX), 0, ""});
    for (int s : new int[] {-1, 7, 31, 32, MAX, MIN}) {
      rows.add(new Object[] {"downscale " + s, (Supplier<byte[]>) () ->
          NativeOcr.nativeRecognizeWithBoxAndAssistAndDetections(blank, s, 0, 0, 0, w, h, null,
              null), 3, NO_IMAGE});
      rows.add(new Object[] {"raw downscale " + s, (Supplier<byte[]>) () ->
          NativeOcr.nativeRecognizeRawDataWithBox(rgba, 1, w, h, s, 0, 0, 0, w, h), 3, NO_IMAGE});
      rows.add(new Object[] {"detection downscale " + s, (Supplier<byte[]>) () ->
          NativeOcr.nativeDetectTextLinesFromRawData(rgba, 1, w, h, s, 0, 0, 0, w, h), 3,
          NO_IMAGE});
    }
    // Only the rotation's two low bits count.
    for (int r : new int[] {MIN, MAX, -1, 5}) {
      rows.add(new Object[] {"rotation " + r, (Supplier<byte[]>) () ->
          NativeOcr.nativeRecognizeWithBoxAndAssistAndDetections(blank, 0, r, 0, 0, w, h, null,
              null), 0, ""});
    }
    int[][] sizes = {{0, h}, {w, 0}, {-w, h}, {w, -h}, {MAX, MAX}, {MIN, MIN}, {65536, 65536},
        {w + 1, h}};
    for (int[] z : sizes) {
      String k = java.util.Arrays.toString(z);
      for (int f : new int[] {1, 8, 17, -1}) {
        rows.add(new Object[] {"raw size " + k + " format " + f, (Supplier<byte[]>) () ->
            NativeOcr.nativeRecognizeRawDataWithBoxAndAssistAndDetections(rgba, f, z[0], z[1], 0,
                0, 0, 0, w, h, null, null), 3, NO_IMAGE});
      }
      rows.add(new Object[] {"raw detection size " + k, (Supplier<byte[]>) () ->
          NativeOcr.nativeDetectTextLinesFromRawData(rgba, 1, z[0], z[1], 0, 0, 0, 0, w, h), 3,
          NO_IMAGE});
    }
    // Detections that cannot be cut: a line to read that could not be read.
    int[][] unusable = {
        {5, 0, 0, 0}, {0, 0, 0, 0}, {5, 5, 0, 10}, {5, 5, 10, 0}, {5, 5, -3, 10}, {5, 5, 10, -3},
        {-5, -5, 3, 3}, {150, 50, 100, 100}, {w, h, 10, 10}, {MIN, MIN, MAX, MAX},
        {MAX, MAX, MAX, MAX}, {-MAX, 5, MAX, 10},
    };
    for (int[] d : unusable) {
      for (float angle : new float[] {0, 90, 45, -30, Float.NaN, Float.POSITIVE_INFINITY}) {
        String k = java.util.Arrays.toString(d) + " at " + angle;
        rows.add(new Object[] {"detection " + k, (Supplier<byte[]>) () ->
            NativeOcr.nativeRecognizeWithBoxAndAssistAndDetections(blank, 0, 0, 0, 0, w, h, null,
                detections(d, angle)), 13, null});
      }
      rows.add(new Object[] {"raw detection " + java.util.Arrays.toString(d),
          (Supplier<byte[]>) () -> NativeOcr.nativeRecognizeRawDataWithBoxAndAssistAndDetections(
              rgba, 1, w, h, 1, 1, 0, 0, w, h, null, detections(d, 0)), 13, null});
    }
    for (float angle : new float[] {Float.NaN, Float.NEGATIVE_INFINITY}) {
      rows.add(new Object[] {"detection turned by " + angle, (Supplier<byte[]>) () ->
          NativeOcr.nativeRecognizeWithBoxAndAssistAndDetections(blank, 0, 0, 0, 0, w, h, null,
              detections(new int[] {10, 10, 50, 20}, angle)), 13, null});
    }
    // Assist boxes are hints: hostile ones are not read, and not an error.
    for (int[] d : unusable) {
      TextImage assist = TextImage.newBuilder().setImageData(ByteString.EMPTY)
          .addAssistBoxes(TextBox.newBuilder().setText("ab").setBox(BoundingBox.newBuilder()
              .setLeft(d[0]).setTop(d[1]).setWidth(d[2]).setHeight(d[3])))
          .build();
      rows.add(new Object[] {"assist box " + java.util.Arrays.toString(d),
          (Supplier<byte[]>) () -> NativeOcr.nativeRecognizeWithBoxAndAssistAndDetections(blank, 0,
              0, 0, 0, w, h, assist.toByteArray(), null), 0, ""});
    }

    for (Object[] row : rows) {
      String what = (String) row[0];
      @SuppressWarnings("unchecked")
      byte[] bytes = ((Supplier<byte[]>) row[1]).get();
      boolean detection = what.startsWith("detection box") || what.startsWith("raw detection box")
          || what.startsWith("detection downscale") || what.startsWith("raw detection size");
      ocr.scene.ImagePortable.QueryMetaResults meta;
      int found;
      if (detection) {
        DetectionBoxes d = parseDetections(bytes);
        meta = d.getQueryMetaResults();
        found = d.getDetectionBoxesCount();
      } else {
        TextImage t = parse(bytes);
        meta = t.getQueryMetaResults();
        found = t.getLinesCount();
      }
      checks.equal(row[2], meta.getStatusCode(), what + ": code");
      if (row[3] != null) checks.equal(row[3], meta.getStatusMessage(), what + ": message");
      checks.equal(0, found, what + ": nothing found");
    }
    checks.equal(0, blank.lockCount(), "hostile calls: bitmap unlocked");

    // Thread counts and the detector's size limit out of range: clamped or
    // taken, and a recognition still answers.
    for (int n : new int[] {MIN, -1, 0, MAX}) {
      NativeOcr.nativeSetNumThreads(n);
      int got = NativeOcr.nativeGetNumThreads();
      checks.check(got >= 0 && got <= 4 * Runtime.getRuntime().availableProcessors(),
          "threads " + n + " clamped: " + got);
      checks.equal(0, parse(NativeOcr.nativeRecognize(blank)).getQueryMetaResults()
          .getStatusCode(), "threads " + n + ": recognition answers");
    }
    NativeOcr.nativeSetNumThreads(3);
    int limit = NativeOcr.nativeGetDetectorMaxImageSize();
    // {limit, code}: none of 0 or below; a limit of one pixel leaves the
    // detector a frame where no text can be found, and says so.
    int[][] limits = {{MIN, 0}, {-1, 0}, {0, 0}, {1, 11}, {MAX, 0}};
    for (int[] n : limits) {
      NativeOcr.nativeSetDetectorMaxImageSize(n[0]);
      ocr.scene.ImagePortable.QueryMetaResults meta =
          parse(NativeOcr.nativeRecognize(blank)).getQueryMetaResults();
      checks.equal(n[1], meta.getStatusCode(), "detector size " + n[0] + ": code");
      checks.check((n[1] == 0) == meta.getStatusMessage().isEmpty(),
          "detector size " + n[0] + ": a message with the error: " + meta.getStatusMessage());
    }
    NativeOcr.nativeSetDetectorMaxImageSize(limit);

    // The preferences' thread count is handed to the engine's parts at each
    // request, unclamped: their pools must bound it themselves.
    try {
      byte[] defaults = NativeOcr.nativeGetDefaultComputeResourcePreferences();
      ComputeResourcePreferences available = ComputeResourcePreferences.parseFrom(
          NativeOcr.nativeGetAvailableComputeResources());
      for (int n : new int[] {MIN, -1, 100000, MAX}) {
        NativeOcr.nativeSetComputeResourcePreferences(
            available.toBuilder().setNumThreads(n).build().toByteArray());
        checks.equal(0, parse(NativeOcr.nativeRecognize(blank)).getQueryMetaResults()
            .getStatusCode(), "preferred threads " + n + ": recognition answers");
        if (pageText != null) {
          checks.equal(pageText, text(parse(NativeOcr.nativeRecognize(page.bitmap))),
              "preferred threads " + n + ": the page reads as before");
        }
      }
      NativeOcr.nativeSetComputeResourcePreferences(defaults);
    } catch (InvalidProtocolBufferException e) {
      throw new IllegalStateException(e);
    }

    // Given the page's own lines and a detection that cannot be cut, the
    // lines read as without it; and the page reads as before once the
    // hostile calls are over.
    if (pageText == null) return;
    DetectionBoxes own = parseDetections(NativeOcr.nativeDetectTextLines(page.bitmap, 0, 0, 0, 0,
        page.width, page.height));
    checks.check(own.getDetectionBoxesCount() > 0, "the page's lines detected");
    TextImage alone = parse(NativeOcr.nativeRecognizeWithBoxAndAssistAndDetections(page.bitmap, 0,
        0, 0, 0, page.width, page.height, null,
        DetectionBoxes.newBuilder().addAllDetectionBoxes(own.getDetectionBoxesList()).build()
            .toByteArray()));
    checks.check(!text(alone).isEmpty(), "the page's own lines read");
    for (float angle : new float[] {0, Float.NaN}) {
      DetectionBoxes given = DetectionBoxes.newBuilder()
          .addAllDetectionBoxes(own.getDetectionBoxesList())
          .addDetectionBoxes(DetectionBox.newBuilder().setBox(
              BoundingBox.newBuilder().setLeft(5).setTop(0).setWidth(0).setHeight(0)
                  .setAngle(angle)))
          .build();
      TextImage beside = parse(NativeOcr.nativeRecognizeWithBoxAndAssistAndDetections(page.bitmap,
          0, 0, 0, 0, page.width, page.height, null, given.toByteArray()));
      checks.equal(0, beside.getQueryMetaResults().getStatusCode(),
          "a detection of no area at " + angle + " beside the page's lines: code");
      checks.equal(text(alone), text(beside),
          "a detection of no area at " + angle + " beside the page's lines: their text");
    }
    checks.equal(pageText, text(parse(NativeOcr.nativeRecognize(page.bitmap))),
        "the page reads as before after the hostile calls");
  }

  public static void main(String[] args) throws Exception {
    if (args.length == 4 && args[0].equals("--eval")) {
      eval(args);
      return;
    }
    if (args.length == 6 && args[0].equals("--demo")) {
      demo(args);
      return;
    }
    System.load(Checks.library("libocr"));
    Checks checks = new Checks();
    String codefont = Checks.property("calyra.codefont.dir");
    Path latinBuilt = Path.of(Checks.property("calyra.latin.dir"));
    String nobatch = Checks.property("calyra.latin.nobatch.dir");
    int numPages = Integer.parseInt(Checks.property("calyra.latin.pages"));

    // The main road from a copy of its directory: removing the configuration
    // afterwards shows that switching takes the cached engines.
    Path latinCopy = Checks.scratchDir("ocr_e2e_latin");
    try (Stream<Path> files = Files.list(latinBuilt)) {
      for (Path f : (Iterable<Path>) files::iterator) {
        Files.copy(f, latinCopy.resolve(f.getFileName()), StandardCopyOption.REPLACE_EXISTING);
      }
    }
    String latin = latinCopy.toString();
    List<PageImage> pages = new ArrayList<>();
    List<String> truths = new ArrayList<>();
    for (int p = 1; p <= numPages; p++) {
      pages.add(new PageImage(latinCopy.resolve("page_" + p + ".png").toFile()));
      truths.add(read(latinCopy.resolve("page_" + p + ".txt")));
    }

    checks.run("the code-font road", () -> {
      checks.check(NativeOcr.nativeInitializeWithConfig(codefont, "latin_script_legacy"),
          "code-font engine by label");
      String[] texts = {"hello world", "code font 42", "abc xyz 0123456789"};
      String got = readCodefont(texts);
      long[] e = errors(got, String.join("\n", texts));
      System.out.printf("code-font page: CER %.4f%n", rate(e));
      checks.equal(0L, e[0], "code-font page read exactly: " + got);
    });

    checks.run("start and switch", () -> {
      checks.check(NativeOcr.nativeInitializeWithConfig(latin, "latin_script_glossar"),
          "main road by label");
      checks.check(NativeOcr.nativeInitializeWithTypeAndResult(latin, 1), "main road by type 1");
      checks.check(NativeOcr.nativeInitializeWithResult(latin), "main road by path");
      try {
        Files.delete(latinCopy.resolve("upstroke_engine_0.3.bincfg"));
      } catch (IOException e) {
        throw new IllegalStateException(e);
      }
      checks.check(NativeOcr.nativeSetEngineConfig("latin_script_legacy"),
          "switch to the cached code-font engine");
      checks.check(NativeOcr.nativeSetEngineType(1), "switch to the cached engine of type 1");
      checks.check(NativeOcr.nativeSetEngineConfig("latin_script_glossar"),
          "switch to the cached engine of the label");
      checks.check(!NativeOcr.nativeSetEngineConfig("latin_script"),
          "a label not loaded before needs its file");
      checks.check(NativeOcr.nativeSetEngineConfig("latin_script_glossar"),
          "back to the main road");
    });

    checks.run("detection", () -> {
      for (int p = 0; p < numPages; p++) {
        PageImage page = pages.get(p);
        int want = truths.get(p).split("\n").length;
        DetectionBoxes a = parseDetections(NativeOcr.nativeDetectTextLines(page.bitmap, 0, 0, 0,
            0, page.width, page.height));
        DetectionBoxes b = parseDetections(NativeOcr.nativeDetectTextLinesFromRawData(page.rgba, 1,
            page.width, page.height, 0, 0, 0, 0, page.width, page.height));
        checks.equal(0, a.getQueryMetaResults().getStatusCode(), "page " + (p + 1) + " status");
        checks.equal(want, a.getDetectionBoxesCount(), "page " + (p + 1) + " bitmap detections");
        checks.equal(want, b.getDetectionBoxesCount(), "page " + (p + 1) + " raw detections");
        checks.equal(0, page.bitmap.lockCount(), "bitmap unlocked");
      }
    });

    List<String> batchTexts = new ArrayList<>();
    List<TextImage> firstPage = new ArrayList<>();
    checks.run("the main road's pages", () -> {
      long[] all = {0, 0};
      for (int p = 0; p < numPages; p++) {
        PageImage page = pages.get(p);
        int w = page.width;
        int h = page.height;
        TextImage image = parse(NativeOcr.nativeRecognize(page.bitmap));
        if (p == 0) firstPage.add(image);
        String got = text(image);
        batchTexts.add(got);
        long[] e = errors(got, truths.get(p));
        all[0] += e[0];
        all[1] += e[1];
        System.out.printf("page %d: CER %.4f%n%s%n", p + 1, rate(e), got);
        checks.equal(0, image.getQueryMetaResults().getStatusCode(), "page status");
        String raw = text(parse(NativeOcr.nativeRecognizeRawDataWithBox(page.rgba, 1, w, h, 0, 0,
            0, 0, w, h)));
        checks.equal(got, raw, "page " + (p + 1) + ": raw data (format 1) reads alike");
        checks.equal(got, text(parse(NativeOcr.nativeRecognizeWithBox(page.bitmap, 0, 0, w, h))),
            "page " + (p + 1) + ": with the whole box");
        checks.equal(got, text(parse(NativeOcr.nativeRecognizeWithBoxAndAssistAndDetections(
            page.bitmap, 0, 0, 0, 0, w, h, NO_ASSIST, NO_DETECTIONS))),
            "page " + (p + 1) + ": with no assist and no detections");
        checks.equal(got, text(parse(NativeOcr.nativeRecognizeRawDataWithBoxAndAssist(page.rgba,
            1, w, h, 0, 0, 0, 0, w, h, NO_ASSIST))), "page " + (p + 1) + ": raw, no assist");
        checks.equal(got, text(parse(NativeOcr.nativeRecognizeRawDataWithBoxAndAssistAndDetections(
            page.rgba, 1, w, h, 0, 0, 0, 0, w, h, NO_ASSIST, NO_DETECTIONS))),
            "page " + (p + 1) + ": raw, no assist, no detections");
      }
      System.out.printf("all pages: CER %.4f (%d / %d)%n", rate(all), all[0], all[1]);
      checks.check(rate(all) <= MAX_CER, "main-road CER " + rate(all) + " within " + MAX_CER);
    });

    checks.run("hostile boxes, rectangles, sizes and turns", () -> hostileArguments(checks,
        pages.get(0), batchTexts.isEmpty() ? null : batchTexts.get(0)));

    checks.run("corrections", () -> {
      if (firstPage.isEmpty()) return;
      TextImage image = firstPage.get(0);
      String[] want = truths.get(0).split("\n");
      TextImage.Builder corrections = TextImage.newBuilder().setImageData(ByteString.EMPTY);
      for (int i = 0; i < image.getLinesCount() && i < want.length; i++) {
        corrections.addAssistBoxes(TextBox.newBuilder().setBox(image.getLines(i).getBox())
            .setText(want[i]));
      }
      TextImage lines = TextImage.newBuilder().setImageData(ByteString.EMPTY)
          .addAllLines(image.getLinesList()).build();
      TextImage fixed = parse(NativeOcr.nativeApplyCorrections(lines.toByteArray(),
          corrections.build().toByteArray()));
      checks.equal(image.getLinesCount(), fixed.getLinesCount(), "corrections keep the lines");
      long before = errors(text(image), truths.get(0))[0];
      long after = errors(text(fixed), truths.get(0))[0];
      System.out.printf("corrections: %d errors before, %d after%n", before, after);
      checks.check(after <= before, "corrections do not add errors");
      if (before > 0) checks.check(after < before, "corrections mend the page");
      for (int i = 0; i < fixed.getLinesCount(); i++) {
        checks.equal(image.getLines(i).getBox(), fixed.getLines(i).getBox(),
            "line " + i + " keeps its box");
      }
    });

    checks.run("statistics", () -> {
      NativeOcr.nativeStartEngineStats();
      PageImage page = pages.get(0);
      NativeOcr.nativeRecognize(page.bitmap);
      NativeOcr.nativeRecognize(page.bitmap);
      OcrEngineMeasurements stats;
      try {
        stats = OcrEngineMeasurements.parseFrom(NativeOcr.nativeGetEngineStats());
      } catch (InvalidProtocolBufferException e) {
        throw new IllegalStateException(e);
      }
      checks.equal(2, stats.getRuns(), "two requests counted");
      checks.check(stats.getTotalTimeMs() > 0, "time counted");
      NativeOcr.nativeStopEngineStats();
      checks.equal(0, NativeOcr.nativeGetEngineStats().length, "no statistics once stopped");
    });

    checks.run("settings", () -> {
      NativeOcr.nativeSetNumThreads(3);
      checks.equal(3, NativeOcr.nativeGetNumThreads(), "thread count read back");
      int limit = NativeOcr.nativeGetDetectorMaxImageSize();
      checks.check(limit > 0, "the line detector has a limit: " + limit);
      NativeOcr.nativeSetDetectorMaxImageSize(640);
      checks.equal(640, NativeOcr.nativeGetDetectorMaxImageSize(), "the line detector's limit set");
      NativeOcr.nativeSetDetectorMaxImageSize(limit);
      try {
        ComputeResourcePreferences defaults = ComputeResourcePreferences.parseFrom(
            NativeOcr.nativeGetDefaultComputeResourcePreferences());
        ComputeResourcePreferences available = ComputeResourcePreferences.parseFrom(
            NativeOcr.nativeGetAvailableComputeResources());
        checks.check(available.getResourcesCount() >= 1, "a compute resource is available");
        ComputeResourcePreferences wanted = available.toBuilder().setNumThreads(2).build();
        NativeOcr.nativeSetComputeResourcePreferences(wanted.toByteArray());
        ComputeResourcePreferences now = ComputeResourcePreferences.parseFrom(
            NativeOcr.nativeGetComputeResourcePreferences());
        checks.equal(2, now.getNumThreads(), "preferences read back");
        NativeOcr.nativeSetComputeResourcePreferences(defaults.toByteArray());
      } catch (InvalidProtocolBufferException e) {
        throw new IllegalStateException(e);
      }
      NativeOcr.nativeSetTracewellTracingEnabled(true);
      NativeOcr.nativeRecognize(pages.get(0).bitmap);
      NativeOcr.nativeSetTracewellTracingEnabled(false);
      checks.equal(-1, NativeOcr.nativeMosaroAcquireWakelock(), "no co-processor: acquire");
      checks.equal(-1, NativeOcr.nativeMosaroReleaseWakelock(), "no co-processor: release");
    });

    checks.run("processing off and on", () -> {
      NativeOcr.nativeSetEnableProcessing(false);
      TextImage off = parse(NativeOcr.nativeRecognize(pages.get(0).bitmap));
      checks.equal(1, off.getQueryMetaResults().getStatusCode(), "off: cancelled");
      NativeOcr.nativeSetEnableProcessing(true);
      checks.equal(batchTexts.isEmpty() ? "" : batchTexts.get(0),
          text(parse(NativeOcr.nativeRecognize(pages.get(0).bitmap))), "on again: same text");
    });

    checks.run("without batch classification", () -> {
      checks.check(NativeOcr.nativeInitializeWithTypeAndResult(nobatch, 0),
          "the engine without batch classification by type 0");
      for (int p = 0; p < numPages && p < batchTexts.size(); p++) {
        checks.equal(batchTexts.get(p), text(parse(NativeOcr.nativeRecognize(pages.get(p).bitmap))),
            "page " + (p + 1) + " reads alike");
      }
    });

    checks.run("after deinitialisation", () -> {
      NativeOcr.nativeDeinitialize();
      checks.equal(0, NativeOcr.nativeMosaroAcquireWakelock(), "acquire");
      checks.equal(0, NativeOcr.nativeMosaroReleaseWakelock(), "release");
      checks.equal(-1, NativeOcr.nativeGetNumThreads(), "threads");
      checks.equal(-1, NativeOcr.nativeGetDetectorMaxImageSize(), "detector size");
      checks.equal(0, NativeOcr.nativeGetEngineStats().length, "stats");
      checks.equal(0, NativeOcr.nativeGetComputeResourcePreferences().length, "preferences");
      TextImage image = parse(NativeOcr.nativeRecognize(pages.get(0).bitmap));
      checks.equal(9, image.getQueryMetaResults().getStatusCode(), "recognition: no engine");
      checks.check(!NativeOcr.nativeSetEngineConfig("latin_script_glossar"),
          "the cache went with the engines");
    });

    checks.run("damaged model files", () -> {
      // Each file as an interrupted copy leaves it: cut short, or empty. The
      // engine refuses to start, and the process lives to say so.
      String[][] damages = {{"glyphs.graph", "half"}, {"glyphs.graph", "empty"},
          {"en.flatarraytrie", "half"}, {"glyphs.graph.info", "empty"},
          {"glossar_detector.bin", "empty"}};
      for (String[] d : damages) {
        Path dir = null;
        try {
          dir = Checks.scratchDir("ocr_damaged");
          try (Stream<Path> files = Files.list(latinBuilt)) {
            for (Path f : (Iterable<Path>) files::iterator) {
              Files.copy(f, dir.resolve(f.getFileName()), StandardCopyOption.REPLACE_EXISTING);
            }
          }
          Path file = dir.resolve(d[0]);
          byte[] bytes = Files.readAllBytes(file);
          int keep = d[1].equals("half") ? bytes.length / 2 : 0;
          Files.write(file, java.util.Arrays.copyOf(bytes, keep));
          String what = d[0] + " " + d[1];
          checks.check(!NativeOcr.nativeInitializeWithResult(dir.toString()), what + ": refused");
          TextImage image = parse(NativeOcr.nativeRecognize(pages.get(0).bitmap));
          checks.equal(9, image.getQueryMetaResults().getStatusCode(), what + ": no engine");
        } catch (IOException e) {
          throw new IllegalStateException(e);
        } finally {
          // A full copy of the models each: gone now rather than at exit.
          if (dir != null) {
            Checks.removeTree(dir);
          }
        }
      }
      checks.check(NativeOcr.nativeInitializeWithResult(latinBuilt.toString()),
          "the sound directory starts again");
      NativeOcr.nativeDeinitialize();
    });

    System.exit(checks.finish());
  }
}
