// Runs kx_am's option code in a forked child, so every scenario starts from
// the settings the program had when it was loaded.
#ifndef TESTS_DAEMON_DAEMON_TEST_SUPPORT_H
#define TESTS_DAEMON_DAEMON_TEST_SUPPORT_H

#include <string>
#include <vector>

#include "child_process.h"
#include "daemon_options.h"

// An argument vector that getopt may permute and keep pointers into.
class Arguments {
 public:
  explicit Arguments(const std::vector<std::string> &args) : storage_{"kx_am"} {
    storage_.insert(storage_.end(), args.begin(), args.end());
    for (std::string &arg : storage_) pointers_.push_back(&arg[0]);
    pointers_.push_back(nullptr);
  }
  int argc() const { return (int)storage_.size(); }
  char **argv() { return pointers_.data(); }

 private:
  std::vector<std::string> storage_;
  std::vector<char *> pointers_;
};

inline int ProcessOptions(const std::vector<std::string> &args) {
  Arguments arguments(args);
  return process_options(arguments.argc(), arguments.argv());
}

inline std::string Joined(const std::vector<std::string> &args) {
  std::string text;
  for (const std::string &arg : args) text += (text.empty() ? "" : " ") + arg;
  return text;
}

inline void WriteFile(const std::string &path, const std::string &content) {
  FILE *fp = fopen(path.c_str(), "wb");
  ASSERT_NE(fp, nullptr) << path;
  fwrite(content.data(), 1, content.size(), fp);
  fclose(fp);
}

#endif
