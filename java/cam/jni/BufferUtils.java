package cam.jni;

import java.nio.Buffer;
import java.nio.ByteBuffer;

/** Direct NIO buffers as native addresses, and buffers over native memory (libquilt). */
public final class BufferUtils {
  private BufferUtils() {}

  /** The address of a direct buffer; 0 for any other buffer or null. */
  public static native long getDirectBufferAddressImpl(Buffer buffer);

  /** The capacity of a direct buffer; -1 for any other buffer or null. */
  public static native long getDirectBufferCapacityImpl(Buffer buffer);

  /**
   * A direct buffer over capacity bytes at address, which native code owns and must keep alive
   * while the buffer is used. Null for a negative capacity or for memory at address 0.
   */
  public static native ByteBuffer byteBufferViewOfNativePointerImpl(long address, int capacity);
}
