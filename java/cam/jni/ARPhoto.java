package cam.jni;

import java.nio.ByteBuffer;

/**
 * An AR photo: the JPEG image and what AR tracking knew when it was taken.
 * Buffers may be direct or heap buffers; their whole capacity is used.
 */
public final class ARPhoto {
  public long timestamp;
  public double[] position = new double[3];
  public double[] orientation = {0, 0, 0, 1};
  public ARLightEstimate lightEstimate;
  public ByteBuffer imageData;
  public ARPhotoPlane[] planes;
  public ByteBuffer notesBuf;
  public ByteBuffer appNameBuf;
  public FLQCameraIntrinsics cameraIntrinsics = new FLQCameraIntrinsics();
}
