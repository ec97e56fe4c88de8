/*
 * Compresses a buffer in one call as a zlib stream, raw deflate data or a gzip member, keeping the
 * zlib state between calls to avoid setting it up again. Settings are read when a stream starts,
 * so they must be set before Compress. In gzip mode zlib produces only the raw data, while this
 * code writes the header and trailer and tracks the CRC and input length for them.
 */
#include "image_metadata/zlib_wrapper.h"

#include <cstring>

#include "base/logging.h"

namespace tavik {
namespace {
// Modification time 0, extra flags 2 (maximum compression), OS unknown: no
// byte depends on the machine or the clock.
constexpr uint8_t kGzipHeader[10] = {0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0x02, 0xFF};
}  // namespace

ZlibWrapper::ZlibWrapper() : gzip_header_state_(new GzipHeaderState) { Reinit(); }

ZlibWrapper::~ZlibWrapper() {
  EndCompressionStream();
  if (decompress_initialised_) inflateEnd(&decompress_stream_);
  delete gzip_header_state_;
}

// Clearing the flag makes repeated calls harmless and forces a new deflateInit on the next use.
void ZlibWrapper::EndCompressionStream() {
  if (compress_initialised_) deflateEnd(&compress_stream_);
  compress_initialised_ = false;
}

// Restores the default settings but keeps zlib streams that reset cleanly; one that does not is
// ended and must be initialised again.
void ZlibWrapper::Reinit() {
  dictionary_ = nullptr;
  dictionary_length_ = 0;
  compression_level_ = Z_DEFAULT_COMPRESSION;
  window_bits_ = MAX_WBITS;
  memory_level_ = 8;
  no_header_mode_ = false;
  gzip_header_mode_ = false;
  if (compress_initialised_ && deflateReset(&compress_stream_) != Z_OK) EndCompressionStream();
  if (decompress_initialised_ && inflateReset(&decompress_stream_) != Z_OK) {
    inflateEnd(&decompress_stream_);
    decompress_initialised_ = false;
  }
  crc_ = crc32(0, nullptr, 0);
  input_count_ = 0;
  *gzip_header_state_ = GzipHeaderState();
  first_chunk_ = true;
}

void ZlibWrapper::SetNoHeaderMode(bool no_header) { no_header_mode_ = no_header; }

// Also turns off zlib's own header, since Compress writes the gzip framing around raw deflate
// data.
void ZlibWrapper::SetGzipHeaderMode() {
  gzip_header_mode_ = true;
  no_header_mode_ = true;
}

// On entry *dest_length is the capacity of dest; on success it becomes the number of bytes
// written.
int ZlibWrapper::Compress(uint8_t* dest, size_t* dest_length, const uint8_t* source,
                          size_t source_length) {
  if (*dest_length > 0xFFFFFFFFu || source_length > 0xFFFFFFFFu) return Z_BUF_ERROR;
  CHECK(dictionary_ == nullptr || !(no_header_mode_ || gzip_header_mode_))
      << "Incompatible params: require zlib headers with preset dictionary";
  size_t produced = 0;
  if (first_chunk_) {
    const int settings[4] = {compression_level_, window_bits_, memory_level_, no_header_mode_};
    // deflateReset keeps the parameters the stream was created with, so a changed setting needs a
    // new stream.
    if (compress_initialised_ && memcmp(settings, stream_settings_, sizeof(settings)) != 0) {
      EndCompressionStream();
    }
    int status;
    if (compress_initialised_) {
      status = deflateReset(&compress_stream_);
    } else {
      memset(&compress_stream_, 0, sizeof(compress_stream_));
      // Negative window bits ask zlib for raw deflate data without header or checksum.
      status = deflateInit2_(&compress_stream_, compression_level_, Z_DEFLATED,
                             no_header_mode_ ? -window_bits_ : window_bits_, memory_level_,
                             Z_DEFAULT_STRATEGY, ZLIB_VERSION, sizeof(z_stream));
    }
    if (status != Z_OK) return status;
    compress_initialised_ = true;
    memcpy(stream_settings_, settings, sizeof(settings));
    if (gzip_header_mode_) {
      if (*dest_length <= sizeof(kGzipHeader)) return Z_BUF_ERROR;
      memcpy(dest, kGzipHeader, sizeof(kGzipHeader));
      produced = sizeof(kGzipHeader);
      crc_ = crc32(0, nullptr, 0);
      input_count_ = 0;
    }
    if (dictionary_ != nullptr) {
      status = deflateSetDictionary(&compress_stream_, dictionary_,
                                    static_cast<uInt>(dictionary_length_));
      if (status != Z_OK) return status;
    }
    first_chunk_ = false;
  }
  compress_stream_.next_in = const_cast<Bytef*>(source);
  compress_stream_.avail_in = static_cast<uInt>(source_length);
  compress_stream_.next_out = dest + produced;
  compress_stream_.avail_out = static_cast<uInt>(*dest_length - produced);
  // Z_FINISH expects the whole input now and enough output space to end the stream in this call.
  const int status = deflate(&compress_stream_, Z_FINISH);
  const size_t consumed = source_length - compress_stream_.avail_in;
  produced = *dest_length - compress_stream_.avail_out;
  // A completely filled buffer counts as too small even if the stream ended. Ending the stream
  // here lets the next call start afresh.
  if (status != Z_STREAM_END || compress_stream_.avail_in != 0 || compress_stream_.avail_out == 0) {
    EndCompressionStream();
    first_chunk_ = true;
    *dest_length = produced;
    // Z_OK after Z_FINISH means the output space ran out, so it is reported as Z_BUF_ERROR; real
    // errors pass through.
    return status == Z_STREAM_END || status == Z_OK || status == Z_BUF_ERROR ? Z_BUF_ERROR : status;
  }
  // Covers the uncompressed bytes, as the gzip trailer requires.
  crc_ = crc32(crc_, source, static_cast<uInt>(consumed));
  input_count_ += consumed;
  first_chunk_ = true;  // the stream is finished: the next call starts another
  if (gzip_header_mode_) {
    if (*dest_length - produced < 8) {
      *dest_length = produced;
      return Z_BUF_ERROR;
    }
    // CRC first, then the input length modulo 2^32, both lowest byte first: 300 input bytes give
    // 2C 01 00 00.
    const uint32_t trailer[2] = {static_cast<uint32_t>(crc_), static_cast<uint32_t>(input_count_)};
    for (int w = 0; w < 2; ++w) {
      for (int i = 0; i < 4; ++i) dest[produced++] = static_cast<uint8_t>(trailer[w] >> (8 * i));
    }
  }
  *dest_length = produced;
  return Z_OK;
}

}  // namespace tavik
