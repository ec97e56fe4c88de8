package cam.jni;

import android.graphics.Bitmap;

/**
 * The OCR engine, natively (libocr). One engine is current for the whole
 * process: start it with one of the initialize methods (a data directory and
 * an engine type or a configuration label), switch configurations with
 * setEngineType or setEngineConfig, and end with deinitialize.
 *
 * <p>Messages cross as serialised protobuf messages of package ocr.scene:
 * recognitions answer a TextImage, detections a DetectionBoxes, whose
 * QueryMetaResults carry the request's status (code 0 on success; 3 for an
 * unusable argument, 9 when no engine is current). Boxes are left, top,
 * width, height in pixels of the given image; downscale is a power-of-two
 * exponent and rotation a number of clockwise quarter turns. Raw pixel
 * formats are the bitmap codes 1 (RGBA 8888) and 4 (RGB 565) and the camera
 * codes 8, 16, 17 and 0x32315659. A null message array is an absent message.
 *
 * <p>Any thread may call any method; engine work runs one request at a time,
 * while setEnableProcessing and the wake-lock methods run at once, so another
 * thread can stop a running recognition.
 */
public final class NativeOcr {
  private NativeOcr() {}

  public static native boolean nativeInitializeWithResult(String dataDir);

  public static native boolean nativeInitializeWithTypeAndResult(String dataDir, int engineType);

  public static native boolean nativeInitializeWithConfig(String dataDir, String label);

  public static native boolean nativeSetEngineType(int engineType);

  public static native boolean nativeSetEngineConfig(String label);

  public static native void nativeSetEnableProcessing(boolean enabled);

  public static native void nativeDeinitialize();

  public static native byte[] nativeRecognize(Bitmap bitmap);

  public static native byte[] nativeRecognizeWithBox(
      Bitmap bitmap, int left, int top, int width, int height);

  public static native byte[] nativeRecognizeWithBoxAndAssistAndDetections(
      Bitmap bitmap,
      int downscale,
      int rotation,
      int left,
      int top,
      int width,
      int height,
      byte[] assistTextImage,
      byte[] detectionBoxes);

  public static native byte[] nativeRecognizeRawDataWithBox(
      byte[] pixels,
      int format,
      int width,
      int height,
      int downscale,
      int rotation,
      int left,
      int top,
      int boxWidth,
      int boxHeight);

  public static native byte[] nativeRecognizeRawDataWithBoxAndAssist(
      byte[] pixels,
      int format,
      int width,
      int height,
      int downscale,
      int rotation,
      int left,
      int top,
      int boxWidth,
      int boxHeight,
      byte[] assistTextImage);

  public static native byte[] nativeRecognizeRawDataWithBoxAndAssistAndDetections(
      byte[] pixels,
      int format,
      int width,
      int height,
      int downscale,
      int rotation,
      int left,
      int top,
      int boxWidth,
      int boxHeight,
      byte[] assistTextImage,
      byte[] detectionBoxes);

  public static native byte[] nativeDetectTextLines(
      Bitmap bitmap, int downscale, int rotation, int left, int top, int width, int height);

  public static native byte[] nativeDetectTextLinesFromRawData(
      byte[] pixels,
      int format,
      int width,
      int height,
      int downscale,
      int rotation,
      int left,
      int top,
      int boxWidth,
      int boxHeight);

  /** Corrects the lines of the first TextImage with the text boxes of the second. */
  public static native byte[] nativeApplyCorrections(byte[] lines, byte[] corrections);

  public static native void nativeStartEngineStats();

  /** A serialised OcrEngineMeasurements; empty without an engine or statistics. */
  public static native byte[] nativeGetEngineStats();

  public static native void nativeStopEngineStats();

  public static native void nativeSetTracewellTracingEnabled(boolean enabled);

  /** -1 without an engine. */
  public static native int nativeGetNumThreads();

  public static native void nativeSetNumThreads(int numThreads);

  /** -1 without an engine. */
  public static native int nativeGetDetectorMaxImageSize();

  public static native void nativeSetDetectorMaxImageSize(int size);

  /** Serialised ComputeResourcePreferences; empty without an engine. */
  public static native byte[] nativeGetDefaultComputeResourcePreferences();

  public static native byte[] nativeGetAvailableComputeResources();

  public static native byte[] nativeGetComputeResourcePreferences();

  public static native void nativeSetComputeResourcePreferences(byte[] preferences);

  /** The engine's result; 0 without an engine. */
  public static native int nativeMosaroAcquireWakelock();

  public static native int nativeMosaroReleaseWakelock();
}
