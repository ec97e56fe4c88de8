/*
 * Scores lines of text column by column with an LSTM graph, giving one score vector per input
 * column. Construction reads or copies the graph, rewrites its parameters in a fixed order (half
 * floats, pixel range, projections, eight-bit weights) and sets initialized_ last. A run then pads
 * the lines, cuts them into overlapping chunks, groups these into batches, steps each batch one
 * column at a time and joins the chunk scores back into lines. The graph, layer records and
 * projection offsets are read, not written, while batches run, so batches may share them across
 * threads; recurrent states live in a context made per batch.
 */
#include "ocr/scene/segmentation/tessel_lstm_client.h"

#include <leptonica/allheaders.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <set>

#include "Eigen/Dense"
#include "base/logging.h"
#include "nn/proto/operator_params.pb.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/segmentation/half_float.h"
#include "ocr/scene/segmentation/internal/eight_bit_lstm_cell.h"
#include "ocr/scene/utils/data_dirs.h"
#include "ocr/scene/utils/quant_util.h"
#include "thread/thread_pool.h"
#include "util/files/file.h"

namespace ocr {
namespace scene {

using norvane::tessel::ComputeContext;
using norvane::tessel::ComputeGraph;
using norvane::tessel::ComputeGraphProto;
using norvane::tessel::GenericTensor;
using norvane::tessel::OperatorProto;
using norvane::tessel::Tensor;
using norvane::tessel::TensorProto;

namespace {

using RowMatrixF = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using RowMatrixD = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using ConstRowMapF = Eigen::Map<const RowMatrixF>;
using RowMapF = Eigen::Map<RowMatrixF>;

// Projections whose reciprocal condition number is below this are not
// folded: the inverse would amplify rounding into garbage offsets.
constexpr double kMinProjectionRcond = 1e-6;

bool Contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

bool ContainsAny(const std::string& s, const char* a, const char* b, const char* c, const char* d) {
  return Contains(s, a) || Contains(s, b) || Contains(s, c) || Contains(s, d);
}

// Whether the first occurrence of `suffix` is at the end of `name`.
bool FirstIsLast(const std::string& name, const char* suffix) {
  const size_t n = strlen(suffix);
  // The size test must come first: for a name one character shorter than the suffix, size() - n
  // would wrap round to npos and equal the result of the failed find. "a_w" matches "_w"; "a_w_w"
  // does not, since its first "_w" is at 1 and not at 3.
  return name.size() >= n && name.find(suffix) == name.size() - n;
}

int32_t Width(const GenericTensor& t) { return t.Get<float>().width(); }
int32_t Depth(const GenericTensor& t) { return t.Get<float>().depth(); }

// Values in one batch row. A height or width of zero counts as 1, while a zero depth gives 0. The
// first factor is widened so that the product is computed in 64 bits.
int64_t RowLength(const TensorProto& t) {
  return static_cast<int64_t>(std::max(1, t.height())) * std::max(1, t.width()) * t.depth();
}

// Whether a parameter holds a rows x cols matrix; an ERROR line naming it
// when it does not. The model file chooses the shapes, so each rewrite
// asks this of all its parameters before it changes any.
bool FitsMatrix(const TensorProto& t, int64_t rows, int64_t cols) {
  // The stored value count is compared as well as the declared shape, since the two are separate
  // fields of the message and can disagree.
  if (t.batch() == rows && RowLength(t) == cols && t.data_size() == rows * cols) return true;
  LOG(ERROR) << "parameter " << t.name() << " is not " << rows << " x " << cols;
  return false;
}

// A parameter read as a rows x cols matrix; FitsMatrix must hold.
RowMatrixD ParamMatrix(const TensorProto& t, int64_t rows, int64_t cols) {
  CHECK(t.batch() == rows && RowLength(t) == cols && t.data_size() == rows * cols)
      << "parameter " << t.name() << " is not " << rows << " x " << cols;
  // The floats are widened to double, so that the factorisation, products and row sums of the
  // rewrites round less than they would in float.
  RowMatrixD m(rows, cols);
  for (int64_t i = 0; i < rows * cols; ++i) m.data()[i] = t.data(static_cast<int>(i));
  return m;
}

// Replaces the values and leaves the declared shape alone, so the matrix must have as many
// elements as the parameter had. The row-major layout of RowMatrixD is also the order of the
// values in the message.
void SetParamData(const RowMatrixD& m, TensorProto* t) {
  t->clear_data();
  t->mutable_data()->Reserve(static_cast<int>(m.size()));
  for (int64_t i = 0; i < m.size(); ++i) t->add_data(static_cast<float>(m.data()[i]));
}

// A line tensor of `width` columns of `depth` zeros.
std::unique_ptr<GenericTensor> NewLine(int32_t width, int32_t depth) {
  auto* t = new Tensor<float>;
  // Columns lie one after another in memory: column c starts at c * depth. The other line helpers
  // rely on this for their pointer arithmetic.
  t->Resize(1, 1, width, depth);
  if (t->count() > 0) memset(t->data(), 0, sizeof(float) * t->count());
  return std::unique_ptr<GenericTensor>(new GenericTensor(t));
}

}  // namespace

// Construction does not report failure to the caller: a problem is logged and initialized_ is not
// set, which Run checks.
TesselLstmClient::TesselLstmClient(const TesselLstmClientSettings& settings) : settings_(settings) {
  LoadGraph();
}

// Works on its own copy of the graph, because the preparation rewrites the parameters in place.
// The graph file setting is not read on this path.
TesselLstmClient::TesselLstmClient(const TesselLstmClientSettings& settings,
                                   const ComputeGraphProto& graph_proto)
    : settings_(settings) {
  graph_proto_.CopyFrom(graph_proto);
  PrepareModel();
}

TesselLstmClient::~TesselLstmClient() = default;

void TesselLstmClient::LoadGraph() {
  std::string path = settings_.graph_file();
  const size_t at = path.find("DATADIR");
  // Replaces the first DATADIR in the path; 7 is the length of that word. The resolved path is
  // stored back in the settings afterwards.
  if (at != std::string::npos) path.replace(at, 7, FLAGS_word_segmenter_data_dir);
  settings_.set_graph_file(path);
  std::string contents;
  if (!file::GetContents(path, &contents, file::Defaults()).ok()) {
    LOG(ERROR) << "Failed load: " << path;
    return;
  }
  if (!graph_proto_.ParseFromString(contents)) {
    LOG(ERROR) << "Failed parse.";
    return;
  }
  PrepareModel();
}

// Callers treat false as a request to use the float path, so a model set up for quantization still
// runs without SIMD. PrepareModel, ComputeStep and RunOnImages must get the same answer, since
// weights, pixel range and kernels have to match.
bool TesselLstmClient::EightBitSupported() const {
  if (CpuHasSimd()) return true;
  LOG(ERROR) << "Quantization not supported on this platform";
  return false;
}

// The order of the steps matters. Half floats are expanded first because the later rewrites read
// data(). Projections are folded before quantization because the folded matrices are what must be
// packed, and packing leaves bytes where floats were. Each early return leaves initialized_ unset.
void TesselLstmClient::PrepareModel() {
  // The label offset must be zero or negative: Run negates it to get the number of leading score
  // columns to drop.
  if (settings_.label_offset() >= 1) {
    LOG(ERROR) << "Bad label offset.";
    return;
  }
  bool input_found = false, output_found = false;
  for (const TensorProto& t : graph_proto_.embedded_params()) {
    if (t.name() == settings_.lstm_input_weights_name()) {
      // The depth of the input weights is the number of values in one input column. Run requires
      // this depth of its lines, and chunk widths in units are multiplied by it.
      lstm_input_height_ = t.depth();
      input_found = true;
    }
    if (t.name() == settings_.softmax_bias_name()) {
      output_depth_ = t.depth();
      output_found = true;
    }
  }
  if (!settings_.softmax_op_type().empty()) {
    for (OperatorProto& op : *graph_proto_.mutable_ops()) {
      if (op.name() == settings_.softmax_op_type()) {
        op.MutableExtension(norvane::tessel::SoftmaxActivationParam::ext)
            ->set_beta(settings_.softmax_temperature());
      }
    }
  }
  for (const TensorProto& t : graph_proto_.rnn_state()) {
    rnn_state_names_.push_back(t.name());
    // The row length is kept because the eight-bit path sizes and clears the states itself at a
    // reset.
    rnn_state_depths_[t.name()] = static_cast<int32_t>(RowLength(t));
  }
  for (TensorProto& t : *graph_proto_.mutable_embedded_params()) {
    if (t.compress_mode() != TensorProto::FLOAT16) continue;
    VLOG(1) << "Decompressing " << t.name();
    t.clear_data();
    const std::string& bytes = t.compressed_data();
    // Two bytes make one value, low byte first: 0x00, 0x3C gives 0x3C00, which is 1.0 in half
    // precision. The casts to uint8_t stop a negative char from setting the upper bits. An odd
    // byte at the end is ignored.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
      const uint16_t h = static_cast<uint16_t>(static_cast<uint8_t>(bytes[i]) |
                                               (static_cast<uint8_t>(bytes[i + 1]) << 8));
      t.add_data(HalfToFloat(h));
    }
    t.clear_compressed_data();
    t.set_compress_mode(TensorProto::NONE);
  }
  const bool quantize = settings_.use_quantization() && EightBitSupported();
  if (quantize) {
    // Pixels come in [-1, 1] instead of [0, 1]: W x + b = (W / 2)(2x - 1) +
    // b + sum(W / 2).
    std::vector<int> w_ind, b_ind;
    for (int j = 0; j < graph_proto_.embedded_params_size(); ++j) {
      const std::string& name = graph_proto_.embedded_params(j).name();
      // Recurrent weights are not collected here: "_wm_i" does not contain "_w_i". That leaves one
      // input matrix per gate bias, which the pairing by position below needs.
      if (ContainsAny(name, "_w_i", "_w_f", "_w_c", "_w_o")) {
        w_ind.push_back(j);
      } else if (ContainsAny(name, "_b_i", "_b_f", "_b_c", "_b_o")) {
        b_ind.push_back(j);
      }
    }
    // Gate weights pair with gate biases by their order in the file.
    if (w_ind.size() != b_ind.size()) {
      LOG(ERROR) << "w_ind.size() == b_ind.size()";
      return;
    }
    // Only the layers that read the pixel columns see the new range; a
    // deeper layer's input is the previous layer's output, which does not
    // change, so rewriting its weights would change its results.
    std::set<std::string> pixel_weights;
    const std::set<std::string> graph_inputs(graph_proto_.input().begin(),
                                             graph_proto_.input().end());
    for (const OperatorProto& op : graph_proto_.ops()) {
      // The size test also keeps the positions read below, up to 14, within the input list.
      if (!Contains(op.name(), "LSTM") || op.input_size() < 18) continue;
      if (graph_inputs.count(op.input(0)) == 0) continue;
      for (int k : {3, 7, 11, 14}) pixel_weights.insert(op.input(k));
    }
    std::vector<size_t> pixel_layers;
    for (size_t l = 0; l < w_ind.size(); ++l) {
      const TensorProto& w = graph_proto_.embedded_params(w_ind[l]);
      if (pixel_weights.count(w.name()) == 0) continue;
      // The weight is compared with its own shape, so this really tests that it stores as many
      // values as it declares. The bias must have one value per weight row. All pixel layers are
      // tested before the first is changed.
      if (!FitsMatrix(w, w.batch(), RowLength(w)) ||
          !FitsMatrix(graph_proto_.embedded_params(b_ind[l]), 1, w.batch())) {
        return;
      }
      pixel_layers.push_back(l);
    }
    for (size_t l : pixel_layers) {
      TensorProto* w = graph_proto_.mutable_embedded_params(w_ind[l]);
      TensorProto* b = graph_proto_.mutable_embedded_params(b_ind[l]);
      // With W = 4, b = 1 and a pixel of 0.75 the old result is 4. The new weight is 2, the new
      // bias 1 + 2 = 3, and the same pixel now arrives as 2 * 0.75 - 1 = 0.5, giving 2 * 0.5 + 3 =
      // 4 again. The bias uses the already halved row.
      RowMatrixD wm = ParamMatrix(*w, w->batch(), RowLength(*w)) * 0.5;
      RowMatrixD bm = ParamMatrix(*b, 1, w->batch());
      for (int64_t u = 0; u < wm.rows(); ++u) {
        bm(0, u) =
            static_cast<float>(static_cast<float>(bm(0, u)) + static_cast<float>(wm.row(u).sum()));
      }
      SetParamData(wm, w);
      SetParamData(bm, b);
    }
  }
  // A true result also covers a model left unfolded, for example one without projections. Such a
  // model can still run in float, while the eight-bit step refuses LSTM operators that kept extra
  // inputs.
  if (!RemoveOutputProjections(&graph_proto_)) return;
  if (quantize && !QuantizeGateWeights(&graph_proto_)) return;
  // Refused here rather than in a run: the chunk loop could never end.
  if (settings_.chunk_width_units() < 0) {
    LOG(ERROR) << "Bad chunk width: " << settings_.chunk_width_units();
    return;
  }
  if (settings_.chunk_width_units() > 0) {
    // Repeats the arithmetic of Run and SplitIntoChunks, so both must change together. With a
    // height of 32, a width of 10 units, an offset of -4 and an overlap of 1 unit: adjusted is
    // 9.875, a is 316, v is 32, and the chunk step is 284 columns.
    const float h = static_cast<float>(lstm_input_height_);
    const float adjusted = settings_.chunk_width_units() + settings_.label_offset() / h;
    const float a = std::nearbyint(h * adjusted);
    const float v = std::nearbyint(settings_.chunk_overlap_units() * h);
    // Written as a negated comparison so that a NaN from the settings is refused too.
    if (!(a - v >= 1)) {
      LOG(ERROR) << "Bad chunk overlap: " << settings_.chunk_overlap_units()
                 << " units leave no step in chunks of " << settings_.chunk_width_units();
      return;
    }
  }
  // A graph file that parses can still name tensors twice or hold
  // parameters of other sizes than they say: refused here, where building
  // it would stop the process.
  std::string why;
  if (!ComputeGraph::Loads(graph_proto_, &why)) {
    LOG(ERROR) << "Bad graph: " << why;
    return;
  }
  graph_.reset(new ComputeGraph(graph_proto_));
  if (!input_found) {
    LOG(ERROR) << "Could not find input tensor named " << settings_.lstm_input_weights_name();
    return;
  }
  if (!output_found) {
    LOG(ERROR) << "Could not find output tensor named " << settings_.softmax_bias_name();
    return;
  }
  initialized_ = true;
}

// Removes square LSTM output projections m = P h + p by letting the recurrent state hold h and
// folding P and p into whatever reads m: the recurrent weights of the same layer and the weights
// of the next group. A state of m = 0 then corresponds to h = -P^-1 p, which is saved for
// RunBatch. Returns false for parameters that do not pair up; a model that simply cannot be folded
// stays as it is and returns true.
bool TesselLstmClient::RemoveOutputProjections(ComputeGraphProto* proto) {
  // Parameters are grouped by position in the file: group k holds what comes before the k-th
  // projection bias, and the last group what follows the final one. For one LSTM, its projection
  // and a softmax, the gates land in group 0 and the softmax weight and bias in group 1, so group
  // 1 reads projection 0.
  std::vector<std::vector<int>> w_ind(1), wm_ind(1), b_ind(1);
  std::vector<int> w_proj, b_proj;
  for (int j = 0; j < proto->embedded_params_size(); ++j) {
    const TensorProto& t = proto->embedded_params(j);
    const std::string& name = t.name();
    if (ContainsAny(name, "_w_i", "_w_f", "_w_c", "_w_o")) {
      w_ind.back().push_back(j);
    } else if (ContainsAny(name, "_wm_i", "_wm_f", "_wm_c", "_wm_o")) {
      wm_ind.back().push_back(j);
    } else if (ContainsAny(name, "_b_i", "_b_f", "_b_c", "_b_o")) {
      b_ind.back().push_back(j);
    } else if (Contains(name, "_w_proj")) {
      // A projection that is not square has no inverse, so no starting state can be derived from
      // it. The whole model is then left unfolded; nothing has been rewritten yet.
      if (t.batch() != t.depth()) return true;
      w_proj.push_back(j);
    } else if (Contains(name, "_b_proj")) {
      b_proj.push_back(j);
      // The projection bias closes a group, so it must come after its layer's gates and before the
      // parameters that consume the output. n projections give n + 1 groups.
      w_ind.emplace_back();
      wm_ind.emplace_back();
      b_ind.emplace_back();
    } else if (FirstIsLast(name, "_w")) {
      w_ind.back().push_back(j);
    } else if (FirstIsLast(name, "_b")) {
      b_ind.back().push_back(j);
    }
  }
  if (w_proj.empty()) return true;
  const size_t n = w_proj.size();
  // The groups come from the parameter names of the model file: every
  // count and shape that the folding relies on is checked before anything
  // is rewritten, and a model whose parameters do not pair up is refused
  // (a projection found unsafe first still leaves the model unfolded).
  const auto refuse = [](const char* check) {
    LOG(ERROR) << check;
    return false;
  };
  if (b_proj.size() != n) return refuse("b_proj_ind.size() == num_projections");
  if (wm_ind.size() != n + 1) return refuse("wm_ind.size() == num_projections + 1");
  if (w_ind.size() != n + 1) return refuse("w_ind.size() == num_projections + 1");
  if (b_ind.size() != n + 1) return refuse("b_ind.size() == num_projections + 1");
  // Every projection is tested before anything is rewritten: a singular or
  // ill-conditioned one would give infinite or meaningless offsets.
  std::vector<RowMatrixD> projections, offsets;
  std::vector<RowMatrixD> biases;
  for (size_t k = 0; k < n; ++k) {
    const TensorProto& pt = proto->embedded_params(w_proj[k]);
    const int64_t m = pt.batch();
    if (!FitsMatrix(pt, m, m) || !FitsMatrix(proto->embedded_params(b_proj[k]), 1, m)) {
      return false;
    }
    RowMatrixD p = ParamMatrix(pt, m, m);
    RowMatrixD bias = ParamMatrix(proto->embedded_params(b_proj[k]), 1, m).transpose();
    Eigen::PartialPivLU<Eigen::MatrixXd> lu(p);
    const double rcond = lu.rcond();
    // The start state solves P h + p = 0. For P = diag(2, 4) and p = (1, 2) it is (-0.5, -0.5). It
    // is computed before the condition is tested; a singular P may give infinities here, which the
    // finiteness test below also covers.
    RowMatrixD offset = -lu.solve(Eigen::MatrixXd(bias));
    // The negated comparison rejects a NaN condition number as well. One rejected projection
    // leaves all of them in place, because no parameter has been changed at this point.
    if (!(rcond >= kMinProjectionRcond) || !offset.allFinite() || !p.allFinite()) {
      LOG(ERROR) << "Output projection " << pt.name()
                 << " is singular or ill-conditioned (reciprocal condition " << rcond
                 << "); no LSTM output projection removed.";
      return true;
    }
    projections.push_back(std::move(p));
    biases.push_back(std::move(bias));
    offsets.push_back(std::move(offset));
  }
  // A consumer (W, b) of an output of m rows.
  const auto consumer_fits = [proto](int w_index, int b_index, int64_t m) {
    const TensorProto& wt = proto->embedded_params(w_index);
    return FitsMatrix(wt, wt.batch(), m) &&
           FitsMatrix(proto->embedded_params(b_index), 1, wt.batch());
  };
  for (size_t k = 0; k < n; ++k) {
    const int64_t m = projections[k].rows();
    // An empty recurrent list is accepted, and nothing is then folded into that layer itself. When
    // there are recurrent weights, they share the gate biases of the group with the input weights.
    if (!wm_ind[k].empty()) {
      if (wm_ind[k].size() != b_ind[k].size()) {
        return refuse("wm_ind.at(i).empty() || wm_ind.at(i).size() == b_ind.at(i).size()");
      }
      for (size_t l = 0; l < wm_ind[k].size(); ++l) {
        if (!consumer_fits(wm_ind[k][l], b_ind[k][l], m)) return false;
      }
    }
    // Group 0's input weights are never folded: they come before any projection and so do not read
    // the output of one.
    if (w_ind[k + 1].size() != b_ind[k + 1].size()) {
      return refuse("w_ind.at(i + 1).size() == b_ind.at(i + 1).size()");
    }
    for (size_t l = 0; l < w_ind[k + 1].size(); ++l) {
      if (!consumer_fits(w_ind[k + 1][l], b_ind[k + 1][l], m)) return false;
    }
  }

  // Folds m = P h + p into a consumer (W, b): W' = W P, b' = b + W p.
  auto fold = [proto](int w_index, int b_index, const RowMatrixD& p, const RowMatrixD& bias) {
    TensorProto* wt = proto->mutable_embedded_params(w_index);
    TensorProto* bt = proto->mutable_embedded_params(b_index);
    const RowMatrixD w = ParamMatrix(*wt, wt->batch(), p.rows());
    const RowMatrixD b = ParamMatrix(*bt, 1, wt->batch());
    // Needs W before it is multiplied by P; w is a copy, so writing the parameters below does not
    // disturb it.
    const RowMatrixD wp = w * bias;
    RowMatrixD new_b(1, w.rows());
    for (int64_t u = 0; u < w.rows(); ++u) {
      new_b(0, u) = static_cast<float>(static_cast<float>(b(0, u)) + static_cast<float>(wp(u, 0)));
    }
    SetParamData(new_b, bt);
    SetParamData(w * p, wt);
  };
  for (size_t k = 0; k < n; ++k) {
    std::vector<float> offset(offsets[k].size());
    for (int64_t i = 0; i < offsets[k].size(); ++i) {
      offset[i] = static_cast<float>(offsets[k].data()[i]);
    }
    // Stored in projection order. RunBatch hands them out in the order of the recurrent output
    // states, so the two orders must agree.
    projection_offsets_.push_back(std::move(offset));
    // One gate bias can receive two folds, from the recurrent weights of its own layer and from
    // the input weights that read the previous layer. Both add to the bias, so their order does
    // not matter apart from rounding.
    for (size_t l = 0; l < wm_ind[k].size(); ++l) {
      fold(wm_ind[k][l], b_ind[k][l], projections[k], biases[k]);
    }
    for (size_t l = 0; l < w_ind[k + 1].size(); ++l) {
      fold(w_ind[k + 1][l], b_ind[k + 1][l], projections[k], biases[k]);
    }
  }
  LOG(INFO) << "Removed " << n << " LSTM output projections.";
  for (OperatorProto& op : *proto->mutable_ops()) {
    if (!Contains(op.name(), "LSTM")) continue;
    auto* inputs = op.mutable_input();
    // Walks backwards so that an erase does not shift the inputs still to be visited. The
    // projection parameters themselves stay in the graph; the LSTM operators just stop naming
    // them.
    for (int i = inputs->size() - 1; i >= 0; --i) {
      if (Contains(inputs->Get(i), "_proj")) inputs->erase(inputs->begin() + i);
    }
  }
  return true;
}

// Stacks the four gate matrices of a layer into one, scales it row by row to int8 and stores the
// bytes in the first gate's parameter. The four gate biases are joined in the same way as floats.
// Float copies and row multipliers go into layer_params_, one record per LSTM operator. Every
// shape is tested in a first pass over the parameters.
bool TesselLstmClient::QuantizeGateWeights(ComputeGraphProto* proto) {
  // The four gates of a layer follow its first by their order in the file
  // and must share its shape; a model that breaks this is refused before
  // any parameter is rewritten.
  for (int u = 0; u < proto->embedded_params_size(); ++u) {
    const TensorProto& first = proto->embedded_params(u);
    const std::string& name = first.name();
    if (Contains(name, "_w_i") || Contains(name, "_wm_i")) {
      const int64_t cells = first.batch(), cols = first.depth();
      // Starts at the first gate itself, which also tests that it holds as many values as its
      // shape says. The product is in 64 bits, so large dimensions do not wrap before the
      // comparison.
      for (int i = 0; i < 4; ++i) {
        if (u + i >= proto->embedded_params_size()) {
          LOG(ERROR) << "layer + i < cg_proto->embedded_params_size()";
          return false;
        }
        const TensorProto& tp = proto->embedded_params(u + i);
        if (tp.batch() != first.batch()) {
          LOG(ERROR) << "tp.batch() == batch";
          return false;
        }
        if (tp.depth() != first.depth()) {
          LOG(ERROR) << "tp.depth() == depth";
          return false;
        }
        if (cells * cols > tp.data_size()) {
          LOG(ERROR) << "j < tp.data_size()";
          return false;
        }
      }
    } else if (Contains(name, "_b_i") && u + 3 >= proto->embedded_params_size()) {
      LOG(ERROR) << "layer + i < cg_proto->embedded_params_size()";
      return false;
    }
  }
  std::vector<QuantizedWeights> matrices;
  for (int u = 0; u < proto->embedded_params_size(); ++u) {
    const std::string name = proto->embedded_params(u).name();
    if (Contains(name, "_w_i") || Contains(name, "_wm_i")) {
      const int32_t batch = proto->embedded_params(u).batch();
      const int32_t depth = proto->embedded_params(u).depth();
      const int64_t cells = batch, cols = depth;
      QuantizedWeights q;
      // One row per cell and gate. With 2 cells, rows 0 and 1 belong to the first gate, rows 2 and
      // 3 to the second, and so on; the row order matches that of the joined biases.
      q.rows = 4 * batch;
      q.cols = depth;
      q.weights.resize(static_cast<size_t>(4 * cells * cols));
      for (int i = 0; i < 4; ++i) {
        CHECK_AS(u + i < proto->embedded_params_size(),
                 "layer + i < cg_proto->embedded_params_size()");
        const TensorProto& tp = proto->embedded_params(u + i);
        CHECK(tp.batch() == batch);
        CHECK(tp.depth() == depth);
        CHECK_AS(cells * cols <= tp.data_size(), "j < tp.data_size()");
        for (int64_t j = 0; j < cells * cols; ++j) {
          q.weights[i * cells * cols + j] = tp.data(static_cast<int>(j));
        }
      }
      std::vector<float> scales(q.rows);
      q.multipliers.resize(q.rows);
      for (int32_t r = 0; r < q.rows; ++r) {
        float max_abs = 0;
        for (int32_t k = 0; k < q.cols; ++k) {
          max_abs = std::max(max_abs, std::fabs(q.weights[static_cast<int64_t>(r) * q.cols + k]));
        }
        // The largest weight of a row maps to 127. For a maximum of 0.5 the scale is 254 and the
        // multiplier 1 / 32258: an input of 1.0 and a weight of 0.5 both become 127, and 127 * 127
        // / 32258 is 0.5. A row of zeros gets 0 for both, which avoids a division by zero and
        // makes its product zero.
        scales[r] = max_abs > 0 ? 127.0f / max_abs : 0.0f;
        q.multipliers[r] = scales[r] > 0 ? static_cast<float>((1.0 / 127.0) / scales[r]) : 0.0f;
      }
      std::vector<int8_t> bytes(q.weights.size());
      QuantizeRowsAndInterleave(q.weights.data(), q.cols, q.rows, scales.data(), bytes.data());
      // Records whether the byte -128 occurs, since it has no positive counterpart in int8.
      // EightBitLstm picks the multiplication routine by this flag.
      q.symmetric = std::find(bytes.begin(), bytes.end(), int8_t{-128}) == bytes.end();
      // The whole four-gate matrix, four bytes to a word, in the first
      // parameter: its shape (and so the graph's view of it) is unchanged.
      TensorProto* tp = proto->mutable_embedded_params(u);
      tp->clear_data();
      // The sizes match exactly: 4 * cells * cols bytes fill cells * cols floats. For 2 cells and
      // 32 columns that is 256 bytes in 64 floats. From here on these floats are just storage and
      // must not be used as numbers.
      tp->mutable_data()->Resize(static_cast<int>(cells * cols), 0.0f);
      memcpy(tp->mutable_data()->mutable_data(), bytes.data(), bytes.size());
      matrices.push_back(std::move(q));
    } else if (Contains(name, "_b_i")) {
      CHECK_AS(u + 3 < proto->embedded_params_size(),
               "layer + i < cg_proto->embedded_params_size()");
      TensorProto* tp = proto->mutable_embedded_params(u);
      // Appends the other three gate biases to the first, which the cell reads as one array of
      // four values per cell. No parameter is added to the graph meanwhile, so the reference and
      // the pointer stay valid. The batch is multiplied to keep shape and value count in step.
      for (int i = 1; i < 4; ++i) {
        const TensorProto& next = proto->embedded_params(u + i);
        for (float v : next.data()) tp->add_data(v);
      }
      tp->set_batch(tp->batch() * 4);
    }
  }
  std::vector<float> clips;
  int32_t lstm_ops = 0;
  for (const OperatorProto& op : proto->ops()) {
    if (Contains(op.name(), "LSTM")) ++lstm_ops;
    if (op.HasExtension(norvane::tessel::LSTMParam::ext)) {
      clips.push_back(op.GetExtension(norvane::tessel::LSTMParam::ext).clip_lstm_c());
    }
  }
  // The eight-bit cell has no projection: an unfolded one is refused here
  // rather than at the first step.
  for (const OperatorProto& op : proto->ops()) {
    if (Contains(op.name(), "LSTM") && op.input_size() != 18) {
      LOG(ERROR) << "Quantization needs LSTM operators of 18 inputs, not " << op.input_size();
      return false;
    }
  }
  // The cell takes record i for the i-th LSTM operator: an LSTM operator
  // without its parameter extension would shift every record after it.
  if (matrices.size() != 2 * clips.size() || lstm_ops != static_cast<int32_t>(clips.size())) {
    LOG(ERROR) << "Mismatch " << clips.size() << ", " << matrices.size();
    return false;
  }
  // Matrices were collected in file order, so each layer must list its input weights before its
  // recurrent ones, and layers must appear in the order of their operators. The clip value comes
  // from the same operator.
  for (size_t i = 0; i < clips.size(); ++i) {
    LstmLayerParams lp;
    lp.w = std::move(matrices[2 * i]);
    lp.wm = std::move(matrices[2 * i + 1]);
    lp.clip_lstm_c = clips[i];
    layer_params_.push_back(std::move(lp));
  }
  return true;
}

// Advances the graph by one column and leaves outputs and new states in the context. The first
// call on a context must pass reset, because later calls reuse the tensors it left behind.
// allow_eight_bit matters just for a quantized model: when false, the same step is computed with
// the float copies of the weights.
void TesselLstmClient::ComputeStep(const std::vector<const GenericTensor*>& inputs,
                                   ComputeContext* context, bool allow_eight_bit,
                                   bool reset) const {
  const bool eight_bit = settings_.use_quantization() && EightBitSupported();
  // The first float step of a context runs the whole way (it sizes and
  // initialises the recurrent states); later ones skip the per-run set-up
  // of the context (a fresh copy of every input, the debugging hooks of the
  // product modes, emptying each tensor after its last reader) and run the
  // operators on the tensors the step before left, which gives the same
  // values. A graph that reads a tensor pack keeps the context's own run,
  // which releases the pack's pages after each operator.
  if (!eight_bit && (reset || graph_->tensor_pack() != nullptr)) {
    context->ComputeWithTensor(inputs);
    return;
  }
  const std::vector<std::string>& names = graph_->inputs();
  CHECK_AS(inputs.size() == names.size(), "inputs.size() == graph inputs");
  for (size_t i = 0; i < inputs.size(); ++i) {
    GenericTensor* slot = context->FindTensor(names[i]);
    const norvane::tessel::TensorBase* src = inputs[i]->tensor();
    // A float column goes into the owning float tensor the previous step
    // left there: same shape and values as a fresh copy, without a new
    // buffer every column.
    if (src != nullptr && src->IsOfType<float>() && !slot->empty() &&
        slot->tensor()->IsOfType<float>() && slot->Get<float>().owns_data()) {
      const Tensor<float>& from = inputs[i]->Get<float>();
      Tensor<float>* to = slot->GetMutable<float>();
      to->Resize(from.batch(), from.height(), from.width(), from.depth(), /*skip_copy=*/true);
      to->set_scale(1.0f);
      if (from.count() > 0) memcpy(to->data(), from.data(), sizeof(float) * from.count());
    } else {
      slot->Reset(src == nullptr ? nullptr : src->Clone());
    }
  }
  if (!eight_bit) {
    // Operators run in the context's order, each seeing what the earlier ones wrote in this step
    // and the states kept from the step before.
    for (int32_t i = 0; i < context->num_operators(); ++i) {
      const ComputeContext::OperatorBinding b = context->operator_binding(i);
      b.op->Compute(*b.inputs, b.outputs);
    }
    return;
  }
  // This path does not go through the context's own run, so the states have to be given a size and
  // zeroed here.
  if (reset) {
    const int32_t batch = inputs[0]->Get<float>().batch();
    for (const std::string& name : rnn_state_names_) {
      const int32_t depth = rnn_state_depths_.at(name);
      Tensor<float>* t = context->FindTensor(name)->GetMutable<float>();
      // A state that borrows a non-empty buffer is not resized; the check below then makes sure
      // the buffer is large enough to clear.
      if (t->owns_data() || t->count() == 0) t->Resize(batch, 1, 1, depth);
      CHECK(t->count() >= static_cast<int64_t>(batch) * depth) << "state " << name;
      memset(t->data(), 0, sizeof(float) * static_cast<size_t>(batch) * depth);
    }
  }
  // Counts LSTM operators alone, since layer_params_ has no records for the others.
  size_t lstm_index = 0;
  for (int32_t i = 0; i < context->num_operators(); ++i) {
    const ComputeContext::OperatorBinding b = context->operator_binding(i);
    if (Contains(b.op->proto().name(), "LSTM")) {
      CHECK(lstm_index < layer_params_.size()) << "LSTM operator without a layer record";
      EightBitLstm(b, layer_params_[lstm_index++], allow_eight_bit);
    } else {
      b.op->Compute(*b.inputs, b.outputs);
    }
  }
}

// Computes one step of an LSTM layer for all rows of the batch. The gate inputs g start as the
// biases, then input times weights and previous output times recurrent weights are added, and the
// cell turns the sum into new states written over the old ones. Inputs and states must have the
// same number of rows.
void TesselLstmClient::EightBitLstm(const ComputeContext::OperatorBinding& binding,
                                    const LstmLayerParams& lp, bool allow_eight_bit) const {
  const auto& in = *binding.inputs;
  auto* out = binding.outputs;
  CHECK(in.size() == 18);
  CHECK(out->size() >= 2);
  Tensor<float>* m_state = (*out)[0]->GetMutable<float>();
  Tensor<float>* c_state = (*out)[1]->GetMutable<float>();
  const Tensor<float>& x = in[0]->Get<float>();
  const int32_t y = m_state->batch();
  // Row lengths come from count and batch, so any split of the row into height, width and depth is
  // accepted. An empty batch gives 0 and avoids dividing by zero.
  const int32_t u = m_state->batch() == 0 ? 0 : m_state->count() / m_state->batch();
  const int32_t d = x.batch() == 0 ? 0 : x.count() / x.batch();
  CHECK_AS(in[3]->Get<float>().batch() == u, "w_i.cols() == lstm_m.rows()");
  CHECK_AS(in[5]->Get<float>().batch() == u, "wm_i.cols() == lstm_m.rows()");
  // The record and the tensors must agree, or the products would read past
  // the weights or the states.
  CHECK(x.batch() == y && c_state->count() == static_cast<int64_t>(y) * u)
      << "LSTM states do not fit the input batch";
  CHECK(lp.w.rows == 4 * u && lp.w.cols == d && lp.wm.rows == 4 * u && lp.wm.cols == u)
      << "LSTM layer record does not fit the operator";
  const int32_t g4 = 4 * u;
  CHECK(in[4]->Get<float>().count() >= g4) << "concatenated gate biases";
  for (int p : {6, 10, 17}) CHECK(in[p]->Get<float>().count() >= u) << "peephole " << p;

  // Per-thread buffers: a step runs for every column, and batches run on
  // the pool's threads.
  thread_local RowMatrixF g;
  thread_local std::vector<int8_t> quantized_buffer;
  g.resize(y, g4);
  const float* bias = in[4]->Get<float>().data();
  // Each row must be refilled with the biases at every step: the products below add to g, and the
  // thread's buffer still holds the values of its last use.
  for (int32_t r = 0; r < y; ++r) memcpy(&g(r, 0), bias, sizeof(float) * g4);

  auto product = [&](const float* values, int32_t cols, const Tensor<float>& packed,
                     const QuantizedWeights& qw) {
    // The eight-bit kernels are used for row lengths that are multiples of 32; a layer of 64 cells
    // qualifies, one of 48 takes the float branch. Both branches compute the same sum up to
    // quantization error, which is why the float weights are kept in the record.
    if (cols % 32 == 0 && allow_eight_bit) {
      CHECK(!qw.multipliers.empty()) << "lp.w.multipliers";
      CHECK(packed.count() * 4 >= static_cast<int64_t>(qw.rows) * qw.cols) << "eight-bit matrix";
      std::vector<int8_t>& q = quantized_buffer;
      // The buffer grows but does not shrink, so the input and recurrent products of different
      // sizes share one allocation. Just the first y * cols bytes are meaningful.
      q.resize(std::max<size_t>(q.size(), static_cast<size_t>(y) * cols));
      // A value of 1 maps to 127, so this scale suits values in [-1, 1]. That is why images are
      // converted to the signed range for a quantized model.
      QuantizeToInt8(values, y, cols, q.data(), 127.0f);
      const int8_t* bytes = reinterpret_cast<const int8_t*>(packed.data());
      if (qw.symmetric) {
        Int8MatMulAccumulateSymmetric(q.data(), bytes, qw.multipliers.data(), y, cols, qw.rows,
                                      g.data());
      } else {
        Int8MatMulAccumulate(q.data(), bytes, qw.multipliers.data(), y, cols, qw.rows, g.data());
      }
    } else {
      CHECK(!qw.weights.empty()) << "lp.w.weights";
      const ConstRowMapF w(qw.weights.data(), qw.rows, qw.cols);
      const ConstRowMapF v(values, y, cols);
      // g shares no memory with the two factors, so noalias lets Eigen add straight into it
      // without a temporary.
      g.noalias() += v * w.transpose();
    }
  };
  product(x.data(), d, in[3]->Get<float>(), lp.w);
  product(m_state->data(), u, in[5]->Get<float>(), lp.wm);

  // Both products have read the previous output, so the cell may write it.
  internal::EightBitLstmCell(g.data(), c_state->data(), in[6]->Get<float>().data(),
                             in[10]->Get<float>().data(), in[17]->Get<float>().data(),
                             lp.clip_lstm_c, y, u, c_state->data(), m_state->data());
  CHECK(in.size() == 18);
}

// Turns an 8-bit image into a line tensor. One tensor column holds step_width pixel columns, each
// from top to bottom, followed by one further block per offset taken from a later column. A width
// of 10, height 32, step 4 and one offset of 8 give 3 columns of 128 + 128 values.
std::unique_ptr<GenericTensor> TesselLstmClient::ImageToTensor(const Pix* pix,
                                                               const std::vector<int32_t>& offsets,
                                                               int32_t step_width,
                                                               bool signed_range) {
  CHECK(step_width >= 1);
  Pix* p = const_cast<Pix*>(pix);
  const int32_t w = pixGetWidth(p), h = pixGetHeight(p);
  const int32_t s = step_width;
  const int32_t columns = (w + s - 1) / s;
  const int32_t block = s * h;
  const int32_t depth = block * (static_cast<int32_t>(offsets.size()) + 1);
  std::unique_ptr<GenericTensor> line = NewLine(columns, depth);
  float* data = line->GetMutable<float>()->data();
  const l_uint32* pixels = pixGetData(p);
  const int32_t wpl = pixGetWpl(p);
  const float to_signed = 2.0f / 255.0f, to_unit = 1.0f / 255.0f;
  for (int32_t i = 0; i < columns; ++i) {
    for (int32_t j = 0; j < s; ++j) {
      // Pixels past the right edge repeat the last column. With width 10 and step 4, tensor column
      // 2 reads pixel columns 8, 9, 9 and 9.
      const int32_t x = std::min(w - 1, s * i + j);
      float* dst = data + static_cast<int64_t>(i) * depth + j * h;
      for (int32_t row = 0; row < h; ++row) {
        // Leptonica packs pixels into 32-bit words, so the macro is needed to find the right byte
        // whatever the byte order of the machine.
        const float v = static_cast<float>(GET_DATA_BYTE(pixels + row * wpl, x));
        // Black is -1 and white is 1 in the signed range, 0 and 1 otherwise. The signed form is
        // what the rewritten weights and biases of PrepareModel expect.
        dst[row] = signed_range ? std::fma(v, to_signed, -1.0f) : v * to_unit;
      }
    }
  }
  for (size_t k = 0; k < offsets.size(); ++k) {
    // Offsets are in pixels and are rounded down to whole steps. One smaller than the step, such
    // as 3 with a step of 4, becomes 0 and fails the check.
    const int32_t o = offsets[k] / s;
    CHECK_AS(o > 0, "offset > 0");
    for (int32_t i = 0; i < columns; ++i) {
      // Near the end the last column stands in for the missing ones. The copy reads the first
      // block, which this loop does not write, so the order of columns and offsets is free.
      const int32_t src = std::min(i + o, columns - 1);
      memcpy(data + static_cast<int64_t>(i) * depth + (k + 1) * block,
             data + static_cast<int64_t>(src) * depth, sizeof(float) * block);
    }
  }
  return line;
}

// Puts k columns in front of a line, either zeros or the line's own last k columns, to give the
// LSTM some run-in. With 5 columns and k = 2 the padding is columns 3 and 4. A line shorter than k
// repeats its first column instead, and an empty one gets zeros. Run removes the scores of these
// columns.
std::unique_ptr<GenericTensor> TesselLstmClient::PadLine(const GenericTensor& line, int32_t k,
                                                         bool zero_fill) {
  const Tensor<float>& src = line.Get<float>();
  const int32_t len = src.width(), d = src.depth();
  std::unique_ptr<GenericTensor> padded = NewLine(k + len, d);
  float* dst = padded->GetMutable<float>()->data();
  if (!zero_fill && len > 0) {
    for (int32_t c = 0; c < k; ++c) {
      const int32_t from = len >= k ? len - k + c : 0;
      memcpy(dst + static_cast<int64_t>(c) * d, src.data() + static_cast<int64_t>(from) * d,
             sizeof(float) * d);
    }
  }
  if (src.count() > 0) {
    memcpy(dst + static_cast<int64_t>(k) * d, src.data(), sizeof(float) * src.count());
  }
  return padded;
}

// Copies count columns from start and repeats the last column when the range runs past the end:
// width 10, start 8 and count 4 give columns 8, 9, 9, 9. A line without columns gives zeros.
// SplitIntoChunks relies on this for the extra columns that a negative label offset asks for.
std::unique_ptr<GenericTensor> TesselLstmClient::CropColumns(const GenericTensor& line,
                                                             int32_t start, int32_t count) {
  const Tensor<float>& t = line.Get<float>();
  const int32_t width = t.width(), depth = t.depth();
  std::unique_ptr<GenericTensor> out = NewLine(count, depth);
  float* dst = out->GetMutable<float>()->data();
  for (int32_t i = 0; i < count && width > 0; ++i) {
    const int32_t x = std::min(width - 1, start + i);
    memcpy(dst + static_cast<int64_t>(i) * depth, t.data() + static_cast<int64_t>(x) * depth,
           sizeof(float) * depth);
  }
  CHECK_AS(Width(*out) == count, "GetTensorWidth(*output_generic_tensor) == num");
  return out;
}

// Cuts lines into overlapping chunks and notes the line and start column of each. With a = 100, an
// overlap of 20 and a line of 250 columns the chunks start at 0, 80 and 150; the last one is moved
// back to end at the line's end, so its overlap is larger. Chunks of a line stay together in
// rising order, as JoinChunkScores needs.
void TesselLstmClient::SplitIntoChunks(const std::vector<const GenericTensor*>& lines,
                                       float width_units,
                                       std::vector<std::unique_ptr<GenericTensor>>* chunks,
                                       std::vector<std::pair<int32_t, int32_t>>* chunk_map) const {
  const float h = static_cast<float>(lstm_input_height_);
  // The width passed by Run already includes the label offset, so a counts the scores that remain
  // per chunk. For a height of 32, 10 units and an offset of -4, a is 316 and the chunk is cut 320
  // columns wide; Run then drops 4 scores.
  const int32_t a = static_cast<int32_t>(std::nearbyint(h * width_units));
  const int32_t lo = settings_.label_offset();
  for (size_t li = 0; li < lines.size(); ++li) {
    const int32_t line = static_cast<int32_t>(li);
    const int32_t len = Width(*lines[li]);
    // A width of zero means no chunking: the line goes through whole, lengthened by the label
    // offset.
    if (a == 0) {
      chunks->push_back(CropColumns(*lines[li], 0, len - lo));
      chunk_map->emplace_back(line, 0);
      continue;
    }
    const int32_t v = static_cast<int32_t>(std::nearbyint(settings_.chunk_overlap_units() * h));
    const int32_t t = a - v;
    CHECK(t >= 1) << "chunk step " << t;  // refused at construction
    for (int32_t start = 0; start < len - a; start += t) {
      chunks->push_back(CropColumns(*lines[li], start, a - lo));
      chunk_map->emplace_back(line, start);
    }
    if (len != 0) {
      // A line no longer than a skips the loop above and gets this one chunk from column 0, with
      // its own length instead of a.
      const int32_t m = std::max(len - a, 0);
      chunks->push_back(CropColumns(*lines[li], m, std::min(a, len - m) - lo));
      chunk_map->emplace_back(line, m);
    }
  }
}

// Joins chunk scores into one list per line. end is the column just after the last one scored so
// far, so end - start is how much a following chunk overlaps. By default the earlier scores win in
// the overlap; with merge_overlap_by_max a column is replaced when the later chunk has the higher
// peak.
void TesselLstmClient::JoinChunkScores(const std::vector<ColumnScores>& chunk_scores,
                                       const std::vector<std::pair<int32_t, int32_t>>& chunk_map,
                                       std::vector<ColumnScores>* scores) const {
  const size_t num_chunks = chunk_scores.size();
  CHECK(num_chunks > 0);
  CHECK(chunk_map.size() == num_chunks);
  scores->clear();
  ColumnScores current_joined_scores;
  int32_t prev_line = -1;
  int32_t end = 0;
  auto peak = [](const std::vector<float>& v) {
    // An empty score vector ranks below any other, so it can never replace real scores.
    return v.empty() ? -std::numeric_limits<float>::infinity()
                     : *std::max_element(v.begin(), v.end());
  };
  for (size_t k = 0; k < num_chunks; ++k) {
    const int32_t line_index = chunk_map[k].first, start = chunk_map[k].second;
    CHECK(line_index >= prev_line);
    const ColumnScores& chunk = chunk_scores[k];
    if (line_index == prev_line) {
      const int32_t trim_offset = std::max(0, end - start);
      const int32_t joined = static_cast<int32_t>(current_joined_scores.size());
      if (settings_.merge_overlap_by_max()) {
        CHECK_AS(trim_offset < joined, "trim_offset < current_joined_scores.size()");
        // The first third of the overlap, and at least 4 columns, always keeps the earlier scores,
        // as the later chunk has just begun from fresh states there. If 100 columns are joined and
        // the next chunk starts at 80, the overlap is 20, comparison starts at j = 6 and targets
        // column 86, and appending starts at j = 20.
        const int32_t first = std::max(trim_offset / 3, 4);
        for (int32_t j = first; j < trim_offset && j < static_cast<int32_t>(chunk.size()); ++j) {
          std::vector<float>& target = current_joined_scores[joined - trim_offset + j];
          if (peak(chunk[j]) > peak(target)) target = chunk[j];
        }
      }
      for (size_t j = trim_offset; j < chunk.size(); ++j) current_joined_scores.push_back(chunk[j]);
      end = start + static_cast<int32_t>(chunk.size());
    } else {
      // Nothing has been collected before the first chunk, so there is no line to hand over yet.
      if (prev_line >= 0) scores->push_back(std::move(current_joined_scores));
      current_joined_scores = chunk;
      end = start + static_cast<int32_t>(chunk.size());
      prev_line = line_index;
    }
  }
  CHECK(!current_joined_scores.empty());
  scores->push_back(std::move(current_joined_scores));
}

// An explicit batch size takes precedence over the number of batches. The added 1 keeps the size
// above zero and the count within num_batches: 10 chunks in 3 batches give sizes 4, 4 and 2, while
// 6 chunks give just 3 and 3. Without either setting all chunks form one batch.
std::vector<int32_t> TesselLstmClient::PlanBatches(int32_t num_chunks) const {
  int32_t per_batch = num_chunks;
  if (settings_.batch_size() > 0) {
    per_batch = settings_.batch_size();
  } else if (settings_.num_batches() >= 2) {
    per_batch = num_chunks / settings_.num_batches() + 1;
  }
  std::vector<int32_t> sizes;
  for (int32_t done = 0; done < num_chunks; done += per_batch) {
    sizes.push_back(std::min(per_batch, num_chunks - done));
  }
  return sizes;
}

// Steps through the columns of all chunks of a batch at once, one row per chunk. A chunk that has
// ended drops out, and the state rows of the rest are moved together so that row r belongs to
// chunk valid[r]. Scores are filed under the chunk's position in the batch. It may run on several
// threads because it writes nothing but its own context, buffers and output arguments.
void TesselLstmClient::RunBatch(const std::vector<const GenericTensor*>& batch,
                                std::vector<ColumnScores>* chunk_scores, bool* ok) const {
  const int32_t n = static_cast<int32_t>(batch.size());
  chunk_scores->assign(n, ColumnScores());
  const auto started = std::chrono::steady_clock::now();
  std::unique_ptr<ComputeContext> context(graph_->NewContext());
  std::vector<int32_t> valid(n);
  for (int32_t i = 0; i < n; ++i) valid[i] = i;
  VLOG(1) << "Valid lines " << n;
  int32_t widest = 0;
  int64_t total_columns = 0;
  for (const GenericTensor* c : batch) {
    widest = std::max(widest, Width(*c));
    total_columns += Width(*c);
  }
  const int32_t h = lstm_input_height_;
  // Per state: the buffer the state is viewed over from column 0 on, and
  // its row length.
  std::vector<std::vector<float>> buffers(rnn_state_names_.size());
  std::vector<std::array<int32_t, 3>> shapes(rnn_state_names_.size());
  // The states' tensors in the context, looked up once.
  std::vector<GenericTensor*> state_slots(rnn_state_names_.size());
  // One input tensor for every column: its buffer is kept while the number
  // of lines stays, and every value is written below.
  GenericTensor input(new Tensor<float>);
  std::vector<int32_t> next;  // the lines that go on to the next column
  for (int32_t x = 0; x < widest && !valid.empty(); ++x) {
    Tensor<float>* in = input.GetMutable<float>();
    in->Resize(static_cast<int32_t>(valid.size()), 1, h, 1, /*skip_copy=*/true);
    for (size_t r = 0; r < valid.size(); ++r) {
      const Tensor<float>& chunk = batch[valid[r]]->Get<float>();
      CHECK_AS(x < chunk.width(), "x < tensor_width");
      CHECK(chunk.depth() == h) << "chunk depth " << chunk.depth();
      memcpy(in->data() + r * h, chunk.data() + static_cast<int64_t>(x) * h, sizeof(float) * h);
    }
    const std::vector<const GenericTensor*> inputs = {&input};
    ComputeStep(inputs, context.get(), /*allow_eight_bit=*/true, /*reset=*/x == 0);
    // With folded projections the states must begin at the saved offsets, not at zero. The step
    // above is needed to size the states; they are then overwritten and column 0 is computed
    // again, so the first result is discarded.
    if (x == 0 && !projection_offsets_.empty()) {
      size_t next_offset = 0;
      for (const std::string& name : rnn_state_names_) {
        Tensor<float>* t = context->FindTensor(name)->GetMutable<float>();
        const int32_t rows = t->batch();
        const int32_t len = rows == 0 ? 0 : t->count() / rows;
        if (Contains(name, "_m")) {
          CHECK(next_offset < projection_offsets_.size()) << "projection offsets";
          // Offsets are handed out by position to the states with "_m" in their names; the length
          // check catches a mismatch between layers of different sizes. The other states start at
          // zero.
          const std::vector<float>& offset = projection_offsets_[next_offset++];
          CHECK(static_cast<int32_t>(offset.size()) == len) << "offset size for " << name;
          for (int32_t r = 0; r < rows; ++r)
            memcpy(t->data() + r * len, offset.data(), sizeof(float) * len);
        } else if (t->count() > 0) {
          memset(t->data(), 0, sizeof(float) * t->count());
        }
      }
      // Uses float arithmetic because the offsets may lie outside [-1, 1], the range that the
      // eight-bit scale covers. reset is false, as a reset would wipe the states just set.
      ComputeStep(inputs, context.get(), /*allow_eight_bit=*/false, /*reset=*/false);
    }
    const Tensor<float>& output = context->GetOutput(0)->Get<float>();
    CHECK(output.batch() == static_cast<int32_t>(valid.size())) << "output rows";
    const int32_t depth = output.batch() == 0 ? 0 : output.count() / output.batch();
    for (size_t r = 0; r < valid.size(); ++r) {
      CHECK_AS(x < Width(*batch[valid[r]]), "x < GetTensorWidth(generic_tensor_vec[line_index])");
      const float* row = output.data() + r * depth;
      (*chunk_scores)[valid[r]].emplace_back(row, row + depth);
    }
    next.clear();
    for (int32_t v : valid) {
      if (Width(*batch[v]) > x + 1) next.push_back(v);
    }
    if (x == 0) {
      for (size_t s = 0; s < rnn_state_names_.size(); ++s) {
        // Replaces each state by a view of a buffer owned here, so that later steps write their
        // states into it and rows can be moved without asking the context.
        GenericTensor* state = context->FindTensor(rnn_state_names_[s]);
        state_slots[s] = state;
        const Tensor<float>& t = state->Get<float>();
        shapes[s] = {t.height(), t.width(), t.depth()};
        const int64_t len = static_cast<int64_t>(t.height()) * t.width() * t.depth();
        CHECK(t.count() == len * n) << "state " << rnn_state_names_[s] << " rows";
        buffers[s].assign(t.data(), t.data() + len * n);
        state->Reset(Tensor<float>::Borrow(n, t.height(), t.width(), t.depth(), buffers[s].data())
                         .release());
      }
    }
    for (size_t s = 0; s < rnn_state_names_.size(); ++s) {
      GenericTensor* state = state_slots[s];
      // While every line goes on, the state is still the view of its buffer
      // with the same rows: nothing moves and the view stays.
      if (next.size() == valid.size() && !state->empty() && state->tensor()->IsOfType<float>()) {
        const Tensor<float>& t = state->Get<float>();
        if (t.data() == buffers[s].data() && t.batch() == static_cast<int32_t>(next.size()) &&
            t.height() == shapes[s][0] && t.width() == shapes[s][1] && t.depth() == shapes[s][2]) {
          continue;
        }
      }
      // If chunks 0, 1 and 2 were running and 1 has ended, row 2 moves to row 1. Both lists are in
      // rising order, so rows move towards the front and none is overwritten before it is read.
      // The new view then covers fewer rows of the same buffer.
      const int64_t len = static_cast<int64_t>(shapes[s][0]) * shapes[s][1] * shapes[s][2];
      size_t j = 0;
      for (size_t k = 0; k < next.size(); ++k) {
        while (j < valid.size() && valid[j] != next[k]) ++j;
        CHECK(j < valid.size()) << "Did not find new line index in previous line.";
        CHECK_AS(j >= k, "prev_line_index >= j");
        if (j != k) {
          memmove(buffers[s].data() + k * len, buffers[s].data() + j * len, sizeof(float) * len);
        }
      }
      state->Reset(Tensor<float>::Borrow(static_cast<int32_t>(next.size()), shapes[s][0],
                                         shapes[s][1], shapes[s][2], buffers[s].data())
                       .release());
    }
    valid.swap(next);
  }
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  VLOG(1) << "Total Tessel computation time: " << ms;
  VLOG(1) << "Ms per column: " << (total_columns > 0 ? ms / total_columns : 0.0);
  VLOG(1) << "Batch size: " << n;
  // The context goes before the buffers do, because its state tensors are views of them; left to
  // scope exit, the buffers would be destroyed first.
  context.reset();
  *ok = true;
}

// Scores whole lines; the result has one entry per line and one score vector per column of that
// line. Must follow a successful construction, and each line's depth must equal
// lstm_input_height_; both are checked, not reported through the return value.
bool TesselLstmClient::Run(const std::vector<const GenericTensor*>& lines,
                           std::vector<ColumnScores>* scores) {
  CHECK(initialized_) << "Run on an uninitialised TesselLstmClient";
  CHECK_AS(lines.size() > 0, "generic_tensor_vec.size() > 0");
  for (const GenericTensor* line : lines) {
    const int32_t tensor_height = Depth(*line);
    CHECK(tensor_height == lstm_input_height_);
  }
  std::vector<std::unique_ptr<GenericTensor>> padded;
  std::vector<const GenericTensor*> work = lines;
  int32_t k = 0;
  if (settings_.padding_units() > 0) {
    k = static_cast<int32_t>(lstm_input_height_ * settings_.padding_units());
    for (size_t i = 0; i < lines.size(); ++i) {
      std::unique_ptr<GenericTensor> line = PadLine(*lines[i], k, settings_.zero_fill());
      // work points at the padded tensors, so padded has to outlive the run. Moving the owning
      // pointer does not move the tensor.
      work[i] = line.get();
      padded.push_back(std::move(line));
    }
  }
  // Zero units pass through unchanged and mean whole lines. Otherwise the label offset is
  // converted from columns to units so that chunk starts are spaced by the scores left after the
  // drop.
  float units = settings_.chunk_width_units();
  if (units > 0) {
    const float adjusted_chunk_width_units =
        units + settings_.label_offset() / static_cast<float>(lstm_input_height_);
    CHECK(adjusted_chunk_width_units > 0);
    units = adjusted_chunk_width_units;
  }
  std::vector<std::unique_ptr<GenericTensor>> chunks;
  std::vector<std::pair<int32_t, int32_t>> chunk_map;
  SplitIntoChunks(work, units, &chunks, &chunk_map);
  const std::vector<int32_t> sizes = PlanBatches(static_cast<int32_t>(chunks.size()));
  const int32_t num_batches = static_cast<int32_t>(sizes.size());
  VLOG(1) << "Batches " << num_batches << " chunks " << chunks.size();
  std::vector<std::vector<const GenericTensor*>> batches(num_batches);
  size_t next = 0;
  for (int32_t b = 0; b < num_batches; ++b) {
    for (int32_t i = 0; i < sizes[b]; ++i) batches[b].push_back(chunks[next++].get());
  }
  std::vector<std::vector<ColumnScores>> chunk_scores_batch_vec(num_batches);
  // The trailing parentheses set all flags to false. A plain array is used because threads write
  // different elements at the same time, which the packed bits of std::vector<bool> would not
  // allow.
  std::unique_ptr<bool[]> ok(new bool[num_batches]());
  const int32_t workers = settings_.num_batches();
  // Fewer than two batches in the settings means no pool: the work stays on the calling thread,
  // even if batch_size made several batches.
  if (workers < 2) {
    for (int32_t b = 0; b < num_batches; ++b)
      RunBatch(batches[b], &chunk_scores_batch_vec[b], &ok[b]);
  } else {
    ThreadPool pool("tessel_lstm", workers);
    pool.StartWorkers();
    for (int32_t b = 0; b < num_batches; ++b) {
      pool.Add([this, &batches, &chunk_scores_batch_vec, &ok, b] {
        RunBatch(batches[b], &chunk_scores_batch_vec[b], &ok[b]);
      });
    }
  }  // The pool's destruction waits for every batch.
  for (int32_t b = 0; b < num_batches; ++b) {
    if (!ok[b]) return false;
  }
  CHECK_AS(static_cast<int32_t>(chunk_scores_batch_vec.size()) == num_batches,
           "chunk_scores_batch_vec.size() == num_batches");
  std::vector<ColumnScores> chunk_scores;
  // With a label offset of -4 the scores for column c come out at column c + 4. The chunks were
  // cut 4 columns longer for this, so dropping the first 4 scores lines them up with the columns
  // again.
  const size_t drop = static_cast<size_t>(-settings_.label_offset());
  for (std::vector<ColumnScores>& batch : chunk_scores_batch_vec) {
    for (ColumnScores& c : batch) {
      c.erase(c.begin(), c.begin() + std::min(drop, c.size()));
      chunk_scores.push_back(std::move(c));
    }
  }
  JoinChunkScores(chunk_scores, chunk_map, scores);
  if (settings_.padding_units() > 0) {
    // The padding was in front of the line, so its k score columns are the first ones. This has to
    // wait until the chunks are joined, as chunk starts count from the padded line.
    for (ColumnScores& s : *scores) s.erase(s.begin(), s.begin() + std::min<size_t>(k, s.size()));
  }
  CHECK_AS(scores->size() == lines.size(), "generic_tensor_vec.size() == scores->size()");
  for (size_t i = 0; i < lines.size(); ++i) {
    CHECK_AS(static_cast<size_t>(Width(*lines[i])) == scores->at(i).size(),
             "GetTensorWidth(generic_tensor_vec[i]) == scores->at(i).size()");
  }
  return true;
}

// Converts line images to tensors and runs them. The pixel range is chosen by the same test as in
// PrepareModel, since the weights were rewritten for signed pixels exactly when quantization is on
// and supported.
bool TesselLstmClient::RunOnImages(const Pixa* images, std::vector<ColumnScores>* scores) {
  Pixa* pixa = const_cast<Pixa*>(images);
  bool signed_range = settings_.use_quantization();
  if (signed_range && !EightBitSupported()) signed_range = false;
  const std::vector<int32_t> offsets(settings_.offsets().begin(), settings_.offsets().end());
  std::vector<std::unique_ptr<GenericTensor>> lines;
  for (int i = 0; i < pixaGetCount(pixa); ++i) {
    // L_CLONE takes another reference to the image instead of copying its pixels, which is enough
    // because they are only read.
    const PixPtr pix(pixaGetPix(pixa, i, L_CLONE));
    if (pixGetDepth(pix.get()) != 8) {
      LOG(ERROR) << "Line image " << i << " has " << pixGetDepth(pix.get())
                 << " bits per pixel, not 8";
      return false;
    }
    lines.push_back(ImageToTensor(pix.get(), offsets, settings_.step_width(), signed_range));
  }
  std::vector<const GenericTensor*> views;
  for (const auto& l : lines) views.push_back(l.get());
  return Run(views, scores);
}

// Scores single vectors by treating each as a line one column wide, so a vector must have
// lstm_input_height_ values. The one score vector of each line is appended to scores, which is not
// cleared first.
bool TesselLstmClient::RunOnVectors(const std::vector<std::vector<float>>& columns,
                                    std::vector<std::vector<float>>* scores) {
  std::vector<std::unique_ptr<GenericTensor>> lines;
  std::vector<const GenericTensor*> views;
  for (const std::vector<float>& v : columns) {
    lines.push_back(NewLine(1, static_cast<int32_t>(v.size())));
    if (!v.empty())
      memcpy(lines.back()->GetMutable<float>()->data(), v.data(), sizeof(float) * v.size());
    views.push_back(lines.back().get());
  }
  std::vector<ColumnScores> line_scores;
  Run(views, &line_scores);
  for (ColumnScores& s : line_scores) scores->push_back(std::move(s.front()));
  return true;
}

}  // namespace scene
}  // namespace ocr
