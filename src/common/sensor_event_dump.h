// The frame every sensor event dump shares: start line, header line,
// heading before each part, end line.
#ifndef ORVD_COMMON_SENSOR_EVENT_DUMP_H
#define ORVD_COMMON_SENSOR_EVENT_DUMP_H

#include "orvd_sensor_records.h"

struct SensorEventDumpStyle {
  const char *prefix; /* "[ProcessCloneEvt]" */
  const char *words;  /* "process clone" */
};

void sensor_event_dump_start(const SensorEventDumpStyle &style);
void sensor_event_dump_header(const SensorEventDumpStyle &style, const orvd_object_common &header);
void sensor_event_dump_heading(const SensorEventDumpStyle &style, const char *part);
void sensor_event_dump_end(const SensorEventDumpStyle &style);

#endif
