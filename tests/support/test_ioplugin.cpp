/*
 * Wraps the plug-in that CreateAmscanIOPlugin makes in a second EZIOPlugIn table, whose slots find
 * their Handle through user_data and pass the call on to the inner plug-in. Size queries, seeks
 * and reads first run a one-shot hook if its turn has come; seeks and reads then apply the knobs
 * and the call log kept in the Handle. The setters write the Handle without a lock, so a plug-in's
 * knobs must not be changed while another thread uses it. Only the free counters are shared
 * between plug-ins, and they are atomic.
 */
#include "test_ioplugin.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "amscan_ioplugin.h"
#include "orvd_log.h"

namespace {

// Plug-ins may be freed on several threads at once.
std::atomic<int> counted_frees{0};
std::atomic<EZIOPlugIn *> last_counted{nullptr};

// The real-time scan's plug-in does the work; this one wraps it with the
// knobs below, applied to seeks and reads.
struct Handle {
  // Owned: test_ioplugin_free releases it with FreeAmscanIOPlugin before the Handle itself goes.
  EZIOPlugIn *inner;
  // Test knobs (all off when zeroed).
  uint32_t max_read;      // at most this many bytes per read; 0: as asked
  int fail_seek;          // every seek fails
  int fail_read;          // reads from fail_read_at on fail
  int64_t fail_read_at;
  int echo_calls;         // each recorded call also goes to stderr
  // A pointer because the Handle comes from calloc and no constructor runs; null means no
  // recording.
  std::string *calls;     // the call log, when recording
  int hook_slot;          // TEST_IOPLUGIN_* whose calls are counted
  int hook_left;          // calls of that slot until the hook runs
  test_ioplugin_hook_fn hook;
  void *hook_arg;
};

// Runs the hook when this is the chosen call of its slot.
void maybe_hook(Handle *h, int slot) {
  // The countdown moves only on calls of the chosen slot: with hook_left 3, two calls pass (2,
  // then 1) and the third reaches 0 and runs the hook.
  if (h->hook == nullptr || h->hook_slot != slot || --h->hook_left > 0) return;
  test_ioplugin_hook_fn hook = h->hook;
  // Disarmed before the call, so a hook that uses this plug-in cannot start itself again and may
  // arm a new one.
  h->hook = nullptr;
  hook(h->hook_arg);
}

void record(Handle *h, const char *line) {
  if (h->calls) h->calls->append(line);
  if (h->echo_calls) fputs(line, stderr);
}

Handle *handle_of(void *user_data) { return static_cast<Handle *>(user_data); }

#define FORWARD(slot, ...) \
  (handle_of(user_data)->inner->slot(handle_of(user_data)->inner->user_data, __VA_ARGS__))

int get_size(void *user_data, int32_t *size) {
  maybe_hook(handle_of(user_data), TEST_IOPLUGIN_GETSIZE);
  return FORWARD(cf_GetSize, size);
}

int seek(void *user_data, int32_t offset, uint32_t *new_position, int32_t origin) {
  Handle *h = handle_of(user_data);
  maybe_hook(h, TEST_IOPLUGIN_SEEK);
  // Logged before the failure knob is looked at, so refused seeks appear in the log too.
  if (h->calls || h->echo_calls) {
    char line[64];
    snprintf(line, sizeof line, "seek off=%d whence=%d\n", offset, origin);
    record(h, line);
  }
  if (h->fail_seek) {
    ORVD_LOG(ORVD_LOG_ERR, "lseek() = %d", -1);
    return -1;
  }
  return FORWARD(cf_Seek, offset, new_position, origin);
}

int read_data(void *user_data, void *buffer, uint32_t length, uint32_t *count) {
  Handle *h = handle_of(user_data);
  maybe_hook(h, TEST_IOPLUGIN_READ);
  const uint32_t asked = length;
  if (h->max_read != 0 && length > h->max_read) length = h->max_read;
  uint32_t position = 0;
  int rc;
  // Asks the inner plug-in for the position, so this extra seek is neither logged, hooked nor
  // failed by fail_seek. Only the start of a read counts: with fail_read_at 100, a 20-byte read at
  // 90 goes through and one at 100 fails.
  if (h->fail_read && FORWARD(cf_Seek, 0, &position, SEEK_CUR) == 0 &&
      static_cast<int64_t>(position) >= h->fail_read_at) {
    ORVD_LOG(ORVD_LOG_ERR, "read() = %d", -1);
    rc = -1;
  } else {
    rc = FORWARD(cf_Read, buffer, length, count);
  }
  if (h->calls || h->echo_calls) {
    char line[64];
    // Shows the length before the max_read cut; count is looked at only after a successful read.
    snprintf(line, sizeof line, "read len=%u got=%u\n", asked, rc != 0 ? 0u : *count);
    record(h, line);
  }
  return rc;
}

int write_data(void *user_data, const void *data, uint32_t length, uint32_t *count) {
  return FORWARD(cf_Write, data, length, count);
}

int set_size(void *user_data, int32_t size) { return FORWARD(cf_SetSize, size); }

int replace(void *user_data, EZRESOURCE *resource) { return FORWARD(cf_Replace, resource); }

int get_attr(void *user_data, int32_t kind, FILETIMEDATA *times) {
  return FORWARD(cf_GetAttr, kind, times);
}

int get_attr_ex(void *user_data, uint64_t kinds, void *buffer, int32_t *length) {
  return FORWARD(cf_GetAttrEx, kinds, buffer, length);
}

int io_control(void *user_data, uint32_t request, void *argp) {
  return FORWARD(cf_Ioctl, request, argp);
}

}  // namespace

extern "C" {

EZIOPlugIn *test_ioplugin_from_fd(const char *path, int fd) {
  if (path == nullptr || fd < 0) return nullptr;
  auto *handle = static_cast<Handle *>(calloc(1, sizeof(Handle)));
  auto *plugin = static_cast<EZIOPlugIn *>(calloc(1, sizeof(EZIOPlugIn)));
  // Made only when both allocations worked, so the failure path has no inner plug-in to release.
  EZIOPlugIn *inner = handle != nullptr && plugin != nullptr
                          ? CreateAmscanIOPlugin(path, nullptr, 0, 0, fd, nullptr)
                          : nullptr;
  if (inner == nullptr) {
    free(handle);
    free(plugin);
    close(fd);
    return nullptr;
  }
  handle->inner = inner;
  plugin->version = EZIOPLUGIN_VERSION;
  plugin->user_data = handle;
  plugin->cf_GetSize = get_size;
  plugin->cf_Seek = seek;
  plugin->cf_Read = read_data;
  plugin->cf_Write = write_data;
  plugin->cf_SetSize = set_size;
  plugin->cf_Replace = replace;
  plugin->cf_GetAttr = get_attr;
  plugin->cf_GetAttrEx = get_attr_ex;
  plugin->cf_Free = test_ioplugin_free;
  plugin->cf_Ioctl = io_control;
  return plugin;
}

EZIOPlugIn *test_ioplugin_open(const char *path) {
  if (path == nullptr) return nullptr;
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return test_ioplugin_from_fd(path, fd);
}

void test_ioplugin_free(EZIOPlugIn *plugin) {
  if (plugin == nullptr) return;
  Handle *h = handle_of(plugin->user_data);
  if (h != nullptr) {
    FreeAmscanIOPlugin(h->inner);
    delete h->calls;
    free(h);
  }
  free(plugin);
}

void test_ioplugin_counting_free(EZIOPlugIn *plugin) {
  ++counted_frees;
  // Only an address to compare with: the table it points to is freed on the next line.
  last_counted = plugin;
  test_ioplugin_free(plugin);
}

int test_ioplugin_counted_frees(void) { return counted_frees.load(); }
EZIOPlugIn *test_ioplugin_last_counted(void) { return last_counted.load(); }

void test_ioplugin_set_max_read(EZIOPlugIn *plugin, uint32_t bytes) { handle_of(plugin->user_data)->max_read = bytes; }

void test_ioplugin_set_failing_seek(EZIOPlugIn *plugin, int fail) { handle_of(plugin->user_data)->fail_seek = fail; }

void test_ioplugin_set_failing_read_at(EZIOPlugIn *plugin, int64_t offset) {
  Handle *h = handle_of(plugin->user_data);
  h->fail_read = offset >= 0;
  h->fail_read_at = offset;
}

void test_ioplugin_record_calls(EZIOPlugIn *plugin, int echo_to_stderr) {
  Handle *h = handle_of(plugin->user_data);
  // A repeated call keeps the lines gathered so far and only changes the echo.
  if (!h->calls) h->calls = new std::string;
  h->echo_calls = echo_to_stderr;
}

const char *test_ioplugin_calls(EZIOPlugIn *plugin) {
  const Handle *h = handle_of(plugin->user_data);
  // The pointer is good until the next recorded call or the free.
  return h->calls ? h->calls->c_str() : "";
}

void test_ioplugin_set_hook(EZIOPlugIn *plugin, int slot, int nth, test_ioplugin_hook_fn hook,
                            void *arg) {
  Handle *h = handle_of(plugin->user_data);
  h->hook_slot = slot;
  h->hook_left = nth;
  h->hook = hook;
  h->hook_arg = arg;
}

void test_ioplugin_reset_count(void) {
  counted_frees = 0;
  last_counted = nullptr;
}
}
