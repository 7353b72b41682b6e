// The agent bridge's records on the command socket, its registry of
// connection threads and the functions its units share.
#ifndef ORVD_CMD_HANDLER_CMD_HANDLER_H
#define ORVD_CMD_HANDLER_CMD_HANDLER_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>

#include "orvd_event.h"

// A VM's id as NUL-terminated text.
typedef char KxAm_VmId[48];

// The id put into the field: at most 47 bytes of the text (which may be a
// record's full-width field without a NUL), NULs after it.
inline void copy_vm_id(KxAm_VmId &out, const char *text) {
  memset(out, 0, sizeof(KxAm_VmId));
  if (text) strncpy(out, text, sizeof(KxAm_VmId) - 1);
}

// Sent by the agent before every request, host byte order.
struct KxAmRqHdr {
  uint32_t version;
  uint32_t seq;
  uint32_t code;
  KxAm_VmId vm_id;
  uint32_t data_len;
  uint32_t flags;  // bit 0: is_global
};
static_assert(sizeof(KxAmRqHdr) == 68, "request header layout");
static_assert(offsetof(KxAmRqHdr, version) == 0, "request header layout");
static_assert(offsetof(KxAmRqHdr, seq) == 4, "request header layout");
static_assert(offsetof(KxAmRqHdr, code) == 8, "request header layout");
static_assert(offsetof(KxAmRqHdr, vm_id) == 12, "request header layout");
static_assert(offsetof(KxAmRqHdr, data_len) == 60, "request header layout");
static_assert(offsetof(KxAmRqHdr, flags) == 64, "request header layout");

// Written before every response body.
struct KxAmRspHdr {
  uint32_t seq;
  int32_t rc;
  uint32_t len;
};
static_assert(sizeof(KxAmRspHdr) == 12, "response header layout");
static_assert(offsetof(KxAmRspHdr, seq) == 0, "response header layout");
static_assert(offsetof(KxAmRspHdr, rc) == 4, "response header layout");
static_assert(offsetof(KxAmRspHdr, len) == 8, "response header layout");

// One live connection thread; lives on that thread's stack while it is
// registered. fd lets stop shut the connection down.
struct cmd_thread_info {
  std::atomic<int> code{0};
  unsigned long thread_id = 0;
  uint64_t created_time = 0;
  char name[16] = {0};
  int fd = -1;
};

// The result of the over-time check.
struct cmd_handler_ipc_info_t {
  int64_t numOfActiveCmdThreads;
  int64_t numOfActiveCmdThreadsOverTimeout;
  int shouldRestart;
};
static_assert(offsetof(cmd_handler_ipc_info_t, numOfActiveCmdThreads) == 0, "ipc info layout");
static_assert(offsetof(cmd_handler_ipc_info_t, numOfActiveCmdThreadsOverTimeout) == 8,
              "ipc info layout");
static_assert(offsetof(cmd_handler_ipc_info_t, shouldRestart) == 16, "ipc info layout");
static_assert(sizeof(cmd_handler_ipc_info_t) == 24, "ipc info layout");

// Module-wide state.
extern std::atomic<int> am_cmd_handler_stop;
extern std::mutex am_cmd_handler_stop_mutex;
extern pthread_t th_cmd_handler;
extern int custom_ipc_conn_timeout;
extern std::atomic<int> orvd_ipc_conn_timeout;

// Settings of the command socket, from the module's option line.
struct CmdHandlerSettings {
  uint32_t ipc_max_body = 256u << 20;
  int ipc_max_conns = 64;
  // Empty: root and the daemon's effective uid.
  std::string ipc_allowed_uids;
  // The key of the stored secrets, relative to the working directory.
  std::string symm_key_file = "kxacore.key";
};
extern CmdHandlerSettings cmd_handler_settings;

// Whether a peer of this uid may use the agent's sockets (the command
// socket's callers, the event sockets' listener): ipc_allowed_uids.
bool cmd_handler_uid_allowed(uid_t uid);

// The option parser of init; resets every option first.
void cmd_handler_parse_options(const char *args);

// Command server.
void am_cmd_handler();
void *processRequest(void *arg);
void get_orvd_ipc_cmd_thread_info(cmd_handler_ipc_info_t &info);
int handle_check_cmd_thread_status(_orvd_event *event);
void printRQ(const KxAmRqHdr &hdr);
// At stop: shuts every registered connection down and waits up to wait_ms
// for the registry to empty. True when it emptied.
bool cmd_handler_close_connections(int wait_ms);
size_t cmd_handler_active_connections();
// Serves one accepted connection on the calling thread (the body of
// processRequest, also driven directly by tests).
void cmd_handler_serve_connection(int fd);

// Dispatch. text collects the UTF-8 text output; *bin/*bin_len take a
// malloc'd binary output owned by the caller.
int do_rq(const KxAmRqHdr &hdr, const char *body, uint32_t data_len, std::string &text,
          char **bin, int *bin_len);
// The dispatcher the connection loop calls; tests may put their own.
typedef int (*cmd_handler_dispatch_fn)(const KxAmRqHdr &hdr, const char *body, uint32_t data_len,
                                       std::string &text, char **bin, int *bin_len);
extern cmd_handler_dispatch_fn cmd_handler_dispatch;

bool should_execute_ipc_command(const char *operation);

extern "C" int am_stop_process();

// The module's operations table (get_orvd_operations of the library).
struct _orvd_operations;
extern "C" _orvd_operations *cmd_handler_operations(void);
extern "C" int cmd_handler_module_receive_event(void *handle, _orvd_event *event, void **result,
                                                uint64_t *result_size);

#endif
