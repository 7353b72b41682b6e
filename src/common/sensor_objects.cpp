/*
 * Creates, frees and clones the sensor records. A record owns its texts and nested file, and a tag
 * also owns the tags after it, so one call to the matching free function releases the whole
 * structure. Those functions use free(), so whatever is stored in an owned field must come from
 * the malloc heap and belong to that record alone. They accept null, and fields still null are
 * harmless, so a partly filled record can be released the same way.
 */
#include <stdlib.h>

#include "orvd_record_alloc.h"
#include "orvd_sensor_records.h"

namespace {

template <typename Object>
Object *alloc_object(uint32_t version) {
  // Only version is set here. The free functions and the clones' list ends rely on the other
  // fields starting as zero, as calloc leaves them.
  auto *object = static_cast<Object *>(orvd_record_calloc(1, sizeof(Object)));
  if (object != nullptr) object->version = version;
  return object;
}

// Leaves the pointers dangling, so the tag itself must be freed or refilled straight afterwards.
void free_tag_texts(orvd_object_tag *tag) {
  free(tag->evtName);
  free(tag->provider);
  free(tag->cves);
  free(tag->mitreTactics);
  free(tag->mitreTechniques);
  free(tag->extraData);
  free(tag->behaviorType);
}

// One tag without its list; a text that cannot be duplicated stays NULL.
orvd_object_tag *clone_single_tag(const orvd_object_tag *tag) {
  // The clone is stamped with the current tag version, not the source's. Its next is not copied;
  // the caller links it.
  orvd_object_tag *clone = alloc_object<orvd_object_tag>(ORVD_OBJECT_TAG_VERSION);
  if (clone == nullptr) return nullptr;
  clone->evtID = tag->evtID;
  clone->action = tag->action;
  clone->rating = tag->rating;
  // Each text gets its own copy, so source and clone can be freed in either order.
  clone->evtName = orvd_record_strdup(tag->evtName);
  clone->provider = orvd_record_strdup(tag->provider);
  clone->cves = orvd_record_strdup(tag->cves);
  clone->mitreTactics = orvd_record_strdup(tag->mitreTactics);
  clone->mitreTechniques = orvd_record_strdup(tag->mitreTechniques);
  clone->extraData = orvd_record_strdup(tag->extraData);
  clone->behaviorType = orvd_record_strdup(tag->behaviorType);
  return clone;
}

}  // namespace

extern "C" {

orvd_object_file_t *ORVDObjectFileAlloc(void) {
  return alloc_object<orvd_object_file_t>(ORVD_OBJECT_VERSION);
}

void ORVDObjectFileFree(orvd_object_file_t *file) {
  if (file == nullptr) return;
  free(file->path);
  free(file->username);
  free(file->groupname);
  free(file->md5);
  free(file->sha1);
  free(file->sha256);
  free(file);
}

orvd_object_process_t *ORVDObjectProcessAlloc(void) {
  return alloc_object<orvd_object_process_t>(ORVD_OBJECT_VERSION);
}

void ORVDObjectProcessFree(orvd_object_process_t *process) {
  if (process == nullptr) return;
  free(process->cid);
  free(process->cmdline);
  // The image goes with its process: two processes sharing one would free it twice.
  ORVDObjectFileFree(process->image);
  free(process->rusername);
  free(process->rgroupname);
  free(process->eusername);
  free(process->egroupname);
  free(process);
}

orvd_object_netconn_t *ORVDObjectNetConnAlloc(void) {
  return alloc_object<orvd_object_netconn_t>(ORVD_OBJECT_VERSION);
}

void ORVDObjectNetConnFree(orvd_object_netconn_t *netconn) {
  if (netconn == nullptr) return;
  free(netconn->localAddr);
  free(netconn->remoteAddr);
  free(netconn);
}

orvd_object_dnsquery_t *ORVDObjectDNSQueryAlloc(void) {
  return alloc_object<orvd_object_dnsquery_t>(ORVD_OBJECT_VERSION);
}

void ORVDObjectDNSQueryFree(orvd_object_dnsquery_t *query) {
  if (query == nullptr) return;
  free(query->queryPath);
  free(query);
}

orvd_object_memory_t *ORVDObjectMemoryAlloc(void) {
  return alloc_object<orvd_object_memory_t>(ORVD_OBJECT_VERSION);
}

void ORVDObjectMemoryFree(orvd_object_memory_t *memory) {
  if (memory == nullptr) return;
  ORVDObjectFileFree(memory->file);
  free(memory);
}

orvd_object_apicall_t *ORVDObjectAPICallAlloc(void) {
  return alloc_object<orvd_object_apicall_t>(ORVD_OBJECT_VERSION);
}

void ORVDObjectAPICallFree(orvd_object_apicall_t *call) {
  if (call == nullptr) return;
  free(call->apiName);
  // Unused slots are null, which free() ignores, so gaps between arguments do no harm.
  for (char *arg : call->args) free(arg);
  free(call->rv);
  free(call);
}

orvd_object_tag *ORVDObjectTagAlloc(void) {
  return alloc_object<orvd_object_tag>(ORVD_OBJECT_TAG_VERSION);
}

void ORVDObjectTagFree(orvd_object_tag *tag) {
  // Walk the list rather than recurse: a long list must not exhaust the stack.
  while (tag != nullptr) {
    // next must be read before the tag that holds it is freed.
    orvd_object_tag *next = tag->next;
    free_tag_texts(tag);
    free(tag);
    tag = next;
  }
}

// Copies the whole list in order, or nothing. Null is the result both for an empty list and for a
// failed allocation; a caller tells them apart by whether it passed null.
orvd_object_tag *ORVDObjectTagClone(const orvd_object_tag *tag) {
  orvd_object_tag *head = nullptr;
  // link is the place where the next clone's address goes: first head, then the last clone's next.
  // For A, B it stores A' in head and B' in A'->next, with no special case for the first.
  orvd_object_tag **link = &head;
  for (; tag != nullptr; tag = tag->next) {
    orvd_object_tag *clone = clone_single_tag(tag);
    if (clone == nullptr) {
      // A shortened list would pass for the whole one.
      ORVDObjectTagFree(head);
      return nullptr;
    }
    *link = clone;
    link = &clone->next;
  }
  return head;
}

// Makes one list from the array's tags, in array order. Each element's own next is ignored: if
// tags[0] is A followed by B and tags[1] is C, the result is A', C'. A null element fails the
// whole call, like a failed allocation.
orvd_object_tag *ORVDObjectTagArrayClone(orvd_object_tag *const *tags, int count) {
  if (tags == nullptr || count <= 0) return nullptr;
  orvd_object_tag *head = nullptr;
  orvd_object_tag **link = &head;
  for (int i = 0; i < count; ++i) {
    orvd_object_tag *clone = tags[i] != nullptr ? clone_single_tag(tags[i]) : nullptr;
    if (clone == nullptr) {
      ORVDObjectTagFree(head);
      return nullptr;
    }
    *link = clone;
    link = &clone->next;
  }
  return head;
}

// Touches nothing but version, so the header must already be zeroed: ORVDObjectCommonUninit acts
// on data, data_free and plugin.
bool ORVDObjectCommonInit(orvd_object_common *header, uint32_t version) {
  if (header == nullptr) return false;
  header->version = version;
  return true;
}

void ORVDObjectCommonUninit(orvd_object_common *header) {
  if (header == nullptr) return;
  // The data goes before the plug-in is released, so a data_free that depends on the plug-in can
  // still run.
  if (header->data != nullptr) {
    if (header->data_free != nullptr)
      header->data_free(header->data);
    else
      free(header->data);
    // With the pointer cleared, a second call does not free the data again.
    header->data = nullptr;
  }
  orvd_ioplugin_release(header->plugin);
  header->plugin = nullptr;
}
}
