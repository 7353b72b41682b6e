// Version answers about the engine and its patterns, the engine's metrics
// and telemetry texts and service, the engine-extension scan mode and the
// clone of an engine instance's handle.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include "orvd_globals.h"
#include "orvd_payload_records.h"
#include "sctrl_engine.h"
#include "sctrl_log.h"

namespace {

// Pairs the start of a pattern file's name, which is also the key for the engine's version query,
// with the name shown in the answer.
struct PatternRow {
  const char *prefix;
  const char *display_name;
};

const PatternRow kPatternTable[] = {
    {"kpf$zrq.", "Virus Pattern"},
    {"qvblack.", "Snarewise Pattern"},
    {"qvwhite.", "Snarewise Exception Pattern"},
    {"zqwpat.", "Spyware Active Monitoring Pattern"},
    {"pluv$oth.", "Lumi Sweep Agent Pattern"},
};

/* The file's modification time, or now when it cannot be examined. */
int64_t file_time(const char *path) {
  // The fallback means a missing file cannot be told from one written just now.
  struct stat st;
  if (stat(path, &st) == 0) return (int64_t)st.st_mtime;
  return (int64_t)time(nullptr);
}


// Gives the typed list release the void pointer signature that an event's result_free needs.
void free_patterns_version(void *data) {
  orvd_event_free_patterns_version(static_cast<orvd_patterns_version *>(data));
}

/* One generic-data text as a heap copy; 0 or the engine's code. */
int generic_text(uint32_t kind, char **out, uint32_t *max_len, uint32_t *len) {
  // The engine writes into a zeroed scratch buffer of fixed size, and the caller gets a copy of
  // just the text, which it must free. On failure *out is not usable, while the two lengths still
  // report what the engine left in its record.
  char *buffer = static_cast<char *>(calloc(1, SCTRL_GENERIC_DATA_MAX));
  if (buffer == nullptr) return EZ_ERR_NO_MEMORY;
  EZGENERICDATA data = {0, SCTRL_GENERIC_DATA_MAX, buffer};
  int rc = EZGetGenericData(kind, 0, &data, nullptr);
  *max_len = data.MaxLength;
  *len = data.Length;
  if (rc == 0) {
    // Forces a terminator into the last byte, so strdup() stops inside the buffer even if the
    // engine filled it completely.
    buffer[SCTRL_GENERIC_DATA_MAX - 1] = '\0';
    *out = strdup(buffer);
    if (*out == nullptr) rc = EZ_ERR_NO_MEMORY;
  }
  free(buffer);
  return rc;
}

/* One optional text output of the telemetry answer, logged; false when it
 * was not asked for or could not be had. */
bool generic_output(uint32_t kind, char **out) {
  const char *what = kind == EZ_GENERIC_METRICS ? "metrics" : "telemetry";
  uint32_t max_len = SCTRL_GENERIC_DATA_MAX, len = 0;
  // A null out skips the engine and leaves rc at -1, so an output that was not asked for is logged
  // and reported like a failed one.
  int rc = out != nullptr ? generic_text(kind, out, &max_len, &len) : -1;
  if (rc == 0) {
    SCTRL_LOG(ORVD_LOG_NOTICE, "am_engine_get_telemetry(): ezapix %s: %s", what, *out);
    return true;
  }
  SCTRL_LOG(ORVD_LOG_ERR,
            "am_engine_get_telemetry(): failed to get ezapix %s. Error: %d. max_len=%d len=%d",
            what, rc, (int)max_len, (int)len);
  return false;
}

}  // namespace

extern "C" {

// Replaces an event's result and takes over ownership of data. The old result goes first, through
// its own release function or free() if it has none, so data must not be the block already
// attached. Null data is stored with size 0, whatever size was given.
void sctrl_set_event_result(orvd_event *event, void *data, uint64_t size, orvd_free_fn free_fn) {
  if (event->result_data != nullptr) {
    if (event->result_free != nullptr) {
      event->result_free(event->result_data);
    } else {
      free(event->result_data);
    }
  }
  event->result_data = data;
  event->result_size = data != nullptr ? size : 0;
  event->result_free = free_fn;
}

// Atomic because on_ezapix_config_change() stores it and am_engine_get_telemetry() loads it
// without taking a lock.
std::atomic<uint32_t> sctrl_ezapix_scan_mode{0};

// Answers with a list of a single node, which is why plain free() is enough to release it. If the
// allocation fails the event gets a null result of size 0 and the return is still 0.
int sctrl_get_engine_version(orvd_event *event) {
  if (event == nullptr) return 0;
  auto *node = static_cast<orvd_patterns_version *>(calloc(1, sizeof(orvd_patterns_version)));
  if (node != nullptr) {
    uint32_t major = 0, minor = 0, third = 0, build = 0;
    EZGetVersion(&major, &minor, &third, &build);
    snprintf(node->name, sizeof node->name, "%s", "EZAPI");
    node->major = (int32_t)major;
    node->minor = (int32_t)minor;
    node->build = (int32_t)build;
    char path[64];
    // The library is looked up relative to the working directory.
    snprintf(path, sizeof path, "%s/libezapi.so", ".");
    node->time = file_time(path);
    node->next = nullptr;
  }
  sctrl_set_event_result(event, node, sizeof(orvd_patterns_version), free);
  return 0;
}

int sctrl_get_patterns_version(scanctrl_am_engine_manager_t *manager, orvd_event *event) {
  if (event == nullptr) return 0;
  orvd_patterns_version *head = nullptr;
  // Without a usable manager the queries still run, with handle 0.
  EZHANDLE master = am_engine_manager_check(manager) != nullptr ? manager->master_handle : 0;
  for (const PatternRow &row : kPatternTable) {
    uint32_t v = 0;
    int rc = EZGetPatternProperty(master, EZPP_QUERY_VERSION, row.prefix, &v);
    if (rc < 0) {
      SCTRL_LOG(ORVD_LOG_ERR, "EZGetPatternProperty() failed = 0X%X", (unsigned)rc);
      continue;
    }
    // Version 0 adds no entry, so the list can be shorter than the table or empty.
    if (v == 0) continue;
    auto *node = static_cast<orvd_patterns_version *>(calloc(1, sizeof(orvd_patterns_version)));
    if (node == nullptr) continue;
    snprintf(node->name, sizeof node->name, "%s", row.display_name);
    // The number packs three fields in decimal. For 1234567, major is 1234567 / 100000 = 12, minor
    // is 12345 % 1000 = 345 and build is 67.
    node->major = (int32_t)(v / 100000);
    node->minor = (int32_t)((v / 100) % 1000);
    node->build = (int32_t)(v % 100);
    char path[128];
    // The minor number, padded to three digits, is the file's suffix: 345 with "zqwpat." gives
    // "./zqwpat.345", and 5 would give ".005".
    snprintf(path, sizeof path, "%s/%s%03d", ".", row.prefix, node->minor);
    node->time = file_time(path);
    // Nodes are pushed at the front, so the answer runs in reverse table order.
    node->next = head;
    head = node;
  }
  sctrl_set_event_result(event, head, sizeof(orvd_patterns_version), free_patterns_version);
  return 0;
}

// Collects scan mode, telemetry switch and the two texts independently, so one failure does not
// stop the others. The return is a mask of SCTRL_TLM_FAILED_ bits, 0 when everything was obtained.
// Texts that were obtained belong to the caller.
uint32_t am_engine_get_telemetry(uint32_t *scan_mode, uint32_t *disable_reason,
                                 bool *telemetry_enabled, char **metrics, char **telemetry) {
  if (scan_mode != nullptr) *scan_mode = sctrl_ezapix_scan_mode.load();
  if (disable_reason != nullptr) *disable_reason = 0;
  uint32_t status = 0;
  // Stays -1 when telemetry_enabled is null, which sends a switch that was not asked for down the
  // failure branch.
  int rc = -1;
  int32_t value = 0;
  if (telemetry_enabled != nullptr) rc = EZGetConfig(0, EZCFG_ENGINE_TLM_CFG, &value);
  if (rc == 0) {
    *telemetry_enabled = value != 0;
    SCTRL_LOG(ORVD_LOG_NOTICE, "am_engine_get_telemetry(): ezapix TelemetryEnabled: %d",
              (int)*telemetry_enabled);
  } else {
    SCTRL_LOG(ORVD_LOG_ERR, "am_engine_get_telemetry(): failed to get ezapix TelemetryEnabled. Error: %d.",
              rc);
    status = SCTRL_TLM_FAILED_ENABLED;
  }

  if (!generic_output(EZ_GENERIC_METRICS, metrics)) status |= SCTRL_TLM_FAILED_METRICS;
  if (!generic_output(EZ_GENERIC_TELEMETRY, telemetry)) status |= SCTRL_TLM_FAILED_TELEMETRY;
  SCTRL_LOG(ORVD_LOG_DEBUG, "am_engine_get_telemetry(): Result=0x%x", status);
  return status;
}

// Starts the service first and then stores the switch with handle 0, the same handle
// am_engine_get_telemetry() reads it back with. Success returns the worker count, a positive
// number; a return of 0 from EZStartService() is treated as failure and passed on unchanged.
int am_engine_start_telemetry_service(int thread_count, int enable) {
  int rc = EZStartService(thread_count, enable);
  if (rc <= 0) {
    SCTRL_LOG(ORVD_LOG_ERR,
              "am_engine_start_telemetry_service(): EZStartService() failed. Telemetry data might be missing!");
    return rc;
  }
  SCTRL_LOG(ORVD_LOG_NOTICE, "am_engine_start_telemetry_service(): %d worker threads for Telemetry.",
            rc);
  int32_t filled = 0;
  int set = EZSetConfig(0, EZCFG_ENGINE_TLM_CFG, enable != 0 ? 1 : 0, &filled);
  if (set != 0) {
    if (enable != 0) {
      SCTRL_LOG(ORVD_LOG_ERR,
                "[EZAPIX] EZSetConfig() failed - EZCFG_ENGINE_TLM_CFG - EZAPIX_SCAN_TELEMETRY_ENABLE");
    } else {
      SCTRL_LOG(ORVD_LOG_ERR,
                "[EZAPIX] EZSetConfig() failed - EZCFG_ENGINE_TLM_CFG - EZAPIX_SCAN_TELEMETRY_DISABLE");
    }
    return set;
  }
  return rc;
}

int am_engine_stop_telemetry_service(int timeout) {
  int rc = EZStopService(timeout);
  if (rc != 0)
    SCTRL_LOG(ORVD_LOG_ERR, "am_engine_stop_telemetry_service(): EZStopService() failed. Error: %d.",
              rc);
  return rc;
}

int sctrl_do_start_telemetry(int thread_count, int enable) {
  return am_engine_start_telemetry_service(thread_count, enable);
}

int sctrl_do_stop_telemetry(int timeout) { return am_engine_stop_telemetry_service(timeout); }

uint32_t sctrl_get_telemetry(uint32_t *scan_mode, uint32_t *disable_reason,
                             bool *telemetry_enabled, char **metrics, char **telemetry) {
  return am_engine_get_telemetry(scan_mode, disable_reason, telemetry_enabled, metrics, telemetry);
}

// Picks the mode by precedence: 0 on KXVA, then the module argument unless it is -1, then the
// global configuration. A return of 1 means that the configuration changed the mode; the first two
// sources return 0 even when the stored value changes.
int on_ezapix_config_change(const orvd_global_config *config) {
  if (orvd_running_on_kxva) {
    sctrl_ezapix_scan_mode.store(0);
    return 0;
  }
  if (sctrl_ezapix_enable != -1) {
    // Just the two lowest bits count: an argument of 5 is stored as 1.
    sctrl_ezapix_scan_mode.store((uint32_t)sctrl_ezapix_enable & 3u);
    return 0;
  }
  if (config == nullptr) return 0;
  uint32_t mode = (uint32_t)config->scanEnabled;
  // The assessment switch adds its bit only while scanning itself is on.
  if ((mode & SCTRL_EZAPIX_SCAN) != 0 && config->enableEzapixAssessmentMode != 0)
    mode |= SCTRL_EZAPIX_ASSESSMENT;
  mode &= 3u;
  uint32_t old = sctrl_ezapix_scan_mode.load();
  SCTRL_LOG(ORVD_LOG_DEBUG, "[EZAPIX] new global ezapix scan config=%d, old config=%d", (int)mode,
            (int)old);
  SCTRL_LOG(ORVD_LOG_DEBUG, "[EZAPIX] global ezapix whiteParentProcess=%d",
            config->whiteParentProcessEnabled);
  sctrl_ezapix_scan_mode.store(mode);
  return mode != old ? 1 : 0;
}

// Makes a new engine handle from an existing instance and loads its patterns from that instance.
// Failures return 14, with *handle at 0 whenever handle itself is not null. On success the handle
// passes to the caller, and no record of it is kept here.
int am_engine_clone_ezc(EZHANDLE *handle, scanctrl_am_engine_t *engine) {
  if (handle == nullptr) return 14;
  *handle = 0;
  if (am_engine_check(engine) == nullptr) return 14;
  // Held across both engine calls, so other holders of am_engine_mutex cannot run between the
  // creation and the loading of patterns.
  pthread_mutex_lock(&am_engine_mutex);
  EZHANDLE made = 0;
  int rc = EZInit(0, "ORV", engine->handle, &made);
  if (rc < 0) {
    pthread_mutex_unlock(&am_engine_mutex);
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] %s%d", "sctrl_engine_scanfile_local(): EZIinit() failed. error code: ",
              rc);
    return 14;
  }
  rc = EZReadVirusPattern(made, engine->handle, nullptr, nullptr);
  // A handle without patterns is closed while the mutex is still held, and is not given to the
  // caller.
  if (rc != 0) EZQuit(made);
  pthread_mutex_unlock(&am_engine_mutex);
  if (rc != 0) {
    SCTRL_LOG(ORVD_LOG_ERR, "[SCAN] %s%d",
              "sctrl_engine_scanfile_local(): EZReadVirusPattern() failed. error code: ", rc);
    return 14;
  }
  *handle = made;
  return 0;
}

}  // extern "C"
