// The cache templates: eviction of every type, recency, re-adds, resize,
// flush, the scanned-files counts and the rankings' JSON and file formats.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "log_capture.h"
#include "scratch_dir.h"
#include "orvd_lru_cache.h"
#include "sctrl_topn.h"

namespace {

typedef ORVDLruCache<std::string, int> PlainCache;
typedef ORVDTopNScannedFilesCache<std::string> FilesCache;

// The delete function receives only key and value, with no context argument, so its calls are
// recorded in a global. The order of the entries is the order of eviction; the fixture empties the
// list before each test.
std::vector<std::pair<std::string, int>> g_deleted;

void RecordDelete(std::string &key, int &value) { g_deleted.emplace_back(key, value); }

class LruCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { g_deleted.clear(); }
};

// The counts are signed and the size has 64 bits, which the dump and JSON tests use with -2 and
// 5000000000.
ORVDTopNScannedFilesValue File(const std::string &name, uint64_t size, int64_t open, int64_t close) {
  ORVDTopNScannedFilesValue value;
  value.fileName = name;
  value.size = size;
  value.openCount = open;
  value.closeCount = close;
  return value;
}

// The plain type evicts the least recently used entry. The two ranking types compare that entry
// with its next newer neighbour and evict the neighbour only if its count or time is strictly
// lower, so a tie falls back to recency.
TEST_F(LruCacheTest, EvictionChoosesByTypeRecencyAndTies) {
  // Each step adds a key with a time, or touches it with a lookup; then "C"
  // is added into the full cache of capacity 2.
  struct Step {
    char kind;  // 'a' add, 'e' IsCacheExist, 'g' GetCacheValue
    const char *key;
    uint64_t time;
  };
  struct Case {
    const char *name;
    int32_t type;
    std::vector<Step> steps;
    const char *evicted;
  };
  // In the last case the lookup makes A the newest and B the oldest, yet A leaves: its time is
  // still 10 against 50 for B. In the first count case A has 2 hits and B has 1, so B leaves
  // although A is older.
  const Case cases[] = {
      {"plain: oldest leaves", ORVD_CACHE_TYPE_LRU, {{'a', "A", 0}, {'a', "B", 0}}, "A"},
      {"plain: exists moves A", ORVD_CACHE_TYPE_LRU, {{'a', "A", 0}, {'a', "B", 0}, {'e', "A", 0}}, "B"},
      {"plain: lookup moves A", ORVD_CACHE_TYPE_LRU, {{'a', "A", 0}, {'a', "B", 0}, {'g', "A", 0}}, "B"},
      {"count: fewer hits next to the oldest", ORVD_CACHE_TYPE_TOPN_BY_COUNT,
       {{'a', "A", 0}, {'a', "A", 0}, {'a', "B", 0}}, "B"},
      {"count: tie keeps recency", ORVD_CACHE_TYPE_TOPN_BY_COUNT, {{'a', "A", 0}, {'a', "B", 0}}, "A"},
      {"count: more hits next to the oldest", ORVD_CACHE_TYPE_TOPN_BY_COUNT,
       {{'a', "A", 0}, {'a', "B", 0}, {'a', "B", 0}}, "A"},
      {"time: earlier time next to the oldest", ORVD_CACHE_TYPE_TOPN_BY_TIME,
       {{'a', "A", 50}, {'a', "B", 10}}, "B"},
      {"time: tie keeps recency", ORVD_CACHE_TYPE_TOPN_BY_TIME, {{'a', "A", 10}, {'a', "B", 10}}, "A"},
      {"time: lookup does not change the time", ORVD_CACHE_TYPE_TOPN_BY_TIME,
       {{'a', "A", 10}, {'a', "B", 50}, {'g', "A", 0}}, "A"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_deleted.clear();
    PlainCache cache(2);
    // The type is a plain member set after construction, before the first entry goes in.
    cache.cache_type = c.type;
    int value = 0;
    for (const Step &step : c.steps) {
      // The value is the key's first character, so the delete record can be checked for pairing
      // the right value with the evicted key.
      if (step.kind == 'a') cache.AddCacheNode(step.key, (int)step.key[0], nullptr, RecordDelete, step.time);
      if (step.kind == 'e') {
        EXPECT_TRUE(cache.IsCacheExist(step.key));
      }
      if (step.kind == 'g') {
        EXPECT_TRUE(cache.GetCacheValue(step.key, value));
      }
    }
    // Filling the cache up to its capacity evicts nothing, and neither does adding a key again;
    // only the new key C forces an entry out.
    EXPECT_TRUE(g_deleted.empty());
    cache.AddCacheNode("C", 'C', nullptr, RecordDelete, 30);
    ASSERT_EQ(g_deleted.size(), 1u);
    EXPECT_EQ(g_deleted[0].first, c.evicted);
    EXPECT_EQ(g_deleted[0].second, (int)c.evicted[0]);
    EXPECT_EQ(cache.Size(), 2u);
    // IsCacheExist moves the entry it finds, so these checks have to come after the eviction they
    // verify.
    EXPECT_FALSE(cache.IsCacheExist(c.evicted));
    EXPECT_TRUE(cache.IsCacheExist("C"));
    // Each entry sits in both the map and the list; a differing count means one of them kept a
    // node the other dropped.
    EXPECT_EQ(cache.map.size(), cache.list.count);
  }
}

TEST_F(LruCacheTest, ReaddingACachedKeyIntoAFullCacheEvictsNothing) {
  PlainCache cache(2);
  cache.AddCacheNode("A", 1, nullptr, RecordDelete, 1);
  cache.AddCacheNode("B", 2, nullptr, RecordDelete, 2);
  // The key is found first, so its entry is updated in place and no room is needed. The old value
  // 1 is replaced by 10 without a call to the delete function.
  cache.AddCacheNode("A", 10, nullptr, RecordDelete, 3);
  EXPECT_TRUE(g_deleted.empty());
  EXPECT_EQ(cache.Size(), 2u);
  int value = 0;
  ASSERT_TRUE(cache.GetCacheValue("A", value));
  EXPECT_EQ(value, 10);
  // A miss returns false and leaves the output argument as it was, here still 10.
  EXPECT_FALSE(cache.GetCacheValue("Z", value));
  EXPECT_EQ(value, 10);
  // A is now the most recent: the next new key evicts B.
  cache.AddCacheNode("C", 3, nullptr, RecordDelete, 4);
  ASSERT_EQ(g_deleted.size(), 1u);
  EXPECT_EQ(g_deleted[0], std::make_pair(std::string("B"), 2));
}

TEST_F(LruCacheTest, ResizeFlushAndDestructorReleaseEntries) {
  {
    PlainCache cache(5);
    for (int i = 0; i < 4; i++) cache.AddCacheNode(std::string(1, (char)('a' + i)), i, nullptr, RecordDelete, 0);
    // Shrinking evicts at once: going from 4 entries to 2 removes a and b, and the step to 0
    // removes c and d. The delete function runs for each, and the comparison below covers both
    // calls.
    cache.Resize(2);
    EXPECT_EQ(cache.Size(), 2u);
    cache.Resize(0);
    EXPECT_EQ(cache.Size(), 0u);
    EXPECT_EQ(cache.map.size(), 0u);
    const std::vector<std::pair<std::string, int>> oldest_first = {{"a", 0}, {"b", 1}, {"c", 2}, {"d", 3}};
    EXPECT_EQ(g_deleted, oldest_first);
  }
  g_deleted.clear();
  {
    // A flush calls each delete function once, in the eviction order of the type.
    PlainCache cache(5);
    cache.cache_type = ORVD_CACHE_TYPE_TOPN_BY_COUNT;
    cache.AddCacheNode("a", 1, nullptr, RecordDelete, 0);
    cache.AddCacheNode("a", 1, nullptr, RecordDelete, 0);
    // An entry without a delete function is dropped silently, so three entries leave only two
    // records.
    cache.AddCacheNode("b", 2, nullptr, nullptr, 0);
    cache.AddCacheNode("c", 3, nullptr, RecordDelete, 0);
    cache.FlushCache();
    EXPECT_EQ(cache.Size(), 0u);
    // a (2 hits) is the oldest; its newer neighbour with fewer hits goes
    // first each time: b (no delete function), then c, then a.
    const std::vector<std::pair<std::string, int>> flushed = {{"c", 3}, {"a", 1}};
    EXPECT_EQ(g_deleted, flushed);
    // The cache stays usable after a flush. This entry is deliberately still cached when the scope
    // ends, so its delete function would show up in the count below if the destructor called it;
    // values that need releasing must be flushed first.
    cache.AddCacheNode("d", 4, nullptr, RecordDelete, 0);
    EXPECT_TRUE(cache.IsCacheExist("d"));
  }
  EXPECT_EQ(g_deleted.size(), 2u) << "the destructor calls no delete function";
}

TEST_F(LruCacheTest, CopyListOfEmptyAndFullLists) {
  FilesCache cache(3);
  int count = -1;
  // The count of -1 and the made-up non-null pointer prove that CopyList writes both outputs even
  // when it returns false for an empty list.
  TopNResult<ORVDTopNScannedFilesValue> *rows = reinterpret_cast<TopNResult<ORVDTopNScannedFilesValue> *>(1);
  EXPECT_FALSE(cache.list.CopyList(count, rows));
  EXPECT_EQ(count, 0);
  EXPECT_EQ(rows, nullptr);

  cache.AddCacheNode("/a", File("/a", 1, 1, 0), nullptr, nullptr, 11);
  cache.AddCacheNode("/b", File("/b", 2, 1, 0), nullptr, nullptr, 22);
  // Adding /a again moves it to the front, raises its hits to 2 and replaces its time with 33,
  // which is why it comes before /b below.
  cache.AddCacheNode("/a", File("/a", 3, 0, 1), nullptr, nullptr, 33);
  ASSERT_TRUE(cache.list.CopyList(count, rows));
  ASSERT_EQ(count, 2);
  EXPECT_EQ(rows[0].value.fileName, "/a");  // the most recently used first
  EXPECT_EQ(rows[0].hit_count, 2u);
  EXPECT_EQ(rows[0].processed_time, 33u);
  EXPECT_EQ(rows[1].value.fileName, "/b");
  EXPECT_EQ(rows[1].hit_count, 1u);
  // CopyList hands over an array that the caller must release with delete[].
  delete[] rows;
}

// Unlike the plain cache, where a second add replaces the whole value, this one merges: the open
// counts 1 and 0 and the close counts 0 and 1 are summed, while size becomes the newer 200.
TEST_F(LruCacheTest, ScannedFilesAddSumsCountsAndTakesTheNewSize) {
  FilesCache cache(10);
  cache.cache_type = ORVD_CACHE_TYPE_TOPN_BY_COUNT;
  cache.AddCacheNode("/f", File("/f", 100, 1, 0), ORVDTopNScannedFilesValue::Dump, nullptr, 5);
  cache.AddCacheNode("/f", File("/f", 200, 0, 1), ORVDTopNScannedFilesValue::Dump, nullptr, 7);
  ORVDTopNScannedFilesValue value;
  ASSERT_TRUE(cache.GetCacheValue("/f", value));
  EXPECT_EQ(value.size, 200u);
  EXPECT_EQ(value.openCount, 1);
  EXPECT_EQ(value.closeCount, 1);
  // The lookup above adds no hit, so the count is still 2 from the two adds. The processed time is
  // that of the latest add, 7, not a sum.
  EXPECT_EQ(cache.map.at("/f")->hit_count, 2u);
  EXPECT_EQ(cache.map.at("/f")->processed_time, 7u);
}

TEST_F(LruCacheTest, TopNMetricsJson) {
  FilesCache cache(10);
  cache.cache_type = ORVD_CACHE_TYPE_TOPN_BY_COUNT;
  // The adds give 1, 3 and 2 hits, with /two used last, so the ranking differs from both insertion
  // and recency order. For /three the open counts sum to 1+1+0=2 and the close counts to 0+0+1=1;
  // its last size needs more than 32 bits.
  cache.AddCacheNode("/one", File("/one", 1, 1, 0), nullptr, nullptr, 10);
  cache.AddCacheNode("/three", File("/three", 3, 1, 0), nullptr, nullptr, 30);
  cache.AddCacheNode("/three", File("/three", 3, 1, 0), nullptr, nullptr, 31);
  cache.AddCacheNode("/three", File("/three", 5000000000ull, 0, 1), nullptr, nullptr, 32);
  cache.AddCacheNode("/two", File("/two", 2, 0, 1), nullptr, nullptr, 20);
  cache.AddCacheNode("/two", File("/two", 2, 0, 1), nullptr, nullptr, 21);

  // GetTopNMetrics returns an allocated string through its first argument, and the caller frees
  // it.
  char *json = nullptr;
  cache.GetTopNMetrics(json, 10, true);
  ASSERT_NE(json, nullptr);
  EXPECT_STREQ(json,
               "[{\"item\":\"/three\",\"count\":3,\"timeInUs\":32,\"size\":5000000000,\"openCount\":2,"
               "\"closeCount\":1},"
               "{\"item\":\"/two\",\"count\":2,\"timeInUs\":21,\"size\":2,\"openCount\":0,\"closeCount\":2},"
               "{\"item\":\"/one\",\"count\":1,\"timeInUs\":10,\"size\":1,\"openCount\":1,\"closeCount\":0}]");
  free(json);

  json = nullptr;
  // The limit of 1 keeps only the top entry, and false leaves timeInUs out of the object.
  cache.GetTopNMetrics(json, 1, false);
  EXPECT_STREQ(json, "[{\"item\":\"/three\",\"count\":3,\"size\":5000000000,\"openCount\":2,\"closeCount\":1}]");
  free(json);

  // Ranked by processed time when the type says so.
  cache.cache_type = ORVD_CACHE_TYPE_TOPN_BY_TIME;
  json = nullptr;
  cache.GetTopNMetrics(json, 2, true);
  EXPECT_STREQ(json,
               "[{\"item\":\"/three\",\"count\":3,\"timeInUs\":32,\"size\":5000000000,\"openCount\":2,"
               "\"closeCount\":1},"
               "{\"item\":\"/two\",\"count\":2,\"timeInUs\":21,\"size\":2,\"openCount\":0,\"closeCount\":2}]");
  free(json);
}

// A plain cache has no ranking, so it gives an empty array even though it holds an entry. Zero and
// negative limits do the same for a ranked cache.
TEST_F(LruCacheTest, TopNMetricsGiveAnEmptyArray) {
  FilesCache filled(10);
  filled.AddCacheNode("/a", File("/a", 1, 1, 0), nullptr, nullptr, 1);
  FilesCache empty(10);
  empty.cache_type = ORVD_CACHE_TYPE_TOPN_BY_COUNT;
  struct Case {
    const char *name;
    FilesCache *cache;
    int32_t type;
    int n;
  } cases[] = {
      {"plain cache", &filled, ORVD_CACHE_TYPE_LRU, 10},
      {"empty cache", &empty, ORVD_CACHE_TYPE_TOPN_BY_COUNT, 10},
      {"n of 0", &filled, ORVD_CACHE_TYPE_TOPN_BY_COUNT, 0},
      {"negative n", &filled, ORVD_CACHE_TYPE_TOPN_BY_COUNT, -3},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Three cases share one filled cache, so each sets the type it needs before the call.
    c.cache->cache_type = c.type;
    char *json = nullptr;
    c.cache->GetTopNMetrics(json, c.n, true);
    ASSERT_NE(json, nullptr);
    EXPECT_STREQ(json, "[]");
    // Even the empty array is an allocated string that has to be freed.
    free(json);
  }
}

TEST_F(LruCacheTest, DumpTopNToFileWritesTheRankingText) {
  ScratchDir dir("sctrl_lru");
  FilesCache cache(10);
  cache.cache_type = ORVD_CACHE_TYPE_TOPN_BY_COUNT;
  cache.AddCacheNode("/big", File("/big", 5000000000ull, 1, 0), nullptr, nullptr, 7);
  cache.AddCacheNode("/big", File("/big", 5000000000ull, 1, 0), nullptr, nullptr, 9);
  cache.AddCacheNode("/small", File("/small", 12, 0, 1), nullptr, nullptr, 4);
  const std::string path = dir / "topn.txt";
  {
    // Writing over longer text shows that the file is truncated first; otherwise the end of the
    // old text would remain after the new ranking and break the exact comparison.
    std::ofstream stale(path);
    stale << "an earlier ranking that is longer than the new one ..................................."
             "....................................................................................."
             "....................................................................................."
             "....................................................................................."
             ".....................................................................................\n";
  }
  // The header repeats the requested limit, so it says "Top 10" although only two entries exist.
  // The duration is the time given with the latest add, 9 for /big.
  cache.DumpTopNToFile(path.c_str(), 10, "Scanned File");
  EXPECT_EQ(ReadWholeFile(path),
            "Top 10 Scanned File [1]:\n"
            " Name                 = /big\n"
            " Count                = 2\n"
            " LastScanDuration(us) = 9\n"
            " Size                 = 5000000000\n"
            " OpenCount            = 2\n"
            " CloseCount           = 0\n"
            "Top 10 Scanned File [2]:\n"
            " Name                 = /small\n"
            " Count                = 1\n"
            " LastScanDuration(us) = 4\n"
            " Size                 = 12\n"
            " OpenCount            = 0\n"
            " CloseCount           = 1\n");

  cache.DumpTopNToFile(path.c_str(), 1, "Scanned File");
  // The first 25 characters cover the header, its line break and the space that indents the first
  // field.
  EXPECT_EQ(ReadWholeFile(path).substr(0, 25), "Top 1 Scanned File [1]:\n ");
  EXPECT_EQ(ReadWholeFile(path).find("/small"), std::string::npos);

  // Without a ranking type the file is still emptied, so the previous ranking does not linger as
  // if it were current.
  cache.cache_type = ORVD_CACHE_TYPE_LRU;
  cache.DumpTopNToFile(path.c_str(), 10, "Scanned File");
  EXPECT_EQ(ReadWholeFile(path), "");
}

TEST_F(LruCacheTest, DumpTopNToFileRefusesASymbolicLink) {
  ScratchDir dir("sctrl_lru");
  const std::string target = dir / "target";
  const std::string link = dir / "link";
  { std::ofstream(target) << "kept\n"; }
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  FilesCache cache(10);
  cache.cache_type = ORVD_CACHE_TYPE_TOPN_BY_COUNT;
  cache.AddCacheNode("/a", File("/a", 1, 1, 0), nullptr, nullptr, 1);
  // The refusal is judged by the target: had the link been followed, its text would have been
  // replaced by the ranking.
  cache.DumpTopNToFile(link.c_str(), 10, "Scanned File");
  EXPECT_EQ(ReadWholeFile(target), "kept\n");

  const std::string fresh = dir / "fresh";
  cache.DumpTopNToFile(fresh.c_str(), 10, "Scanned File");
  struct stat st;
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  // The mask removes the file type bits, leaving the permissions: a newly created ranking is
  // readable and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LruCacheTest, DumpCacheLogsEntriesWithADumpFunction) {
  FilesCache cache(10);
  LogCapture capture;
  orvd_log_mask = 0xff;
  // Not even the start and end lines are logged when there is nothing to dump.
  cache.DumpCache();
  EXPECT_TRUE(capture.messages().empty()) << "an empty cache logs nothing";

  cache.AddCacheNode("/old", File("/old", 5000000000ull, 3, -2), ORVDTopNScannedFilesValue::Dump, nullptr, 1);
  // This entry counts towards size=3 but has no dump function, so it prints no line and uses up no
  // number: /new is node 0 and /old is node 1, newest first.
  cache.AddCacheNode("/quiet", File("/quiet", 1, 1, 0), nullptr, nullptr, 1);
  cache.AddCacheNode("/new", File("/new", 2, 0, 1), ORVDTopNScannedFilesValue::Dump, nullptr, 1);
  cache.DumpCache();
  std::vector<std::string> lines = capture.messages();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("[LRUCache] Dump start, size=3"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("[NODE 0] file[/new] size[2] openCount[0] closeCount[1]"), std::string::npos)
      << lines[1];
  EXPECT_NE(lines[2].find("[NODE 1] file[/old] size[5000000000] openCount[3] closeCount[-2]"),
            std::string::npos)
      << lines[2];
  EXPECT_NE(lines[3].find("[LRUCache] Dump end"), std::string::npos);
}

TEST_F(LruCacheTest, DumpTextIsCutAt4095Characters) {
  std::string key;
  // The text starts with the 5 characters "file[", so 4090 of the 5000 name characters fit into
  // 4095; the closing bracket, size and counts are cut off.
  ORVDTopNScannedFilesValue value = File(std::string(5000, 'x'), 1, 0, 0);
  std::string out;
  ORVDTopNScannedFilesValue::Dump(key, value, out);
  EXPECT_EQ(out.size(), 4095u);
  EXPECT_EQ(out.substr(0, 8), "file[xxx");
}

// The ranking is a global shared by the whole process, so the size of 0 holds only while nothing
// that ran earlier has added to it.
TEST_F(LruCacheTest, ScanControlRankingIsBuiltAtLoad) {
  EXPECT_EQ(topNScannedFiles.capacity, 1000u);
  EXPECT_EQ(topNScannedFiles.GetCacheType(), ORVD_CACHE_TYPE_TOPN_BY_COUNT);
  EXPECT_EQ(topNScannedFiles.Size(), 0u);
}

// Several threads can run delete functions at the same time, so the counter is atomic, unlike the
// vector used by the other tests.
std::atomic<int> g_thread_deletes{0};
void CountDelete(std::string &, int &) { g_thread_deletes++; }

TEST_F(LruCacheTest, ConcurrentAddLookupAndFlushKeepTheCacheConsistent) {
  PlainCache cache(64);
  cache.cache_type = ORVD_CACHE_TYPE_TOPN_BY_COUNT;
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; t++) {
    // The thread number is captured by value, since the loop variable changes while the threads
    // run.
    threads.emplace_back([&cache, t] {
      int value = 0;
      for (int i = 0; i < 4000; i++) {
        // 7 shares no factor with 200, so 200 steps visit every key once, and 13 shifts the start
        // for each thread. With 200 keys and room for 64 at most, adds keep causing evictions.
        std::string key = std::to_string((i * 7 + t * 13) % 200);
        switch (i % 5) {
          case 0:
          case 1:
            cache.AddCacheNode(key, i, nullptr, CountDelete, (uint64_t)i);
            break;
          case 2:
            cache.GetCacheValue(key, value);
            break;
          case 3:
            cache.IsCacheExist(key);
            break;
          default:
            // Only steps with i % 5 equal to 4 get here. In each thread 8 of them flush (4, 504,
            // ...) and 16 resize (9, 259, ...); the rest read the size. The new capacities are 32
            // to 37, so the bound of 64 checked at the end still holds.
            if (i % 500 == 4) cache.FlushCache();
            else if (i % 250 == 9) cache.Resize(32 + t);
            else (void)cache.Size();
        }
      }
    });
  }
  // The checks below read the map and the list directly, so every thread must have finished first.
  for (std::thread &thread : threads) thread.join();
  EXPECT_LE(cache.Size(), 64u);
  EXPECT_EQ(cache.map.size(), cache.list.count);
  size_t walked = 0;
  // The walk goes from the oldest node to the newest. Each node must be the very one the map holds
  // for its key, and the number walked must equal the list's own count, so a lost, doubled or
  // wrongly linked node is noticed.
  for (auto *node = cache.list.First(); node != nullptr; node = cache.list.Newer(node)) {
    walked++;
    EXPECT_EQ(cache.map.at(node->key), node);
  }
  EXPECT_EQ(walked, cache.list.count);
  // Proves that evictions or flushes really took place during the run, so the consistency checks
  // followed real removals.
  EXPECT_GT(g_thread_deletes.load(), 0);
}

}  // namespace
