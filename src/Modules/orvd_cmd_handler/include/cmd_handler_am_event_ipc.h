// The event channel to the host agent: one connection per socket
// ("../event_socket_am", "../event_socket_ac" from the working directory),
// one sequence counter for every transmission attempt, one lock around each
// attempt. Every sender returns the result of its last write: above 0 when
// the event went out whole, 0 or below when it did not, -1 without a
// connection.
#ifndef ORVD_CMD_HANDLER_CMD_HANDLER_AM_EVENT_IPC_H
#define ORVD_CMD_HANDLER_CMD_HANDLER_AM_EVENT_IPC_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "cmd_handler.h"

namespace KxaCore {
class XMLObject;
}
namespace KxaPluginIm {
class CSqlEntity;
}

// Written before every event body, host byte order.
struct KxAmEvtHdr {
  enum EvtType : uint32_t {
    kText = 1,
    kAmDetection = 2,
    kImEntity = 3,
    kImScanComplete = 4,
    kAcNotification = 7,
    kAcScanComplete = 8,
    kAcInventory = 12,
    kRtimReport = 15,
    kBmDetection = 17,
    kImBaselineScanCompleted = 18,
    kImScanForChangesComplete = 19,
    kImEventFq = 20,
    kImPartialBaselineScanCompleted = 21,
  };
  uint32_t version;
  uint32_t seq;
  uint32_t type;
  KxAm_VmId vm_id;
  uint32_t data_len;
  uint32_t flags;  // bit 0: is_global
};
static_assert(sizeof(KxAmEvtHdr) == 68, "event header layout");
static_assert(offsetof(KxAmEvtHdr, version) == 0, "event header layout");
static_assert(offsetof(KxAmEvtHdr, seq) == 4, "event header layout");
static_assert(offsetof(KxAmEvtHdr, type) == 8, "event header layout");
static_assert(offsetof(KxAmEvtHdr, vm_id) == 12, "event header layout");
static_assert(offsetof(KxAmEvtHdr, data_len) == 60, "event header layout");
static_assert(offsetof(KxAmEvtHdr, flags) == 64, "event header layout");

// Writes or reads all len bytes; the result of the last call (above 0 when
// complete), 0 at end of stream, below 0 on an error; len <= 0 does nothing.
int do_write(int fd, const char *data, int len);
int do_read(int fd, char *data, int len);

// One event; vm null makes it global. The body goes without a terminator.
int kxamipc_evt_sync(const KxAm_VmId *vm, uint32_t type, const char *body, int len,
                     const char *sock);

// The sequence number the next attempt takes (tests read it).
uint32_t kxam_evt_next_seq();

int kxam_agentSysEvent(const std::string &text);
int kxam_agentEvent(const KxAm_VmId &vm, const std::string &text, const char *sock);
int kxam_im_scan_complete(const KxAm_VmId &vm);
int kxam_acEvent(const KxAm_VmId &vm, char *data, int len);
int kxam_ac_scan_complete(const KxAm_VmId &vm);
int kxam_ac_inv_report(const KxAm_VmId *vm, unsigned type, char *data, int len);
int kxam_rtimEvent(const KxAm_VmId &vm, char *data, int len);
int kxam_imEvent2(const KxAm_VmId &vm, int type, char *data, int len);
// An integrity-monitoring entity as a type-3 document.
int kxam_imEvents(const KxAm_VmId &vm, KxaPluginIm::CSqlEntity &entity);
// An object of the agent model as its XML (indent 0, flag false), printed
// before the channel lock is taken; -1 when it cannot be printed.
int kxam_xmlEvent(const KxAm_VmId &vm, uint32_t type, const KxaCore::XMLObject &object);

#endif
