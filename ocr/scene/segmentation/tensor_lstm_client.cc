/*
 * Turns line images into columns of class scores per line, leaving the model call to RunBatch.
 * ComputeScores drives the work: RunModelOnPixa builds a Plan, with one row per line or with
 * padded chunks that may be packed, runs its batches, on a thread pool for several workers, and
 * undoes the packing. ComputeScores then drops the padding columns, joins chunks by line and trims
 * to the line's width. Chunk k belongs to row k % batch of tensor k / batch, so chunk map, lengths
 * and outputs must keep one order.
 */
#include "ocr/scene/segmentation/tensor_lstm_client.h"

#include <leptonica/allheaders.h>
#include <string.h>

#include <algorithm>
#include <memory>

#include "base/logging.h"
#include "base/stringprintf.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "thread/thread_pool.h"
#include "util/timer/cycle_timer.h"
#include "util/tracing/tracewell.h"

namespace ocr {
namespace scene {
namespace {

// Rounds up for a >= 0 and b > 0: CeilDiv(150, 4) is 153 / 4 = 38.
int CeilDiv(int a, int b) { return (a + b - 1) / b; }

int PixaCount(const Pixa* pixa) { return pixaGetCount(const_cast<Pixa*>(pixa)); }

// L_CLONE gives the same Pix with its reference count raised, not a copy of the pixels; the PixPtr
// holds that reference.
PixPtr PixAt(const Pixa* pixa, int i) {
  return PixPtr(pixaGetPix(const_cast<Pixa*>(pixa), i, L_CLONE));
}

// The first entry of `allowed` at or above `size`, else its last entry.
int AllowedSize(int size, const std::vector<int>* allowed) {
  // Expects ascending sizes. With {1, 4, 8} a size of 3 becomes 4, while 9 becomes 8 and the work
  // is spread over more tensors. Without a list the size stays as it is.
  if (allowed == nullptr || allowed->empty()) return size;
  for (int a : *allowed) {
    if (a >= size) return a;
  }
  return allowed->back();
}

// One line's pixels, row-major, as the tensor's element type.
template <typename T>
std::vector<T> LinePixels(Pix* pix, float inv_scale) {
  // Leptonica pads rows to whole 32-bit words, so rows are wpl words apart. The image must have 8
  // bits per pixel, which PixaToTensors checks before it comes here.
  const int w = pixGetWidth(pix), h = pixGetHeight(pix), wpl = pixGetWpl(pix);
  const l_uint32* data = pixGetData(pix);
  std::vector<T> out(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    const l_uint32* row = data + static_cast<size_t>(y) * wpl;
    for (int x = 0; x < w; ++x) {
      // GET_DATA_BYTE finds the pixel inside its 32-bit word on either byte order; plain byte
      // indexing would swap pixels on little-endian machines.
      uint8_t v = static_cast<uint8_t>(GET_DATA_BYTE(row, x));
      out[static_cast<size_t>(y) * w + x] =
          std::is_same<T, float>::value ? static_cast<T>(v * inv_scale) : static_cast<T>(v);
    }
  }
  return out;
}

// Writes one image into row `row` of a zeroed tensor. g, lp and rp count frames; a frame holds ifw
// pixel columns of h values, one after the other. With h 24 and ifw 4, pixel column 5 goes to
// frame lp + 1 at offset 24.
template <typename T>
void FillImage(Pix* pix, int row, int g, int lp, int rp, bool replicate, int ifw, int h,
               float inv_scale, tf::Tensor* tensor) {
  const int w = pixGetWidth(pix);
  // An image lower than the tensor's height leaves the rest of its columns
  // zero rather than being read past its end.
  const int rows = std::min(h, pixGetHeight(pix));
  const int frames = tensor->dim_size(1);
  const int depth = tensor->dim_size(2);
  std::vector<T> pixels = LinePixels<T>(pix, inv_scale);
  T* base = tensor->data<T>() + static_cast<size_t>(row) * frames * depth;
  // Replication starts in the left padding and runs past the image's end; otherwise those frames
  // keep their zeros. j stays below g, so the last write lies inside the tensor's g + lp + rp
  // frames.
  const int j0 = replicate ? -lp : 0;
  const int j1 = std::min(g, (replicate ? rp : 0) + CeilDiv(w, ifw));
  for (int j = j0; j < j1; ++j) {
    for (int r = 0; r < ifw; ++r) {
      // The clamp repeats the edge columns. For w 10 and ifw 4, frame 2 covers columns 8 to 11 and
      // takes 8, 9, 9, 9; negative frames take column 0.
      const int col = std::max(0, std::min(j * ifw + r, w - 1));
      T* dst = base + static_cast<size_t>(j + lp) * depth + static_cast<size_t>(r) * h;
      for (int y = 0; y < rows; ++y) dst[y] = pixels[static_cast<size_t>(y) * w + col];
    }
  }
}

// Paddings, unused chunk rows and the tails of short lines are not written later, so they depend
// on these zeros.
tf::Tensor ZeroTensor(bool uint8, const std::vector<int32_t>& shape) {
  tf::Tensor t(uint8 ? tf::DT_UINT8 : tf::DT_FLOAT, shape);
  if (t.raw_data() != nullptr) memset(t.raw_data(), 0, t.TotalBytes());
  return t;
}

}  // namespace

// Puts up to images_per_tensor images into each tensor, or the whole set into one when that is 0
// or less. The shape is {images, frames, frame_width x height}. Each tensor is as wide as its own
// images need, so frames can differ between tensors. Paddings come in pixel columns and must be
// whole frames. No images give no tensor.
void PixaToTensors(const Pixa* images, int images_per_tensor, int max_width, int left_padding,
                   int right_padding, bool replicate, int frame_width, bool uint8, float scale,
                   std::vector<tf::Tensor>* tensors) {
  const int n = PixaCount(images);
  if (n == 0) return;
  CHECK(frame_width >= 1);
  CHECK(left_padding % frame_width == 0);
  CHECK(right_padding % frame_width == 0);
  const int ifw = frame_width;
  const int lp = left_padding / ifw, rp = right_padding / ifw;
  const int h = PixHeight(PixAt(images, 0).get());
  const int per = images_per_tensor > 0 ? images_per_tensor : n;
  const float inv_scale = 1.0f / scale;
  for (int first = 0; first < n; first += per) {
    const int num_pixs = std::min(per, n - first);
    CHECK(first + num_pixs <= n);
    int width = PixWidth(PixAt(images, first).get());
    if (num_pixs >= 2) {
      for (int i = first + 1; i < first + num_pixs; ++i) {
        PixPtr pix = PixAt(images, i);
        if (PixHeight(pix.get()) != PixHeight(PixAt(images, first).get())) {
          // Mixed heights leave a tensor of padding frames alone. RunModelOnPixa refuses such
          // lines before they get here.
          width = 0;
          break;
        }
        const int w = PixWidth(pix.get());
        if (w > width) {
          width = w;
          // A max_width below 1 sets no limit. The crop takes effect through g, since FillImage
          // stops there and leaves out the image's right end.
          if (max_width >= 1 && width > max_width) {
            LOG(ERROR) << "Cropping long image: width=" << w;
            width = max_width;
          }
        }
      }
    }
    const int g = CeilDiv(width, ifw);
    tf::Tensor tensor = ZeroTensor(uint8, {num_pixs, g + lp + rp, ifw * h});
    for (int i = 0; i < num_pixs; ++i) {
      PixPtr pix = PixAt(images, first + i);
      CHECK_AS(PixDepth(pix.get()) == 8, "pix->d == 8");
      if (uint8) {
        FillImage<uint8_t>(pix.get(), i, g, lp, rp, replicate, ifw, h, inv_scale, &tensor);
      } else {
        FillImage<float>(pix.get(), i, g, lp, rp, replicate, ifw, h, inv_scale, &tensor);
      }
    }
    tensors->push_back(std::move(tensor));
  }
}

// What the preparation hands to the run.
struct TensorLstmClient::Plan {
  std::vector<tf::Tensor> tensors;
  // Entry k is the line and the left edge, in input frames, of the chunk in slot k; it stays empty
  // without chunking.
  ChunkMap chunk_map;
  // Per slot, in input frames: the left padding counts, and the value is rounded up to whole
  // output columns. Pack adds the gap to chunks that have a follower in their row.
  std::vector<int32_t> chunk_lengths;
  // Rows per tensor. Pack replaces it by the number of packed rows, and slots are counted by that
  // value from then on.
  int batch_size = 0;
  // Packing: the slot indices laid end to end in each packed row.
  std::vector<std::vector<int>> groups;
};

TensorLstmClient::TensorLstmClient(const TensorflowLstmClientSettings& settings)
    : settings_(settings) {
  // Has to come before the divisions by frame_width below.
  CHECK_GE(settings_.frame_width(), 1);
  offsets_.push_back(0);
  for (int32_t o : settings_.offsets()) offsets_.push_back(o / settings_.frame_width());
  processing_enabled_.store(true, std::memory_order_relaxed);
}

TensorLstmClient::~TensorLstmClient() = default;

int TensorLstmClient::GetNumThreads() const { return settings_.num_batches(); }

// The worker count is the num_batches setting; RunModelOnPixa treats values below 1 as 1.
void TensorLstmClient::SetNumThreads(int num_threads) { settings_.set_num_batches(num_threads); }

void TensorLstmClient::SetEnableProcessing(bool enabled) {
  // Relaxed order is enough because the flag publishes no other data. A run looks at it between
  // its stages, so a batch that has started still finishes.
  processing_enabled_.store(enabled, std::memory_order_relaxed);
}

int TensorLstmClient::NumSparseOutputs() const { return settings_.num_sparse_outputs(); }

// One row per line, in the order of the lines, with the chunk map left empty.
void TensorLstmClient::PrepareUnchunked(const Pixa* lines, int workers,
                                        const std::vector<int>* allowed, Plan* plan) const {
  int batch = settings_.batch_size();
  // A batch size of 0 means one tensor per worker where possible: 10 lines on 4 workers give
  // batches of 3, in tensors of 3, 3, 3 and 1.
  if (batch == 0) batch = AllowedSize(CeilDiv(PixaCount(lines), workers), allowed);
  plan->batch_size = batch;
  const int ifw = settings_.use_frame_width() ? settings_.frame_width() : 1;
  PixaToTensors(lines, batch, settings_.max_image_width(), settings_.left_padding(),
                settings_.right_padding(), settings_.replicate_edge_padding(), ifw,
                settings_.uint8_input(), settings_.pixel_scale(), &plan->tensors);
}

// Cuts lines into chunks of chunk_width with context on both sides and lays them into tensors of
// one shape. The first pass notes a record and a slot per chunk, the sort reorders the records
// alone, and the last loop copies record k to slot k.
void TensorLstmClient::PrepareChunks(const Pixa* lines, int workers,
                                     const std::vector<int>* allowed, Plan* plan) const {
  const int ifw = settings_.use_frame_width() ? settings_.frame_width() : 1;
  const bool uint8 = settings_.uint8_input();
  std::vector<tf::Tensor> line_tensors;
  // One tensor per line without padding or cropping, since the context around a chunk is taken
  // from the line's own pixels further down.
  PixaToTensors(lines, 1, 0, 0, 0, false, ifw, uint8, settings_.pixel_scale(), &line_tensors);

  int batch = settings_.batch_size();
  if (batch == 0) {
    int total = 0;
    for (const tf::Tensor& t : line_tensors)
      total += CeilDiv(t.dim_size(1), settings_.chunk_width());
    batch = CeilDiv(total, workers);
    if (settings_.max_batch_size() >= 1 && batch > settings_.max_batch_size()) {
      // Splits by number of tensors to stay within the limit. For a total of 70, a limit of 16 and
      // 2 workers, batch 35 is too big; k is 5, made 6 so that two workers get equal shares, and
      // batch becomes ceil(70 / 6) = 12.
      int k = CeilDiv(total, settings_.max_batch_size());
      if (workers % 2 == 0 && k % 2 == 1) ++k;
      batch = CeilDiv(total, k);
    }
    batch = AllowedSize(batch, allowed);
  }
  CHECK_AS(batch > 0, "batch_size > 0");
  plan->batch_size = batch;

  CHECK(ifw > 0);
  CHECK(settings_.chunk_width() % ifw == 0);
  CHECK(settings_.left_padding() % ifw == 0);
  CHECK(settings_.right_padding() % ifw == 0);
  const int cf = settings_.chunk_width() / ifw;
  const int lf = settings_.left_padding() / ifw;
  const int rf = settings_.right_padding() / ifw;
  const int row_frames = cf + lf + rf;
  // Needs at least one line; ComputeScores returns early when there is none.
  const int depth = line_tensors[0].dim_size(2);
  // Input frames per output column: frame_width pixel columns, which is one
  // frame when a frame already holds them.
  const int fw = settings_.frame_width() / ifw;

  struct Record {
    int32_t length, line, edge;
  };
  std::vector<Record> records;
  struct Slot {
    int tensor, row;
  };
  std::vector<Slot> slots;
  plan->tensors.push_back(ZeroTensor(uint8, {batch, row_frames, depth}));
  int row = 0;
  const int num_lines = static_cast<int>(line_tensors.size());
  for (int line = 0; line < num_lines; ++line) {
    const int frames = line_tensors[line].dim_size(1);
    for (int e = 0; e < frames; e += cf) {
      // Left padding plus what remains of the line, at most a full row. With 150 frames, chunks of
      // 96, paddings of 8 and fw 4, edge 0 gives 112; edge 96 gives 150 + 8 - 96 = 62, rounded up
      // to 64.
      int length = std::min(row_frames, frames + lf - e);
      length = CeilDiv(length, fw) * fw;
      records.push_back({length, line, e});
      slots.push_back({static_cast<int>(plan->tensors.size()) - 1, row});
      ++row;
      // A new tensor is opened when another chunk will follow, so a full last tensor is not
      // trailed by an empty one.
      const bool more = line + 1 < num_lines || e + cf < frames;
      if (row == batch && more) {
        plan->tensors.push_back(ZeroTensor(uint8, {batch, row_frames, depth}));
        row = 0;
      }
    }
  }
  // Longest first gathers the short chunks in the last slots. Within a line the length does not
  // grow from left to right, and the stable sort keeps equal lengths in order, so a line's chunks
  // stay in reading order. ComputeScores relies on that when it joins them.
  std::stable_sort(records.begin(), records.end(),
                   [](const Record& a, const Record& b) { return a.length > b.length; });
  CHECK_AS(slots.size() == records.size(), "chunk_tensor_data_vec.size() == num_chunks");

  const size_t elem = uint8 ? 1 : 4;
  const size_t frame_bytes = static_cast<size_t>(depth) * elem;
  // Bytes of one pixel column; a frame holds ifw of them.
  const size_t column_bytes = frame_bytes / ifw;
  for (size_t k = 0; k < records.size(); ++k) {
    const Record& rec = records[k];
    plan->chunk_map.emplace_back(rec.line, rec.edge);
    plan->chunk_lengths.push_back(rec.length);
    VLOG(1) << "Chunk length: " << rec.length << " line_index: " << rec.line
            << " left_edge: " << rec.edge;
    const tf::Tensor& src_tensor = line_tensors[rec.line];
    const int frames = src_tensor.dim_size(1);
    const auto* src = static_cast<const uint8_t*>(src_tensor.raw_data());
    auto* dst = static_cast<uint8_t*>(plan->tensors[slots[k].tensor].raw_data()) +
                static_cast<size_t>(slots[k].row) * row_frames * frame_bytes;
    const bool replicate = settings_.replicate_edge_padding();
    const int e = rec.edge;
    // Left context comes from the line before the edge, clamped to frame 0, so that with
    // replication the line's start is repeated. Without replication, a chunk less than lf frames
    // from the start keeps zeros here.
    if (replicate || e >= lf) {
      for (int j = -lf; j < 0; ++j) {
        const uint8_t* column = src + static_cast<size_t>(std::max(0, e + j)) * frame_bytes;
        for (int r = 0; r < ifw; ++r) {
          memcpy(dst + static_cast<size_t>(j + lf) * frame_bytes + r * column_bytes, column,
                 column_bytes);
        }
      }
    }
    // Without replication the right context is copied when it lies wholly inside the line. For 150
    // frames and paddings of 8, edge 0 copies 104 frames; edge 96 tries 96 and stops after the 54
    // that exist.
    const int count = (replicate || e + cf + rf <= frames) ? cf + rf : cf;
    for (int k2 = 0; k2 < count; ++k2) {
      int from;
      if (replicate) {
        // Past the end of the line its last frame is repeated.
        from = e + std::min(k2, frames - e - 1);
      } else if (k2 < frames - e) {
        from = e + k2;
      } else {
        continue;
      }
      memcpy(dst + static_cast<size_t>(lf + k2) * frame_bytes,
             src + static_cast<size_t>(from) * frame_bytes, frame_bytes);
    }
  }
}

// Lays short chunks end to end in rows of the normal width, so that the model gets fewer rows. It
// records the groups and changes chunk_lengths, both of which Unpack needs to find the columns
// again.
void TensorLstmClient::Pack(Plan* plan) const {
  CHECK(!settings_.uint8_input()) << "Not supported";
  const int ifw = settings_.use_frame_width() ? settings_.frame_width() : 1;
  const int target =
      (settings_.chunk_width() + settings_.left_padding() + settings_.right_padding()) / ifw;
  const int gap = settings_.chunk_gap();
  std::vector<std::pair<int32_t, int>> pairs;
  for (size_t i = 0; i < plan->chunk_lengths.size(); ++i) {
    pairs.emplace_back(plan->chunk_lengths[i], static_cast<int>(i));
  }
  std::sort(pairs.begin(), pairs.end(), std::greater<std::pair<int32_t, int>>());
  size_t remaining = pairs.size();
  // Starts a row with the longest chunk left and fills it from the short end. For target 112, gap
  // 8 and lengths 112, 64, 40, 20: the first stands alone; 64 + 8 + 20 = 92 fits, but 40 more
  // after another gap does not; 40 gets its own row. k stops at j at the latest, so no chunk is
  // used twice.
  for (size_t j = 0; j < remaining; ++j) {
    std::vector<int> group = {pairs[j].second};
    int64_t acc = static_cast<int64_t>(pairs[j].first) + gap;
    size_t k = remaining - 1;
    while (k > j && target >= acc + pairs[k].first) {
      group.push_back(pairs[k].second);
      acc += gap + pairs[k].first;
      --k;
    }
    remaining = k + 1;
    plan->groups.push_back(std::move(group));
  }

  const int num_tensors = static_cast<int>(plan->tensors.size());
  // The number of tensors stays and their rows shrink: 3 groups in 2 tensors give 2 rows each.
  const int packed_batch = CeilDiv(static_cast<int>(plan->groups.size()), num_tensors);
  const int depth = plan->tensors[0].dim_size(2);
  const int row_frames = plan->tensors[0].dim_size(1);
  // Slots are still counted by the old batch size while the chunks are read; plan->batch_size
  // changes after the last copy.
  const int batch = plan->batch_size;
  std::vector<tf::Tensor> packed;
  for (int i = 0; i < num_tensors; ++i)
    packed.push_back(ZeroTensor(false, {packed_batch, target, depth}));
  for (size_t g = 0; g < plan->groups.size(); ++g) {
    std::vector<int>& group = plan->groups[g];
    float* row = packed[g / packed_batch].data<float>() +
                 static_cast<size_t>(g % packed_batch) * target * depth;
    size_t filled = 0;  // frames
    for (size_t m = 0; m < group.size(); ++m) {
      const int slot = group[m];
      // The gap becomes part of the chunk's length, so Pack and Unpack advance alike: 64 frames
      // with a gap of 8 put the next chunk at frame 72. The gap's frames are copied from the
      // chunk's own row.
      if (m + 1 < group.size()) plan->chunk_lengths[slot] += gap;
      const int length = plan->chunk_lengths[slot];
      const float* src = plan->tensors[slot / batch].data<float>() +
                         static_cast<size_t>(slot % batch) * row_frames * depth;
      // A chunk's length may reach past its row (rounded up to the output
      // frame width, or grown by the gap): the frames beyond are empty.
      const int copied = std::min(length, row_frames);
      CHECK_AS(filled + length <= static_cast<size_t>(target),
               "sequence.size() <= input_dim * target_length");
      memcpy(row + filled * depth, src, static_cast<size_t>(copied) * depth * sizeof(float));
      filled += length;
    }
  }
  plan->tensors = std::move(packed);
  plan->batch_size = packed_batch;
}

// Moves each chunk's columns from its packed row back to a row of its own, so that ComputeScores
// reads packed and unpacked runs alike. The rebuilt tensors hold plan.batch_size rows per column,
// the packed count, and there can be more of them than the model returned.
util::Status TensorLstmClient::Unpack(const Plan& plan, std::vector<tf::Tensor>* outputs) const {
  const int ifw = settings_.use_frame_width() ? settings_.frame_width() : 1;
  const int frames_per_column = settings_.frame_width() / ifw;
  const int fw = settings_.frame_width();
  const int batch = plan.batch_size;
  // Output columns per packed row: (96 + 8 + 8) / 4 = 28.
  const int target =
      (settings_.chunk_width() + settings_.left_padding() + settings_.right_padding()) / fw;
  // The outputs are the model's and the gap the settings': both are
  // checked against the packed rows before anything is copied.
  const auto refuse = [](const std::string& check) {
    LOG(ERROR) << check;
    return util::Status(util::error::INTERNAL, check);
  };
  if (target != outputs->at(0).dim_size(0) / batch) {
    return refuse("target_length == in_tensors.at(0).dim_size(0) / batch_size");
  }
  const int classes = outputs->at(0).dim_size(1);
  for (size_t g = 0; g < plan.groups.size(); ++g) {
    const tf::Tensor& out = outputs->at(g / batch);
    if (out.dims() != 2) return refuse("out.dims() == 2");
    if (out.dim_size(1) != classes) return refuse("out.dim_size(1) == classes");
    if (out.dim_size(0) != target * batch) return refuse("out.dim_size(0) == target * batch");
    for (int slot : plan.groups[g]) {
      // PrepareChunks rounds lengths to whole output columns, so what can break this is the gap.
      // At 4 frames per column, 64 + 8 = 72 passes as 18 columns, while a gap of 6 gives 70 and is
      // refused.
      if (plan.chunk_lengths[slot] % frames_per_column != 0) {
        return refuse("chunk_lengths.at(ind) % frame_width == 0");
      }
    }
  }
  const int slots = static_cast<int>(plan.chunk_lengths.size());
  std::vector<tf::Tensor> unpacked;
  for (int i = 0; i < CeilDiv(slots, batch); ++i) {
    unpacked.push_back(ZeroTensor(false, {target * batch, classes}));
  }
  for (size_t g = 0; g < plan.groups.size(); ++g) {
    const tf::Tensor& out = outputs->at(g / batch);
    const int packed_row = static_cast<int>(g % batch);
    int offset = 0;
    for (int slot : plan.groups[g]) {
      const int columns = plan.chunk_lengths[slot] / frames_per_column;
      float* dst = unpacked[slot / batch].data<float>();
      const int dst_row = slot % batch;
      // The bounds keep c inside the chunk, inside its own new row and inside the packed row;
      // lengths may reach past the row's end.
      for (int c = 0; c < columns && c < target && offset + c < target; ++c) {
        // Both sides are time-major: column c of row r starts at (c * batch + r) * classes.
        memcpy(dst + (static_cast<size_t>(c) * batch + dst_row) * classes,
               out.data<float>() + (static_cast<size_t>(offset + c) * batch + packed_row) * classes,
               classes * sizeof(float));
      }
      // Advances by the full length with the gap, even when the copy stopped earlier.
      offset += columns;
    }
  }
  *outputs = std::move(unpacked);
  return util::Status();
}

// Appends one tensor per batch to outputs, or the unpacked ones, so outputs must come in empty.
// batch_size and chunk_map are filled before the first cancel check. Mixed line heights give
// INVALID_ARGUMENT, unsuitable settings and refused unpacking INTERNAL, and the off switch or a
// failed batch CANCELLED.
util::Status TensorLstmClient::RunModelOnPixa(const Pixa* lines, std::vector<tf::Tensor>* outputs,
                                              ChunkMap* chunk_map, int* batch_size,
                                              const std::vector<int>* allowed_batch_sizes) {
  *batch_size = settings_.batch_size();
  const int workers = std::max(settings_.num_batches(), 1);
  // Every tensor is laid out with one height: a lower line would be read
  // past its pixels and a taller one cut.
  const int num_lines = PixaCount(lines);
  if (num_lines > 0) {
    const int h = PixHeight(PixAt(lines, 0).get());
    for (int i = 1; i < num_lines; ++i) {
      if (PixHeight(PixAt(lines, i).get()) != h) {
        return util::Status(util::error::INVALID_ARGUMENT, "line heights differ");
      }
    }
  }

  Plan plan;
  const bool chunked = settings_.chunk_width() >= 1;
  if (chunked) {
    // Chunks and paddings are whole input frames and packed rows hold
    // floats; settings read from a file that break this are refused here,
    // before a plan is made on them.
    const int ifw = settings_.use_frame_width() ? settings_.frame_width() : 1;
    // PrepareChunks and Pack test the same conditions with CHECK, which would end the process;
    // here the caller gets a status.
    const char* broken = nullptr;
    if (settings_.chunk_width() % ifw != 0) {
      broken = "settings_.chunk_width() % ifw == 0";
    } else if (settings_.left_padding() % ifw != 0) {
      broken = "settings_.left_padding() % ifw == 0";
    } else if (settings_.right_padding() % ifw != 0) {
      broken = "settings_.right_padding() % ifw == 0";
    } else if (settings_.pack_chunks() && settings_.uint8_input()) {
      broken = "!settings_.uint8_input()";
    }
    if (broken != nullptr) {
      LOG(ERROR) << broken;
      return util::Status(util::error::INTERNAL, broken);
    }
    PrepareChunks(lines, workers, allowed_batch_sizes, &plan);
    if (settings_.pack_chunks()) Pack(&plan);
  } else {
    PrepareUnchunked(lines, workers, allowed_batch_sizes, &plan);
  }
  *batch_size = plan.batch_size;
  if (chunk_map != nullptr) *chunk_map = plan.chunk_map;
  if (!processing_enabled()) return util::Status(util::error::CANCELLED, "");

  CycleTimer timer;
  timer.Start();
  const int num_batches = static_cast<int>(plan.tensors.size());
  CHECK(num_batches > 0);
  const std::string input_name = settings_.input_tensor_name() + settings_.placeholder_name();
  std::vector<NamedTensors> inputs(num_batches);
  for (int b = 0; b < num_batches; ++b) inputs[b].emplace_back(input_name, plan.tensors[b]);
  const std::vector<std::string> output_names = {settings_.output_tensor_name()};
  const std::vector<std::string> target_names;
  std::vector<std::vector<tf::Tensor>> batch_outputs(num_batches);
  // A bool array, because the tasks write their elements at the same time through pointers.
  // std::vector<bool> packs bits and offers neither.
  std::unique_ptr<bool[]> ok(new bool[num_batches]);
  for (int b = 0; b < num_batches; ++b) ok[b] = true;

  CycleTimer run_timer;
  run_timer.Start();
  if (workers > 1) {
    bool cancelled;
    {
      ThreadPool pool(StringPrintf("ocr_seg_%d", workers), workers);
      pool.StartWorkers();
      for (int b = 0; b < num_batches; ++b) {
        // b is captured by value since the loop moves on; the rest by reference, as it outlives
        // the pool. Each task writes its own elements of vectors sized beforehand, so no lock is
        // needed.
        pool.Add([this, &inputs, &output_names, &target_names, &batch_outputs, &ok, b] {
          RunBatch(inputs[b], output_names, target_names, &batch_outputs[b], &ok[b]);
        });
      }
      cancelled = !processing_enabled();
    }  // Waits for every batch.
    // A switch thrown while the batches ran cancels the call as well.
    if (cancelled || !processing_enabled()) return util::Status(util::error::CANCELLED, "");
  } else {
    for (int b = 0; b < num_batches; ++b) {
      RunBatch(inputs[b], output_names, target_names, &batch_outputs[b], &ok[b]);
      // Looking after each batch lets a cancel skip the ones that remain.
      if (!processing_enabled()) return util::Status(util::error::CANCELLED, "");
    }
  }
  tracewell::RecordSample("ocrRecognitionInferenceElapsedTime",
                          static_cast<float>(run_timer.GetMs()));

  for (int b = 0; b < num_batches; ++b) {
    // A batch fails by a false ok or by leaving no output. MosaroLstmClient uses the second way
    // when a buffer or the execution fails.
    if (!ok[b]) {
      LOG(ERROR) << "Error code for batch " << b << ": "
                 << "Failure";
      return util::Status(util::error::CANCELLED, "Failure");
    }
    if (batch_outputs[b].empty()) {
      LOG(ERROR) << "No output, abort run.";
      outputs->clear();
      return util::Status(util::error::CANCELLED, "");
    }
    // Of a batch's outputs the first is kept, in batch order, so that tensor b holds the slots
    // from b * batch on.
    outputs->push_back(std::move(batch_outputs[b][0]));
  }
  if (chunked && settings_.pack_chunks()) {
    util::Status unpacked = Unpack(plan, outputs);
    if (!unpacked.ok()) {
      outputs->clear();
      return unpacked;
    }
  }
  VLOG(1) << "Processed " << num_batches << " batches of " << plan.tensors[0].dim_size(0)
          << " samples in " << timer.GetMs() << " ms.";
  return util::Status();
}

// On success (*scores)[i] holds line i's columns from left to right, each with one value per
// class. With no lines it returns OK and leaves scores untouched.
util::Status TensorLstmClient::ComputeScores(const Pixa* lines, bool last_column_only,
                                             LineScores* scores) {
  const int num_lines = PixaCount(lines);
  if (num_lines == 0) return util::Status();
  std::vector<tf::Tensor> outputs;
  ChunkMap chunk_map;
  int batch = 0;
  util::Status status = RunModelOnPixa(lines, &outputs, &chunk_map, &batch, nullptr);
  if (!status.ok()) {
    LOG(ERROR) << "Error running tensorflow model: " << status.ToString();
    return status;
  }
  CHECK_AS(batch > 0, "batch_size > 0");
  const tf::Tensor& first = outputs.at(0);
  int classes = first.dim_size(1);
  // Two layouts are read: {items, 1, columns, classes} with an item's columns together, and
  // {columns x rows, classes} with the items of a column together.
  const bool four_d = first.dims() == 4;
  if (four_d) {
    CHECK_EQ(first.dim_size(1), 1);
    classes = first.dim_size(3);
  }
  const bool chunked = settings_.chunk_width() >= 1;
  const int items = chunked ? static_cast<int>(chunk_map.size()) : num_lines;
  // Fresh entries: each is sized once, below, to the columns it receives.
  scores->clear();
  scores->resize(items);
  // Padding in output columns: 8 pixels at frame width 4 are 2 columns, so 28 columns leave 24.
  const int left = settings_.left_padding() / settings_.frame_width();
  const int right = settings_.right_padding() / settings_.frame_width();

  for (size_t b = 0; b < outputs.size(); ++b) {
    const tf::Tensor& out = outputs[b];
    const int first_item = static_cast<int>(b) * batch;
    // The last tensor may have more rows than items are left; its empty chunk rows are not read.
    const int count = std::min(items - first_item, batch);
    if (count <= 0) break;
    // Unchunked, the last tensor holds only the lines that were left, and
    // its time-major output interleaves that many rows per column, not the
    // batch size. Chunk tensors are always full.
    const int rows = chunked ? batch : count;
    int width;
    if (four_d) {
      CHECK_EQ(out.dim_size(3), classes);
      CHECK_EQ(out.dim_size(1), 1);
      width = out.dim_size(2) - left - right;
      // Rows beyond the tensor's own batch would be read past its end.
      CHECK_LE(count, out.dim_size(0));
    } else {
      // Each batch's output is the model's own: one of other classes than
      // the first would be read past its rows.
      if (out.dim_size(1) != classes) {
        LOG(ERROR) << "out.dim_size(1) == classes";
        scores->clear();
        return util::Status(util::error::INTERNAL, "out.dim_size(1) == classes");
      }
      width = out.dim_size(0) / rows - left - right;
    }
    CHECK_GE(width, 0);
    const int kept = last_column_only ? std::min(width, 1) : width;
    const float* data = out.data<float>();
    for (int i = 0; i < count; ++i) {
      std::vector<std::vector<float>>& entry = (*scores)[first_item + i];
      if (entry.empty()) entry.resize(kept);
      for (int k = 0; k < kept && k < static_cast<int>(entry.size()); ++k) {
        // Counts back from the right end of the unpadded columns. With width 24 and left 2, a full
        // read starts at column 2, and the last column alone is 24 - 1 + 0 + 2 = 25.
        const int c = width - kept + k + left;
        // In the two-dimensional layout with 2 rows, column 2 of item 1 is row 2 x 2 + 1 = 5.
        const size_t at = four_d ? (static_cast<size_t>(i) * out.dim_size(2) + c) * classes
                                 : (static_cast<size_t>(c) * rows + i) * classes;
        entry[k].assign(data + at, data + at + classes);
      }
    }
  }

  if (chunked) {
    const size_t chunks = scores->size();
    CHECK(chunks > 0);
    CHECK(chunks == chunk_map.size());
    std::vector<std::pair<int, int>> order;
    for (size_t k = 0; k < chunks; ++k) order.emplace_back(chunk_map[k].first, static_cast<int>(k));
    // Sorts by line, then by slot. Slot order within a line is left to right thanks to the sort by
    // length in PrepareChunks, so the columns can simply be appended.
    std::sort(order.begin(), order.end());
    LineScores joined;
    std::vector<std::vector<float>> current;
    int prev_line = order[0].first;
    for (const auto& p : order) {
      const int line_index = p.first;
      CHECK(line_index >= prev_line);
      VLOG(1) << "line_index: " << line_index << " left_edge: " << chunk_map[p.second].second;
      // A change of line closes the one before. A line that got no chunk makes no entry, and the
      // size check below turns that into an error.
      if (line_index != prev_line) {
        joined.push_back(std::move(current));
        current.clear();
        prev_line = line_index;
      }
      for (auto& column : (*scores)[p.second]) current.push_back(std::move(column));
    }
    // The model gave the last line's chunks no column.
    if (current.empty()) {
      LOG(ERROR) << "!current_joined_scores.empty()";
      scores->clear();
      return util::Status(util::error::INTERNAL, "!current_joined_scores.empty()");
    }
    joined.push_back(std::move(current));
    *scores = std::move(joined);
  }
  if (static_cast<int>(scores->size()) != num_lines) {
    return util::Status(util::error::INTERNAL, "scores size mismatch");
  }
  // One column per row cannot cover a line's width, so the length check below applies to full
  // reads alone.
  if (last_column_only) return util::Status();
  for (int i = 0; i < num_lines; ++i) {
    const unsigned w = static_cast<unsigned>(PixWidth(PixAt(lines, i).get()));
    const unsigned fw = static_cast<unsigned>(settings_.frame_width());
    // A line needs ceil(width / frame_width) columns: 150 pixels at 4 need 38, and the 48 from two
    // chunks are cut to that. Fewer than needed is an error and is not padded.
    const size_t needed = (w + fw - 1) / fw;
    if ((*scores)[i].size() < needed) return util::Status(util::error::INTERNAL, "");
    (*scores)[i].resize(needed);
  }
  return util::Status();
}

}  // namespace scene
}  // namespace ocr
