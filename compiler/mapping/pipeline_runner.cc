/*
 * Simulates a pipeline along one dimension, step by step, to measure how many lines of each image
 * buffer must be held at once. A StageRunner plays the ordered buffer accesses of a stage, and a
 * BufferRunner owns the cursors and positions of a buffer and decides whether a read or write may
 * start. Stages affect one another through these shared buffer runners. Run advances the stages
 * until they block, then uses a dependency graph to choose a write to force. Build must come
 * first, then Run, and GetBufferStats gives the measured result.
 */
#include "compiler/mapping/pipeline_runner.h"

#include <algorithm>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "base/logging.h"
#include "base/math_helpers.h"
#include "compiler/analysis/buffer_access_utils.h"
#include "compiler/analysis/stage_cursor.h"
#include "compiler/representation/arithmetic.h"
#include "compiler/representation/graph.h"
#include "compiler/representation/pipeline.h"

namespace {

base::Range AxisRange(const base::ImageRegion& region, bool x_dimension) {
  return x_dimension ? region.XRange() : region.YRange();
}

// Length of the overlap of two ranges, 0 when they do not meet.
int32_t OverlapLength(const base::Range& a, const base::Range& b) {
  if (!a.Overlaps(b)) return 0;
  // Both ends are inclusive: 0..3 and 2..5 share 3 - 2 + 1 = 2 lines.
  return std::min(a.end, b.end) - std::max(a.start, b.start) + 1;
}

// Merges one value into a statistic kept as a range, so values from several steps or readers
// accumulate instead of replacing one another.
void Record(base::Range* range, int64_t value) {
  const int32_t v = base::CheckedInt32(value);
  range->Union(base::Range(v, v));
}

bool IsRead(BufferAccessType type) {
  return type == BUFFER_READ_START || type == BUFFER_READ_FINISH;
}

}  // namespace

// Tracks one buffer as a moving span of live lines, from the oldest line a reader still needs up
// to the line after the latest write. The accesses of a step come in pairs: the start tests and
// records, and the finish moves the position and the cursor.
class PipelineRunner::BufferRunner {
 public:
  BufferRunner(const PipelineBuffer* buffer, bool candidate, const base::Range& range)
      : buffer_(buffer), buffer_range_(range) {
    buffer_stats_.sliding_buffer_candidate = candidate;
  }

  const PipelineBuffer* buffer() const { return buffer_; }
  // Needs a write cursor; Build makes sure that a buffer with readers has one.
  const PipelineStage* writer_stage() const { return write_cursor_->stage(); }
  const PipelineStage* reader_stage(int32_t i) const { return read_cursors_.at(i)->stage(); }

  void SetWriteCursor(std::unique_ptr<StageCursor> cursor) {
    // A buffer has a single writer, so a second write cursor is fatal.
    CHECK(write_cursor_ == nullptr) << buffer_->DebugString();
    write_cursor_ = std::move(cursor);
    write_position_ = buffer_range_.start;
    // Taken from the cursor's first step and not updated later.
    buffer_stats_.write_lines = base::CheckedInt32(write_cursor_->access_range().length());
  }

  // Registers reader i and samples its window before any step has run. A 3-line window moving by 1
  // covers 0..2 and then 1..3, so it reads 3 lines and reuses 2.
  void AddReadCursor(std::unique_ptr<StageCursor> cursor, int32_t i) {
    Record(&buffer_stats_.reuse_lines,
           OverlapLength(cursor->access_range(), cursor->NextAccessRange()));
    Record(&buffer_stats_.read_lines, cursor->access_range().length());
    read_cursors_.emplace(i, std::move(cursor));
    read_positions_.emplace(i, buffer_range_.start);
  }

  // A stage that reads its own output needs no admission.
  bool IsReadOnlyByWriter() const {
    return read_cursors_.size() == 1 &&
           read_cursors_.begin()->second->stage() == write_cursor_->stage();
  }

  // Decides whether the writer's current step may start. Policy 0 wants every other reader to be
  // either waiting for this write or finished with the buffer, policy 1 is content with one such
  // reader, and policy 2 admits the write regardless. The early returns admit writes that cost no
  // extra lines or that have to happen first.
  bool CanWrite(int32_t write_policy) const {
    if (IsReadOnlyByWriter()) return true;
    if (write_policy == 2) {
      VLOG(3) << "  Force Write  : " << DebugString();
      return true;
    }
    const base::Range& write = write_cursor_->access_range();
    // A step wholly outside the buffer's range stores nothing in it.
    if (!write.Overlaps(buffer_range_)) return true;
    if (Growth() <= 0) return true;
    // Nothing has been written yet, so no reader could make progress by waiting.
    if (write_position_ == buffer_range_.start) return true;
    bool any = false;
    bool all = true;
    for (const auto& entry : read_cursors_) {
      if (entry.second->stage() == write_cursor_->stage()) continue;
      // A reader whose window ends before this write already has its lines and should read first
      // to release some. For a write of 4..7, a window ending at 4 waits for the write, while one
      // ending at 3 does not.
      if (Clamp(entry.second->access_range().end) >= write.start) {
        any = true;  // The reader waits for this write.
      } else {
        const bool done = read_positions_.at(entry.first) > buffer_range_.end;
        any = any || done;
        all = all && done;
      }
    }
    if (write_policy == 0 && all) return true;
    if (write_policy == 1 && any) {
      VLOG(3) << "  Force Write  : " << DebugString();
      return true;
    }
    VLOG(3) << "  Cannot write : " << DebugString();
    return false;
  }

  void OnWriteStart() {
    if (Growth() >= 1) {
      buffer_stats_.min_required_lines =
          base::CheckedInt32(int64_t{NextWriteLine()} - OldestNeededLine());
      VLOG(3) << "  Can write    : " << DebugString() << ", min_required_lines becomes "
              << buffer_stats_.min_required_lines;
    } else {
      VLOG(3) << "  Can write    : " << DebugString();
    }
  }

  void OnWriteFinish() {
    VLOG(3) << "  Write        : " << DebugString();
    // The position must be taken before the cursor advances, because NextWriteLine looks at the
    // current step.
    write_position_ = NextWriteLine();
    write_cursor_->Advance();
  }

  // A read may start once the last line it needs inside the buffer is written. The window's end is
  // clamped, as lines past the buffer are not going to be written: in a buffer of 0..31, a window
  // of 30..32 needs write position 32, not 33. A stage reading its own output is not held back,
  // since it would wait for itself.
  bool CanRead(int32_t i) const {
    const StageCursor& reader = *read_cursors_.at(i);
    if (reader.stage() == write_cursor_->stage()) return true;
    const int32_t e = reader.access_range().end;
    if (e < buffer_range_.start) return true;
    if (Clamp(e) < write_position_) return true;
    VLOG(3) << "  Cannot read " << i << ": " << DebugString();
    return false;
  }

  void OnReadStart(int32_t i) {
    const StageCursor& reader = *read_cursors_.at(i);
    const base::Range& r = reader.access_range();
    // The writer's cursor moves on when a write finishes, so its latest completed step is the
    // previous range. A stage reading its own output is compared with its current write step
    // instead.
    const base::Range source = reader.stage() == write_cursor_->stage()
                                   ? write_cursor_->access_range()
                                   : write_cursor_->PreviousAccessRange();
    // Windows that reach over a buffer edge are left out of the two statistics.
    if (r.start < buffer_range_.start || r.end > buffer_range_.end) return;
    const int32_t from_current = OverlapLength(r, source);
    // Splits the window by origin: reading 4..6 after a write of 6..7 takes 1 line from that write
    // and 2 from earlier ones.
    const int64_t from_previous = r.length() - from_current;
    Record(&buffer_stats_.lines_from_current, from_current);
    Record(&buffer_stats_.lines_from_prev, from_previous);
    VLOG(3) << "  Can read    : " << DebugString() << ", from current " << from_current
            << ", from previous " << from_previous;
  }

  void OnReadFinish(int32_t i) {
    VLOG(3) << "  Read " << i << "       : " << DebugString();
    // Must run before Advance, since it compares the current window with the next one.
    UpdateReadPosition(i);
    read_cursors_.at(i)->Advance();
  }

  void UpdateReadPosition(int32_t i) {
    const StageCursor& reader = *read_cursors_.at(i);
    const int64_t release =
        std::min(int64_t{reader.NextAccessRange().start} - 1, int64_t{reader.access_range().end});
    // A release point before the buffer frees nothing. It needs its own case, because clamping it
    // and adding 1 would release the first line.
    read_positions_[i] = release < buffer_range_.start ? buffer_range_.start
                                                       : Clamp(static_cast<int32_t>(release)) + 1;
  }

  // A finished writer has written the whole buffer; a finished reader has
  // released it.
  void FinishWrite() { write_position_ = buffer_range_.end + 1; }
  void FinishRead(int32_t i) { read_positions_[i] = buffer_range_.end + 1; }

  // Gives up sliding-buffer candidacy when a write must be forced.
  void DisableSlidingBuffer() {
    VLOG(3) << "  Disabling sliding buffer for " << buffer_->name() << "("
            << buffer_->program_buffer_name() << ")";
    // Holds for the call in Execute, as CheckSlidingBuffer fails for candidates only. Setting the
    // flag below makes that check pass from then on.
    CHECK(buffer_stats_.sliding_buffer_candidate);
    buffer_stats_.sliding_buffer_disabled = true;
  }

  // Lines the current write step would need beyond the requirement recorded so far; zero or less
  // means that the step fits. The sum is formed in 64 bits because the oldest line can be the
  // int32 maximum.
  int64_t Growth() const {
    return int64_t{NextWriteLine()} - OldestNeededLine() - buffer_stats_.min_required_lines;
  }

  std::string DebugString() const {
    // The write cursor may be null here, because Build prints buffers without a writer in its
    // checks.
    std::ostringstream os;
    const base::Range write =
        write_cursor_ != nullptr ? write_cursor_->access_range() : base::Range();
    os << buffer_->name() << ": wr(" << write_position_ << ")(" << write.start << ":" << write.end
       << "), ";
    for (const auto& entry : read_cursors_) {
      const base::Range& read = entry.second->access_range();
      os << "rd" << entry.first << "(" << read_positions_.at(entry.first) << ")(" << read.start
         << ":" << read.end << "), ";
    }
    return os.str();
  }

  const PipelineBuffer* buffer_;
  BufferStats buffer_stats_;
  base::Range buffer_range_;
  // Cursors are owned here, but the stage runners look at them too, so advancing one also changes
  // which iteration the stage sees for that access.
  std::unique_ptr<StageCursor> write_cursor_;
  std::map<int32_t, std::unique_ptr<StageCursor>> read_cursors_;
  // First line not yet written; it is one past the buffer's end once everything is written.
  int32_t write_position_ = 0;
  // For each reader index, the first line still needed. It has the same keys as read_cursors_.
  std::map<int32_t, int32_t> read_positions_;

 private:
  int32_t Clamp(int32_t v) const { return buffer_range_.Clamp(v); }

  // The write position after the current step, kept within start .. end + 1. For a buffer of
  // 0..31, a step ending at -1 gives 0 and a step ending at 33 gives 32.
  int32_t NextWriteLine() const {
    const base::Range& write = write_cursor_->access_range();
    if (write.end < buffer_range_.start) return buffer_range_.start;
    return Clamp(write.end) + 1;
  }

  int32_t OldestNeededLine() const {
    // Without readers this stays at the maximum; Build rejects a written buffer that has none.
    int32_t oldest = std::numeric_limits<int32_t>::max();
    for (const auto& entry : read_positions_) oldest = std::min(oldest, entry.second);
    return oldest;
  }
};

// Plays a stage as repeated passes over its access list, one pass per iteration. A blocked access
// keeps its position, so the next call of Run resumes there.
class PipelineRunner::StageRunner {
 public:
  struct Access {
    BufferRunner* buffer_runner;
    BufferAccessType type;
    // Build passes 0 for writes, where the index is not used.
    int32_t reader_index;

    bool IsRead() const { return ::IsRead(type); }
  };

  StageRunner(PipelineRunner* runner, PipelineStage* stage, const base::Range& range)
      : runner_(runner), stage_(stage), stage_range_(range) {}

  PipelineStage* stage() const { return stage_; }
  // The position test matters together with the iteration: the last pass is complete only when the
  // list has wrapped round to its beginning.
  bool IsDone() const { return current_iteration_ > max_iteration_ && position_ == 0; }
  const Access& CurrentAccess() const { return accesses_.at(position_); }

  StageCursor* CursorOf(const Access& access) const {
    if (access.IsRead()) return access.buffer_runner->read_cursors_.at(access.reader_index).get();
    return access.buffer_runner->write_cursor_.get();
  }

  // The buffer runner must already hold the matching cursor, because the access is resolved
  // through CursorOf here.
  void AddAccess(BufferRunner* buffer_runner, BufferAccessType type, int32_t i) {
    const Access access{buffer_runner, type, i};
    VLOG(3) << "  Adding access: " << AccessText(access);
    accesses_.push_back(access);
    const StageCursor& c = *CursorOf(access);
    current_iteration_ = std::min(current_iteration_, c.iteration());
    // Steps left until the position covers the stage's end, rounded up. From iteration 0 with
    // position end 3 and stride 4, a stage ending at 31 has its last iteration at 7, and one
    // ending at 32 at 8.
    const int64_t last =
        int64_t{c.iteration()} +
        representation::CeilDiv(int64_t{stage_range_.end} - c.position().end, c.stride());
    max_iteration_ = std::max(max_iteration_, base::CheckedInt32(last));
  }

  // Executes accesses from the saved position and returns whether any progress was made. Under
  // policy 0 it goes on until an access blocks, the stage is done or an executed access brings it
  // back to its starting position. Under a forcing policy it stops after one executed access, so
  // that no more is forced than needed.
  bool Run(int32_t write_policy) {
    VLOG(3) << "Running " << stage_->name() << ": cur iter " << current_iteration_ << ", max iter "
            << max_iteration_ << ", cur pos " << position_ << ", write_policy " << write_policy;
    const int32_t start = position_;
    bool advanced = false;
    while (true) {
      const Access& access = accesses_[position_];
      const int32_t access_iteration = CursorOf(access)->iteration();
      // A cursor behind the current iteration could not be matched again, so its access would be
      // lost.
      CHECK_GE(access_iteration, current_iteration_) << stage_->name();
      if (access_iteration > current_iteration_) {
        // The access belongs to a later step.
        NextPosition();
        continue;
      }
      if (!Execute(access, write_policy)) return advanced;
      NextPosition();
      if (IsDone()) {
        // The last window may stop short of the buffer's end. Marking the buffers fully written
        // and released keeps their other stages from waiting for steps that will not come.
        for (const Access& a : accesses_) {
          if (a.type == BUFFER_WRITE_FINISH) a.buffer_runner->FinishWrite();
          if (a.type == BUFFER_READ_FINISH) a.buffer_runner->FinishRead(a.reader_index);
        }
        return true;
      }
      advanced = true;
      if (write_policy != 0 || position_ == start) return true;
    }
  }

  // The growth a blocked write would cause (0 for a read): among deadlocked
  // stages the one whose write grows its buffer least is forced first.
  int64_t GrowthKey() const {
    const Access& access = CurrentAccess();
    if (access.IsRead()) return 0;
    // Negative growth counts as 0, so writes that fit tie with reads.
    return std::max<int64_t>(0, access.buffer_runner->Growth());
  }

  // The sliding-buffer constraint: a sliding buffer keeps only a window that
  // moves with its writer, so every reader still running must be waiting on
  // a buffer of the same writer.
  bool CheckSlidingBuffer(const BufferRunner& buffer_runner) const {
    const BufferStats& stats = buffer_runner.buffer_stats_;
    // A buffer that is no candidate, or has lost its candidacy, has no such constraint.
    if (!stats.sliding_buffer_candidate || stats.sliding_buffer_disabled) return true;
    const PipelineBuffer* buffer = buffer_runner.buffer();
    const PipelineStage* writer = buffer->GetUniqueWriter();
    for (const PipelineStage* reader : buffer->readers()) {
      if (reader == writer) continue;
      const StageRunner* reader_runner = runner_->FindStageRunner(reader);
      if (reader_runner->IsDone()) continue;
      const Access& reader_access = reader_runner->CurrentAccess();
      const PipelineBuffer* waited = reader_access.buffer_runner->buffer();
      // Writers are compared rather than buffers, so a reader waiting on another output of the
      // same writer also passes.
      if (waited->GetUniqueWriter() != writer) {
        VLOG(3) << "  Sliding buffer check failed for " << buffer->name() << ": Reader "
                << reader->name() << " waiting for " << waited->name();
        return false;
      }
      // The buffer waited on is written by the writer, which is a different stage, so the reader
      // can only be reading it.
      CHECK(reader_access.IsRead());
    }
    return true;
  }

  std::string AccessText(const Access& access) const {
    std::ostringstream os;
    os << access.buffer_runner->buffer()->name();
    switch (access.type) {
      case BUFFER_READ_START:
        os << ":read_start:" << access.reader_index;
        break;
      case BUFFER_READ_FINISH:
        os << ":read_finish:" << access.reader_index;
        break;
      case BUFFER_WRITE_START:
        os << ":write_start";
        break;
      case BUFFER_WRITE_FINISH:
        os << ":write_finish";
        break;
    }
    os << ", " << *CursorOf(access);
    return os.str();
  }

 private:
  void NextPosition() {
    if (++position_ == static_cast<int32_t>(accesses_.size())) {
      position_ = 0;
      ++current_iteration_;
    }
  }

  // Performs one access, or returns false and leaves the state for a later retry. Start accesses
  // can be refused; finish accesses succeed, because their start was admitted before.
  bool Execute(const Access& access, int32_t write_policy) {
    BufferRunner* b = access.buffer_runner;
    switch (access.type) {
      case BUFFER_READ_START:
        if (!b->CanRead(access.reader_index)) return false;
        b->OnReadStart(access.reader_index);
        return true;
      case BUFFER_READ_FINISH:
        b->OnReadFinish(access.reader_index);
        return true;
      case BUFFER_WRITE_START:
        if (!CheckSlidingBuffer(*b)) {
          // Policies 0 and 1 respect the sliding-buffer constraint. Policy 2 gives it up, and
          // CanWrite then admits the write, so candidacy is not lost for a write that is refused.
          if (write_policy < 2) return false;
          b->DisableSlidingBuffer();
        }
        if (!b->CanWrite(write_policy)) return false;
        b->OnWriteStart();
        return true;
      case BUFFER_WRITE_FINISH:
        b->OnWriteFinish();
        return true;
    }
    return false;
  }

  PipelineRunner* runner_;
  PipelineStage* stage_;
  base::Range stage_range_;
  int32_t position_ = 0;
  // The two starting values are crossed, so a stage that gets no accesses counts as done from the
  // beginning.
  int32_t current_iteration_ = std::numeric_limits<int32_t>::max();
  int32_t max_iteration_ = std::numeric_limits<int32_t>::min();
  std::vector<Access> accesses_;
};

PipelineRunner::PipelineRunner(const Pipeline& pipeline) : pipeline_(pipeline) {}

PipelineRunner::~PipelineRunner() = default;

// Creates the stage runners and buffer runners before the accesses, since linking an access needs
// both. Stages and buffers without image data along the way are left out. The final checks
// establish what the simulation relies on.
std::unique_ptr<PipelineRunner> PipelineRunner::Build(
    const Pipeline& pipeline, const std::set<const PipelineBuffer*>& candidates, bool x_dimension) {
  VLOG(2) << "Build pipeline runner: x_dimension " << (x_dimension ? 1 : 0);
  std::unique_ptr<PipelineRunner> runner(new PipelineRunner(pipeline));
  for (PipelineStage* stage : pipeline.topological_order()) {
    if (!stage->HasImageInputBuffer() && !stage->HasImageOutputBuffer()) continue;
    runner->stage_map_.emplace(
        stage, std::make_unique<StageRunner>(runner.get(), stage,
                                             AxisRange(stage->image_region(), x_dimension)));
  }
  for (const PipelineBuffer* buffer : pipeline.buffers()) {
    if (!buffer->IsImageBuffer()) continue;
    runner->buffer_map_.emplace(
        buffer, std::make_unique<BufferRunner>(buffer, candidates.count(buffer) > 0,
                                               AxisRange(buffer->image_region(), x_dimension)));
  }
  for (PipelineStage* stage : pipeline.topological_order()) {
    StageRunner* stage_runner = runner->FindStageRunnerOrNull(stage);
    if (stage_runner == nullptr) continue;
    VLOG(3) << "Initialize access map for " << stage->name();
    // The order of this list becomes the order of execution. A start creates the cursor that its
    // finish shares, so it has to come before the finish.
    for (const analysis::BufferAccessPair& pair : analysis::BufferAccessList(stage, x_dimension)) {
      const auto it = runner->buffer_map_.find(pair.buffer);
      if (it == runner->buffer_map_.end()) continue;
      BufferRunner* buffer_runner = it->second.get();
      const PipelineBuffer* buffer = pair.buffer;
      switch (pair.type) {
        case BUFFER_READ_START: {
          const int32_t i = buffer->GetReaderIndex(stage);
          buffer_runner->AddReadCursor(CreateReadCursor(x_dimension, stage, buffer, false), i);
          stage_runner->AddAccess(buffer_runner, BUFFER_READ_START, i);
          break;
        }
        case BUFFER_READ_FINISH:
          stage_runner->AddAccess(buffer_runner, BUFFER_READ_FINISH, buffer->GetReaderIndex(stage));
          break;
        case BUFFER_WRITE_START:
          buffer_runner->SetWriteCursor(CreateWriteCursor(x_dimension, stage, buffer, false));
          stage_runner->AddAccess(buffer_runner, BUFFER_WRITE_START, 0);
          break;
        case BUFFER_WRITE_FINISH:
          stage_runner->AddAccess(buffer_runner, BUFFER_WRITE_FINISH, 0);
          break;
      }
    }
  }
  for (const PipelineBuffer* buffer : pipeline.buffers()) {
    const auto it = runner->buffer_map_.find(buffer);
    if (it == runner->buffer_map_.end()) continue;
    const BufferRunner* buffer_runner = it->second.get();
    // A buffer has a writer and at least one reader, or neither; a half-connected one is fatal.
    if (buffer_runner->write_cursor_ != nullptr) {
      CHECK_GT(buffer_runner->read_cursors_.size(), 0) << buffer_runner->DebugString();
    } else {
      CHECK_EQ(buffer_runner->read_cursors_.size(), 0) << buffer_runner->DebugString();
    }
    // The dependency graph and the admission tests walk readers 0 .. n - 1:
    // a reader stage without a read start would leave a gap there.
    int32_t expected = 0;
    for (const auto& entry : buffer_runner->read_cursors_) {
      CHECK_EQ(entry.first, expected) << "reader indices of " << buffer->DebugString()
                                      << " are not 0 .. n - 1: " << buffer_runner->DebugString();
      ++expected;
    }
  }
  return runner;
}

PipelineRunner::StageRunner* PipelineRunner::FindStageRunnerOrNull(
    const PipelineStage* stage) const {
  const auto it = stage_map_.find(stage);
  return it == stage_map_.end() ? nullptr : it->second.get();
}

PipelineRunner::StageRunner* PipelineRunner::FindStageRunner(const PipelineStage* stage) const {
  StageRunner* stage_runner = FindStageRunnerOrNull(stage);
  CHECK(stage_runner != nullptr) << "no stage runner for " << stage->DebugString();
  return stage_runner;
}

// Alternates between free running and breaking deadlocks. As long as some stage advances under
// policy 0, nothing is forced; after one forced step the loop returns to policy 0.
void PipelineRunner::Run() {
  VLOG(2) << "Running pipeline runner:";
  std::vector<StageRunner*> targets;
  for (PipelineStage* stage : pipeline_.topological_order()) {
    StageRunner* stage_runner = FindStageRunnerOrNull(stage);
    if (stage_runner == nullptr) continue;
    VLOG(3) << "Adding target stage " << stage->name();
    targets.push_back(stage_runner);
  }
  while (true) {
    const bool finished =
        std::all_of(targets.begin(), targets.end(), [](const StageRunner* target) {
          // Input transfers need not finish: once the other stages are done, their remaining lines
          // have no reader left to serve.
          return target->IsDone() || target->stage()->IsInputDmaStage();
        });
    if (finished) return;
    if (AdvanceStages(targets, 0)) continue;
    std::unique_ptr<Graph> graph = BuildDependencyGraph(targets);
    VLOG(3) << "No stage advanced! " << graph->DebugString();
    const std::vector<std::vector<PipelineStage*>> scc_list =
        graph->FindStronglyConnectedComponents();
    CHECK(!scc_list.empty());
    if (VLOG_IS_ON(3)) {
      for (const std::vector<PipelineStage*>& component : scc_list) {
        std::string text = "SCC:";
        for (const PipelineStage* stage : component) text += " " + stage->name();
        VLOG(3) << text;
      }
    }
    bool advanced = false;
    // The milder policy is tried on every component before the stronger one is tried on any, so a
    // write that no reader is waiting for is forced last.
    for (int32_t write_policy = 1; write_policy <= 2 && !advanced; ++write_policy) {
      for (const std::vector<PipelineStage*>& component : scc_list) {
        std::vector<StageRunner*> sorted;
        for (const PipelineStage* stage : component) sorted.push_back(FindStageRunner(stage));
        // Being stable, the sort keeps the component's order among equal growths.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const StageRunner* a, const StageRunner* b) {
                           return a->GrowthKey() < b->GrowthKey();
                         });
        if (AdvanceStages(sorted, write_policy)) {
          advanced = true;
          break;
        }
      }
    }
    CHECK(advanced) << "Deadlock in pipeline runner!";
  }
}

bool PipelineRunner::AdvanceStages(const std::vector<StageRunner*>& stages, int32_t write_policy) {
  VLOG(3) << "\nRunning pipeline: write policy " << write_policy;
  bool advanced = false;
  for (StageRunner* stage_runner : stages) {
    if (stage_runner->IsDone()) continue;
    // Run has to be the left operand; the other way round, stages after the first success would
    // lose their turn.
    advanced = stage_runner->Run(write_policy) || advanced;
    if (write_policy != 0 && advanced) return true;
  }
  return advanced;
}

// Builds a graph whose edges lead from a blocked stage to the stage it waits for, so a cycle is a
// deadlock. Finished stages stay as vertices without outgoing edges.
std::unique_ptr<Graph> PipelineRunner::BuildDependencyGraph(
    const std::vector<StageRunner*>& targets) {
  VLOG(3) << "Build dependency graph";
  std::vector<PipelineStage*> vertices;
  for (const StageRunner* target : targets) vertices.push_back(target->stage());
  auto graph = std::make_unique<Graph>(vertices);
  for (const StageRunner* target : targets) {
    if (target->IsDone()) continue;
    PipelineStage* s = target->stage();
    const StageRunner::Access& current_access = target->CurrentAccess();
    // Run calls this only after no stage advanced under policy 0, so each unfinished stage stands
    // at a refused access, which must be a start.
    CHECK(current_access.type == BUFFER_READ_START || current_access.type == BUFFER_WRITE_START);
    const BufferRunner& b = *current_access.buffer_runner;
    if (current_access.type == BUFFER_READ_START) {
      PipelineStage* w = const_cast<PipelineStage*>(b.writer_stage());
      VLOG(3) << "  adding reader to writer edge: " << s->name() << " -> " << w->name();
      graph->AddEdge(s, w);
      continue;
    }
    const int32_t num_readers = static_cast<int32_t>(b.read_positions_.size());
    for (int32_t i = 0; i < num_readers; ++i) {
      PipelineStage* r = const_cast<PipelineStage*>(b.reader_stage(i));
      // A reader that can already read is one the writer waits for, as its read may release lines.
      // A reader that cannot read gets an edge only if the sliding-buffer constraint holds the
      // write back.
      if (b.CanRead(i)) {
        VLOG(3) << "  adding writer to reader edge: " << s->name() << " -> " << r->name();
        graph->AddEdge(s, r);
      } else if (!target->CheckSlidingBuffer(b)) {
        VLOG(3) << "  adding writer to reader edge (sb): " << s->name() << " -> " << r->name();
        graph->AddEdge(s, r);
      }
    }
  }
  return graph;
}

// Fatal for a buffer without a runner, such as a non-image one. The reference points into this
// runner and must not outlive it. Line counts per step are set by Build; the line requirement is
// measured by Run.
const BufferStats& PipelineRunner::GetBufferStats(const PipelineBuffer* buffer) const {
  CHECK(buffer_map_.count(buffer));
  return buffer_map_.at(buffer)->buffer_stats_;
}
