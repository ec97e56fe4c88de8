package cam.jni;

import java.nio.FloatBuffer;

/** A plane detected in the scene; its boundary holds x, z pairs. */
public final class ARPhotoPlane {
  public double[] position = new double[3];
  public double[] orientation = {0, 0, 0, 1};
  public float extentX;
  public float extentZ;
  public FloatBuffer boundary;

  public ARPhotoPlane() {}
}
