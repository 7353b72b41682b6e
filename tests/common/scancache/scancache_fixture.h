// A scan cache with local statistics rows, one machine "m1" whose AM, AM-S,
// AM-RT and IM configurations all use policy 7 of tenant 1 (60 s, every
// name), and a clock the test moves.
#ifndef TESTS_COMMON_SCANCACHE_FIXTURE_H
#define TESTS_COMMON_SCANCACHE_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>

#include "scan_cache.h"
#include "scancache_tables.h"

namespace scancache_test {

// A static inside an inline function gives the test files that include this header one shared
// clock. It holds whole seconds.
inline std::atomic<uint32_t> &fake_now() {
  static std::atomic<uint32_t> now{1000000};
  return now;
}
inline uint32_t FakeClock() { return fake_now().load(); }

// The memset gives the fields not set here a defined value, so two calls with equal arguments
// describe the same file and lead to the same key.
inline orvd_file_attr_basic Attributes(uint64_t mtime = 100, uint64_t size = 4096,
                                       uint64_t usn = 0) {
  orvd_file_attr_basic attr;
  memset(&attr, 0, sizeof attr);
  attr.creation_time = 50;
  attr.modification_time = mtime;
  attr.size = size;
  attr.usn = usn;
  return attr;
}

class ScanCacheFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int type = 0; type < SCANCACHE_TYPES; ++type) {
      rows_[type] = scancache_stats{};
      scancache_cfgstats(type, &rows_[type]);
    }
    scancache_flush_all();
    scancache_cfg(scancache_config_s{0, 0, 0});
    // Binding, flushing and resizing write size and max into the bound rows, so they are cleared
    // only after those steps.
    rows_[0] = rows_[1] = rows_[2] = rows_[3] = scancache_stats{};
    internal_scancache_policy_reset_for_test();
    fake_now() = 1000000;
    scancache::set_clock_for_test(&FakeClock);
    // One identity for the four types keeps the keys of types 0 and 1 equal; tests that need them
    // to differ set another.
    for (int type = 0; type < SCANCACHE_TYPES; ++type) scancache_vm_cfg_set("m1", type, 7, 1, "id");
    scancache_policy_set(1, 7, 60, 0, "", "");
  }
  // The rows are members of the fixture and die with it. Unbinding them keeps the slots, which
  // live on, from writing into freed memory.
  void TearDown() override {
    scancache_flush_all();
    for (int type = 0; type < SCANCACHE_TYPES; ++type) scancache_cfgstats(type, nullptr);
    scancache::set_clock_for_test(nullptr);
  }

  // The strdup copy passes to the cache, which frees it; the size includes the NUL.
  static void Add(const std::string &name, uint32_t cost, const std::string &blob = "verdict",
                  scancache_type_t type = 0, orvd_file_attr_basic attr = Attributes(),
                  const char *uuid = "m1") {
    scancache_add(uuid, type, name.c_str(), cost, &attr, nullptr, 0, strdup(blob.c_str()),
                  (uint32_t)blob.size() + 1);
  }
  // The blob of a hit, or "<miss>".
  static std::string Get(const std::string &name, scancache_type_t type = 0,
                         orvd_file_attr_basic attr = Attributes(), const char *uuid = "m1") {
    // A hit yields a copy that is freed here once its text, without the NUL, is in the string.
    void *blob = nullptr;
    uint32_t size = 0;
    if (scancache_get(uuid, type, name.c_str(), &attr, nullptr, 0, &blob, &size) != 1)
      return "<miss>";
    std::string text(static_cast<const char *>(blob), size ? size - 1 : 0);
    free(blob);
    return text;
  }
  static scancache::ScanCache::State Slot(scancache_type_t type) {
    return scancache::slot_of(type).state();
  }

  scancache_stats rows_[SCANCACHE_TYPES];
};

}  // namespace scancache_test

#endif
