package callers;

import cam.jni.BufferUtils;
import java.nio.ByteBuffer;

/** libpatchwork: the image exports of libquilt, and no buffer utilities. */
public final class PatchworkCaller {
  private PatchworkCaller() {}

  public static void main(String[] args) {
    System.load(Checks.library("tavik_test_images"));
    System.load(Checks.library("libpatchwork"));
    Checks c = new Checks();
    QuiltCaller.imageChecks(c);
    QuiltCaller.hostileChecks(c);
    c.run("no buffer utilities", () -> {
      boolean missing = false;
      try {
        BufferUtils.getDirectBufferAddressImpl(ByteBuffer.allocateDirect(4));
      } catch (UnsatisfiedLinkError expected) {
        missing = true;
      }
      c.check(missing, "getDirectBufferAddressImpl is not exported");
    });
    System.exit(c.finish());
  }
}
