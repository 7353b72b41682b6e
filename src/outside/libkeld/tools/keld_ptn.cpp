// keld_ptn: makes a pattern file from a source (adding the end line) and
// checks one.
//   keld_ptn make SOURCE OUT
//   keld_ptn check FILE
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "pattern_file.h"

namespace {

// Exit code 2 marks a wrong command line; Make and Check return 1 when the work itself fails.
int Usage() {
  std::fprintf(stderr, "usage: keld_ptn make SOURCE OUT\n       keld_ptn check FILE\n");
  return 2;
}

// Reads the whole file into memory in binary mode, so no byte is translated. An empty file gives
// an empty string and success.
bool ReadFile(const char *path, std::string *out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  *out = text.str();
  return static_cast<bool>(in) || in.eof();
}

// Writes beside the target and renames it into place, so that a reader
// never sees a half-written pattern file.
bool WriteFile(const char *path, const std::string &data) {
  // The temporary lies in the target's directory, so the rename stays within one file system, as
  // it must to replace the file in one step.
  std::string temporary = std::string(path) + ".tmp";
  // A leftover temporary is truncated and reused. O_NOFOLLOW makes the open fail if that name is a
  // symbolic link.
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t written = 0;
  // write may take only part of the data, so the loop continues from the count reached. An
  // interrupted call is simply repeated.
  while (written < data.size()) {
    ssize_t n = write(fd, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      unlink(temporary.c_str());
      return false;
    }
    written += static_cast<size_t>(n);
  }
  // close can report a late write error, and the || then skips the rename, so the old target stays
  // in place.
  if (close(fd) != 0 || rename(temporary.c_str(), path) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

int Make(const char *source_path, const char *out_path) {
  std::string source;
  if (!ReadFile(source_path, &source)) {
    std::fprintf(stderr, "keld_ptn: cannot read %s\n", source_path);
    return 1;
  }
  std::string file;
  std::string error;
  // The result is built in memory first, so a source that is refused leaves the output path
  // untouched.
  if (keld::MakePatternFile(source, &file, &error) != 0) {
    std::fprintf(stderr, "keld_ptn: %s: %s\n", source_path, error.c_str());
    return 1;
  }
  if (!WriteFile(out_path, file)) {
    std::fprintf(stderr, "keld_ptn: cannot write %s: %s\n", out_path, std::strerror(errno));
    return 1;
  }
  return 0;
}

// Parses the file completely and prints the counts only if that succeeds; otherwise the parser's
// message goes to stderr.
int Check(const char *path) {
  std::string data;
  if (!ReadFile(path, &data)) {
    std::fprintf(stderr, "keld_ptn: cannot read %s\n", path);
    return 1;
  }
  keld::PatternContent content;
  std::string error;
  if (keld::ParsePatternFile(data.data(), data.size(), &content, &error) != 0) {
    std::fprintf(stderr, "keld_ptn: %s: %s\n", path, error.c_str());
    return 1;
  }
  std::printf("%s: major %u build %u, %zu sig, %zu sha1, %zu white\n", path, content.major,
              content.build, content.signatures.size(), content.hashes.size(),
              content.whites.size());
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 4 && std::strcmp(argv[1], "make") == 0) return Make(argv[2], argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "check") == 0) return Check(argv[2]);
  return Usage();
}
