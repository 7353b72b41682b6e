// One slot driven by random hits, cut costs, additions, expiries, resizes and
// moves of the sequence, against a plain model that keeps every entry's
// priority and finds the lowest by looking at all of them: every result,
// every eviction, the slot's counters and its row must agree after each step.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <vector>

#include "scan_cache.h"
#include "scancache_tables.h"

namespace {

using scancache::Addition;
using scancache::Lookup;

bool Below(uint32_t h, uint32_t seq, uint32_t other_h, uint32_t other_seq) {
  if (h != other_h) return (int32_t)(h - other_h) < 0;
  return (int32_t)(seq - other_seq) < 0;
}

// The slot as the order of priorities alone gives it.
class Model {
 public:
  struct Entry {
    int id;
    uint32_t H, seq, expire, cost, blob_size;
  };

  uint32_t L = 0, seq = 0, max = SCANCACHE_DEFAULT_MAX;
  scancache_stats row{};
  std::vector<Entry> live;

  Lookup Get(int id, uint32_t now) {
    Lookup result;
    ++row.query;
    Entry *entry = Find(id);
    if (entry == nullptr) {
      ++row.miss;
      return result;
    }
    if (entry->expire < now) {
      live.erase(live.begin() + (entry - live.data()));
      row.size = (uint32_t)live.size();
      ++row.expire;
      result.outcome = Lookup::kExpired;
      return result;
    }
    uint32_t cost = entry->cost;
    uint64_t remaining_ms = (uint64_t)(entry->expire - now) * 1000;
    if (remaining_ms < cost) {
      cost = (uint32_t)remaining_ms;
      result.truncated = true;
    }
    entry->H = L + cost;
    do {
      entry->seq = seq++;
    } while (Taken(entry->H, entry->seq, entry));
    ++row.hit;
    result.outcome = Lookup::kHit;
    result.L = L;
    result.refresh_cost = cost;
    result.H = entry->H;
    result.blob_size = entry->blob_size;
    return result;
  }

  Addition Add(int id, uint32_t cost, uint32_t expire, uint32_t blob_size) {
    Addition result;
    Entry entry{id, 0, seq++, expire, cost < scancache::kMaxCost ? cost : scancache::kMaxCost,
                blob_size};
    ++row.add;
    if (live.size() >= max) {
      size_t low = Lowest();
      L = live[low].H;
      result.evicted_one = true;
      result.evicted_seq = live[low].seq;
      live.erase(live.begin() + low);
      result.L = L;
      result.N_after_evict = (int32_t)live.size();
      row.size = (uint32_t)live.size();
      ++row.evict;
    }
    entry.H = L + entry.cost;
    if (Find(id) != nullptr) {
      ++row.collision;
      result.collision = true;
      return result;
    }
    while (Taken(entry.H, entry.seq, nullptr)) entry.seq = seq++;
    live.push_back(entry);
    row.size = (uint32_t)live.size();
    result.kept = true;
    result.seq = entry.seq;
    result.cost = entry.cost;
    result.expire = entry.expire;
    result.H = entry.H;
    result.L = L;
    result.N = (int32_t)live.size();
    return result;
  }

  void Resize(uint32_t size) {
    if (size == 0) size = SCANCACHE_DEFAULT_MAX;
    while (live.size() > size) live.erase(live.begin() + Lowest());
    max = size;
    row.max = max;
    row.size = (uint32_t)live.size();
  }

  Entry *Find(int id) {
    for (Entry &entry : live)
      if (entry.id == id) return &entry;
    return nullptr;
  }

 private:
  size_t Lowest() const {
    size_t low = 0;
    for (size_t i = 1; i < live.size(); ++i)
      if (Below(live[i].H, live[i].seq, live[low].H, live[low].seq)) low = i;
    return low;
  }
  bool Taken(uint32_t h, uint32_t s, const Entry *self) const {
    for (const Entry &entry : live)
      if (&entry != self && entry.H == h && entry.seq == s) return true;
    return false;
  }
};

void DigestOf(int id, unsigned char digest[scancache::kDigestSize]) {
  memset(digest, 0, scancache::kDigestSize);
  // Ids apart in the last byte too, so the digest order reads every word.
  digest[0] = (unsigned char)(id * 37);
  digest[scancache::kDigestSize - 1] = (unsigned char)id;
}

void ExpectSameLookup(const Lookup &got, const Lookup &want, int step) {
  SCOPED_TRACE("step " + std::to_string(step));
  ASSERT_EQ(got.outcome, want.outcome);
  EXPECT_EQ(got.truncated, want.truncated);
  EXPECT_EQ(got.L, want.L);
  EXPECT_EQ(got.refresh_cost, want.refresh_cost);
  EXPECT_EQ(got.H, want.H);
  EXPECT_EQ(got.blob_size, want.blob_size);
  EXPECT_FALSE(got.copy_failed);
}

void ExpectSameAddition(const Addition &got, const Addition &want, int step) {
  SCOPED_TRACE("step " + std::to_string(step));
  ASSERT_EQ(got.evicted_one, want.evicted_one);
  ASSERT_EQ(got.kept, want.kept);
  EXPECT_EQ(got.collision, want.collision);
  EXPECT_EQ(got.no_room, want.no_room);
  EXPECT_EQ(got.evicted_seq, want.evicted_seq);
  EXPECT_EQ(got.seq, want.seq);
  EXPECT_EQ(got.cost, want.cost);
  EXPECT_EQ(got.expire, want.expire);
  EXPECT_EQ(got.H, want.H);
  EXPECT_EQ(got.L, want.L);
  EXPECT_EQ(got.N_after_evict, want.N_after_evict);
  EXPECT_EQ(got.N, want.N);
}

void ExpectSameRow(const scancache_stats &got, const scancache_stats &want, int step) {
  SCOPED_TRACE("step " + std::to_string(step));
  EXPECT_EQ(got.query, want.query);
  EXPECT_EQ(got.hit, want.hit);
  EXPECT_EQ(got.miss, want.miss);
  EXPECT_EQ(got.expire, want.expire);
  EXPECT_EQ(got.add, want.add);
  EXPECT_EQ(got.evict, want.evict);
  EXPECT_EQ(got.collision, want.collision);
  EXPECT_EQ(got.size, want.size);
  EXPECT_EQ(got.max, want.max);
}

struct Case {
  const char *name;
  uint32_t first_seq;      // where the sequence starts
  uint32_t big_skips;      // moves of the sequence by one or more epochs
  bool wrap_onto_live;     // moves it back round onto live entries' numbers
};

// Each run mixes raises (which may stay in place), lowered priorities (cut
// costs and costs below the last one), evictions by additions and resizes,
// and expiries. Moving the sequence on by up to 2^20 at a time passes the
// bound of a place's lag; by 2^28 it enters new epochs (while every live
// entry stays well within 2^31 of the newest, as the order needs); moving it
// almost all the way round makes numbers handed out meet those of live
// entries of equal H, which both sides then step over.
TEST(ScanCacheOrder, EveryResultAndEvictionAgreesWithThePlainOrder) {
  const Case cases[] = {
      {"from zero", 0, 0, false},
      {"across the wrap of the sequence", 0xFFFFFFFFu - 3000, 0, false},
      {"through epochs", 5u << 28, 5, false},
      {"back onto live numbers", 0, 0, true},
  };
  for (const Case &run : cases) {
    SCOPED_TRACE(run.name);
    std::mt19937 random(20261219u + run.first_seq + run.big_skips);
    scancache::ScanCache slot;
    scancache::SpareBuffer spare;
    scancache_stats row{};
    slot.bind_stats(&row);
    Model model;
    model.row.max = model.max;
    slot.skip_sequence_for_test(run.first_seq);
    model.seq += run.first_seq;
    uint32_t now = 1000000;
    uint32_t big_skips = run.big_skips;
    bool l_wrapped = false;
    for (int step = 0; step < 20000; ++step) {
      if (run.wrap_onto_live && step % 1000 == 0) {
        // A fresh start, a new epoch with raises in place, and half way
        // on, the sequence back round onto the numbers just handed out.
        slot.flush();
        model.live.clear();
        model.row.size = 0;
        slot.skip_sequence_for_test(1u << 28);
        model.seq += 1u << 28;
      }
      const bool wrap_now = run.wrap_onto_live && step % 1000 >= 500;
      const uint32_t pick = random() % 1000;
      const int id = (int)(random() % 40);
      unsigned char digest[scancache::kDigestSize];
      DigestOf(id, digest);
      if (pick < 450) {
        const bool want_copy = random() % 4 != 0;
        Lookup got;
        slot.get_(digest, now, want_copy, got, spare);
        Lookup want = model.Get(id, now);
        if (!want_copy) want.blob_size = 0;
        ExpectSameLookup(got, want, step);
        if (got.blob != nullptr) {
          EXPECT_EQ(static_cast<unsigned char *>(got.blob)[0], id);
        }
        free(got.blob);
      } else if (pick < 850) {
        uint32_t cost;
        const uint32_t kind = random() % 20;
        if (kind < 12)
          cost = random() % (run.wrap_onto_live ? 2 : 40);  // a few costs, many equal H
        else if (kind < 17)
          cost = random() % 6000;  // above a short remaining lifetime
        else
          cost = 0xFFFFFFFFu - random() % 4;  // capped; L climbs and wraps
        const uint32_t expire = now + random() % 6;
        const uint32_t blob_size = 1 + random() % 24;
        scancache::NodePtr node(scancache::new_entry());
        ASSERT_TRUE(node);
        memcpy(node->digest, digest, sizeof digest);
        node->expire = expire;
        node->blob = malloc(blob_size);
        memset(node->blob, id, blob_size);
        node->blob_size = blob_size;
        Addition got;
        const uint32_t L_before = model.L;
        slot.add_(std::move(node), cost, got);
        Addition want = model.Add(id, cost, expire, blob_size);
        if (model.L < L_before) l_wrapped = true;
        ExpectSameAddition(got, want, step);
      } else if (pick < 930) {
        now += random() % 3;
      } else if (pick < 960) {
        const uint32_t size = random() % 30 == 0 ? 0 : 1 + random() % 24;
        slot.resize(size);
        model.Resize(size);
      } else if (pick < 990 && !run.wrap_onto_live) {
        const uint32_t skip = random() % (1u << 20);
        slot.skip_sequence_for_test(skip);
        model.seq += skip;
      } else if (big_skips > 0 && random() % 8 == 0) {
        --big_skips;
        const uint32_t skip = (1u << 28) + random() % 1000;
        slot.skip_sequence_for_test(skip);
        model.seq += skip;
      } else if (wrap_now) {
        const uint32_t skip = 0u - (1 + random() % 40);
        slot.skip_sequence_for_test(skip);
        model.seq += skip;
      }
      const scancache::ScanCache::State state = slot.state();
      ASSERT_EQ(state.L, model.L) << "step " << step;
      ASSERT_EQ(state.N, (int32_t)model.live.size()) << "step " << step;
      ASSERT_EQ(state.seq, model.seq) << "step " << step;
      ASSERT_EQ(state.max, model.max) << "step " << step;
      ExpectSameRow(row, model.row, step);
      if (::testing::Test::HasFailure()) break;
    }
    EXPECT_TRUE(l_wrapped) << "L never wrapped";
    EXPECT_EQ(big_skips, 0u);
    // Shrinking to three takes the rest lowest first; the three the model
    // kept must still be found, and nothing else.
    slot.resize(3);
    model.Resize(3);
    for (int id = 0; id < 40; ++id) {
      unsigned char digest[scancache::kDigestSize];
      DigestOf(id, digest);
      Lookup got;
      slot.get_(digest, now, false, got, spare);
      Lookup want = model.Get(id, now);
      want.blob_size = 0;
      ExpectSameLookup(got, want, -1);
    }
    ExpectSameRow(row, model.row, -1);
    slot.flush();
  }
}

}  // namespace
