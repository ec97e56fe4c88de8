// One-call compression over zlib, with optional gzip framing.
#ifndef IMAGE_METADATA_ZLIB_WRAPPER_H_
#define IMAGE_METADATA_ZLIB_WRAPPER_H_

#include <zlib.h>

#include <cstddef>
#include <cstdint>

namespace tavik {

class ZlibWrapper {
 public:
  ZlibWrapper();
  ~ZlibWrapper();
  ZlibWrapper(const ZlibWrapper&) = delete;
  ZlibWrapper& operator=(const ZlibWrapper&) = delete;

  // Back to the defaults (library level, window bits 15, memory level 8, zlib
  // header); open streams are reset, or ended when they cannot be.
  void Reinit();
  // Raw deflate, without zlib header or trailer.
  void SetNoHeaderMode(bool no_header);
  // Gzip framing (RFC 1952 header and trailer around raw deflate).
  void SetGzipHeaderMode();

  // Compresses source[0..source_length) as one whole stream into dest, whose
  // capacity is *dest_length; *dest_length becomes the bytes produced. Returns
  // Z_OK, Z_BUF_ERROR (-5) when dest is too small or a length exceeds 32
  // bits, or another zlib status.
  int Compress(uint8_t* dest, size_t* dest_length, const uint8_t* source, size_t source_length);

  int compression_level_ = Z_DEFAULT_COMPRESSION;

 private:
  struct GzipHeaderState {
    int bytes_read = 0;
  };
  void EndCompressionStream();

  const uint8_t* dictionary_ = nullptr;
  size_t dictionary_length_ = 0;
  int window_bits_ = MAX_WBITS;
  int memory_level_ = 8;
  bool no_header_mode_ = false;
  bool gzip_header_mode_ = false;
  int stream_settings_[4] = {0, 0, 0, 0};  // level, window bits, memory level, no header
  z_stream compress_stream_{};
  bool compress_initialised_ = false;
  z_stream decompress_stream_{};
  bool decompress_initialised_ = false;
  uLong crc_ = 0;
  uint64_t input_count_ = 0;
  GzipHeaderState* gzip_header_state_;
  bool first_chunk_ = true;
};

}  // namespace tavik

#endif  // IMAGE_METADATA_ZLIB_WRAPPER_H_
