// TensorLstmClient: the base of the sequence-model clients, which turn text
// lines into per-column class scores with a line model (a convolutional front
// end, usually followed by an LSTM). The base does everything that does not
// depend on where the model runs: it builds the batch input tensors from the
// line images (optionally cutting long lines into overlapping chunks and
// packing short chunks into shared rows), runs the batches through RunBatch
// (in parallel on a per-call pool when several workers are configured),
// checks the outputs and extracts, joins and trims the score columns.
//
// Settings (TensorflowLstmClientSettings) read here: input_tensor_name +
// placeholder_name (the input's name), output_tensor_name, max_image_width,
// batch_size (0: chosen per call), left_padding, right_padding,
// replicate_edge_padding, chunk_width (below 1: no chunks), frame_width
// (pixel columns per output column), use_frame_width (one input frame holds
// frame_width columns), num_batches (the worker count), offsets,
// pack_chunks, chunk_gap, max_batch_size, uint8_input, pixel_scale and
// num_sparse_outputs. Paddings and chunk width are in pixels and must be
// multiples of the input frame width, and packed chunks are not eight-bit
// (a chunked run is refused with code 13 otherwise).
//
// One client serves one recognition at a time; SetEnableProcessing may be
// called from any thread meanwhile.
#ifndef OCR_SCENE_SEGMENTATION_TENSOR_LSTM_CLIENT_H_
#define OCR_SCENE_SEGMENTATION_TENSOR_LSTM_CLIENT_H_

#include <stdint.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "ocr/scene/proto/word_segmenter_portable.pb.h"
#include "ocr/scene/utils/tensor.h"
#include "util/status/status.h"

struct Pixa;

namespace ocr {
namespace scene {

// Per line, per output column, one score per class.
using LineScores = std::vector<std::vector<std::vector<float>>>;
// A model input: (name, tensor) pairs.
using NamedTensors = std::vector<std::pair<std::string, tf::Tensor>>;

// Appends to `tensors` one tensor per group of `images_per_tensor`
// consecutive images (0: all in one) of `images` (8-bit, fatal otherwise):
// [group size, frames, frame_width x height], one frame per `frame_width`
// pixel columns, each column its pixels top to bottom; 8-bit pixel values
// when `uint8`, else floats of value / `scale`; zero where no pixel goes.
// Frames: the group's widest image (cut to `max_width` when that is at least
// 1 and the group has several images, logging "Cropping long image: width=")
// plus the padding frames. With `replicate` the left padding repeats the
// first column and the last content frames repeat the last one. The height is
// the first image's; callers pass lines of one height.
void PixaToTensors(const Pixa* images, int images_per_tensor, int max_width, int left_padding,
                   int right_padding, bool replicate, int frame_width, bool uint8, float scale,
                   std::vector<tf::Tensor>* tensors);

// A chunk's place: (line index, left edge in input frames).
using ChunkMap = std::vector<std::pair<int32_t, int32_t>>;

class TensorLstmClient {
 public:
  // Copies the settings; frame_width must be at least 1 (fatal otherwise).
  explicit TensorLstmClient(const TensorflowLstmClientSettings& settings);
  virtual ~TensorLstmClient();
  TensorLstmClient(const TensorLstmClient&) = delete;
  TensorLstmClient& operator=(const TensorLstmClient&) = delete;

  // Scores of `lines` (8-bit images of one height, in reading order): one
  // entry per line, each ceil(width / frame_width) columns, or only the last
  // column with `last_column_only`. An empty list returns OK and leaves
  // *scores alone. Errors: those of RunModelOnPixa (logged here), code 13
  // "scores size mismatch" when the joined entries do not match the lines,
  // code 13 without a message when a line has fewer columns than its width
  // needs, code 13 "!current_joined_scores.empty()" when the model gave a
  // line's chunks no column (*scores is then empty).
  virtual util::Status ComputeScores(const Pixa* lines, bool last_column_only, LineScores* scores);

  virtual int GetNumThreads() const;
  virtual void SetNumThreads(int num_threads);

  // Runs the model on the one tensor of `inputs`: on success appends the
  // output tensor to *outputs and sets *ok; may set *ok false for a failure
  // or return without an output. Called concurrently for different batches
  // (each with its own outputs and ok), so it must be safe for that.
  virtual void RunBatch(const NamedTensors& inputs, const std::vector<std::string>& output_names,
                        const std::vector<std::string>& target_names,
                        std::vector<tf::Tensor>* outputs, bool* ok) = 0;

  // Builds the input tensors of `lines`, runs every batch and appends one
  // output per batch, in batch order; sets *batch_size to the batch size
  // used and, in chunked mode, fills *chunk_map with every chunk's place in
  // batch-slot order. `allowed_batch_sizes` (may be null) bounds an
  // automatically chosen size to its first entry at or above it. Errors:
  // code 3 "line heights differ"; code 1 when processing is switched off
  // (empty message) or a batch failed ("Failure"; earlier outputs stay), or
  // a batch gave no output (empty message; *outputs cleared); code 13 with
  // the broken check as message when packed outputs cannot be unpacked
  // (*outputs cleared), or, before anything runs, when the chunk settings do
  // not fit the input frames.
  virtual util::Status RunModelOnPixa(const Pixa* lines, std::vector<tf::Tensor>* outputs,
                                      ChunkMap* chunk_map, int* batch_size,
                                      const std::vector<int>* allowed_batch_sizes);

  // Switches processing on or off; any thread, at any time. A run that finds
  // it off ends with code 1.
  virtual void SetEnableProcessing(bool enabled);

  // num_sparse_outputs: above 0, output rows hold (class id, score) pairs.
  virtual int NumSparseOutputs() const;

 protected:
  bool processing_enabled() const { return processing_enabled_.load(std::memory_order_relaxed); }

  // Written from other threads while pool threads read it between batches.
  std::atomic<bool> processing_enabled_{false};
  // 0, then each configured offset divided by frame_width.
  std::vector<int32_t> offsets_;
  TensorflowLstmClientSettings settings_;

 private:
  struct Plan;
  // The steps of RunModelOnPixa before the run: the batch tensors, chunk
  // map, chunk lengths and batch size.
  void PrepareUnchunked(const Pixa* lines, int workers, const std::vector<int>* allowed,
                        Plan* plan) const;
  void PrepareChunks(const Pixa* lines, int workers, const std::vector<int>* allowed,
                     Plan* plan) const;
  void Pack(Plan* plan) const;
  // Code 13, with an ERROR line naming the check, when the outputs do not
  // hold the packed rows or a chunk is no whole number of output columns;
  // *outputs is then unchanged.
  util::Status Unpack(const Plan& plan, std::vector<tf::Tensor>* outputs) const;
};

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_SEGMENTATION_TENSOR_LSTM_CLIENT_H_
