/*
 * Recognizes batches of image tensors by running a convolutional model and, when one is
 * configured, feeding its output column by column to a recurrent model. RunBatch drives the
 * stages: the input is checked and converted, the convolution runs directly or through a result
 * cache, and the outcome is returned as it stands or passed through one LSTM step per column.
 * Result caches sit in a process-wide table shared by clients with the same model name and data
 * directory; the constructor takes a reference and the destructor gives it back. Rows of the
 * output tensor are ordered by step first, then by batch item.
 */
#include "ocr/scene/segmentation/compax_lstm_client.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "base/logging.h"
#include "base/stringprintf.h"
#include "gemmlowp/public/gemmlowp.h"
#include "ocr/scene/utils/data_dirs.h"
#include "util/cache/simple_lru_cache.h"
#include "util/hash/city128.h"
#include "util/timer/cycle_timer.h"
#include "util/tracing/tracewell.h"

namespace ocr {
namespace scene {

using CacheValue = const std::vector<uint8_t>;
using ResultCache =
    util::cache::SimpleLRUCache<absl::uint128, CacheValue, util_hash::HashUint128ToSizeT>;

namespace compax_internal {

// One convolutional model's result cache. A thread holds at most one of the
// table mutex and a record's mutex at a time.
struct ModelCache {
  std::mutex mutex;  // Guards cache.
  // The capacity is in the units passed to Insert, and RunCached charges each entry its size in
  // bytes. An output of 36480 floats costs 145920, so about 34 of them fit.
  ResultCache cache{5000000};
  int32_t ref_count = 1;  // Guarded by the table mutex.
};

struct FreeDeleter {
  void operator()(void* p) const { free(p); }
};
using AlignedBytes = std::unique_ptr<uint8_t, FreeDeleter>;

}  // namespace compax_internal

namespace {

using compax_internal::AlignedBytes;
using compax_internal::ModelCache;
using CacheTable = absl::flat_hash_map<absl::uint128, ModelCache*, util_hash::HashUint128ToSizeT>;

// The process-wide table of result caches, created on first use and never
// destroyed. Guarded by TableMutex().
CacheTable* model_caches = nullptr;

// Allocated once and not destroyed, so a client that is torn down during static destruction can
// still lock it.
std::mutex& TableMutex() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}

absl::uint128 Fingerprint(const std::string& s) {
  return util_hash::CityHash128(s.data(), s.size());
}

std::string KeyText(absl::uint128 key) {
  return StringPrintf("%016llx%016llx", static_cast<unsigned long long>(absl::Uint128High64(key)),
                      static_cast<unsigned long long>(absl::Uint128Low64(key)));
}

// The table key: the model name and the directory its weights came from, so
// that clients of other weights under the same name never share outputs.
absl::uint128 TableKey(const std::string& model_name, const std::string& data_dir) {
  std::string text = model_name;
  // The NUL keeps the two parts apart: without it, "ab" with "c" and "a" with "bc" would give the
  // same key.
  text.push_back('\0');
  text += data_dir;
  return Fingerprint(text);
}

AlignedBytes AlignedScratch(const CompaxModelInterface& model, int batch) {
  // aligned_alloc wants a size that is a multiple of the alignment, so the byte count is rounded
  // up: 100 bytes at alignment 64 become 163 / 64 * 64 = 128. A batch of zero still gets one
  // item's worth.
  const size_t align = std::max<size_t>(model.ScratchAlignment(), sizeof(void*));
  size_t bytes = static_cast<size_t>(model.ScratchSizePerBatchItem()) * std::max(batch, 1);
  bytes = (bytes + align - 1) / align * align;
  AlignedBytes scratch(static_cast<uint8_t*>(aligned_alloc(align, bytes)));
  CHECK(scratch != nullptr);
  return scratch;
}

float Dequantize(uint8_t q, int32_t zero_point, float scale) {
  return static_cast<float>((static_cast<double>(q) - zero_point) * scale);
}

double MsSince(int64_t start) { return static_cast<double>(CycleTimer::Now() - start) * 1e-6; }

}  // namespace

// Scales by 255, truncates toward zero and keeps the low eight bits, so values outside 0..1 wrap
// instead of clamping: 0.5 gives 127, 1.0 gives 255, and 2.0 gives 510 & 0xFF = 254. The range
// test runs first because converting a NaN or an out-of-range float to int32_t is undefined; those
// give 0.
uint8_t PixelToByte(float value) {
  const float x = value * 255.0f;
  if (!(x > -2147483648.0f && x < 2147483647.0f)) return 0;
  return static_cast<uint8_t>(static_cast<int32_t>(x) & 0xFF);
}

// Moves a score threshold into the byte domain so that rows can be compared without dequantizing.
// The result is clamped to 0..255, and a NaN falls to 0. It truncates: threshold 0.3 at scale
// 1/256 and zero point 0 gives 76.8, so bytes from 76 up pass.
int QuantizedThreshold(float threshold, int32_t zero_point, float scale) {
  const double q = static_cast<double>(threshold) / scale + zero_point;
  if (!(q > 0)) return 0;
  if (q > 255) return 255;
  return static_cast<int>(q);
}

// Writes num_sparse (class, score) float pairs per item, keeping classes whose byte reaches the
// threshold. With zero point 0, scale 0.01, threshold 1.0 and room for two pairs, the row {90,
// 120, 200} becomes {1, 1.2, 2, 2.0}. Unused pairs stay zero, which reads as class 0 with score 0,
// so a reader has to go by the score.
void QuantizedScoresToSparse(const uint8_t* scores, int num_classes, int batch, int32_t zero_point,
                             int num_sparse, float* output, float scale, float threshold) {
  const int q_min = QuantizedThreshold(threshold, zero_point, scale);
  memset(output, 0, sizeof(float) * 2 * num_sparse * static_cast<size_t>(batch));
  std::vector<std::pair<int, float>> pairs;
  for (int b = 0; b < batch; ++b) {
    const uint8_t* row = scores + static_cast<size_t>(b) * num_classes;
    pairs.clear();
    for (int c = 0; c < num_classes; ++c) {
      if (row[c] >= q_min) {
        pairs.emplace_back(c,
                           static_cast<float>((static_cast<double>(row[c]) - zero_point) * scale));
      }
    }
    // nth_element moves the num_sparse best pairs to the front but does not sort them, and which
    // of several equal scores stays is unspecified. Rows that fit are left in class order. Readers
    // must not expect the best score first.
    if (static_cast<int>(pairs.size()) > num_sparse) {
      std::nth_element(pairs.begin(), pairs.begin() + num_sparse, pairs.end(),
                       [](const std::pair<int, float>& a, const std::pair<int, float>& b) {
                         return a.second > b.second;
                       });
    }
    float* out = output + static_cast<size_t>(b) * 2 * num_sparse;
    const int n = std::min<int>(num_sparse, static_cast<int>(pairs.size()));
    for (int i = 0; i < n; ++i) {
      out[2 * i] = static_cast<float>(pairs[i].first);
      out[2 * i + 1] = pairs[i].second;
    }
  }
}

// Reads rows that are already reduced to four-byte records: the score in byte 0, the class in
// bytes 2 and 3, low byte first. Row length is given in 16-bit words, two to a record. The loop
// stops at the first score under the threshold, so the records must come in descending score
// order.
void QuantizedTopKToSparse(const uint8_t* records, int row_words, int batch, int32_t zero_point,
                           int num_sparse, float* output, float scale, float threshold) {
  const int q_min = QuantizedThreshold(threshold, zero_point, scale);
  memset(output, 0, sizeof(float) * 2 * num_sparse * static_cast<size_t>(batch));
  // A row never yields more pairs than it has room for.
  const int count = std::min(row_words / 2, num_sparse);
  for (int b = 0; b < batch; ++b) {
    const uint8_t* row = records + static_cast<size_t>(b) * row_words * 2;
    float* out = output + static_cast<size_t>(b) * 2 * num_sparse;
    for (int k = 0; k < count; ++k) {
      const uint8_t* r = row + 4 * k;
      if (r[0] < q_min) break;
      // Bytes 0x2C and 0x01 give 44 + 256 = class 300.
      const int cls = r[2] | r[3] << 8;
      out[2 * k] = static_cast<float>(cls);
      out[2 * k + 1] = static_cast<float>((static_cast<double>(r[0]) - zero_point) * scale);
    }
  }
}

// Sets initialized_ on two paths only: a convolution without an LSTM, and a pair that passed every
// check below. Other failures log and return, and RunBatch then aborts on its IsInitialized check.
CompaxLstmClient::CompaxLstmClient(const TensorflowLstmClientSettings& settings)
    : TensorLstmClient(settings), data_dir_(FLAGS_word_segmenter_data_dir) {
  const std::string& conv_name = settings_.conv_model_name();
  conv_model_ = CreateCompaxModel(conv_name, data_dir_);
  if (conv_model_ == nullptr) {
    LOG(ERROR) << "No conv model! " << conv_name;
    return;
  }
  // The convolution takes a whole item in one call, and the cache replays its outputs by input
  // bytes alone; state carried between calls would break both.
  if (conv_model_->IsRecurrent()) {
    LOG(ERROR) << "Bad conv model!";
    return;
  }
  if (settings_.use_result_cache()) {
    CHECK(!conv_name.empty());
    const absl::uint128 name_key = Fingerprint(conv_name);
    VLOG(1) << "Creating  " << conv_name << " size " << conv_name.size() << " hex "
            << KeyText(name_key);
    const absl::uint128 key = TableKey(conv_name, data_dir_);
    std::lock_guard<std::mutex> lock(TableMutex());
    if (model_caches == nullptr) model_caches = new CacheTable;
    auto it = model_caches->find(key);
    if (it != model_caches->end()) {
      CHECK_NOTNULL(it->second);
      // A new record starts with a count of 1 for its creator, so only reuse adds one here.
      ++it->second->ref_count;
      VLOG(1) << "Reusing " << conv_name << " cache at " << KeyText(name_key)
              << " ref_count=" << it->second->ref_count;
    } else {
      VLOG(1) << "Creating " << conv_name << " cache at " << KeyText(name_key);
      (*model_caches)[key] = new ModelCache;
    }
    // Set before the LSTM checks, so a client that fails one of them still gives its reference
    // back in the destructor.
    holds_cache_ = true;
  }
  const std::string& lstm_name = settings_.lstm_model_name();
  if (lstm_name.empty()) {
    LOG(INFO) << "No lstm model provided. Running inference with conv-model only.";
    initialized_ = true;
    return;
  }
  lstm_model_ = CreateCompaxModel(lstm_name, data_dir_);
  if (lstm_model_ == nullptr) {
    LOG(ERROR) << "Invalid lstm model! " << lstm_name;
    return;
  }
  if (!lstm_model_->IsRecurrent()) {
    LOG(ERROR) << "Bad lstm model!";
    return;
  }
  // Settings the LSTM stage cannot serve without writing past its buffers.
  Dims<4> conv_in, conv_out, lstm_in, lstm_out;
  conv_model_->InputDims(&conv_in);
  conv_model_->OutputDims(&conv_out);
  lstm_model_->InputDims(&lstm_in);
  lstm_model_->OutputDims(&lstm_out);
  // Sparse output makes each tensor row 2 * NumSparseOutputs() floats wide, and only
  // QuantizedLstmStep with a positive minimum score writes in that form. Other combinations would
  // write dense scores into the narrower rows.
  if (NumSparseOutputs() > 0 && (!lstm_model_->IsQuantized() || settings_.min_char_score() <= 0)) {
    LOG(ERROR) << "Sparse outputs need an eight-bit lstm model and a positive min_char_score";
    return;
  }
  if (!lstm_model_->IsQuantized()) {
    // Width of one offset's slot in the LSTM input: a convolution column plus, when the last
    // offset is negative (the skip layer marker), the pixels under it. An input of 40 x 320
    // reduced to 80 columns gives 320 / 80 * 40 = 160 extra values. The marker itself is counted
    // as a slot, so {0, 8, -1} needs room for three.
    int64_t width = conv_out.strides[2];
    if (offsets_.back() < 0 && conv_out.sizes[2] != 0) {
      width += static_cast<int64_t>(conv_in.sizes[2] / conv_out.sizes[2]) * conv_in.sizes[1];
    }
    if (static_cast<int64_t>(offsets_.size()) * width > lstm_in.sizes[0]) {
      LOG(ERROR) << "Offsets do not fit the lstm input: " << offsets_.size() << " x " << width
                 << " > " << lstm_in.sizes[0];
      return;
    }
  }
  initialized_ = true;
}

CompaxLstmClient::~CompaxLstmClient() {
  if (holds_cache_) {
    const std::string& name = settings_.conv_model_name();
    CHECK(!name.empty());
    VLOG(1) << "Deleting " << name << " size " << name.size() << " hex "
            << KeyText(Fingerprint(name));
    std::lock_guard<std::mutex> lock(TableMutex());
    auto it = model_caches->find(TableKey(name, data_dir_));
    CHECK(it != model_caches->end());
    // The last client frees the record while still holding the table mutex, so no other client can
    // find the entry between the delete and the erase.
    if (--it->second->ref_count < 1) {
      it->second->cache.Clear();
      delete it->second;
      model_caches->erase(it);
    }
  }
  lstm_model_.reset();
  conv_model_.reset();
}

// Returns a bare pointer that outlives the lock. It stays valid because this client's own
// reference keeps the record alive until the destructor. Releasing the table mutex here also lets
// RunCached take the record's mutex without holding both.
ModelCache* CompaxLstmClient::FindModelCache() const {
  const std::string& name = settings_.conv_model_name();
  CHECK(!name.empty());
  VLOG(1) << "Fingerprinting " << name << " size " << name.size() << " hex "
          << KeyText(Fingerprint(name));
  std::lock_guard<std::mutex> lock(TableMutex());
  CHECK(model_caches != nullptr);
  auto it = model_caches->find(TableKey(name, data_dir_));
  CHECK(it != model_caches->end()) << name;
  return it->second;
}

// Looks each item up by a hash of its input bytes, runs the model on the misses alone and stores
// their outputs. If items 1 and 3 of a batch of 4 miss, the model gets a packed batch of 2, and
// its rows 0 and 1 go back to slots 1 and 3. When the run fails, nothing is inserted, though hits
// may already be in output.
template <typename T, typename Run>
bool CompaxLstmClient::RunCached(const T* input, T* output, int batch, int in_size, int out_size,
                                 Run run) {
  ModelCache* model_cache = FindModelCache();
  CHECK(model_cache != nullptr);
  const int64_t lookup_start = CycleTimer::Now();
  const size_t in_bytes = static_cast<size_t>(in_size) * sizeof(T);
  const size_t out_bytes = static_cast<size_t>(out_size) * sizeof(T);
  // Misses are listed in item order. Equal items in one batch can both land here, since inserts
  // come only after the run.
  std::vector<std::pair<int, absl::uint128>> misses;
  for (int i = 0; i < batch; ++i) {
    const absl::uint128 key =
        util_hash::CityHash128(reinterpret_cast<const char*>(input) + i * in_bytes, in_bytes);
    // Held for one lookup at a time and never during a model run, so clients sharing the cache do
    // not wait for each other's inference.
    std::lock_guard<std::mutex> lock(model_cache->mutex);
    CacheValue* value = model_cache->cache.Lookup(key);
    if (value != nullptr) {
      VLOG(1) << "cache hit for (" << std::hex << key << ")";
      // An entry of another size cannot come from this model; copy no more
      // than the slot holds.
      memcpy(reinterpret_cast<uint8_t*>(output) + i * out_bytes, value->data(),
             std::min(out_bytes, value->size()));
      // The entry may be evicted once it is released, so the copy has to come first.
      model_cache->cache.Release(key, value);
    } else {
      VLOG(1) << "cache miss for (" << std::hex << key << ")";
      misses.emplace_back(i, key);
    }
  }
  VLOG(1) << "Batch " << batch << " missed " << misses.size() << " lookup time "
          << MsSince(lookup_start);

  const int num_misses = static_cast<int>(misses.size());
  std::vector<T> compact_out;
  const T* new_rows = output;
  if (num_misses == 0) {
    VLOG(1) << "Full cache hit " << batch;
    return true;
  }
  if (num_misses == batch) {
    VLOG(1) << "Full miss " << batch;
    // Nothing to pack: the model reads and writes the caller's buffers, and new_rows already
    // points at output.
    if (!run(input, output, batch)) return false;
  } else {
    VLOG(1) << "Partial cache hit " << num_misses << " / " << batch;
    std::vector<T> compact_in(static_cast<size_t>(num_misses) * in_size);
    for (int r = 0; r < num_misses; ++r) {
      memcpy(compact_in.data() + static_cast<size_t>(r) * in_size,
             input + static_cast<size_t>(misses[r].first) * in_size, in_bytes);
    }
    compact_out.resize(static_cast<size_t>(num_misses) * out_size);
    if (!run(compact_in.data(), compact_out.data(), num_misses)) return false;
    new_rows = compact_out.data();
  }
  for (int r = 0; r < num_misses; ++r) {
    const size_t row = static_cast<size_t>(num_misses == batch ? misses[r].first : r);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(new_rows + row * out_size);
    {
      std::lock_guard<std::mutex> lock(model_cache->mutex);
      // The cache owns the vector after Insert; nothing here deletes it.
      auto* new_value = new std::vector<uint8_t>(bytes, bytes + out_bytes);
      CHECK_EQ(new_value->size(), out_size * sizeof(T));
      const int64_t units = static_cast<int64_t>(new_value->size());
      model_cache->cache.Insert(misses[r].second, new_value, units);
      VLOG(1) << "cache insert (" << std::hex << misses[r].second << std::dec
              << ") cache size: " << model_cache->cache.units() << " value size: " << units;
    }
    if (num_misses != batch) {
      memcpy(output + static_cast<size_t>(misses[r].first) * out_size, bytes, out_bytes);
    }
  }
  return true;
}

// The convolutional stage of one batch: its input as the model reads it, its
// shapes and its outputs (bytes of an eight-bit model, floats otherwise),
// which the LSTM stage then reads column by column.
struct compax_internal::ConvRun {
  int batch = 0;
  bool quantized = false;
  // Set for byte input, or pointed at converted for float input to an eight-bit model; stays null
  // for a float model. in_floats is null for byte input.
  const uint8_t* in_bytes = nullptr;
  const float* in_floats = nullptr;
  std::vector<uint8_t> converted;  // in_bytes of a float input to an eight-bit model
  Dims<4> in_dims, out_dims;
  int in_size = 0;   // values an item reads
  int out_size = 0;  // values an item writes
  std::unique_ptr<gemmlowp::GemmContext> gemm_context;
  std::vector<uint8_t> out_q;
  std::vector<float> out_f;
  int32_t zero_point = 0;
  float scale = 1.0f;
};

// The LSTM stage's shapes and buffers for one batch.
struct compax_internal::LstmRun {
  Dims<4> in_dims, out_dims;
  AlignedBytes scratch;
  int depth = 0;  // values a step writes per item
  int steps = 0;
  int input_dim = 0;
  // Values in one convolution column. An eight-bit LSTM takes exactly one column, so this equals
  // input_dim; a float LSTM's input_dim has to hold a slot for each offset.
  int conv_column_size = 0;
  bool quantized = false;
  bool skip_layer = false;
  std::vector<uint8_t> in_q, out_q;
  std::vector<float> in_f;
  int32_t zero_point = 0;
  float scale = 1.0f;
  // Used by the float path only; factor is the number of input pixel columns under one convolution
  // column.
  int slot_width = 0, factor = 0;
  int dense_values = 0;
};

// Points the run at the input in the form the model reads and aborts on a type or shape that does
// not fit. Dims counts from the innermost axis, so the tensor's axes appear reversed: a model with
// sizes {1, 40, 320, 1} needs dimension 1 to be 320 and dimension 2 to be 40.
void CompaxLstmClient::ReadConvInput(const tf::Tensor& input_tensor, ConvRun* conv) const {
  conv->batch = input_tensor.dim_size(0);
  conv->quantized = conv_model_->IsQuantized();
  if (input_tensor.dtype() == tf::DT_UINT8) {
    CHECK(conv_model_->IsQuantized());
    conv->in_bytes = input_tensor.data<uint8_t>();
  } else if (input_tensor.dtype() == tf::DT_FLOAT) {
    conv->in_floats = input_tensor.data<float>();
    if (conv->quantized && input_tensor.NumElements() > 0) {
      conv->converted.resize(input_tensor.NumElements());
      for (size_t i = 0; i < conv->converted.size(); ++i) {
        conv->converted[i] = PixelToByte(conv->in_floats[i]);
      }
      conv->in_bytes = conv->converted.data();
    }
  } else {
    // Reached only for other types, so this check fails and aborts.
    CHECK_EQ(input_tensor.dtype(), tf::DT_UINT8);
  }

  conv_model_->InputDims(&conv->in_dims);
  CHECK_EQ(conv->in_dims.sizes[1], input_tensor.dim_size(2));
  CHECK_EQ(conv->in_dims.sizes[2], input_tensor.dim_size(1));
  CHECK_EQ(conv->in_dims.sizes[3], 1);
  conv_model_->OutputDims(&conv->out_dims);
  CHECK_EQ(conv->out_dims.sizes[3], 1);
  // With sizes[3] checked to be 1, the outermost stride is the value count of one item.
  conv->in_size = conv->in_dims.strides[3];
  conv->out_size = conv->out_dims.strides[3];
  // The model reads in_size values per item: the tensor must hold them.
  CHECK_EQ(static_cast<int64_t>(conv->in_size) * conv->batch, input_tensor.NumElements());
}

bool CompaxLstmClient::RunConvModel(ConvRun* conv) {
  const int batch = conv->batch, in_size = conv->in_size, out_size = conv->out_size;
  // Sized for the full batch. RunCached may call run with fewer items but never more, so one
  // buffer serves both ways.
  AlignedBytes scratch = AlignedScratch(*conv_model_, batch);
  if (conv->quantized) {
    conv->gemm_context.reset(new gemmlowp::GemmContext);
    conv->gemm_context->set_max_num_threads(1);
    conv->gemm_context->set_l1_bytes_to_use(16384);
    conv->gemm_context->set_l2_bytes_to_use(393216);
    conv->gemm_context->set_l2_rhs_factor(0.75f);
    conv->out_q.assign(static_cast<size_t>(out_size) * batch, 0);
    auto run = [&](const uint8_t* in, uint8_t* out, int n) {
      return conv_model_->InvokeQuantizedSingle(in, out, scratch.get(), conv->gemm_context.get(),
                                                n);
    };
    const bool ran =
        settings_.use_result_cache()
            ? RunCached<uint8_t>(conv->in_bytes, conv->out_q.data(), batch, in_size, out_size, run)
            : run(conv->in_bytes, conv->out_q.data(), batch);
    // Asked for here rather than inside run, because on a full cache hit the model is not called
    // at all, yet the cached bytes still need its zero point and scale.
    conv_model_->OutputQuantization(&conv->zero_point, &conv->scale);
    return ran;
  }
  conv->out_f.resize(static_cast<size_t>(out_size) * batch);
  auto run = [&](const float* in, float* out, int n) {
    return conv_model_->InvokeFloatSingle(in, out, scratch.get(), n);
  };
  return settings_.use_result_cache()
             ? RunCached<float>(conv->in_floats, conv->out_f.data(), batch, in_size, out_size, run)
             : run(conv->in_floats, conv->out_f.data(), batch);
}

// Without an LSTM model the batch's result is the convolution's output,
// column-major: every item's column c, then column c + 1.
tf::Tensor CompaxLstmClient::ConvColumns(ConvRun* conv) {
  if (conv->quantized) {
    conv->out_f.resize(conv->out_q.size());
    for (size_t i = 0; i < conv->out_q.size(); ++i) {
      conv->out_f[i] = Dequantize(conv->out_q[i], conv->zero_point, conv->scale);
    }
  }
  const int batch = conv->batch;
  // Columns come from sizes[1] here, whereas the LSTM path takes its steps from sizes[2]. In a
  // batch of 2, column 3 of item 1 lands in row 3 * 2 + 1 = 7.
  const int columns = conv->out_dims.sizes[1], depth = conv->out_dims.sizes[0];
  tf::Tensor out(tf::DT_FLOAT, {columns * batch, depth});
  float* dst = out.data<float>();
  for (int c = 0; c < columns; ++c) {
    for (int j = 0; j < batch; ++j) {
      memcpy(dst + (static_cast<size_t>(c) * batch + j) * depth,
             conv->out_f.data() + static_cast<size_t>(j) * conv->out_size +
                 static_cast<size_t>(c) * depth,
             sizeof(float) * depth);
    }
  }
  return out;
}

// Sizes the buffers that all steps of the batch share and aborts on model pairs the step methods
// cannot serve. Must run once before the first step, after the convolution has filled its shapes.
void CompaxLstmClient::PrepareLstm(const ConvRun& conv, LstmRun* lstm) const {
  const int batch = conv.batch;
  lstm_model_->InputDims(&lstm->in_dims);
  CHECK_EQ(lstm->in_dims.sizes[3], 1);
  lstm->scratch = AlignedScratch(*lstm_model_, batch);
  lstm_model_->OutputDims(&lstm->out_dims);
  lstm->depth = NumSparseOutputs() > 0 ? 2 * NumSparseOutputs() : lstm->out_dims.sizes[0];
  lstm->steps = conv.out_dims.sizes[2];
  // The state is reset in the scratch buffer, so the same buffer must be passed to each step and
  // the reset must not be repeated between steps.
  lstm_model_->ResetState(lstm->scratch.get(), batch);
  lstm->input_dim = lstm->in_dims.sizes[0];
  CHECK_EQ(lstm->in_dims.strides[3], lstm->input_dim);
  lstm->skip_layer = offsets_.back() < 0;
  if (lstm->skip_layer) {
    CHECK(!conv_model_->IsQuantized() && !lstm_model_->IsQuantized())
        << "Skip layer unsupported in quantized models";
  }
  lstm->conv_column_size = conv.out_dims.strides[2];
  lstm->quantized = lstm_model_->IsQuantized();
  if (lstm->quantized) {
    // QuantizedLstmStep copies a column's bytes straight into the LSTM input, so the sizes must
    // match and the convolution must be eight-bit too; its gemmlowp context is reused as well.
    CHECK_EQ(lstm->conv_column_size, lstm->input_dim);
    lstm->in_q.resize(static_cast<size_t>(lstm->input_dim) * batch);
    lstm->out_q.resize(static_cast<size_t>(lstm->out_dims.strides[3]) * batch);
    lstm_model_->OutputQuantization(&lstm->zero_point, &lstm->scale);
    CHECK(conv_model_->IsQuantized()) << "Float CNN with quantized LSTM unsupported";
    CHECK(offsets_.size() == 1 && offsets_.at(0) == 0)
        << "Nonzero offsets not supported with quantized LSTM";
    CHECK(conv.gemm_context != nullptr);
  } else {
    // Allocated once and not cleared between steps. Parts that no offset writes, such as the slot
    // of the skip layer marker, keep these zeros.
    lstm->in_f.assign(static_cast<size_t>(lstm->input_dim) * batch, 0.0f);
    lstm->factor = conv.out_dims.sizes[2] != 0 ? conv.in_dims.sizes[2] / conv.out_dims.sizes[2] : 0;
    lstm->slot_width =
        lstm->conv_column_size + (lstm->skip_layer ? lstm->factor * conv.in_dims.sizes[1] : 0);
  }
  lstm->dense_values = lstm->out_dims.sizes[0] * lstm->out_dims.sizes[1] * lstm->out_dims.sizes[2];
}

// One step of an eight-bit LSTM: every item's column t of the convolution
// in, the step's scores out (sparse when a minimum score is set).
bool CompaxLstmClient::QuantizedLstmStep(const ConvRun& conv, int t, LstmRun* lstm,
                                         float* out_ptr) {
  const int batch = conv.batch;
  // Packs column t of each item into adjacent rows, because the convolution's output keeps an
  // item's columns together: item 1 starts out_size bytes in, and its column t another t columns
  // further.
  for (int j = 0; j < batch; ++j) {
    memcpy(lstm->in_q.data() + static_cast<size_t>(j) * lstm->input_dim,
           conv.out_q.data() + static_cast<size_t>(j) * conv.out_size +
               static_cast<size_t>(t) * lstm->conv_column_size,
           lstm->conv_column_size);
  }
  if (!lstm_model_->InvokeQuantizedSingle(lstm->in_q.data(), lstm->out_q.data(),
                                          lstm->scratch.get(), conv.gemm_context.get(), batch)) {
    return false;
  }
  // The minimum score selects the sparse form, so the row width chosen in PrepareLstm must be the
  // sparse one too; the check below aborts if no pair count is set.
  if (settings_.min_char_score() > 0) {
    CHECK_GT(NumSparseOutputs(), 0);
    QuantizedScoresToSparse(lstm->out_q.data(), lstm->out_dims.sizes[0], batch, lstm->zero_point,
                            NumSparseOutputs(), out_ptr, lstm->scale, settings_.min_char_score());
  } else {
    for (size_t i = 0; i < static_cast<size_t>(lstm->dense_values) * batch; ++i) {
      out_ptr[i] = Dequantize(lstm->out_q[i], lstm->zero_point, lstm->scale);
    }
  }
  return true;
}

// One step of a float LSTM: each offset's slot holds the convolution's
// column t + offset (zeros past the end), then with a skip layer the input
// pixels under that column.
bool CompaxLstmClient::FloatLstmStep(const ConvRun& conv, int t, LstmRun* lstm, float* out_ptr) {
  const int column = lstm->conv_column_size;
  for (int j = 0; j < conv.batch; ++j) {
    for (size_t k = 0; k < offsets_.size(); ++k) {
      const int o = offsets_[k];
      if (o < 0) continue;
      float* slot =
          lstm->in_f.data() + static_cast<size_t>(j) * lstm->input_dim + k * lstm->slot_width;
      // With 80 steps and offset 8, step 75 would need column 83, so the slot is zeroed, pixels
      // included. Skipping the write instead would leave the previous step's values there.
      if (t + o >= lstm->steps) {
        std::fill(slot, slot + lstm->slot_width, 0.0f);
        continue;
      }
      const size_t from =
          static_cast<size_t>(j) * conv.out_size + static_cast<size_t>(t + o) * column;
      // An eight-bit convolution may feed a float LSTM; its bytes are converted a column at a
      // time.
      if (conv.quantized) {
        for (int v = 0; v < column; ++v) {
          slot[v] = Dequantize(conv.out_q[from + v], conv.zero_point, conv.scale);
        }
      } else {
        memcpy(slot, conv.out_f.data() + from, sizeof(float) * column);
      }
      if (lstm->skip_layer) {
        const int skip_values = lstm->factor * conv.in_dims.sizes[1];
        // in_floats is set here: PrepareLstm rejects the skip layer for eight-bit models, and a
        // float convolution accepts float input only. With 160 values per column, column 3 starts
        // at pixel 480.
        const float* src = conv.in_floats + static_cast<size_t>(j) * conv.in_size +
                           static_cast<size_t>(t + o) * skip_values;
        memcpy(slot + column, src, sizeof(float) * skip_values);
      }
    }
  }
  return lstm_model_->InvokeFloatSingle(lstm->in_f.data(), out_ptr, lstm->scratch.get(),
                                        conv.batch);
}

// Runs the steps in order, each writing batch rows of depth floats, so step t of item j is row t *
// batch + j. A failed step empties outputs. A stop between steps leaves the partly filled tensor
// in outputs and returns false, so the return value decides whether it counts.
bool CompaxLstmClient::RunLstmSteps(const ConvRun& conv, std::vector<tf::Tensor>* outputs) {
  LstmRun lstm;
  PrepareLstm(conv, &lstm);
  tf::Tensor out(tf::DT_FLOAT, {lstm.steps * conv.batch, lstm.depth});
  // Rows of steps that never run, and values a step does not write, then read as zero. A tensor
  // without data is skipped.
  if (out.raw_data() != nullptr) memset(out.raw_data(), 0, out.TotalBytes());
  outputs->push_back(out);
  float* out_ptr = outputs->back().data<float>();
  for (int t = 0; t < lstm.steps; ++t) {
    const bool step_ok = lstm.quantized ? QuantizedLstmStep(conv, t, &lstm, out_ptr)
                                        : FloatLstmStep(conv, t, &lstm, out_ptr);
    if (!step_ok) {
      LOG(ERROR) << "Compiled model run failed: " << settings_.lstm_model_name();
      outputs->clear();
      return false;
    }
    if (!processing_enabled()) return false;
    out_ptr += static_cast<size_t>(lstm.depth) * conv.batch;
  }
  return true;
}

// Uses only the first input; the two name lists are not read. *ok is set to true on success and
// otherwise left alone, so the caller has to start it as false. processing_enabled() is consulted
// between stages, and a stop returns without an error message.
void CompaxLstmClient::RunBatch(const NamedTensors& inputs,
                                const std::vector<std::string>& output_names,
                                const std::vector<std::string>& target_names,
                                std::vector<tf::Tensor>* outputs, bool* ok) {
  CHECK(IsInitialized());
  const int64_t start = CycleTimer::Now();
  outputs->clear();
  ConvRun conv;
  ReadConvInput(inputs.at(0).second, &conv);
  if (!processing_enabled()) return;
  if (!RunConvModel(&conv)) {
    LOG(ERROR) << "Compiled model run failed: " << settings_.conv_model_name();
    return;
  }
  if (!processing_enabled()) return;
  if (lstm_model_ == nullptr) {
    outputs->push_back(ConvColumns(&conv));
    *ok = true;
    return;
  }

  // Ends the convolution's share of the time, which therefore includes input conversion and cache
  // lookups; the LSTM's share includes its setup.
  const int64_t lstm_start = CycleTimer::Now();
  if (!RunLstmSteps(conv, outputs)) return;
  const double total = MsSince(start);
  const double conv_ms = static_cast<double>(lstm_start - start) * 1e-6;
  const double lstm_ms = total - conv_ms;
  VLOG(1) << "Time " << total << " " << settings_.conv_model_name() << ": " << conv_ms
          << " quantized:" << (conv.quantized ? 1 : 0) << " " << settings_.lstm_model_name() << ": "
          << lstm_ms << " batch " << conv.batch;
  // Only batches that finish both stages reach these samples; convolution-only runs have returned
  // above.
  tracewell::RecordSample("ocrRecognitionCnnInferenceNumInferences",
                          static_cast<float>(conv.batch));
  tracewell::RecordSample("ocrRecognitionCnnInferenceTime", static_cast<float>(conv_ms));
  tracewell::RecordSample("ocrRecognitionLstmInferenceTime", static_cast<float>(lstm_ms));
  *ok = true;
}

}  // namespace scene
}  // namespace ocr
