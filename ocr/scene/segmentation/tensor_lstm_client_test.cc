// The client base and the tensor preparation, with a back end whose scores
// are per-column pixel means: every way of batching, chunking and packing a
// line must give the same columns.
#include "ocr/scene/segmentation/tensor_lstm_client.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/vlog_is_on.h"
#include "gtest/gtest.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/segmentation/testing/line_images.h"
#include "platform/android/log.h"

namespace ocr {
namespace scene {
namespace {

using testing::LinePixa;

// Gives the texts logged at one priority, in record order. Each text is cut after its first space
// and loses its final character, so a record "x abc\n" comes back as "abc". A text without a space
// keeps its start, because npos + 1 wraps to 0.
std::vector<std::string> LogTexts(int priority) {
  std::vector<std::string> out;
  for (const android_log::Record& r : android_log::Records()) {
    if (r.priority != priority) continue;
    size_t space = r.text.find(' ');
    out.push_back(r.text.substr(space + 1, r.text.size() - space - 2));
  }
  return out;
}

// Scores of output column c: the mean and the mean square of the pixels of
// the column's frame_width pixel columns (input frames hold
// input-frame-width columns of `height` pixels), in time-major rows.
class MeanClient : public TensorLstmClient {
 public:
  explicit MeanClient(const TensorflowLstmClientSettings& s) : TensorLstmClient(s) {}

  // Stands in for the model. It records the input, acts out the failure its knobs ask for, and
  // otherwise averages pixels into a score tensor of [columns x batch, classes]. Nothing depends
  // on the batch a line landed in, so scores can be compared across different batchings.
  void RunBatch(const NamedTensors& inputs, const std::vector<std::string>& output_names,
                const std::vector<std::string>& target_names, std::vector<tf::Tensor>* outputs,
                bool* ok) override {
    int call;
    {
      // Pool threads may run this method at once, so the counter and both records change under one
      // lock. Calls are numbered in order of arrival, which need not be batch order when there are
      // several workers.
      std::lock_guard<std::mutex> lock(mu_);
      call = calls_++;
      input_names_.push_back(inputs.at(0).first);
      seen_.push_back(inputs.at(0).second);
    }
    EXPECT_EQ(inputs.size(), 1u);
    EXPECT_EQ(output_names, std::vector<std::string>{settings_.output_tensor_name()});
    EXPECT_TRUE(target_names.empty());
    // Runs after the lock is released and before the knobs are looked at, so the hook can block or
    // start threads without holding up other batches at mu_.
    if (on_batch) on_batch(call);
    if (call == fail_call) {
      *ok = false;
      return;
    }
    // Returns with neither an output nor a change to *ok, the case RunBatch's contract allows
    // besides an explicit failure.
    if (call == empty_call) return;
    const tf::Tensor& in = inputs[0].second;
    const int batch = in.dim_size(0), frames = in.dim_size(1), depth = in.dim_size(2);
    const int ifw = settings_.use_frame_width() ? settings_.frame_width() : 1;
    const int h = depth / ifw;
    const int fw = settings_.frame_width();
    const int pixel_columns = frames * ifw;
    // Rounds up, so a partly filled last column still counts: 10 pixel columns at frame width 4
    // give (10 + 3) / 4 = 3 columns, or 2 when the last one is dropped.
    int columns = (pixel_columns + fw - 1) / fw - (drop_last_column ? 1 : 0);
    const int classes = call == wide_call ? 3 : 2;
    tf::Tensor out(tf::DT_FLOAT, {columns * batch, classes});
    // Clears the whole tensor first, because the loops below write classes 0 and 1 and leave the
    // third class of a wide call alone.
    for (int i = 0; i < columns * batch * classes; ++i) out.data<float>()[i] = 0;
    for (int b = 0; b < batch; ++b) {
      for (int c = 0; c < columns; ++c) {
        double sum = 0, squares = 0;
        int n = 0;
        // The second bound stops the last column at the end of the input. With 10 pixel columns
        // and a frame width of 4, column 2 covers x = 8 and 9, and n counts just those pixels, so
        // the mean is not pulled down by missing ones.
        for (int x = c * fw; x < (c + 1) * fw && x < pixel_columns; ++x) {
          for (int y = 0; y < h; ++y) {
            double v = Pixel(in, b, x, y, h, ifw);
            sum += v;
            // The mean square tells apart columns whose means agree: pixels 0 and 2 have the same
            // mean as 1 and 1, but mean squares of 2 and 1.
            squares += v * v;
            ++n;
          }
        }
        // Rows are time-major: all batch slots of column 0 come first, then those of column 1.
        // With a batch of 2, column 3 of slot 1 is row 3 * 2 + 1 = 7.
        out.data<float>()[(c * batch + b) * classes] = static_cast<float>(sum / n);
        out.data<float>()[(c * batch + b) * classes + 1] = static_cast<float>(squares / n);
      }
    }
    outputs->push_back(out);
    *ok = true;
  }

  // Reads one pixel of batch slot b at line position (x, y). The frame is x / ifw, and inside it
  // the pixel columns lie one after another, h values each. With ifw 4, h 6 and slot 0, pixel (9,
  // 2) is in frame 2 at offset 1 * 6 + 2 = 8, so at index 2 * 24 + 8 = 56.
  static double Pixel(const tf::Tensor& in, int b, int x, int y, int h, int ifw) {
    const size_t at =
        (static_cast<size_t>(b) * in.dim_size(1) + x / ifw) * in.dim_size(2) + (x % ifw) * h + y;
    // Eight-bit pixels are brought to the range 0 to 1, while floats are taken as already scaled.
    return in.dtype() == tf::DT_UINT8 ? in.data<uint8_t>()[at] / 255.0 : in.data<float>()[at];
  }

  // Guards calls_, input_names_ and seen_ while batches run. The tests read these without the lock
  // once the run has returned.
  std::mutex mu_;
  int calls_ = 0;
  std::vector<std::string> input_names_;
  std::vector<tf::Tensor> seen_;
  // wide_call: that call's output holds a third class.
  int fail_call = -1, empty_call = -1, wide_call = -1;
  // Makes the output one column shorter than its input needs, for all batch slots alike.
  bool drop_last_column = false;
  // Called with the call number on the thread that runs the batch; may be left empty.
  std::function<void(int)> on_batch;
};

// Fixes the batch size at 2, so that five lines make three batches, and leaves the other settings
// at their defaults. Tests of the automatic size start from bare settings instead.
TensorflowLstmClientSettings Settings() {
  TensorflowLstmClientSettings s;
  s.set_batch_size(2);
  return s;
}

TEST(PixaToTensorsTest, CropsOnlyGroupsOfSeveralLines) {
  android_log::Clear();
  testing::PixaPtr lines = LinePixa({100, 450, 200}, 5, 1);
  std::vector<tf::Tensor> tensors;
  // The three lines form one group although four are allowed per tensor. Its widest line, 450, is
  // over the limit of 300, so the tensor gets 300 frames and one line is logged.
  PixaToTensors(lines.get(), 4, 300, 0, 0, false, 1, true, 255.0f, &tensors);
  ASSERT_EQ(tensors.size(), 1u);
  EXPECT_EQ(tensors[0].shape(), (std::vector<int32_t>{3, 300, 5}));
  EXPECT_EQ(LogTexts(ANDROID_LOG_ERROR),
            std::vector<std::string>{"Cropping long image: width=450"});

  // A line alone in its group keeps its full 450 columns and logs nothing. What counts is the
  // number of images in the group, not the group size asked for, which is 4 here too.
  android_log::Clear();
  testing::PixaPtr lone = LinePixa({450}, 5, 1);
  tensors.clear();
  PixaToTensors(lone.get(), 4, 300, 0, 0, false, 1, true, 255.0f, &tensors);
  ASSERT_EQ(tensors.size(), 1u);
  EXPECT_EQ(tensors[0].shape(), (std::vector<int32_t>{1, 450, 5}));
  EXPECT_TRUE(LogTexts(ANDROID_LOG_ERROR).empty());
}

TEST(PixaToTensorsTest, LowerLinesAreNotReadPastTheirEnd) {
  // Heights 4, then 2 and 6 in groups of one: every tensor is 4 pixels high.
  testing::PixaPtr lines = LinePixa({5, 5, 5}, 4, 9, {4, 2, 6});
  std::vector<tf::Tensor> tensors;
  PixaToTensors(lines.get(), 1, 0, 0, 0, false, 1, true, 255.0f, &tensors);
  ASSERT_EQ(tensors.size(), 3u);
  // The second line has just 2 rows of pixels, so in each 4-value column the entries 2 and 3 have
  // no source pixel and must be zero rather than bytes from beyond the image.
  const uint8_t* low = tensors[1].data<uint8_t>();
  for (int x = 0; x < 5; ++x) {
    EXPECT_EQ(low[x * 4 + 2], 0) << x;
    EXPECT_EQ(low[x * 4 + 3], 0) << x;
  }
  // The line of height 6 is cut to the first image's height of 4, which keeps the depth equal
  // across tensors.
  EXPECT_EQ(tensors[2].shape(), (std::vector<int32_t>{1, 5, 4}));
}

TEST(PixaToTensorsTest, PaddingReplicationAndFrames) {
  // One 3 x 1 line (pixels 10, 20, 30), frames of 2 columns, 2 padding
  // frames either side.
  testing::PixaPtr lines(pixaCreate(0));
  Pix* pix = pixCreate(3, 1, 8);
  for (int x = 0; x < 3; ++x) pixSetPixel(pix, x, 0, 10 * (x + 1));
  // L_INSERT hands the image over to the pixa, so the test must not destroy it itself.
  pixaAddPix(lines.get(), pix, L_INSERT);
  struct Case {
    bool replicate;
    std::vector<uint8_t> want;  // 2 + 2 + 2 frames of 2 columns
  };
  // Padding of 4 pixels is 2 frames of 2 columns on either side. The 3-pixel line fills one and a
  // half frames, and the missing half holds 30 again in both cases. Replication changes the left
  // padding to 10, while the right padding stays zero either way.
  const Case cases[] = {
      {false, {0, 0, 0, 0, 10, 20, 30, 30, 0, 0, 0, 0}},
      {true, {10, 10, 10, 10, 10, 20, 30, 30, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    std::vector<tf::Tensor> tensors;
    PixaToTensors(lines.get(), 0, 0, 4, 4, c.replicate, 2, true, 255.0f, &tensors);
    ASSERT_EQ(tensors[0].shape(), (std::vector<int32_t>{1, 6, 2}));
    const uint8_t* d = tensors[0].data<uint8_t>();
    EXPECT_EQ(std::vector<uint8_t>(d, d + 12), c.want) << c.replicate;
  }
  std::vector<tf::Tensor> floats;
  // Without padding and with one column per frame, index 2 is the third pixel: 30 at scale 10
  // gives 3.
  PixaToTensors(lines.get(), 0, 0, 0, 0, false, 1, false, 10.0f, &floats);
  EXPECT_FLOAT_EQ(floats[0].data<float>()[2], 30 * (1.0f / 10.0f));
}

TEST(TensorLstmClientTest, EveryBatchingGivesTheSameColumns) {
  testing::PixaPtr lines = LinePixa({37, 250, 4}, 6, 7);
  // Uses a fresh client per run, so no state carries over from one variant to the next.
  auto run = [&](const TensorflowLstmClientSettings& s) {
    MeanClient client(s);
    LineScores scores;
    util::Status status = client.ComputeScores(lines.get(), false, &scores);
    EXPECT_TRUE(status.ok()) << status.ToString();
    return scores;
  };
  for (bool framed : {false, true}) {
    TensorflowLstmClientSettings base = Settings();
    if (framed) {
      base.set_frame_width(4);
      base.set_use_frame_width(true);
    }
    // The reference is the plain run: batches of 2, no chunks and no worker count set. The
    // variants below must match it exactly.
    const LineScores want = run(base);
    ASSERT_EQ(want.size(), 3u);
    const int fw = framed ? 4 : 1;
    // At frame width 4 the three lines need 10, 63 and 1 columns: 40 / 4, 253 / 4 and 7 / 4,
    // rounded down.
    EXPECT_EQ(want[0].size(), static_cast<size_t>((37 + fw - 1) / fw));
    EXPECT_EQ(want[1].size(), static_cast<size_t>((250 + fw - 1) / fw));
    EXPECT_EQ(want[2].size(), static_cast<size_t>((4 + fw - 1) / fw));

    struct Variant {
      const char* name;
      bool chunk, replicate, pack;
      int workers;
    };
    // At chunk width 100 the 250-pixel line splits into pieces of 100, 100 and 50, while the other
    // two lines fit in one chunk each. That covers joining as well as chunks shorter than a row.
    const Variant variants[] = {
        {"unchunked on 4 workers", false, false, false, 4},
        {"chunked", true, false, false, 1},
        {"chunked with replication", true, true, false, 1},
        {"chunked and packed", true, false, true, 1},
        {"chunked, replicated and packed on 4 workers", true, true, true, 4},
    };
    for (const Variant& v : variants) {
      SCOPED_TRACE(std::string(v.name) + (framed ? ", framed" : ""));
      TensorflowLstmClientSettings s = base;
      s.set_num_batches(v.workers);
      if (v.chunk) {
        s.set_chunk_width(100);
        // The paddings, like the chunk width and the gap, are multiples of 4, so they remain whole
        // frames in the framed round too.
        s.set_left_padding(8);
        s.set_right_padding(8);
        s.set_replicate_edge_padding(v.replicate);
        s.set_pack_chunks(v.pack);
        s.set_chunk_gap(4);
      }
      // Compares floats exactly, so context and gap columns must be trimmed away completely. In
      // the framed round the 37-pixel line ends in a frame with one real column and three filled
      // ones; the mean includes them, so chunking must fill that frame as the plain run does.
      EXPECT_EQ(run(s), want);
    }
  }
}

TEST(TensorLstmClientTest, ChunkEdgesAndLengths) {
  struct Case {
    int frame_width;
    std::vector<std::string> lines;
  };
  // Chunk lengths are rounded up to whole output columns: the last 50 frames stay 50 at frame
  // width 1 and become 52 at frame width 4. The left edges do not change, since without
  // use_frame_width an input frame is still one pixel.
  const Case cases[] = {
      {1,
       {"Chunk length: 100 line_index: 0 left_edge: 0",
        "Chunk length: 100 line_index: 0 left_edge: 100",
        "Chunk length: 50 line_index: 0 left_edge: 200"}},
      {4,
       {"Chunk length: 100 line_index: 0 left_edge: 0",
        "Chunk length: 100 line_index: 0 left_edge: 100",
        "Chunk length: 52 line_index: 0 left_edge: 200"}},
  };
  // The chunk lines are verbose logging, which needs level 1 for this module. The previous level
  // is put back at the end so that other tests are not affected.
  int32_t old = base_logging::SetVLogLevel("tensor_lstm_client", 1);
  testing::PixaPtr lines = LinePixa({250}, 3, 2);
  for (const Case& c : cases) {
    android_log::Clear();
    TensorflowLstmClientSettings s = Settings();
    s.set_chunk_width(100);
    s.set_frame_width(c.frame_width);
    MeanClient client(s);
    std::vector<tf::Tensor> outputs;
    ChunkMap map;
    int batch = 0;
    ASSERT_TRUE(client.RunModelOnPixa(lines.get(), &outputs, &map, &batch, nullptr).ok());
    EXPECT_EQ(map, (ChunkMap{{0, 0}, {0, 100}, {0, 200}}));
    std::vector<std::string> chunk_lines;
    for (const std::string& t : LogTexts(ANDROID_LOG_DEBUG)) {
      // Keeps the messages that start with the prefix, so other debug output does not disturb the
      // comparison.
      if (t.rfind("Chunk length", 0) == 0) chunk_lines.push_back(t);
    }
    EXPECT_EQ(chunk_lines, c.lines);
  }
  base_logging::SetVLogLevel("tensor_lstm_client", old);
}

TEST(TensorLstmClientTest, ShortChunkRows) {
  // A 5-column line (pixel value 10 x + 1 on its one row) in a chunk of 8
  // frames with 2 of context either side.
  testing::PixaPtr lines(pixaCreate(0));
  Pix* pix = pixCreate(5, 1, 8);
  for (int x = 0; x < 5; ++x) pixSetPixel(pix, x, 0, 10 * x + 1);
  pixaAddPix(lines.get(), pix, L_INSERT);
  struct Case {
    bool replicate;
    std::vector<uint8_t> row;
  };
  // A row has 2 + 8 + 2 = 12 frames, with the line at frames 2 to 6. With replication the last
  // pixel, 41, fills the unused chunk frames as well as the right context. The first pixel is 1
  // and not 0, so replicated context on the left can be told from zeros.
  const Case cases[] = {
      {false, {0, 0, 1, 11, 21, 31, 41, 0, 0, 0, 0, 0}},
      {true, {1, 1, 1, 11, 21, 31, 41, 41, 41, 41, 41, 41}},
  };
  for (const Case& c : cases) {
    TensorflowLstmClientSettings s = Settings();
    s.set_uint8_input(true);
    s.set_chunk_width(8);
    s.set_left_padding(2);
    s.set_right_padding(2);
    s.set_replicate_edge_padding(c.replicate);
    MeanClient client(s);
    std::vector<tf::Tensor> outputs;
    ChunkMap map;
    int batch = 0;
    ASSERT_TRUE(client.RunModelOnPixa(lines.get(), &outputs, &map, &batch, nullptr).ok());
    const tf::Tensor& in = client.seen_.at(0);
    ASSERT_EQ(in.shape(), (std::vector<int32_t>{2, 12, 1}));
    const uint8_t* d = in.data<uint8_t>();
    EXPECT_EQ(std::vector<uint8_t>(d, d + 12), c.row) << c.replicate;
    // One chunk in a batch of 2 leaves the second slot empty; the tensor still has that slot, and
    // it must be all zero.
    EXPECT_EQ(std::vector<uint8_t>(d + 12, d + 24), std::vector<uint8_t>(12, 0));
  }
}

TEST(TensorLstmClientTest, AutomaticBatchSizes) {
  struct Case {
    const char* what;
    int lines, chunk_width, workers, max_batch;
    std::vector<int> allowed;
    int want;
  };
  // Seven lines on 2 workers give 4, the share rounded up. Ten chunks on 4 workers would give 3
  // that way, and the maximum lowers it to 2. With an allowed list, 5 goes up to 8, while 20 is
  // above all entries and gets the largest, 16. An empty list sets no bound.
  const Case cases[] = {
      {"10 chunks on 4 workers, at most 2", 10, 100, 4, 2, {}, 2},
      {"5 lines, allowed 4/8/16", 5, 0, 1, 0, {4, 8, 16}, 8},
      {"20 lines, allowed 4/8/16", 20, 0, 1, 0, {4, 8, 16}, 16},
      {"7 lines on 2 workers", 7, 0, 2, 0, {}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TensorflowLstmClientSettings s;
    s.set_batch_size(0);
    s.set_chunk_width(c.chunk_width);
    s.set_num_batches(c.workers);
    s.set_max_batch_size(c.max_batch);
    MeanClient client(s);
    // Lines of 50 pixels fit in one chunk of 100, so the chunk count equals the line count.
    testing::PixaPtr lines = LinePixa(std::vector<int>(c.lines, 50), 3, 3);
    std::vector<tf::Tensor> outputs;
    ChunkMap map;
    int batch = 0;
    ASSERT_TRUE(client.RunModelOnPixa(lines.get(), &outputs, &map, &batch, &c.allowed).ok());
    EXPECT_EQ(batch, c.want);
    // With more than one worker the batches arrive in any order: the fullest
    // holds the batch size, and an unchunked one no more than the lines left.
    int64_t fullest = 0;
    for (const tf::Tensor& t : client.seen_) fullest = std::max<int64_t>(fullest, t.dim_size(0));
    // Five lines at batch size 8 make a tensor of 5, whereas a chunked batch is filled up to its
    // full size with empty slots.
    EXPECT_EQ(fullest, c.chunk_width > 0 ? c.want : std::min(c.want, c.lines));
  }
}

TEST(TensorLstmClientTest, PackingGroupsAndRows) {
  // Lines of 60, 30 and 10 frames, one chunk each; rows of 100 frames, gap 4.
  testing::PixaPtr lines = LinePixa({60, 30, 10}, 2, 4);
  TensorflowLstmClientSettings s = Settings();
  s.set_batch_size(4);
  s.set_chunk_width(100);
  s.set_pack_chunks(true);
  s.set_chunk_gap(4);
  MeanClient client(s);
  std::vector<tf::Tensor> outputs;
  ChunkMap map;
  int batch = 0;
  ASSERT_TRUE(client.RunModelOnPixa(lines.get(), &outputs, &map, &batch, nullptr).ok());
  // The size reported is the number of packed rows, 2, and not the configured 4 or the three
  // chunks.
  EXPECT_EQ(batch, 2);
  ASSERT_EQ(client.seen_.size(), 1u);
  const tf::Tensor& in = client.seen_[0];
  ASSERT_EQ(in.shape(), (std::vector<int32_t>{2, 100, 2}));
  // Reads one frame of a packed row: rows are 100 frames long and a frame holds the line's 2
  // pixels.
  auto frame_of = [&](int row, int frame) {
    const float* d = in.data<float>() + (row * 100 + frame) * 2;
    return std::vector<float>(d, d + 2);
  };
  // Gives the expected frame from the image itself. It multiplies by the reciprocal of 255 instead
  // of dividing, so that rounding matches and the floats can be compared exactly.
  auto line_frame = [&](int line, int x) {
    PixPtr pix(pixaGetPix(lines.get(), line, L_CLONE));
    std::vector<float> v;
    for (int y = 0; y < 2; ++y) {
      l_uint32 p;
      pixGetPixel(pix.get(), x, y, &p);
      v.push_back(p * (1.0f / 255.0f));
    }
    return v;
  };
  // Row 0: the 60-frame chunk, 4 empty frames, the 10-frame chunk; row 1: 30.
  EXPECT_EQ(frame_of(0, 59), line_frame(0, 59));
  EXPECT_EQ(frame_of(0, 62), (std::vector<float>{0, 0}));
  // The third line starts at 60 + 4 = 64. The 30-frame chunk would also have fitted there, as 60 +
  // 4 + 30 = 94, so this pins down which chunks share a row and not merely that they fit.
  EXPECT_EQ(frame_of(0, 64), line_frame(2, 0));
  EXPECT_EQ(frame_of(0, 73), line_frame(2, 9));
  EXPECT_EQ(frame_of(0, 74), (std::vector<float>{0, 0}));
  EXPECT_EQ(frame_of(1, 29), line_frame(1, 29));
  EXPECT_EQ(frame_of(1, 30), (std::vector<float>{0, 0}));
}

TEST(TensorLstmClientTest, TrimmingAndEmptyInput) {
  testing::PixaPtr lines = LinePixa({10}, 3, 5);
  TensorflowLstmClientSettings s = Settings();
  s.set_frame_width(4);
  MeanClient client(s);
  LineScores scores;
  ASSERT_TRUE(client.ComputeScores(lines.get(), false, &scores).ok());
  // Ten pixels at frame width 4 need three columns, the last one covering two pixels.
  EXPECT_EQ(scores[0].size(), 3u);
  scores.clear();
  ASSERT_TRUE(client.ComputeScores(lines.get(), true, &scores).ok());
  EXPECT_EQ(scores[0].size(), 1u);

  // The model now gives two columns where the line needs three, which must end in an error and not
  // in a short line.
  client.drop_last_column = true;
  util::Status status = client.ComputeScores(lines.get(), false, &scores);
  EXPECT_EQ(status.code(), 13);
  EXPECT_EQ(status.message(), "");

  testing::PixaPtr none(pixaCreate(0));
  // Two placeholder entries show whether an empty input leaves the caller's scores alone.
  LineScores untouched(2);
  // A new client, because calls_ of the one above is no longer zero.
  MeanClient idle(s);
  EXPECT_TRUE(idle.ComputeScores(none.get(), false, &untouched).ok());
  EXPECT_EQ(untouched.size(), 2u);
  EXPECT_EQ(idle.calls_, 0);
}

TEST(TensorLstmClientTest, BatchFailures) {
  testing::PixaPtr lines = LinePixa({20, 30, 40, 50, 60}, 3, 6);  // 3 batches of 2
  std::vector<tf::Tensor> outputs;
  ChunkMap map;
  int batch = 0;
  {
    android_log::Clear();
    MeanClient client(Settings());
    // With no worker count set the batches run in order, so call 2 is the third batch and the
    // outputs of the first two are kept.
    client.fail_call = 2;
    util::Status status = client.RunModelOnPixa(lines.get(), &outputs, &map, &batch, nullptr);
    EXPECT_EQ(status.code(), 1);
    EXPECT_EQ(status.message(), "Failure");
    EXPECT_EQ(outputs.size(), 2u);
    EXPECT_EQ(LogTexts(ANDROID_LOG_ERROR),
              std::vector<std::string>{"Error code for batch 2: Failure"});
    EXPECT_EQ(client.input_names_[0], "fed_input/Placeholder");
  }
  {
    android_log::Clear();
    // The failed run above left two outputs behind; without this the final emptiness check would
    // not start from a clean list.
    outputs.clear();
    MeanClient client(Settings());
    // Batch 0 succeeds before batch 1 gives nothing, so the empty list at the end shows that
    // earlier outputs are dropped in this case, unlike after a reported failure.
    client.empty_call = 1;
    util::Status status = client.RunModelOnPixa(lines.get(), &outputs, &map, &batch, nullptr);
    EXPECT_EQ(status.code(), 1);
    EXPECT_EQ(status.message(), "");
    EXPECT_TRUE(outputs.empty());
    EXPECT_EQ(LogTexts(ANDROID_LOG_ERROR), std::vector<std::string>{"No output, abort run."});
  }
  for (int workers : {1, 3}) {
    SCOPED_TRACE(workers);
    TensorflowLstmClientSettings s = Settings();
    s.set_num_batches(workers);
    MeanClient client(s);
    // The engine's switch, thrown from another thread during the first batch.
    client.on_batch = [&client](int call) {
      // Joining the thread makes sure that the switch is off before the first batch goes on.
      if (call == 0) std::thread([&client] { client.SetEnableProcessing(false); }).join();
    };
    LineScores scores;
    util::Status status = client.ComputeScores(lines.get(), false, &scores);
    EXPECT_EQ(status.code(), 1);
    EXPECT_EQ(status.message(), "");
    // A single worker sees the switch before it takes its second batch, so exactly one call is
    // made. With three workers other batches may already have started, so their number is left
    // open.
    if (workers == 1) {
      EXPECT_EQ(client.calls_, 1);
    }
    // Switched off, nothing runs.
    client.calls_ = 0;
    // The switch stays off between runs, so the same client refuses a second run before any batch.
    EXPECT_EQ(client.ComputeScores(lines.get(), false, &scores).code(), 1);
    EXPECT_EQ(client.calls_, 0);
  }
}

// Drops the chunks of the last line from the map, as a faulty subclass might.
class LosingClient : public MeanClient {
 public:
  using MeanClient::MeanClient;
  // Lets the base do the real run first and then edits the map. ComputeScores reaches this
  // override through the virtual call, so it joins the scores with entries missing.
  util::Status RunModelOnPixa(const Pixa* lines, std::vector<tf::Tensor>* outputs,
                              ChunkMap* chunk_map, int* batch_size,
                              const std::vector<int>* allowed) override {
    util::Status s = MeanClient::RunModelOnPixa(lines, outputs, chunk_map, batch_size, allowed);
    const int last = pixaGetCount(const_cast<Pixa*>(lines)) - 1;
    ChunkMap kept;
    for (const auto& c : *chunk_map) {
      if (c.first != last) kept.push_back(c);
    }
    *chunk_map = kept;
    return s;
  }
};

TEST(TensorLstmClientTest, LineCountMismatchAndMixedHeights) {
  testing::PixaPtr lines = LinePixa({20, 30}, 3, 8);
  TensorflowLstmClientSettings s = Settings();
  // Chunks of 10 split the lines into two and three pieces. Losing the last three leaves joined
  // scores for one line where two were given.
  s.set_chunk_width(10);
  LosingClient losing(s);
  LineScores scores;
  util::Status status = losing.ComputeScores(lines.get(), false, &scores);
  EXPECT_EQ(status.code(), 13);
  EXPECT_EQ(status.message(), "scores size mismatch");

  // Covers both ways of preparing input, whole lines and chunks. Either must refuse mixed heights
  // before the model is called.
  for (int chunk : {0, 10}) {
    testing::PixaPtr mixed = LinePixa({20, 30}, 3, 8, {3, 5});
    s.set_chunk_width(chunk);
    MeanClient client(s);
    status = client.ComputeScores(mixed.get(), false, &scores);
    EXPECT_EQ(status.code(), 3);
    EXPECT_EQ(status.message(), "line heights differ");
    EXPECT_EQ(client.calls_, 0);
  }
}

// A back end that gives a column fewer than its input frames: packed rows
// no longer hold the packed length, and a line of one column keeps none. A
// back end whose second batch scores another number of classes. And
// settings whose gap between packed chunks is no whole output column. Each
// is refused with the check it breaks, and no scores are handed out.
TEST(TensorLstmClientTest, OutputsThatDoNotFitThePlanAreRefused) {
  // The gap is in input frames, wide_call is -1 when no call is widened, and check is both the
  // expected message and the expected log text.
  struct Case {
    const char* what;
    std::vector<int> widths;
    bool pack;
    int chunk_width, frame_width, gap;
    bool drop_last_column;
    int wide_call;
    const char* check;
  };
  // Dropping a column leaves 99 per packed row of 100, and none for the one-column line. A gap of
  // 3 is whole input frames but not a multiple of the output width 4. Nine chunks of 90 cannot
  // share rows of 100, so they need more than one batch at size 4; five unchunked lines make
  // batches of 4 and 1. In both, call 1 brings the third class.
  const Case cases[] = {
      {"packed rows",
       {60, 30, 10},
       true,
       100,
       1,
       0,
       true,
       -1,
       "target_length == in_tensors.at(0).dim_size(0) / batch_size"},
      {"one-column line", {1}, false, 1, 1, 0, true, -1, "!current_joined_scores.empty()"},
      {"gap of three frames",
       {60, 30, 10},
       true,
       100,
       4,
       3,
       false,
       -1,
       "chunk_lengths.at(ind) % frame_width == 0"},
      {"packed batch of other classes",
       {90, 90, 90, 90, 90, 90, 90, 90, 90},
       true,
       100,
       1,
       0,
       false,
       1,
       "out.dim_size(1) == classes"},
      {"batch of other classes",
       {20, 30, 40, 50, 60},
       false,
       0,
       1,
       0,
       false,
       1,
       "out.dim_size(1) == classes"},
  };
  for (const Case& c : cases) {
    testing::PixaPtr lines = LinePixa(c.widths, 2, 4);
    TensorflowLstmClientSettings s = Settings();
    s.set_batch_size(4);
    s.set_chunk_width(c.chunk_width);
    s.set_frame_width(c.frame_width);
    s.set_pack_chunks(c.pack);
    s.set_chunk_gap(c.gap);
    MeanClient client(s);
    client.drop_last_column = c.drop_last_column;
    client.wide_call = c.wide_call;
    LineScores scores;
    android_log::Clear();
    const util::Status status = client.ComputeScores(lines.get(), false, &scores);
    EXPECT_EQ(status.code(), 13) << c.what;
    EXPECT_EQ(status.message(), c.check) << c.what;
    EXPECT_TRUE(scores.empty()) << c.what;
    const std::vector<std::string> errors = LogTexts(ANDROID_LOG_ERROR);
    // Searches the errors instead of comparing the whole list, so additional error lines do not
    // fail the case.
    EXPECT_NE(std::find(errors.begin(), errors.end(), c.check), errors.end()) << c.what;
  }
}

}  // namespace
}  // namespace scene
}  // namespace ocr
