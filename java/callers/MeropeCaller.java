package callers;

import cam.jni.ARLightEstimate;
import cam.jni.ARPhoto;
import cam.jni.ARPhotoPlane;
import cam.jni.FLQCameraIntrinsics;
import cam.jni.FieldcastExperimental;
import cam.jni.Parallo;
import java.awt.image.BufferedImage;
import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.FloatBuffer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.security.MessageDigest;
import java.util.Arrays;
import javax.imageio.ImageIO;

/** Writes AR photos through libmerope and reads them back. */
public final class MeropeCaller {
  private static final Checks checks = new Checks();
  private static File dir;

  public static void main(String[] args) throws Exception {
    if (args.length == 4 && args[0].equals("demo")) {
      System.load(args[1]);
      demo(args[2], args[3]);
      return;
    }
    System.load(Checks.library("libmerope"));
    dir = Files.createTempDirectory(new File(Checks.property("calyra.tmp")).toPath(), "merope")
        .toFile();
    checks.run("version", MeropeCaller::version);
    checks.run("round trip", MeropeCaller::roundTrip);
    checks.run("embedded", MeropeCaller::embedded);
    checks.run("refusals", MeropeCaller::refusals);
    checks.run("revision", MeropeCaller::revision);
    checks.run("bad arguments", MeropeCaller::badArguments);
    System.exit(checks.finish());
  }

  static byte[] jpeg(int width, int height) {
    try {
      BufferedImage image = new BufferedImage(width, height, BufferedImage.TYPE_INT_RGB);
      for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
          image.setRGB(x, y, (x * 7) << 16 | (y * 5) << 8 | (x + y));
        }
      }
      ByteArrayOutputStream out = new ByteArrayOutputStream();
      ImageIO.write(image, "jpg", out);
      return out.toByteArray();
    } catch (IOException e) {
      throw new IllegalStateException(e);
    }
  }

  static ByteBuffer direct(byte[] bytes) {
    ByteBuffer b = ByteBuffer.allocateDirect(bytes.length);
    b.put(bytes);
    b.rewind();
    return b;
  }

  static FloatBuffer directFloats(float[] values) {
    FloatBuffer b =
        ByteBuffer.allocateDirect(values.length * 4).order(ByteOrder.nativeOrder()).asFloatBuffer();
    b.put(values);
    b.rewind();
    return b;
  }

  static byte[] bytes(ByteBuffer b) {
    if (b == null) {
      return null;
    }
    byte[] out = new byte[b.capacity()];
    b.duplicate().rewind().get(out);
    return out;
  }

  static float[] floats(FloatBuffer b) {
    if (b == null) {
      return null;
    }
    float[] out = new float[b.capacity()];
    b.duplicate().rewind().get(out);
    return out;
  }

  /** A photo with every field set; buffers direct. */
  static ARPhoto photo(byte[] image, String app, String notes, int planes) {
    ARPhoto p = new ARPhoto();
    p.timestamp = 1234567890123L;
    p.position = new double[] {0.5, -1.25, 2};
    p.orientation = new double[] {0.5, -0.5, 0.5, 0.5};
    p.lightEstimate = new ARLightEstimate();
    p.lightEstimate.pixelIntensity = 0.75f;
    p.lightEstimate.colorCorrection = new float[] {0.9f, 1, 1.125f};
    p.imageData = direct(image);
    if (app != null) {
      p.appNameBuf = direct(app.getBytes(StandardCharsets.UTF_8));
    }
    if (notes != null) {
      p.notesBuf = direct(notes.getBytes(StandardCharsets.UTF_8));
    }
    p.cameraIntrinsics = new FLQCameraIntrinsics();
    p.cameraIntrinsics.focalLength = new double[] {500.5, 501.25};
    p.cameraIntrinsics.principalPoint = new double[] {320, 240};
    p.cameraIntrinsics.imageSize = new int[] {640, 480};
    p.planes = new ARPhotoPlane[planes];
    for (int i = 0; i < planes; i++) {
      ARPhotoPlane plane = new ARPhotoPlane();
      plane.position = new double[] {i, -0.5, 1.5};
      plane.orientation = new double[] {0, 0, 0, 1};
      plane.extentX = 1.5f + i;
      plane.extentZ = 2.25f;
      plane.boundary = directFloats(new float[] {-1, -1, 1, -1, 0, 1.5f + i});
      p.planes[i] = plane;
    }
    return p;
  }

  static void expectSame(String what, ARPhoto want, ARPhoto got) {
    checks.equal(want.timestamp, got.timestamp, what + " timestamp");
    checks.equal(want.position, got.position, what + " position");
    checks.equal(want.orientation, got.orientation, what + " orientation");
    checks.equal(want.lightEstimate.pixelIntensity, got.lightEstimate.pixelIntensity,
        what + " pixel intensity");
    checks.equal(want.lightEstimate.colorCorrection, got.lightEstimate.colorCorrection,
        what + " colour correction");
    checks.equal(want.cameraIntrinsics.focalLength, got.cameraIntrinsics.focalLength,
        what + " focal length");
    checks.equal(want.cameraIntrinsics.principalPoint, got.cameraIntrinsics.principalPoint,
        what + " principal point");
    checks.equal(want.cameraIntrinsics.imageSize, got.cameraIntrinsics.imageSize,
        what + " image size");
    checks.equal(bytes(want.notesBuf), bytes(got.notesBuf), what + " notes");
    checks.equal(bytes(want.appNameBuf), bytes(got.appNameBuf), what + " app name");
    int n = want.planes == null ? 0 : want.planes.length;
    if (n == 0) {
      checks.check(got.planes == null, what + " has no planes");
      return;
    }
    checks.equal(n, got.planes == null ? 0 : got.planes.length, what + " plane count");
    for (int i = 0; i < n && got.planes != null && i < got.planes.length; i++) {
      ARPhotoPlane a = want.planes[i];
      ARPhotoPlane b = got.planes[i];
      checks.equal(a.position, b.position, what + " plane position " + i);
      checks.equal(a.orientation, b.orientation, what + " plane orientation " + i);
      checks.equal(a.extentX, b.extentX, what + " extent x " + i);
      checks.equal(a.extentZ, b.extentZ, what + " extent z " + i);
      checks.equal(floats(a.boundary), floats(b.boundary), what + " boundary " + i);
    }
  }

  static String path(String name) {
    return new File(dir, name).getPath();
  }

  static void version() {
    checks.equal(1.0f, Parallo.nativeGetVersion(), "nativeGetVersion");
  }

  static void roundTrip() {
    byte[] image = jpeg(40, 30);
    Object[][] cases = {
      {"bare", null, null, 0},
      {"planes and notes", "app", "hello", 2},
      // A non-ASCII name and path: the path must reach the file system as UTF-8.
      {"caf\u00e9", "caf\u00e9", "n\u00f6tes", 1},
    };
    for (Object[] c : cases) {
      String name = (String) c[0];
      ARPhoto photo = photo(image, (String) c[1], (String) c[2], (Integer) c[3]);
      String file = path(name + ".jpg");
      checks.check(Parallo.nativeWriteToImage(photo, 0, file), name + ": written");
      checks.check(new File(file).exists(), name + ": file under its own name");
      ARPhoto read = new ARPhoto();
      checks.check(Parallo.nativeReadFromImage(file, read), name + ": read");
      expectSame(name, photo, read);
      checks.check(read.imageData != null && !read.imageData.isDirect(),
          name + ": read gives heap buffers");
      // The reader's heap buffers go straight back into the writer.
      String again = path(name + "-again.jpg");
      checks.check(Parallo.nativeWriteToImage(read, 0, again), name + ": written again");
      ARPhoto reread = new ARPhoto();
      checks.check(Parallo.nativeReadFromImage(again, reread), name + ": read again");
      expectSame(name + " again", photo, reread);
    }
  }

  static void embedded() {
    byte[] image = jpeg(40, 30);
    byte[] container = jpeg(64, 48);
    ARPhoto photo = photo(image, "app", "hi", 1);
    String file = path("embedded.jpg");
    checks.check(FieldcastExperimental.nativeWriteAndEmbedImage(
        container.length, container, photo, 0, file), "embedded written");
    ARPhoto read = new ARPhoto();
    checks.check(Parallo.nativeReadFromImage(file, read), "embedded read");
    expectSame("embedded", photo, read);
    checks.equal(image, bytes(read.imageData), "embedded image is the photo's own");
    checks.equal(2, read.notesBuf.capacity(), "notes over 2 bytes");
    checks.equal(3, read.appNameBuf.capacity(), "app name over 3 bytes");

    // Length 0: the photo's own image is the primary JPEG.
    String plain = path("embed-zero.jpg");
    checks.check(FieldcastExperimental.nativeWriteAndEmbedImage(0, container, photo, 0, plain),
        "length 0 written");
    ARPhoto zero = new ARPhoto();
    checks.check(Parallo.nativeReadFromImage(plain, zero), "length 0 read");
    try {
      checks.equal(Files.readAllBytes(new File(plain).toPath()), bytes(zero.imageData),
          "length 0: image is the whole file");
    } catch (IOException e) {
      throw new IllegalStateException(e);
    }
  }

  static void refusals() {
    try {
      String file = path("plain.jpg");
      Files.write(new File(file).toPath(), jpeg(16, 16));
      ARPhoto photo = new ARPhoto();
      double[] before = photo.position;
      checks.check(!Parallo.nativeReadFromImage(file, photo), "plain JPEG is no AR photo");
      checks.check(photo.position == before && photo.imageData == null && photo.planes == null,
          "plain JPEG leaves the photo untouched");
      checks.check(!Parallo.nativeReadFromImage(path("missing.jpg"), photo), "missing file");
      checks.check(!Parallo.nativeReadFromImage(file, null), "null photo");
      ARPhoto noImage = photo(jpeg(8, 8), null, null, 0);
      noImage.imageData = null;
      checks.check(!Parallo.nativeWriteToImage(noImage, 0, path("no-image.jpg")),
          "photo without image data");
      checks.check(!Parallo.nativeWriteToImage(photo(jpeg(8, 8), null, null, 0), 0, dir.getPath()),
          "unwritable path");
      // Directories and endless devices are not read; the JVM lives.
      checks.check(!Parallo.nativeReadFromImage(dir.getPath(), photo), "directory read");
      checks.check(!Parallo.nativeReadFromImage("/dev/zero", photo), "endless device read");
      // A NUL would cut the path short and name another file: nothing is written there.
      String cut = path("cut.jpg");
      checks.check(!Parallo.nativeWriteToImage(photo(jpeg(8, 8), null, null, 0), 0,
          cut + "\0.tail"), "path with a NUL written");
      checks.check(!new File(cut).exists(), "nothing written before the NUL");
      checks.check(!Parallo.nativeReadFromImage(file + "\0x", photo), "path with a NUL read");

      // Images that are no JPEG, or whose segments do not lead to the image
      // data, are refused, as the photo's own image and as the embedded one,
      // and the file at the path keeps its bytes.
      byte[] good = jpeg(16, 16);
      int scan = indexOf(good, new byte[] {(byte) 0xFF, (byte) 0xDA}, 2);
      byte[] segmentPastEnd = {(byte) 0xFF, (byte) 0xD8, (byte) 0xFF, (byte) 0xE0, 0x10, 0, 1, 2};
      Object[][] notJpeg = {
        {"1000 zero bytes", new byte[1000]},
        {"only the start marker", new byte[] {(byte) 0xFF, (byte) 0xD8}},
        {"a segment past the end", segmentPastEnd},
        {"a JPEG cut before its scan", Arrays.copyOf(good, scan)},
      };
      String kept = path("kept.jpg");
      byte[] keptBytes = "kept".getBytes(StandardCharsets.US_ASCII);
      for (Object[] k : notJpeg) {
        byte[] image = (byte[]) k[1];
        Files.write(new File(kept).toPath(), keptBytes);
        checks.check(!Parallo.nativeWriteToImage(photo(image, null, null, 0), 0, kept),
            k[0] + " refused");
        checks.check(!FieldcastExperimental.nativeWriteAndEmbedImage(
            image.length, image, photo(good, null, null, 0), 0, kept), k[0] + " refused, embedded");
        checks.equal(keptBytes, Files.readAllBytes(new File(kept).toPath()), k[0] + ": file kept");
      }
      checks.check(Parallo.nativeWriteToImage(photo(good, null, null, 0), 0, kept),
          "a JPEG is written afterwards");
      checks.check(Parallo.nativeReadFromImage(kept, new ARPhoto()), "and read back");
    } catch (IOException e) {
      throw new IllegalStateException(e);
    }
  }

  static int indexOf(byte[] haystack, byte[] needle, int from) {
    outer:
    for (int i = from; i + needle.length <= haystack.length; i++) {
      for (int k = 0; k < needle.length; k++) {
        if (haystack[i + k] != needle[k]) {
          continue outer;
        }
      }
      return i;
    }
    return -1;
  }

  static void replaceAll(byte[] data, byte[] from, byte[] to) {
    for (int at = indexOf(data, from, 0); at >= 0; at = indexOf(data, from, at + 1)) {
      System.arraycopy(to, 0, data, at, to.length);
    }
  }

  /** A photo whose application info names revision 0.9 (extended XMP re-stamped). */
  static void revision() {
    try {
      String file = path("revision.jpg");
      checks.check(Parallo.nativeWriteToImage(photo(jpeg(16, 16), "app", "n", 0), 0, file),
          "written");
      byte[] data = Files.readAllBytes(new File(file).toPath());
      byte[] signature = "http://ns.adobe.com/xmp/extension/\0".getBytes(StandardCharsets.US_ASCII);
      int chunk = indexOf(data, signature, 0);
      checks.check(chunk > 0, "one extended chunk");
      byte[] oldGuid = Arrays.copyOfRange(data, chunk + signature.length,
          chunk + signature.length + 32);
      int textStart = chunk + signature.length + 32 + 8;
      int length = ByteBuffer.wrap(data, chunk + signature.length + 32, 4).getInt();
      byte[] text = Arrays.copyOfRange(data, textStart, textStart + length);
      replaceAll(text, "1.000000".getBytes(StandardCharsets.US_ASCII),
          "0.900000".getBytes(StandardCharsets.US_ASCII));
      System.arraycopy(text, 0, data, textStart, length);
      StringBuilder guid = new StringBuilder();
      for (byte b : MessageDigest.getInstance("MD5").digest(text)) {
        guid.append(String.format("%02X", b & 0xff));
      }
      String oldText = new String(oldGuid, StandardCharsets.US_ASCII);
      String newText = oldText.equals(oldText.toUpperCase())
          ? guid.toString() : guid.toString().toLowerCase();
      byte[] newGuid = newText.getBytes(StandardCharsets.US_ASCII);
      replaceAll(data, oldGuid, newGuid);
      String old = path("revision-0.9.jpg");
      Files.write(new File(old).toPath(), data);
      checks.check(!Parallo.nativeReadFromImage(old, new ARPhoto()), "revision 0.9 refused");
      checks.check(Parallo.nativeReadFromImage(file, new ARPhoto()), "revision 1.0 read");
    } catch (Exception e) {
      throw new IllegalStateException(e);
    }
  }

  interface Call {
    boolean run();
  }

  static void expectIllegal(String what, Call call) {
    try {
      call.run();
      checks.check(false, what + ": IllegalArgumentException expected");
    } catch (IllegalArgumentException e) {
      checks.check(true, what);
    }
  }

  static void badArguments() {
    byte[] image = jpeg(16, 16);
    String file = path("bad.jpg");
    ARPhoto shortPosition = photo(image, null, null, 0);
    shortPosition.position = new double[2];
    expectIllegal("short position", () -> Parallo.nativeWriteToImage(shortPosition, 0, file));
    ARPhoto nullOrientation = photo(image, null, null, 0);
    nullOrientation.orientation = null;
    expectIllegal("null orientation",
        () -> Parallo.nativeWriteToImage(nullOrientation, 0, file));
    ARPhoto shortColour = photo(image, null, null, 0);
    shortColour.lightEstimate.colorCorrection = new float[2];
    expectIllegal("short colour correction",
        () -> Parallo.nativeWriteToImage(shortColour, 0, file));
    ARPhoto noIntrinsics = photo(image, null, null, 0);
    noIntrinsics.cameraIntrinsics = null;
    expectIllegal("null intrinsics", () -> Parallo.nativeWriteToImage(noIntrinsics, 0, file));
    ARPhoto shortSize = photo(image, null, null, 0);
    shortSize.cameraIntrinsics.imageSize = new int[1];
    expectIllegal("short image size", () -> Parallo.nativeWriteToImage(shortSize, 0, file));
    ARPhoto nullPlane = photo(image, null, null, 1);
    nullPlane.planes[0] = null;
    expectIllegal("null plane", () -> Parallo.nativeWriteToImage(nullPlane, 0, file));
    ARPhoto shortPlane = photo(image, null, null, 1);
    shortPlane.planes[0].orientation = new double[3];
    expectIllegal("short plane orientation",
        () -> Parallo.nativeWriteToImage(shortPlane, 0, file));
    ARPhoto readOnly = photo(image, null, null, 0);
    readOnly.imageData = ByteBuffer.wrap(image).asReadOnlyBuffer();
    expectIllegal("read-only buffer", () -> Parallo.nativeWriteToImage(readOnly, 0, file));
    ARPhoto ok = photo(image, null, null, 0);
    expectIllegal("embed length beyond its array",
        () -> FieldcastExperimental.nativeWriteAndEmbedImage(image.length + 1, image, ok, 0, file));
    expectIllegal("null path", () -> Parallo.nativeWriteToImage(ok, 0, null));
    // Rotations the writer cannot normalise; they were stored as the identity.
    double[][] rotations = {
      {0, 0, 0, 0},
      {Double.NaN, 0, 0, 1},
      {0, Double.POSITIVE_INFINITY, 0, 1},
      {0, 0, Double.NEGATIVE_INFINITY, 1},
      {1e300, 0, 0, 1},
      {3e38, 3e38, 0, 0},
    };
    for (double[] q : rotations) {
      ARPhoto rotated = photo(image, null, null, 1);
      rotated.orientation = q;
      expectIllegal("orientation " + Arrays.toString(q),
          () -> Parallo.nativeWriteToImage(rotated, 0, file));
      ARPhoto planeRotated = photo(image, null, null, 1);
      planeRotated.planes[0].orientation = q;
      expectIllegal("plane orientation " + Arrays.toString(q),
          () -> Parallo.nativeWriteToImage(planeRotated, 0, file));
    }
    // A boundary is (x, z) pairs: an odd count was dropped with every plane
    // of the photo, and the write answered true.
    Object[][] boundaries = {
      {"direct", directFloats(new float[] {1, 2, 3})},
      {"heap", FloatBuffer.wrap(new float[] {1})},
      {"sliced", FloatBuffer.wrap(new float[] {1, 2, 3, 4, 5, 6}, 1, 5).slice()},
    };
    for (Object[] b : boundaries) {
      ARPhoto odd = photo(image, null, null, 2);
      odd.planes[1].boundary = (FloatBuffer) b[1];
      String oddFile = path("odd-boundary-" + b[0] + ".jpg");
      expectIllegal("odd " + b[0] + " boundary",
          () -> Parallo.nativeWriteToImage(odd, 0, oddFile));
      expectIllegal("odd " + b[0] + " boundary embedded",
          () -> FieldcastExperimental.nativeWriteAndEmbedImage(image.length, image, odd, 0,
              oddFile));
      checks.check(!new File(oddFile).exists(), "odd " + b[0] + " boundary: no file");
    }
    // An application name XML cannot carry made the written file unreadable.
    for (byte[] name : new byte[][] {{'a', 1, 'b'}, {'a', (byte) 0xff}}) {
      ARPhoto badName = photo(image, null, "notes", 1);
      badName.appNameBuf = ByteBuffer.wrap(name);
      String badFile = path("bad-name.jpg");
      checks.check(!Parallo.nativeWriteToImage(badName, 0, badFile),
          "application name " + Arrays.toString(name) + " refused");
      checks.check(!new File(badFile).exists(), "application name " + Arrays.toString(name)
          + ": no file");
    }
    ARPhoto unnormalised = photo(image, null, null, 0);
    unnormalised.orientation = new double[] {0, 0, 0, 2e-10};
    checks.check(Parallo.nativeWriteToImage(unnormalised, 0, file), "a tiny rotation is written");
    ARPhoto tinyRead = new ARPhoto();
    checks.check(Parallo.nativeReadFromImage(file, tinyRead), "and read");
    checks.equal("[0.0, 0.0, 0.0, 1.0]", Arrays.toString(tinyRead.orientation),
        "a tiny rotation is normalised");
    for (int length : new int[] {-1, Integer.MIN_VALUE}) {
      expectIllegal("embed length " + length,
          () -> FieldcastExperimental.nativeWriteAndEmbedImage(length, image, ok, 0, file));
      expectIllegal("embed length " + length + " without an image",
          () -> FieldcastExperimental.nativeWriteAndEmbedImage(length, null, ok, 0, file));
    }

    // Heap buffers (wrapped arrays, also with an offset) are as good as direct ones.
    ARPhoto heap = photo(image, "app", "heap notes", 1);
    heap.imageData = ByteBuffer.wrap(image);
    byte[] padded = new byte[image.length + 3];
    System.arraycopy(image, 0, padded, 3, image.length);
    heap.imageData = ByteBuffer.wrap(padded, 3, image.length).slice();
    heap.notesBuf = ByteBuffer.wrap("heap notes".getBytes(StandardCharsets.UTF_8));
    heap.planes[0].boundary = FloatBuffer.wrap(new float[] {1, 2, 3, 4});
    String heapFile = path("heap.jpg");
    checks.check(Parallo.nativeWriteToImage(heap, 0, heapFile), "heap buffers written");
    ARPhoto read = new ARPhoto();
    checks.check(Parallo.nativeReadFromImage(heapFile, read), "heap buffers read");
    expectSame("heap", heap, read);
  }

  /** Writes an AR photo around the JPEG at sample and prints what reads back. */
  static void demo(String sample, String out) throws IOException {
    byte[] image = Files.readAllBytes(new File(sample).toPath());
    ARPhoto photo = photo(image, "demo-app", "notes from the demo", 2);
    boolean written = FieldcastExperimental.nativeWriteAndEmbedImage(
        image.length, image, photo, 0, out);
    System.out.println("nativeGetVersion: " + Parallo.nativeGetVersion());
    System.out.println("nativeWriteAndEmbedImage " + out + ": " + written + " ("
        + new File(out).length() + " bytes)");
    ARPhoto read = new ARPhoto();
    System.out.println("nativeReadFromImage: " + Parallo.nativeReadFromImage(out, read));
    System.out.println("  timestamp " + read.timestamp + ", position "
        + Arrays.toString(read.position) + ", orientation " + Arrays.toString(read.orientation));
    System.out.println("  light estimate " + read.lightEstimate.pixelIntensity + " "
        + Arrays.toString(read.lightEstimate.colorCorrection));
    System.out.println("  intrinsics focal " + Arrays.toString(read.cameraIntrinsics.focalLength)
        + ", principal " + Arrays.toString(read.cameraIntrinsics.principalPoint) + ", size "
        + Arrays.toString(read.cameraIntrinsics.imageSize));
    System.out.println("  image " + read.imageData.capacity() + " bytes (sample: "
        + image.length + "), same as sample: " + Arrays.equals(image, bytes(read.imageData)));
    System.out.println("  app name \"" + new String(bytes(read.appNameBuf), StandardCharsets.UTF_8)
        + "\", notes \"" + new String(bytes(read.notesBuf), StandardCharsets.UTF_8) + "\"");
    for (int i = 0; read.planes != null && i < read.planes.length; i++) {
      ARPhotoPlane p = read.planes[i];
      System.out.println("  plane " + i + ": position " + Arrays.toString(p.position)
          + ", extents " + p.extentX + " x " + p.extentZ + ", boundary "
          + Arrays.toString(floats(p.boundary)));
    }
  }
}
