// A fresh directory under /tmp for one test, removed with everything in it
// afterwards; whole-file reads and writes; and a guard that makes a
// directory the current one for its lifetime.
#ifndef TESTS_SUPPORT_SCRATCH_DIR_H
#define TESTS_SUPPORT_SCRATCH_DIR_H

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

class ScratchDir {
 public:
  explicit ScratchDir(const char *prefix = "kx_test") {
    std::string pattern = std::string("/tmp/") + prefix + "_XXXXXX";
    const char *made = mkdtemp(&pattern[0]);
    path_ = made != nullptr ? made : "";
  }
  ~ScratchDir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;

  const std::string &path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The whole file; "" when it cannot be read.
inline std::string ReadWholeFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteWholeFile(const std::string &path, const std::string &content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Changes into a directory and back to the previous one.
class ScopedCurrentDir {
 public:
  explicit ScopedCurrentDir(const std::string &dir) {
    char *cwd = getcwd(nullptr, 0);
    saved_ = cwd != nullptr ? cwd : "/";
    free(cwd);
    entered_ = chdir(dir.c_str()) == 0;
  }
  ~ScopedCurrentDir() {
    if (chdir(saved_.c_str()) != 0) abort();
  }
  ScopedCurrentDir(const ScopedCurrentDir &) = delete;
  ScopedCurrentDir &operator=(const ScopedCurrentDir &) = delete;

  bool entered() const { return entered_; }

 private:
  std::string saved_;
  bool entered_ = false;
};

#endif
