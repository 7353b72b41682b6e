/*
 * Allocates, frees and dumps process event records behind a C interface. Events with one nested
 * object of a fixed kind pass that kind's function to the shared sensor_event templates, so an
 * event's free and dump must name the same kind. The suspicious event holds two objects whose
 * kinds are known only at run time, from srcType and targetType, and sends them through two local
 * switches. The common event has no such object and is taken apart by hand.
 */
#include <stdlib.h>

#include "orvd_log.h"
#include "orvd_sensor_records.h"
#include "record_text.h"
#include "sensor_event_dump.h"
#include "sensor_event_parts.h"

namespace {

const SensorEventDumpStyle kPreExec = {"[ProcessPreExecEvt]", "process pre exec"};
const SensorEventDumpStyle kPostExec = {"[ProcessPostExecEvt]", "process post exec"};
const SensorEventDumpStyle kClone = {"[ProcessCloneEvt]", "process clone"};
const SensorEventDumpStyle kMmap = {"[ProcessMmapEvt]", "process mmap"};
const SensorEventDumpStyle kTerminate = {"[ProcessTerminateEvt]", "process terminate"};
// The bracketed tag is also written out literally in the field line of ORVDProcessSuspiciousDump,
// so the two have to change together.
const SensorEventDumpStyle kSuspicious = {"[ProcessSuspiciousEvt]", "process suspicious"};

// Kinds that are released with a bare free and printed as a C string, so their contents must end
// in a terminator. Both switches below are preceded by this test, and a kind added here needs no
// case in either.
bool is_plain_block(uint32_t type) {
  return type == ORVD_OBJECT_TYPE_BLOCK || type == ORVD_OBJECT_TYPE_BLOCK_8 ||
         type == ORVD_OBJECT_TYPE_BLOCK_9;
}

// Releases an object whose type is known only from its tag. The cast relies on the tag alone, so
// it must describe what was really stored; a wrong one would run another kind's free on the
// memory.
void free_typed_object(uint32_t type, void *object) {
  // An empty slot returns before its type is looked at, so an absent object with an unset type is
  // not reported as unknown.
  if (object == nullptr) return;
  if (is_plain_block(type)) {
    free(object);
    return;
  }
  switch (type) {
    case ORVD_OBJECT_TYPE_FILE: ORVDObjectFileFree(static_cast<orvd_object_file_t *>(object)); return;
    case ORVD_OBJECT_TYPE_PROCESS:
      ORVDObjectProcessFree(static_cast<orvd_object_process_t *>(object));
      return;
    case ORVD_OBJECT_TYPE_NETCONN:
      ORVDObjectNetConnFree(static_cast<orvd_object_netconn_t *>(object));
      return;
    case ORVD_OBJECT_TYPE_DNSQUERY:
      ORVDObjectDNSQueryFree(static_cast<orvd_object_dnsquery_t *>(object));
      return;
    case ORVD_OBJECT_TYPE_MEMORY:
      ORVDObjectMemoryFree(static_cast<orvd_object_memory_t *>(object));
      return;
    case ORVD_OBJECT_TYPE_APICALL:
      ORVDObjectAPICallFree(static_cast<orvd_object_apicall_t *>(object));
      return;
    case ORVD_OBJECT_TYPE_TAG: ORVDObjectTagFree(static_cast<orvd_object_tag *>(object)); return;
    default:
      // Not knowing what it is, we cannot know how to free it.
      ORVD_LOG(ORVD_LOG_DEBUG, "Unknown object type %d", (int)type);
      return;
  }
}

// Counterpart of free_typed_object: a kind added to one switch needs a case in the other. Null is
// not filtered out here; a null plain block prints as "(null)", and for the other kinds the
// pointer goes on to the kind's own dump function.
void dump_typed_object(uint32_t type, const void *object) {
  if (is_plain_block(type)) {
    ORVD_LOG(ORVD_LOG_DEBUG, "%s", record_text(static_cast<const char *>(object)));
    return;
  }
  switch (type) {
    case ORVD_OBJECT_TYPE_FILE: ORVDObjectFileDump(static_cast<const orvd_object_file_t *>(object)); return;
    case ORVD_OBJECT_TYPE_PROCESS:
      ORVDObjectProcessDump(static_cast<const orvd_object_process_t *>(object));
      return;
    case ORVD_OBJECT_TYPE_NETCONN:
      ORVDObjectNetConnDump(static_cast<const orvd_object_netconn_t *>(object));
      return;
    case ORVD_OBJECT_TYPE_DNSQUERY:
      ORVDObjectDNSQueryDump(static_cast<const orvd_object_dnsquery_t *>(object));
      return;
    case ORVD_OBJECT_TYPE_MEMORY:
      ORVDObjectMemoryDump(static_cast<const orvd_object_memory_t *>(object));
      return;
    case ORVD_OBJECT_TYPE_APICALL:
      ORVDObjectAPICallDump(static_cast<const orvd_object_apicall_t *>(object));
      return;
    case ORVD_OBJECT_TYPE_TAG: ORVDObjectTagDump(static_cast<const orvd_object_tag *>(object)); return;
    // Without a known layout only the type number can be printed; the object itself is not read.
    default: ORVD_LOG(ORVD_LOG_DEBUG, "Unknown object type %d", (int)type); return;
  }
}

}  // namespace

extern "C" {

orvd_process_exec_pre_t *ORVDProcessExecPreAlloc(void) {
  return sensor_event_alloc<orvd_process_exec_pre_t>();
}

void ORVDProcessExecPreFree(orvd_process_exec_pre_t *event) {
  // The nested object is a file here, whereas the post-exec event nests a process.
  sensor_event_free_parts(event, ORVDObjectFileFree);
}

void ORVDProcessExecPreDump(const orvd_process_exec_pre_t *event) {
  sensor_event_dump_parts(kPreExec, event, ORVDObjectFileDump);
}

orvd_process_exec_post_t *ORVDProcessExecPostAlloc(void) {
  return sensor_event_alloc<orvd_process_exec_post_t>();
}

void ORVDProcessExecPostFree(orvd_process_exec_post_t *event) {
  sensor_event_free_parts(event, ORVDObjectProcessFree);
}

void ORVDProcessExecPostDump(const orvd_process_exec_post_t *event) {
  sensor_event_dump_parts(kPostExec, event, ORVDObjectProcessDump);
}

orvd_process_clone_t *ORVDProcessCloneAlloc(void) {
  return sensor_event_alloc<orvd_process_clone_t>();
}

void ORVDProcessCloneFree(orvd_process_clone_t *event) {
  sensor_event_free_parts(event, ORVDObjectProcessFree);
}

void ORVDProcessCloneDump(const orvd_process_clone_t *event) {
  sensor_event_dump_parts(kClone, event, ORVDObjectProcessDump);
}

orvd_process_mmap_t *ORVDProcessMmapAlloc(void) { return sensor_event_alloc<orvd_process_mmap_t>(); }

void ORVDProcessMmapFree(orvd_process_mmap_t *event) {
  sensor_event_free_parts(event, ORVDObjectFileFree);
}

void ORVDProcessMmapDump(const orvd_process_mmap_t *event) {
  sensor_event_dump_parts(kMmap, event, ORVDObjectFileDump);
}

orvd_process_terminate_t *ORVDProcessTerminateAlloc(void) {
  return sensor_event_alloc<orvd_process_terminate_t>();
}

void ORVDProcessTerminateFree(orvd_process_terminate_t *event) {
  sensor_event_free_parts(event, ORVDObjectProcessFree);
}

void ORVDProcessTerminateDump(const orvd_process_terminate_t *event) {
  sensor_event_dump_parts(kTerminate, event, ORVDObjectProcessDump);
}

orvd_process_common_t *ORVDProcessCommonAlloc(void) { return sensor_event_alloc<orvd_process_common_t>(); }

void ORVDProcessCommonFree(orvd_process_common_t *event) {
  if (event == nullptr) return;
  // The header is embedded in the event, so its contents are released in place, while the tag is
  // held by pointer. The event goes last because both are reached through it.
  ORVDObjectCommonUninit(&event->header);
  ORVDObjectTagFree(event->tag);
  free(event);
}

orvd_process_suspicious_t *ORVDProcessSuspiciousAlloc(void) {
  return sensor_event_alloc<orvd_process_suspicious_t>();
}

void ORVDProcessSuspiciousFree(orvd_process_suspicious_t *event) {
  if (event == nullptr) return;
  ORVDObjectCommonUninit(&event->header);
  ORVDObjectProcessFree(event->owner);
  // Each object must travel with its own type field, targetType with targetObject and srcType with
  // sourceObject. Crossing them would free one kind as if it were the other.
  free_typed_object(event->targetType, event->targetObject);
  free_typed_object(event->srcType, event->sourceObject);
  ORVDObjectTagFree(event->tag);
  free(event);
}

void ORVDProcessSuspiciousDump(const orvd_process_suspicious_t *event) {
  // Leaving here when debug logging is off spares the formatting and all the nested dump calls. It
  // also comes before the start marker, so start and end are written in pairs.
  if (event == nullptr || !ORVD_LOG_ENABLED(ORVD_LOG_DEBUG)) return;
  const orvd_object_common &h = event->header;
  sensor_event_dump_start(kSuspicious);
  // The precision in %.48s stops reading after 48 characters, so a uuid that fills that length
  // needs no terminator. opType is padded to eight hex digits: 26 prints as 0x0000001a.
  ORVD_LOG(ORVD_LOG_DEBUG,
           "[ProcessSuspiciousEvt] version=%d, uuid=%.48s, opType=0x%.08x, opTime=%llu, "
           "evtType=%d, accessType=%d, srcType=%d, targetType=%d",
           (int)h.version, h.uuid, h.opType, static_cast<unsigned long long>(h.opTime),
           (int)event->evtType, (int)event->accessType, (int)event->srcType,
           (int)event->targetType);
  // Owner, source and target can all be processes, and their dumps go through the same function.
  // The heading before each part is what tells them apart in the log.
  sensor_event_dump_heading(kSuspicious, "owner");
  ORVDObjectProcessDump(event->owner);
  sensor_event_dump_heading(kSuspicious, "sourceObject");
  dump_typed_object(event->srcType, event->sourceObject);
  sensor_event_dump_heading(kSuspicious, "targetObject");
  dump_typed_object(event->targetType, event->targetObject);
  sensor_event_dump_heading(kSuspicious, "tag");
  ORVDObjectTagDump(event->tag);
  sensor_event_dump_end(kSuspicious);
}
}
