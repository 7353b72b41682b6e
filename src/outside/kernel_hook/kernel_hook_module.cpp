// The kernel hook module (0x332000), standing in for the kernel half of the
// hook pair on fanotify: accesses of other processes to the marked paths
// are sent as file events from the real-time hook module's id and allowed
// or denied by the action word that comes back. It purges its kernel cache
// on 0x332009, writes the top-N reports 0x33200A and 0x33200B, keeps the
// self-protection switch 0x33200F, follows the hosts' kernel exclusions of
// the VM configuration and lets everything pass once the hooks are disabled.
//
// Arguments (comma-separated; lists joined with ":"): paths=, mounts=,
// events= (open, exec, close_write; default all), open_event=, exec_event=,
// close_write_event= (hex ids), timeout_ms= (3000), workers= (4), queue=
// (1024), kcache= (4096, 0 off), vm=, trace=, inject_sock=.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>

#include "kernel_hook.h"
#include "orvd_dispatch.h"
#include "orvd_ids.h"
#include "orvd_log.h"
#include "orvd_module.h"
#include "orvd_trace.h"
#include "orvd_vm_config.h"

namespace {

std::vector<std::string> split_list(const std::string &text, char separator) {
  std::vector<std::string> items;
  size_t begin = 0;
  while (begin <= text.size()) {
    size_t end = text.find(separator, begin);
    if (end == std::string::npos) end = text.size();
    if (end > begin) items.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return items;
}

long number(const std::string &value, long fallback, long lowest) {
  char *end = nullptr;
  long parsed = strtol(value.c_str(), &end, 0);
  if (value.empty() || end == nullptr || *end != '\0' || parsed < lowest) return fallback;
  return parsed;
}

}  // namespace

KernelHookArgs ParseKernelHookArgs(const char *text) {
  KernelHookArgs args;
  for (const auto &arg : TraceModuleArgs(text)) {
    const std::string &key = arg.first, &value = arg.second;
    if (key == "paths") args.paths = split_list(value, ':');
    else if (key == "mounts") args.mounts = split_list(value, ':');
    else if (key == "events") {
      args.watch_open = args.watch_exec = args.watch_close_write = false;
      for (const std::string &word : split_list(value, ':')) {
        AccessKind kind;
        if (!AccessKindOf(word, &kind)) continue;
        if (kind == AccessKind::kOpen) args.watch_open = true;
        if (kind == AccessKind::kExec) args.watch_exec = true;
        if (kind == AccessKind::kCloseWrite) args.watch_close_write = true;
      }
    } else if (key == "open_event") args.open_event = (uint32_t)strtoul(value.c_str(), nullptr, 16);
    else if (key == "exec_event") args.exec_event = (uint32_t)strtoul(value.c_str(), nullptr, 16);
    else if (key == "close_write_event") args.close_write_event = (uint32_t)strtoul(value.c_str(), nullptr, 16);
    else if (key == "timeout_ms") args.timeout_ms = number(value, args.timeout_ms, 1);
    else if (key == "workers") args.workers = number(value, args.workers, 1);
    else if (key == "queue") args.queue = number(value, args.queue, 0);
    else if (key == "kcache") args.kcache = number(value, args.kcache, 0);
    else if (key == "vm") args.vm = value;
    else if (key == "trace") args.trace = value;
    else if (key == "inject_sock") args.inject_sock = value;
  }
  return args;
}

namespace {

struct KernelHook {
  std::shared_ptr<Road> road;
  std::unique_ptr<FanotifyRoad> fanotify;
  std::unique_ptr<InjectionServer> injection;
  bool started = false;
};

// The counters of the instance loaded last, for the exported readers.
std::shared_ptr<Road> current_road;
std::mutex current_mutex;

// A worker left behind at stop may still run this library's code after the
// module manager closes it: the library stays mapped for the process.
void pin_library() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void *>(&pin_library), &info) == 0 || info.dli_fname == nullptr) return;
  if (dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) == nullptr)
    ORVD_LOG(ORVD_LOG_WARNING, "[KHOOK] cannot pin %s", info.dli_fname);
}

void *kh_init(const char *args) {
  pin_library();
  auto *hook = new (std::nothrow) KernelHook;
  if (hook == nullptr) return nullptr;
  hook->road = std::make_shared<Road>();
  hook->road->args = ParseKernelHookArgs(args);
  if (hook->road->args.kcache > 0)
    hook->road->kcache.reset(new KernelCache((size_t)hook->road->args.kcache, &hook->road->counters));
  std::lock_guard<std::mutex> guard(current_mutex);
  current_road = hook->road;
  return hook;
}

void kh_destroy(void *handle) {
  auto *hook = static_cast<KernelHook *>(handle);
  if (hook == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(current_mutex);
    if (current_road == hook->road) current_road.reset();
  }
  delete hook;
}

void stop_road(KernelHook *hook) {
  if (!hook->started) return;
  hook->started = false;
  if (hook->injection) hook->injection->Stop();
  if (hook->fanotify) hook->fanotify->Stop();
  hook->injection.reset();
  hook->fanotify.reset();
}

int kh_start(void *handle) {
  auto *hook = static_cast<KernelHook *>(handle);
  if (hook == nullptr) return -1;
  static const orvd_dispatch_event_entry kEvents[] = {
      {ORVD_EVENT_DISPATCHER_DISABLE_HOOK, 2, 0, 0},
      {ORVD_EVENT_DISPATCHER_VM_CONFIG, 2, 0, 0},
  };
  ORVDDispatchEventRegister(ORVD_MODULE_ID_KERNEL_HOOK, 2, kEvents);
  hook->road->stopping = false;
  hook->road->pass_through = false;
  // A failing CORE module would stop the daemon: without fanotify or a
  // socket the module still starts, hooking nothing.
  const KernelHookArgs &args = hook->road->args;
  if (!args.paths.empty() || !args.mounts.empty()) {
    hook->fanotify.reset(new FanotifyRoad(hook->road));
    if (!hook->fanotify->Start()) hook->fanotify.reset();
  }
  if (!args.inject_sock.empty()) {
    hook->injection.reset(new InjectionServer(hook->road));
    if (!hook->injection->Start(args.inject_sock)) hook->injection.reset();
  }
  hook->started = true;
  return 0;
}

int kh_stop(void *handle) {
  auto *hook = static_cast<KernelHook *>(handle);
  if (hook != nullptr) stop_road(hook);
  return 0;
}

int kh_notify_stop(void *handle) {
  ORVDDispatchEventUnregister(ORVD_MODULE_ID_KERNEL_HOOK, 0, nullptr);
  auto *hook = static_cast<KernelHook *>(handle);
  if (hook != nullptr) {
    hook->road->pass_through = true;
    stop_road(hook);
  }
  return 0;
}

uint32_t kh_interested_event(void *) { return ORVD_MODULE_ID_KERNEL_HOOK; }

uint32_t kh_module_id() { return ORVD_MODULE_ID_KERNEL_HOOK; }

void purge(Road &road, uint32_t source) {
  road.counters.Add(ORVD_KH_KCACHE_PURGES);
  size_t entries = road.kcache ? road.kcache->Size() : 0;
  if (road.kcache) road.kcache->Purge(road.group.load());
  ORVD_LOG(ORVD_LOG_INFO, "[KHOOK] kernel cache purged (%zu entries) for module 0x%.08x", entries, source);
}

std::vector<std::string> comma_lists(const char *first, const char *second) {
  std::vector<std::string> items;
  for (const char *text : {first, second})
    if (text != nullptr)
      for (const std::string &item : split_list(text, ',')) items.push_back(item);
  return items;
}

void take_exclusions(Road &road, const _orvd_event *event) {
  if (event->payload == nullptr || event->payload_size < sizeof(orvd_vm_config)) return;
  const auto *vm = static_cast<const orvd_vm_config *>(event->payload);
  road.exclusions.Set(comma_lists(vm->kernel_exclude_folder, vm->kernel_exclude_folder_all),
                      comma_lists(vm->kernel_exclude_file, vm->kernel_exclude_file_all),
                      comma_lists(vm->kernel_exclude_process, vm->kernel_exclude_process_all));
}

// The payload names the file; it is created 0600 and never followed.
void write_top(Road &road, const _orvd_event *event, bool by_image) {
  if (event->payload == nullptr || event->payload_size == 0 ||
      memchr(event->payload, 0, (size_t)event->payload_size) == nullptr) {
    ORVD_LOG(ORVD_LOG_ERR, "[KHOOK] top-N report without an output path");
    return;
  }
  const char *path = static_cast<const char *>(event->payload);
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    ORVD_LOG(ORVD_LOG_ERR, "[KHOOK] cannot write the top-N report %s, errno=%d", path, errno);
    return;
  }
  std::string json = road.busiest.Json(by_image);
  if (write(fd, json.data(), json.size()) != (ssize_t)json.size())
    ORVD_LOG(ORVD_LOG_ERR, "[KHOOK] short write of the top-N report %s", path);
  close(fd);
}

int kh_receive(void *handle, _orvd_event *event, void **, uint64_t *) {
  auto *hook = static_cast<KernelHook *>(handle);
  if (hook == nullptr || event == nullptr) return -1;
  Road &road = *hook->road;
  char head[64];
  snprintf(head, sizeof head, "0x%x 0x%x %d", event->type, event->source, event->is_sync ? 1 : 0);
  road.Journal("receive", head);
  switch (event->type) {
    case ORVD_EVENT_KERNEL_HOOK_CACHE_PURGE:
      purge(road, event->source);
      return 0;
    case ORVD_EVENT_DISPATCHER_DISABLE_HOOK:
      road.pass_through = true;
      ORVD_LOG(ORVD_LOG_INFO, "[KHOOK] hooks disabled: accesses pass without events");
      return 0;
    case ORVD_EVENT_DISPATCHER_VM_CONFIG:
      take_exclusions(road, event);
      return 0;
    case ORVD_EVENT_KERNEL_HOOK_GET_TOPN_BUSY_PROCESS:
      write_top(road, event, true);
      return 0;
    case ORVD_EVENT_KERNEL_HOOK_GET_TOPN_DIR_PATH:
      write_top(road, event, false);
      return 0;
    case ORVD_EVENT_KERNEL_HOOK_SELF_PROTECTION:
      if (event->payload != nullptr && event->payload_size >= sizeof(int32_t)) {
        int32_t value;
        memcpy(&value, event->payload, sizeof value);
        road.self_protection = value;
        // Kept and reported only: nothing is protected by it here.
        ORVD_LOG(ORVD_LOG_INFO, "[KHOOK] self protection set to %d", value);
      }
      return 0;
    default:
      return 0;
  }
}

_orvd_operations operations = {
    kh_init, kh_destroy, kh_start, kh_stop, kh_interested_event, kh_receive, kh_module_id, nullptr, kh_notify_stop,
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) _orvd_operations *get_orvd_operations(void) { return &operations; }

__attribute__((visibility("default"))) int64_t orvd_kernel_hook_counter(int counter) {
  std::lock_guard<std::mutex> guard(current_mutex);
  if (!current_road || counter < 0 || counter >= ORVD_KH_COUNTER_COUNT) return 0;
  return current_road->counters.values[counter].load();
}

__attribute__((visibility("default"))) int64_t orvd_kernel_hook_kcache_size(void) {
  std::lock_guard<std::mutex> guard(current_mutex);
  if (!current_road || !current_road->kcache) return 0;
  return (int64_t)current_road->kcache->Size();
}

}  // extern "C"
