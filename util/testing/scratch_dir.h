// A fresh directory for one test's files under $TMPDIR (or /tmp), removed
// with everything in it when the object goes: a test that made files for a
// model or a data directory leaves nothing behind, however it ends short of
// a crash.
#ifndef UTIL_TESTING_SCRATCH_DIR_H_
#define UTIL_TESTING_SCRATCH_DIR_H_

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace util {

class ScratchDir {
 public:
  // `prefix` names the directory's owner: "<TMPDIR>/<prefix>XXXXXX". Empty
  // path() when it cannot be made.
  explicit ScratchDir(const std::string& prefix) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" +
                          prefix + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) != nullptr) path_ = name.data();
  }
  ~ScratchDir() {
    if (path_.empty()) return;
    // Depth first, links as links: nothing outside the directory is touched.
    nftw(
        path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); },
        16, FTW_DEPTH | FTW_PHYS);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // `name` inside the directory.
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace util

#endif  // UTIL_TESTING_SCRATCH_DIR_H_
