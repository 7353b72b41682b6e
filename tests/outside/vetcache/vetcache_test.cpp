// The dedup cache on scratch quarantine directories.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "child_process.h"
#include "vetcache.h"

namespace {

// Drives query_copy_file against temporary quarantine directories and checks both its answers and
// the index it leaves on disk. MakeObject builds the hash pairs, Query makes one call and returns
// status and name, and Touch plays the caller that puts the ".qtn" copy in place, without which a
// recorded object stays a miss. Index then loads vetcache.ini separately through GKeyFile, so the
// tests see the stored groups rather than the cache's own view. The last test forks two writers on
// one directory to check that their updates are merged.
struct Object {
  uint8_t file_sha1[20];
  uint8_t path_sha1[20];
};

// The bytes wrap modulo 256. Seed 1 gives a file hash running from 07 to 1a, which the first test
// compares as hex text. As 7 is odd, seeds less than 256 apart differ in the first byte already.
Object MakeObject(int seed) {
  Object object;
  for (int i = 0; i < 20; ++i) {
    object.file_sha1[i] = static_cast<uint8_t>(seed * 7 + i);
    object.path_sha1[i] = static_cast<uint8_t>(seed * 13 + 3 * i);
  }
  return object;
}

struct Answer {
  uint32_t status;
  std::string name;
};

// The size is what the call is told about the buffer, which really holds 64 bytes, so pass 64 or
// less. The length goes in as capacity and must come back as the length of the name, except after
// an error, when it is not checked.
Answer Query(const std::string &dir, const Object &object, uint64_t ttl = 3600, const char *virus = "Eicar_test_file",
             size_t size = 64) {
  char name[64] = "untouched";
  size_t length = size;
  uint32_t status = query_copy_file(dir.c_str(), object.file_sha1, object.path_sha1, 3, virus, ttl, &length, name);
  std::string text = name;
  if (status != VETCACHE_ERROR) {
    EXPECT_EQ(length, text.size());
  }
  return {status, text};
}

void Touch(const std::string &path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0) << path;
  close(fd);
}

// The index as the tests read it.
class Index {
 public:
  // This is a snapshot: entries recorded later are not seen, so the tests build a new Index after
  // the queries they want to check. A missing or unparsable file leaves loaded() false.
  explicit Index(const std::string &dir) : path_(dir + "/vetcache.ini"), file_(g_key_file_new()) {
    loaded_ = g_key_file_load_from_file(file_, path_.c_str(), G_KEY_FILE_NONE, nullptr);
  }
  ~Index() { g_key_file_free(file_); }
  bool loaded() const { return loaded_; }
  std::set<std::string> Groups() const {
    std::set<std::string> out;
    gchar **groups = g_key_file_get_groups(file_, nullptr);
    for (gchar **g = groups; *g != nullptr; ++g) out.insert(*g);
    g_strfreev(groups);
    return out;
  }
  std::string Text(const std::string &group, const char *key) const {
    gchar *value = g_key_file_get_string(file_, group.c_str(), key, nullptr);
    std::string out = value != nullptr ? value : "<none>";
    g_free(value);
    return out;
  }
  int64_t Time(const std::string &group) const { return g_key_file_get_int64(file_, group.c_str(), "time", nullptr); }
  // Saves the whole snapshot back, so a query made between loading and this call would lose its
  // entry.
  void SetTime(const std::string &group, int64_t time) {
    g_key_file_set_int64(file_, group.c_str(), "time", time);
    ASSERT_TRUE(g_key_file_save_to_file(file_, path_.c_str(), nullptr));
  }

 private:
  std::string path_;
  GKeyFile *file_;
  bool loaded_;
};

bool IsMadeName(const std::string &name) {
  if (name.empty() || name.size() > VETCACHE_NAME_MAX) return false;
  for (char c : name)
    if (!g_ascii_isalnum(c)) return false;
  return true;
}

TEST(VetCache, MissHitAndACopyThatIsGone) {
  TempDir dir;
  Object object = MakeObject(1);
  Answer miss = Query(dir.path(), object);
  ASSERT_EQ(miss.status, VETCACHE_MISS);
  EXPECT_TRUE(IsMadeName(miss.name)) << miss.name;
  EXPECT_FALSE(FileExists(dir.file(miss.name)));  // the caller makes the copy
  // Recorded, but no ".qtn" yet: still a miss, under a new name, and the
  // old entry gives way.
  Answer again = Query(dir.path(), object);
  ASSERT_EQ(again.status, VETCACHE_MISS);
  EXPECT_NE(again.name, miss.name);
  Touch(dir.file(again.name + ".qtn"));
  Answer hit = Query(dir.path(), object);
  EXPECT_EQ(hit.status, VETCACHE_HIT);
  EXPECT_EQ(hit.name, again.name);
  // Another object, or the same content under another path, is not kept.
  Object other = object;
  // One flipped bit in the path hash is enough to make a different object of the same content.
  other.path_sha1[0] ^= 1;
  EXPECT_EQ(Query(dir.path(), other).status, VETCACHE_MISS);
  ASSERT_EQ(unlink(dir.file(again.name + ".qtn").c_str()), 0);
  Answer gone = Query(dir.path(), object);
  EXPECT_EQ(gone.status, VETCACHE_MISS);
  Index index(dir.path());
  ASSERT_TRUE(index.loaded());
  // Four misses were recorded, but the object's first two entries were each replaced when its copy
  // was not found.
  EXPECT_EQ(index.Groups().size(), 2u);  // the object's new entry and the other one
  EXPECT_EQ(index.Groups().count(gone.name), 1u);
  // Seed 1 makes the first byte 1 * 7 + 0 = 07 and the last 7 + 19 = 26, or 1a.
  EXPECT_EQ(index.Text(gone.name, "file_sha1"), "0708090a0b0c0d0e0f101112131415161718191a");

  struct stat status;
  ASSERT_EQ(stat(dir.file("vetcache.ini").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(dir.file("vetcache.lock").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST(VetCache, ExpiredCopyKeepsItsNameAndGetsANewTime) {
  TempDir dir;
  Object object = MakeObject(2);
  Answer miss = Query(dir.path(), object);
  ASSERT_EQ(miss.status, VETCACHE_MISS);
  Touch(dir.file(miss.name + ".qtn"));
  // A time-to-live of 0 has always run out.
  Answer expired = Query(dir.path(), object, 0);
  EXPECT_EQ(expired.status, VETCACHE_EXPIRED);
  EXPECT_EQ(expired.name, miss.name);
  {
    Index index(dir.path());
    // 1000 seconds after the epoch is far more than the 3600 allowed, so the next query must find
    // the entry expired though its copy exists.
    index.SetTime(miss.name, 1000);
  }
  EXPECT_EQ(Query(dir.path(), object, 3600).status, VETCACHE_EXPIRED);
  Index index(dir.path());
  // The expired answer itself renewed the time, and that is why the same query straight after it
  // is a hit.
  EXPECT_GT(index.Time(miss.name), time(nullptr) - 60);
  EXPECT_EQ(Query(dir.path(), object, 3600).status, VETCACHE_HIT);
}

TEST(VetCache, DetectionNamesReadBackUnchanged) {
  TempDir dir;
  // Each text would upset a key file if written raw: a line break would end the value, leading
  // spaces would be dropped, and backslashes would read as escapes.
  const char *names[] = {"line one\nline two", "key=value", "[group]", "  spaced  ", "\\back\\slash", ""};
  std::set<std::string> made;
  for (int i = 0; i < 6; ++i) {
    Answer miss = Query(dir.path(), MakeObject(10 + i), 3600, names[i]);
    ASSERT_EQ(miss.status, VETCACHE_MISS);
    made.insert(miss.name);
    Index index(dir.path());
    ASSERT_TRUE(index.loaded());
    EXPECT_EQ(index.Text(miss.name, "name"), names[i]);
    // After entry i there must be i + 1 groups; more would mean that part of a name was read as a
    // group header.
    EXPECT_EQ(index.Groups().size(), static_cast<size_t>(i + 1));  // nothing leaked into new groups
  }
  EXPECT_EQ(made.size(), 6u);
}

TEST(VetCache, RefusedArgumentsAndDirectories) {
  TempDir dir;
  Object object = MakeObject(3);
  char name[64];
  size_t length = 64;
  // Each of these four calls passes one null pointer and keeps the others valid, so a refusal can
  // be put down to that argument.
  EXPECT_EQ(query_copy_file(nullptr, object.file_sha1, object.path_sha1, 0, "v", 1, &length, name), VETCACHE_ERROR);
  EXPECT_EQ(query_copy_file(dir.path().c_str(), nullptr, object.path_sha1, 0, "v", 1, &length, name), VETCACHE_ERROR);
  EXPECT_EQ(query_copy_file(dir.path().c_str(), object.file_sha1, nullptr, 0, "v", 1, &length, name), VETCACHE_ERROR);
  EXPECT_EQ(query_copy_file(dir.path().c_str(), object.file_sha1, object.path_sha1, 0, "v", 1, nullptr, name),
            VETCACHE_ERROR);
  EXPECT_EQ(Query(dir.path(), object, 1, "v", 0).status, VETCACHE_ERROR);
  EXPECT_EQ(Query(dir.path(), object, 1, "v", 5).status, VETCACHE_ERROR);  // no room for a name
  EXPECT_EQ(Query(dir.file("missing"), object).status, VETCACHE_ERROR);
  Touch(dir.file("plain"));
  EXPECT_EQ(Query(dir.file("plain"), object).status, VETCACHE_ERROR);
  // A directory reached by a link is refused.
  ASSERT_EQ(mkdir(dir.file("real").c_str(), 0700), 0);
  ASSERT_EQ(symlink(dir.file("real").c_str(), dir.file("link").c_str()), 0);
  EXPECT_EQ(Query(dir.file("link"), object).status, VETCACHE_ERROR);
  // The error alone would not show whether the index had been written through the link before the
  // refusal.
  EXPECT_FALSE(FileExists(dir.file("real/vetcache.ini")));
}

TEST(VetCache, IndexThatIsALinkOrUnreadableIsLeftAlone) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("q").c_str(), 0700), 0);
  ASSERT_TRUE(g_file_set_contents(dir.file("target").c_str(), "kept", -1, nullptr));
  ASSERT_EQ(symlink(dir.file("target").c_str(), dir.file("q/vetcache.ini").c_str()), 0);
  EXPECT_EQ(Query(dir.file("q"), MakeObject(4)).status, VETCACHE_ERROR);
  // The link's target must keep its content, so the index was neither rewritten through the link
  // nor emptied.
  EXPECT_EQ(ReadFile(dir.file("target")), "kept");

  ASSERT_EQ(unlink(dir.file("q/vetcache.ini").c_str()), 0);
  ASSERT_TRUE(g_file_set_contents(dir.file("q/vetcache.ini").c_str(), "not a [key file\n=", -1, nullptr));
  EXPECT_EQ(Query(dir.file("q"), MakeObject(4)).status, VETCACHE_ERROR);
  // A file that does not parse is kept byte for byte, not replaced by a fresh index.
  EXPECT_EQ(ReadFile(dir.file("q/vetcache.ini")), "not a [key file\n=");
}

// Two processes recording at once lose none of each other's entries.
TEST(VetCache, TwoProcessesKeepOneIndex) {
  TempDir dir;
  constexpr int kPerProcess = 40;
  pid_t children[2];
  for (int p = 0; p < 2; ++p) {
    children[p] = fork();
    ASSERT_GE(children[p], 0);
    if (children[p] == 0) {
      int failures = 0;
      for (int i = 0; i < kPerProcess; ++i) {
        // Child 0 takes seeds 100 to 139 and child 1 takes 140 to 179, so no object repeats and
        // all 80 queries should miss.
        Object object = MakeObject(100 + p * kPerProcess + i);
        char name[64];
        size_t length = sizeof name;
        if (query_copy_file(dir.path().c_str(), object.file_sha1, object.path_sha1, 1, "v", 3600, &length, name) !=
            VETCACHE_MISS)
          ++failures;
      }
      // Returning from the test instead would run the copied TempDir's destructor and remove the
      // directory while the other child still uses it.
      _exit(failures == 0 ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  Index index(dir.path());
  ASSERT_TRUE(index.loaded());
  std::set<std::string> groups = index.Groups();
  EXPECT_EQ(groups.size(), 2u * kPerProcess);
  std::set<std::string> hashes;
  for (const std::string &group : groups) hashes.insert(index.Text(group, "file_sha1"));
  EXPECT_EQ(hashes.size(), 2u * kPerProcess);
  EXPECT_FALSE(FileExists(dir.file("vetcache.ini.tmp")));
}

}  // namespace
