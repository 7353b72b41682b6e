// fwprobe features: the feature manager over a given encrypted mapping and,
// optionally, a key file and an argument (ini) file; the mapping is read as
// "feature_set_mapping.cfg" of a fresh temporary working directory.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <glib.h>

#include "orvd_content_mgr.h"
#include "orvd_feature_mgr.h"
#include "orvd_log.h"
#include "probes.h"

namespace {

// Loads a feature mapping into the feature manager and prints the modules it yields and the ids
// chosen for given active features. probe_features copies the mapping under the expected name into
// a temporary directory and moves there, because the manager reads it from the working directory.
// The key file, if given, is loaded first, then the manager is initialised and the mapping read,
// and the queries run only if all of that worked. split_list turns each --active value into a list
// without empty items, and hex_ids formats the answers.
std::vector<std::string> split_list(const char *text) {
  std::vector<std::string> items;
  g_auto(GStrv) parts = g_strsplit(text, ",", -1);
  for (char **part = parts; *part != nullptr; ++part)
    if (**part != '\0') items.push_back(*part);
  return items;
}

std::string hex_ids(const std::vector<uint32_t> &ids) {
  std::string text;
  // The longest piece is a comma, "0x" and eight digits, 11 characters plus the terminator, so 16
  // bytes are enough.
  char one[16];
  for (uint32_t id : ids) {
    snprintf(one, sizeof one, "%s0x%08x", text.empty() ? "" : ",", id);
    text += one;
  }
  return text;
}

}  // namespace

int probe_features(int argc, char **argv) {
  const char *mapping = nullptr;
  const char *key_file = nullptr;
  const char *ini = nullptr;
  int platform = 0;
  bool rthook = false;
  std::vector<std::vector<std::string>> active_lists;
  for (int i = 0; i < argc; ++i) {
    // An option given last without its value fails this test and ends in the error branch.
    bool has_value = i + 1 < argc;
    if (strcmp(argv[i], "--mapping") == 0 && has_value) {
      mapping = argv[++i];
    } else if (strcmp(argv[i], "--key") == 0 && has_value) {
      key_file = argv[++i];
    } else if (strcmp(argv[i], "--ini") == 0 && has_value) {
      ini = argv[++i];
    } else if (strcmp(argv[i], "--platform") == 0 && has_value) {
      platform = atoi(argv[++i]);
    } else if (strcmp(argv[i], "--rthook") == 0) {
      rthook = true;
    } else if (strcmp(argv[i], "--active") == 0 && has_value) {
      active_lists.push_back(split_list(argv[++i]));
    } else {
      fprintf(stderr, "fwprobe features: unknown or incomplete option %s\n", argv[i]);
      return 2;
    }
  }
  if (mapping == nullptr) return fprintf(stderr, "fwprobe features: --mapping FILE\n"), 2;
  orvd_log_mask = 0x1f;

  g_autoptr(GError) error = nullptr;
  g_autofree char *contents = nullptr;
  gsize length = 0;
  // Read before the change of directory, so a relative mapping path still refers to the caller's
  // directory.
  if (!g_file_get_contents(mapping, &contents, &length, &error))
    return fprintf(stderr, "cannot read %s: %s\n", mapping, error->message), 1;
  g_autofree char *dir = g_dir_make_tmp("fwprobe-features-XXXXXX", &error);
  if (dir == nullptr) return fprintf(stderr, "no temporary directory: %s\n", error->message), 1;
  std::string copy = std::string(dir) + "/" + FeatureMgr::FeatureCfg;
  // The length is passed explicitly because encrypted data may contain zero bytes, where a length
  // of -1 would cut the copy short.
  if (!g_file_set_contents(copy.c_str(), contents, (gssize)length, &error) || chdir(dir) != 0) {
    fprintf(stderr, "cannot lay out %s\n", dir);
    unlink(copy.c_str());
    rmdir(dir);
    return 1;
  }

  int rc = 0;
  if (key_file != nullptr) {
    bool key = ContentMgr::GetInstance().LoadKeyFile(key_file);
    printf("key=%d\n", key ? 1 : 0);
    if (!key) rc = 1;
  }
  FeatureMgr &features = FeatureMgr::GetInstance();
  // The && chain keeps the order: a failed key load skips both calls, and a failed Init skips the
  // mapping, giving mapping=0 either way.
  bool loaded = rc == 0 && features.Init(platform, rthook) && features.LoadFeatureSetMappingFile();
  printf("mapping=%d\n", loaded ? 1 : 0);
  if (loaded) {
    // Parsed before the module list is fetched, so the printed args include whatever it changed.
    if (ini != nullptr) printf("ini=%d\n", features.ParseArgumentFile(ini) ? 1 : 0);
    std::vector<ORVDModuleInfo_t> modules;
    features.GetModuleInfoList(modules);
    printf("modules=%zu\n", modules.size());
    for (const ORVDModuleInfo_t &module : modules) {
      printf("module.0x%08x.name=%s\n", module.id, module.name.c_str());
      printf("module.0x%08x.args=%s\n", module.id, module.args.c_str());
    }
    // The empty list shows which ids are chosen when no feature is active.
    std::vector<std::string> none;
    std::vector<uint32_t> ids;
    features.GetModuleIDByActiveFeatures(none, ids);
    printf("active=%s\n", hex_ids(ids).c_str());
    for (size_t i = 0; i < active_lists.size(); ++i) {
      // The vector is reused, so it is emptied to keep one list's ids out of the next line.
      ids.clear();
      features.GetModuleIDByActiveFeatures(active_lists[i], ids);
      printf("active.%zu=%s\n", i + 1, hex_ids(ids).c_str());
    }
  } else {
    rc = 1;
  }
  fflush(stdout);
  // rmdir removes only an empty directory, so the copy has to go first.
  unlink(copy.c_str());
  rmdir(dir);
  return rc;
}
