// Helpers of the scan engine tests: a scratch pattern directory, pattern
// files made like keld_ptn makes them, the standard test file built at run
// time, and a process-file callback that records what it is told.
#ifndef TESTS_OUTSIDE_LIBKELD_KELD_FIXTURE_H
#define TESTS_OUTSIDE_LIBKELD_KELD_FIXTURE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "keld.h"

namespace keld_fixture {

// The standard antivirus test file. It is kept reversed and masked so that
// no copy of it lies in the tree.
std::string TestFileText();

// A directory under the build's temporary area, removed with its files.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;
  const std::string &path() const { return path_; }
  std::string File(const std::string &name) const { return path_ + "/" + name; }
  // Writes a file (mode 0644) and returns its path.
  std::string Write(const std::string &name, const std::string &data) const;

 private:
  std::string path_;
};

// A pattern file from source records (the header line is added:
// "KELDPTN 1 major build"); fails the test when the source is refused.
std::string MakePattern(const std::string &records, uint32_t major = 1, uint32_t build = 0);

// A "sig" line.
std::string SigLine(const std::string &name, const std::string &bytes_hex, int level = 0,
                    const std::string &major = "Virus", const std::string &flags = "-",
                    const std::string &offset = "*", const std::string &max_size = "");
std::string Hex(const std::string &bytes);
std::string Sha1Hex(const std::string &data);

// What one process-file call reported.
struct Report {
  int time = 0;
  int action = 0;
  int status = 0;
  int layer = 0;
  std::string names;  // NameInArchive of levels 1..layer joined by "|"
  int type = -1;      // of the object's own level
  int subtype = -1;
  std::string virus;
  int level = 0;
  struct Node {
    int kind;
    std::string long_name;
    std::string sha1_hex;
    int list_action;
  };
  std::vector<Node> nodes;
};

// Reports of the callback below go into the vector handed as user data;
// the return value of every call is the vector's `answer`.
struct Recorder {
  std::vector<Report> reports;
  int answer = 0;
  // Member actions: at time 1 a detected member (layer above 0) gets
  // *action = member_action unless it is -1; at time 2 the callback returns
  // time2_answer, with *action = time2_action unless that is -1.
  int member_action = -1;
  int time2_answer = 0;
  int time2_action = -1;
};
int RecordingCallback(EZHANDLE context, EZPFCB *pfcb, int time, int *action);

// A master handle with the directory's main pattern loaded, and a child of it
// sharing the patterns; both quit at the end.
class Engine {
 public:
  explicit Engine(const std::string &pattern_dir, const char *prefix = "kpf$zrq.");
  ~Engine();
  EZHANDLE master() const { return master_; }
  int load_rc() const { return load_rc_; }
  // Scans the path through a fresh child of the master.
  int ScanPath(const std::string &path, Recorder *recorder);
  int ScanResource(EZRESOURCE *resource, Recorder *recorder);

 private:
  int Scan(const EZSCANRESOURCE &target, Recorder *recorder);
  EZHANDLE master_ = 0;
  int load_rc_ = 0;
};

// Loads a custom list of (sha1 bytes, name, action) entries onto the handle.
struct ListEntry {
  std::string sha1_hex;
  std::string name;
  uint32_t action;
};
int LoadList(EZHANDLE handle, uint16_t type, const std::vector<ListEntry> &entries);

}  // namespace keld_fixture

#endif
