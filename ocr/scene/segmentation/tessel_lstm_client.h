// The line client of the inference library's recurrent models: turns line
// images (or prepared line tensors) into one vector of class scores per
// column. Construction loads the compute graph, rewrites its parameters once
// (softmax scale, half-precision expansion, folding of square LSTM output
// projections, and with `use_quantization` eight-bit gate weights run by the
// client's own LSTM cell) and builds the graph; a run pads the lines on the
// left, cuts them into overlapping chunks, runs batches of chunks column by
// column (on a thread pool with `num_batches` >= 2 workers) and joins the
// chunk scores again.
//
// A client whose construction failed says so through initialized() and
// must not be run. One run at a time; batches of a run use their own
// compute contexts.
#ifndef OCR_SCENE_SEGMENTATION_TESSEL_LSTM_CLIENT_H_
#define OCR_SCENE_SEGMENTATION_TESSEL_LSTM_CLIENT_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "nn/compute_context.h"
#include "nn/compute_graph.h"
#include "nn/proto/model.pb.h"
#include "nn/tensor.h"
#include "ocr/scene/proto/word_segmenter_portable.pb.h"

struct Pix;
struct Pixa;

namespace ocr {
namespace scene {

// One line's scores: one vector of class scores per column.
using ColumnScores = std::vector<std::vector<float>>;

// The four gate matrices of one LSTM layer stacked (i, f, c, o), with a
// multiplier per row that turns an eight-bit row product with an input
// quantised at scale 127 back into the float product.
struct QuantizedWeights {
  std::vector<float> weights;  // rows x cols, the float copy
  std::vector<float> multipliers;
  int32_t rows = 0;
  int32_t cols = 0;
  // No eight-bit weight is -128 (so the faster symmetric product applies).
  bool symmetric = false;
};

struct LstmLayerParams {
  QuantizedWeights w;     // input weights
  QuantizedWeights wm;    // recurrent weights
  float clip_lstm_c = 0;  // <= 0: no clipping
};

class TesselLstmClient {
 public:
  // Reads the graph file of `settings` (its first "DATADIR" replaced by the
  // flag word_segmenter_data_dir) and prepares it.
  explicit TesselLstmClient(const TesselLstmClientSettings& settings);
  // Prepares a copy of `graph_proto`; graph_file is not read.
  TesselLstmClient(const TesselLstmClientSettings& settings,
                   const norvane::tessel::ComputeGraphProto& graph_proto);
  virtual ~TesselLstmClient();
  TesselLstmClient(const TesselLstmClient&) = delete;
  TesselLstmClient& operator=(const TesselLstmClient&) = delete;

  // Line tensors (batch 1, height 1, width W >= 1, depth H) to one score
  // list of W entries per line. False only when a batch failed.
  virtual bool Run(const std::vector<const norvane::tessel::GenericTensor*>& lines,
                   std::vector<ColumnScores>* scores);
  // 8-bit grey line images to scores (pixels in [0, 1], or [-1, 1] with
  // use_quantization). False, with an ERROR line, for an image of another
  // depth.
  virtual bool RunOnImages(const Pixa* images, std::vector<ColumnScores>* scores);
  // Each vector as a one-column line; its scores are appended to *scores.
  virtual bool RunOnVectors(const std::vector<std::vector<float>>& columns,
                            std::vector<std::vector<float>>* scores);

  bool initialized() const { return initialized_; }
  int32_t lstm_input_height() const { return lstm_input_height_; }
  int32_t output_depth() const { return output_depth_; }
  const TesselLstmClientSettings& settings() const { return settings_; }
  void set_num_batches(int32_t n) { settings_.set_num_batches(n); }
  // The rewritten model and the initial values of the folded "_m" states.
  const norvane::tessel::ComputeGraphProto& graph_proto() const { return graph_proto_; }
  const std::vector<std::vector<float>>& projection_offsets() const { return projection_offsets_; }
  const std::vector<LstmLayerParams>& layer_params() const { return layer_params_; }

  // ---- The steps of a run, for tests ----

  // A line tensor (1, 1, ceil(w / step), step * h * (offsets + 1)) of an
  // 8-bit image.
  static std::unique_ptr<norvane::tessel::GenericTensor> ImageToTensor(
      const Pix* pix, const std::vector<int32_t>& offsets, int32_t step_width, bool signed_range);
  // `line` after k columns of left padding: zeros, else its last k columns
  // (its first column k times when it is narrower than k).
  static std::unique_ptr<norvane::tessel::GenericTensor> PadLine(
      const norvane::tessel::GenericTensor& line, int32_t k, bool zero_fill);
  // Columns start .. start + count - 1 of a line, the last column repeated
  // past its end.
  static std::unique_ptr<norvane::tessel::GenericTensor> CropColumns(
      const norvane::tessel::GenericTensor& line, int32_t start, int32_t count);
  // Chunks of `width_units` input heights with the settings' overlap; each
  // map entry is (line index, start column).
  void SplitIntoChunks(const std::vector<const norvane::tessel::GenericTensor*>& lines,
                       float width_units,
                       std::vector<std::unique_ptr<norvane::tessel::GenericTensor>>* chunks,
                       std::vector<std::pair<int32_t, int32_t>>* chunk_map) const;
  void JoinChunkScores(const std::vector<ColumnScores>& chunk_scores,
                       const std::vector<std::pair<int32_t, int32_t>>& chunk_map,
                       std::vector<ColumnScores>* scores) const;
  // The sizes of the batches of `num_chunks` chunks.
  std::vector<int32_t> PlanBatches(int32_t num_chunks) const;
  // Runs one batch of chunks; *ok becomes true.
  void RunBatch(const std::vector<const norvane::tessel::GenericTensor*>& batch,
                std::vector<ColumnScores>* chunk_scores, bool* ok) const;

 private:
  void LoadGraph();
  void PrepareModel();
  // Folds square output projections into their consumers; a projection
  // that cannot be folded safely leaves the model as it is. False, with an
  // ERROR line and nothing changed, when the parameters do not pair up
  // (counts or shapes).
  bool RemoveOutputProjections(norvane::tessel::ComputeGraphProto* proto);
  // False, with an ERROR line, when the gates do not pair up (nothing is
  // changed then) or the operators do not fit the eight-bit cell.
  bool QuantizeGateWeights(norvane::tessel::ComputeGraphProto* proto);
  bool EightBitSupported() const;
  void ComputeStep(const std::vector<const norvane::tessel::GenericTensor*>& inputs,
                   norvane::tessel::ComputeContext* context, bool allow_eight_bit,
                   bool reset) const;
  void EightBitLstm(const norvane::tessel::ComputeContext::OperatorBinding& binding,
                    const LstmLayerParams& lp, bool allow_eight_bit) const;

  TesselLstmClientSettings settings_;
  norvane::tessel::ComputeGraphProto graph_proto_;
  std::unique_ptr<norvane::tessel::ComputeGraph> graph_;
  bool initialized_ = false;
  int32_t lstm_input_height_ = 0;
  int32_t output_depth_ = 0;
  std::vector<std::string> rnn_state_names_;
  std::map<std::string, int32_t> rnn_state_depths_;
  std::vector<std::vector<float>> projection_offsets_;
  std::vector<LstmLayerParams> layer_params_;
};

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_SEGMENTATION_TESSEL_LSTM_CLIENT_H_
