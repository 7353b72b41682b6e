/*
 * Turns sensor records into debug log lines. Each exported function returns at once when its
 * record is null or debug logging is off, so callers can pass optional parts unchecked and pay for
 * no formatting. Process and memory dumps hand their file to the file dump between two marker
 * lines, and the tag dump follows its list to the end. Records are only read, and no state is kept
 * between calls.
 */
#include <inttypes.h>

#include "orvd_hex.h"
#include "orvd_log.h"
#include "orvd_sensor_records.h"
#include "record_text.h"

namespace {

constexpr int kDebug = ORVD_LOG_DEBUG;

// Upper-case hex of an optional digest; empty when absent.
template <int Bytes>
struct DigestText {
  // The terminator goes in first, so text is a valid string even when there is no digest to
  // convert.
  explicit DigestText(const uint8_t *digest) {
    text[0] = '\0';
    if (digest != nullptr) hash_binary_to_string(digest, text, Bytes, 0);
  }
  // Two hex digits per byte plus the terminator: 32 bytes need 65 characters.
  char text[2 * Bytes + 1];
};

// On some platforms uint64_t is unsigned long, which does not match %llu; the cast makes the
// argument fit the format everywhere.
unsigned long long u64(uint64_t value) { return static_cast<unsigned long long>(value); }

}  // namespace

extern "C" {

void ORVDObjectFileDump(const orvd_object_file_t *file) {
  if (file == nullptr || !ORVD_LOG_ENABLED(kDebug)) return;
  ORVD_LOG(kDebug,
           "[FILEOBJ] version=%d, size=%llu, flags=0x%.08x, uid=%d, gid=%d, username=%s, "
           "groupname=%s, ctime=%llu, mtime=%llu, path=%s",
           (int)file->version, u64(file->size), file->flags, (int)file->uid, (int)file->gid,
           record_text(file->username), record_text(file->groupname), u64(file->ctime),
           u64(file->mtime), record_text(file->path));
  // Named locals keep the three text buffers alive until the log call below has read them. The
  // conversion comes after the level check, so it costs nothing when debug logging is off.
  const DigestText<ORVD_OBJECT_MD5_SIZE> md5(file->md5);
  const DigestText<ORVD_OBJECT_SHA1_SIZE> sha1(file->sha1);
  const DigestText<ORVD_OBJECT_SHA256_SIZE> sha256(file->sha256);
  ORVD_LOG(kDebug, "[FILEOBJ] md5=%s, sha1=%s, sha256=%s", md5.text, sha1.text, sha256.text);
}

void ORVDObjectProcessDump(const orvd_object_process_t *process) {
  if (process == nullptr || !ORVD_LOG_ENABLED(kDebug)) return;
  const orvd_object_process_t *p = process;
  // %.16s reads at most 16 bytes of name, so a name that fills them without a terminator is not
  // read further.
  ORVD_LOG(kDebug,
           "[PROCOBJ] version=%d, pid=%d, tid=%d, ppid=%d, sid=%d, name=%.16s, cmdline=\"%s\", "
           "cid=%s",
           (int)p->version, (int)p->pid, (int)p->tid, (int)p->ppid, (int)p->sid, p->name,
           record_text(p->cmdline), record_text(p->cid));
  ORVD_LOG(kDebug,
           "[PROCOBJ] ctime=%llu, mtime=%llu, ruid=%d, rgid=%d, rusername=%s, rgroupname=%s, "
           "euid=%d, egid=%d, eusername=%s, egroupname=%s",
           u64(p->ctime), u64(p->mtime), (int)p->ruid, (int)p->rgid, record_text(p->rusername),
           record_text(p->rgroupname), (int)p->euid, (int)p->egid, record_text(p->eusername),
           record_text(p->egroupname));
  // The file dump's lines carry only their own prefix; the two markers tell whose file it is.
  // Without an image they follow each other directly.
  ORVD_LOG(kDebug, "[PROCOBJ] Dump process image file start");
  ORVDObjectFileDump(p->image);
  ORVD_LOG(kDebug, "[PROCOBJ] Dump process image file end");
}

void ORVDObjectNetConnDump(const orvd_object_netconn_t *netconn) {
  if (netconn == nullptr || !ORVD_LOG_ENABLED(kDebug)) return;
  ORVD_LOG(kDebug,
           "[NetConnObj] version=%d, family=%d, protocol=%d, localPort=%d, remotePort=%d, "
           "localAddr=%s, remoteAddr=%s",
           (int)netconn->version, netconn->family, netconn->protocol, netconn->localPort,
           netconn->remotePort, record_text(netconn->localAddr), record_text(netconn->remoteAddr));
}

void ORVDObjectDNSQueryDump(const orvd_object_dnsquery_t *query) {
  if (query == nullptr || !ORVD_LOG_ENABLED(kDebug)) return;
  ORVD_LOG(kDebug, "[DNSQueryObj] version=%d, queryPath=%s", (int)query->version,
           record_text(query->queryPath));
}

// The width in %08 is a minimum: start 0x1000 prints as 0x00001000, while 0x7f0012345000 keeps all
// twelve digits.
void ORVDObjectMemoryDump(const orvd_object_memory_t *memory) {
  if (memory == nullptr || !ORVD_LOG_ENABLED(kDebug)) return;
  // 64-bit conversions: regions above 4 GiB keep their full addresses.
  ORVD_LOG(kDebug,
           "[MemObject] version=%d, start=0x%08" PRIx64 ", end=0x%08" PRIx64
           ", flags=0x%08" PRIx64 ", type=%u, mode=%u",
           (int)memory->version, memory->start, memory->end, memory->flags, memory->type,
           memory->mode);
  ORVD_LOG(kDebug, "[MemObject] dump memory file object start");
  ORVDObjectFileDump(memory->file);
  ORVD_LOG(kDebug, "[MemObject] dump memory file object end");
}

void ORVDObjectAPICallDump(const orvd_object_apicall_t *call) {
  if (call == nullptr || !ORVD_LOG_ENABLED(kDebug)) return;
  ORVD_LOG(kDebug,
           "[APICallObject] version=%d, apiType=%d, apiId=%d, hookNum=%d, apiName=%s, rv=%s",
           (int)call->version, (int)call->apiType, (int)call->apiId, (int)call->hookNum,
           record_text(call->apiName), record_text(call->rv));
  // Every slot is visited, since a null one need not be the last: with slots 0 and 2 set, the
  // lines read args[0] and args[2].
  for (int i = 0; i < ORVD_OBJECT_APICALL_ARGS; ++i)
    if (call->args[i] != nullptr) ORVD_LOG(kDebug, "[APICallObject] args[%d]=%s", i, call->args[i]);
}

void ORVDObjectTagDump(const orvd_object_tag *tag) {
  if (tag == nullptr || !ORVD_LOG_ENABLED(kDebug)) return;
  ORVD_LOG(kDebug, "[TagObject] Dump tag object start");
  int index = 0;
  // The index is the tag's position in the list, so three tags print as TagObj-0 to TagObj-2. The
  // walk ends only at a null next, so the list must not be circular.
  for (const orvd_object_tag *t = tag; t != nullptr; t = t->next, ++index)
    ORVD_LOG(kDebug,
             "[TagObj-%d] version=%d, evtID=%u, evtName=%s, provider=%s, cves=%s, "
             "mitreTactics=%s, mitreTechniques=%s, extraData=%s, behaviorType=%s, action=%u, "
             "rating=%u",
             index, (int)t->version, t->evtID, record_text(t->evtName), record_text(t->provider),
             record_text(t->cves), record_text(t->mitreTactics), record_text(t->mitreTechniques),
             record_text(t->extraData), record_text(t->behaviorType), t->action, t->rating);
  ORVD_LOG(kDebug, "[TagObject] Dump tag object end");
}
}
