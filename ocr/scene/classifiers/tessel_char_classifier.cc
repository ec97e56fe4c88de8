/*
 * Scores character boxes with a neural network graph loaded from a model file. The constructor
 * reads the graph, adjusts it to the settings and builds the client that runs it; the order
 * matters because the client is made from the adjusted graph. Each box then becomes one row of an
 * input tensor, either as features from the aligning base class, as scaled grey pixels, or as the
 * output of a specialized first layer. ClassifyBatch returns dense scores for one image, while
 * ClassifyBatchWithContext gathers boxes of several lines and returns sparse scores. The sizes and
 * reuse of the last runs are kept under a mutex.
 */
#include "ocr/scene/classifiers/tessel_char_classifier.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include "base/logging.h"
#include "nn/proto/model.pb.h"
#include "nn/proto/operator_params.pb.h"
#include "ocr/scene/internal/image_util_common.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/recognition/beam_search_context.h"
#include "ocr/scene/utils/data_dirs.h"
#include "thread/thread_pool.h"
#include "util/files/file.h"
#include "util/timer/cycle_timer.h"

namespace ocr {
namespace scene {

using norvane::tessel::ComputeGraphProto;
using norvane::tessel::GenericTensor;
using norvane::tessel::OperatorProto;
using norvane::tessel::SoftmaxActivationParam;
using norvane::tessel::Tensor;

namespace {

// The part of `box` inside `pix`, as a corner and a size; false when no
// pixel of the box is inside.
bool GlyphRegion(const Pix* pix, const Box* box, int* x, int* y, int* w, int* h) {
  Pix* p = const_cast<Pix*>(pix);
  // The sums are made in 64 bits so that a box near the int limit cannot overflow. A box at x = -3
  // with width 10 in an image 100 wide gives x0 = 0 and x1 = 7, a region 7 wide.
  const int64_t x0 = std::max<int64_t>(box->x, 0), y0 = std::max<int64_t>(box->y, 0);
  const int64_t x1 = std::min<int64_t>(int64_t{box->x} + box->w, pixGetWidth(p));
  const int64_t y1 = std::min<int64_t>(int64_t{box->y} + box->h, pixGetHeight(p));
  if (x1 <= x0 || y1 <= y0) return false;
  *x = static_cast<int>(x0);
  *y = static_cast<int>(y0);
  *w = static_cast<int>(x1 - x0);
  *h = static_cast<int>(y1 - y0);
  return true;
}

}  // namespace

// Returns a new image that the caller owns, or null when the box misses the image. Images that are
// not plain 8-bit grey go to leptonica; the word copy below relies on one byte per pixel and no
// colormap.
Pix* ClipGlyphCrop(Pix* pix, const Box* box) {
  if (pixGetDepth(pix) != 8 || pixGetColormap(pix) != nullptr) {
    return pixClipRectangle(pix, const_cast<Box*>(box), nullptr);
  }
  int x0 = 0, y0 = 0, cw = 0, ch = 0;
  if (!GlyphRegion(pix, box, &x0, &y0, &cw, &ch)) return nullptr;
  Pix* out = pixCreate(cw, ch, 8);
  if (out == nullptr) return nullptr;
  pixCopyResolution(out, pix);
  const int wpl = pixGetWpl(pix), out_wpl = pixGetWpl(out);
  const l_uint32* data = pixGetData(pix);
  l_uint32* out_data = pixGetData(out);
  // A glyph's crop is a few dozen pixels a row; leptonica's general
  // rectangle copy costs more than the copy. A word holds four pixels, the
  // leftmost in the top byte: each crop word is two source words shifted by
  // the crop's offset within a word, and the pixels past the crop's width
  // are cleared.
  const int first = static_cast<int>(x0 >> 2);
  const int shift = 8 * static_cast<int>(x0 & 3);
  const int words = (cw + 3) / 4;
  const int tail = cw & 3;
  // For a crop 10 wide, words is 3 and tail is 2, so the mask is 0xffff0000 and keeps two pixels
  // of the last word. A tail of 0 is handled apart, since shifting a 32-bit value by 32 is
  // undefined.
  const l_uint32 tail_mask = tail == 0 ? ~l_uint32{0} : ~l_uint32{0} << (32 - 8 * tail);
  for (int y = 0; y < ch; ++y) {
    const l_uint32* line = data + static_cast<size_t>(y0 + y) * wpl;
    l_uint32* out_line = out_data + static_cast<size_t>(y) * out_wpl;
    for (int i = 0; i < words; ++i) {
      l_uint32 v = line[first + i] << shift;
      // An aligned crop must skip this, as it would shift by 32. The wpl test stops the read at
      // the end of the source row; the bytes then missing lie past the crop and are masked off
      // below.
      if (shift != 0 && first + i + 1 < wpl) v |= line[first + i + 1] >> (32 - shift);
      out_line[i] = v;
    }
    // GlyphRegion lets no empty region through, so there is at least one word to mask.
    out_line[words - 1] &= tail_mask;
  }
  return out;
}

// Scales the box's region straight into floats without making an intermediate image. False sends
// FillImageSample to its clip and scale path, which also deals with boxes outside the image.
bool GlyphSampleAsFloats(const Pix* pix, const Box* box, int width, int height, float* out) {
  if (pixGetDepth(const_cast<Pix*>(pix)) != 8 || pixGetColormap(const_cast<Pix*>(pix)) != nullptr) {
    return false;
  }
  int x = 0, y = 0, w = 0, h = 0;
  return GlyphRegion(pix, box, &x, &y, &w, &h) &&
         ScaleRegionToSizeAsFloats(pix, x, y, w, h, width, height, kGreyLevelInput, out);
}

// Loads the model or stops the process: settings that do not parse and a model file that cannot be
// read or parsed fail a CHECK. The inner blocks limit each timer to its own step.
TesselCharClassifier::TesselCharClassifier(const CharClassifierSettings& settings)
    : AligningCharClassifier(settings) {
  ScopedElapsedLogger total("TesselCharClassifier", 0);
  AbeCharClassifierSettings s;
  CHECK(settings.has_classifier_settings());
  CHECK(s.ParseFromString(settings.classifier_settings()));
  std::string cg_proto_string;
  std::string data_path = s.classifier_path();
  {
    ScopedElapsedLogger timer("TesselCharClassifier ctor (cg get contents)", 0);
    // Replaces the first DATADIR in the path; 7 is the length of that word.
    const size_t at = data_path.find("DATADIR");
    if (at != std::string::npos) data_path.replace(at, 7, FLAGS_word_segmenter_data_dir);
    CHECK(file::GetContents(data_path, &cg_proto_string, file::Defaults()).ok())
        << data_path << " - ";
  }
  ComputeGraphProto cg_proto;
  {
    ScopedElapsedLogger timer("TesselCharClassifier ctor (cg parse)", 0);
    CHECK(cg_proto.ParseFromString(cg_proto_string));
  }
  {
    ScopedElapsedLogger timer("TesselCharClassifier ctor (convert compute graph)", 0);
    // A positive temperature becomes the beta of each softmax in the graph. At zero or below the
    // graph keeps its own values.
    const float m = s.graph_softmax_temperature();
    if (m > 0) {
      for (OperatorProto& op : *cg_proto.mutable_ops()) {
        if (op.name() == "SoftmaxActivation") {
          op.MutableExtension(SoftmaxActivationParam::ext)->set_beta(m);
        }
      }
    }
    if (s.specialized_conv() || s.full_specialization()) {
      // The specialized first layer, RunSpecializedLayer24x24, works on samples of exactly this
      // size.
      CHECK(s.image_height() == 24 && s.image_width() == 24) << "Invalid image size";
      // Without scales in the settings the pointers stay null, and null is what the preparation
      // call below receives.
      if (s.int8_input_scales_size() > 0) {
        int8_input_scales_.reset(
            new std::vector<float>(s.int8_input_scales().begin(), s.int8_input_scales().end()));
      }
      if (s.int8_weight_scales_size() > 0) {
        int8_weight_scales_.reset(
            new std::vector<float>(s.int8_weight_scales().begin(), s.int8_weight_scales().end()));
      }
      // Takes the graph and nnp_ by pointer, so it has to run before the client is built from the
      // graph. The sample code later reads nnp_ to choose its tensor layout.
      TesselClassifierClient::PrepareSpecializedNetwork(
          s.full_specialization(), s.use_quantization(), s.specialized_conv_option_16(),
          int8_input_scales_.get(), int8_weight_scales_.get(), &cg_proto, &nnp_);
    }
  }
  {
    ScopedElapsedLogger timer("TesselCharClassifier ctor (new client)", 0);
    client_.reset(new TesselClassifierClient(cg_proto, 0.0f));
  }
}

TesselCharClassifier::~TesselCharClassifier() = default;

// A network that takes pixels has no use for the line features, so the base class's work is
// skipped.
bool TesselCharClassifier::PreprocessFeatures(Pix* pix, Pix* binary_pix, Box* line_box) {
  if (client_->image_input()) return true;
  return AligningCharClassifier::PreprocessFeatures(pix, binary_pix, line_box);
}

// The one switch between a shared run context and a plain run. ClassifyBatch does not look at the
// result but checks that one score vector per sample came back.
bool TesselCharClassifier::RunClient(const GenericTensor& input, bool shared, bool keep_top,
                                     int first_class, std::vector<std::vector<float>>* dense,
                                     std::vector<SparseScores>* sparse, float threshold) {
  if (shared) {
    return client_->ClassifyWithSharedContext({&input}, &nnp_, keep_top, first_class, dense, sparse,
                                              threshold);
  }
  return client_->Classify({&input}, &nnp_, keep_top, first_class, dense, sparse, threshold);
}

// Scores one feature vector as a batch of one, with the features laid along the tensor's width. A
// network with image input is refused, as it would need pixels here.
bool TesselCharClassifier::ClassifyFeatures(const std::vector<float>& features,
                                            std::vector<float>* classification_vec) {
  CHECK(!client_->image_input()) << "Non-batched classification supports only fed input.";
  GenericTensor input;
  Tensor<float>* tensor = input.GetMutable<float>();
  tensor->Resize(1, 1, static_cast<int32_t>(features.size()), 1);
  std::copy(features.begin(), features.end(), tensor->data());
  std::vector<std::vector<float>> score_vec;
  client_->Classify({&input}, &nnp_, false, 0, &score_vec, nullptr, 0.0f);
  const size_t num_classes = NumOfClasses();
  CHECK_EQ(score_vec.size(), 1);
  CHECK_EQ(score_vec[0].size(), num_classes);
  // At a temperature of exactly 1.0 PostprocessScores is skipped and the scores are moved out as
  // the network gave them.
  if (classifier_settings().score_temperature() != 1.0f) {
    PostprocessScores(score_vec[0], classification_vec);
  } else {
    *classification_vec = std::move(score_vec[0]);
  }
  return true;
}

// Writes sample `row` of the tensor. It must fill the whole row on each path, because the callers
// resize their tensors without clearing them.
void TesselCharClassifier::FillImageSample(Pix* pix, Box* box, int row,
                                           Tensor<float>* tensor) const {
  const int w = classifier_settings().image_width();
  const int h = classifier_settings().image_height();
  // The direct path needs the plain layout of one float per pixel, so row r begins at r * h * w.
  // It is closed to specialized networks, whose rows hold layer outputs instead of pixels.
  if (nnp_.specialized_conv_kernels == 0 && tensor->height() == h && tensor->width() == w &&
      tensor->depth() == 1 &&
      GlyphSampleAsFloats(pix, box, w, h, tensor->data() + static_cast<size_t>(row) * h * w)) {
    return;
  }
  PixPtr clip(ClipGlyphCrop(pix, box));
  PixPtr scaled(clip != nullptr ? ScalePixToSize(clip.get(), w, h, false) : nullptr);
  if (scaled == nullptr) {
    LOG(ERROR) << "Box (" << box->x << ", " << box->y << ", " << box->w << ", " << box->h
               << ") misses the image; its sample is blank";
    // The specialized layer halves both sides, so a 24 x 24 sample takes 12 * 12 *
    // projection_conv_kernels floats, against 576 in the plain layout. The blank has to use the
    // same size, or it would clear part of another row.
    const int depth = nnp_.specialized_conv_kernels > 0 ? nnp_.projection_conv_kernels : 1;
    const size_t size = nnp_.specialized_conv_kernels > 0
                            ? static_cast<size_t>(h / 2) * (w / 2) * depth
                            : static_cast<size_t>(h) * w;
    std::fill(tensor->data() + row * size, tensor->data() + (row + 1) * size, 0.0f);
  } else if (nnp_.specialized_conv_kernels > 0) {
    const size_t size = static_cast<size_t>(h / 2) * (w / 2) * nnp_.projection_conv_kernels;
    RunSpecializedLayer24x24(scaled.get(), nnp_, tensor->data() + row * size);
  } else {
    CopyPixToTensor(scaled.get(), row, tensor);
  }
}

// Scores the boxes in runs of batch_size, keeping their order in both outputs. It needs an 8-bit
// image, at least one box and an aligned_boxes array.
void TesselCharClassifier::ClassifyBatch(Pix* pix, Pix* binary_pix, Boxa* boxes,
                                         std::vector<std::vector<float>>* all_scores,
                                         Boxa* aligned_boxes,
                                         std::vector<std::vector<float>>* classifier_features) {
  CHECK(pix != nullptr);
  CHECK_EQ(pixGetDepth(pix), 8);
  const int total_size = boxes == nullptr ? 0 : boxaGetCount(boxes);
  CHECK_GT(total_size, 0);
  CHECK(aligned_boxes != nullptr);
  all_scores->reserve(all_scores->size() + total_size);
  const AbeCharClassifierSettings& s = classifier_settings();
  const bool specialized = nnp_.specialized_conv_kernels > 0;
  const bool feature_input = !specialized && !client_->image_input();
  // Without a batch size all boxes go into one run. Ten boxes with a batch size of 4 give runs of
  // 4, 4 and 2, with the tensor reused for the second run alone.
  const int batch = s.batch_size() > 0 ? s.batch_size() : total_size;
  const int w = s.image_width(), h = s.image_height();
  const size_t num_classes = NumOfClasses();
  std::vector<int> run_sizes;
  std::vector<bool> run_reused;
  std::unique_ptr<GenericTensor> input;
  for (int start = 0; start < total_size; start += batch) {
    const int num_samples = std::min(batch, total_size - start);
    // Feature input: every box's features first, so that the tensor's width
    // is known (the first box's length; boxes without features are zeros).
    std::vector<std::vector<float>> chunk_features(feature_input ? num_samples : 0);
    for (int i = 0; feature_input && i < num_samples; ++i) {
      BoxPtr box(boxaGetBox(boxes, start + i, L_CLONE));
      Box* aligned_box = AlignBox(pix, binary_pix, box.get(), &chunk_features[i]);
      CHECK(aligned_box);
      // L_INSERT hands the aligned box over to the array, so it is not freed here.
      boxaAddBox(aligned_boxes, aligned_box, L_INSERT);
      // The exchange succeeds only while num_feature_inputs_ is 0, so the first length stored
      // holds for later boxes and calls. A failed exchange overwrites `unset` with the stored
      // length, which is why it is set again for each box.
      int unset = 0;
      num_feature_inputs_.compare_exchange_strong(unset,
                                                  static_cast<int>(chunk_features[i].size()));
    }
    // A full batch has the shape of the first tensor and can overwrite it. A shorter last batch
    // needs a new tensor with fewer rows.
    const bool reuse = input != nullptr && num_samples == batch;
    if (!reuse) {
      input.reset(new GenericTensor);
      Tensor<float>* t = input->GetMutable<float>();
      // Every row is filled below: no zero fill first.
      if (feature_input) {
        t->Resize(num_samples, 1, num_feature_inputs_, 1, /*skip_copy=*/true);
      } else if (specialized) {
        t->Resize(num_samples, h / 2, w / 2, nnp_.projection_conv_kernels, /*skip_copy=*/true);
      } else {
        t->Resize(num_samples, h, w, 1, /*skip_copy=*/true);
      }
    }
    run_sizes.push_back(num_samples);
    run_reused.push_back(reuse);
    Tensor<float>* tensor = input->GetMutable<float>();
    for (int i = 0; i < num_samples; ++i) {
      if (feature_input) {
        // The network reads exactly its input length.
        std::vector<float>& features = chunk_features[i];
        // Pads short features with zeros and cuts long ones, so the copy fills the row exactly.
        features.resize(num_feature_inputs_, 0.0f);
        std::copy(features.begin(), features.end(),
                  tensor->data() + static_cast<size_t>(i) * num_feature_inputs_);
      } else {
        BoxPtr box(boxaGetBox(boxes, start + i, L_CLONE));
        // Image samples are not aligned, so the box itself is reported as the aligned one, sharing
        // its data through a clone.
        boxaAddBox(aligned_boxes, boxClone(box.get()), L_INSERT);
        FillImageSample(pix, box.get(), i, tensor);
      }
    }
    std::vector<std::vector<float>> score_vec;
    RunClient(*input, s.keep_run_context(), false, 0, &score_vec, nullptr, 0.0f);
    CHECK_EQ(score_vec.size(), num_samples);
    for (int i = 0; i < num_samples; ++i) {
      CHECK_EQ(score_vec[i].size(), num_classes);
      if (s.score_temperature() != 1.0f) {
        std::vector<float> post;
        PostprocessScores(score_vec[i], &post);
        all_scores->push_back(std::move(post));
      } else {
        all_scores->push_back(std::move(score_vec[i]));
      }
    }
  }
  RecordRuns(std::move(run_sizes), std::move(run_reused));
  // Both outputs must be empty when passed in: their totals are compared with the boxes of this
  // call alone.
  CHECK_EQ(boxaGetCount(boxes), boxaGetCount(aligned_boxes));
  CHECK_EQ(boxaGetCount(boxes), all_scores->size());
}

// Both vectors change under one lock, so they describe the same call. The getters lock separately
// and return copies; read them when no classification is running to get a matching pair.
void TesselCharClassifier::RecordRuns(std::vector<int> sizes, std::vector<bool> reused) {
  std::lock_guard<std::mutex> lock(last_run_mutex_);
  last_run_sizes_ = std::move(sizes);
  last_run_reused_ = std::move(reused);
}

std::vector<int> TesselCharClassifier::last_run_sizes() const {
  std::lock_guard<std::mutex> lock(last_run_mutex_);
  return last_run_sizes_;
}

std::vector<bool> TesselCharClassifier::last_run_reused() const {
  std::lock_guard<std::mutex> lock(last_run_mutex_);
  return last_run_reused_;
}

namespace {

// An empty active_samples means that every box is active. A true flag past the last box would be
// counted here but not visited by the loops over boxes, so the flags must not run past the boxes.
int NumSamples(const BeamSearchContext& context) {
  if (context.boxes == nullptr) return 0;
  if (context.active_samples.empty()) return boxaGetCount(context.boxes.get());
  int n = 0;
  for (bool b : context.active_samples) n += b;
  return n;
}

// Follows the same convention as NumSamples; a box beyond the end of a non-empty flag list is
// inactive.
bool IsActive(const BeamSearchContext& context, int i) {
  return context.active_samples.empty() ||
         (i < static_cast<int>(context.active_samples.size()) && context.active_samples[i]);
}

}  // namespace

// Packs the active boxes of all contexts into shared batches, runs them, and hands the sparse
// scores back by walking the boxes in the same order. A batch may mix boxes of several lines.
void TesselCharClassifier::ClassifyBatchWithContext(
    const std::vector<BeamSearchContext*>& contexts) {
  const AbeCharClassifierSettings& s = classifier_settings();
  // The batches are sized from the thread count, and the sparse scores are passed on without
  // postprocessing, so settings that ask for either are refused.
  CHECK_EQ(s.batch_size(), 0);
  CHECK(!classifier_info().has_score_normalizer());
  CHECK_EQ(s.score_temperature(), 1.0);
  const auto start_time = std::chrono::steady_clock::now();
  const int num_threads = std::max(s.num_threads(), 1);
  int total_size = 0;
  for (const BeamSearchContext* c : contexts) total_size += NumSamples(*c);
  if (total_size == 0) return;
  // The added 1 keeps the number of batches within the number of threads. Ten samples on 4 threads
  // give 10 / 4 + 1 = 3 per batch, so 4 batches of 3, 3, 3 and 1.
  const int batch_size = s.num_threads() < 2 ? total_size : total_size / s.num_threads() + 1;
  const int num_batches = (total_size - 1) / batch_size + 1;
  CHECK_LE(num_batches, num_threads);
  // The first context's threshold and fallback apply to the whole call, so contexts classified
  // together should agree on them. A non-zero total has already shown that there is a first
  // context.
  const float threshold = contexts[0]->batch_min_char_score;
  const bool keep_top = contexts[0]->batch_fallback_to_top_class;
  const bool specialized = nnp_.specialized_conv_kernels > 0;
  const int w = s.image_width(), h = s.image_height();
  std::vector<GenericTensor> inputs(num_batches);
  int sample = 0;
  for (BeamSearchContext* c : contexts) {
    // A context without active boxes, or with no box array, keeps its old aligned boxes and
    // scores.
    if (NumSamples(*c) == 0) continue;
    c->aligned_boxes.reset(boxaCopy(c->boxes.get(), L_COPY));
    Pix* pix = c->line_image;
    CHECK(pix != nullptr);
    CHECK_EQ(pixGetDepth(pix), 8);
    for (int i = 0; i < boxaGetCount(c->boxes.get()); ++i) {
      if (!IsActive(*c, i)) continue;
      // With batches of 3, sample 7 goes to batch 2, row 1. Row 0 comes first in each batch and is
      // where its tensor gets its size.
      const int b = sample / batch_size, row = sample % batch_size;
      Tensor<float>* tensor = inputs[b].GetMutable<float>();
      if (row == 0) {
        // The last batch holds only what is left. Every row is filled below
        // (a blank sample too): no zero fill first.
        const int rows = std::min(batch_size, total_size - b * batch_size);
        if (specialized) {
          tensor->Resize(rows, h / 2, w / 2, nnp_.projection_conv_kernels, /*skip_copy=*/true);
        } else {
          tensor->Resize(rows, h, w, 1, /*skip_copy=*/true);
        }
      }
      BoxPtr box(boxaGetBox(c->boxes.get(), i, L_CLONE));
      FillImageSample(pix, box.get(), row, tensor);
      ++sample;
    }
  }
  std::vector<int> run_sizes;
  // The sizes are noted before the run because the client takes the tensors over.
  for (GenericTensor& t : inputs) run_sizes.push_back(t.GetMutable<float>()->batch());
  RecordRuns(run_sizes, std::vector<bool>(num_batches, false));
  const auto prep_time = std::chrono::steady_clock::now();
  std::vector<std::vector<SparseScores>> sparse_score_vecs(num_batches);
  // Noise classes hold the lowest ids, so their count is the id of the first class after them.
  const int first_class = NumNoiseClasses();
  if (s.num_threads() >= 2) {
    // The scores are read after this block with no other wait, so the code relies on the pool's
    // destruction to finish the queued tasks.
    ThreadPool pool(s.num_threads());
    pool.StartWorkers();
    for (int b = 0; b < num_batches; ++b) {
      // Each batch is built only to be handed over: the contexts take the
      // tensors rather than copy them.
      pool.Add([this, &inputs, &sparse_score_vecs, b, keep_top, first_class, threshold] {
        client_->ClassifyTaking({&inputs[b]}, &nnp_, keep_top, first_class, nullptr,
                                &sparse_score_vecs[b], threshold);
      });
    }
  } else if (s.keep_run_context()) {
    // Below two threads batch_size equals total_size, so batch 0 holds all samples.
    client_->ClassifyWithSharedContextTaking({&inputs[0]}, &nnp_, keep_top, first_class, nullptr,
                                             &sparse_score_vecs[0], threshold);
  } else {
    client_->ClassifyTaking({&inputs[0]}, &nnp_, keep_top, first_class, nullptr,
                            &sparse_score_vecs[0], threshold);
  }
  const auto end_time = std::chrono::steady_clock::now();
  auto ms = [](std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
  };
  VLOG(1) << "Prepocess " << ms(prep_time - start_time) << " classification "
          << ms(end_time - prep_time) << " total time " << ms(end_time - start_time) << " samples "
          << total_size;
  // The hand-back below indexes these vectors by sample, so each batch must have one entry per
  // row.
  for (int b = 0; b < num_batches; ++b) {
    CHECK_EQ(sparse_score_vecs.at(b).size(), run_sizes[b]);
  }
  int index = 0;
  for (BeamSearchContext* c : contexts) {
    if (NumSamples(*c) == 0) continue;
    const int n = boxaGetCount(c->boxes.get());
    // Sized for all boxes, so that scores stay aligned with box indexes; the entry of an inactive
    // box is not written.
    c->sparse_scores.resize(n);
    for (int i = 0; i < n; ++i) {
      if (!IsActive(*c, i)) continue;
      c->sparse_scores[i] = std::move(sparse_score_vecs[index / batch_size][index % batch_size]);
      ++index;
    }
  }
  // Confirms that the flags gave the same number of samples here as when they were counted.
  CHECK_EQ(index, total_size);
}

REGISTER_CHAR_CLASSIFIER(TesselCharClassifier, "./ocr/scene/classifiers/tessel_char_classifier");

}  // namespace scene
}  // namespace ocr
