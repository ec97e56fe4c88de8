// CreateCompaxModel: which weights file is read, what the model is offered,
// and which files are refused.
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "ocr/scene/segmentation/compax_model_interface.h"
#include "ocr/scene/segmentation/half_float.h"
#include "ocr/scene/segmentation/testing/fake_line_models.h"
#include "platform/android/log.h"
#include "util/files/file.h"

namespace ocr {
namespace scene {
namespace {

using testing::FakeBlob;

// A model that records every blob it is offered and refuses those whose
// length is `refused_length`.
struct Offer {
  size_t length;
  std::string bytes;
};
// Shared by every SpyModel, in the order the loader made its offers. The loader creates the model
// itself, so a test reads the offers here rather than through the model, which is already
// destroyed when the call returns null.
std::vector<Offer> offers;
// SIZE_MAX means no blob is refused. A test sets the total blob length, header included, that the
// spy is to turn down; SetUp restores the default so that a refusal does not carry over into the
// next test.
size_t refused_length = SIZE_MAX;

class SpyModel : public CompaxModelInterface {
 public:
  SpyModel(const char* name, bool quantized) : name_(name), quantized_(quantized) {}
  // Blobs come from aligned_alloc, hence free(). When no blob was accepted the pointer is null and
  // free() does nothing.
  ~SpyModel() override { free(blob_); }
  int ScratchSizePerBatchItem() const override { return 64; }
  int ScratchAlignment() const override { return 64; }
  int NumOutputs() const override { return 1; }
  void InputDims(Dims<4>* d) const override {}
  void OutputDimsAt(int index, Dims<4>* d) const override {}
  void OutputDims(Dims<4>* d) const override {}
  bool IsQuantized() const override { return quantized_; }
  bool IsRecurrent() const override { return false; }
  void ResetState(void*, int) override {}
  bool UsesExternalWeights() const override { return true; }
  // Keeps the ownership contract of the interface: a refused blob is not stored, so the loader's
  // buffer still frees it, while an accepted one replaces and frees its predecessor. The offer is
  // recorded before the decision, so refused blobs count in `offers` too.
  bool SetExternalWeights(const void* blob, size_t length) override {
    // The loader allocates the blob at ScratchAlignment(), which is 64 here.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(blob) % 64, 0u);
    // The bytes are copied because the loader frees a refused blob before the test can look at it.
    offers.push_back({length, std::string(static_cast<const char*>(blob), length)});
    if (length == refused_length) return false;
    free(blob_);
    blob_ = const_cast<void*>(blob);
    return true;
  }
  std::string ModelName() const override { return name_; }

 private:
  const std::string name_;
  const bool quantized_;
  void* blob_ = nullptr;
};

CompaxModelInterface* NewSpyFloat() { return new SpyModel("spy_float", false); }
CompaxModelInterface* NewSpyQuant() { return new SpyModel("spy_quant", true); }

class CompaxModelLoaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::RegisterFakeLineModels();
    // Static, because a registrar's destructor removes its class again: as plain locals they would
    // unregister both spies before the first test ran.
    static CompaxModelRegistrar spy_float, spy_quant;
    // Two names are in play: "SpyFloat" is the class name passed to CreateCompaxModel, while the
    // "spy_float" of ModelName() forms the weights file name.
    RegisterCompaxModelClass(&spy_float, "SpyFloat", __FILE__, NewSpyFloat);
    RegisterCompaxModelClass(&spy_quant, "SpyQuant", __FILE__, NewSpyQuant);
  }
  void SetUp() override {
    // A writable array, since mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/compax_loader_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    offers.clear();
    refused_length = SIZE_MAX;
    android_log::Clear();
  }
  void TearDown() override {
    // rmdir removes only an empty directory, so both possible files of each model go first.
    // Unlinking one that a test never wrote just fails, and the result is ignored.
    for (const char* name : {"spy_float", "spy_quant", "fake_sum_conv"}) {
      unlink(Path(name, false).c_str());
      unlink(Path(name, true).c_str());
    }
    rmdir(dir_.c_str());
  }
  std::string Path(const std::string& model, bool half) const {
    return dir_ + "/" + model + "_model.data" + (half ? "_fp16" : "");
  }
  void Write(const std::string& model, bool half, const std::string& bytes) {
    ASSERT_TRUE(file::SetContents(Path(model, half), bytes, file::Defaults()).ok());
  }
  // A header whose size field is `l`, followed by `data`.
  static std::string Blob(const std::string& model, int32_t l, const std::string& data) {
    // `l` is not checked against the size of `data`, which lets tests build headers that
    // contradict their file. The field is copied in host byte order, so it matches the loader's
    // little-endian reading only on a little-endian host.
    std::string blob = FakeBlob(model, "");
    memcpy(&blob[60], &l, 4);
    return blob + data;
  }
  static std::string Halves(const std::vector<uint16_t>& h) {
    return std::string(reinterpret_cast<const char*>(h.data()), h.size() * 2);
  }
  // The message texts (after "<file>:<line> ") of the lines of `priority`.
  static std::vector<std::string> Lines(int priority) {
    std::vector<std::string> out;
    for (const android_log::Record& r : android_log::Records()) {
      if (r.priority != priority) continue;
      // Drops everything up to the first space as well as the record's last character: with 10
      // characters and the space at index 4, substr(5, 4) keeps indices 5 to 8.
      size_t space = r.text.find(' ');
      out.push_back(r.text.substr(space + 1, r.text.size() - space - 2));
      EXPECT_EQ(r.text.rfind("compax_model_interface.cc:", 0), 0u) << r.text;
    }
    return out;
  }

  std::string dir_;
};

TEST_F(CompaxModelLoaderTest, UnknownNameLogsTheNameAlone) {
  EXPECT_EQ(CreateCompaxModel("NoSuchModel", dir_), nullptr);
  EXPECT_EQ(Lines(ANDROID_LOG_ERROR), std::vector<std::string>{"NoSuchModel"});
}

TEST_F(CompaxModelLoaderTest, BuiltInWeightsTouchNoFile) {
  // The directory does not even exist.
  std::unique_ptr<CompaxModelInterface> m = CreateCompaxModel("FakeInternalConv", dir_ + "/none");
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(android_log::Records().empty());
}

TEST_F(CompaxModelLoaderTest, HalfFileWinsAndIsWidened) {
  // Eight halves take 16 bytes, but the size field counts the widened floats: L = 32, so the file
  // has 64 + 32/2 = 80 bytes and the offered blob 64 + 32 = 96.
  const std::vector<uint16_t> halves = {0x3C00, 0x8000, 0x0001, 0x7C00,
                                        0xFC00, 0x7E00, 0xC000, 0x3555};
  Write("spy_float", true, Blob("spy_float", 32, Halves(halves)));
  // A broken single-precision file: reading it would fail the call.
  Write("spy_float", false, "short");
  std::unique_ptr<CompaxModelInterface> m = CreateCompaxModel("SpyFloat", dir_);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(offers.size(), 1u);
  ASSERT_EQ(offers[0].length, 96u);
  EXPECT_EQ(offers[0].bytes.substr(0, 64), Blob("spy_float", 32, ""));
  float f[8];
  memcpy(f, offers[0].bytes.data() + 64, sizeof(f));
  EXPECT_EQ(f[0], 1.0f);
  // Negative and positive zero compare equal, so only signbit shows that the sign survived
  // widening.
  EXPECT_TRUE(f[1] == 0.0f && signbit(f[1]));
  EXPECT_TRUE(f[2] == 0.0f && !signbit(f[2]));
  EXPECT_TRUE(isinf(f[3]) && f[3] > 0);
  EXPECT_TRUE(isinf(f[4]) && f[4] < 0);
  EXPECT_TRUE(isnan(f[5]));
  EXPECT_EQ(f[6], -2.0f);
  EXPECT_EQ(f[7], HalfToFloat(0x3555));
  EXPECT_NEAR(f[7], 1.0 / 3, 1e-3);
  EXPECT_EQ(Lines(ANDROID_LOG_INFO),
            std::vector<std::string>{"Loaded fp16 weights from " + Path("spy_float", true)});
}

TEST_F(CompaxModelLoaderTest, HeaderOnlyHalfFileAndRefusalFallsBackToSingle) {
  Write("spy_float", true, Blob("spy_float", 0, ""));
  Write("spy_float", false, Blob("spy_float", 8, "abcdefgh"));
  // The length of the header-only half blob, 64 + 0. The single-precision blob has 64 + 8 = 72
  // bytes and is accepted.
  refused_length = 64;
  std::unique_ptr<CompaxModelInterface> m = CreateCompaxModel("SpyFloat", dir_);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(offers.size(), 2u);
  EXPECT_EQ(offers[0].length, 64u);
  EXPECT_EQ(offers[1].length, 72u);
  EXPECT_EQ(offers[1].bytes, Blob("spy_float", 8, "abcdefgh"));
  // The loader logs "Loaded" before it offers the blob, so the refused half file leaves its line
  // as well.
  EXPECT_EQ(Lines(ANDROID_LOG_INFO),
            (std::vector<std::string>{"Loaded fp16 weights from " + Path("spy_float", true),
                                      "Loaded weights from " + Path("spy_float", false)}));
}

TEST_F(CompaxModelLoaderTest, EightBitModelsIgnoreTheHalfFile) {
  // Its size field fits as a half file: read as halves it would be accepted.
  Write("spy_quant", true, Blob("spy_quant", 8, "abcd"));
  Write("spy_quant", false, Blob("spy_quant", 8, "01234567"));
  std::unique_ptr<CompaxModelInterface> m = CreateCompaxModel("SpyQuant", dir_);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].bytes, Blob("spy_quant", 8, "01234567"));
}

TEST_F(CompaxModelLoaderTest, WrongSizesAreRefused) {
  struct Case {
    const char* what;
    bool half;
    std::string file;
    std::string error;
  };
  const std::string valid_single = Blob("spy_float", 8, "abcdefgh");
  // Two half cases match in size and fail on another condition: L = -2 gives 64 - 1 = 63, the real
  // length, but the file is shorter than a header, so the expected size stays 64; L = 6 gives 64 +
  // 3 = 67, also the real length, but 6 is not a multiple of 4.
  const Case cases[] = {
      {"half file of the wrong size", true, Blob("spy_float", 8, "abc"),
       "Wrong size, got 67 expected 68"},
      {"half file under the header", true, std::string(10, 'x'), "Wrong size, got 10 expected 64"},
      {"negative size matching a 63-byte file", true, Blob("spy_float", -2, "").substr(0, 63),
       "Wrong size, got 63 expected 64"},
      {"negative size matching a 64-byte half file", true, Blob("spy_float", -2, "").substr(0, 64),
       "Wrong size, got 64 expected 63"},
      {"half file of a partial float", true, Blob("spy_float", 6, "abc"),
       "Wrong size, got 67 expected 67"},
      {"truncated single file", false, Blob("spy_float", 100, "abcdefgh"),
       "Wrong size, got 72 expected 164"},
      {"single file under the header", false, std::string(63, 'x'),
       "Wrong size, got 63 expected 64"},
      {"negative single size", false, Blob("spy_float", -8, "abcdefgh"),
       "Wrong size, got 72 expected 56"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    android_log::Clear();
    offers.clear();
    // A half file left by an earlier case would be read first and end the call before the
    // single-precision file is opened.
    unlink(Path("spy_float", true).c_str());
    if (c.half) {
      Write("spy_float", true, c.file);
      // A valid file here proves that a half file of the wrong size ends the call; only a missing
      // or refused one leads on to the single-precision file.
      Write("spy_float", false, valid_single);  // never reached
    } else {
      Write("spy_float", false, c.file);
    }
    EXPECT_EQ(CreateCompaxModel("SpyFloat", dir_), nullptr);
    EXPECT_TRUE(offers.empty());
    EXPECT_EQ(Lines(ANDROID_LOG_ERROR), std::vector<std::string>{c.error});
  }
}

TEST_F(CompaxModelLoaderTest, MissingOrRefusedSingleFile) {
  // The directory is still empty. The absent half file is passed over without an error, so the one
  // line names the single-precision path.
  EXPECT_EQ(CreateCompaxModel("SpyFloat", dir_), nullptr);
  EXPECT_EQ(Lines(ANDROID_LOG_ERROR),
            std::vector<std::string>{"Failed loading weights from " + Path("spy_float", false)});

  android_log::Clear();
  Write("spy_float", false, Blob("spy_float", 4, "abcd"));
  refused_length = 68;
  EXPECT_EQ(CreateCompaxModel("SpyFloat", dir_), nullptr);
  EXPECT_EQ(Lines(ANDROID_LOG_ERROR),
            std::vector<std::string>{"Failed setting weights from external weights source."});
}

TEST_F(CompaxModelLoaderTest, FakeModelRunsOnHalfWeights) {
  // The fake's weights {1, 2, 0.5} as halves.
  std::string blob = Blob("fake_sum_conv", 12, Halves({0x3C00, 0x4000, 0x3800}));
  Write("fake_sum_conv", true, blob);
  std::unique_ptr<CompaxModelInterface> m = CreateCompaxModel("FakeSumConv", dir_);
  ASSERT_NE(m, nullptr);
  // Each expected output is a weight times 8 * 0.25 = 2, so the weights 1, 2 and 0.5 give 2, 4 and
  // 1.
  std::vector<float> in(8 * 16, 0.25f), out(3 * 16);
  void* scratch = aligned_alloc(64, 64);
  ASSERT_TRUE(m->InvokeFloatSingle(in.data(), out.data(), scratch, 1));
  free(scratch);
  EXPECT_EQ(out[0], 2.0f);
  EXPECT_EQ(out[1], 4.0f);
  EXPECT_EQ(out[2], 1.0f);
}

}  // namespace
}  // namespace scene
}  // namespace ocr
