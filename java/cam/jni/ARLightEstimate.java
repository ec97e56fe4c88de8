package cam.jni;

/** Ambient light: the average pixel intensity and red, green, blue factors. */
public final class ARLightEstimate {
  public float pixelIntensity = 1.0f;
  public float[] colorCorrection = {1.0f, 1.0f, 1.0f};

  public ARLightEstimate() {}
}
