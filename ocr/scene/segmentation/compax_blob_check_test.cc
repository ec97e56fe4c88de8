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
#include "ocr/scene/segmentation/testing/compax_test_models.h"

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

// The largest bias magnitude the accumulator of the convolution layer whose
// biases hold data offset `offset` can take: INT32_MAX less its products.
int64_t BiasLimitAt(const std::string& class_name, uint32_t offset) {
  for (const testing::TestLayer& layer : testing::FindTestModel(class_name).layers) {
    if (offset >= layer.bias_offset && offset < layer.bias_offset + 4u * layer.out_depth) {
      return int64_t{INT32_MAX} - (layer.depthwise ? 9 : int64_t{layer.in_depth}) * 255 * 255;
    }
  }
  ADD_FAILURE() << "no bias at " << offset;
  return 0;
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
  // Depthwise 2 bias, channel 3, and a bias at 28288, each one beyond the
  // bound of its tensor.
  const int64_t big_limit = BiasLimitAt("CompaxCyrillicConv", 268);
  const int64_t small_limit = BiasLimitAt("CompaxCyrillicConv", 28288);
  CompaxBlob big_bias = MakeCompaxBlob("CompaxCyrillicConv", 2);
  PutLe32(static_cast<uint32_t>(big_limit + 1), big_bias.data() + 64 + 268);
  CompaxBlob small_bias = MakeCompaxBlob("CompaxCyrillicConv", 2);
  PutLe32(static_cast<uint32_t>(static_cast<int32_t>(-small_limit - 1)),
          small_bias.data() + 64 + 28288);

  struct Case {
    const char* name;
    const void* blob;
    size_t length;
    std::string error;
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
       "External weights data holds a bias out of range (" + std::to_string(big_limit + 1) +
           " at data offset 268, limit " + std::to_string(big_limit) + ")"},
      {"bias below the bound", small_bias.data(), small_bias.length,
       "External weights data holds a bias out of range (" + std::to_string(-small_limit - 1) +
           " at data offset 28288, limit " + std::to_string(small_limit) + ")"},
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
  PutLe32(static_cast<uint32_t>(big_limit), at_bound.data() + 64 + 256);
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

// Random data behind a right header: the float model takes it (any float
// bits are arithmetic without undefined behaviour) and runs; every eight-bit
// model refuses it once its int32 words lie near INT32_MIN, beyond the bound
// of any tensor.
TEST(CompaxBlobCheckTest, RandomDataIsRefusedByTheBiasBound) {
  for (const std::string& name : RegisteredCompaxModelClasses()) {
    std::unique_ptr<CompaxModelInterface> model = Create(name);
    SCOPED_TRACE(name);
    CompaxBlob blob = MakeCompaxBlob(name, 1);
    std::mt19937 rng(9);
    for (size_t i = 64; i < blob.length; ++i) blob.data()[i] = static_cast<uint8_t>(rng());
    if (model->IsQuantized()) {
      for (size_t i = 64; i + 3 < blob.length; i += 4) {
        blob.data()[i + 3] = 0x80;
        blob.data()[i + 2] &= 0x7f;
      }
    }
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

// Each class is registered with its defining header.
TEST(CompaxBlobCheckTest, ClassesRegisterTheirHeaders) {
  const std::string dir = "ocr/scene/segmentation/";
  const struct {
    const char* name;
    const char* header;
  } kClasses[] = {
      {"CompaxCyrillicConv", "compax_cyrillic_conv_wrapper"},
      {"CompaxCyrillicLstm", "compax_cyrillic_lstm_wrapper"},
      {"CompaxHwrConv", "compax_handwriting_gatedcnn_wrapper"},
      {"CompaxJaConv", "compax_ja_conv_wrapper"},
      {"CompaxJaLstm", "compax_ja_lstm_wrapper"},
      {"CompaxKoConv", "compax_ko_conv_wrapper"},
      {"CompaxKoLstm", "compax_ko_lstm_wrapper"},
      {"CompaxLatinConv", "compax_latin_conv_wrapper"},
      {"CompaxLatinConvQuant", "compax_latin_conv_quant_wrapper"},
      {"CompaxLatinLstm", "compax_latin_lstm_wrapper"},
      {"CompaxLatinLstmQuant", "compax_latin_lstm_quant_wrapper"},
      {"CompaxScriptLstm", "compax_script_lstm_wrapper"},
      {"CompaxZhConv", "compax_zh_conv_wrapper"},
      {"CompaxZhLstm", "compax_zh_lstm_wrapper"},
      {"CompaxRpnDetectorGraySpaceToDepthQuantized",
       "compax_rpn_detector_space_to_depth_gray_quantized_wrapper"},
      {"CompaxRpnDetectorGraySpaceToDepthQuantizedV2",
       "compax_rpn_detector_space_to_depth_gray_quantized_v2_wrapper"},
      {"CompaxRpnDetectorGraySpaceToDepthMiniQuantized",
       "compax_rpn_detector_space_to_depth_mini_gray_quantized_wrapper"},
  };
  for (const auto& c : kClasses) {
    EXPECT_EQ(CompaxModelRegistry::FindOrDie(c.name).filename, dir + c.header) << c.name;
  }
}

// The first and the last biased tensor of every eight-bit model, whose
// accumulators sum different numbers of products: a bias of INT32_MAX less
// that many 255 x 255 products is taken in either sign, one more is refused.
TEST(CompaxBlobCheckTest, BiasBoundIsWhatTheAccumulatorHolds) {
  struct Probe {
    uint32_t offset;  // of the tensor's first value in the data region
    int64_t depth;
  };
  for (const std::string& name : RegisteredCompaxModelClasses()) {
    if (!Create(name)->IsQuantized()) continue;
    SCOPED_TRACE(name);
    std::vector<Probe> probes;
    if (const testing::TestLstmModel* lstm = testing::FindTestLstmModel(name)) {
      for (size_t i = 0; i < lstm->layers.size(); ++i) {
        const int64_t in = i == 0 ? 384 : lstm->layers[i - 1].units;
        probes.push_back({lstm->layers[i].bias, in + lstm->layers[i].units});
      }
      for (const testing::TestLstmHead& head : lstm->heads) {
        if (!head.softmax) probes.push_back({head.bias, head.inputs});
      }
    } else {
      for (const testing::TestLayer& layer : testing::FindTestModel(name).layers) {
        probes.push_back({layer.bias_offset, layer.depthwise ? 9 : int64_t{layer.in_depth}});
      }
    }
    ASSERT_GE(probes.size(), 2u);
    probes = {probes.front(), probes.back()};
    ASSERT_NE(probes[0].depth, probes[1].depth);
    CompaxBlob blob = MakeCompaxBlob(name, 2);
    uint8_t* data = blob.data() + 64;
    for (const Probe& p : probes) {
      const int64_t limit = int64_t{INT32_MAX} - p.depth * 255 * 255;
      const uint32_t kept = static_cast<uint32_t>(data[p.offset]) |
                            static_cast<uint32_t>(data[p.offset + 1]) << 8 |
                            static_cast<uint32_t>(data[p.offset + 2]) << 16 |
                            static_cast<uint32_t>(data[p.offset + 3]) << 24;
      for (int64_t v : {limit + 1, -limit - 1}) {
        PutLe32(static_cast<uint32_t>(static_cast<int32_t>(v)), data + p.offset);
        ErrorLines errors;
        EXPECT_FALSE(Create(name)->SetExternalWeights(blob.data(), blob.length)) << v;
        ASSERT_EQ(errors.lines.size(), 1u);
        EXPECT_EQ(errors.lines[0], "External weights data holds a bias out of range (" +
                                       std::to_string(v) + " at data offset " +
                                       std::to_string(p.offset) + ", limit " +
                                       std::to_string(limit) + ")");
      }
      PutLe32(kept, data + p.offset);
    }
    PutLe32(static_cast<uint32_t>(INT32_MAX - probes[0].depth * 255 * 255),
            data + probes[0].offset);
    PutLe32(static_cast<uint32_t>(static_cast<int32_t>(-(INT32_MAX - probes[1].depth * 255 * 255))),
            data + probes[1].offset);
    std::unique_ptr<CompaxModelInterface> model = Create(name);
    EXPECT_TRUE(model->SetExternalWeights(blob.data(), blob.length));
    blob.release();
  }
}

}  // namespace
}  // namespace scene
}  // namespace ocr
