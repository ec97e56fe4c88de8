/*
 * Compresses interleaved RGB or grey images, and YUV images with interleaved chroma, to JPEG
 * through libjpeg. Output goes to a file or, when the path is empty, to a malloc'ed buffer. The
 * entry points lead to two common writers, which check the input, build an
 * EncodeJpgCleanupWrapper, set a setjmp return point, and then run ConfigureCompression,
 * jpeg_start_compress, WriteSpecialMarkers, the row loop and jpeg_finish_compress in that order. A
 * fatal library error jumps back to the writer, which returns false while the wrapper's destructor
 * cleans up. ICC or XMP data that fails its checks is logged and left out, and the encode goes on.
 */
#include "image_io/jpg_helper_encode.h"

#include <jpeglib.h>
#include <setjmp.h>
#include <stdio.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/md5.h"
#include "image/tavik/tavik_log.h"
#include "image_io/exif_encode.h"
#include "image_metadata/exif_metadata.h"
#include "image_metadata/icc_profile.h"

namespace tavik {
namespace {

// A JPEG marker segment holds at most 65533 payload bytes. The ICC header takes 14 (name with NUL
// 12, chunk number 1, chunk count 1), which leaves 65519.
constexpr size_t kIccChunk = 65519;
// The chunk count is a single byte, so 255 full chunks, 16707345 bytes, are the limit.
constexpr size_t kMaxIcc = 255 * kIccChunk;
constexpr size_t kMaxMainXmp = 65502;
// Each extended segment puts 75 bytes before its data: signature 35, GUID 32, total size 4, offset
// 4. A full one is 65458 bytes, within the 65533 limit.
constexpr size_t kExtendedXmpChunk = 65383;
const char kXmpSignature[] = "http://ns.adobe.com/xap/1.0/";                // + NUL: 29 bytes
const char kExtendedXmpSignature[] = "http://ns.adobe.com/xmp/extension/";  // + NUL: 35 bytes

// base must stay the first member: libjpeg only knows the jpeg_error_mgr pointer, and
// ExitToReturnPoint casts it back to the whole struct.
struct ErrorManager {
  jpeg_error_mgr base;
  jmp_buf* jump;
};

// Installed as error_exit, which libjpeg expects not to return. The writer that called setjmp must
// still be running when this jumps.
void ExitToReturnPoint(j_common_ptr info) {
  (*info->err->output_message)(info);
  longjmp(*reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

// Owns one compression: whatever way the writer leaves, the compressor is
// destroyed, the file closed and the memory size handed back.
class EncodeJpgCleanupWrapper {
 public:
  EncodeJpgCleanupWrapper() { memset(&compressor_, 0, sizeof(compressor_)); }
  ~EncodeJpgCleanupWrapper() {
    // created_ stays false when jpeg_create_compress itself raises an error, so a half-made
    // compressor is not destroyed.
    if (created_) {
      const long warnings = error_.base.num_warnings;
      jpeg_destroy_compress(&compressor_);
      if (warnings > 0) TAVIK_LOG_WARNING("Jpeg encode resulted in %ld warnings!", warnings);
    }
    if (file_ != nullptr) fclose(file_);
    // out_size_ is set in memory mode alone. The library stores the final size during
    // jpeg_finish_compress, so the caller's count is filled in only as the writer returns.
    if (out_size_ != nullptr) *out_size_ = static_cast<uint32_t>(memory_size_);
  }

  bool created_ = false;
  FILE* file_ = nullptr;
  uint32_t* out_size_ = nullptr;
  // libjpeg keeps the address of this field after jpeg_mem_dest, and compressor_.err points into
  // error_, so the wrapper must not be copied or moved while in use.
  unsigned long memory_size_ = 0;
  jpeg_compress_struct compressor_;
  ErrorManager error_;
  jmp_buf jump_;
};

// Creates the compressor and opens the output. False (after a message) when
// the output cannot be opened.
bool ConfigureCompression(EncodeJpgCleanupWrapper* w, const std::string& path, uint8_t** out,
                          uint32_t* out_size, J_COLOR_SPACE color_space, int components,
                          int quality) {
  // The error manager goes in before jpeg_create_compress, since that call can already fail and
  // reports through err. The caller must have run setjmp on jump_ by now.
  w->compressor_.err = jpeg_std_error(&w->error_.base);
  w->error_.base.error_exit = ExitToReturnPoint;
  w->error_.jump = &w->jump_;
  jpeg_create_compress(&w->compressor_);
  w->created_ = true;
  if (!path.empty()) {
    w->file_ = fopen(path.c_str(), "wb");
    if (w->file_ == nullptr) {
      TavikLog(TavikLogLevel::kError, __FILE__, __LINE__, "ConfigureCompression",
               "Error opening file \"%s\" for jpg encoding.", path.c_str());
      return false;
    }
    jpeg_stdio_dest(&w->compressor_, w->file_);
  } else {
    if (out == nullptr || out_size == nullptr) {
      TavikLog(TavikLogLevel::kError, __FILE__, __LINE__, "ConfigureCompression",
               "Invalid parameters.");
      return false;
    }
    *out = nullptr;
    w->out_size_ = out_size;
    jpeg_mem_dest(&w->compressor_, out, &w->memory_size_);
  }
  // jpeg_set_defaults derives the stored colour space from these fields, so they come first. It
  // also resets the JFIF version, so that is set afterwards.
  w->compressor_.in_color_space = color_space;
  w->compressor_.input_components = components;
  jpeg_set_defaults(&w->compressor_);
  w->compressor_.JFIF_major_version = 1;
  w->compressor_.JFIF_minor_version = 2;
  // TRUE caps the quantisation values at 255, which baseline JPEG requires; low qualities would
  // otherwise exceed it.
  jpeg_set_quality(&w->compressor_, quality, TRUE);
  return true;
}

// Splits the profile over APP2 segments. An oversized profile is logged and skipped; an empty one
// gives zero chunks and writes nothing.
void WriteIccProfile(j_compress_ptr c, const uint8_t* data, size_t size) {
  if (size > kMaxIcc) {
    TAVIK_LOG_ERROR("ICC profile too large (%zu bytes). Must fit in %zu bytes.", size, kMaxIcc);
    return;
  }
  // Rounds up: 100000 bytes give (100000 + 65518) / 65519 = 2 chunks, of 65519 and 34481 bytes.
  const size_t chunks = (size + kIccChunk - 1) / kIccChunk;
  std::vector<uint8_t> marker;
  for (size_t i = 0; i < chunks; ++i) {
    const size_t n = std::min(kIccChunk, size - i * kIccChunk);
    marker.assign(reinterpret_cast<const uint8_t*>("ICC_PROFILE"),
                  reinterpret_cast<const uint8_t*>("ICC_PROFILE") + 12);
    // Readers reassemble the profile by the chunk number, counted from 1, and the total. The
    // kMaxIcc check keeps both within one byte.
    marker.push_back(static_cast<uint8_t>(i + 1));
    marker.push_back(static_cast<uint8_t>(chunks));
    marker.insert(marker.end(), data + i * kIccChunk, data + i * kIccChunk + n);
    jpeg_write_marker(c, JPEG_APP0 + 2, marker.data(), static_cast<unsigned>(marker.size()));
  }
}

// Appends the highest byte first: 0x00012345 becomes 00 01 23 45.
void Put32BigEndian(std::vector<uint8_t>* v, uint32_t x) {
  for (int i = 3; i >= 0; --i) v->push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// The main packet goes out before the extended one is checked, so a failure there drops just the
// extension. Without a main packet the extended one is ignored, because the main packet has to
// name its GUID.
void WriteXmp(j_compress_ptr c, const std::string& main, const std::string& extended) {
  if (main.empty()) return;
  if (main.size() > kMaxMainXmp) {
    TavikLog(TavikLogLevel::kError, __FILE__, __LINE__, "WriteSpecialMarkers",
             "Provided main XMP section is of size %zu bytes, but the maximum supported size is "
             "%zu bytes. Not embedding XMP metadata.",
             main.size(), kMaxMainXmp);
    return;
  }
  std::vector<uint8_t> marker(kXmpSignature, kXmpSignature + sizeof(kXmpSignature));
  marker.insert(marker.end(), main.begin(), main.end());
  jpeg_write_marker(c, JPEG_APP0 + 1, marker.data(), static_cast<unsigned>(marker.size()));
  if (extended.empty()) return;
  const char* function = "WriteSpecialMarkers";
  // Total size and offsets are stored as 32-bit numbers, so 2^32 bytes or more cannot be
  // described.
  if (static_cast<uint64_t>(extended.size()) >= (uint64_t{1} << 32)) {
    TavikLog(TavikLogLevel::kError, __FILE__, __LINE__, function,
             "Extended XMP section must be less than or equal to 2^32 bytes. Not embedding "
             "extended XMP metadata.");
    return;
  }
  // The key has 23 characters; with an opening quote and 32 GUID digits that makes 56, the least
  // that must remain from the match on. The GUID thus starts at match + 24.
  const size_t match = main.find("xmpNote:HasExtendedXMP=");
  if (match == std::string::npos || main.size() - match < 56) {
    TavikLog(TavikLogLevel::kError, __FILE__, __LINE__, function,
             "Provided main XMP section does not have a valid xmpNote:HasExtendedXMP section. Not "
             "embedding extended XMP metadata.");
    return;
  }
  const std::string guid = main.substr(match + 24, 32);
  // The comparison is exact, so a GUID written in lower-case digits counts as a mismatch.
  if (guid != ExtendedXmpGuid(extended)) {
    TavikLog(TavikLogLevel::kError, __FILE__, __LINE__, function,
             "Extended GUID in the main XMP section does not match the MD5 checksum of the "
             "extended XMP section. Not embedding extended XMP metadata.");
    return;
  }
  const size_t chunks = extended.size() / kExtendedXmpChunk + 1;
  for (size_t i = 0; i < chunks; ++i) {
    // For 100000 bytes, the first segment carries 65383 bytes from offset 0 and the second 34617
    // from offset 65383.
    const size_t offset = i * kExtendedXmpChunk;
    const size_t n = std::min(kExtendedXmpChunk, extended.size() - offset);
    marker.assign(kExtendedXmpSignature, kExtendedXmpSignature + sizeof(kExtendedXmpSignature));
    marker.insert(marker.end(), guid.begin(), guid.end());
    // This is the size of the whole extended packet, not of the segment; with the offset it lets a
    // reader put the pieces in place.
    Put32BigEndian(&marker, static_cast<uint32_t>(extended.size()));
    Put32BigEndian(&marker, static_cast<uint32_t>(offset));
    marker.insert(marker.end(), extended.begin() + offset, extended.begin() + offset + n);
    jpeg_write_marker(c, JPEG_APP0 + 1, marker.data(), static_cast<unsigned>(marker.size()));
  }
}

// Must run after jpeg_start_compress, which writes the JFIF header, and before the first image
// row: libjpeg accepts markers only in between.
void WriteSpecialMarkers(j_compress_ptr c, const ExifMetadata* m, int32_t width, int32_t height) {
  if (m == nullptr) return;
  uint8_t* exif = nullptr;
  uint32_t exif_size = 0;
  if (EncodeTavikExif(width, height, *m, &exif, &exif_size)) {
    jpeg_write_marker(c, JPEG_APP0 + 1, exif, exif_size);
  }
  // Outside the if, so a buffer is released whatever EncodeTavikExif returned; deleting null does
  // nothing.
  delete[] exif;
  if (m->icc_profile != 0) {
    const uint8_t* data;
    size_t size;
    if (LookupIccProfile(m->icc_profile, &data, &size)) {
      WriteIccProfile(c, data, size);
    } else {
      TAVIK_LOG_ERROR("ICC profile data not found.");
    }
  }
  WriteXmp(c, m->main_xmp, m->extended_xmp);
}

// The line is a parameter because __LINE__ has to expand at the call.
void LogError(unsigned line, const char* function, const char* text) {
  TavikLog(TavikLogLevel::kError, __FILE__, line, function, "%s", text);
}

}  // namespace

std::string ExtendedXmpGuid(const std::string& extended_xmp) {
  uint8_t md5[16];
  MD5Digest(extended_xmp.data(), extended_xmp.size(), md5);
  char hex[33];
  // Each call writes two digits and a NUL that the next pair overwrites. The last NUL lands in
  // hex[32], hence 33 characters.
  for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02X", md5[i]);
  return std::string(hex, 32);
}

bool WriteJpgRgbCommon(const InterleavedReadViewU8& image, const JpgEncodeOptions& options,
                       const std::string& path, uint8_t** out, uint32_t* out_size) {
  const char* fn = "WriteJpgRgbCommon";
  const int channels = image.num_channels();
  // libjpeg reads a scanline as packed samples, so gaps between pixels would be taken for image
  // data.
  if (image.x_stride() != channels) {
    LogError(__LINE__, fn, "JPG encoding requires a compact pixel stride.");
    return false;
  }
  J_COLOR_SPACE space;
  if (options.pixel_format == kJpgPixelFormatUnspecified) {
    if (channels == 1) {
      space = JCS_GRAYSCALE;
    } else if (channels == 3) {
      space = JCS_RGB;
    } else {
      LogError(__LINE__, fn,
               "Invalid number of channels for JPG encoding. To encode a 4-channel RGB image, "
               "pixel format must be specified.");
      return false;
    }
  } else {
    // The entries must keep the enum's order. kJpgPixelFormatBgrx is 6, and 6 - 3 picks entry 3,
    // JCS_EXT_BGRX with 4 channels.
    static const struct {
      J_COLOR_SPACE space;
      int channels;
    } kFormats[] = {{JCS_RGB, 3},      {JCS_EXT_BGR, 3},  {JCS_EXT_RGBX, 4},
                    {JCS_EXT_BGRX, 4}, {JCS_EXT_XRGB, 4}, {JCS_EXT_XBGR, 4}};
    if (options.pixel_format < kJpgPixelFormatRgb || options.pixel_format > kJpgPixelFormatXbgr) {
      LogError(__LINE__, fn, "Non-RGB pixel format for RGB image.");
      return false;
    }
    const auto& format = kFormats[options.pixel_format - kJpgPixelFormatRgb];
    if (format.channels != channels) {
      LogError(__LINE__, fn, "RGB image channels inconsistent with pixel format.");
      return false;
    }
    space = format.space;
  }
  // Built before setjmp so that it is still alive when an error jumps back, and its destructor
  // runs on return. The return point must exist before ConfigureCompression makes its first
  // library call.
  EncodeJpgCleanupWrapper w;
  if (setjmp(w.jump_)) return false;
  if (!ConfigureCompression(&w, path, out, out_size, space, channels, options.quality))
    return false;
  j_compress_ptr c = &w.compressor_;
  c->image_width = image.width();
  c->image_height = image.height();
  // FALSE writes only tables not yet marked as sent; in a new compressor that is all of them, so
  // the stream is complete.
  jpeg_start_compress(c, FALSE);
  WriteSpecialMarkers(c, options.exif_metadata, image.width(), image.height());
  for (int32_t y = 0; y < image.height(); ++y) {
    JSAMPROW row = const_cast<JSAMPROW>(image.Row(y));
    jpeg_write_scanlines(c, &row, 1);
  }
  // Flushes the stream and, in memory mode, stores the final buffer and size, so it must precede
  // the wrapper's destructor.
  jpeg_finish_compress(c);
  return true;
}

// An empty path would select memory output, which ConfigureCompression refuses here because both
// output pointers are null.
bool WriteJpgRgb(const std::string& path, const InterleavedReadViewU8& image,
                 const JpgEncodeOptions& options) {
  return WriteJpgRgbCommon(image, options, path, nullptr, nullptr);
}

bool EncodeJpgRgb(uint8_t** out, uint32_t* out_size, const InterleavedReadViewU8& image,
                  const JpgEncodeOptions& options) {
  return WriteJpgRgbCommon(image, options, "", out, out_size);
}

// Hands libjpeg samples that are already subsampled, so it neither converts colours nor
// downsamples. The interleaved chroma is split into separate Cb and Cr rows on the way.
bool WriteJpgYuvCommon(const YuvReadView& image, const JpgEncodeOptions& options,
                       const std::string& path, uint8_t** out, uint32_t* out_size) {
  const char* fn = "WriteJpgYuvCommon";
  const int format = image.yuv_format();
  if (format == kYuvFormatInvalid) {
    LogError(__LINE__, fn, "Invalid YUV format.");
    return false;
  }
  const int pf = options.pixel_format;
  if (pf != 0 && pf != 1 && pf != 2) {
    LogError(__LINE__, fn, "Non-YUV pixel format for YUV image.");
    return false;
  }
  // An unspecified pixel format accepts whatever valid layout the view reports.
  if ((pf == 1 && format != kYuvFormatNv12) || (pf == 2 && format == kYuvFormatNv12)) {
    LogError(__LINE__, fn, "YUV image format inconsistent with pixel format.");
    return false;
  }
  const InterleavedReadViewU8& luma = image.luma();
  const InterleavedReadViewU8& chroma = image.chroma();
  const int32_t width = luma.width(), height = luma.height();
  // The raw-data path reads whole 16-row groups and half-width chroma rows:
  // planes too small for that are refused rather than read past.
  if (width < 2 || height < 2 || luma.base() == nullptr || chroma.base() == nullptr ||
      chroma.num_channels() < 2 || chroma.width() < width / 2 || chroma.height() < height / 2) {
    LogError(__LINE__, fn, "YUV image too small or planes inconsistent.");
    return false;
  }
  EncodeJpgCleanupWrapper w;
  // Row buffers live outside the jump's frame: they are vectors sized below.
  const int32_t half = width / 2;
  std::vector<uint8_t> cb(8 * half, 0), cr(8 * half, 0);
  if (setjmp(w.jump_)) return false;
  if (!ConfigureCompression(&w, path, out, out_size, JCS_YCbCr, 3, options.quality)) return false;
  j_compress_ptr c = &w.compressor_;
  // Set after ConfigureCompression, whose jpeg_set_defaults clears it, and before
  // jpeg_start_compress, which picks the raw-data path from it.
  c->raw_data_in = TRUE;
  c->image_width = width;
  c->image_height = height;
  c->input_components = 3;
  // This call fills comp_info anew, so the sampling factors have to follow it. Luma at 2x2 against
  // chroma at 1x1 is 4:2:0.
  jpeg_set_colorspace(c, JCS_YCbCr);
  c->comp_info[0].h_samp_factor = 2;
  c->comp_info[0].v_samp_factor = 2;
  c->comp_info[1].h_samp_factor = 1;
  c->comp_info[1].v_samp_factor = 1;
  c->comp_info[2].h_samp_factor = 1;
  c->comp_info[2].v_samp_factor = 1;
  jpeg_start_compress(c, TRUE);
  WriteSpecialMarkers(c, options.exif_metadata, width, height);
  // The library reads up to the padded width of each row: pad rows by
  // repeating the last sample.
  const int32_t padded = ((width + 15) / 16) * 16;
  const int32_t padded_half = padded / 2;
  std::vector<uint8_t> y_rows(16 * padded);
  cb.assign(8 * padded_half, 0);
  cr.assign(8 * padded_half, 0);
  const bool nv12 = format == kYuvFormatNv12;
  // Each jpeg_write_raw_data call advances next_scanline by 16. A height of 20 takes two passes;
  // the second reads luma rows 16 to 19, then row 19 twelve more times.
  while (c->next_scanline < c->image_height) {
    JSAMPROW y_ptrs[16], cb_ptrs[8], cr_ptrs[8];
    for (int k = 0; k < 16; ++k) {
      const int32_t row = std::min<int32_t>(c->next_scanline + k, height - 1);
      uint8_t* dst = &y_rows[k * padded];
      memcpy(dst, luma.Row(row), width);
      std::fill(dst + width, dst + padded, dst[width - 1]);
      y_ptrs[k] = dst;
    }
    for (int k = 0; k < 8; ++k) {
      // Chroma has half the rows: at scanline 16 of height 20 this gives rows 8 and 9, then stays
      // at 9.
      const int32_t row = std::min<int32_t>((c->next_scanline + 2 * k) / 2, height / 2 - 1);
      const uint8_t* src = chroma.Row(row);
      uint8_t* u = &cb[k * padded_half];
      uint8_t* v = &cr[k * padded_half];
      for (int32_t x = 0; x < padded_half; ++x) {
        // With width 5, half is 2, so columns 2 to 7 repeat chroma column 1.
        const int32_t sx = std::min(x, half - 1);
        const uint8_t first = src[sx * chroma.x_stride()];
        const uint8_t second = src[sx * chroma.x_stride() + chroma.c_stride()];
        // NV12 stores U before V; the other accepted formats are read as V before U.
        u[x] = nv12 ? first : second;
        v[x] = nv12 ? second : first;
      }
      cb_ptrs[k] = u;
      cr_ptrs[k] = v;
    }
    JSAMPARRAY planes[3] = {y_ptrs, cb_ptrs, cr_ptrs};
    // Sixteen luma rows are one full group at vertical factor 2, two 8-row blocks; the library
    // raises an error for fewer.
    jpeg_write_raw_data(c, planes, 16);
  }
  jpeg_finish_compress(c);
  return true;
}

bool EncodeJpgYuv(uint8_t** out, uint32_t* out_size, const YuvReadView& image,
                  const JpgEncodeOptions& options) {
  return WriteJpgYuvCommon(image, options, "", out, out_size);
}

}  // namespace tavik
