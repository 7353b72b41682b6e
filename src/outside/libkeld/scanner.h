// One object's scan (streamed through the loaded sets) and its report to the
// process-file callback, shared by the top file, archive members and the
// cleaner.
#ifndef KELD_SCANNER_H
#define KELD_SCANNER_H

#include <stdint.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine.h"
#include "resource.h"

namespace keld {

// What a scan needs of its handle, taken under the handle's lock so that
// settings changed meanwhile do not tear a scan.
struct ScanView {
  std::vector<std::shared_ptr<const LoadedSet>> sets;  // load order
  CustomLists lists;
  Callbacks callbacks;
  std::set<std::string> rule_exclusions;
  int32_t aggressive_level = 0;
  bool custom_lists = false;
  bool multi_detection = false;
  // The object's data type decides whether it is opened as an archive; it
  // is asked only then, as the sniffer costs far more than the matching of
  // a small file.
  bool type_objects = false;
  const void *cloud_handle = nullptr;
  // Archives.
  bool extract = false;
  bool clean_zip = false;
  bool all_files_in_archive = false;
  int decompress_layer = EZ_MAX_LAYER;
  int ole_embed_layer = EZ_MAX_LAYER;
  int64_t count_limit = 0;
  int64_t ratio_limit = 0;
  int64_t size_limit = 0;
  std::string temp_path;
  std::vector<std::string> include_table;
  std::vector<std::string> exclude_table;
};

ScanView TakeView(Handle &h);

// What streaming the object found out.
struct ObjectFacts {
  uint64_t size = 0;
  int64_t last_non_whitespace = -1;
  bool have_sha1 = false;
  Sha1 sha1{};
};

// One detection before it becomes a node.
struct Finding {
  uint16_t kind = EZ_DETECT_GLOBAL;
  std::string name;
  int level = 0;
  uint16_t list_action = 0;
  bool has_sha1 = false;
  Sha1 sha1{};
  uint64_t end = 0;  // where a signature's match ended; orders global hits
  // The signature's bytes when the cleaner may cut them out, else NULL.
  const std::string *cleanable_bytes = nullptr;
};

// Streams the object and decides its detections (all of them; the report
// keeps the first unless the handle asks for every one). 0 or a negative
// engine error.
int ScanObject(const ScanView &view, ObjectReader *reader, ObjectFacts *facts,
               std::vector<Finding> *findings);

// Where an object lies: the names and types of every level down to it.
struct ObjectPlace {
  int layer = 0;
  const char *names[EZ_MAX_LAYER] = {};
  int16_t types[EZ_MAX_LAYER];
  int16_t subtypes[EZ_MAX_LAYER];
  ObjectPlace() {
    for (int i = 0; i < EZ_MAX_LAYER; ++i) types[i] = subtypes[i] = -1;
  }
};

// One call of the process-file callback: its value, and *action as the
// callback left it.
int CallProcessFile(EZHANDLE context, const ScanView &view, const EZSCANRESOURCE &target,
                    void *user_data, const ObjectPlace &place, int32_t status, int time,
                    int *action, const std::vector<Finding> &findings);

}  // namespace keld

#endif
