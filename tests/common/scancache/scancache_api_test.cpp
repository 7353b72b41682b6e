// The scan cache through its exported functions, with local statistics rows.
#include <gtest/gtest.h>

#include <string>

#include <sys/time.h>

#include "log_capture.h"
#include "scancache_fixture.h"

namespace {

using scancache_test::Attributes;
using scancache_test::fake_now;

// The fixture's SetUp empties the slots and clears the rows before each test, so the counters
// below start from zero. The floor L gets no such reset, which is why expectations on it are
// written relative to a value read first.
class ScanCache : public scancache_test::ScanCacheFixture {};

// Priorities are passed as int to suit the %d in the expected log text. A format with fewer than
// three conversions ignores the surplus arguments.
std::string Format(const char *format, int a, int b = 0, int c = 0) {
  char text[256];
  snprintf(text, sizeof text, format, a, b, c);
  return text;
}

TEST_F(ScanCache, FullCacheEvictsTheLowestPriorityAndRaisesTheFloor) {
  // The second field sizes slot 0, the first slot 3 and the third slot 2; a 0 selects
  // SCANCACHE_DEFAULT_MAX.
  scancache_cfg(scancache_config_s{0, 2, 0});
  EXPECT_EQ(rows_[0].max, 2U);
  const uint32_t L0 = Slot(0).L;
  LogCapture log;
  orvd_log_mask = 0xff;
  Add("A", 10);
  Add("B", 50);
  Add("C", 5);  // evicts A: L = H(A) = L0 + 10, H(C) = L0 + 15 below H(B) = L0 + 50
  EXPECT_EQ(Slot(0).L, L0 + 10);
  EXPECT_EQ(rows_[0].evict, 1U);
  EXPECT_EQ(rows_[0].size, 2U);
  EXPECT_TRUE(log.contains(Format("N->1 L->%d", L0 + 10)));
  EXPECT_TRUE(log.contains(Format("H=%d N->2, L=%d", L0 + 15, L0 + 10)));
  // The expiry is the fake clock's 1000000 plus the 60 s lifetime of policy 7.
  EXPECT_TRUE(log.contains("expire=1000060(60)"));
  // C leaves with H = L0 + 15, which becomes the floor, so D enters at L0 + 16, still below B at
  // L0 + 50.
  Add("D", 1);  // C, not B, has the lowest priority now
  EXPECT_EQ(Slot(0).L, L0 + 15);
  EXPECT_EQ(Get("A"), "<miss>");
  EXPECT_EQ(Get("C"), "<miss>");
  EXPECT_EQ(Get("B"), "verdict");
  EXPECT_EQ(Get("D"), "verdict");
  EXPECT_EQ(rows_[0].add, 4U);
  EXPECT_EQ(rows_[0].evict, 2U);
  // The four lookups split into two misses, A and C, and two hits, B and D. Hits raise an entry's
  // own H but leave L alone.
  EXPECT_EQ(rows_[0].query, 4U);
  EXPECT_EQ(rows_[0].hit, 2U);
  EXPECT_EQ(rows_[0].miss, 2U);
}

// A hit recomputes H as L plus the smaller of the entry's cost and its remaining lifetime in
// milliseconds. The entry expires at 1000010, so the lookups at 1000001, 1000007 and 1000010 have
// 9000, 3000 and 0 ms left against a cost of 5000.
TEST_F(ScanCache, RefreshCostIsCutToTheRemainingLifetime) {
  scancache_policy_set(1, 7, 10, 0, "", "");
  const uint32_t L0 = Slot(0).L;
  Add("scan.bin", 5000);
  LogCapture log;
  orvd_log_mask = 0xff;
  fake_now() += 1;  // 9 s left: the full cost
  EXPECT_EQ(Get("scan.bin"), "verdict");
  EXPECT_TRUE(log.contains(Format("refresh entry H -> L(%d) + cost 5000 = %d", L0, L0 + 5000)));
  fake_now() += 6;  // 3 s left
  EXPECT_EQ(Get("scan.bin"), "verdict");
  EXPECT_TRUE(log.contains("truncate cost to remaining expiry 3000 ms"));
  EXPECT_TRUE(log.contains(Format("refresh entry H -> L(%d) + cost 3000 = %d", L0, L0 + 3000)));
  fake_now() += 3;  // the expiry second itself still counts
  EXPECT_EQ(Get("scan.bin"), "verdict");
  EXPECT_TRUE(log.contains(Format("refresh entry H -> L(%d) + cost 0 = %d", L0, L0)));
}

// The entry expires at 1000005 and is looked up at 1000006. That first lookup removes it and
// counts under expire alone; the second finds nothing and is an ordinary miss, so query reaches 2
// while miss is 1.
TEST_F(ScanCache, ExpiredEntryIsRemovedAndCountedAsExpireNotMiss) {
  scancache_policy_set(1, 7, 5, 0, "", "");
  Add("old.doc", 100);
  EXPECT_EQ(rows_[0].size, 1U);
  fake_now() += 6;
  LogCapture log;
  orvd_log_mask = 0xff;
  EXPECT_EQ(Get("old.doc"), "<miss>");
  EXPECT_TRUE(log.contains("remove expired entry from cache"));
  EXPECT_EQ(rows_[0].expire, 1U);
  EXPECT_EQ(rows_[0].miss, 0U);
  EXPECT_EQ(rows_[0].size, 0U);
  EXPECT_EQ(Slot(0).N, 0);
  EXPECT_EQ(Get("old.doc"), "<miss>");
  EXPECT_EQ(rows_[0].miss, 1U);
  EXPECT_EQ(rows_[0].query, 2U);
}

// Cost and blob are not part of the key, so both additions have the same one. The add counter goes
// up before the collision is found, hence 2 additions for a size of 1.
TEST_F(ScanCache, CollisionKeepsTheFirstEntryAndFreesTheSecondBlob) {
  Add("twice.exe", 10, "first");
  Add("twice.exe", 90, "second");  // ASan reports the blob if it is kept nowhere
  EXPECT_EQ(rows_[0].add, 2U);
  EXPECT_EQ(rows_[0].collision, 1U);
  EXPECT_EQ(rows_[0].size, 1U);
  EXPECT_EQ(Get("twice.exe"), "first");
}

TEST_F(ScanCache, ResizeFlushAndTheRows) {
  scancache_cfg(scancache_config_s{3, 5, 4});
  EXPECT_EQ(rows_[3].max, 3U);
  EXPECT_EQ(rows_[0].max, 5U);
  EXPECT_EQ(rows_[2].max, 4U);
  // SetUp clears the rows after binding them, so a max of 0 means that no resize has written to
  // this row.
  EXPECT_EQ(rows_[1].max, 0U);  // slot 1 is never resized
  // Costs 10 to 50 fill the five places exactly, so no addition evicts and L stays put. Shrinking
  // to two then drops f1, f2 and f3, the lowest priorities, and keeps f4 and f5.
  for (int i = 1; i <= 5; ++i) Add("f" + std::to_string(i), i * 10);
  const uint32_t L = Slot(0).L;
  scancache_cfg(scancache_config_s{3, 2, 4});
  EXPECT_EQ(rows_[0].max, 2U);
  EXPECT_EQ(rows_[0].size, 2U);
  EXPECT_EQ(Slot(0).L, L);  // shrinking does not raise the floor
  // The evict counter covers evictions made by additions, not entries dropped by a resize.
  EXPECT_EQ(rows_[0].evict, 0U);
  EXPECT_EQ(Get("f3"), "<miss>");
  EXPECT_EQ(Get("f4"), "verdict");
  EXPECT_EQ(Get("f5"), "verdict");

  Add("rt", 1, "v", 2);
  Add("im", 1, "v", 3);
  EXPECT_EQ(rows_[2].size, 1U);
  scancache_flush(1);  // type 1 empties slot 0
  EXPECT_EQ(rows_[0].size, 0U);
  EXPECT_EQ(Get("f5"), "<miss>");
  EXPECT_EQ(Get("rt", 2), "v");
  scancache_flush_all();
  EXPECT_EQ(rows_[2].size, 0U);
  EXPECT_EQ(rows_[3].size, 0U);
  EXPECT_EQ(Get("im", 3), "<miss>");

  scancache_cfg(scancache_config_s{0, 0, 0});
  for (int type : {0, 2, 3}) EXPECT_EQ(rows_[type].max, (uint32_t)SCANCACHE_DEFAULT_MAX);
  // Binding a row writes the slot's current max into it at once, which makes the default size of
  // slot 1 visible without a resize.
  scancache_stats fresh{};
  scancache_cfgstats(1, &fresh);
  EXPECT_EQ(fresh.max, (uint32_t)SCANCACHE_DEFAULT_MAX);
}

// Types 0 and 1 share slot 0 and its row. An entry is found across them only because the fixture
// gives both configurations the same policy and identity, and so equal keys.
TEST_F(ScanCache, TypeOneFindsEntriesAddedUnderTypeZero) {
  Add("shared.exe", 10, "am", 0);
  EXPECT_EQ(Get("shared.exe", 1), "am");
  EXPECT_EQ(rows_[0].hit, 1U);
  EXPECT_EQ(rows_[1].query, 0U);
  EXPECT_EQ(Get("shared.exe", 2), "<miss>");  // slot 2 is a cache of its own
  Add("sched.exe", 10, "am-s", 1);
  EXPECT_EQ(rows_[0].add, 2U);
  EXPECT_EQ(Get("sched.exe", 0), "am-s");
  // A type-1 configuration of another identity makes its keys differ.
  scancache_vm_cfg_set("m1", 1, 7, 1, "other");
  EXPECT_EQ(Get("shared.exe", 1), "<miss>");
}

// Each call breaks one precondition of an addition. The blob is given up with the call even when
// nothing is stored, so the test frees none of them.
TEST_F(ScanCache, AdditionsWithoutConfigurationPolicyOrValidTypeStoreNothing) {
  Add("x.exe", 10, "v", 0, Attributes(), "m2");  // no machine configuration
  scancache_vm_cfg_set("m3", 0, 99, 1, "id");     // no policy 99
  Add("x.exe", 10, "v", 0, Attributes(), "m3");
  Add("x.exe", 10, "v", 4);
  Add("x.exe", 10, "v", -1);
  scancache_add("m1", 0, "x.exe", 10, nullptr, nullptr, 0, strdup("v"), 2);  // no attributes
  scancache_add(nullptr, 0, "x.exe", 10, nullptr, nullptr, 0, strdup("v"), 2);
  scancache_add("m1", 0, nullptr, 10, nullptr, nullptr, 0, strdup("v"), 2);
  for (int type = 0; type < SCANCACHE_TYPES; ++type) EXPECT_EQ(rows_[type].add, 0U) << type;
  EXPECT_EQ(Get("x.exe", 4), "<miss>");
  EXPECT_EQ(rows_[0].query, 0U);
  // A lookup without configuration still counts, and never hits.
  EXPECT_EQ(Get("x.exe", 0, Attributes(), "m2"), "<miss>");
  EXPECT_EQ(rows_[0].miss, 1U);
  // The made-up pointer and size show that a refused lookup overwrites both outputs, so a caller
  // never sees stale values. The pointer must not be dereferenced or freed.
  void *blob = reinterpret_cast<void *>(1);
  uint32_t size = 7;
  EXPECT_EQ(scancache_get("m1", 0, nullptr, nullptr, nullptr, 0, &blob, &size), 0);
  EXPECT_EQ(blob, nullptr);
  EXPECT_EQ(size, 0U);
}

// The policy is asked twice: before an addition, and again after a lookup has found an entry. A
// changed policy therefore takes effect on entries already stored.
TEST_F(ScanCache, PolicyDecidesWhatIsAddedAndWhatAHitHandsOut) {
  scancache_policy_set(1, 7, 60, 0, "*.exe", "");
  LogCapture log;
  orvd_log_mask = 0xff;
  Add("notes.txt", 10);
  EXPECT_TRUE(log.contains("scancache policy match(notes.txt) -> false not adding"));
  EXPECT_EQ(rows_[0].add, 0U);
  Add("tool.exe", 10);
  EXPECT_EQ(rows_[0].add, 1U);
  // The same policy id with an exclusion: the key is unchanged, the hit refused.
  scancache_policy_set(1, 7, 60, 0, "*.exe", "tool*");
  EXPECT_EQ(Get("tool.exe"), "<miss>");
  EXPECT_TRUE(log.contains("fn=tool.exe scancache hit but excluded by policy"));
  // The row counts what the slot found, so this is a hit although the caller was told there was
  // none.
  EXPECT_EQ(rows_[0].hit, 1U);
  // Without any policy a found entry is not admitted either.
  internal_scancache_policy_reset_for_test();
  EXPECT_EQ(Get("tool.exe"), "<miss>");
}

TEST_F(ScanCache, KeyInputsSeparateEntries) {
  Add("a.exe", 10, "plain");
  EXPECT_EQ(Get("a.exe", 0, Attributes(101)), "<miss>");        // modified
  EXPECT_EQ(Get("a.exe", 0, Attributes(100, 4097)), "<miss>");  // resized
  EXPECT_EQ(Get("a.exe", 0, Attributes(100, 4096, 5)), "plain"); // usn not in use
  orvd_file_attr_basic attr = Attributes();
  // The extra bytes belong to the key: the lookup with "x" misses the plain entry and hits only
  // after an addition with the same byte.
  EXPECT_EQ(scancache_get("m1", 0, "a.exe", &attr, "x", 1, nullptr, nullptr), 0);
  scancache_add("m1", 0, "a.exe", 10, &attr, "x", 1, strdup("extra"), 6);
  EXPECT_EQ(scancache_get("m1", 0, "a.exe", &attr, "x", 1, nullptr, nullptr), 1);

  // Turning the usn on adds its eight bytes to the key even when the value is 0, so the entry
  // stored without it is no longer found.
  scancache_policy_set(1, 7, 60, 1, "", "");
  EXPECT_EQ(Get("a.exe"), "<miss>");  // with the usn the key differs
  Add("a.exe", 10, "usn5", 0, Attributes(100, 4096, 5));
  EXPECT_EQ(Get("a.exe", 0, Attributes(100, 4096, 5)), "usn5");
  EXPECT_EQ(Get("a.exe", 0, Attributes(100, 4096, 6)), "<miss>");
  // A new configuration identity makes old entries unreachable.
  scancache_vm_cfg_set("m1", 0, 7, 1, "changed");
  EXPECT_EQ(Get("a.exe", 0, Attributes(100, 4096, 5)), "<miss>");
}

// A hit hands out a copy that the caller owns and must free. Were it the slot's own blob, the
// eviction and the flush below would leave first and second dangling.
TEST_F(ScanCache, HandedOutBlobOutlivesEvictionAndFlush) {
  scancache_cfg(scancache_config_s{0, 1, 0});
  Add("keep.exe", 10, "kept verdict");
  orvd_file_attr_basic attr = Attributes();
  void *first = nullptr;
  uint32_t first_size = 0;
  ASSERT_EQ(scancache_get("m1", 0, "keep.exe", &attr, nullptr, 0, &first, &first_size), 1);
  Add("other.exe", 10);  // evicts keep.exe and frees its blob
  EXPECT_EQ(rows_[0].evict, 1U);
  EXPECT_STREQ(static_cast<const char *>(first), "kept verdict");
  void *second = nullptr;
  uint32_t second_size = 0;
  ASSERT_EQ(scancache_get("m1", 0, "other.exe", &attr, nullptr, 0, &second, &second_size), 1);
  scancache_flush_all();
  EXPECT_STREQ(static_cast<const char *>(second), "verdict");
  // "kept verdict" has 12 characters, and Add counts the terminating NUL as well.
  EXPECT_EQ(first_size, 13U);
  free(first);
  free(second);

  // An empty blob hits with nothing handed out.
  scancache_add("m1", 0, "empty", 1, &attr, nullptr, 0, nullptr, 0);
  void *blob = reinterpret_cast<void *>(1);
  uint32_t size = 9;
  EXPECT_EQ(scancache_get("m1", 0, "empty", &attr, nullptr, 0, &blob, &size), 1);
  EXPECT_EQ(blob, nullptr);
  EXPECT_EQ(size, 0U);
}

TEST_F(ScanCache, HugeCostsAndBackwardsClockKeepTheOrder) {
  scancache_time_s start{1000, 500000};
  // The difference is 1.999999 s, and the part below a millisecond is dropped rather than rounded,
  // giving 1999.
  EXPECT_EQ(scancache_cost(start, scancache_time_s{1002, 499999}), 1999U);  // borrow
  EXPECT_EQ(scancache_cost(start, scancache_time_s{1000, 500999}), 0U);
  EXPECT_EQ(scancache_cost(start, scancache_time_s{1000, 600000}), 100U);
  EXPECT_EQ(scancache_cost(start, scancache_time_s{999, 900000}), 0U);  // clock stepped back
  EXPECT_EQ(scancache_cost(start, scancache_time_s{1000, 400000}), 0U);
  // That many seconds in milliseconds exceeds 32 bits, so the result stays at the maximum instead
  // of wrapping.
  EXPECT_EQ(scancache_cost(scancache_time_s{0, 0}, scancache_time_s{0xFFFFFFFF, 0}), UINT32_MAX);

  scancache_cfg(scancache_config_s{0, 3, 0});
  // The cost is capped at kMaxCost on addition. Uncapped, L + 0xFFFFFFFF would wrap to L - 1 and
  // rank this entry below the cheap one.
  Add("huge", scancache_cost(start, scancache_time_s{999, 0}) - 1);  // 0 - 1: 4 billion ms
  Add("cheap", 10);
  Add("middle", 20);
  Add("new", 5);  // the cheap entry goes, not the huge one
  EXPECT_EQ(Get("cheap"), "<miss>");
  EXPECT_EQ(Get("huge"), "verdict");
  EXPECT_EQ(Get("middle"), "verdict");
}

TEST_F(ScanCache, OrderHoldsAcrossTheWrapOfThePriorities) {
  // A one-entry cache raises L by the capped cost with every addition,
  // until the next priority wraps past 2^32.
  scancache_cfg(scancache_config_s{0, 1, 0});
  int round = 0;
  while (Slot(0).L < (3u << 30) || Slot(0).N == 0) Add("climb" + std::to_string(round++), ~0u);
  // With a single place, the last addition is the one entry left. The N == 0 test in the loop
  // ensures at least one addition even if L starts out high.
  const std::string survivor = "climb" + std::to_string(round - 1);
  const uint32_t L = Slot(0).L;
  ASSERT_LT(L + scancache::kMaxCost, L);  // its H wrapped to a small number
  scancache_cfg(scancache_config_s{0, 3, 0});
  // Growing the cache evicts nothing, so the survivor and these two fill the three places. A plain
  // unsigned comparison would take the survivor's wrapped H for the lowest; the order goes by the
  // signed difference instead.
  Add("below", 10);
  Add("above", 20);
  Add("last", 30);  // evicts "below" (L + 10), the lowest despite the wrap
  EXPECT_EQ(Slot(0).L, L + 10);
  EXPECT_EQ(Get("below"), "<miss>");
  EXPECT_EQ(Get(survivor), "verdict");
  EXPECT_EQ(Get("above"), "verdict");
}

TEST_F(ScanCache, UnboundRowsAreLeftAlone) {
  scancache_cfgstats(0, nullptr);
  EXPECT_EQ(scancache_bound_stats(0), nullptr);
  EXPECT_EQ(scancache_bound_stats(2), &rows_[2]);
  EXPECT_EQ(scancache_bound_stats(4), nullptr);
  Add("a", 1);
  EXPECT_EQ(Get("a"), "verdict");
  EXPECT_EQ(rows_[0].add, 0U);
  EXPECT_EQ(rows_[0].query, 0U);
  // A type out of range must neither bind the row nor disturb slot 0, which was unbound above.
  scancache_cfgstats(9, &rows_[0]);  // ignored
  EXPECT_EQ(scancache_bound_stats(0), nullptr);
}

TEST_F(ScanCache, StampIsTheWallClock) {
  // time() may read the coarse clock, which lags gettimeofday by up to a tick
  // at the turn of a second; bracket the stamp with the clock it reads.
  struct timeval now;
  gettimeofday(&now, nullptr);
  time_t before = now.tv_sec;
  scancache_time_s stamp = scancache_stamp();
  gettimeofday(&now, nullptr);
  time_t after = now.tv_sec;
  EXPECT_GE(stamp.sec, (uint32_t)before);
  EXPECT_LE(stamp.sec, (uint32_t)after);
  // The borrow in scancache_cost relies on usec staying below one second.
  EXPECT_LT(stamp.usec, 1000000U);
}

TEST_F(ScanCache, LookupAndAdditionLogTheirLines) {
  LogCapture log;
  orvd_log_mask = 0xff;
  orvd_file_attr_basic attr = Attributes();
  scancache_add("m1", 2, "f.exe", 12, &attr, "ab", 2, strdup("v"), 2);
  // This check has to come before the first lookup, whose own line contains the text.
  EXPECT_TRUE(log.contains("scancache_get") == false);
  EXPECT_TRUE(log.contains("added uuid=m1 fn=f.exe to cache=2 policy=7 cost=12 file-size=4096 "
                           "extra-sz=2 blob "));
  // The blob size is 2: the letter and its NUL.
  EXPECT_TRUE(log.contains(" #2"));
  EXPECT_TRUE(log.contains("hashing key policy_id=7 use_usn=0 ctime=50 mtime=100 size=4096 usn=0 "
                           "digest="));
  EXPECT_TRUE(log.contains("extra=61 62 "));
  EXPECT_EQ(scancache_get("m1", 2, "f.exe", &attr, "ab", 2, nullptr, nullptr), 1);
  EXPECT_TRUE(log.contains("scancache_get uuid=m1 type=2 fn=f.exe"));
  EXPECT_TRUE(log.contains("scancache_get get config policy->7"));
  EXPECT_TRUE(log.contains("scancache fn=f.exe hit in cache"));
  EXPECT_TRUE(log.contains("scancache fn=f.exe cache status -> 1"));
  EXPECT_EQ(scancache_get("m1", 2, "g.exe", &attr, nullptr, 0, nullptr, nullptr), 0);
  EXPECT_TRUE(log.contains("not found in cache"));
  EXPECT_TRUE(log.contains("scancache fn=g.exe not in cache"));
  EXPECT_TRUE(log.contains("scancache fn=g.exe cache status -> 0"));
  scancache_cfg(scancache_config_s{1, 2, 3});
  EXPECT_TRUE(log.contains("resizing caches to im=1 am=2 am-rt=3"));
}

}  // namespace
