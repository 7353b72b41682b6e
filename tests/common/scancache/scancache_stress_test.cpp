// Several threads adding, looking up, resizing and flushing one slot; ASan
// and UBSan watch the entries and blobs, the row must add up.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "scancache_fixture.h"

namespace {

class ScanCacheStress : public scancache_test::ScanCacheFixture {};

TEST_F(ScanCacheStress, OneSlotManyThreads) {
  scancache_policy_set(1, 7, 2, 0, "", "*.skip");
  scancache_cfg(scancache_config_s{0, 64, 0});
  std::atomic<bool> stop{false};
  std::atomic<unsigned> handed_out{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, &handed_out] {
      for (int i = 0; i < 4000; ++i) {
        std::string name = "file" + std::to_string((i * 7 + t) % 200) + (i % 13 ? ".exe" : ".skip");
        orvd_file_attr_basic attr = scancache_test::Attributes(i % 3);
        scancache_type_t type = (i & 1) ? 0 : 1;
        if (i % 3 == 0) {
          Add(name, (uint32_t)(i * 37) % 5000, "blob" + std::to_string(i), type, attr);
        } else {
          void *blob = nullptr;
          uint32_t size = 0;
          if (scancache_get("m1", type, name.c_str(), &attr, nullptr, 0, &blob, &size) == 1) {
            // A copy of its own: readable whatever the other threads do.
            EXPECT_EQ(static_cast<const char *>(blob)[size - 1], '\0');
            handed_out.fetch_add(1);
          }
          free(blob);
        }
        if (i % 500 == 0) scancache_test::fake_now() += 1;
      }
    });
  threads.emplace_back([&stop] {
    for (uint32_t size = 1; !stop.load(); size = size % 80 + 1) {
      scancache_cfg(scancache_config_s{0, size, 0});
      std::this_thread::yield();
    }
  });
  threads.emplace_back([&stop] {
    while (!stop.load()) {
      scancache_flush(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (int t = 0; t < 4; ++t) threads[t].join();
  stop = true;
  threads[4].join();
  threads[5].join();

  const scancache_stats &row = rows_[0];
  EXPECT_EQ(row.query, row.hit + row.miss + row.expire);
  EXPECT_GT(row.add, 0U);
  EXPECT_GE(row.hit, handed_out.load());
  EXPECT_EQ(row.size, (uint32_t)Slot(0).N);
  EXPECT_LE(row.size, row.max);
  EXPECT_EQ(rows_[1].query, 0U);
}

}  // namespace
