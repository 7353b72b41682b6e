// The real-time hook module: receives scan control's purge-all-cache event
// and its unloaded announcement, and answers real-time scan's request for a
// duplicate of a scan request it is about to defer. It never sends to scan
// control: the purge arrives while scan control holds its lock, in scan
// control's thread.
// Arguments (comma-separated): trace=PATH journals every event
// ("receive 0x319000 0x<type> 0x<source> <sync> size=N [text=...]"; the
// on-demand file-system skip list shows its text also without a size) and
// every duplicate ("dup 0x319000 answered=0|1"); dup=refuse answers no
// duplicate; dup=plugin gives each duplicate a file-access plug-in of its
// own over the file, opened by path, as a real hook may: it is made by the
// loaded real-time scan module's export CreateAmscanIOPlugin.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>
#include <string>

#include "keld_ioplugin.h"
#include "orvd_log.h"
#include "orvd_module.h"
#include "orvd_prefix.h"
#include "orvd_rthook.h"
#include "orvd_scan_records.h"
#include "orvd_trace.h"

namespace {

std::atomic<int64_t> purge_events{0};
std::atomic<int64_t> unloaded_events{0};

struct RtHook {
  std::string trace;
  bool refuses_duplicates = false;
  bool duplicates_carry_plugin = false;
};

void journal(const RtHook *hook, const char *op, const std::string &details) {
  if (!hook->trace.empty()) TraceLine(hook->trace, TraceText(op, ORVD_MODULE_ID_RTSCAN, details));
}

void *rthook_init(const char *args) {
  purge_events = 0;
  unloaded_events = 0;
  auto *hook = new (std::nothrow) RtHook;
  if (hook == nullptr) return nullptr;
  for (const auto &arg : TraceModuleArgs(args)) {
    if (arg.first == "trace") hook->trace = arg.second;
    if (arg.first == "dup" && arg.second == "refuse") hook->refuses_duplicates = true;
    if (arg.first == "dup" && arg.second == "plugin") hook->duplicates_carry_plugin = true;
  }
  return hook;
}

// Duplicates an owned text; false only when a present text could not be.
bool copy_text(char **text) {
  if (*text == nullptr) return true;
  *text = strdup(*text);
  return *text != nullptr;
}

// An independent copy of a lent request: its own texts, no plug-in (the
// lender's stays the lender's; the deferred worker attaches a new one), no
// borrowed configuration, no request flags.
orvd_scan_request *duplicate_request(const orvd_scan_request *original) {
  orvd_scan_request *copy = orvd_event_new_scan_request();
  if (copy == nullptr) return nullptr;
  memcpy(copy, original, sizeof *copy);
  copy->io_plugin = nullptr;
  copy->am_config = nullptr;
  copy->request_flags = 0;
  copy->flags &= ~ORVD_SCAN_REQUEST_NO_OWN_PLUGIN;
  char **texts[] = {&copy->path,           &copy->aux_text,   &copy->real_path,
                    &copy->container_id,   &copy->process_image_path,
                    &copy->aux_text_2,     &copy->aux_text_3};
  bool copied = true;
  for (char **text : texts) {
    // After a failure the remaining pointers are still the original's: they
    // are cleared so that freeing the copy leaves the original alone.
    if (copied)
      copied = copy_text(text);
    else
      *text = nullptr;
  }
  if (copied) return copy;
  orvd_event_free_scan_request(copy);
  return nullptr;
}

typedef EZIOPlugIn *(*create_plugin_fn)(const char *path, const char *second_text, int parameter1,
                                         int parameter2, int fd, const char *extra_text);

// A plug-in over the file, made by real-time scan's own export; NULL when
// the module is not loaded or the file cannot be opened. The module asking
// for the duplicate stays loaded while it waits for the answer.
EZIOPlugIn *plugin_over(const orvd_scan_request *request) {
  std::string library = ORVDPrefix::GetInstance().GetLibDir() + "liborvd_amscan.so";
  void *handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return nullptr;
  auto create = reinterpret_cast<create_plugin_fn>(dlsym(handle, "CreateAmscanIOPlugin"));
  EZIOPlugIn *plugin = create != nullptr ? create(request->path, request->process_image_path, request->pid,
                                                  request->process_word, -1, nullptr)
                                         : nullptr;
  dlclose(handle);  // the reference the look-up took
  return plugin;
}

void answer_duplicate(RtHook *hook, _orvd_event *event) {
  bool answered = false;
  if (!hook->refuses_duplicates && event->result_data == nullptr && event->payload != nullptr &&
      event->payload_size >= sizeof(orvd_scan_request)) {
    orvd_scan_request *copy = duplicate_request(static_cast<const orvd_scan_request *>(event->payload));
    // A plug-in that cannot be made leaves the duplicate without one.
    if (copy != nullptr && hook->duplicates_carry_plugin && copy->path != nullptr)
      copy->io_plugin = plugin_over(copy);
    if (copy != nullptr) {
      event->result_data = copy;
      event->result_size = sizeof *copy;
      event->result_free = reinterpret_cast<orvd_free_fn>(orvd_event_free_scan_request);
      answered = true;
    }
  }
  if (!answered && !hook->refuses_duplicates)
    ORVD_LOG(ORVD_LOG_ERR, "[RTHOOK] no duplicate of the scan request from module 0x%.08x (payload size %llu)",
             event->source, (unsigned long long)event->payload_size);
  journal(hook, "dup", answered ? "answered=1" : "answered=0");
}

void rthook_destroy(void *handle) { delete static_cast<RtHook *>(handle); }

int rthook_start(void *) { return 0; }

int rthook_stop(void *) { return 0; }

uint32_t rthook_interested_event(void *) { return ORVD_MODULE_ID_RTSCAN; }

int rthook_receive(void *handle, _orvd_event *event, void **, uint64_t *) {
  auto *hook = static_cast<RtHook *>(handle);
  if (!hook->trace.empty()) {
    char head[64];
    snprintf(head, sizeof head, "0x%x 0x%x %d ", event->type, event->source, event->is_sync ? 1 : 0);
    // The file-system skip list may come as a bare text without a size.
    if (event->type == ORVD_EVENT_RTSCAN_SKIP_ODS_FILE_SYSTEM && event->payload != nullptr &&
        event->payload_size == 0) {
      const char *text = static_cast<const char *>(event->payload);
      journal(hook, "receive",
              std::string(head) + "size=0 text=\"" + TraceEscape(text, strlen(text)) + "\"");
    } else {
      journal(hook, "receive", head + TracePayload(event->payload, event->payload_size, 0));
    }
  }
  switch (event->type) {
    case ORVD_EVENT_RTSCAN_DUP_SCAN_REQUEST:
      answer_duplicate(hook, event);
      return 0;
    case ORVD_EVENT_RTSCAN_PURGE_ALL_CACHE:
      purge_events.fetch_add(1);
      ORVD_LOG(ORVD_LOG_NOTICE, "[RTHOOK] purge all cache requested by module 0x%.08x", event->source);
      return 0;
    case ORVD_EVENT_COMMON_SCANCTRL_UNLOADED:
      unloaded_events.fetch_add(1);
      ORVD_LOG(ORVD_LOG_NOTICE, "[RTHOOK] scan control unloaded, told by module 0x%.08x", event->source);
      return 0;
    default:
      return 0;
  }
}

uint32_t rthook_module_id() { return ORVD_MODULE_ID_RTSCAN; }

int rthook_notify_stop(void *) { return 0; }

_orvd_operations operations = {
    rthook_init,      rthook_destroy, rthook_start, rthook_stop,       rthook_interested_event,
    rthook_receive,   rthook_module_id, nullptr,    rthook_notify_stop,
};

}  // namespace

extern "C" {

_orvd_operations *get_orvd_operations(void) { return &operations; }

int64_t orvd_rthook_event_count(uint32_t event_id) {
  if (event_id == ORVD_EVENT_RTSCAN_PURGE_ALL_CACHE) return purge_events.load();
  if (event_id == ORVD_EVENT_COMMON_SCANCTRL_UNLOADED) return unloaded_events.load();
  return 0;
}

}  // extern "C"
