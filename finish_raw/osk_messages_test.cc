/*
 * Pins the wire format of the finish and depth-blur messages. Messages are serialized, and their
 * bytes are either compared directly or passed to protoc, whose raw decoding shows field numbers
 * and wire types without the schema. The cases cover field presence, negative numbers and repeated
 * floats.
 */
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "finish_raw/proto/osk_depth_blur.pb.h"
#include "finish_raw/proto/osk_finish.pb.h"
#include "gtest/gtest.h"

namespace tavik {
namespace osk {
namespace {

// What protoc's schema-free decoder makes of `bytes`.
std::string DecodeRaw(const std::string& bytes) {
  // A writable array, because mkstemp replaces the X's in place; the command below needs the
  // resulting name.
  char path[] = "/tmp/osk_messages_XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  FILE* f = fdopen(fd, "wb");
  fwrite(bytes.data(), 1, bytes.size(), f);
  // Flushes the buffered bytes and closes fd too, so protoc sees the complete input.
  fclose(f);
  const std::string command = std::string(CALYRA_PROTOC) + " --decode_raw < " + path;
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[256];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0);
  remove(path);
  return out;
}

TEST(FinishMessages, EmptyRequestParsesToDefaults) {
  FinishRequest request;
  // Parsing fails when a required field is missing, so success on no bytes also shows that the
  // request has none.
  ASSERT_TRUE(request.ParseFromString(""));
  EXPECT_EQ(request.execute_on(), 0);
  EXPECT_FALSE(request.has_frame_meta());
  EXPECT_FALSE(request.is_bayer());
}

TEST(FinishMessages, ProtoTwoKeepsZeroesThatWereSet) {
  FinishResponse response;
  response.set_ret(0);
  response.mutable_output_meta()->set_buffer_handle(-2);
  const std::string bytes = response.SerializeAsString();
  // The hexadecimal form marks a fixed 64-bit field: -2 is stored in two's complement as
  // 0xfffffffffffffffe. The plain 0 of field 3 is a varint.
  EXPECT_EQ(DecodeRaw(bytes), "2 {\n  5: 0xfffffffffffffffe\n}\n3: 0\n");

  FinishRequest request;
  request.set_execute_on(2);
  request.set_white_level(0);
  request.mutable_output_meta();
  request.set_green_imbalance_factor(1.0f);
  EXPECT_EQ(DecodeRaw(request.SerializeAsString()),
            "1: 2\n6: 0\n34: \"\"\n35: 0x3f800000\n");  // present though empty
}

TEST(DepthBlurMessages, ProtoThreeWritesOnlyNonZeroScalars) {
  struct Case {
    int ret;
    std::string decoded;
    size_t size;
  } cases[] = {
      {0, "", 0},
      {-1, "3: 18446744073709551615\n", 11},  // tag byte and a ten-byte varint
      {7, "3: 7\n", 2},
  };
  // A negative ret is sign-extended to 64 bits before encoding, so -1 decodes as 2^64 - 1. At 7
  // bits per byte that takes ten bytes, while 7 fits in one.
  for (const Case& k : cases) {
    DepthBlurResponse response;
    response.set_ret(k.ret);
    const std::string bytes = response.SerializeAsString();
    EXPECT_EQ(bytes.size(), k.size) << k.ret;
    EXPECT_EQ(DecodeRaw(bytes), k.decoded) << k.ret;
    DepthBlurResponse back;
    ASSERT_TRUE(back.ParseFromString(bytes));
    EXPECT_EQ(back.ret(), k.ret);
    EXPECT_FALSE(back.has_status());
  }
}

TEST(DepthBlurMessages, RadiiPackedOnWriteAndReadInBothForms) {
  DepthBlurRequest request;
  EXPECT_EQ(request.SerializeAsString(), "");  // empty list: no field 4
  request.add_blur_radii(-1.5f);
  request.add_blur_radii(2.0f);
  request.set_noise_luma_cutoff(200);
  const std::string packed = request.SerializeAsString();
  EXPECT_EQ(static_cast<unsigned char>(packed[0]), 34u);  // field 4, length-delimited
  // The floats appear as little-endian bytes in octal escapes: -1.5f is 0xbfc00000, hence 000 000
  // 300 277, and 2.0f is 0x40000000, whose last byte prints as @.
  EXPECT_EQ(DecodeRaw(packed), "4: \"\\000\\000\\300\\277\\000\\000\\000@\"\n6: 0x000000c8\n");

  std::string unpacked;
  for (float r : {-1.5f, 2.0f}) {
    // A tag is the field number times 8 plus the wire type: 4 * 8 + 5 = 37 here, against 4 * 8 + 2
    // = 34 for the packed form.
    unpacked.push_back(37);  // field 4, fixed 32 bits
    unpacked.append(reinterpret_cast<const char*>(&r), 4);
  }
  DepthBlurRequest from_unpacked;
  ASSERT_TRUE(from_unpacked.ParseFromString(unpacked));
  ASSERT_EQ(from_unpacked.blur_radii_size(), 2);
  EXPECT_EQ(from_unpacked.blur_radii(0), -1.5f);
  EXPECT_EQ(from_unpacked.blur_radii(1), 2.0f);

  DepthBlurRequest merged;
  merged.add_blur_radii(0.5f);
  merged.MergeFrom(from_unpacked);
  EXPECT_EQ(merged.blur_radii_size(), 3);  // appended
}

}  // namespace
}  // namespace osk
}  // namespace tavik
