/*
 * Keeps the list of guest uuids that get a log of their own, loaded from a file named after the
 * process. Each check compares the file's stat data with the stamp of the last load and, when they
 * differ, reads the file, swaps the list and stores the new stamp. The list and its stamp are
 * plain globals without a lock, so reload, reset and lookup belong on one thread.
 */
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "log_internal.h"
#include "orvd_prefix.h"

extern "C" {
char *uuid_contents = nullptr;
char **uuid_filter = nullptr;
}

namespace {

/* What the guest list file looked like at the last reload. Seconds alone
 * would miss an edit made within the same second, so nanoseconds and size
 * are compared too. */
struct GuestListStamp {
  bool exists = false;
  gint64 seconds = 0;
  long nanoseconds = 0;
  gint64 size = 0;
};

GuestListStamp loaded_stamp;

GuestListStamp stamp_of(const struct stat &attributes) {
  GuestListStamp stamp;
  stamp.exists = true;
  stamp.seconds = (gint64)attributes.st_mtim.tv_sec;
  stamp.nanoseconds = attributes.st_mtim.tv_nsec;
  stamp.size = (gint64)attributes.st_size;
  return stamp;
}

bool same_stamp(const GuestListStamp &a, const GuestListStamp &b) {
  return a.exists == b.exists && a.seconds == b.seconds && a.nanoseconds == b.nanoseconds &&
         a.size == b.size;
}

// Takes ownership of contents, which a later replacement frees; null empties the list.
void replace_list(char *contents) {
  g_free(uuid_contents);
  g_strfreev(uuid_filter);
  uuid_contents = contents;
  uuid_filter = contents != nullptr ? g_strsplit(contents, "\n", -1) : nullptr;
}

/* Reads the whole file; false when it could not be read completely. A file
 * that cannot be opened gives an empty list. */
bool read_list(const char *name, gint64 size, char **contents) {
  *contents = nullptr;
  FILE *fp = fopen(name, "r");
  if (fp == nullptr) return true;
  char *text = static_cast<char *>(g_malloc0((gsize)size + 1));
  // Asking for one item of the full size makes fread return 1 only when every byte arrived, so a
  // file that shrank since the stat gives 0. An empty file counts as read.
  size_t items = size > 0 ? fread(text, (size_t)size, 1, fp) : 1;
  fclose(fp);
  if (items != 1) {
    orvd_log_log(orvd_log_main_stream(), ORVD_LOG_SELF_PREFIX ">> LOG: fread(%s) error %d", name,
                 (int)items);
    g_free(text);
    return false;
  }
  orvd_log_log(orvd_log_main_stream(), ORVD_LOG_SELF_PREFIX ">> LOG: %s", text);
  *contents = text;
  return true;
}

}  // namespace

void orvd_log_guest_reset(void) {
  replace_list(nullptr);
  // The default stamp says that no file existed, so the next check that finds one loads it.
  loaded_stamp = GuestListStamp();
}

bool orvd_log_guest_listed(const char *uuid) {
  if (uuid == nullptr || uuid_filter == nullptr) return false;
  for (char **entry = uuid_filter; *entry != nullptr; ++entry)
    if (strcmp(*entry, uuid) == 0) return true;
  return false;
}

extern "C" void orvd_log_monitor(void) {
  std::string name = ORVDPrefix::GetInstance().GetProcessName() + "-guest.ini";
  struct stat attributes;
  GuestListStamp current;
  char *contents = nullptr;
  if (stat(name.c_str(), &attributes) == 0) {
    current = stamp_of(attributes);
    if (same_stamp(current, loaded_stamp)) return;
    orvd_log_log(orvd_log_main_stream(), ORVD_LOG_SELF_PREFIX ">> LOG: %s modifytime changed! %d -> %d",
                 name.c_str(), (int)loaded_stamp.seconds, (int)current.seconds);
    // A failed read leaves both list and stamp as they were, so the next check tries again.
    if (!read_list(name.c_str(), current.size, &contents)) return;
  } else if (uuid_contents == nullptr && uuid_filter == nullptr) {
    return;
  }
  replace_list(contents);
  loaded_stamp = current;
  orvd_log_log(orvd_log_main_stream(),
               ORVD_LOG_SELF_PREFIX ">> LOG: %s modifytime changed! %d -> %d done", name.c_str(),
               (int)current.seconds, (int)current.seconds);
}
