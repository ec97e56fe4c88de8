// Writes sample images with the image writers, for checking them with outside
// tools: image_tool OUTPUT_DIR writes sample.ppm, sample.pgm, sample.png and
// sample.jpg (EXIF with thumbnail and makernote, sRGB ICC, XMP and extended
// XMP). --strip_jpg_timestamps makes the JPEG the same on every run.
#include <cstdio>
#include <string>
#include <vector>

#include "base/commandlineflags.h"
#include "base/init.h"
#include "image/tavik/t_image.h"
#include "image_io/file_path.h"
#include "image_io/image_helper.h"
#include "image_io/jpg_helper_encode.h"
#include "image_metadata/exif_metadata.h"

int main(int argc, char** argv) {
  base::InitCalyraWithUsage("image_tool OUTPUT_DIR", &argc, &argv, true);
  // The check counts on the init call having taken the flags out of argv, which leaves the program
  // name and the directory.
  if (argc != 2) {
    fprintf(stderr, "usage: image_tool [--strip_jpg_timestamps] OUTPUT_DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int w = 96, h = 64;
  tavik::TImage<uint8_t> rgb(w, h, 3);
  tavik::TImage<uint8_t> grey(w, h, 1);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Dividing by w - 1 rather than w lets the ramp reach both ends of the byte range: x = 0
      // gives 0 and x = 95 gives 95 * 255 / 95 = 255. The green ramp does the same down the rows.
      rgb.at(x, y, 0) = static_cast<uint8_t>(x * 255 / (w - 1));
      rgb.at(x, y, 1) = static_cast<uint8_t>(y * 255 / (h - 1));
      rgb.at(x, y, 2) = static_cast<uint8_t>((x + y) & 0xFF);
      // x ^ y reaches 127 here, so the product can pass 255 and the cast keeps its low eight bits:
      // x = 64, y = 0 gives 256, stored as 0. The pattern therefore repeats.
      grey.at(x, y) = static_cast<uint8_t>((x ^ y) * 4);
    }
  }
  // A quarter of the 96 x 64 picture each way, made by taking every fourth pixel without
  // averaging. The last sample is at (92, 60), inside the picture; changing w or h means changing
  // these sizes and the factor 4 too.
  tavik::TImage<uint8_t> thumb(24, 16, 3);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 24; ++x) {
      for (int c = 0; c < 3; ++c) thumb.at(x, y, c) = rgb.at(x * 4, y * 4, c);
    }
  }

  tavik::ExifMetadata metadata;
  metadata.static_metadata.make = "Calyra";
  metadata.static_metadata.model = "Sample";
  metadata.static_metadata.has_flash = true;
  metadata.static_metadata.iso_range[0] = 50;
  metadata.static_metadata.sensor_physical_width_mm = 5.6f;
  metadata.static_metadata.sensor_physical_height_mm = 4.2f;
  metadata.frame_metadata.exposure_time_ms = 10;
  metadata.frame_metadata.f_number = 1.8f;
  metadata.frame_metadata.focal_length_mm = 4.4f;
  metadata.frame_metadata.focus_distance_diopters = 0.5f;
  // In microseconds: the whole seconds equal gps.timestamp_s below, and 123456 is the fraction.
  metadata.capture_time_us = 1700000000123456;
  metadata.gps.latitude = 37.5;
  metadata.gps.longitude = -122.25;
  metadata.gps.altitude = 12;
  metadata.gps.timestamp_s = 1700000000;
  metadata.icc_profile = 1;
  metadata.software_suffix = " sample";
  metadata.rgb_thumbnail = thumb;
  const std::string note = "per-shot camera data: exposure stack and tuning";
  metadata.makernote.assign(note.begin(), note.end());
  metadata.extended_xmp =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
      "xmlns:CalyraSample=\"http://ns.calyra.example/sample/1.0/\" CalyraSample:Format=\"RangeInverse\" "
      "CalyraSample:Near=\"0.5\" CalyraSample:Far=\"10\"/></rdf:RDF></x:xmpmeta>";
  // Built after extended_xmp is final, because the GUID written here is computed from that text.
  // Editing the extended packet afterwards would leave the main packet pointing at a GUID that no
  // longer matches.
  metadata.main_xmp =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
      "xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\" xmpNote:HasExtendedXMP=\"" +
      tavik::ExtendedXmpGuid(metadata.extended_xmp) + "\"/></rdf:RDF></x:xmpmeta>";

  // The &= form still runs the later writes when one has failed, so a single bad format does not
  // hold back the other samples, yet any failure gives exit status 1.
  bool ok = true;
  ok &= tavik::WriteImage(file::JoinPath(dir, "sample.ppm"), rgb, nullptr);
  ok &= tavik::WriteImage(file::JoinPath(dir, "sample.pgm"), grey, nullptr);
  ok &= tavik::WriteImage(file::JoinPath(dir, "sample.png"), rgb, &metadata);
  ok &= tavik::WriteImage(file::JoinPath(dir, "sample.jpg"), rgb, &metadata);
  printf("%s\n", ok ? "wrote sample.ppm, sample.pgm, sample.png, sample.jpg" : "failed");
  return ok ? 0 : 1;
}
