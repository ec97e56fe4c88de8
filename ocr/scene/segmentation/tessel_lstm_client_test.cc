/*
 * Exercises TesselLstmClient stage by stage: padding, splitting lines into chunks, batching,
 * scoring and joining, the rewriting or refusal of models at load time, and the closeness of
 * eight-bit to float scores. Helpers build line tensors whose values reveal their source column or
 * repeat from a seed. A typical test builds a client from settings and an in-memory model, checks
 * initialized(), then calls one stage or Run() as a whole. Reference scores come from a plainer
 * client or from running the model through ComputeContext column by column. Tests that look at log
 * text share one record list and clear it before building the client.
 */
#include "ocr/scene/segmentation/tessel_lstm_client.h"

#include <leptonica/allheaders.h>
#include <string.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "nn/compute_context.h"
#include "nn/compute_graph.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/segmentation/half_float.h"
#include "ocr/scene/segmentation/testing/tessel_test_models.h"
#include "ocr/scene/utils/quant_util.h"
#include "platform/android/log.h"
#include "util/testing/scratch_dir.h"

namespace ocr {
namespace scene {
namespace {

using norvane::tessel::ComputeContext;
using norvane::tessel::ComputeGraph;
using norvane::tessel::ComputeGraphProto;
using norvane::tessel::GenericTensor;
using norvane::tessel::Tensor;

// Searches every record that is still held, so a test must call android_log::Clear() first, or a
// message from an earlier client would count.
bool Logged(const std::string& text) {
  for (const android_log::Record& r : android_log::Records()) {
    if (r.text.find(text) != std::string::npos) return true;
  }
  return false;
}

// The file name is a placeholder for clients that get their model as a proto; tests that load a
// file overwrite it. Padding is zero so that column counts equal line widths, and the tests that
// need padding turn it on themselves.
TesselLstmClientSettings Settings() {
  TesselLstmClientSettings s;
  s.set_graph_file("unused");
  s.set_padding_units(0);
  return s;
}

// A line tensor whose column c holds c + 0.01 r in row r.
std::unique_ptr<GenericTensor> Line(int32_t width, int32_t depth) {
  auto* t = new Tensor<float>;
  t->Resize(1, 1, width, depth);
  for (int32_t c = 0; c < width; ++c) {
    // The values of one column lie next to each other: with depth 40, row 3 of column 2 is at
    // index 83 and holds 2.03.
    for (int32_t r = 0; r < depth; ++r) t->data()[c * depth + r] = c + 0.01f * r;
  }
  return std::unique_ptr<GenericTensor>(new GenericTensor(t));
}

// Reads row 0, which in a Line() tensor is the column number itself, so the value tells which
// source column ended up at position c.
float Column(const GenericTensor& line, int32_t c) {
  return line.Get<float>().data()[c * line.Get<float>().depth()];
}

// A random "ink" line of values in [0, 1].
std::unique_ptr<GenericTensor> RandomLine(int32_t width, int32_t depth, uint32_t seed) {
  // The fixed seed makes the line repeatable. The quantisation tests call this twice with equal
  // arguments to get the same pixels in two ranges.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(0.0f, 1.0f);
  auto* t = new Tensor<float>;
  t->Resize(1, 1, width, depth);
  for (int32_t i = 0; i < t->count(); ++i) t->data()[i] = d(rng);
  return std::unique_ptr<GenericTensor>(new GenericTensor(t));
}

// Sizes are asserted at each level before indexing, so b is not read past its end. A failed ASSERT
// returns from this helper only, and the calling test goes on.
void ExpectScoresNear(const std::vector<ColumnScores>& a, const std::vector<ColumnScores>& b,
                      float tolerance) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(a[i].size(), b[i].size()) << "line " << i;
    for (size_t c = 0; c < a[i].size(); ++c) {
      ASSERT_EQ(a[i][c].size(), b[i][c].size());
      for (size_t k = 0; k < a[i][c].size(); ++k) {
        ASSERT_NEAR(a[i][c][k], b[i][c][k], tolerance) << "line " << i << " column " << c;
      }
    }
  }
}

// At height 40 a chunk width of one unit is 40 columns. The expected starts 0, 30 and 60 are 30
// apart, so neighbours share 10 columns, and the third chunk ends at 60 + 40 = 100, just the
// line's width. The map pairs each chunk with its line index and start column.
TEST(TesselLstmClientTest, ChunkPlan) {
  TesselLstmClientSettings s = Settings();
  s.set_chunk_width_units(1);
  TesselLstmClient client(s, testing::GapDetectorModel(40));
  ASSERT_TRUE(client.initialized());
  ASSERT_EQ(client.lstm_input_height(), 40);
  auto line = Line(100, 40);
  auto narrow = Line(25, 40);
  std::vector<std::unique_ptr<GenericTensor>> chunks;
  std::vector<std::pair<int32_t, int32_t>> map;
  client.SplitIntoChunks({line.get(), narrow.get()}, 1.0f, &chunks, &map);
  const std::vector<std::pair<int32_t, int32_t>> want = {{0, 0}, {0, 30}, {0, 60}, {1, 0}};
  EXPECT_EQ(map, want);
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(chunks[2]->Get<float>().width(), 40);
  // Row 0 carries the source column, so 60 shows that the chunk was cut at its mapped start.
  EXPECT_EQ(Column(*chunks[2], 0), 60.0f);
  EXPECT_EQ(chunks[3]->Get<float>().width(), 25);  // a narrow line is one chunk of its width

  // Joined: the later chunks share 10 columns each, which keep the earlier
  // chunk's scores.
  std::vector<ColumnScores> chunk_scores(3);
  for (int k = 0; k < 3; ++k) {
    // Each chunk scores its own index in every column, so a joined value names the chunk it came
    // from.
    for (int c = 0; c < 40; ++c) chunk_scores[k].push_back({static_cast<float>(k)});
  }
  std::vector<ColumnScores> joined;
  client.JoinChunkScores(chunk_scores, {{0, 0}, {0, 30}, {0, 60}}, &joined);
  ASSERT_EQ(joined.size(), 1u);
  ASSERT_EQ(joined[0].size(), 100u);
  // Chunk 0 covers columns 0 to 39 and chunk 1 covers 30 to 69, so the change comes at 40. Chunk 2
  // covers 60 to 99 and takes over at 70.
  EXPECT_EQ(joined[0][39][0], 0.0f);
  EXPECT_EQ(joined[0][40][0], 1.0f);
  EXPECT_EQ(joined[0][69][0], 1.0f);
  EXPECT_EQ(joined[0][70][0], 2.0f);
}

TEST(TesselLstmClientTest, LabelOffsetWidensEveryChunk) {
  TesselLstmClientSettings s = Settings();
  s.set_chunk_width_units(1);
  s.set_label_offset(-2);
  TesselLstmClient client(s, testing::GapDetectorModel(40));
  ASSERT_TRUE(client.initialized());
  auto line = Line(100, 40);
  std::vector<std::unique_ptr<GenericTensor>> chunks;
  std::vector<std::pair<int32_t, int32_t>> map;
  // An offset of -2 costs two input columns per chunk. The units passed here stand for 38 columns,
  // and the two extra ones bring each chunk back to 40.
  const float units = 1.0f - 2.0f / 40;
  client.SplitIntoChunks({line.get()}, units, &chunks, &map);
  for (const auto& c : chunks) EXPECT_EQ(c->Get<float>().width(), 40);
  // The last chunk starts at 100 - 38 and repeats the line's last column.
  EXPECT_EQ(map.back().second, 62);
  // Position 39 stands for column 62 + 39 = 101, which is past the last column, so column 99 is
  // repeated there.
  EXPECT_EQ(Column(*chunks.back(), 39), 99.0f);
  std::vector<ColumnScores> scores;
  ASSERT_TRUE(client.Run({line.get()}, &scores));
  // The widening must not show outside: there is still one score per column of the line.
  EXPECT_EQ(scores[0].size(), 100u);
}

TEST(TesselLstmClientTest, MergeByMaxKeepsTheFirstThirdOfTheOverlap) {
  TesselLstmClientSettings s = Settings();
  s.set_merge_overlap_by_max(true);
  TesselLstmClient client(s, testing::GapDetectorModel(40));
  std::vector<ColumnScores> chunk_scores(2);
  for (int c = 0; c < 20; ++c) chunk_scores[0].push_back({0.5f});
  for (int c = 0; c < 20; ++c) chunk_scores[1].push_back({c % 2 == 0 ? 0.9f : 0.1f});
  std::vector<ColumnScores> joined;
  // Chunk 1 starts at column 8, so columns 8 to 19 are shared and the joined line has 8 + 20 = 28.
  // The first 12 / 3 = 4 shared columns keep chunk 0's 0.5. After them the larger score wins: 0.9
  // at even positions, and 0.5 over 0.1 at odd ones.
  client.JoinChunkScores(chunk_scores, {{0, 0}, {0, 8}}, &joined);  // 12 shared columns
  ASSERT_EQ(joined[0].size(), 28u);
  for (int j = 0; j < 12; ++j) {
    const float want = j < 4 ? 0.5f : (j % 2 == 0 ? 0.9f : 0.5f);
    EXPECT_EQ(joined[0][8 + j][0], want) << "overlap column " << j;
  }
}

// A line whose chunks hold no column is the caller's fault, a fatal check
// whose text carries "Check failed: " once.
TEST(TesselLstmClientTest, FatalChecksNameTheFailedCheckOnce) {
  TesselLstmClient client(Settings(), testing::GapDetectorModel(40));
  std::vector<ColumnScores> joined;
  // The statement runs in a child process, so its abort does not end the test program. The pattern
  // wants the expression straight after one prefix and then a space and a newline, so a doubled
  // prefix or an appended message would not match.
  EXPECT_DEATH(
      client.JoinChunkScores(std::vector<ColumnScores>(1), {{0, 0}}, &joined),
      "tessel_lstm_client\\.cc:[0-9]+ Check failed: !current_joined_scores\\.empty\\(\\) \n");
}

TEST(TesselLstmClientTest, LeftPadding) {
  auto narrow = Line(10, 30);
  auto wide = Line(40, 30);
  const int32_t k = static_cast<int32_t>(30 * 0.5f);
  ASSERT_EQ(k, 15);
  auto p = TesselLstmClient::PadLine(*narrow, k, false);
  ASSERT_EQ(p->Get<float>().width(), 25);
  // The line has 10 columns, fewer than the 15 of padding, and gets zeros in front.
  for (int c = 0; c < 15; ++c) EXPECT_EQ(Column(*p, c), 0.0f);
  // The line's column c moves to 15 + c, so position 16 is its column 1.
  EXPECT_EQ(Column(*p, 16), 1.0f);
  p = TesselLstmClient::PadLine(*wide, k, false);
  // The wide line is padded with its own last 15 columns, 25 to 39, and its column 0 follows at
  // position 15.
  for (int c = 0; c < 15; ++c) EXPECT_EQ(Column(*p, c), 25.0f + c);
  EXPECT_EQ(Column(*p, 15), 0.0f);
  // With the last argument true the padding is zero even for a wide line. Otherwise position 5
  // would repeat column 30, and row 3 would hold 30.03.
  p = TesselLstmClient::PadLine(*wide, k, true);
  EXPECT_EQ(p->Get<float>().data()[5 * 30 + 3], 0.0f);

  // Padding is removed from the scores again.
  TesselLstmClientSettings s = Settings();
  s.set_padding_units(0.5f);
  TesselLstmClient client(s, testing::GapDetectorModel(30));
  std::vector<ColumnScores> scores;
  // Padding is 0.5 x 30 = 15 columns, so without its removal the counts would be 25 and 55.
  ASSERT_TRUE(client.Run({narrow.get(), wide.get()}, &scores));
  EXPECT_EQ(scores[0].size(), 10u);
  EXPECT_EQ(scores[1].size(), 40u);
}

TEST(TesselLstmClientTest, BatchPlan) {
  struct Case {
    int32_t batch_size, workers, chunks;
    std::vector<int32_t> want;
  };
  // The rows give batch size, worker count, chunk count and the wanted plan. With batch size 0 the
  // chunks are spread over the workers, rounded up: 10 over 4 makes 3, which leaves 1 for the last
  // batch. A given batch size is used as it stands, so 10 in fours is 4, 4, 2. With neither given,
  // one batch takes all ten. Two chunks for four workers make two batches, with no empty ones
  // behind them.
  const Case cases[] = {{0, 4, 10, {3, 3, 3, 1}},
                        {4, 0, 10, {4, 4, 2}},
                        {0, 0, 10, {10}},
                        {0, 1, 3, {3}},
                        {0, 4, 2, {1, 1}}};
  for (const Case& c : cases) {
    TesselLstmClientSettings s = Settings();
    s.set_batch_size(c.batch_size);
    s.set_num_batches(c.workers);
    TesselLstmClient client(s, testing::GapDetectorModel(32));
    EXPECT_EQ(client.PlanBatches(c.chunks), c.want) << c.batch_size << " " << c.workers;
  }
}

TEST(TesselLstmClientTest, ChunkedAndThreadedRunsMatchOneChunk) {
  std::vector<std::unique_ptr<GenericTensor>> lines;
  std::vector<const GenericTensor*> views;
  for (int i = 0; i < 5; ++i) {
    // The widths are 30, 67, 104, 141 and 178. Against chunks of 1.5 x 32 = 48 columns the first
    // line fits in one chunk and the last needs several.
    lines.push_back(RandomLine(30 + 37 * i, 32, i));
    // The owning vector may move its pointers when it grows, but the tensors stay where they are,
    // so the views remain valid.
    views.push_back(lines.back().get());
  }
  TesselLstmClientSettings whole = Settings();
  TesselLstmClient reference(whole, testing::GapDetectorModel(32));
  std::vector<ColumnScores> want;
  ASSERT_TRUE(reference.Run(views, &want));
  for (int workers : {1, 4}) {
    TesselLstmClientSettings s = Settings();
    s.set_chunk_width_units(1.5f);
    s.set_chunk_overlap_units(0.5f);
    s.set_num_batches(workers);
    s.set_padding_units(0.5f);
    TesselLstmClient client(s, testing::GapDetectorModel(32));
    std::vector<ColumnScores> got;
    ASSERT_TRUE(client.Run(views, &got));
    // Padding, splitting, threads and joining together must give back the scores of the plain
    // client. A lost, doubled or shifted column in any of these stages would show here.
    ExpectScoresNear(got, want, 1e-4f);
  }
}

TEST(TesselLstmClientTest, LabelOffsetRealignsADelayedModel) {
  auto line = RandomLine(50, 32, 3);
  TesselLstmClient direct(Settings(), testing::GapDetectorModel(32));
  TesselLstmClientSettings s = Settings();
  // The offset of -1 cancels the model's delay of one column, so the score at column x belongs to
  // pixel column x, as it does in the direct model.
  s.set_label_offset(-1);
  TesselLstmClient delayed(s, testing::DelayedGapDetectorModel(32));
  ASSERT_TRUE(delayed.initialized());
  std::vector<ColumnScores> want, got;
  ASSERT_TRUE(direct.Run({line.get()}, &want));
  ASSERT_TRUE(delayed.Run({line.get()}, &got));
  ExpectScoresNear(got, want, 1e-5f);
}

TEST(TesselLstmClientTest, RunOnVectorsAppends) {
  TesselLstmClient client(Settings(), testing::GapDetectorModel(32));
  // The entry already present must survive, so the three new columns land at indices 1 to 3, and
  // the ink column 1 is found at index 2.
  std::vector<std::vector<float>> scores = {{7.0f}};
  std::vector<std::vector<float>> columns(3, std::vector<float>(32, 1.0f));
  columns[1].assign(32, 0.0f);  // full ink
  ASSERT_TRUE(client.RunOnVectors(columns, &scores));
  ASSERT_EQ(scores.size(), 4u);
  EXPECT_EQ(scores[0], std::vector<float>{7.0f});
  EXPECT_GT(scores[1][0], 0.9f);  // blank: break class
  EXPECT_LT(scores[2][0], 0.1f);
}

TEST(TesselLstmClientTest, ImageToTensor) {
  // Row 0 holds 0, 51, 102, 153 and 204, which become 0, 0.2, 0.4, 0.6 and 0.8 after division by
  // 255. Row 1 is 255 throughout.
  PixPtr pix(pixCreate(5, 2, 8));
  for (int x = 0; x < 5; ++x) {
    pixSetPixel(pix.get(), x, 0, 51 * x);
    pixSetPixel(pix.get(), x, 1, 255);
  }
  // A step of 2 over 5 pixels gives 3 columns, the last one reaching past the edge. Each column
  // holds a block at its own x and one 2 pixels further right. A block is 2 x positions by 2 rows,
  // so the depth is 2 x 2 x 2 = 8.
  auto t = TesselLstmClient::ImageToTensor(pix.get(), {2}, 2, false);
  const Tensor<float>& v = t->Get<float>();
  ASSERT_EQ(v.width(), 3);
  ASSERT_EQ(v.depth(), 8);
  // Column 2 holds x = 4 twice (the last column repeats).
  EXPECT_FLOAT_EQ(v.data()[2 * 8 + 0], 0.8f);
  // Within a block the rows of one x position lie together, so index 2 is row 0 of the second x
  // position.
  EXPECT_FLOAT_EQ(v.data()[2 * 8 + 2], 0.8f);
  // Block 1 of column 0 is block 0 of column 1.
  EXPECT_FLOAT_EQ(v.data()[4], v.data()[8]);
  auto s = TesselLstmClient::ImageToTensor(pix.get(), {}, 1, true);
  // The signed range turns a value p into 2p - 1, so 0 becomes -1 and 1 stays 1.
  EXPECT_EQ(s->Get<float>().data()[0], -1.0f);
  EXPECT_FLOAT_EQ(s->Get<float>().data()[1], 1.0f);
  EXPECT_DEATH(TesselLstmClient::ImageToTensor(pix.get(), {1}, 2, false), "offset > 0");
}

// Runs the unfolded model column by column through the library's own LSTM.
std::vector<std::vector<float>> LibraryScores(const ComputeGraphProto& model,
                                              const GenericTensor& line) {
  ComputeGraph graph(model);
  // One context serves the whole line because it carries the recurrent state from column to
  // column. A new one per column would start each column without history.
  std::unique_ptr<ComputeContext> context(graph.NewContext());
  const Tensor<float>& l = line.Get<float>();
  std::vector<std::vector<float>> out;
  for (int32_t c = 0; c < l.width(); ++c) {
    GenericTensor input(new Tensor<float>);
    input.GetMutable<float>()->Resize(1, 1, l.depth(), 1);
    memcpy(input.GetMutable<float>()->data(), l.data() + c * l.depth(), sizeof(float) * l.depth());
    context->ComputeWithTensor({&input});
    const Tensor<float>& o = context->GetOutput(0)->Get<float>();
    out.emplace_back(o.data(), o.data() + o.count());
  }
  return out;
}

// A batch of lines run column by column through the context's own run of
// the client's rewritten model: each column's input holds the rows of the
// lines still going, and the recurrent states keep those lines' rows.
std::vector<ColumnScores> ContextBatchScores(const ComputeGraphProto& model,
                                             const std::vector<const GenericTensor*>& lines) {
  ComputeGraph graph(model);
  std::unique_ptr<ComputeContext> context(graph.NewContext());
  std::vector<ColumnScores> out(lines.size());
  // Maps a batch row to its line index. With widths 9, 20 and 14 it is {0, 1, 2} for columns 0 to
  // 8, {1, 2} up to column 13 and {1} up to column 19.
  std::vector<size_t> going(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) going[i] = i;
  const int32_t depth = lines[0]->Get<float>().depth();
  // Column x is read before any width is compared, so each line needs at least one column. The
  // lines must also share the depth of the first one.
  for (int32_t x = 0; !going.empty(); ++x) {
    GenericTensor input(new Tensor<float>);
    input.GetMutable<float>()->Resize(static_cast<int32_t>(going.size()), 1, depth, 1);
    for (size_t r = 0; r < going.size(); ++r) {
      memcpy(input.GetMutable<float>()->data() + r * depth,
             lines[going[r]]->Get<float>().data() + x * depth, sizeof(float) * depth);
    }
    context->ComputeWithTensor({&input});
    const Tensor<float>& o = context->GetOutput(0)->Get<float>();
    const int32_t classes = o.count() / o.batch();
    std::vector<size_t> kept, next;
    for (size_t r = 0; r < going.size(); ++r) {
      out[going[r]].emplace_back(o.data() + r * classes, o.data() + (r + 1) * classes);
      // kept holds row numbers of the current batch, for moving the states, while next holds line
      // numbers, for the following column. The two differ once a line has ended.
      if (lines[going[r]]->Get<float>().width() > x + 1) {
        kept.push_back(r);
        next.push_back(going[r]);
      }
    }
    // The states must shrink together with the input. When row 0 of three ends, old rows 1 and 2
    // become rows 0 and 1. A state left in its old place would feed one line's history to another.
    for (const auto& state : model.rnn_state()) {
      GenericTensor* t = context->FindTensor(state.name());
      const Tensor<float>& old = t->Get<float>();
      const int32_t len = old.count() / old.batch();
      auto* fresh = new Tensor<float>;
      fresh->Resize(static_cast<int32_t>(kept.size()), old.height(), old.width(), old.depth());
      for (size_t k = 0; k < kept.size(); ++k) {
        memcpy(fresh->data() + k * len, old.data() + kept[k] * len, sizeof(float) * len);
      }
      t->Reset(fresh);
    }
    going.swap(next);
  }
  return out;
}

// The client's float steps after the first skip the context's per-run
// set-up and keep the state views while no line ends: the same bits as the
// context's own run, for one line (the one-row step) and for batches whose
// lines end at different columns (the batch step down to the one-row one).
TEST(TesselLstmClientTest, FloatStepsGiveTheContextsOwnBits) {
  // The widths decide how the batch shrinks: 9, 20, 14 goes from three rows to two to one, 5, 5,
  // 11 loses two rows at once, and 7, 12 drops from two rows to one with two layers in play.
  struct Case {
    bool two_layers;
    int32_t inputs, cells;
    std::vector<int32_t> widths;
  } cases[] = {{false, 32, 64, {40}},
               {false, 32, 64, {9, 20, 14}},
               {false, 13, 21, {5, 5, 11}},
               {true, 16, 24, {7, 12}}};
  for (const Case& c : cases) {
    const ComputeGraphProto model = c.two_layers
                                        ? testing::TwoLayerLstmModel(c.inputs, c.cells, 5, 3)
                                        : testing::RandomLstmModel(c.inputs, c.cells, 5, 3);
    TesselLstmClientSettings settings = Settings();
    // The default name is lstm_w_i, but the first layer of this model calls its input weights
    // lstm0_w_i.
    if (c.two_layers) settings.set_lstm_input_weights_name("lstm0_w_i");
    TesselLstmClient client(settings, model);
    ASSERT_TRUE(client.initialized());
    std::vector<std::unique_ptr<GenericTensor>> owned;
    std::vector<const GenericTensor*> lines;
    for (size_t i = 0; i < c.widths.size(); ++i) {
      owned.push_back(RandomLine(c.widths[i], c.inputs, 20 + static_cast<uint32_t>(i)));
      lines.push_back(owned.back().get());
    }
    std::vector<ColumnScores> got;
    bool ok = false;
    client.RunBatch(lines, &got, &ok);
    ASSERT_TRUE(ok);
    // The reference runs the client's own graph, not the model passed in, so both sides compute
    // with the same parameters and differ just in how they step.
    const std::vector<ColumnScores> want = ContextBatchScores(client.graph_proto(), lines);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(got[i].size(), want[i].size()) << "line " << i;
      for (size_t x = 0; x < want[i].size(); ++x) {
        ASSERT_EQ(got[i][x].size(), want[i][x].size());
        // Bytes are compared because a tolerance would hide a changed order of operations, and ==
        // would take -0.0 for 0.0.
        EXPECT_EQ(memcmp(got[i][x].data(), want[i][x].data(), sizeof(float) * want[i][x].size()), 0)
            << "cells " << c.cells << " line " << i << " column " << x;
      }
    }
  }
}

TEST(TesselLstmClientTest, FoldedProjectionGivesTheLibraryScores) {
  const ComputeGraphProto model = testing::ProjectionModel(16, 64, 64);
  android_log::Clear();
  TesselLstmClient client(Settings(), model);
  ASSERT_TRUE(client.initialized());
  EXPECT_TRUE(Logged("Removed 1 LSTM output projections."));
  for (const auto& op : client.graph_proto().ops()) {
    if (op.name() == "LSTM") {
      // The operator has 20 inputs before the fold, which removes two, the projection's weights
      // and bias.
      EXPECT_EQ(op.input_size(), 18);
    }
  }
  ASSERT_EQ(client.projection_offsets().size(), 1u);
  auto line = RandomLine(30, 16, 9);
  std::vector<ColumnScores> got;
  ASSERT_TRUE(client.Run({line.get()}, &got));
  // This runs the unfolded model. The fold changes the arithmetic but not the function, so the
  // scores agree up to rounding and are compared with a tolerance.
  const auto want = LibraryScores(model, *line);
  ASSERT_EQ(got[0].size(), want.size());
  for (size_t c = 0; c < want.size(); ++c) {
    for (size_t k = 0; k < want[c].size(); ++k) ASSERT_NEAR(got[0][c][k], want[c][k], 1e-4f);
  }
  // Two chunked lines in one batch: the offsets fill every row.
  TesselLstmClientSettings chunked = Settings();
  chunked.set_chunk_width_units(1.0f);
  TesselLstmClient chunk_client(chunked, model);
  ASSERT_TRUE(chunk_client.Run({line.get(), line.get()}, &got));
  // Result 1 is the second copy of the line. Its first column would be off if just the first batch
  // row received its offsets.
  for (size_t k = 0; k < want[0].size(); ++k) EXPECT_NEAR(got[1][0][k], want[0][k], 1e-4f);
}

TEST(TesselLstmClientTest, ProjectionsThatCannotBeFoldedStay) {
  // A projection stays for one of two reasons. With sizes 16, 32, 32 its weights are singular,
  // which is logged; with 16, 32, 64 the sizes rule the fold out and nothing is said about
  // singularity. In both cases the client must still start and score with the projection in place.
  for (bool singular : {false, true}) {
    const ComputeGraphProto model = singular ? testing::ProjectionModel(16, 32, 32, true)
                                             : testing::ProjectionModel(16, 32, 64);
    android_log::Clear();
    TesselLstmClient client(Settings(), model);
    ASSERT_TRUE(client.initialized());
    EXPECT_FALSE(Logged("Removed"));
    EXPECT_EQ(Logged("singular or ill-conditioned"), singular);
    for (const auto& op : client.graph_proto().ops()) {
      if (op.name() == "LSTM") {
        EXPECT_EQ(op.input_size(), 20);
      }
    }
    EXPECT_TRUE(client.projection_offsets().empty());
    auto line = RandomLine(12, 16, 4);
    std::vector<ColumnScores> got;
    ASSERT_TRUE(client.Run({line.get()}, &got));
    const auto want = LibraryScores(model, *line);
    for (size_t c = 0; c < want.size(); ++c) {
      for (size_t k = 0; k < want[c].size(); ++k) {
        // Solving with a singular matrix would show up as infinity or NaN, so finiteness is
        // checked before closeness.
        ASSERT_TRUE(std::isfinite(got[0][c][k]));
        ASSERT_NEAR(got[0][c][k], want[c][k], 1e-5f);
      }
    }
  }
}

TEST(TesselLstmClientTest, QuantizedScoresStayNearFloat) {
  if (!CpuHasSimd()) GTEST_SKIP() << "no eight-bit support";
  // 96 and 32 inputs: both products in eight bits; 100: the input product
  // in float, the recurrent one in eight bits.
  struct Case {
    int32_t inputs, cells;
  };
  for (const Case& c : {Case{96, 64}, Case{100, 64}, Case{32, 32}}) {
    const ComputeGraphProto model = testing::RandomLstmModel(c.inputs, c.cells, 6, 11);
    TesselLstmClientSettings s = Settings();
    TesselLstmClient float_client(s, model);
    s.set_use_quantization(true);
    TesselLstmClient q_client(s, model);
    ASSERT_TRUE(q_client.initialized());
    ASSERT_EQ(q_client.layer_params().size(), 1u);
    const LstmLayerParams& lp = q_client.layer_params()[0];
    // The four gates are stacked in one matrix, so 64 cells give 256 rows. w is as wide as the
    // inputs, wm as wide as the cells, whose previous outputs it takes.
    EXPECT_EQ(lp.w.rows, 4 * c.cells);
    EXPECT_EQ(lp.w.cols, c.inputs);
    EXPECT_EQ(lp.wm.cols, c.cells);
    // Float clients see [0, 1]; the quantised one the same pixels as 2x - 1.
    auto line = RandomLine(40, c.inputs, 5);
    auto signed_line = RandomLine(40, c.inputs, 5);
    Tensor<float>* t = signed_line->GetMutable<float>();
    // A pixel of 0.25 becomes -0.5. Both lines must start from the same seed, or the two clients
    // would be scoring different images.
    for (int32_t i = 0; i < t->count(); ++i) t->data()[i] = 2 * t->data()[i] - 1;
    std::vector<ColumnScores> want, got;
    ASSERT_TRUE(float_client.Run({line.get()}, &want));
    ASSERT_TRUE(q_client.Run({signed_line.get()}, &got));
    ExpectScoresNear(got, want, 2e-2f);
  }
}

TEST(TesselLstmClientTest, OnlyThePixelLayerTakesTheSignedRange) {
  if (!CpuHasSimd()) GTEST_SKIP() << "no eight-bit support";
  const ComputeGraphProto model = testing::TwoLayerLstmModel(64, 32, 5, 21);
  TesselLstmClientSettings s = Settings();
  // Names the layer that reads pixels. The second layer reads the first one's outputs, which are
  // not rescaled, so treating them as 2x - 1 too would pull the scores away from the float
  // client's.
  s.set_lstm_input_weights_name("lstm0_w_i");
  TesselLstmClient float_client(s, model);
  s.set_use_quantization(true);
  TesselLstmClient q_client(s, model);
  ASSERT_TRUE(q_client.initialized());
  ASSERT_EQ(q_client.layer_params().size(), 2u);
  auto line = RandomLine(30, 64, 8);
  auto signed_line = RandomLine(30, 64, 8);
  Tensor<float>* t = signed_line->GetMutable<float>();
  for (int32_t i = 0; i < t->count(); ++i) t->data()[i] = 2 * t->data()[i] - 1;
  std::vector<ColumnScores> want, got;
  ASSERT_TRUE(float_client.Run({line.get()}, &want));
  ASSERT_TRUE(q_client.Run({signed_line.get()}, &got));
  ExpectScoresNear(got, want, 2e-2f);
}

TEST(TesselLstmClientTest, PreparationFailures) {
  // logged is part of the message the client must write, so a client that fails to start for some
  // other reason does not pass.
  struct Case {
    const char* what;
    ComputeGraphProto model;
    TesselLstmClientSettings settings;
    const char* logged;
  };
  std::vector<Case> cases;
  {
    TesselLstmClientSettings s = Settings();
    s.set_label_offset(1);
    cases.push_back({"label offset", testing::GapDetectorModel(32), s, "Bad label offset."});
  }
  {
    TesselLstmClientSettings s = Settings();
    s.set_lstm_input_weights_name("missing_w_i");
    cases.push_back({"input name", testing::GapDetectorModel(32), s,
                     "Could not find input tensor named missing_w_i"});
  }
  {
    TesselLstmClientSettings s = Settings();
    s.set_softmax_bias_name("missing_b");
    cases.push_back({"output name", testing::GapDetectorModel(32), s,
                     "Could not find output tensor named missing_b"});
  }
  {
    ComputeGraphProto m = testing::GapDetectorModel(32);
    // The tensor is renamed in the parameters, in the name list and in the operator's inputs. The
    // graph stays consistent, and the missing default name is the one thing left to complain
    // about.
    m.mutable_embedded_params(0)->set_name("other");
    for (std::string& p : *m.mutable_parameter()) {
      if (p == "lstm_w_i") p = "other";
    }
    for (std::string& in : *m.mutable_ops(0)->mutable_input()) {
      if (in == "lstm_w_i") in = "other";
    }
    cases.push_back({"no lstm_w_i", m, Settings(), "Could not find input tensor named lstm_w_i"});
  }
  // An overlap equal to the chunk width gives a step of 0 and a larger one a negative step, so
  // splitting could not advance along the line.
  for (float overlap : {1.0f, 2.0f}) {
    TesselLstmClientSettings s = Settings();
    s.set_chunk_width_units(1.0f);
    s.set_chunk_overlap_units(overlap);
    cases.push_back({"overlap", testing::GapDetectorModel(32), s, "Bad chunk overlap"});
  }
  {
    TesselLstmClientSettings s = Settings();
    s.set_chunk_width_units(-1.0f);
    cases.push_back({"negative chunk", testing::GapDetectorModel(32), s, "Bad chunk width"});
  }
  if (CpuHasSimd()) {
    // Two LSTM operators with the extension but three layers of gates.
    ComputeGraphProto m = testing::GapDetectorModel(32);
    for (const char* layer : {"l2", "l3"}) {  // gates, recurrent gates and biases
      for (int i = 0; i < 12; ++i) {
        norvane::tessel::TensorProto* p = m.add_embedded_params();
        // Copies are appended, so indices 0 to 11 remain the original gates in both rounds. The
        // prefix makes names such as l2lstm_w_i, which are new but keep the ending.
        p->CopyFrom(m.embedded_params(i));
        p->set_name(layer + m.embedded_params(i).name());
        m.add_parameter(p->name());
      }
    }
    m.add_ops()->CopyFrom(m.ops(0));
    TesselLstmClientSettings s = Settings();
    s.set_use_quantization(true);
    cases.push_back({"mismatch", m, s, "Mismatch 2, 6"});
  }
  if (CpuHasSimd()) {
    // These sizes prevent the fold, so the operator still has its 20 inputs when the eight-bit
    // preparation looks at it.
    TesselLstmClientSettings s = Settings();
    s.set_use_quantization(true);
    cases.push_back({"unfolded projection", testing::ProjectionModel(16, 32, 64), s,
                     "Quantization needs LSTM operators of 18 inputs, not 20"});
  }
  for (const Case& c : cases) {
    android_log::Clear();
    TesselLstmClient client(c.settings, c.model);
    EXPECT_FALSE(client.initialized()) << c.what;
    EXPECT_TRUE(Logged(c.logged)) << c.what;
  }
}

// `m` with a copy of its parameter `from` named `name`, last or first.
ComputeGraphProto WithCopy(ComputeGraphProto m, const std::string& from, const std::string& name,
                           bool first = false) {
  norvane::tessel::TensorProto copy;
  // If no parameter has the name, copy stays empty and the check below fails the test, though a
  // model is still returned.
  for (const auto& p : m.embedded_params()) {
    if (p.name() == from) copy = p;
  }
  EXPECT_EQ(copy.name(), from);
  copy.set_name(name);
  *m.add_embedded_params() = copy;
  if (first) {
    // Moves the appended copy to the front by neighbour swaps, which keep the order of the others:
    // a, b, c, copy becomes copy, a, b, c.
    for (int j = m.embedded_params_size() - 1; j > 0; --j) {
      m.mutable_embedded_params()->SwapElements(j, j - 1);
    }
  }
  return m;
}

// `m` with the data of its parameter `name` cut to `size` values.
ComputeGraphProto WithDataSize(ComputeGraphProto m, const std::string& name, int size) {
  bool found = false;
  for (auto& p : *m.mutable_embedded_params()) {
    if (p.name() != name) continue;
    // The declared shape is left alone, so it no longer fits the number of values. Truncate can
    // only shorten, so size must not exceed the present count.
    p.mutable_data()->Truncate(size);
    found = true;
  }
  EXPECT_TRUE(found) << name;
  return m;
}

// `m` with the depth of its parameter `name` set to `depth`.
ComputeGraphProto WithDepth(ComputeGraphProto m, const std::string& name, int depth) {
  bool found = false;
  for (auto& p : *m.mutable_embedded_params()) {
    if (p.name() != name) continue;
    // Only the declared shape changes; the values stay.
    p.set_depth(depth);
    found = true;
  }
  EXPECT_TRUE(found) << name;
  return m;
}

// Model files that are sound as storage but whose parameters the names sort
// into uneven groups, or whose shapes do not pair up: read from a file as
// the word segmenter reads them, each is refused with the check that it
// breaks named, and a refused projection model is left unfolded.
TEST(TesselLstmClientTest, ParametersThatDoNotPairUpAreRefused) {
  // Several of the logged texts are the source of a check in the client, so rewording such an
  // expression there breaks the case here.
  struct Case {
    const char* what;
    ComputeGraphProto model;
    bool quantize;
    const char* logged;
  };
  const ComputeGraphProto projection = testing::ProjectionModel(16, 64, 64);
  const ComputeGraphProto gaps = testing::GapDetectorModel(32);
  std::vector<Case> cases = {
      {"projection without bias", WithCopy(projection, "lstm_w_proj", "extra_w_proj"), false,
       "b_proj_ind.size() == num_projections"},
      {"recurrent weights without bias", WithCopy(projection, "lstm_wm_f", "extra_wm_f", true),
       false, "wm_ind.at(i).empty() || wm_ind.at(i).size() == b_ind.at(i).size()"},
      {"consumer weights without bias", WithCopy(projection, "softmax_w", "extra_w"), false,
       "w_ind.at(i + 1).size() == b_ind.at(i + 1).size()"},
      {"consumer of another width", WithDepth(projection, "softmax_w", 32), false,
       "parameter softmax_w is not "},
      {"projection bias cut short", WithDataSize(projection, "lstm_b_proj", 10), false,
       "parameter lstm_b_proj is not 1 x 64"},
      {"recurrent bias cut short", WithDataSize(projection, "lstm_b_f", 10), false,
       "parameter lstm_b_f is not 1 x 64"},
  };
  if (CpuHasSimd()) {
    // The four gates of a layer follow its first; here the first is last.
    cases.push_back({"input gate last",
                     WithCopy(WithCopy(gaps, "lstm_b_f", "extra_b_f"), "lstm_w_i", "extra_w_i"),
                     true, "layer + i < cg_proto->embedded_params_size()"});
    // The extra weight added first balances the extra bias. With unequal counts the w_ind.size()
    // == b_ind.size() check would be the one to fire, as it does in the next case.
    cases.push_back({"input gate bias last",
                     WithCopy(WithCopy(gaps, "lstm_w_f", "extra_w_f"), "lstm_b_i", "extra_b_i"),
                     true, "layer + i < cg_proto->embedded_params_size()"});
    cases.push_back({"gate weights without bias", WithCopy(gaps, "lstm_w_f", "extra_w_f"), true,
                     "w_ind.size() == b_ind.size()"});
    cases.push_back({"pixel gate bias cut short", WithDataSize(gaps, "lstm_b_c", 3), true,
                     "parameter lstm_b_c is not 1 x 32"});
    cases.push_back(
        {"gate of another depth", WithDepth(gaps, "lstm_wm_f", 7), true, "tp.depth() == depth"});
    cases.push_back(
        {"gate cut short", WithDataSize(gaps, "lstm_wm_o", 100), true, "j < tp.data_size()"});
  }
  util::ScratchDir dir("tessel_models");
  ASSERT_FALSE(dir.path().empty());
  for (const Case& c : cases) {
    const std::string path = dir.path() + "/model.pb";
    {
      // The inner scope closes the stream, so buffered bytes reach the file before the client
      // reads it. trunc clears the model of the previous case, which used the same path.
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      ASSERT_TRUE(c.model.SerializeToOstream(&out)) << c.what;
    }
    TesselLstmClientSettings s = Settings();
    s.set_graph_file(path);
    s.set_use_quantization(c.quantize);
    android_log::Clear();
    TesselLstmClient client(s);
    EXPECT_FALSE(client.initialized()) << c.what;
    EXPECT_TRUE(Logged(c.logged)) << c.what;
    EXPECT_TRUE(client.projection_offsets().empty()) << c.what;
    // The bytes must be unchanged, so the client has to test the pairings before it rewrites the
    // first parameter. Otherwise a refused model would be left half folded.
    if (!c.quantize) {
      ASSERT_EQ(client.graph_proto().embedded_params_size(), c.model.embedded_params_size());
      for (int j = 0; j < c.model.embedded_params_size(); ++j) {
        EXPECT_EQ(client.graph_proto().embedded_params(j).SerializeAsString(),
                  c.model.embedded_params(j).SerializeAsString())
            << c.what << ": " << c.model.embedded_params(j).name() << " was rewritten";
      }
    }
  }
}

TEST(TesselLstmClientTest, LoadFailures) {
  TesselLstmClientSettings s = Settings();
  s.set_graph_file("/nonexistent/model.pb");
  android_log::Clear();
  // A missing file is not fatal: the client is built, stays uninitialised and logs the path.
  TesselLstmClient missing(s);
  EXPECT_FALSE(missing.initialized());
  EXPECT_TRUE(Logged("Failed load: /nonexistent/model.pb"));
}

TEST(TesselLstmClientTest, HalfPrecisionParametersAreWidened) {
  ComputeGraphProto m = testing::GapDetectorModel(32);
  // The head's weights as halves: -0.5 is 0xB800, 0.5 is 0x3800.
  norvane::tessel::TensorProto* w = nullptr;
  for (auto& p : *m.mutable_embedded_params()) {
    if (p.name() == "softmax_w") w = &p;
  }
  ASSERT_NE(w, nullptr);
  std::string bytes;
  for (float v : w->data()) {
    // Only the sign of the old value is used. Each half is stored low byte first, so 0xB800
    // becomes the bytes 00 B8.
    const uint16_t h = v < 0 ? 0xB800 : 0x3800;
    bytes.push_back(static_cast<char>(h & 0xFF));
    bytes.push_back(static_cast<char>(h >> 8));
  }
  // The plain values are removed so that the widened ones can come from the compressed bytes
  // alone.
  w->clear_data();
  w->set_compressed_data(bytes);
  w->set_compress_mode(norvane::tessel::TensorProto::FLOAT16);
  TesselLstmClient client(Settings(), m);
  ASSERT_TRUE(client.initialized());
  for (const auto& p : client.graph_proto().embedded_params()) {
    if (p.name() != "softmax_w") continue;
    EXPECT_EQ(p.compress_mode(), norvane::tessel::TensorProto::NONE);
    ASSERT_EQ(p.data_size(), 64);
    EXPECT_EQ(p.data(0), -0.5f);
    EXPECT_EQ(p.data(40), 0.5f);
  }
  EXPECT_EQ(HalfToFloat(0x3C00), 1.0f);
  EXPECT_TRUE(std::signbit(HalfToFloat(0x8000)) && HalfToFloat(0x8000) == 0.0f);
  // 0x0001 is the smallest subnormal half, 2^-24, and is expected to come back as zero. signbit
  // tells the two zeros apart, since -0.0 == 0.0.
  EXPECT_TRUE(!std::signbit(HalfToFloat(0x0001)) && HalfToFloat(0x0001) == 0.0f);
  EXPECT_TRUE(std::isinf(HalfToFloat(0x7C00)));
  EXPECT_TRUE(std::isnan(HalfToFloat(0x7E00)));
}

}  // namespace
}  // namespace scene
}  // namespace ocr
