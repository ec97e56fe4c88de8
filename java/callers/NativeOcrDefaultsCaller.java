package callers;

import android.graphics.Bitmap;
import cam.jni.NativeOcr;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.LinkedHashMap;
import java.util.Map;
import java.util.function.Supplier;
import ocr.scene.ImagePortable.DetectionBoxes;
import ocr.scene.ImagePortable.LineBox;
import ocr.scene.ImagePortable.QueryMetaResults;
import ocr.scene.ImagePortable.TextImage;

/**
 * Calls all 30 native methods of the shipped libocr with no engine, and with
 * unusable arguments, and checks the fixed answers: nothing may crash the
 * process, no bitmap stays locked, and every failure is reported.
 */
public final class NativeOcrDefaultsCaller {
  static final String NO_ENGINE =
      "No valid text recognizer: initialize the OCR engine before use, and make sure it has not"
          + " been shut down.";

  public static void main(String[] args) throws Exception {
    System.load(Checks.library("libocr"));
    Checks checks = new Checks();
    Path missing = Checks.scratchDir("ocr_defaults").resolve("missing");
    String dir = missing.toString();

    checks.run("start", () -> {
      checks.check(!NativeOcr.nativeInitializeWithResult(dir), "start by path");
      checks.check(!NativeOcr.nativeInitializeWithTypeAndResult(dir, 2), "start by type");
      checks.check(!NativeOcr.nativeInitializeWithTypeAndResult(dir, 8), "unsupported type");
      checks.check(!NativeOcr.nativeInitializeWithConfig(dir, "latin_script"), "start by label");
      checks.check(!NativeOcr.nativeInitializeWithConfig(dir, "no_such_label"), "unknown label");
      checks.check(!NativeOcr.nativeSetEngineType(1), "switch type");
      checks.check(!NativeOcr.nativeSetEngineConfig("prong"), "switch label");
      // Null strings answer false rather than ending the process.
      checks.check(!NativeOcr.nativeInitializeWithResult(null), "null path");
      checks.check(!NativeOcr.nativeInitializeWithTypeAndResult(null, 0), "null path, type");
      checks.check(!NativeOcr.nativeInitializeWithConfig(dir, null), "null label");
      checks.check(!NativeOcr.nativeInitializeWithConfig(null, "prong"), "null path, label");
      checks.check(!NativeOcr.nativeSetEngineConfig(null), "null switch label");
      NativeOcr.nativeDeinitialize();
    });

    checks.run("settings", () -> {
      checks.equal(-1, NativeOcr.nativeGetNumThreads(), "threads");
      checks.equal(-1, NativeOcr.nativeGetDetectorMaxImageSize(), "detector size");
      checks.equal(0, NativeOcr.nativeMosaroAcquireWakelock(), "acquire");
      checks.equal(0, NativeOcr.nativeMosaroReleaseWakelock(), "release");
      checks.equal(0, NativeOcr.nativeGetEngineStats().length, "stats");
      checks.equal(0, NativeOcr.nativeGetDefaultComputeResourcePreferences().length, "defaults");
      checks.equal(0, NativeOcr.nativeGetAvailableComputeResources().length, "available");
      checks.equal(0, NativeOcr.nativeGetComputeResourcePreferences().length, "preferences");
      NativeOcr.nativeSetNumThreads(4);
      NativeOcr.nativeSetNumThreads(Integer.MAX_VALUE);
      NativeOcr.nativeSetDetectorMaxImageSize(640);
      NativeOcr.nativeSetEnableProcessing(false);
      NativeOcr.nativeSetEnableProcessing(true);
      NativeOcr.nativeStartEngineStats();
      NativeOcr.nativeStopEngineStats();
      NativeOcr.nativeSetComputeResourcePreferences(null);
      NativeOcr.nativeSetComputeResourcePreferences(new byte[] {(byte) 0xff, 1, 2});
      NativeOcr.nativeSetComputeResourcePreferences(new byte[0]);
      NativeOcr.nativeSetTracewellTracingEnabled(true);
      NativeOcr.nativeSetTracewellTracingEnabled(false);
      checks.equal(-1, NativeOcr.nativeGetNumThreads(), "threads after the setters");
    });

    Bitmap bitmap = Bitmap.createBitmap(40, 20, Bitmap.Config.ARGB_8888);
    byte[] rgba = new byte[40 * 20 * 4];
    byte[] detections = DetectionBoxes.getDefaultInstance().toByteArray();
    byte[] assist = TextImage.newBuilder().setImageData(com.google.protobuf.ByteString.EMPTY)
        .build().toByteArray();

    Map<String, Supplier<byte[]>> recognitions = new LinkedHashMap<>();
    recognitions.put("recognize", () -> NativeOcr.nativeRecognize(bitmap));
    recognitions.put("with box", () -> NativeOcr.nativeRecognizeWithBox(bitmap, 0, 0, 40, 20));
    recognitions.put("with assist and detections", () ->
        NativeOcr.nativeRecognizeWithBoxAndAssistAndDetections(
            bitmap, 0, 0, 0, 0, 40, 20, assist, detections));
    recognitions.put("with null assist and detections", () ->
        NativeOcr.nativeRecognizeWithBoxAndAssistAndDetections(
            bitmap, 1, 3, 0, 0, 40, 20, null, null));
    recognitions.put("raw", () ->
        NativeOcr.nativeRecognizeRawDataWithBox(rgba, 1, 40, 20, 0, 0, 0, 0, 40, 20));
    recognitions.put("raw with assist", () ->
        NativeOcr.nativeRecognizeRawDataWithBoxAndAssist(rgba, 1, 40, 20, 0, 1, 0, 0, 40, 20,
            assist));
    recognitions.put("raw with assist and detections", () ->
        NativeOcr.nativeRecognizeRawDataWithBoxAndAssistAndDetections(
            rgba, 1, 40, 20, 1, 2, 0, 0, 40, 20, null, detections));
    for (Map.Entry<String, Supplier<byte[]>> e : recognitions.entrySet()) {
      checks.run(e.getKey(), () -> {
        TextImage image = parseTextImage(e.getValue().get());
        checks.equal(0, image.getLinesCount(), e.getKey() + ": lines");
        checks.equal(9, image.getQueryMetaResults().getStatusCode(), e.getKey() + ": code");
        checks.equal(NO_ENGINE, image.getQueryMetaResults().getStatusMessage(),
            e.getKey() + ": message");
        checks.equal(0, bitmap.lockCount(), e.getKey() + ": unlocked");
      });
    }

    checks.run("detections", () -> {
      QueryMetaResults fromBitmap =
          parseDetections(NativeOcr.nativeDetectTextLines(bitmap, 0, 0, 0, 0, 40, 20));
      QueryMetaResults fromRaw = parseDetections(
          NativeOcr.nativeDetectTextLinesFromRawData(rgba, 1, 40, 20, 0, 1, 0, 0, 40, 20));
      for (QueryMetaResults meta : new QueryMetaResults[] {fromBitmap, fromRaw}) {
        checks.equal(9, meta.getStatusCode(), "detection code");
        checks.equal(NO_ENGINE, meta.getStatusMessage(), "detection message");
      }
      checks.equal(0, bitmap.lockCount(), "detection unlocked");
    });

    checks.run("corrections", () -> {
      TextImage empty = parseTextImage(NativeOcr.nativeApplyCorrections(null, null));
      checks.equal(0, empty.getLinesCount(), "null arrays: no lines");
      TextImage lines = TextImage.newBuilder()
          .setImageData(com.google.protobuf.ByteString.EMPTY)
          .addLines(LineBox.newBuilder().setUtf8String("kept"))
          .build();
      TextImage back = parseTextImage(NativeOcr.nativeApplyCorrections(lines.toByteArray(), null));
      checks.equal(1, back.getLinesCount(), "lines come back");
      checks.equal("kept", back.getLines(0).getUtf8String(), "lines unchanged");
    });

    // Unusable arguments fail with code 3 and a text, never "success, nothing found".
    Map<String, Supplier<byte[]>> bad = new LinkedHashMap<>();
    Map<String, String> messages = new LinkedHashMap<>();
    bad.put("null bitmap", () -> NativeOcr.nativeRecognize(null));
    messages.put("null bitmap", "Failed to get bitmap info");
    bad.put("null bitmap with box", () -> NativeOcr.nativeRecognizeWithBox(null, 0, 0, 4, 4));
    messages.put("null bitmap with box", "Failed to get bitmap info");
    Bitmap alpha = Bitmap.createBitmap(8, 8, Bitmap.Config.ALPHA_8);
    bad.put("wrong format", () -> NativeOcr.nativeRecognize(alpha));
    messages.put("wrong format", "Bitmap is of the wrong format: 8");
    bad.put("null pixels", () ->
        NativeOcr.nativeRecognizeRawDataWithBox(null, 1, 40, 20, 0, 0, 0, 0, 40, 20));
    messages.put("null pixels", "Failed to get data_array");
    bad.put("short pixels", () ->
        NativeOcr.nativeRecognizeRawDataWithBox(new byte[10], 1, 40, 20, 0, 0, 0, 0, 40, 20));
    messages.put("short pixels", "Failed to create image from pixels");
    bad.put("negative top", () ->
        NativeOcr.nativeRecognizeRawDataWithBox(rgba, 1, 40, 20, 0, 0, 0, -5, 40, 20));
    messages.put("negative top", "Failed to create image from pixels");
    bad.put("huge downscale", () ->
        NativeOcr.nativeRecognizeRawDataWithBox(rgba, 1, 40, 20, 40, 0, 0, 0, 40, 20));
    messages.put("huge downscale", "Failed to create image from pixels");
    bad.put("overflowing box", () -> NativeOcr.nativeRecognizeRawDataWithBox(
        rgba, 4, 40, 20, 0, 0, Integer.MAX_VALUE, 0, Integer.MAX_VALUE, 20));
    messages.put("overflowing box", "Failed to create image from pixels");
    bad.put("unparseable assist", () -> NativeOcr.nativeRecognizeRawDataWithBoxAndAssist(
        rgba, 1, 40, 20, 0, 0, 0, 0, 40, 20, new byte[] {(byte) 0xff, (byte) 0xff}));
    messages.put("unparseable assist", "Failed to parse ocr.scene.TextImage");
    bad.put("unparseable detections", () ->
        NativeOcr.nativeRecognizeWithBoxAndAssistAndDetections(
            bitmap, 0, 0, 0, 0, 40, 20, null, new byte[] {0x0a, 0x7f}));
    messages.put("unparseable detections", "Failed to parse ocr.scene.DetectionBoxes");
    for (Map.Entry<String, Supplier<byte[]>> e : bad.entrySet()) {
      checks.run(e.getKey(), () -> {
        TextImage image = parseTextImage(e.getValue().get());
        checks.equal(0, image.getLinesCount(), e.getKey() + ": lines");
        checks.equal(3, image.getQueryMetaResults().getStatusCode(), e.getKey() + ": code");
        checks.equal(messages.get(e.getKey()), image.getQueryMetaResults().getStatusMessage(),
            e.getKey() + ": message");
      });
    }

    checks.run("failed locks", () -> {
      bitmap.failLocks(true);
      TextImage image = parseTextImage(NativeOcr.nativeRecognize(bitmap));
      checks.equal("Failed to lock bitmap pixels",
          image.getQueryMetaResults().getStatusMessage(), "lock failure reported");
      QueryMetaResults meta =
          parseDetections(NativeOcr.nativeDetectTextLines(bitmap, 0, 0, 0, 0, 40, 20));
      checks.equal(3, meta.getStatusCode(), "detection lock failure code");
      bitmap.failLocks(false);
      checks.equal(0, bitmap.lockCount(), "nothing locked");
      checks.equal(0, alpha.lockCount(), "wrong format never locked");
    });

    System.exit(checks.finish());
  }

  static TextImage parseTextImage(byte[] bytes) {
    try {
      return TextImage.parseFrom(bytes);
    } catch (com.google.protobuf.InvalidProtocolBufferException e) {
      throw new IllegalStateException(e);
    }
  }

  static QueryMetaResults parseDetections(byte[] bytes) {
    try {
      DetectionBoxes boxes = DetectionBoxes.parseFrom(bytes);
      if (boxes.getDetectionBoxesCount() != 0) throw new IllegalStateException("detections");
      return boxes.getQueryMetaResults();
    } catch (com.google.protobuf.InvalidProtocolBufferException e) {
      throw new IllegalStateException(e);
    }
  }
}
