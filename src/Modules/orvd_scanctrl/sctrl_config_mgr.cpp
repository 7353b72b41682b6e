/*
 * Keeps the list of scan profiles and turns their comma-separated lists into NULL-terminated
 * vectors. scanctrl_am_config_add() looks for an equal profile first; if there is none, it copies
 * the profile, has am_config_info_new() split the lists, lets the hook build an engine and puts
 * the entry at the head of m_configlist. Entries carry a reference count, but reaching 0 frees
 * nothing: am_config_info_delete() has to be called. Type tags are compared by address to
 * recognise managers and entries.
 */
#include "sctrl_config_mgr.h"

#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "sctrl_log.h"

namespace {

const char kManagerTag[] = "scanctrl_am_config_manager_t";
const char kInfoTag[] = "scanctrl_am_config_info_t";

/* Tokens hold at most this many characters minus one. */
constexpr size_t kTokenBuffer = 1024;

using ListField = char *orvd_am_config::*;
using VectorField = char **scanctrl_am_config_info_t::*;

// One row serves both am_config_info_new(), which fills the vector, and am_config_info_delete(),
// which frees it, so a new row covers both.
struct SplitList {
  ListField list;
  VectorField vector;
  const char *log_name;
};

/* The lists split into vectors, in the order they are split. */
constexpr SplitList kSplitLists[] = {
    {&orvd_am_config::scan_dir_list, &scanctrl_am_config_info_t::scan_dir_array,
     "add scan_dir_array"},
    {&orvd_am_config::exception_dir_list, &scanctrl_am_config_info_t::exception_dir_list_array,
     "add exception_dir_list"},
    {&orvd_am_config::exception_file_list, &scanctrl_am_config_info_t::exception_file_list_array,
     "add exception_file_list"},
    {&orvd_am_config::extlist_ProcessExclude,
     &scanctrl_am_config_info_t::extlist_ProcessExclude_array, "add extlist_ProcessExclude"},
    {&orvd_am_config::extlist_ProcessBlock, &scanctrl_am_config_info_t::extlist_ProcessBlock_array,
     "add extlist_ProcessBlock"},
    {&orvd_am_config::extlist_Process, &scanctrl_am_config_info_t::extlist_Process_array,
     "add extlist_Process"},
    {&orvd_am_config::mime_typelist_ProcessExclude,
     &scanctrl_am_config_info_t::mime_typelist_ProcessExclude_array,
     "add mime_typelist_ProcessExclude"},
    {&orvd_am_config::mime_typelist_ProcessBlock,
     &scanctrl_am_config_info_t::mime_typelist_ProcessBlock_array,
     "add mime_typelist_ProcessBlock"},
    {&orvd_am_config::mime_typelist_Process,
     &scanctrl_am_config_info_t::mime_typelist_Process_array, "add mime_typelist_Process"},
};

/* A NULL-terminated heap vector of the tokens; NULL when memory runs out. */
char **to_vector(const std::vector<std::string> &tokens) {
  // The extra zeroed slot is the terminator, and the zeroed rest lets am_config_strfreev() stop at
  // the right place when a strdup() fails midway.
  auto **vector = static_cast<char **>(calloc(tokens.size() + 1, sizeof(char *)));
  if (vector == nullptr) return nullptr;
  for (size_t i = 0; i < tokens.size(); i++) {
    vector[i] = strdup(tokens[i].c_str());
    if (vector[i] == nullptr) {
      am_config_strfreev(vector);
      return nullptr;
    }
  }
  return vector;
}

}  // namespace

extern "C" {

const char *const scanctrl_am_config_manager_t_str = kManagerTag;
const char *const scanctrl_am_config_info_t_str = kInfoTag;
// While this is NULL, scanctrl_am_config_add() lists profiles without building an engine.
scanctrl_am_engine_new_fn scanctrl_am_engine_new_hook = nullptr;

// One or two commas separate tokens, three in a row stand for a literal comma: "a,b" and "a,,b"
// both give a and b, while "a,,,b" gives the single token "a,b". NULL is returned for a NULL text,
// no tokens, an overlong token or failed memory; otherwise the caller frees the vector with
// am_config_strfreev().
char **am_config_strsplit(const char *text, bool keep_blank) {
  if (text == nullptr) return nullptr;
  std::vector<std::string> tokens;
  std::string token;
  int commas = 0;
  for (const char *p = text; *p != '\0'; p++) {
    if (*p == ',') {
      // The first two commas are just counted, as their meaning depends on what follows; the third
      // resets the count and is stored as a character.
      if (++commas < 3) continue;
      commas = 0;
    } else {
      if (commas == 1 || commas == 2) {
        // The token is empty here when the text starts with a separator: ",a" gives a blank item
        // and a with keep_blank, and a alone without it.
        if (!token.empty() || keep_blank) tokens.push_back(token);
        token.clear();
      }
      commas = 0;
    }
    /* The character itself, or the literal comma three commas stand for. */
    token.push_back(*p);
    // One token of 1024 characters rejects the whole list, including the tokens already found.
    if (token.size() >= kTokenBuffer) return nullptr;
  }
  if (!token.empty()) tokens.push_back(token);
  // A separator at the end has no following character to close it, so "a," gets its blank item
  // here.
  if ((commas == 1 || commas == 2) && keep_blank) tokens.push_back(std::string());
  if (tokens.empty()) return nullptr;
  for (size_t i = 0; i < tokens.size(); i++) {
    SCTRL_LOG(ORVD_LOG_DEBUG, "glist: (%d) (%d)[%s]", (int)i, (int)tokens[i].size(),
              tokens[i].c_str());
    SCTRL_LOG(ORVD_LOG_DEBUG, "%s(%d) [%s]", "char**: ", (int)i, tokens[i].c_str());
  }
  return to_vector(tokens);
}

void am_config_strfreev(char **vector) {
  if (vector == nullptr) return;
  for (char **item = vector; *item != nullptr; item++) free(*item);
  free(vector);
}

scanctrl_am_config_manager_t *scanctrl_am_config_manager_new(void) {
  SCTRL_LOG(ORVD_LOG_DEBUG, "-->orvd_am_config_manager_new()");
  auto *manager = new (std::nothrow) scanctrl_am_config_manager_t();
  if (manager == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "pconfig_manager calloc() failed.");
    return nullptr;
  }
  manager->type_tag = scanctrl_am_config_manager_t_str;
  SCTRL_LOG(ORVD_LOG_DEBUG, "<--orvd_am_config_manager_new()");
  return manager;
}

const char *scanctrl_am_config_manager_check(const scanctrl_am_config_manager_t *manager) {
  if (manager == nullptr || manager->type_tag != scanctrl_am_config_manager_t_str) return nullptr;
  return manager->type_tag;
}

void scanctrl_am_config_manager_delete(scanctrl_am_config_manager_t *manager) {
  SCTRL_LOG(ORVD_LOG_DEBUG, "-->orvd_am_config_manager_delete()");
  if (scanctrl_am_config_manager_check(manager) == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "scanctrl_am_config_manager_check() failed.");
  } else {
    // Entries are deleted whatever their reference counts, so holders must be gone by then.
    // g_list_free() frees the links but not the data, hence this loop.
    for (GList *item = manager->m_configlist; item != nullptr; item = item->next)
      am_config_info_delete(static_cast<scanctrl_am_config_info_t *>(item->data));
    g_list_free(manager->m_configlist);
    delete manager;
  }
  SCTRL_LOG(ORVD_LOG_DEBUG, "<--orvd_am_config_manager_delete()");
}

uint32_t orvd_am_config_get_new_id(scanctrl_am_config_manager_t *manager) {
  if (manager == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "SCTRL object has NOT been initialized.");
    return 0xFFFFFFFFu;
  }
  // fetch_add() returns the value before the increase, so 1 is added: a counter at 4 gives 5. The
  // atomic step gives concurrent callers different ids.
  return (uint32_t)(manager->id_counter.fetch_add(1) + 1);
}

// Takes over profile on success; on failure the caller still owns it. A NULL profile gives an
// entry without vectors.
scanctrl_am_config_info_t *am_config_info_new(orvd_am_config *profile) {
  auto *info = new (std::nothrow) scanctrl_am_config_info_t();
  if (info == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "pconfig_info_new() failed");
    return nullptr;
  }
  info->am_config = profile;
  if (profile != nullptr) {
    info->list_options = profile->apply_ext_list_in_archive;
    bool keep_blank = profile->list_allow_blank_item != 0;
    for (const SplitList &split : kSplitLists) {
      const char *list = profile->*split.list;
      if (list == nullptr) continue;
      char **vector = am_config_strsplit(list, keep_blank);
      if (vector == nullptr) {
        SCTRL_LOG(ORVD_LOG_NOTICE, "am_config_strsplit() failed");
        // A list that is empty or cannot be split leaves its vector NULL, and the remaining lists
        // are still handled.
        continue;
      }
      info->*split.vector = vector;
      for (int i = 0; vector[i] != nullptr; i++)
        SCTRL_LOG(ORVD_LOG_DEBUG, "%s(%d)[%s]", split.log_name, i, vector[i]);
    }
  }
  info->type_tag = scanctrl_am_config_info_t_str;
  return info;
}

void am_config_info_delete(scanctrl_am_config_info_t *info) {
  if (info == nullptr) return;
  orvd_event_free_am_config(info->am_config);
  int32_t refs = info->ref_count.load();
  // A remaining count is logged but does not stop the deletion, so callers have to check for
  // holders first, as collect_unused_profiles() does.
  if (refs > 0) SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] %s%d", "pconfig_info_delete() but ref=", refs);
  for (const SplitList &split : kSplitLists) am_config_strfreev(info->*split.vector);
  delete info;
}

const char *am_config_info_check(const scanctrl_am_config_info_t *info) {
  if (info == nullptr || info->type_tag != scanctrl_am_config_info_t_str) return nullptr;
  return info->type_tag;
}

int32_t am_config_info_ref_inc(scanctrl_am_config_info_t *info) {
  if (info == nullptr) return 0;
  return info->ref_count.fetch_add(1) + 1;
}

int32_t am_config_info_ref_dec(scanctrl_am_config_info_t *info) {
  if (info == nullptr) return 0;
  return info->ref_count.fetch_sub(1) - 1;
}

void am_config_info_ref_dec_wrap(void *info) {
  am_config_info_ref_dec(static_cast<scanctrl_am_config_info_t *>(info));
}

// The manager owns the returned entry, and this function takes no reference for the caller. A new
// entry works on a copy, so profile stays the caller's.
scanctrl_am_config_info_t *scanctrl_am_config_add(scanctrl_am_config_manager_t *manager,
                                                  const orvd_am_config *profile) {
  if (scanctrl_am_config_manager_check(manager) == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "ERROR orvd_am_config_t_add(): pconfig_manager type error.\n");
    return nullptr;
  }
  if (profile == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "orvd_am_config_t_add(): pconfig is NULL.");
    return nullptr;
  }
  for (GList *item = manager->m_configlist; item != nullptr; item = item->next) {
    auto *listed = static_cast<scanctrl_am_config_info_t *>(item->data);
    // An equal profile shares the listed entry and its engine, and no copy or engine is made.
    if (!orvd_am_config_t_equal(listed->am_config, profile)) continue;
    SCTRL_LOG(ORVD_LOG_DEBUG, "%s, old_id[%p], new id[%p]", "pconfig is found",
              static_cast<void *>(listed->am_config), static_cast<const void *>(profile));
    if (ORVD_LOG_ENABLED(ORVD_LOG_DEBUG)) {
      SCTRL_LOG(ORVD_LOG_DEBUG, "config from KXM:");
      dump_am_config(profile);
      SCTRL_LOG(ORVD_LOG_DEBUG, "config in KXVA:");
      dump_am_config(listed->am_config);
    }
    SCTRL_LOG(ORVD_LOG_NOTICE, "scanctrl_am_config_add() old: %d",
              (int)g_list_length(manager->m_configlist));
    return listed;
  }

  orvd_am_config *copy = orvd_am_config_copy(profile);
  if (copy == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "orvd_am_config_t_copy() ERROR.");
    return nullptr;
  }
  scanctrl_am_config_info_t *info = am_config_info_new(copy);
  if (info == nullptr) {
    SCTRL_LOG(ORVD_LOG_ERR, "am_config_info_new() ERROR.");
    orvd_event_free_am_config(copy);
    return nullptr;
  }
  SCTRL_LOG(ORVD_LOG_DEBUG, "%s(%p) am_config(%p)", "ADD new am_config_info",
            static_cast<void *>(info), static_cast<void *>(copy));
  dump_am_config(copy);
  // These values are logged as they stand when no hook is set. The entry is listed even if the
  // hook returns NULL, so engine may be NULL.
  scanctrl_am_engine_build build = {nullptr, 0};
  if (scanctrl_am_engine_new_hook != nullptr)
    info->engine = scanctrl_am_engine_new_hook(manager->sctrl_manager, info, &build);
  manager->m_configlist = g_list_prepend(manager->m_configlist, info);
  int listed = (int)g_list_length(manager->m_configlist);
  SCTRL_LOG(ORVD_LOG_DEBUG, "%s[%p] count=%d", "pconfig_manager->m_configlist",
            static_cast<void *>(manager->m_configlist), listed);
  SCTRL_LOG(ORVD_LOG_DEBUG, "%s[%p] count=%d", "m_pengine_manager", build.engine_manager,
            build.engine_count);
  SCTRL_LOG(ORVD_LOG_NOTICE, "scanctrl_am_config_add() new: %d", listed);
  return info;
}

}  // extern "C"
