// The event dispatcher module: keeps the registrations of the other modules
// and hands each event addressed to it to every module registered for its
// id, with the same event record. It has no threads: everything runs in the
// sender's thread, often inside other modules' start and stop, so it never
// calls the module manager's lock-taking members.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>

#include "dispatcher_hooks.h"
#include "dispatcher_registry.h"
#include "orvd_dispatch.h"
#include "orvd_dispatcher.h"
#include "orvd_log.h"
#include "orvd_module.h"
#include "orvd_module_mgr.h"

namespace {

// State of one dispatcher instance. The flag is atomic because events arrive in whichever thread
// sends them.
struct Dispatcher {
  DispatchRegistry registry;
  std::atomic<bool> hooks_enabled{true};
};

// The instance the two exported functions below work on; nullptr before init and after its
// destroy.
std::atomic<Dispatcher *> loaded{nullptr};

// Returns the payload as the wanted type, or nullptr after logging when it is absent or too short.
// A longer payload is accepted.
template <typename Payload>
const Payload *payload_of(const _orvd_event *event) {
  if (event->payload != nullptr && event->payload_size >= sizeof(Payload))
    return static_cast<const Payload *>(event->payload);
  ORVD_LOG(ORVD_LOG_ERR, "Invalid payload of event 0x%.08x from module 0x%.08x, ignored",
           event->type, event->source);
  return nullptr;
}

void register_list(Dispatcher *dispatcher, const _orvd_event *event) {
  const auto *list = payload_of<orvd_dispatch_event_list>(event);
  // A count of 0 or less, or no array, registers nothing.
  if (list == nullptr || list->count <= 0 || list->entries == nullptr || list->module == 0) return;
  for (int i = 0; i < list->count; ++i) dispatcher->registry.Register(list->module, list->entries[i]);
}

void register_one(Dispatcher *dispatcher, const _orvd_event *event) {
  const auto *single = payload_of<orvd_event_dispatch_register>(event);
  if (single == nullptr || single->module == 0) return;
  // The same four values, in the same order, as an entry of the list form: event, priority, mode,
  // flag.
  dispatcher->registry.Register(single->module,
                                {single->event, single->priority, single->mode, single->flag});
}

void withdraw_list(Dispatcher *dispatcher, const _orvd_event *event) {
  const auto *list = payload_of<orvd_dispatch_event_list>(event);
  if (list == nullptr) return;
  // A count of 0 or less withdraws everything of the module; a positive
  // count without ids withdraws nothing.
  if (list->count <= 0) {
    dispatcher->registry.WithdrawAll(list->module);
    return;
  }
  if (list->ids == nullptr) return;
  for (int i = 0; i < list->count; ++i) dispatcher->registry.Withdraw(list->module, list->ids[i]);
}

void withdraw_one(Dispatcher *dispatcher, const _orvd_event *event) {
  // The payload is a bare module id without an event id, so all registrations of that module go.
  const auto *module = payload_of<ORVD_MODULE_ID>(event);
  if (module != nullptr) dispatcher->registry.WithdrawAll(*module);
}

void dump(Dispatcher *dispatcher) {
  auto all = dispatcher->registry.All();
  for (const auto &entry : all)
    ORVD_LOG(ORVD_LOG_NOTICE,
             "Registration: moduleID=0x%.08x, eventID=0x%.08x, priority=%d, mode=%d, flag=%d",
             entry.second.module, entry.first, entry.second.priority, entry.second.mode,
             entry.second.flag);
  ORVD_LOG(ORVD_LOG_NOTICE, "Registrations: %d", (int)all.size());
}

// Out-values a receiver returns become the dispatcher's own when the sender
// attached no result and no earlier receiver answered; others would leak.
void keep_or_free(_orvd_event *event, void *out, uint64_t out_size, void **result,
                  uint64_t *result_size) {
  // A receiver may hand back the very result the sender attached. It belongs to the event, so it
  // must not be freed here.
  if (out == nullptr || out == event->result_data) return;
  if (result != nullptr && out == *result) return;
  // With no attached result, a first receiver returning p and a second returning q leave p in
  // *result, and q is freed. Receivers must therefore allocate out-values with malloc.
  if (event->result_data == nullptr && result != nullptr && *result == nullptr) {
    *result = out;
    if (result_size != nullptr) *result_size = out_size;
    return;
  }
  free(out);
}

// Delivers one event to its receivers in the order the registry gives them. They share the record,
// so what one changes in it the next one sees.
void fan_out(Dispatcher *dispatcher, _orvd_event *event, void **result, uint64_t *result_size) {
  ModuleMgr &manager = ModuleMgr::GetInstance();
  for (uint32_t module : dispatcher->registry.Receivers(event->type)) {
    // Delivering to itself would enter dispatcher_receive again with the same event and never end.
    if (module == ORVD_MODULE_ID_DISPATCHER) continue;
    // Reset for each receiver, so that one which returns nothing is not credited with its
    // predecessor's pointer.
    void *out = nullptr;
    uint64_t out_size = 0;
    manager.DeliverToModule(module, event, &out, &out_size);
    keep_or_free(event, out, out_size, result, result_size);
  }
}

void *dispatcher_init(const char *) {
  auto *dispatcher = new Dispatcher;
  Dispatcher *none = nullptr;
  // Only the first instance takes the slot; a further one works through its handle but is not
  // reached by the exported functions.
  loaded.compare_exchange_strong(none, dispatcher);
  return dispatcher;
}

void dispatcher_destroy(void *handle) {
  auto *dispatcher = static_cast<Dispatcher *>(handle);
  Dispatcher *expected = dispatcher;
  // Clears the slot only if it holds this instance, and before the delete, so that later callers
  // find nullptr and not a dangling pointer.
  loaded.compare_exchange_strong(expected, nullptr);
  delete dispatcher;
}

int dispatcher_start(void *handle) {
  // A start after ORVD_EVENT_DISPATCHER_DISABLE_HOOK lets file events through again.
  static_cast<Dispatcher *>(handle)->hooks_enabled = true;
  return 0;
}

int dispatcher_stop(void *) { return 0; }

uint32_t dispatcher_interested_event(void *) { return ORVD_MODULE_ID_DISPATCHER; }

// The registry events and the dump are handled here and go no further; the rest is fanned out. The
// return value is 0 in every case, so a sender learns nothing from it about the receivers.
int dispatcher_receive(void *handle, _orvd_event *event, void **result, uint64_t *result_size) {
  auto *dispatcher = static_cast<Dispatcher *>(handle);
  switch (event->type) {
    case ORVD_EVENT_DISPATCHER_REGISTER_LIST:
      register_list(dispatcher, event);
      return 0;
    case ORVD_EVENT_DISPATCHER_REGISTER:
      register_one(dispatcher, event);
      return 0;
    case ORVD_EVENT_DISPATCHER_UNREGISTER_LIST:
      withdraw_list(dispatcher, event);
      return 0;
    case ORVD_EVENT_DISPATCHER_UNREGISTER:
      withdraw_one(dispatcher, event);
      return 0;
    case ORVD_EVENT_DISPATCHER_DUMP:
      dump(dispatcher);
      return 0;
    case ORVD_EVENT_DISPATCHER_DISABLE_HOOK:
      // The flag falls before the fan-out, so file events are already dropped while the receivers
      // of this event react to it.
      dispatcher->hooks_enabled = false;
      break;
    default:
      // A dropped file event looks like a delivered one to the sender: 0, with the result
      // untouched.
      if (dispatcher_is_file_event(event->type) && !dispatcher->hooks_enabled) return 0;
  }
  fan_out(dispatcher, event, result, result_size);
  return 0;
}

uint32_t dispatcher_module_id() { return ORVD_MODULE_ID_DISPATCHER; }

int dispatcher_notify_stop(void *) { return 0; }

// Filled by position, so the order must follow the members of _orvd_operations, including the
// empty eighth slot.
_orvd_operations operations = {
    dispatcher_init,    dispatcher_destroy,   dispatcher_start,
    dispatcher_stop,    dispatcher_interested_event, dispatcher_receive,
    dispatcher_module_id, nullptr,             dispatcher_notify_stop,
};

}  // namespace

extern "C" {

_orvd_operations *get_orvd_operations(void) { return &operations; }

// Wraps a file event, sends it through the dispatcher and returns the action the receivers left in
// the attached answer. On -1 nothing was sent, data_out is untouched and the payload was not taken
// over, so it is still the caller's. After sending, the payload belongs to the event.
int orvd_dispatcher_inject_file_event(uint32_t event_id, void *payload, uint64_t payload_size,
                                      orvd_free_fn payload_free, int32_t data_out[3]) {
  Dispatcher *dispatcher = loaded.load();
  if (dispatcher == nullptr || !dispatcher->hooks_enabled || !dispatcher_is_file_event(event_id))
    return -1;
  EventDispatchResult *answer = EventDispatchResultCreate(ORVD_DISPATCH_RESULT_TYPE_SCAN);
  _orvd_event *event = orvd_event_alloc(0);
  if (answer == nullptr || event == nullptr) {
    EventDispatchResultFree(answer);
    orvd_event_release(event);
    return -1;
  }
  event->target = ORVD_MODULE_ID_DISPATCHER;
  event->source = ORVD_MODULE_ID_RTSCAN;
  event->type = event_id;
  event->payload = payload;
  event->payload_size = payload_size;
  event->payload_free = payload_free;
  // Because a result is attached, keep_or_free does not adopt a receiver's separate out-value; the
  // answer has to be written into this record.
  event->result_data = answer;
  event->result_size = sizeof(EventDispatchResult);
  event->result_free = EventDispatchResultFree;
  send_orvd_event_sync(event);
  int action = 0;
  // Read back from the event and not through answer, since a receiver can replace the pointer; the
  // check then covers whatever is there.
  const auto *after = static_cast<const EventDispatchResult *>(event->result_data);
  bool valid = IsValidEventDispatchResult(after, ORVD_DISPATCH_RESULT_TYPE_SCAN);
  // Without a valid answer the action stays 0 and data_out is zeroed, which differs from the -1 of
  // an event that was not sent.
  if (valid) action = after->action;
  if (data_out != nullptr) {
    if (valid)
      memcpy(data_out, after->data, ORVD_DISPATCH_SCAN_DATA_SIZE);
    else
      memset(data_out, 0, ORVD_DISPATCH_SCAN_DATA_SIZE);
  }
  // Must come last: after points into the event's result, so action and data are copied out first.
  orvd_event_release(event);
  return action;
}

// Writes one line per registration: module, event, priority, mode, flag. Returns the full length
// even when the buffer is too small or null, so a result of size or more means the text was cut.
int orvd_dispatcher_snapshot(char *buffer, size_t size) {
  std::string text;
  Dispatcher *dispatcher = loaded.load();
  if (dispatcher != nullptr)
    for (const auto &entry : dispatcher->registry.All()) {
      // The longest line has 58 characters: two hex ids of 10, three numbers of 11, four blanks
      // and the newline.
      char line[96];
      snprintf(line, sizeof line, "0x%x 0x%x %d %d %d\n", entry.second.module, entry.first,
               entry.second.priority, entry.second.mode, entry.second.flag);
      text += line;
    }
  if (buffer != nullptr && size > 0) snprintf(buffer, size, "%s", text.c_str());
  return (int)text.size();
}

}  // extern "C"
