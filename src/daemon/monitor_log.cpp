/*
 * Formats one monitor message into a fixed buffer, cut at 2047 bytes, and drops it when the log
 * file cannot be opened.
 */
#include "monitor_log.h"

#include <stdarg.h>
#include <stdio.h>

#include "orvd_file.h"

void monitor_log_line(const char *path, const char *format, ...) {
  char text[2048];
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(text, sizeof(text), format, arguments);
  va_end(arguments);
  FILE *fp = orvd_fopen_daemon_file(path, 1);
  if (fp == nullptr) return;
  // Passed through "%s" so that percent signs in the finished text are not read as conversions.
  orvd_log_log(fp, "%s", text);
  fclose(fp);
}
