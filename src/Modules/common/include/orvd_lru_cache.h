/* The LRU cache templates the modules share: a thread-safe map from keys to
 * values with a recency list and a capacity (ORVDLruCache), the same cache
 * ranking its entries by hit count or by last processed time (ORVDTopNCache),
 * and the top-N cache of scanned files (ORVDTopNScannedFilesCache).
 *
 * One LockMutex per cache serialises every operation but GetCacheType. The
 * dump and delete callbacks run with that lock held: they must not call back
 * into the same cache. Users link cJSON (the rankings print JSON). */
#ifndef ORVD_LRU_CACHE_H
#define ORVD_LRU_CACHE_H

#include <fcntl.h>
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <new>
#include <string>

#include <cjson/cJSON.h>

#include "orvd_lock.h"
#include "orvd_log.h"

/* Types of ORVDLruCache::cache_type. */
#define ORVD_CACHE_TYPE_LRU 0
#define ORVD_CACHE_TYPE_TOPN_BY_COUNT 1
#define ORVD_CACHE_TYPE_TOPN_BY_TIME 2

#define ORVD_LRU_CACHE_DEFAULT_CAPACITY 10000u

/* The links of the recency list; the list's sentinel has only these. */
struct ORVDCacheLinks {
  ORVDCacheLinks *next;
  ORVDCacheLinks *prev;
};

template <typename Key, typename Value>
struct ORVDCacheNode : ORVDCacheLinks {
  typedef void (*DumpFn)(Key &key, Value &value, std::string &out);
  typedef void (*DeleteFn)(Key &key, Value &value);

  ORVDCacheNode(const Key &k, const Value &v, DumpFn dump, DeleteFn del, uint64_t time)
      : ORVDCacheLinks{nullptr, nullptr}, key(k), value(v), dump_fn(dump), delete_fn(del),
        hit_count(1), processed_time(time) {}

  Key key;
  Value value;
  DumpFn dump_fn;      /* one-line description of the entry; may be NULL */
  DeleteFn delete_fn;  /* called when the entry leaves by eviction or flush; may be NULL */
  uint64_t hit_count;  /* 1 when added, +1 on every later add of the key */
  uint64_t processed_time;
};

/* One row of a ranking. */
template <typename Value>
struct TopNResult {
  Value value;
  uint64_t hit_count;
  uint64_t processed_time;

  static bool CompFuncByCount(const TopNResult &a, const TopNResult &b) {
    return a.hit_count > b.hit_count;
  }
  static bool CompFuncByProcessedTime(const TopNResult &a, const TopNResult &b) {
    return a.processed_time > b.processed_time;
  }
};

/* The recency list: first is the least recently used entry, last the most. */
template <typename Key, typename Value>
class ORVDCacheNodeList {
 public:
  typedef ORVDCacheNode<Key, Value> Node;

  ORVDCacheNodeList() : sentinel_{&sentinel_, &sentinel_}, count(0) {}
  ORVDCacheNodeList(const ORVDCacheNodeList &) = delete;
  ORVDCacheNodeList &operator=(const ORVDCacheNodeList &) = delete;

  Node *First() const { return count == 0 ? nullptr : static_cast<Node *>(sentinel_.next); }
  Node *Last() const { return count == 0 ? nullptr : static_cast<Node *>(sentinel_.prev); }
  /* The next more recently used entry, NULL after the last. */
  Node *Newer(const Node *node) const {
    return node->next == &sentinel_ ? nullptr : static_cast<Node *>(node->next);
  }
  Node *Older(const Node *node) const {
    return node->prev == &sentinel_ ? nullptr : static_cast<Node *>(node->prev);
  }

  void Append(Node *node) {
    node->prev = sentinel_.prev;
    node->next = &sentinel_;
    sentinel_.prev->next = node;
    sentinel_.prev = node;
    count++;
  }
  void Unlink(Node *node) {
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->next = node->prev = nullptr;
    count--;
  }
  void MoveToLast(Node *node) {
    Unlink(node);
    Append(node);
  }

  /* Copies value, hit count and processed time of every entry, the most
   * recently used first, into a new array the caller frees with delete[].
   * False, with count 0 and rows NULL, for an empty list or when the array
   * cannot be allocated. */
  bool CopyList(int &rows_count, TopNResult<Value> *&rows) const {
    rows_count = 0;
    rows = nullptr;
    if (count == 0) return false;
    TopNResult<Value> *copy = new (std::nothrow) TopNResult<Value>[count];
    if (copy == nullptr) return false;
    int i = 0;
    for (Node *node = Last(); node != nullptr; node = Older(node), i++) {
      copy[i].value = node->value;
      copy[i].hit_count = node->hit_count;
      copy[i].processed_time = node->processed_time;
    }
    rows = copy;
    rows_count = i;
    return true;
  }

 private:
  ORVDCacheLinks sentinel_;

 public:
  uint32_t count;
};

template <typename Key, typename Value,
          typename Map = std::map<Key, ORVDCacheNode<Key, Value> *>>
class ORVDLruCache {
 public:
  typedef ORVDCacheNode<Key, Value> Node;
  typedef typename Node::DumpFn DumpFn;
  typedef typename Node::DeleteFn DeleteFn;

  ORVDLruCache() : capacity(ORVD_LRU_CACHE_DEFAULT_CAPACITY), cache_type(ORVD_CACHE_TYPE_LRU) {}
  explicit ORVDLruCache(uint32_t cap) : capacity(cap), cache_type(ORVD_CACHE_TYPE_LRU) {}
  ORVDLruCache(const ORVDLruCache &) = delete;
  ORVDLruCache &operator=(const ORVDLruCache &) = delete;

  /* Frees every entry without calling delete_fn; owners that need the
   * callbacks flush first. */
  virtual ~ORVDLruCache() {
    while (Node *node = list.First()) {
      list.Unlink(node);
      delete node;
    }
  }

  /* True when the key is cached; the entry becomes the most recently used. */
  virtual bool IsCacheExist(const Key &key) {
    ScopeLock guard(&lock);
    auto found = map.find(key);
    if (found == map.end()) return false;
    list.MoveToLast(found->second);
    return true;
  }

  /* A cached key gets the value and callbacks, one more hit and the time,
   * and becomes the most recently used without evicting anything; a new key
   * enters as the most recently used with hit count 1, then the cache is
   * trimmed to its capacity. */
  virtual bool AddCacheNode(const Key &key, const Value &value, DumpFn dump_fn, DeleteFn delete_fn,
                            uint64_t processed_time) {
    return AddWith(key, value, dump_fn, delete_fn, processed_time,
                   [](Value &cached, const Value &given) { cached = given; });
  }

  /* Copies the value out and makes the entry the most recently used. */
  virtual bool GetCacheValue(const Key &key, Value &out) {
    ScopeLock guard(&lock);
    auto found = map.find(key);
    if (found == map.end()) return false;
    out = found->second->value;
    list.MoveToLast(found->second);
    return true;
  }

  /* Removes every entry by the eviction order, calling each delete_fn. */
  virtual void FlushCache() {
    ScopeLock guard(&lock);
    Map detached;
    detached.swap(map);
    while (list.count > 0) EvictOne();
  }

  /* Logs every entry that has a dump function, most recently used first. */
  virtual void DumpCache() const {
    ScopeLock guard(&lock);
    if (list.count == 0) return;
    ORVD_LOG(ORVD_LOG_DEBUG, "[LRUCache] Dump start, size=%u", list.count);
    int index = 0;
    for (Node *node = list.Last(); node != nullptr; node = list.Older(node)) {
      if (node->dump_fn == nullptr) continue;
      std::string text;
      node->dump_fn(node->key, node->value, text);
      ORVD_LOG(ORVD_LOG_DEBUG, "[NODE %d] %s", index++, text.c_str());
    }
    ORVD_LOG(ORVD_LOG_DEBUG, "[LRUCache] Dump end");
  }

  virtual uint32_t Size() const {
    ScopeLock guard(&lock);
    return list.count;
  }

  virtual void Resize(uint32_t new_capacity) {
    ScopeLock guard(&lock);
    capacity = new_capacity;
    AdjustLRUCache();
  }

  virtual int32_t GetCacheType() const { return cache_type; }

  /* Evicts while the count exceeds the capacity; the caller holds the lock. */
  virtual void AdjustLRUCache() {
    while (list.count > capacity) {
      Node *victim = ChooseVictim();
      map.erase(victim->key);
      Release(victim);
    }
  }

  ORVDCacheNodeList<Key, Value> list;
  Map map;
  uint32_t capacity;
  mutable LockMutex lock;
  int32_t cache_type;

 protected:
  /* The add of every cache type; `update` merges a given value into the
   * cached one of the same key. */
  template <typename Update>
  bool AddWith(const Key &key, const Value &value, DumpFn dump_fn, DeleteFn delete_fn,
               uint64_t processed_time, Update update) {
    ScopeLock guard(&lock);
    auto found = map.find(key);
    if (found != map.end()) {
      Node *node = found->second;
      update(node->value, value);
      node->dump_fn = dump_fn;
      node->delete_fn = delete_fn;
      node->hit_count++;
      node->processed_time = processed_time;
      list.MoveToLast(node);
      return true;
    }
    Node *node = new Node(key, value, dump_fn, delete_fn, processed_time);
    list.Append(node);
    map[key] = node;
    AdjustLRUCache();
    return true;
  }

 private:
  /* The least recently used entry, or, in the top-N types, its newer
   * neighbour when that one has strictly fewer hits (type 1) or a strictly
   * earlier time (type 2). */
  Node *ChooseVictim() const {
    Node *oldest = list.First();
    if (list.count > 1) {
      Node *second = list.Newer(oldest);
      if (cache_type == ORVD_CACHE_TYPE_TOPN_BY_COUNT && second->hit_count < oldest->hit_count)
        return second;
      if (cache_type == ORVD_CACHE_TYPE_TOPN_BY_TIME &&
          second->processed_time < oldest->processed_time)
        return second;
    }
    return oldest;
  }

  /* Unlinks a chosen entry whose key has left the map already. */
  void EvictOne() { Release(ChooseVictim()); }

  void Release(Node *node) {
    list.Unlink(node);
    if (node->delete_fn != nullptr) node->delete_fn(node->key, node->value);
    delete node;
  }
};

/* An LRU cache whose entries can be ranked. Value must have a std::string
 * member `fileName`, the text the rankings show for an entry. */
template <typename Key, typename Value,
          typename Map = std::map<Key, ORVDCacheNode<Key, Value> *>>
class ORVDTopNCache : public ORVDLruCache<Key, Value, Map> {
 public:
  typedef ORVDLruCache<Key, Value, Map> Base;
  using Base::Base;

  /* Hooks of caches whose values carry more than a name. */
  virtual void DumpTopNMetadataToFile(FILE *file, const Value &value) const {
    (void)file;
    (void)value;
  }
  virtual void GetTopNMetadataMetrics(cJSON *object, const Value &value) const {
    (void)object;
    (void)value;
  }

  /* The n highest-ranked entries as a JSON array of {"item", "count",
   * "timeInUs" when with_time, and the value's own numbers}; "[]" for a
   * plain or empty cache or n <= 0. The caller frees the text with free().
   * json is left alone when the array cannot be made. */
  void GetTopNMetrics(char *&json, int n, bool with_time) const {
    cJSON *array = cJSON_CreateArray();
    if (array == nullptr) return;
    int rows_count = 0;
    TopNResult<Value> *rows = RankedRows(n, rows_count);
    for (int i = 0; i < rows_count; i++) {
      cJSON *object = cJSON_CreateObject();
      if (object == nullptr) break;
      cJSON_AddStringToObject(object, "item", rows[i].value.fileName.c_str());
      cJSON_AddNumberToObject(object, "count", (double)rows[i].hit_count);
      if (with_time) cJSON_AddNumberToObject(object, "timeInUs", (double)rows[i].processed_time);
      GetTopNMetadataMetrics(object, rows[i].value);
      cJSON_AddItemToArray(array, object);
    }
    delete[] rows;
    json = cJSON_PrintUnformatted(array);
    cJSON_Delete(array);
  }

  /* Writes the n highest-ranked entries as text into path (created 0600 or
   * truncated; a symbolic link there is refused). */
  void DumpTopNToFile(const char *path, int n, const char *title) const {
    ORVD_LOG(ORVD_LOG_DEBUG, "[TOPN %s Cache] type=%d, size=%u", title, this->cache_type,
             this->Size());
    if (path == nullptr) return;
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    FILE *file = fdopen(fd, "w");
    if (file == nullptr) {
      close(fd);
      return;
    }
    int rows_count = 0;
    TopNResult<Value> *rows = RankedRows(n, rows_count);
    for (int i = 0; i < rows_count; i++) {
      const TopNResult<Value> &row = rows[i];
      fprintf(file, "Top %d %s [%d]:\n", n, title, i + 1);
      fprintf(file, " Name                 = %s\n", row.value.fileName.c_str());
      fprintf(file, " Count                = %ju\n", (uintmax_t)row.hit_count);
      fprintf(file, " LastScanDuration(us) = %ju\n", (uintmax_t)row.processed_time);
      DumpTopNMetadataToFile(file, row.value);
      ORVD_LOG(ORVD_LOG_DEBUG, "[TOP%d][%d] count=%ju, lastProcessedTimeInUs=%ju, %s", n, i,
               (uintmax_t)row.hit_count, (uintmax_t)row.processed_time,
               row.value.fileName.c_str());
    }
    delete[] rows;
    fclose(file);
  }

 private:
  /* Copies the entries under the lock and sorts them outside it; at most n
   * rows, NULL with count 0 when there is nothing to rank. */
  TopNResult<Value> *RankedRows(int n, int &rows_count) const {
    rows_count = 0;
    if (this->cache_type == ORVD_CACHE_TYPE_LRU || n <= 0) return nullptr;
    TopNResult<Value> *rows = nullptr;
    int copied = 0;
    {
      ScopeLock guard(&this->lock);
      if (!this->list.CopyList(copied, rows)) return nullptr;
    }
    if (this->cache_type == ORVD_CACHE_TYPE_TOPN_BY_COUNT)
      std::sort(rows, rows + copied, TopNResult<Value>::CompFuncByCount);
    else
      std::sort(rows, rows + copied, TopNResult<Value>::CompFuncByProcessedTime);
    rows_count = std::min(copied, n);
    return rows;
  }
};

/* A scanned file: its name, size and how often it was scanned on open and
 * on close. */
struct ORVDTopNScannedFilesValue {
  std::string fileName;
  uint64_t size = 0;
  int64_t openCount = 0;
  int64_t closeCount = 0;

  /* The dump function of scanned files; at most 4095 characters. */
  static void Dump(std::string &key, ORVDTopNScannedFilesValue &value, std::string &out) {
    (void)key;
    char line[4096];
    snprintf(line, sizeof line, "file[%s] size[%" PRIu64 "] openCount[%" PRId64 "] closeCount[%" PRId64 "]",
             value.fileName.c_str(), value.size, value.openCount, value.closeCount);
    out = line;
  }
};

/* The top-N cache of scanned files: adding a cached file takes the new name
 * and size and adds the given open and close counts to the kept ones. */
template <typename Key, typename Value = ORVDTopNScannedFilesValue,
          typename Map = std::map<Key, ORVDCacheNode<Key, Value> *>>
class ORVDTopNScannedFilesCache : public ORVDTopNCache<Key, Value, Map> {
 public:
  typedef ORVDTopNCache<Key, Value, Map> Base;
  typedef typename Base::DumpFn DumpFn;
  typedef typename Base::DeleteFn DeleteFn;
  using Base::Base;

  bool AddCacheNode(const Key &key, const Value &value, DumpFn dump_fn, DeleteFn delete_fn,
                    uint64_t processed_time) override {
    return this->AddWith(key, value, dump_fn, delete_fn, processed_time,
                         [](Value &cached, const Value &given) {
                           cached.fileName = given.fileName;
                           cached.size = given.size;
                           cached.openCount += given.openCount;
                           cached.closeCount += given.closeCount;
                         });
  }

  void DumpTopNMetadataToFile(FILE *file, const Value &value) const override {
    fprintf(file, " Size                 = %" PRIu64 "\n", value.size);
    fprintf(file, " OpenCount            = %" PRId64 "\n", value.openCount);
    fprintf(file, " CloseCount           = %" PRId64 "\n", value.closeCount);
  }

  void GetTopNMetadataMetrics(cJSON *object, const Value &value) const override {
    cJSON_AddNumberToObject(object, "size", (double)value.size);
    cJSON_AddNumberToObject(object, "openCount", (double)value.openCount);
    cJSON_AddNumberToObject(object, "closeCount", (double)value.closeCount);
  }
};

#endif
