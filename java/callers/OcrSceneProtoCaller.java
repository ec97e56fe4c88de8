package callers;

import com.google.protobuf.InvalidProtocolBufferException;
import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import ocr.scene.ComputeResourceOuterClass.ComputeResource;
import ocr.scene.ComputeResourceOuterClass.ComputeResourcePreferences;
import ocr.scene.ImagePortable.BoundingBox;
import ocr.scene.ImagePortable.ComputeResourceKind;
import ocr.scene.ImagePortable.LineBox;
import ocr.scene.ImagePortable.TextImage;
import ocr.scene.ImagePortable.WordBox;

/**
 * Reads the compute-resource preferences and a text image that the native
 * classes wrote, checks their fields with the Java classes of the same
 * schemas, writes them back byte for byte, and hands a Java-built text image
 * to the native side.
 */
public final class OcrSceneProtoCaller {
  public static void main(String[] args) throws Exception {
    Checks checks = new Checks();
    String tool = Checks.property("calyra.tool.ocr_scene_sample_bytes");
    Path dir = Checks.scratchDir("ocr_scene_proto");
    checks.check(run(tool, "write", dir.toString()).isEmpty(), "native sample written");

    byte[] prefsBytes = Files.readAllBytes(dir.resolve("prefs.bin"));
    ComputeResourcePreferences prefs = ComputeResourcePreferences.parseFrom(prefsBytes);
    checks.check(prefs.getNumThreads() == 3, "num_threads");
    checks.check(prefs.getResourcesCount() == 2, "two resources");
    checks.check(prefs.getResources(0).getType() == ComputeResource.Type.IPU, "first is IPU");
    checks.check(prefs.getResources(0).getMode() == ComputeResource.Mode.ENABLED, "IPU enabled");
    checks.check(prefs.getResources(0).getSpareInt3() == -2, "sint32 field");
    checks.check(!prefs.getResources(1).hasMode(), "CPU entry has no mode");
    checks.check(Arrays.equals(prefs.toByteArray(), prefsBytes), "preferences round trip");

    // An out-of-range type from a newer peer survives a Java round trip.
    byte[] newer = {0x12, 0x02, 0x08, 0x04};  // resources { type: 4 }
    ComputeResourcePreferences fromNewer = ComputeResourcePreferences.parseFrom(newer);
    checks.check(!fromNewer.getResources(0).hasType(), "type 4 not stored");
    checks.check(Arrays.equals(fromNewer.toByteArray(), newer), "type 4 written back");

    byte[] imageBytes = Files.readAllBytes(dir.resolve("text_image.bin"));
    TextImage image = TextImage.parseFrom(imageBytes);
    LineBox line = image.getLines(0);
    checks.check(line.getUtf8String().equals("Grüße 東京"), "line text");
    checks.check(line.getBox().getLeft() == -4, "negative left");
    checks.check(line.getBox().getAngle() == -12.5f, "angle");
    checks.check(line.getWordsCount() == 2, "two words");
    WordBox word = line.getWords(1);
    checks.check(word.getUtf8String().equals("東京"), "word text");
    checks.check(!word.getSpaceAfter(), "space_after written false");
    checks.check(word.getSymbols(0).getCode() == 0x6771, "symbol code");
    checks.check(word.getSymbols(0).getAuxValuesList().equals(List.of(5, 6)), "aux values");
    checks.check(word.getSymbols(0).getAuxFlag(), "aux_flag defaults to true");
    checks.check(line.getDetectionBox().getBreakpoints(0).getX() == 4.5f, "breakpoint");
    checks.check(line.getDetectionBox().getBreakpoints(0).getMatchIndex() == -1, "match_index");
    checks.check(line.getLattice().getNodes(0).getEdges(0).getCosts(0) == 0.25f, "lattice cost");
    checks.check(image.getQueryMetaResults().getFailedComputeResources(0)
        == ComputeResourceKind.COMPUTE_RESOURCE_COMPILED_MODEL, "failed resource");
    checks.check(Arrays.equals(image.toByteArray(), imageBytes), "text image round trip");

    // Missing required fields fail in Java as they do natively.
    boolean refused = false;
    try {
      TextImage.parseFrom(new byte[] {0x12, 0x01, 0x61});  // aux_text only
    } catch (InvalidProtocolBufferException e) {
      refused = true;
    }
    checks.check(refused, "text image without image_data refused");

    // A Java-built image read natively.
    TextImage fromJava = TextImage.newBuilder()
        .setImageData(com.google.protobuf.ByteString.EMPTY)
        .addLines(LineBox.newBuilder()
            .setUtf8String("ÿ Java")
            .addWords(WordBox.newBuilder()
                .setBox(BoundingBox.newBuilder().setLeft(0).setTop(0).setWidth(2).setHeight(2))))
        .setQueryMetaResults(ocr.scene.ImagePortable.QueryMetaResults.newBuilder()
            .setStatusCode(0))
        .build();
    Path javaFile = dir.resolve("from_java.bin");
    Files.write(javaFile, fromJava.toByteArray());
    List<String> lines = run(tool, "check", javaFile.toString());
    checks.check(lines.equals(List.of("line ÿ Java words 1", "status 0")), "native read " + lines);

    System.exit(checks.finish());
  }

  private static List<String> run(String... command) throws IOException, InterruptedException {
    Process p = new ProcessBuilder(command).redirectErrorStream(true).start();
    List<String> out = new ArrayList<>();
    try (BufferedReader r = new BufferedReader(
        new InputStreamReader(p.getInputStream(), StandardCharsets.UTF_8))) {
      for (String s; (s = r.readLine()) != null; ) out.add(s);
    }
    if (p.waitFor() != 0) out.add("exit " + p.exitValue());
    return out;
  }
}
