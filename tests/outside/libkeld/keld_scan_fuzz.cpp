// Any bytes through EZScanResource with archive extraction on, over a
// writable in-memory plug-in: detected members are answered with clean, so
// that rebuilt archives are written back too.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <cstring>
#include <string>

#include "keld.h"

namespace {

// Backs the plug-in callbacks: each one gets a pointer to it as its user argument. Seek, Read and
// Write share the one position, while Write and SetSize change data itself, so a scan that
// rewrites an archive alters this copy and not the fuzzer's input buffer.
struct Memory {
  std::string data;
  size_t position = 0;
};

int GetSize(void *user, int32_t *size) {
  *size = static_cast<int32_t>(static_cast<Memory *>(user)->data.size());
  return 0;
}

// An origin other than SEEK_SET or SEEK_CUR counts from the end, so offset -3 on 10 bytes lands on
// 7. A target before byte 0 fails and leaves the position alone; one past the end is accepted, and
// Read and Write deal with it.
int Seek(void *user, int32_t offset, uint32_t *position, int32_t origin) {
  Memory *m = static_cast<Memory *>(user);
  int64_t base = origin == SEEK_SET ? 0
                 : origin == SEEK_CUR ? static_cast<int64_t>(m->position)
                                      : static_cast<int64_t>(m->data.size());
  int64_t target = base + offset;
  if (target < 0) return -1;
  m->position = static_cast<size_t>(target);
  *position = static_cast<uint32_t>(target);
  return 0;
}

int Read(void *user, void *buffer, uint32_t length, uint32_t *count) {
  Memory *m = static_cast<Memory *>(user);
  // After a seek past the end the unsigned subtraction would wrap to a huge count, so such a
  // position leaves 0 bytes. The read then succeeds with a count of 0.
  size_t left = m->position < m->data.size() ? m->data.size() - m->position : 0;
  size_t take = left < length ? left : length;
  if (take > 0) std::memcpy(buffer, m->data.data() + m->position, take);
  m->position += take;
  *count = static_cast<uint32_t>(take);
  return 0;
}

int Write(void *user, const void *data, uint32_t length, uint32_t *count) {
  Memory *m = static_cast<Memory *>(user);
  // Writing past the end grows the data, and resize fills any gap with zero bytes: 4 bytes of
  // data, position 6 and length 2 give 8 bytes, with bytes 4 and 5 zero.
  if (m->position + length > m->data.size()) m->data.resize(m->position + length);
  std::memcpy(&m->data[m->position], data, length);
  m->position += length;
  *count = length;
  return 0;
}

int SetSize(void *user, int32_t size) {
  if (size < 0) return -1;
  static_cast<Memory *>(user)->data.resize(static_cast<size_t>(size));
  return 0;
}

// Leaves the outermost object alone (layer 0) and asks for action 3 on detected members below it.
// Returning 0 lets the scan go on.
int OnObject(EZHANDLE, EZPFCB *pfcb, int time, int *action) {
  if (time == EZ_TIME_OBJECT && pfcb->CompressLayer > 0 && pfcb->Status > 0) *action = 3;
  return 0;
}

// A function-local static, so the pattern is loaded once per process and each input only pays for
// a child handle. It has no matching EZQuit because later inputs still need it.
EZHANDLE Master() {
  static EZHANDLE master = [] {
    EZHANDLE h = 0;
    std::string file = KELD_MAIN_PATTERN_FILE;
    if (EZInit(0, "ORV", 0, &h) != 0 ||
        EZSetPatternPath(h, file.substr(0, file.rfind('/')).c_str()) != 0 ||
        EZReadVirusPattern(h, 0, "kpf$zrq.", nullptr) != 0) {
      fprintf(stderr, "keld_scan fuzz: no engine\n");
      abort();
    }
    EZSetExtractArchiveFlag(h, 1);
    EZSetProcessAllFileInArcFlag(h, 1);
    EZSetCleanZipFlag(h, 1);
    // Bounds that keep one input fast.
    EZSetExtractFileSizeLimit(h, 4 << 20);
    EZSetExtractFileCountLimit(h, 200, nullptr);
    EZSetExtractFileRatioLimit(h, 1000, nullptr);
    EZSetProcessFileCallBackFunc(h, OnObject);
    return h;
  }();
  return master;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  EZHANDLE master = Master();
  Memory memory;
  memory.data.assign(reinterpret_cast<const char *>(data), size);
  EZIOPlugIn plugin{};
  plugin.version = EZIOPLUGIN_VERSION;
  plugin.user_data = &memory;
  plugin.cf_GetSize = GetSize;
  plugin.cf_Seek = Seek;
  plugin.cf_Read = Read;
  plugin.cf_Write = Write;
  plugin.cf_SetSize = SetSize;
  EZRESOURCE *resource = nullptr;
  if (EZOpenResource(&plugin, EZ_RESOURCE_PLUGIN, EZ_MODE_READ_WRITE, 0, 0, &resource) != 0) {
    abort();
  }
  EZHANDLE child = 0;
  // The child takes the pattern already loaded in the master, with no file name of its own, so no
  // pattern file is named per input.
  if (EZInit(0, "ORV", master, &child) == 0 &&
      EZReadVirusPattern(child, master, nullptr, nullptr) == 0) {
    EZSCANRESOURCE target{"input", "input", resource, EZ_RESOURCE_PLUGIN};
    // The result is ignored because arbitrary bytes may well end in an error code; a run fails by
    // crashing or aborting.
    EZScanResource(child, &target, nullptr);
  }
  EZQuit(child);
  // The resource was opened over plugin, which points at memory. Both are locals, so it has to be
  // closed before they go out of scope.
  EZCloseResource(resource);
  return 0;
}
