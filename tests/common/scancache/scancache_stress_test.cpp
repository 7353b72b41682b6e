// Several threads adding, looking up, resizing and flushing one slot; ASan
// and UBSan watch the entries and blobs, the row must add up.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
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

// Threads of one slot wait for its mutex together, and the holder runs their
// lookups and additions for them: each must be run once, its counters counted
// once, and each caller must get its own result (its own blob, of its own
// size, whether it fits the caller's spare buffer or not).
TEST_F(ScanCacheStress, CallsWaitingForOneSlotEachRunOnceWithTheirOwnResult) {
  constexpr int kThreads = 8;
  constexpr int kNames = 300;
  auto name_of = [](int t, int i) { return "t" + std::to_string(t) + "/" + std::to_string(i); };
  auto blob_of = [](int t, int i) { return std::string((size_t)(i % 97) + 1, char('a' + t)); };
  const uint32_t seq_before = Slot(0).seq;
  std::atomic<int> ready{0};
  std::atomic<unsigned> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int i = 0; i < kNames; ++i) Add(name_of(t, i), (uint32_t)(i * 13 % 700), blob_of(t, i));
      for (int round = 0; round < 3; ++round)
        for (int i = 0; i < kNames; ++i) {
          if (Get(name_of(t, i)) != blob_of(t, i)) wrong.fetch_add(1);
          if (Get(name_of(t, i) + ".absent") != "<miss>") wrong.fetch_add(1);
        }
    });
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0U);
  const scancache_stats &row = rows_[0];
  const uint32_t names = kThreads * kNames;
  EXPECT_EQ(row.add, names);
  EXPECT_EQ(row.hit, 3 * names);
  EXPECT_EQ(row.miss, 3 * names);
  EXPECT_EQ(row.query, 6 * names);
  EXPECT_EQ(row.size, names);
  EXPECT_EQ(Slot(0).N, (int32_t)names);
  EXPECT_EQ(Slot(0).seq - seq_before, 4 * names);  // one per addition and per hit

  // Into a full slot: every addition beyond the capacity evicts exactly one.
  scancache_cfg(scancache_config_s{0, 100, 0});
  rows_[0] = scancache_stats{};
  threads.clear();
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kNames; ++i) Add(name_of(t, i) + ".new", 5, blob_of(t, i));
    });
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(rows_[0].add, names);
  EXPECT_EQ(rows_[0].evict, names);
  EXPECT_EQ(Slot(0).N, 100);
}

// One thread that lives through a whole test and runs what it is given, so
// that what it read of the tables in one step is still its own in the next.
class LongLivedThread {
 public:
  LongLivedThread() : thread_([this] { Serve(); }) {}
  ~LongLivedThread() {
    Run(nullptr);
    thread_.join();
  }
  // Runs task there and returns when it is done; nullptr ends the thread.
  void Run(std::function<void()> task) {
    std::unique_lock<std::mutex> lock(mutex_);
    task_ = std::move(task);
    given_ = true;
    cond_.notify_all();
    cond_.wait(lock, [this] { return !given_; });
  }

 private:
  void Serve() {
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      cond_.wait(lock, [this] { return given_; });
      std::function<void()> task = std::move(task_);
      if (task) task();
      given_ = false;
      cond_.notify_all();
      if (!task) return;
    }
  }
  std::mutex mutex_;
  std::condition_variable cond_;
  std::function<void()> task_;
  bool given_ = false;
  std::thread thread_;
};

// A thread that read the tables before a change must not go on with what it
// read: each change is in force for its next lookup, and a policy or
// configuration it still held is freed only once it has moved on (ASan).
TEST_F(ScanCacheStress, TableChangesReachAThreadThatReadTheOldTables) {
  LongLivedThread reader;
  std::string seen;
  auto look = [&] { reader.Run([&] { seen = Get("a.exe"); }); };
  Add("a.exe", 10, "clean");
  look();
  EXPECT_EQ(seen, "clean");

  struct Change {
    const char *what;
    std::function<void()> apply;
    const char *then;
  };
  const Change changes[] = {
      {"policy now excludes the name", [] { scancache_policy_set(1, 7, 60, 0, "", "*.exe"); },
       "<miss>"},
      {"policy admits it again", [] { scancache_policy_set(1, 7, 60, 0, "", ""); }, "clean"},
      {"configuration with another identity",
       [] { scancache_vm_cfg_set("m1", 0, 7, 1, "other"); }, "<miss>"},
      {"the first identity back", [] { scancache_vm_cfg_set("m1", 0, 7, 1, "id"); }, "clean"},
      {"policy table emptied", [] { internal_scancache_policy_reset_for_test(); }, "<miss>"},
  };
  for (const Change &change : changes) {
    SCOPED_TRACE(change.what);
    change.apply();
    look();
    EXPECT_EQ(seen, change.then);
  }
}

}  // namespace

// Lookups and additions on several threads and slots while another thread
// keeps replacing the machine configuration and the policy they use, and a
// third holds counted references across the replacements: every record a
// lookup read stays alive for the rest of that lookup, and every record is
// freed once (ASan, LSan, TSan).
TEST(ScanCacheTableStress, ReplacedRecordsOutliveTheLookupsThatReadThem) {
  for (int type = 0; type < SCANCACHE_TYPES; ++type) scancache_vm_cfg_set("m9", type, 7, 9, "a");
  scancache_policy_set(9, 7, 60, 0, "", "");
  scancache_policy_set(9, 8, 60, 1, "*.exe", "");
  scancache_cfg(scancache_config_s{0, 64, 0});
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      orvd_file_attr_basic attr = scancache_test::Attributes();
      for (int i = 0; i < 6000; ++i) {
        const scancache_type_t type = scancache_type_t((i + t) % 3);
        const std::string name = "f" + std::to_string(i % 50) + ".exe";
        if (i % 4 == 0) {
          scancache_add("m9", type, name.c_str(), 10, &attr, nullptr, 0, strdup("v"), 2);
        } else {
          void *blob = nullptr;
          uint32_t size = 0;
          scancache_get("m9", type, name.c_str(), &attr, nullptr, 0, &blob, &size);
          free(blob);
        }
      }
    });
  threads.emplace_back([&stop] {
    for (uint32_t i = 0; !stop.load(); ++i) {
      scancache_vm_cfg_set("m9", scancache_type_t(i % 3), 7 + i % 2, 9, (i & 4) ? "a" : "b");
      scancache_policy_set(9, 7 + (i >> 1) % 2, 60, i & 1, (i & 2) ? "*.exe" : "",
                           (i & 8) ? "*.tmp" : "");
      if (i % 16 == 0) std::this_thread::yield();
    }
  });
  threads.emplace_back([&stop] {
    while (!stop.load()) {
      scancache_vmconfig_s *config = scancache_vm_cfg_get("m9", 1);
      scancache_policy_s *policy = scancache_policy_get(9, 8);
      std::this_thread::yield();
      if (config != nullptr) {
        EXPECT_EQ(config->tenant_id, 9U);
      }
      if (policy != nullptr) {
        EXPECT_EQ(policy->tenant_id, 9U);
      }
      scancache_vm_cfg_put(config);
      scancache_policy_put(policy);
    }
  });
  for (int t = 0; t < 4; ++t) threads[t].join();
  stop = true;
  threads[4].join();
  threads[5].join();
  scancache_flush_all();
}
