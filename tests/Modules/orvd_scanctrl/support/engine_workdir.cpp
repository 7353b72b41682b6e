/*
 * Builds the files and profiles that engine tests work with, inside one work directory. SigLine()
 * and ActionSigLine() make text records, which WritePattern() puts under a header and converts
 * into a pattern file. The other writers produce a binary custom list, an engine list in XML and a
 * damaged pattern, and the readers return what was recorded in the XML and in pattern.info.
 * Profiles are registered with a config manager that lives as long as the WorkDir, so they must
 * not be used after it.
 */
#include "engine_workdir.h"

#include <string.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "orvd_record_alloc.h"
#include "pattern_file.h"
#include "sctrl_engine_versions.h"

namespace engine_workdir {

// Uses the fixed action pair 2 and 0 and no flags. The bytes are written in hex so that tabs or
// newlines in them cannot break the record.
std::string SigLine(const std::string &name, const std::string &bytes, const std::string &major) {
  return "sig\t" + name + "\t" + major + "\t0\t2\t0\t-\t*\t" +
         keld::ToHex(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()) + "\n";
}

std::string ActionSigLine(const std::string &name, const std::string &bytes, const std::string &major,
                          int first, int second, const std::string &flags) {
  return "sig\t" + name + "\t" + major + "\t0\t" + std::to_string(first) + "\t" +
         std::to_string(second) + "\t" + flags + "\t*\t" +
         keld::ToHex(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()) + "\n";
}

WorkDir::WorkDir() : configs_(scanctrl_am_config_manager_new()) {}

WorkDir::~WorkDir() { scanctrl_am_config_manager_delete(configs_); }

void WorkDir::WritePattern(const std::string &prefix, int number, const std::string &records,
                           uint32_t major, uint32_t build) {
  std::string source = "KELDPTN\t1\t" + std::to_string(major) + "\t" + std::to_string(build) +
                       "\n" + records;
  std::string file, error;
  // A failed ASSERT leaves just this function; the caller goes on without the pattern file.
  ASSERT_EQ(keld::MakePatternFile(source, &file, &error), 0) << error;
  char suffix[8];
  // Pads to three digits, so 11 becomes "011".
  snprintf(suffix, sizeof suffix, "%03d", number);
  WriteWholeFile(dir_ / (prefix + suffix), file);
}

void WorkDir::WriteBrokenPattern(const std::string &prefix, int number) {
  char suffix[8];
  snprintf(suffix, sizeof suffix, "%03d", number);
  // Written as plain text without MakePatternFile(), and the record ends after its name.
  WriteWholeFile(dir_ / (prefix + suffix), "KELDPTN\t1\t1\t0\nsig\tcut short\n");
}

void WorkDir::WriteList(const std::string &file, const std::vector<ListEntry> &entries,
                        int64_t declared_count, size_t count_bytes) {
  std::string data;
  // INT64_MIN asks for the true count. Other values let a test declare a wrong count, and
  // count_bytes below 4 cuts the count itself short.
  int32_t count = declared_count == INT64_MIN ? (int32_t)entries.size() : (int32_t)declared_count;
  data.append(reinterpret_cast<const char *>(&count), count_bytes < 4 ? count_bytes : 4);
  for (const ListEntry &e : entries) {
    // Each record has 64 bytes: the CRC at 0, the action at 8, the 20 hash bytes at 24 and up to
    // 16 name characters at 44. Bytes 60 to 63 stay zero, so a full-length name is still
    // terminated.
    char raw[64] = {0};
    memcpy(raw + 0, &e.filter_crc, 4);
    memcpy(raw + 8, &e.action, 4);
    for (size_t i = 0; i < 20 && 2 * i + 1 < e.sha1_hex.size(); i++)
      raw[24 + i] = (char)std::stoi(e.sha1_hex.substr(2 * i, 2), nullptr, 16);
    strncpy(raw + 44, e.name.c_str(), 16);
    data.append(raw, sizeof raw);
  }
  WriteWholeFile(dir_ / file, data);
}

void WorkDir::WriteEnginesXml() {
  WriteWholeFile(dir_ / SCTRL_ENGINES_FILE,
                 "<?xml version=\"1.0\"?>\n<Engines>\n  <Engine soname=\"" SCTRL_SCAN_ENGINE_LIBRARY
                 "\" version=\"0\"/>\n</Engines>\n");
}

// An unreadable file, a missing engine and a missing version attribute all give an empty string.
std::string WorkDir::EngineVersionInXml() const {
  tinyxml2::XMLDocument document;
  if (document.LoadFile((dir_ / SCTRL_ENGINES_FILE).c_str()) != tinyxml2::XML_SUCCESS) return "";
  const tinyxml2::XMLElement *root = document.RootElement();
  for (const tinyxml2::XMLElement *e = root ? root->FirstChildElement() : nullptr; e != nullptr;
       e = e->NextSiblingElement()) {
    const char *soname = e->Attribute("soname");
    if (soname != nullptr && strcmp(soname, SCTRL_SCAN_ENGINE_LIBRARY) == 0)
      return e->Attribute("version") ? e->Attribute("version") : "";
  }
  return "";
}

std::vector<std::string> WorkDir::PatternInfoLines() const {
  std::vector<std::string> lines;
  std::istringstream in(ReadWholeFile(dir_ / "pattern.info"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

scanctrl_am_config_info_t *WorkDir::Profile(const std::function<void(orvd_am_config *)> &edit) {
  orvd_am_config *profile = orvd_event_new_am_config();
  // The id is set before the edit runs, so a test can replace it.
  profile->config_id = orvd_am_config_get_new_id(configs_);
  if (edit) edit(profile);
  scanctrl_am_config_info_t *info = scanctrl_am_config_add(configs_, profile);
  orvd_event_free_am_config(profile);
  return info;
}

void SetText(char **field, const char *text) {
  // The old text is freed, so the field must be null or heap memory. A null text clears it.
  free(*field);
  *field = text != nullptr ? orvd_record_strdup(text) : nullptr;
}

namespace {
pluv_operations *no_table() { return nullptr; }
void *open_fails(const char *, int) { return nullptr; }
void *symbol_missing(void *, const char *) { return nullptr; }
}  // namespace

// Each lookup answers null, so code given these resolvers finds neither a table nor a library.
const sctrl_pluv_resolvers kNoCloud = {no_table, open_fails, symbol_missing};

}  // namespace engine_workdir
