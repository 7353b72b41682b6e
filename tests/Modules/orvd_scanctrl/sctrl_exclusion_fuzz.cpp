// Any bytes as a scan result and a small profile through the exclusion
// check: bytes 0-11 give location, the volume-known flag, switches, the
// volume-relative offset and the 5-byte volume name (not terminated); the
// rest, split at newlines, the path and the profile's lists.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "sctrl_config_mgr.h"
#include "sctrl_exclusion.h"

namespace {

constexpr size_t kHeader = 12;

// The guest's side: names the volume "C:" when the switch says it knows it.
int FixedGetDosName(void *user_data, char *volume, int32_t *length, uint8_t *location) {
  if (user_data == nullptr || *length < 2) return 0;
  memcpy(volume, "C:", 3);
  *length = 2;
  location[1] = 1;
  return 1;
}

char *Field(const std::vector<std::string> &fields, size_t index) {
  return index < fields.size() ? strdup(fields[index].c_str()) : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < kHeader) return 0;
  const uint8_t switches = data[2];
  std::vector<std::string> fields;
  std::string text(reinterpret_cast<const char *>(data + kHeader), size - kHeader);
  size_t begin = 0;
  while (begin <= text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    fields.push_back(text.substr(begin, end - begin).c_str());  // up to a NUL, like a C text
    begin = end + 1;
  }

  orvd_am_config *profile = orvd_event_new_am_config();
  profile->apply_ext_list_in_archive = (switches & 1) != 0 ? SCTRL_LIST_OPTION_EXT_WILDCARD : 0;
  profile->list_allow_blank_item = (switches >> 1) & 1;
  profile->scan_dir_list = Field(fields, 1);
  profile->exception_file_list = Field(fields, 2);
  profile->exception_dir_list = Field(fields, 3);
  profile->extlist_ProcessExclude = Field(fields, 4);
  profile->extlist_ProcessBlock = Field(fields, 5);
  profile->extlist_Process = Field(fields, 6);
  scanctrl_am_config_info_t *info = am_config_info_new(profile);
  if (info == nullptr) return 0;

  orvd_scan_result *result = orvd_event_new_scan_result();
  result->path = Field(fields, 0);
  result->location = data[0];
  result->dos_volume_flag = data[1];
  memcpy(&result->path_offset, data + 3, sizeof result->path_offset);
  memcpy(result->dos_volume, data + 7, sizeof result->dos_volume);
  result->profile_type = 1 + ((switches >> 4) & 3);
  result->scan_type = (switches >> 6) & 1;
  if ((switches & 4) != 0) result->get_dos_name = FixedGetDosName;
  int knows_volume = 1;
  void *user_data = (switches & 8) != 0 ? &knows_volume : nullptr;

  const int code = file_in_exclude_table(user_data, info, result);
  if (code != 0 && code != 5 && code != 6 && code != 7 && code != 9 && code != 15) __builtin_trap();
  if (result->extension != nullptr &&
      (result->extension[0] == '\0' || strstr(result->path, result->extension) == nullptr))
    __builtin_trap();

  orvd_event_free_scan_result(result);
  am_config_info_delete(info);
  return 0;
}
