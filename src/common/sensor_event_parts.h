// What the sensor events share: allocation with an initialised header, and
// the free and dump of the events made of a subject process, one object,
// optionally a target file, and a tag list.
#ifndef ORVD_COMMON_SENSOR_EVENT_PARTS_H
#define ORVD_COMMON_SENSOR_EVENT_PARTS_H

#include <stdlib.h>

#include <type_traits>
#include <utility>

#include "orvd_log.h"
#include "orvd_record_alloc.h"
#include "orvd_sensor_records.h"
#include "sensor_event_dump.h"

template <typename Event>
Event *sensor_event_alloc() {
  auto *event = static_cast<Event *>(orvd_record_calloc(1, sizeof(Event)));
  if (event != nullptr) ORVDObjectCommonInit(&event->header, ORVD_OBJECT_VERSION);
  return event;
}

// Events of the exec kind carry a target file between object and tag.
template <typename Event, typename = void>
struct sensor_event_has_target : std::false_type {};
template <typename Event>
struct sensor_event_has_target<Event, std::void_t<decltype(std::declval<Event>().targetFile)>>
    : std::true_type {};

// The header goes first: its data and plug-in may refer into the parts.
template <typename Event, typename ObjectFree>
void sensor_event_free_parts(Event *event, ObjectFree free_object) {
  if (event == nullptr) return;
  ORVDObjectCommonUninit(&event->header);
  ORVDObjectProcessFree(event->subject);
  free_object(event->object);
  if constexpr (sensor_event_has_target<Event>::value) ORVDObjectFileFree(event->targetFile);
  ORVDObjectTagFree(event->tag);
  free(event);
}

template <typename Event, typename ObjectDump>
void sensor_event_dump_parts(const SensorEventDumpStyle &style, const Event *event,
                             ObjectDump dump_object) {
  if (event == nullptr || !ORVD_LOG_ENABLED(ORVD_LOG_DEBUG)) return;
  sensor_event_dump_start(style);
  sensor_event_dump_header(style, event->header);
  sensor_event_dump_heading(style, "subject");
  ORVDObjectProcessDump(event->subject);
  sensor_event_dump_heading(style, "object");
  dump_object(event->object);
  if constexpr (sensor_event_has_target<Event>::value) {
    sensor_event_dump_heading(style, "targetFile");
    ORVDObjectFileDump(event->targetFile);
  }
  sensor_event_dump_heading(style, "tag");
  ORVDObjectTagDump(event->tag);
  sensor_event_dump_end(style);
}

#endif
