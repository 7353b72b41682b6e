// fwprobe scancache [--log] OP...: drives the scan cache through its exported
// functions with local statistics rows bound to the four slots, and prints
// what each operation gives as "N.key=value" lines (N the operation's place,
// from 1), then the rows as "row.TYPE.field=value".
//   vm UUID TYPE POLICY TENANT ID           machine configuration
//   policy TENANT POLICY EXPIRY USN INC EXC  cache policy
//   sizes IM AM AMRT                         scancache_cfg
//   clock SECONDS                            the cache's clock from here on
//   extra TEXT                               extra key bytes of later adds and gets
//   add UUID TYPE NAME COST ATTRS            ATTRS: ctime,mtime,size,usn; blob "blob-N"
//   get UUID TYPE NAME ATTRS                 hit, blob, slot counters
//   match TENANT POLICY NAME                 policy decision
//   identity UUID TYPE                       the configuration and its identity digest
//   flush TYPE | flushall | rows
#include <errno.h>
#include <glib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "orvd_hex.h"
#include "orvd_log.h"
#include "probes.h"
#include "scan_cache.h"
#include "scancache_tables.h"

namespace {

// Indexed by the numeric cache type, so the order must follow the type values: type 1 prints as
// "row.AM-S.hit=...".
const char *const kTypeNames[SCANCACHE_TYPES] = {"AM", "AM-S", "AM-RT", "IM"};

// probe_clock takes no argument, so the time it reports has to live outside it. The cache reads it
// only after a "clock" operation has installed the function.
uint32_t probe_clock_seconds = 0;
uint32_t probe_clock() { return probe_clock_seconds; }

// Base 0 accepts decimal, 0x hex and leading-0 octal, so "010" is 8. strtoull reports overflow
// through errno alone, hence the reset first. It also wraps "-1" to the largest value instead of
// failing, hence the test for a minus. The value is overwritten even when the result is false.
bool parse_number(const char *text, uint64_t &value) {
  char *end = nullptr;
  errno = 0;
  value = strtoull(text, &end, 0);
  return *text != '\0' && *end == '\0' && errno == 0 && text[0] != '-';
}

// Negative numbers pass, so an operation can hand the cache an out-of-range type. Comparing the
// long with the int refuses what the cast would cut: 4294967296 would become 0.
bool parse_int(const char *text, int &value) {
  char *end = nullptr;
  errno = 0;
  long parsed = strtol(text, &end, 0);
  value = (int)parsed;
  return *text != '\0' && *end == '\0' && errno == 0 && parsed == value;
}

// Leaves the target untouched on failure, unlike parse_number.
bool parse_u32(const char *text, uint32_t &value) {
  uint64_t parsed = 0;
  if (!parse_number(text, parsed) || parsed > UINT32_MAX) return false;
  value = (uint32_t)parsed;
  return true;
}

// Needs exactly four numbers: "1,2,3,4" sets creation time 1, modification time 2, size 3 and usn
// 4, while "1,2,3" and "1,,3,4" are refused. The record is cleared first, so whatever the text
// does not set is zero. On failure it may be partly filled.
bool parse_attributes(const char *text, orvd_file_attr_basic &attr) {
  memset(&attr, 0, sizeof attr);
  g_auto(GStrv) parts = g_strsplit(text, ",", -1);
  uint64_t *fields[] = {&attr.creation_time, &attr.modification_time, &attr.size, &attr.usn};
  if (g_strv_length(parts) != 4) return false;
  for (int i = 0; i < 4; ++i)
    if (!parse_number(parts[i], *fields[i])) return false;
  return true;
}

// The prefix tells a "rows" operation from the closing print: "3." gives "3.row.AM.max=", an empty
// prefix gives "row.AM.max=".
void print_rows(const std::string &prefix, const scancache_stats *rows) {
  for (int type = 0; type < SCANCACHE_TYPES; ++type) {
    const scancache_stats &row = rows[type];
    const std::string name = prefix + "row." + kTypeNames[type] + ".";
    printf("%smax=%u\n%ssize=%u\n%sadd=%u\n%sexpire=%u\n%sevict=%u\n%scollision=%u\n"
           "%squery=%u\n%shit=%u\n%smiss=%u\n",
           name.c_str(), row.max, name.c_str(), row.size, name.c_str(), row.add, name.c_str(),
           row.expire, name.c_str(), row.evict, name.c_str(), row.collision, name.c_str(),
           row.query, name.c_str(), row.hit, name.c_str(), row.miss);
  }
}

// Callers check that the type is below SCANCACHE_TYPES first; there is no check here.
void print_slot(int step, scancache_type_t type) {
  scancache::ScanCache::State state = scancache::slot_of(type).state();
  printf("%d.L=%u\n%d.N=%d\n%d.max=%u\n", step, state.L, step, state.N, step, state.max);
}

// The arity counts the arguments after the name; the main loop uses it to refuse short input and
// to find the next operation.
struct Op {
  const char *name;
  int arity;
};
// An entry here also needs a branch in probe_scancache. Without one its arguments would be
// consumed and nothing done.
const Op kOps[] = {{"vm", 5},    {"policy", 6},   {"sizes", 3}, {"clock", 1},
                   {"extra", 1}, {"add", 5},      {"get", 4},   {"match", 3},
                   {"identity", 2}, {"flush", 1}, {"flushall", 0}, {"rows", 0}};

// The 2 goes into rc, which ends the operation loop and becomes the probe's result.
int refuse(int step, const char *what) {
  fprintf(stderr, "operation %d: bad %s\n", step, what);
  return 2;
}

}  // namespace

int probe_scancache(int argc, char **argv) {
  int first = 0;
  if (argc > 0 && strcmp(argv[0], "--log") == 0) {
    orvd_log_mask = 0xff;
    first = 1;
  }
  scancache_stats rows[SCANCACHE_TYPES] = {};
  // The cache now holds pointers to these local rows, so they must be unbound before the function
  // returns.
  for (int type = 0; type < SCANCACHE_TYPES; ++type) scancache_cfgstats(type, &rows[type]);
  std::string extra;
  int step = 0;
  int rc = 0;
  for (int i = first; i < argc && rc == 0;) {
    const Op *op = nullptr;
    for (const Op &candidate : kOps)
      if (strcmp(argv[i], candidate.name) == 0) op = &candidate;
    ++step;
    // The null test has to come first, as arity is read through op. With "match" as the last of 3
    // arguments at i = 2, 2 + 1 + 3 exceeds 3 and the operation is short.
    if (op == nullptr || i + 1 + op->arity > argc) {
      fprintf(stderr, "operation %d: unknown or short: %s\n", step, argv[i]);
      rc = 2;
      break;
    }
    char **a = argv + i + 1;
    // Moves past the operation before it runs: "get" at i = 2 has its arguments in argv[3] to
    // argv[6], and i becomes 7.
    i += 1 + op->arity;
    const std::string name = op->name;
    uint32_t u1 = 0, u2 = 0, u3 = 0, u4 = 0;
    int type = 0;
    orvd_file_attr_basic attr;
    // The policy comes before the tenant here, while "policy" and "match" take the tenant first.
    if (name == "vm") {
      if (!parse_int(a[1], type) || !parse_u32(a[2], u1) || !parse_u32(a[3], u2))
        rc = refuse(step, "vm numbers");
      else
        scancache_vm_cfg_set(a[0], type, u1, u2, a[4]);
    } else if (name == "policy") {
      if (!parse_u32(a[0], u1) || !parse_u32(a[1], u2) || !parse_u32(a[2], u3) ||
          !parse_u32(a[3], u4))
        rc = refuse(step, "policy numbers");
      else
        scancache_policy_set(u1, u2, u3, u4, a[4], a[5]);
    } else if (name == "sizes") {
      if (!parse_u32(a[0], u1) || !parse_u32(a[1], u2) || !parse_u32(a[2], u3))
        rc = refuse(step, "sizes");
      else
        scancache_cfg(scancache_config_s{u1, u2, u3});
    } else if (name == "clock") {
      // A bad number leaves the old time in place. Later "clock" operations move the same
      // variable, so installing the function again changes nothing.
      if (!parse_u32(a[0], probe_clock_seconds)) rc = refuse(step, "clock");
      else scancache::set_clock_for_test(&probe_clock);
    } else if (name == "extra") {
      extra = a[0];
    } else if (name == "add") {
      if (!parse_int(a[1], type) || !parse_u32(a[3], u1) || !parse_attributes(a[4], attr)) {
        rc = refuse(step, "add arguments");
      } else {
        // The text carries the step, so a later hit shows which add supplied it: an add in third
        // place stores "blob-3".
        std::string blob = "blob-" + std::to_string(step);
        // The size counts the closing NUL, 7 for "blob-3". The blob is a fresh heap copy that the
        // probe neither keeps nor frees.
        scancache_add(a[0], type, a[2], u1, &attr, extra.data(), (uint32_t)extra.size(),
                      g_strdup(blob.c_str()), (uint32_t)blob.size() + 1);
        // An out-of-range type still reaches scancache_add; just the slot print is held back. The
        // unsigned cast turns -1 into a huge number, so one comparison covers both ends.
        if ((unsigned)type < SCANCACHE_TYPES) print_slot(step, type);
      }
    } else if (name == "get") {
      if (!parse_int(a[1], type) || !parse_attributes(a[3], attr)) {
        rc = refuse(step, "get arguments");
      } else {
        void *blob = nullptr;
        uint32_t size = 0;
        int hit = scancache_get(a[0], type, a[2], &attr, extra.data(), (uint32_t)extra.size(),
                                &blob, &size);
        printf("%d.hit=%d\n", step, hit);
        // Prints one character less than the size, leaving out the NUL: size 7 prints 6
        // characters. Size 0 prints none, and a null blob is replaced by an empty string.
        if (hit == 1)
          printf("%d.blob=%.*s\n%d.blob_size=%u\n", step, size ? (int)size - 1 : 0,
                 blob ? static_cast<const char *>(blob) : "", step, size);
        free(blob);
        if ((unsigned)type < SCANCACHE_TYPES) print_slot(step, type);
      }
    } else if (name == "match") {
      if (!parse_u32(a[0], u1) || !parse_u32(a[1], u2)) {
        rc = refuse(step, "match numbers");
      } else {
        scancache_policy_s *policy = scancache_policy_get(u1, u2);
        printf("%d.match=%s\n", step,
               policy == nullptr ? "no-policy"
                                 : scancache_policy_match(policy, a[2]) ? "true" : "false");
        // Put back after the last use of the policy; this also runs when the lookup gave null.
        scancache_policy_put(policy);
      }
    } else if (name == "identity") {
      if (!parse_int(a[1], type)) {
        rc = refuse(step, "type");
      } else {
        scancache_vmconfig_s *config = scancache_vm_cfg_get(a[0], type);
        if (config == nullptr) {
          printf("%d.identity=none\n", step);
        } else {
          // Two hex digits for each digest byte, plus the closing NUL.
          char digest[2 * scancache::kDigestSize + 1] = "";
          hash_binary_to_string(reinterpret_cast<const unsigned char *>(config->digest.data()),
                                digest, (int)config->digest.size(), 1);
          printf("%d.key=%s\n%d.policy=%u\n%d.tenant=%u\n%d.identity=%s\n", step,
                 config->key.c_str(), step, config->policy_id, step, config->tenant_id, step,
                 digest);
        }
        // The key and digest printed above belong to the configuration, so it is put back after
        // they are used.
        scancache_vm_cfg_put(config);
      }
    } else if (name == "flush") {
      if (!parse_int(a[0], type)) rc = refuse(step, "type");
      else scancache_flush(type);
    } else if (name == "flushall") {
      scancache_flush_all();
    } else if (name == "rows") {
      print_rows(std::to_string(step) + ".", rows);
    }
  }
  // Printed before the flush, so the figures are those the operations left. This also runs after a
  // refused operation.
  print_rows("", rows);
  scancache_flush_all();
  // The rows go out of scope on return, so each type is unbound, after the flush that may still
  // count into them.
  for (int type = 0; type < SCANCACHE_TYPES; ++type) scancache_cfgstats(type, nullptr);
  return rc;
}
