package callers;

import android.graphics.Bitmap;
import cam.jni.NativeOcr;
import com.google.protobuf.ByteString;
import com.google.protobuf.InvalidProtocolBufferException;
import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.TimeUnit;
import ocr.scene.ComputeResourceOuterClass.ComputeResourcePreferences;
import ocr.scene.EngineSettings.OcrEngineMeasurements;
import ocr.scene.ImagePortable.BoundingBox;
import ocr.scene.ImagePortable.DetectionBox;
import ocr.scene.ImagePortable.DetectionBoxes;
import ocr.scene.ImagePortable.LineBox;
import ocr.scene.ImagePortable.QueryMetaResults;
import ocr.scene.ImagePortable.TextBox;
import ocr.scene.ImagePortable.TextImage;

/**
 * The request marshalling end to end, over the test variant of libocr whose
 * engine echoes every given detection and assist box as a line (in the
 * engine image's coordinates) with the sum of the pixel words it covers
 * there, and reports the size and pixel sum of the image it received.
 */
public final class NativeOcrMarshallingCaller {
  static final int W = 64;
  static final int H = 40;

  public static void main(String[] args) throws Exception {
    System.load(Checks.library("libocr_echo"));
    Checks checks = new Checks();
    Path dir = Checks.scratchDir("ocr_marshalling");
    Files.write(dir.resolve("rpn_lstm_engine_mosaro_quant.bincfg"),
        "echo".getBytes(StandardCharsets.UTF_8));
    checks.check(NativeOcr.nativeInitializeWithResult(dir.toString()), "engine started");

    Bitmap bitmap = Bitmap.createBitmap(W, H, Bitmap.Config.ARGB_8888);
    byte[] rgba = new byte[W * H * 4];
    for (int y = 0; y < H; y++) {
      for (int x = 0; x < W; x++) {
        int r = x * 3, g = y * 5, b = (x * 7 + y * 11) & 0xff, a = 255 - x;
        bitmap.setPixel(x, y, (a << 24) | (r << 16) | (g << 8) | b);
        int at = (y * W + x) * 4;
        rgba[at] = (byte) r;
        rgba[at + 1] = (byte) g;
        rgba[at + 2] = (byte) b;
        rgba[at + 3] = (byte) a;
      }
    }

    // A crop, three detections (one with a nugget) and an assist box, all at
    // even offsets so that the downscaled boxes are exact.
    int[] crop = {8, 4, 48, 32};
    int[][] boxes = {{10, 6, 20, 8}, {8, 4, 48, 32}, {30, 20, 12, 6}};
    int[] assistBox = {12, 10, 6, 4};
    DetectionBoxes.Builder given = DetectionBoxes.newBuilder();
    for (int[] b : boxes) given.addDetectionBoxes(DetectionBox.newBuilder().setBox(box(b)));
    given.setDetectionBoxes(2, given.getDetectionBoxes(2).toBuilder()
        .addNuggets(box(new int[] {32, 22, 4, 2})));
    TextImage assist = TextImage.newBuilder().setImageData(ByteString.EMPTY)
        .addAssistBoxes(TextBox.newBuilder().setBox(box(assistBox)).setText("hint")).build();

    List<byte[]> results = new ArrayList<>();
    for (int downscale : new int[] {0, 1}) {
      for (int rotation : new int[] {0, 1, 2, 3, 5, -1}) {
        String what = "downscale " + downscale + " rotation " + rotation;
        final int s = downscale;
        final int r = rotation;
        checks.run(what, () -> {
          byte[] fromBitmap = NativeOcr.nativeRecognizeWithBoxAndAssistAndDetections(bitmap, s, r,
              crop[0], crop[1], crop[2], crop[3], assist.toByteArray(),
              given.build().toByteArray());
          byte[] fromRaw = NativeOcr.nativeRecognizeRawDataWithBoxAndAssistAndDetections(rgba, 1,
              W, H, s, r, crop[0], crop[1], crop[2], crop[3], assist.toByteArray(),
              given.build().toByteArray());
          checks.equal(0, bitmap.lockCount(), what + ": unlocked");
          results.add(fromBitmap);
          for (byte[] bytes : new byte[][] {fromBitmap, fromRaw}) {
            TextImage image = parse(bytes);
            QueryMetaResults meta = image.getQueryMetaResults();
            checks.equal(0, meta.getStatusCode(), what + ": code");
            int cw = crop[2] >> s, ch = crop[3] >> s;
            String size = ((r & 1) == 0) ? cw + "x" + ch : ch + "x" + cw;
            checks.equal("echo " + size + " sum " + sum(crop, crop, s), meta.getStatusMessage(),
                what + ": image size and pixels");
            checks.equal(4, image.getLinesCount(), what + ": lines");
            if (image.getLinesCount() != 4) return;
            for (int i = 0; i < 3; i++) {
              LineBox line = image.getLines(i);
              checks.equal(Arrays.toString(boxes[i]), Arrays.toString(unbox(line.getBox())),
                  what + ": line " + i + " box");
              checks.check(line.getBox().getAngle() == 0, what + ": line " + i + " upright");
              checks.equal("det " + i + " sum " + sum(boxes[i], crop, s), line.getUtf8String(),
                  what + ": line " + i + " covers the same pixels");
            }
            LineBox hint = image.getLines(3);
            checks.equal(Arrays.toString(assistBox), Arrays.toString(unbox(hint.getBox())),
                what + ": assist box");
            checks.equal("assist 0 sum " + sum(assistBox, crop, s), hint.getUtf8String(),
                what + ": assist covers the same pixels");
          }
        });
      }
    }

    checks.run("detection", () -> {
      for (int rotation : new int[] {0, 1, 2, 3}) {
        DetectionBoxes fromBitmap = parseDetections(NativeOcr.nativeDetectTextLines(
            bitmap, 0, rotation, crop[0], crop[1], crop[2], crop[3]));
        DetectionBoxes fromRaw = parseDetections(NativeOcr.nativeDetectTextLinesFromRawData(
            rgba, 1, W, H, 0, rotation, crop[0], crop[1], crop[2], crop[3]));
        for (DetectionBoxes d : new DetectionBoxes[] {fromBitmap, fromRaw}) {
          checks.equal(1, d.getDetectionBoxesCount(), "rotation " + rotation + ": one detection");
          checks.check(d.hasQueryMetaResults() && d.getQueryMetaResults().getStatusCode() == 0,
              "rotation " + rotation + ": status");
        }
        if (rotation == 0) {
          checks.equal(Arrays.toString(crop),
              Arrays.toString(unbox(fromBitmap.getDetectionBoxes(0).getBox())), "whole crop");
        }
      }
      checks.equal(0, bitmap.lockCount(), "detection unlocked");
    });

    checks.run("protoc decodes the results", () -> {
      byte[] detections = NativeOcr.nativeDetectTextLines(bitmap, 1, 1, 0, 0, W, H);
      checks.check(decodes("ocr.scene.TextImage", results.get(3)), "TextImage decodes");
      checks.check(decodes("ocr.scene.DetectionBoxes", detections), "DetectionBoxes decodes");
    });

    checks.run("padded rows and RGB 565", () -> {
      Bitmap padded = Bitmap.createBitmap(100, 50, 416, Bitmap.Config.ARGB_8888);
      TextImage image = parse(NativeOcr.nativeRecognize(padded));
      checks.equal("echo 100x50 sum 0", image.getQueryMetaResults().getStatusMessage(),
          "padded bitmap");
      Bitmap odd = Bitmap.createBitmap(100, 50, 402, Bitmap.Config.ARGB_8888);
      image = parse(NativeOcr.nativeRecognize(odd));
      checks.equal("Invalid stride: 402 for pixel bytes: 4",
          image.getQueryMetaResults().getStatusMessage(), "odd stride");
      checks.equal(3, image.getQueryMetaResults().getStatusCode(), "odd stride code");
      Bitmap rgb565 = Bitmap.createBitmap(6, 4, Bitmap.Config.RGB_565);
      rgb565.setPixel(0, 0, 0xffff0000);
      image = parse(NativeOcr.nativeRecognizeWithBox(rgb565, 0, 0, 1, 1));
      long red = 0xff0000ffL;
      checks.equal("echo 1x1 sum " + red, image.getQueryMetaResults().getStatusMessage(),
          "RGB 565 red");
      checks.equal(0, padded.lockCount() + odd.lockCount() + rgb565.lockCount(), "unlocked");
    });

    checks.run("settings reach the engine", () -> {
      NativeOcr.nativeSetNumThreads(3);
      checks.equal(3, NativeOcr.nativeGetNumThreads(), "threads");
      NativeOcr.nativeSetNumThreads(-7);
      checks.equal(0, NativeOcr.nativeGetNumThreads(), "negative count clamped");
      NativeOcr.nativeSetNumThreads(Integer.MAX_VALUE);
      checks.equal(4 * Runtime.getRuntime().availableProcessors(), NativeOcr.nativeGetNumThreads(),
          "huge count clamped");
      NativeOcr.nativeSetDetectorMaxImageSize(800);
      checks.equal(800, NativeOcr.nativeGetDetectorMaxImageSize(), "detector size");
      checks.equal(7, NativeOcr.nativeMosaroAcquireWakelock(), "acquire");
      checks.equal(8, NativeOcr.nativeMosaroReleaseWakelock(), "release");
      checks.equal(0, NativeOcr.nativeGetEngineStats().length, "no statistics yet");
      NativeOcr.nativeStartEngineStats();
      checks.equal(1, parseStats(NativeOcr.nativeGetEngineStats()).getRuns(), "statistics");
      NativeOcr.nativeStopEngineStats();
      ComputeResourcePreferences prefs = ComputeResourcePreferences.newBuilder()
          .setNumThreads(2).build();
      NativeOcr.nativeSetComputeResourcePreferences(prefs.toByteArray());
      checks.equal(Arrays.toString(prefs.toByteArray()),
          Arrays.toString(NativeOcr.nativeGetComputeResourcePreferences()), "preferences");
      NativeOcr.nativeSetComputeResourcePreferences(null);  // left as they are
      NativeOcr.nativeSetComputeResourcePreferences(new byte[] {(byte) 0xff});
      checks.equal(Arrays.toString(prefs.toByteArray()),
          Arrays.toString(NativeOcr.nativeGetComputeResourcePreferences()), "preferences kept");
      TextImage lines = TextImage.newBuilder().setImageData(ByteString.EMPTY)
          .addLines(LineBox.newBuilder().setUtf8String("teh").setBox(box(new int[] {1, 2, 3, 4})))
          .build();
      TextImage corrections = TextImage.newBuilder().setImageData(ByteString.EMPTY)
          .addAssistBoxes(TextBox.newBuilder().setText("the")).build();
      TextImage corrected = parse(
          NativeOcr.nativeApplyCorrections(lines.toByteArray(), corrections.toByteArray()));
      checks.equal("the", corrected.getLines(0).getUtf8String(), "corrected");
    });

    checks.run("enable processing while a recognition waits", () -> {
      Path blocking = dir.resolve("blocking");
      try {
        Files.createDirectories(blocking);
        Files.write(blocking.resolve("rpn_lstm_engine_mosaro_quant.bincfg"),
            "echo:block".getBytes(StandardCharsets.UTF_8));
      } catch (java.io.IOException e) {
        throw new IllegalStateException(e);
      }
      checks.check(NativeOcr.nativeInitializeWithConfig(blocking.toString(), "latin_script_mosaro"),
          "blocking engine started");
      byte[][] out = new byte[2][];
      Thread first = new Thread(() -> out[0] = NativeOcr.nativeRecognize(bitmap));
      Thread second = new Thread(() -> out[1] = NativeOcr.nativeRecognize(bitmap));
      first.start();
      sleep(100);
      second.start();
      sleep(200);
      checks.check(first.isAlive() && second.isAlive(), "both recognitions are waiting");
      // Runs at once although a recognition holds the engine.
      NativeOcr.nativeSetEnableProcessing(false);
      join(first);
      join(second);
      checks.check(!first.isAlive() && !second.isAlive(), "both recognitions ended");
      for (byte[] bytes : out) {
        checks.check(bytes != null && parse(bytes).getQueryMetaResults().getStatusCode() == 1,
            "cancelled");
      }
      NativeOcr.nativeSetEnableProcessing(true);
      checks.equal(0, bitmap.lockCount(), "unlocked after the waits");
      checks.check(NativeOcr.nativeSetEngineType(0), "back to the cached echo engine");
      checks.equal(0, parse(NativeOcr.nativeRecognize(bitmap)).getQueryMetaResults()
          .getStatusCode(), "recognizes again");
    });

    NativeOcr.nativeDeinitialize();
    checks.equal(-1, NativeOcr.nativeGetNumThreads(), "deinitialized");
    System.exit(checks.finish());
  }

  /** The sum of the pixel words 0xRRGGBBAA the engine sees inside `b`. */
  static long sum(int[] b, int[] crop, int s) {
    int step = 1 << s;
    long total = 0;
    for (int y = b[1]; y < b[1] + b[3]; y++) {
      if ((y - crop[1]) % step != 0) continue;
      for (int x = b[0]; x < b[0] + b[2]; x++) {
        if ((x - crop[0]) % step != 0) continue;
        int r = x * 3, g = y * 5, bl = (x * 7 + y * 11) & 0xff, a = 255 - x;
        total += ((long) r << 24) | (g << 16) | (bl << 8) | a;
      }
    }
    return total;
  }

  static BoundingBox box(int[] b) {
    return BoundingBox.newBuilder().setLeft(b[0]).setTop(b[1]).setWidth(b[2]).setHeight(b[3])
        .build();
  }

  static int[] unbox(BoundingBox b) {
    return new int[] {b.getLeft(), b.getTop(), b.getWidth(), b.getHeight()};
  }

  static boolean decodes(String type, byte[] bytes) {
    try {
      File in = File.createTempFile("ocr_message", ".bin");
      in.deleteOnExit();
      Files.write(in.toPath(), bytes);
      Process p = new ProcessBuilder(Checks.property("calyra.tool.protoc"),
          "-I" + Checks.property("calyra.source"), "--decode=" + type,
          "ocr/scene/proto/image_portable.proto")
          .redirectInput(in).redirectErrorStream(true).start();
      String text = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
      p.waitFor(60, TimeUnit.SECONDS);
      return p.exitValue() == 0 && text.contains("query_meta_results");
    } catch (Exception e) {
      throw new IllegalStateException(e);
    }
  }

  static void sleep(long ms) {
    try {
      Thread.sleep(ms);
    } catch (InterruptedException e) {
      throw new IllegalStateException(e);
    }
  }

  static void join(Thread t) {
    try {
      t.join(30000);
    } catch (InterruptedException e) {
      throw new IllegalStateException(e);
    }
  }

  static TextImage parse(byte[] bytes) {
    try {
      return TextImage.parseFrom(bytes);
    } catch (InvalidProtocolBufferException e) {
      throw new IllegalStateException(e);
    }
  }

  static DetectionBoxes parseDetections(byte[] bytes) {
    try {
      return DetectionBoxes.parseFrom(bytes);
    } catch (InvalidProtocolBufferException e) {
      throw new IllegalStateException(e);
    }
  }

  static OcrEngineMeasurements parseStats(byte[] bytes) {
    try {
      return OcrEngineMeasurements.parseFrom(bytes);
    } catch (InvalidProtocolBufferException e) {
      throw new IllegalStateException(e);
    }
  }
}
