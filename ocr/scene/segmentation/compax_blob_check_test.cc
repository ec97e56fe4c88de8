// The weights blob check and the ownership of accepted blobs.
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/log_message.h"
#include "gemmlowp/public/gemmlowp.h"
#include "gtest/gtest.h"
#include "ocr/scene/segmentation/compax_model_interface.h"
#include "ocr/scene/segmentation/testing/compax_blob.h"

namespace ocr {
namespace scene {
namespace {

using testing::CompaxBlob;
using testing::MakeCompaxBlob;
using testing::MakeCompaxHeaderBlob;

// Collects the text of every ERROR record while it lives.
class ErrorLines : public base_logging::LogSink {
 public:
  ErrorLines() { base_logging::AddLogSink(this); }
  ~ErrorLines() override { base_logging::RemoveLogSink(this); }
  void Send(const base_logging::LogMessageData& data) override {
    if (data.severity == base_logging::ERROR) {
      lines.emplace_back(data.message, data.message_length);
    }
  }
  std::vector<std::string> lines;
};

std::unique_ptr<CompaxModelInterface> Create(const std::string& class_name) {
  return std::unique_ptr<CompaxModelInterface>(
      CompaxModelRegistry::FindOrDie(class_name).factory->Run());
}

struct AlignedFree {
  void operator()(void* p) const { free(p); }
};

// Runs an eight-bit model once on a fixed input; empty when the run refused.
std::vector<uint8_t> RunOnce(CompaxModelInterface* model) {
  Dims<4> in, out;
  model->InputDims(&in);
  model->OutputDims(&out);
  std::vector<uint8_t> input(static_cast<size_t>(in.strides[3]));
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i * 37 + i / 7);
  std::vector<uint8_t> output(static_cast<size_t>(out.strides[3]));
  std::unique_ptr<void, AlignedFree> scratch(aligned_alloc(64, model->ScratchSizePerBatchItem()));
  gemmlowp::GemmContext gemm;
  if (!model->InvokeQuantizedSingle(input.data(), output.data(), scratch.get(), &gemm, 1)) {
    return {};
  }
  return output;
}

// A model of `class_name` holding the blob of `seed`, with the output it gives.
struct Loaded {
  std::unique_ptr<CompaxModelInterface> model;
  std::vector<uint8_t> output;
};
Loaded Load(const std::string& class_name, uint32_t seed) {
  Loaded loaded{Create(class_name), {}};
  CompaxBlob blob = MakeCompaxBlob(class_name, seed);
  EXPECT_TRUE(loaded.model->SetExternalWeights(blob.data(), blob.length));
  blob.release();
  loaded.output = RunOnce(loaded.model.get());
  EXPECT_FALSE(loaded.output.empty());
  return loaded;
}

void PutLe32(uint32_t v, uint8_t* p) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Each refusal writes exactly its ERROR line, and the model keeps running on
// the blob it accepted before.
TEST(CompaxBlobCheckTest, RefusalsLogTheirLineAndKeepTheEarlierBlob) {
  Loaded cyrillic = Load("CompaxCyrillicConv", 1);
  CompaxBlob good = MakeCompaxBlob("CompaxCyrillicConv", 2);
  const size_t full = good.length;  // 64 + 32640

  CompaxBlob other_family = MakeCompaxBlob("CompaxLatinConvQuant", 1);
  CompaxBlob wrong_size = MakeCompaxBlob("CompaxCyrillicConv", 2);
  PutLe32(32641, wrong_size.data() + 60);
  // The same blob with its data region at 4 mod 8.
  std::unique_ptr<uint8_t, AlignedFree> shifted(
      static_cast<uint8_t*>(aligned_alloc(64, full + 64)));
  memcpy(shifted.get() + 4, good.data(), full);
  CompaxBlob short_blob = MakeCompaxHeaderBlob("compax_cyrillic_conv", 32640, 10);
  CompaxBlob big_bias = MakeCompaxBlob("CompaxCyrillicConv", 2);
  PutLe32((1u << 26) + 1, big_bias.data() + 64 + 256 + 4 * 3);  // depthwise 2 bias, channel 3
  CompaxBlob small_bias = MakeCompaxBlob("CompaxCyrillicConv", 2);
  PutLe32(static_cast<uint32_t>(-(1 << 26) - 1), small_bias.data() + 64 + 28288);

  struct Case {
    const char* name;
    const void* blob;
    size_t length;
    const char* error;
  } cases[] = {
      {"null", nullptr, full, "Null external weights file pointer"},
      {"10 bytes", short_blob.data(), 10,
       "External weights data is too short for its header (got 10 bytes, expected at least 64)"},
      {"another model's signature", other_family.data(), other_family.length,
       "External weights data does not start with the expected signature: "
       "compax_cyrillic_conv_model"},
      {"size field off by one", wrong_size.data(), wrong_size.length,
       "External weights data has the wrong size (got 32641, expected 32640)"},
      {"one byte short", good.data(), full - 1,
       "External weights data is truncated (got 32703 bytes, expected 32704)"},
      {"data at 4 mod 8", shifted.get() + 4, full,
       "external_weights_file_contents is not properly aligned. "},
      {"bias above the bound", big_bias.data(), big_bias.length,
       "External weights data holds a bias out of range (67108865 at data offset 268, limit "
       "67108864)"},
      {"bias below the bound", small_bias.data(), small_bias.length,
       "External weights data holds a bias out of range (-67108865 at data offset 28288, limit "
       "67108864)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ErrorLines errors;
    EXPECT_FALSE(cyrillic.model->SetExternalWeights(c.blob, c.length));
    EXPECT_EQ(errors.lines, std::vector<std::string>{c.error});
    EXPECT_EQ(RunOnce(cyrillic.model.get()), cyrillic.output);
  }
  // The bound is inclusive.
  CompaxBlob at_bound = MakeCompaxBlob("CompaxCyrillicConv", 2);
  PutLe32(1u << 26, at_bound.data() + 64 + 256);
  EXPECT_TRUE(cyrillic.model->SetExternalWeights(at_bound.data(), at_bound.length));
  at_bound.release();
}

// Blobs of one family have the same size; only the signature tells them apart.
TEST(CompaxBlobCheckTest, SignaturesSeparateModelsOfOneSize) {
  const char* const pairs[][2] = {
      {"CompaxLatinConvQuant", "CompaxCyrillicConv"},
      {"CompaxJaConv", "CompaxZhConv"},
      {"CompaxRpnDetectorGraySpaceToDepthQuantized",
       "CompaxRpnDetectorGraySpaceToDepthQuantizedV2"},
      {"CompaxRpnDetectorGraySpaceToDepthQuantizedV2",
       "CompaxRpnDetectorGraySpaceToDepthQuantized"},
  };
  for (const auto& pair : pairs) {
    SCOPED_TRACE(std::string(pair[0]) + " into " + pair[1]);
    std::unique_ptr<CompaxModelInterface> model = Create(pair[1]);
    CompaxBlob blob = MakeCompaxBlob(pair[0], 1);
    ErrorLines errors;
    EXPECT_FALSE(model->SetExternalWeights(blob.data(), blob.length));
    ASSERT_EQ(errors.lines.size(), 1u);
    EXPECT_EQ(errors.lines[0],
              "External weights data does not start with the expected "
              "signature: " +
                  model->ModelName() + "_model");
  }
}

// The shorter detector's signature fills all 60 bytes, with no NUL before the
// size field.
TEST(CompaxBlobCheckTest, SixtyCharacterSignatureWithoutNul) {
  const std::string name = "CompaxRpnDetectorGraySpaceToDepthMiniQuantized";
  std::unique_ptr<CompaxModelInterface> model = Create(name);
  ASSERT_EQ(model->ModelName().size() + strlen("_model"), 60u);
  CompaxBlob blob = MakeCompaxBlob(name, 3);
  ASSERT_EQ(memchr(blob.data(), 0, 60), nullptr);
  EXPECT_TRUE(model->SetExternalWeights(blob.data(), blob.length));
  blob.release();
  EXPECT_FALSE(RunOnce(model.get()).empty());
}

// A second accepted blob replaces (and frees) the first; runs use the new one.
TEST(CompaxBlobCheckTest, SecondBlobReplacesTheFirst) {
  Loaded first = Load("CompaxRpnDetectorGraySpaceToDepthMiniQuantized", 1);
  Loaded second = Load("CompaxRpnDetectorGraySpaceToDepthMiniQuantized", 2);
  ASSERT_NE(first.output, second.output);
  CompaxBlob blob = MakeCompaxBlob("CompaxRpnDetectorGraySpaceToDepthMiniQuantized", 2);
  EXPECT_TRUE(first.model->SetExternalWeights(blob.data(), blob.length));
  blob.release();
  EXPECT_EQ(RunOnce(first.model.get()), second.output);
}

// Each object reads its own blob: destroying the one that accepted last
// leaves the other running on its own weights.
TEST(CompaxBlobCheckTest, ObjectsOfOneClassKeepTheirOwnBlobs) {
  Loaded a = Load("CompaxZhConv", 5);
  Loaded b = Load("CompaxZhConv", 6);
  ASSERT_NE(a.output, b.output);
  b.model.reset();
  EXPECT_EQ(RunOnce(a.model.get()), a.output);
}

// Random data behind a right header: every eight-bit model refuses it for its
// biases (random int32 values lie far outside the bound); the float model
// takes it (any float bits are arithmetic without undefined behaviour) and
// runs.
TEST(CompaxBlobCheckTest, RandomDataIsRefusedByTheBiasBound) {
  for (const std::string& name : RegisteredCompaxModelClasses()) {
    std::unique_ptr<CompaxModelInterface> model = Create(name);
    SCOPED_TRACE(name);
    CompaxBlob blob = MakeCompaxBlob(name, 1);
    std::mt19937 rng(9);
    for (size_t i = 64; i < blob.length; ++i) blob.data()[i] = static_cast<uint8_t>(rng());
    if (!model->IsQuantized()) {
      ASSERT_TRUE(model->SetExternalWeights(blob.data(), blob.length));
      blob.release();
      Dims<4> in, out;
      model->InputDims(&in);
      model->OutputDims(&out);
      std::vector<float> input(in.strides[3], 0.5f), output(out.strides[3]);
      std::unique_ptr<void, AlignedFree> scratch(
          aligned_alloc(64, model->ScratchSizePerBatchItem()));
      EXPECT_TRUE(model->InvokeFloatSingle(input.data(), output.data(), scratch.get(), 1));
      continue;
    }
    ErrorLines errors;
    EXPECT_FALSE(model->SetExternalWeights(blob.data(), blob.length));
    ASSERT_EQ(errors.lines.size(), 1u);
    EXPECT_EQ(errors.lines[0].rfind("External weights data holds a bias out of range", 0), 0u);
  }
}

}  // namespace
}  // namespace scene
}  // namespace ocr
