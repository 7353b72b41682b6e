/*
 * Turns the description of one file access into a file event or a bare scan request. Both builders
 * check the access, allocate the record, hang the plug-in on it and then fill the request from the
 * access and a stat of the file. Until the plug-in is attached, a failure releases it directly;
 * afterwards freeing the record does so.
 */
#include "orvd_file_events.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "orvd_time.h"

namespace {

// The field is zeroed first and at most size - 1 bytes are copied, so a text that is too long is
// cut and still ends with a zero.
void copy_vm_id(char *field, size_t size, const char *vm_id) {
  memset(field, 0, size);
  if (vm_id != nullptr) strncpy(field, vm_id, size - 1);
}

bool stat_access(const orvd_file_access *access, struct stat *st) {
  // Descriptor 0 counts as open. fstat describes the file the hook opened even when the path has
  // since come to name another one.
  if (access->fd >= 0) return fstat(access->fd, st) == 0;
  return stat(access->path, st) == 0;
}

// Fills the request's fields of the access; false when the file cannot be
// stat'ed or a text cannot be copied (the texts copied so far stay in the
// request for its free).
bool fill_request(orvd_scan_request *request, const orvd_file_access *access) {
  struct stat st;
  if (!stat_access(access, &st)) return false;
  copy_vm_id(request->uuid, sizeof request->uuid, access->vm_id);
  request->profile_type = access->profile_type == 0 ? ORVD_SCAN_PROFILE_REALTIME : access->profile_type;
  request->event_type = 1;
  request->location = access->location;
  request->size = static_cast<uint64_t>(st.st_size);
  uint64_t atime_ns = 0, mtime_ns = 0, ctime_ns = 0;
  // Only the modification time goes into the request; the other two are just outputs the call
  // fills.
  ORVDTimeStatToNs(&st, &atime_ns, &mtime_ns, &ctime_ns);
  request->mtime = static_cast<int64_t>(mtime_ns);
  request->pid = access->pid;
  request->path = strdup(access->path);
  if (request->path == nullptr) return false;
  if (access->process_image_path != nullptr) {
    request->process_image_path = strdup(access->process_image_path);
    if (request->process_image_path == nullptr) return false;
  }
  return true;
}

// An access that can be built from; otherwise the plug-in is freed.
bool usable(const orvd_file_access *access, EZIOPlugIn *plugin) {
  if (access != nullptr && access->path != nullptr) return true;
  orvd_ioplugin_release(plugin);
  return false;
}

}  // namespace

extern "C" {

orvd_file_access orvd_file_access_of(const char *path) {
  orvd_file_access access;
  memset(&access, 0, sizeof access);
  access.path = path;
  // The zero left by memset would be a valid descriptor, so "none" has to be set explicitly.
  access.fd = -1;
  access.profile_type = ORVD_SCAN_PROFILE_REALTIME;
  return access;
}

orvd_file_common_t *orvd_file_event_build(const orvd_file_access *access, EZIOPlugIn *plugin) {
  if (!usable(access, plugin)) return nullptr;
  orvd_file_common_t *event = ORVDFileCommonAlloc();
  if (event == nullptr) {
    orvd_ioplugin_release(plugin);
    return nullptr;
  }
  // From here the event owns the plug-in; releasing it separately on a later failure would free it
  // twice.
  event->header.plugin = plugin;
  event->header.flags = access->header_flags;
  copy_vm_id(event->header.uuid, sizeof event->header.uuid, access->vm_id);
  if (!fill_request(event->scan_request, access)) {
    ORVDFileCommonFree(event);
    return nullptr;
  }
  return event;
}

orvd_scan_request *orvd_scan_request_build(const orvd_file_access *access, EZIOPlugIn *plugin) {
  if (!usable(access, plugin)) return nullptr;
  orvd_scan_request *request = orvd_event_new_scan_request();
  if (request == nullptr) {
    orvd_ioplugin_release(plugin);
    return nullptr;
  }
  // Attached before filling, so that freeing a half-filled request also frees the plug-in.
  request->io_plugin = plugin;
  if (!fill_request(request, access)) {
    orvd_event_free_scan_request(request);
    return nullptr;
  }
  return request;
}
}
