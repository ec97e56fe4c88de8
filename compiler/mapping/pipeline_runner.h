// Simulates, along one axis, the order in which the stages of a pipeline
// write and read the lines of their image buffers, and records per buffer
// how many lines must be held at once and how reads split between the
// newest write and older ones. The line-buffer size calculator builds one
// runner per axis and pass. A runner reads the pipeline and changes nothing.
//
// Each stage executes its access list (analysis::BufferAccessList) step by
// step while the buffers admit the accesses; a write is admitted when it does
// not grow its buffer beyond what it must hold anyway. When no stage moves,
// the strongly connected components of the blocked stages are forced
// forward (write policy 1, then 2); a pipeline that cannot move even then is
// fatal "Check failed: advanced " "Deadlock in pipeline runner!".
// Verbose level 2 logs the phases, level 3 every step.
#ifndef COMPILER_MAPPING_PIPELINE_RUNNER_H_
#define COMPILER_MAPPING_PIPELINE_RUNNER_H_

#include <cstdint>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "base/range.h"

class Graph;
class Pipeline;
class PipelineBuffer;
class PipelineStage;

// Line statistics of one buffer along the runner's axis. The ranges are
// {minimum, maximum} pairs of the values seen, (0, -1) while none was.
struct BufferStats {
  // The most lines the buffer had to hold at once.
  int32_t min_required_lines = 0;
  // The length of the writer's access at its first step.
  int32_t write_lines = 0;
  bool sliding_buffer_candidate = false;
  // A write had to be forced against the sliding-buffer constraint.
  bool sliding_buffer_disabled = false;
  base::Range read_lines;
  base::Range reuse_lines;
  base::Range lines_from_current;
  base::Range lines_from_prev;
};

class PipelineRunner {
 public:
  class StageRunner;
  class BufferRunner;

  ~PipelineRunner();
  PipelineRunner(const PipelineRunner&) = delete;
  PipelineRunner& operator=(const PipelineRunner&) = delete;

  // A runner over `pipeline` (not owned; it must outlive the runner and not
  // change meanwhile) along x (true) or y. `candidates` are the buffers
  // treated as sliding buffers. Fatal when an image buffer has a writer but
  // no reader or the reverse, two writing stages, or readers whose indices
  // are not exactly 0 .. n - 1.
  static std::unique_ptr<PipelineRunner> Build(const Pipeline& pipeline,
                                               const std::set<const PipelineBuffer*>& candidates,
                                               bool x_dimension);

  // Simulates to the end.
  void Run();

  // The statistics of an image buffer; fatal "Check failed: buffer_map_.count(buffer) "
  // for any other buffer.
  const BufferStats& GetBufferStats(const PipelineBuffer* buffer) const;

 private:
  explicit PipelineRunner(const Pipeline& pipeline);

  bool AdvanceStages(const std::vector<StageRunner*>& stages, int32_t write_policy);
  std::unique_ptr<Graph> BuildDependencyGraph(const std::vector<StageRunner*>& targets);
  // The stage's runner; null (OrNull) or fatal when it has none.
  StageRunner* FindStageRunnerOrNull(const PipelineStage* stage) const;
  StageRunner* FindStageRunner(const PipelineStage* stage) const;

  const Pipeline& pipeline_;
  std::unordered_map<const PipelineStage*, std::unique_ptr<StageRunner>> stage_map_;
  std::unordered_map<const PipelineBuffer*, std::unique_ptr<BufferRunner>> buffer_map_;
};

#endif  // COMPILER_MAPPING_PIPELINE_RUNNER_H_
