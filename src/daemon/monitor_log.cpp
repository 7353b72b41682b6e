#include "monitor_log.h"

#include <stdarg.h>
#include <stdio.h>

void monitor_log_line(const char *path, const char *format, ...) {
  char text[2048];
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(text, sizeof(text), format, arguments);
  va_end(arguments);
  FILE *fp = fopen(path, "ae");
  if (fp == nullptr) return;
  orvd_log_log(fp, "%s", text);
  fclose(fp);
}
