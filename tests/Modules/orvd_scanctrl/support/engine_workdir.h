// A scratch working directory for the engine manager: made current for the
// fixture's lifetime, with pattern files made like keld_ptn makes them,
// custom-list files written from a table, an engines.xml, and profiles
// turned into configuration infos through a configuration manager.
#ifndef TESTS_MODULES_ORVD_SCANCTRL_SUPPORT_ENGINE_WORKDIR_H
#define TESTS_MODULES_ORVD_SCANCTRL_SUPPORT_ENGINE_WORKDIR_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "log_capture.h"
#include "orvd_am_config.h"
#include "record_log_lines.h"
#include "scratch_dir.h"
#include "sctrl_config_mgr.h"
#include "sctrl_module.h"

namespace engine_workdir {

// One entry of a custom-list file (the 64-byte layout the agent bridge writes).
struct ListEntry {
  uint32_t filter_crc;
  uint32_t action;
  std::string sha1_hex;  // 40 hex digits
  std::string name;      // at most 16 characters
};

// A "sig" record of a pattern source.
std::string SigLine(const std::string &name, const std::string &bytes, const std::string &major = "Virus");
// A "sig" record with its default actions and flags ("-", or "c" cleanable).
std::string ActionSigLine(const std::string &name, const std::string &bytes, const std::string &major,
                          int first, int second, const std::string &flags = "-");

class WorkDir {
 public:
  WorkDir();
  ~WorkDir();
  WorkDir(const WorkDir &) = delete;
  WorkDir &operator=(const WorkDir &) = delete;

  bool entered() const { return inside_.entered(); }
  const std::string &path() const { return dir_.path(); }

  // "<prefix><NNN>" from the records (header "KELDPTN 1 major build" added).
  void WritePattern(const std::string &prefix, int number, const std::string &records,
                    uint32_t major = 1, uint32_t build = 0);
  // A file of that name that the engine refuses to read.
  void WriteBrokenPattern(const std::string &prefix, int number);
  // The count (declared_count, or the number of entries when negative is not
  // asked for) followed by the entries; count_bytes below 4 cuts the count.
  void WriteList(const std::string &file, const std::vector<ListEntry> &entries,
                 int64_t declared_count = INT64_MIN, size_t count_bytes = 4);
  // An engines.xml with an entry for the scan engine library.
  void WriteEnginesXml();
  // The version attribute of the scan engine's entry in engines.xml.
  std::string EngineVersionInXml() const;
  std::vector<std::string> PatternInfoLines() const;

  // The configuration info of a profile made from the defaults and changed
  // by edit; owned by the fixture's configuration manager.
  scanctrl_am_config_info_t *Profile(const std::function<void(orvd_am_config *)> &edit = nullptr);
  scanctrl_am_config_manager_t *configs() const { return configs_; }

 private:
  ScratchDir dir_{"sctrl_engine"};
  ScopedCurrentDir inside_{dir_.path()};
  scanctrl_am_config_manager_t *configs_;
};

// True when a captured line's own text is exactly the text.
inline bool Logged(const LogCapture &log, const std::string &text) {
  for (const std::string &t : logged_texts(log.messages()))
    if (t == text) return true;
  return false;
}

// Sets a profile's owned text field.
void SetText(char **field, const char *text);

// Module-init resolvers under which no cloud-query library is found: no
// linked entry, the library does not open, its symbol is missing.
extern const sctrl_pluv_resolvers kNoCloud;

}  // namespace engine_workdir

#endif
