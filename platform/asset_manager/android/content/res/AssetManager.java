package android.content.res;

/**
 * Stand-in for the platform's asset manager: assets are the files below one
 * directory. Native code reaches them through AAssetManager_fromJava.
 */
public final class AssetManager {
  // Read by native code (field name and type are part of the stand-in's contract).
  private final String root;

  public AssetManager(String root) {
    this.root = root;
  }

  public String getRoot() {
    return root;
  }
}
