// A fresh directory for one test's files under $TEST_TMPDIR (else $TMPDIR,
// else /tmp), removed with everything in it when the object goes: a test that
// made files for a model or a data directory leaves nothing behind, however
// it ends short of a crash. The name is unique (mkdtemp), so a later run that
// happens to get the same pid never sees an earlier run's files. Held as a
// function-local static, one serves a test program's free helpers and goes
// at exit.
#ifndef UTIL_TESTING_SCRATCH_DIR_H_
#define UTIL_TESTING_SCRATCH_DIR_H_

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace util {

class ScratchDir {
 public:
  // `prefix` names the directory's owner: "<tmp>/<prefix>XXXXXX". Empty
  // path() when it cannot be made.
  explicit ScratchDir(const std::string& prefix) : owner_(getpid()) {
    std::string pattern = Root() + "/" + prefix + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) != nullptr) path_ = name.data();
  }
  ~ScratchDir() {
    // A forked child (a death test's) that runs exit handlers must not take
    // the directory away from the parent that is still using it.
    if (path_.empty() || getpid() != owner_) return;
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
  static std::string Root() {
    for (const char* var : {"TEST_TMPDIR", "TMPDIR"}) {
      const char* dir = getenv(var);
      if (dir != nullptr && *dir != '\0') return dir;
    }
    return "/tmp";
  }

  pid_t owner_;
  std::string path_;
};

}  // namespace util

#endif  // UTIL_TESTING_SCRATCH_DIR_H_
