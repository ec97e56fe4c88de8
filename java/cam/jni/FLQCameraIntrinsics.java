package cam.jni;

/** Camera intrinsics; imageSize is width, height. */
public final class FLQCameraIntrinsics {
  public double[] focalLength = new double[2];
  public double[] principalPoint = new double[2];
  public int[] imageSize = new int[2];

  public FLQCameraIntrinsics() {}
}
