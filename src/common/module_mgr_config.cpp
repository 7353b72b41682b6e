// Per-module settings taken from each module's argument string
// ("key=value,key=value").
#include <string.h>

#include "orvd_module_mgr.h"

namespace {

// Args are read through a buffer of this size; longer args are cut.
constexpr size_t kArgsBufferSize = 512;

}  // namespace

// Null or empty arguments are ignored, and a repeated key overwrites its earlier value.
void ModuleMgr::UpdateConfigIniMap(const char *path, const char *key, const char *value) {
  if (path == nullptr || key == nullptr || value == nullptr || *path == '\0' || *key == '\0' ||
      *value == '\0')
    return;
  config_ini[path][key] = value;
}

void ModuleMgr::ParseConfigIni(const std::vector<ORVDModuleInfo_t> &infos) {
  Guard guard(*this, "ParseConfigIni");
  if (!guard) return;
  for (const ORVDModuleInfo_t &info : infos) {
    if (info.name.empty() || info.args.empty()) continue;
    std::string args = info.args.substr(0, kArgsBufferSize - 1);
    size_t begin = 0;
    // The step past the last piece ends the loop: for "a=1,b=2", seven characters long, begin
    // takes the values 0, 4 and 8.
    while (begin <= args.size()) {
      size_t end = args.find(',', begin);
      if (end == std::string::npos) end = args.size();
      std::string pair = args.substr(begin, end - begin);
      begin = end + 1;
      // Empty pieces ("a=1,,c=3") are skipped, as the daemon's own settings
      // parser does.
      if (pair.empty()) continue;
      size_t equals = pair.find('=');
      std::string key = pair.substr(0, equals);
      std::string value;
      if (equals != std::string::npos) {
        // The value ends at a second equals sign, so "a=b=c" stores b under a.
        size_t value_end = pair.find('=', equals + 1);
        value = pair.substr(equals + 1,
                            value_end == std::string::npos ? std::string::npos : value_end - equals - 1);
      }
      // A piece lacking its key or value ends the parsing for this module, unlike an empty piece:
      // "a=1,b,c=3" stores only a.
      if (key.empty() || value.empty()) break;
      UpdateConfigIniMap(info.name.c_str(), key.c_str(), value.c_str());
    }
  }
}

// Writes value only when path and key are both found, so a default put there beforehand survives a
// false return.
bool ModuleMgr::GetConfigIni(const std::string &path, const std::string &key, std::string &value) {
  auto settings = config_ini.find(path);
  if (settings == config_ini.end()) return false;
  auto found = settings->second.find(key);
  if (found == settings->second.end()) return false;
  value = found->second;
  return true;
}
