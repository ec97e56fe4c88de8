package cam.jni;

/** What {@link Stripling} looks for. */
public class RecognitionOptions {
  /**
   * The {@code Barcode.FORMAT_*} bits to look for, OR-ed together; 0 asks for
   * every standard format (the in-house formats only run when asked for by
   * their own bit). Read by native code.
   */
  public int barcodeFormats;

  public RecognitionOptions() {}

  public RecognitionOptions(int barcodeFormats) {
    this.barcodeFormats = barcodeFormats;
  }
}
