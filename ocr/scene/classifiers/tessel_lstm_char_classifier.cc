/*
 * Scores the character boxes of a text line with one neural graph cut in two, so that boxes with
 * the same left edge share a single recurrent pass. The constructor loads the graph and gives each
 * half its own client. A batch then flows through NormalizeBoxHeights, the LSTM client,
 * CollectColumns and the head client, with one entry per box in an order that must stay fixed,
 * because position alone ties a score row to its box. ClassifyBatchWithContext pools several lines
 * into one such run and deals the rows back out as sparse lists.
 */
#include "ocr/scene/classifiers/tessel_lstm_char_classifier.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <map>
#include <string>

#include "base/logging.h"
#include "nn/proto/model.pb.h"
#include "ocr/scene/internal/image_util_common.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/utils/data_dirs.h"
#include "util/files/file.h"

namespace ocr {
namespace scene {

using norvane::tessel::ComputeGraphProto;
using norvane::tessel::OperatorProto;

// With target_height 32 and two boxes of height 64 at x = 10, widths 20 and 40, the factor is 0.5.
// Both boxes get the same crop, 40 wide before scaling, and read columns 9 and 19 of its output.
void NormalizeBoxHeights(Pix* pix, Boxa* boxes, int target_height, Pixa* crops,
                         std::vector<int>* crop_of_box, std::vector<int>* columns) {
  const int n = boxaGetCount(boxes);
  // The two vectors restart on each call while crops keeps growing, so a caller handling several
  // lines must gather the vectors itself.
  crop_of_box->clear();
  columns->clear();
  if (n == 0) return;
  const int common_y = boxes->box[0]->y;
  const int common_h = boxes->box[0]->h;
  for (int i = 0; i < n; ++i) {
    CHECK_EQ(boxes->box[i]->y, common_y);
    CHECK_EQ(boxes->box[i]->h, common_h);
  }
  // The height is the divisor below, so zero must stop here.
  CHECK_GT(common_h, 0);
  const float f = static_cast<float>(target_height) / common_h;
  PixPtr scaled(ScalePixBilinearOrSampled(pix, false, f, f));
  CHECK(scaled != nullptr);
  if (pixGetDepth(scaled.get()) != 8) scaled.reset(pixConvertTo8(scaled.get(), 0));
  std::map<int, int> right_of_left;  // left edge -> furthest right edge
  for (int i = 0; i < n; ++i) {
    const Box* b = boxes->box[i];
    // emplace leaves an existing entry alone and returns it, so the first box of a group creates
    // the edge and later ones can only widen it.
    auto it = right_of_left.emplace(b->x, b->x + b->w).first;
    it->second = std::max(it->second, b->x + b->w);
  }
  std::map<int, int> crop_of_left;
  for (const auto& lr : right_of_left) {
    BoxPtr crop_box(boxCreate(lr.first, common_y, lr.second - lr.first, common_h));
    BoxPtr scaled_box(boxTransform(crop_box.get(), 0, 0, f, f));
    Pix* crop = ClipPixWithBorderVariant(scaled.get(), scaled_box.get());
    CHECK(crop != nullptr);
    // The count before the add is the index the new crop will get. Crops are added by rising left
    // edge, not in box order, hence this map.
    crop_of_left[lr.first] = pixaGetCount(crops);
    // L_INSERT hands the crop over to crops, so it must not be freed here.
    pixaAddPix(crops, crop, L_INSERT);
  }
  for (int i = 0; i < n; ++i) {
    BoxPtr box_height_normalized(boxTransform(boxes->box[i], 0, 0, f, f));
    crop_of_box->push_back(crop_of_left[boxes->box[i]->x]);
    // The column counts from the crop's left edge, which is also the box's own, so no x offset is
    // needed.
    columns->push_back(box_height_normalized->w - 1);
  }
}

// With scores {0.6, 0.1, 0.3}, threshold 0.5, one noise class and keep_top, only noise class 0
// passes. Class 2 is then added as the best of the others, giving (0.6, 0), (0.3, 2).
void SelectSparseScores(const std::vector<float>& scores, float threshold, bool keep_top,
                        int num_noise_classes, BeamSearchContext::SparseScoreList* out) {
  out->clear();
  bool listed_non_noise = false;
  int best = -1;
  float best_score = -1.0f;
  for (int l = 0; l < static_cast<int>(scores.size()); ++l) {
    if (scores[l] >= threshold) {
      out->emplace_back(scores[l], l);
      if (l >= num_noise_classes) listed_non_noise = true;
    }
    // The test for best < 0 accepts the first non-noise class whatever its score.
    if (l >= num_noise_classes && (best < 0 || scores[l] > best_score)) {
      best = l;
      best_score = scores[l];
    }
  }
  // Adding only when no non-noise class is listed also keeps a class from appearing twice.
  if (keep_top && !listed_non_noise && best >= 0) out->emplace_back(best_score, best);
  std::sort(out->begin(), out->end(),
            [](const std::pair<float, int32_t>& a, const std::pair<float, int32_t>& b) {
              // Classes are distinct, so this order has no equal elements and the result is
              // repeatable although std::sort is not stable.
              return a.first != b.first ? a.first > b.first : a.second > b.second;
            });
  // The cut must follow the sort, so that the highest scores are the ones kept.
  if (out->size() > 16) out->resize(16);
}

// Any missing setting, unreadable file or unsuitable graph ends the process here.
TesselLstmCharClassifier::TesselLstmCharClassifier(const CharClassifierSettings& settings)
    : AligningCharClassifier(settings) {
  AbeCharClassifierSettings s;
  CHECK(settings.has_classifier_settings());
  CHECK(s.ParseFromString(settings.classifier_settings()));
  std::string tessel_graph_pb = s.classifier_path();
  const size_t at = tessel_graph_pb.find("DATADIR");
  // Only the first occurrence is replaced, 7 being the placeholder's length. A path without it is
  // used as it stands.
  if (at != std::string::npos) tessel_graph_pb.replace(at, 7, FLAGS_word_segmenter_data_dir);
  TesselLstmClientSettings client_settings;
  client_settings.set_graph_file(tessel_graph_pb);
  client_settings.set_label_offset(0);
  client_settings.set_padding_units(0);
  client_settings.set_lstm_input_weights_name(s.lstm_input_weights_name());
  if (s.use_quantization()) client_settings.set_use_quantization(true);
  client_settings.set_softmax_temperature(s.graph_softmax_temperature());
  std::string cg_proto_string;
  CHECK(file::GetContents(tessel_graph_pb, &cg_proto_string, file::Defaults()).ok());
  ComputeGraphProto cg_proto;
  CHECK(cg_proto.ParseFromString(cg_proto_string));

  // Counts the leading LSTM operators: for LSTM, LSTM, then another operator, j ends at 2 and the
  // last LSTM is operator 1.
  int j = 0;
  while (j < cg_proto.ops_size() && cg_proto.ops(j).name() == "LSTM") ++j;
  // Both parts must exist, or the split would read names at index -1.
  CHECK_GT(j, 0) << "The graph has no leading LSTM operator.";
  CHECK_LT(j, cg_proto.ops_size()) << "The graph has no operator after its LSTM operators.";
  const OperatorProto& last_lstm = cg_proto.ops(j - 1);
  CHECK_GT(last_lstm.input_size(), 0) << "The last LSTM operator has no inputs.";
  CHECK_GT(last_lstm.output_size(), 0) << "The last LSTM operator has no outputs.";
  const std::string a = last_lstm.input(last_lstm.input_size() - 1);
  const std::string lstm_out = last_lstm.output(0);

  // Both halves start as full copies, so whatever is not cleared below stays available to each.
  // Operators keep their relative order within a half.
  ComputeGraphProto lstm_graph = cg_proto;
  lstm_graph.clear_ops();
  lstm_graph.clear_output();
  ComputeGraphProto head_graph = cg_proto;
  head_graph.clear_ops();
  head_graph.clear_input();
  head_graph.clear_rnn_state();
  for (const OperatorProto& op : cg_proto.ops()) {
    *(op.name() == "LSTM" ? lstm_graph.add_ops() : head_graph.add_ops()) = op;
  }
  // The same tensor name ends one half and begins the other, which is what joins them.
  lstm_graph.add_output(lstm_out);
  head_graph.add_input(lstm_out);
  TesselLstmClientSettings lstm_settings = client_settings;
  lstm_settings.set_softmax_bias_name(a);
  lstm_settings.set_softmax_op_type("");
  TesselLstmClientSettings head_settings = client_settings;
  // The configured input weights name stays with the LSTM half, so the head needs its own.
  head_settings.set_lstm_input_weights_name("softmax_w");
  lstm_client_.reset(new TesselLstmClient(lstm_settings, lstm_graph));
  softmax_client_.reset(new TesselLstmClient(head_settings, head_graph));
}

TesselLstmCharClassifier::~TesselLstmCharClassifier() {
  softmax_client_.reset();
  lstm_client_.reset();
}

// Appends one vector per box in box order. Boxes sharing a crop read different columns of the same
// output.
void TesselLstmCharClassifier::CollectColumns(const std::vector<ColumnScores>& lstm_out,
                                              const std::vector<int>& crop_of_box,
                                              const std::vector<int>& columns,
                                              std::vector<std::vector<float>>* features) {
  for (size_t i = 0; i < crop_of_box.size(); ++i) {
    const ColumnScores& result = lstm_out.at(crop_of_box[i]);
    // Guards the unchecked index on the next line.
    CHECK_LT(columns[i], result.size()) << "box_height_normalized->w - 1 < result.size()";
    features->push_back(result[columns[i]]);
  }
}

// Rows are added after those already in all_scores, in the order of boxes.
void TesselLstmCharClassifier::ClassifyBatch(Pix* pix, Pix* binary_pix, Boxa* boxes,
                                             std::vector<std::vector<float>>* all_scores,
                                             Boxa* aligned_boxes,
                                             std::vector<std::vector<float>>*) {
  PixArrayPtr crops(pixaCreate(0));
  std::vector<int> crop_of_box, columns;
  NormalizeBoxHeights(pix, boxes, input_height(), crops.get(), &crop_of_box, &columns);
  std::vector<ColumnScores> lstm_out;
  lstm_client_->RunOnImages(crops.get(), &lstm_out);
  std::vector<std::vector<float>> features;
  CollectColumns(lstm_out, crop_of_box, columns, &features);
  std::vector<std::vector<float>>* scores_vec = all_scores;
  // all_scores may hold earlier rows, so only its growth is compared with the box count.
  const size_t before = scores_vec->size();
  softmax_client_->RunOnVectors(features, scores_vec);
  CHECK_EQ(boxaGetCount(boxes), scores_vec->size() - before);
  if (aligned_boxes != nullptr) {
    for (int i = 0; i < boxaGetCount(boxes); ++i) {
      // The boxes are passed on unmoved. A clone is a counted reference to the same Box, so a
      // later change to either shows in both.
      Box* aligned_box = boxaGetBox(boxes, i, L_CLONE);
      CHECK(aligned_box);
      boxaAddBox(aligned_boxes, aligned_box, L_INSERT);
    }
  }
}

// Runs a batch of one, so the box's own height sets the scale. The size check in ClassifyBatch
// guarantees that row 0 exists.
bool TesselLstmCharClassifier::Classify(Pix* pix, Pix* binary_pix, Box* box,
                                        std::vector<float>* classification_vec) {
  BoxaPtr boxes(boxaCreate(1));
  // Cloning leaves the caller's own reference to the box intact.
  boxaAddBox(boxes.get(), box, L_CLONE);
  BoxaPtr aligned(boxaCreate(1));
  std::vector<std::vector<float>> scores;
  ClassifyBatch(pix, binary_pix, boxes.get(), &scores, aligned.get(), nullptr);
  *classification_vec = std::move(scores.at(0));
  return true;
}

bool TesselLstmCharClassifier::ClassifyFeatures(const std::vector<float>&, std::vector<float>*) {
  LOG(FATAL) << "This function is not supported with the TesselLstmCharClassifier.";
  return false;
}

// Gathering and dealing out must skip the same contexts and boxes in the same order. With 2, 0 and
// 3 active boxes, the third context's rows start at index 2.
void TesselLstmCharClassifier::ClassifyBatchWithContext(
    const std::vector<BeamSearchContext*>& contexts) {
  CHECK_LE(classifier_settings().num_threads(), 1)
      << "Configuration error: character settings should not be set to greater than 1.";
  // An empty mask means every box is active. Boxes past the end of a shorter mask are inactive:
  // {true, false} over three boxes selects only the first.
  auto active = [](const BeamSearchContext& c, int i) {
    return c.active_samples.empty() ||
           (i < static_cast<int>(c.active_samples.size()) && c.active_samples[i]);
  };
  auto num_samples = [&](const BeamSearchContext& c) {
    if (c.boxes == nullptr) return 0;
    int n = 0;
    for (int i = 0; i < boxaGetCount(c.boxes.get()); ++i) n += active(c, i);
    return n;
  };
  int total_size = 0;
  for (const BeamSearchContext* c : contexts) total_size += num_samples(*c);
  // Leaves every context untouched, and also ensures that contexts[0] exists further down.
  if (total_size == 0) return;
  PixArrayPtr crops(pixaCreate(0));
  std::vector<int> crop_of_box, columns;
  for (BeamSearchContext* c : contexts) {
    if (num_samples(*c) == 0) continue;
    // A deep copy of all boxes, inactive ones included, so its indices match those of boxes.
    c->aligned_boxes.reset(boxaCopy(c->boxes.get(), L_COPY));
    Pix* pix = c->line_image;
    CHECK(pix != nullptr);
    CHECK_EQ(pixGetDepth(pix), 8);
    BoxaPtr active_boxes(boxaCreate(0));
    for (int i = 0; i < boxaGetCount(c->boxes.get()); ++i) {
      if (active(*c, i)) {
        boxaAddBox(active_boxes.get(), boxaGetBox(c->boxes.get(), i, L_CLONE), L_INSERT);
      }
    }
    // Fresh vectors are needed because NormalizeBoxHeights clears them. The crop indices need no
    // offset when appended: if the first line left 3 crops, the next one starts at 3.
    std::vector<int> crop_index, column;
    NormalizeBoxHeights(pix, active_boxes.get(), input_height(), crops.get(), &crop_index, &column);
    crop_of_box.insert(crop_of_box.end(), crop_index.begin(), crop_index.end());
    columns.insert(columns.end(), column.begin(), column.end());
  }
  std::vector<ColumnScores> lstm_out;
  lstm_client_->RunOnImages(crops.get(), &lstm_out);
  std::vector<std::vector<float>> features, scores;
  CollectColumns(lstm_out, crop_of_box, columns, &features);
  softmax_client_->RunOnVectors(features, &scores);
  CHECK_EQ(scores.size(), total_size);
  // The first context's two settings apply to the whole batch, even if it has no active box
  // itself.
  const float threshold = contexts[0]->batch_min_char_score;
  const bool keep_top = contexts[0]->batch_fallback_to_top_class;
  int box_index = 0;
  for (BeamSearchContext* c : contexts) {
    if (num_samples(*c) == 0) continue;
    const int n = boxaGetCount(c->boxes.get());
    // Sized for all boxes, so that a list is found by its box's index. Entries of inactive boxes
    // are not written.
    c->sparse_scores.resize(n);
    for (int i = 0; i < n; ++i) {
      // Skips without advancing box_index, since an inactive box has no score row.
      if (!active(*c, i)) continue;
      SelectSparseScores(scores[box_index], threshold, keep_top, NumNoiseClasses(),
                         &c->sparse_scores[i]);
      ++box_index;
    }
  }
  CHECK_EQ(box_index, total_size);
}

REGISTER_CHAR_CLASSIFIER(TesselLstmCharClassifier,
                         "./ocr/scene/classifiers/tessel_lstm_char_classifier");

}  // namespace scene
}  // namespace ocr
