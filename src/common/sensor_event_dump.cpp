/*
 * Each function logs one debug line built from the caller's style and keeps no state, so the order
 * of a dump is up to the caller. The style's words name the event in the start and end lines; its
 * prefix opens the lines between them.
 */
#include "sensor_event_dump.h"

#include "orvd_log.h"

void sensor_event_dump_start(const SensorEventDumpStyle &style) {
  ORVD_LOG(ORVD_LOG_DEBUG, "Dump ORVD %s event start", style.words);
}

void sensor_event_dump_header(const SensorEventDumpStyle &style, const orvd_object_common &header) {
  // The id field may be full: never read past it.
  ORVD_LOG(ORVD_LOG_DEBUG, "%s version=%d, uuid=%.48s, opType=0x%.08x, opTime=%llu", style.prefix,
           (int)header.version, header.uuid, header.opType,
           static_cast<unsigned long long>(header.opTime));
}

void sensor_event_dump_heading(const SensorEventDumpStyle &style, const char *part) {
  ORVD_LOG(ORVD_LOG_DEBUG, "%s dump %s event %s:", style.prefix, style.words, part);
}

void sensor_event_dump_end(const SensorEventDumpStyle &style) {
  ORVD_LOG(ORVD_LOG_DEBUG, "Dump ORVD %s event end", style.words);
}
