// Elapsed-time lines collected by the HDR driver.
#ifndef IMAGE_TIMING_TABLE_H_
#define IMAGE_TIMING_TABLE_H_

#include <mutex>
#include <string>
#include <vector>

namespace tavik {

// Seconds since this function's first call in the process.
double ElapsedSeconds();

// A list of timing lines; safe to append to from any thread.
class TimingTable {
 public:
  // Appends "%-60s %7.2f ms" with the label and the milliseconds since
  // `start_seconds` (an ElapsedSeconds value). An empty label adds nothing.
  void AddElapsedLine(const std::string& label, double start_seconds);
  std::vector<std::string> Lines() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace tavik

#endif  // IMAGE_TIMING_TABLE_H_
