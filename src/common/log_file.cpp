/*
 * Keeps one stream per log record and rolls its file over by size. Creating a record builds its
 * name, copies the configured limits and opens the live file; deleting it closes the stream and
 * frees the strings. A rotation compares the live file's size with the limit, renames the numbered
 * copies upwards and the live file to -01, then opens a new live file under the same path. Nothing
 * here takes a lock, so calls on the same record must not overlap.
 */
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "log_internal.h"
#include "orvd_file.h"

namespace {

char *live_path(const orvd_log_info *info) {
  return g_strdup_printf("%s/%s.log", orvd_log_path ? orvd_log_path : ".", info->name);
}

char *copy_path(const orvd_log_info *info, int number) {
  return g_strdup_printf("%s/%s-%02d.log", orvd_log_path ? orvd_log_path : ".", info->name,
                         number);
}

FILE *open_append(const char *path) {
  FILE *fp = orvd_fopen_daemon_file(path, 1);
  if (fp != nullptr)
    fprintf(stderr, "fopen %s ok.\n", path);
  else
    fprintf(stderr, ">> ERROR fopen %s failed.\n", path);
  return fp;
}

/* Shifts the copies up by one: -03 to -04, ..., the live file to -01. */
void shift_copies(const orvd_log_info *info) {
  // Runs from the highest number down, so each target has already been moved on when a lower copy
  // takes its name. With file_count 4 the moves are -02 to -03, -01 to -02 and live to -01, and
  // the former -03 is deleted.
  for (int n = info->file_count - 1; n >= 1; --n) {
    g_autofree char *source = n == 1 ? live_path(info) : copy_path(info, n - 1);
    g_autofree char *target = copy_path(info, n);
    // A missing source is normal until enough rotations have happened; it is logged and the loop
    // goes on with the next lower number.
    if (access(source, F_OK) != 0) {
      // Saved at once, because the logging call may itself change errno.
      int error = errno;
      orvd_log_log(info->fp, ORVD_LOG_SELF_PREFIX "acceess file %s failed (%d) %s", source, error,
                   g_strerror(error));
    } else if (access(target, F_OK) == 0 && unlink(target) != 0) {
      int error = errno;
      orvd_log_log(info->fp, ORVD_LOG_SELF_PREFIX "delete file %s failed (%d) %s", target, error,
                   g_strerror(error));
    } else if (rename(source, target) == 0) {
      orvd_log_log(info->fp, ORVD_LOG_SELF_PREFIX "mv %s -> %s success", source, target);
    } else {
      int error = errno;
      orvd_log_log(info->fp, ORVD_LOG_SELF_PREFIX "mv %s -> %s failed (%d) %s", source, target,
                   error, g_strerror(error));
    }
  }
}

}  // namespace

extern "C" {

orvd_log_info *orvd_log_info_new(const char *process_name, const char *uuid) {
  auto *info = static_cast<orvd_log_info *>(g_try_malloc0(sizeof(orvd_log_info)));
  if (info == nullptr) return nullptr;
  info->uuid = g_strdup(uuid);
  info->name = uuid != nullptr ? g_strdup_printf("%s-guest-%s", process_name, uuid)
                               : g_strdup(process_name);
  info->file_count = orvd_log_file_count;
  info->file_MB = orvd_log_file_MB;
  // A failed open still returns the record, with fp left null, so callers that need a file must
  // check fp themselves.
  orvd_log_open(info);
  return info;
}

void orvd_log_info_delete(gpointer data) {
  auto *info = static_cast<orvd_log_info *>(data);
  if (info == nullptr) return;
  orvd_log_close(info);
  g_free(info->uuid);
  g_free(info->name);
  g_free(info);
}

void orvd_log_open(orvd_log_info *info) {
  if (info == nullptr) return;
  g_autofree char *path = live_path(info);
  info->fp = open_append(path);
}

void orvd_log_close(orvd_log_info *info) {
  if (info == nullptr || info->fp == nullptr) return;
  fclose(info->fp);
  // Cleared so that a second close does nothing and a rotation sees that no stream is open.
  info->fp = nullptr;
}

void orvd_log_rotate(orvd_log_info *info) {
  if (info == nullptr) return;
  if (info->fp == nullptr) {
    fprintf(stderr, ">> ERROR Check log rotate %s %d/%d drop:%d\n", info->name,
            info->rotate_count, info->file_count, g_atomic_int_get(&q_drop_len));
    return;
  }
  orvd_log_log(info->fp, ORVD_LOG_SELF_PREFIX "Check log rotate %s %d/%d drop:%d %d/%d/%d",
               info->name, info->rotate_count, info->file_count, g_atomic_int_get(&q_drop_len),
               g_atomic_int_get(&g_log_new_count), g_atomic_int_get(&g_log_delete_count),
               g_atomic_int_get(&g_log_error_count));
  g_autofree char *path = live_path(info);
  struct stat attributes;
  if (stat(path, &attributes) != 0) {
    orvd_log_log(info->fp, ORVD_LOG_SELF_PREFIX "orvd_log_rotate() - stat %s", path);
    return;
  }
  // The cast comes before the multiplication, so a large limit is computed in 64 bits. With
  // file_MB 10, rotation starts at 10485760 bytes.
  if ((gint64)attributes.st_size < (gint64)info->file_MB * 1048576) return;
  // With a count below 2 there is no numbered copy to move the live file to, so it simply keeps
  // growing.
  if (info->file_count < 2) {
    orvd_log_log(info->fp, ORVD_LOG_SELF_PREFIX "Disable log rotate because log count = %d",
                 orvd_log_file_count);
    return;
  }
  // Stops at file_count - 1, the highest copy number; in this function the value only feeds the
  // log line above.
  if (info->rotate_count < info->file_count - 1) info->rotate_count++;
  shift_copies(info);
  // The rotation lines went through the old stream, so they land in the -01
  // copy; it is closed only once the new live file is open.
  FILE *old_stream = info->fp;
  info->fp = open_append(path);
  fclose(old_stream);
}

}  // extern "C"
