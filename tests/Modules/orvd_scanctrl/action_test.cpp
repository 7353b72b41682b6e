// Actions on a detected file: the two-action rule over every action with
// and without file access, both clean procedures, the pass action's backup
// through the dedup cache, and the clean's temporary directory rule.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "qtn_world.h"
#include "sctrl_action.h"

namespace {

using qtn_world::Entries;
using qtn_world::Exists;
using qtn_world::kCleanable;
using qtn_world::kStuck;

// Each test puts known bytes in a file with Plugin, takes an orvd_scan_result for the same path,
// sets its action codes and calls sctrl_engine_take_action_local. That call returns 0 in every
// case, even when an action fails, so the outcome is read from action_1st_result and
// action_2nd_result and from what is left on disk. Tests that loop share one quarantine directory
// between rounds, so they count new entries or expect none. BackupFile at the end needs no engine
// and calls the copy helpers directly.
class Actions : public qtn_world::QtnWorld {};

// Replaces the plug-in's cf_Replace. -256 is 0xFFFFFF00, so a result field that keeps only the low
// byte shows 0, the same as success.
int FailingReplace(void *, EZRESOURCE *) { return -256; }

TEST_F(Actions, TakeTheSecondActionOnlyAfterAFailedFirst) {
  struct Case {
    const char *name;
    // Codes as the rows use them: 0 deny, 2 quarantine, 3 clean, 4 delete, 25 pass. 7 is a code
    // without an action of its own.
    uint8_t first, second;
    bool plugin;
    const char *content;
    // -99 means the action had no plug-in to work with, -81 that the clean could not remove the
    // signature. A second result of 0 means either that it succeeded or that it was not needed.
    int32_t first_result, second_result;
    bool file_left;
    size_t qtn_files;
    bool failing_replace = false;
  } cases[] = {
      {"deny", 0, 2, true, kStuck, 0, 0, true, 0},
      {"quarantine", 2, 0, true, kStuck, 0, 0, false, 1},
      {"quarantine without plug-in", 2, 0, false, kStuck, -99, 0, true, 0},
      {"clean", 3, 2, true, kCleanable, 0, 0, true, 0},
      {"clean that cannot clean, then quarantine", 3, 2, true, kStuck, -81, 0, false, 1},
      {"clean without plug-in, then delete without", 3, 4, false, kCleanable, -99, -99, true, 0},
      {"delete", 4, 2, true, kStuck, 0, 0, false, 0},
      {"delete without plug-in", 4, 0, false, kStuck, -99, 0, true, 0},
      {"unlisted first action", 7, 4, true, kStuck, 0, 0, true, 0},
      {"pass without submission", 25, 4, true, kStuck, 0, 0, true, 0},
      // -256 is stored as 0, yet the delete failed: the quarantine runs.
      {"failure with low byte 0", 4, 2, true, kStuck, 0, 0, true, 1, true},
  };
  // Gives each row its own path, so a file left by one row cannot affect the next.
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Path("files/f" + std::to_string(n++));
    EZIOPlugIn *plugin = Plugin(path, c.content);
    ASSERT_NE(plugin, nullptr);
    if (c.failing_replace) plugin->cf_Replace = FailingReplace;
    orvd_scan_result *result = Result(path);
    result->action_1st = c.first;
    result->action_2nd = c.second;
    // No row expects 77, so a second result of 0 shows that the field is written even when the
    // second action does not run.
    result->action_2nd_result = 77;
    size_t before = Entries(HostQtn()).size();
    EXPECT_EQ(sctrl_engine_take_action_local(c.plugin ? plugin : nullptr, engine_, result), 0);
    EXPECT_EQ(result->action_1st_result, c.first_result);
    EXPECT_EQ(result->action_2nd_result, c.second_result);
    EXPECT_EQ(Exists(path), c.file_left);
    // Only the difference counts, because quarantine files of earlier rows stay in the directory.
    EXPECT_EQ(Entries(HostQtn()).size() - before, c.qtn_files);
    if (c.qtn_files == 1) {
      ASSERT_NE(result->quarantine_id, nullptr);
      EXPECT_EQ(strlen(result->quarantine_id), 6u);
      EXPECT_GT(result->quarantine_size, 0);
      // 0 marks a file that was quarantined; the copy made by the pass action has type 1.
      EXPECT_EQ(result->quarantine_type, 0);
    }
    if (c.failing_replace) {
      // The quarantine fell back to emptying the file.
      EXPECT_EQ(ReadWholeFile(path), "");
    }
  }
  EXPECT_TRUE(Entries(Path("am/ezapi/tmp")).empty());
}

TEST_F(Actions, BothCleanProceduresRemoveTheCleanableSignature) {
  for (uint16_t scan_type : {0, 1}) {
    SCOPED_TRACE(scan_type);
    std::string path = Path("files/clean" + std::to_string(scan_type));
    EZIOPlugIn *plugin = Plugin(path, std::string(3000, 'a') + kCleanable);
    // Set after the file exists, so the check below shows that the cleaned file keeps its
    // permission bits.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    orvd_scan_result *result = Result(path);
    result->scan_type = scan_type;
    result->action_1st = 3;
    // A failed clean would fall through to quarantine and leave an entry, which the last check of
    // the loop would catch.
    result->action_2nd = 2;
    EXPECT_EQ(sctrl_engine_take_action_local(plugin, engine_, result), 0);
    EXPECT_EQ(result->action_1st_result, 0);
    EXPECT_EQ(result->action_2nd_result, 0);
    EXPECT_EQ(ReadWholeFile(path), std::string(3000, 'a') + "xx--yy");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_TRUE(Entries(Path("am/ezapi/tmp")).empty());
    EXPECT_TRUE(Entries(HostQtn()).empty());
  }
}

TEST_F(Actions, CleanRefusesATemporaryDirectoryThatIsALink) {
  ASSERT_EQ(mkdir(Path("elsewhere").c_str(), 0700), 0);
  // rmdir succeeds only on an empty directory, and the name must be free before symlink can take
  // it.
  ASSERT_EQ(rmdir(Path("am/ezapi/tmp").c_str()), 0);
  ASSERT_EQ(symlink(Path("elsewhere").c_str(), Path("am/ezapi/tmp").c_str()), 0);
  std::string path = Path("files/f");
  EZIOPlugIn *plugin = Plugin(path, kCleanable);
  orvd_scan_result *result = Result(path);
  result->action_1st = 3;
  // With no second action that touches the file, its unchanged content is down to the refused
  // clean alone.
  result->action_2nd = 0;
  EXPECT_EQ(sctrl_engine_take_action_local(plugin, engine_, result), 0);
  EXPECT_EQ(result->action_1st_result, -95);
  EXPECT_EQ(ReadWholeFile(path), kCleanable);
  EXPECT_TRUE(Entries(Path("elsewhere")).empty());
}

struct SwapArgs {
  std::string path, secret;
};

// Runs as a hook inside a plug-in read, so the path changes while the clean is under way. If
// unlink fails, symlink fails too because the name is still taken, and the assertion reports it.
void SwapForLink(void *arg) {
  auto *swap = static_cast<SwapArgs *>(arg);
  unlink(swap->path.c_str());
  ASSERT_EQ(symlink(swap->secret.c_str(), swap->path.c_str()), 0);
}

TEST_F(Actions, CleanOfAFileSwappedForALinkLeavesTheLinksTargetAlone) {
  for (uint16_t scan_type : {0, 1}) {
    SCOPED_TRACE(scan_type);
    std::string path = Path("files/swapped" + std::to_string(scan_type));
    SwapArgs swap{path, Path("files/secret")};
    WriteWholeFile(swap.secret, "secret content");
    EZIOPlugIn *plugin = Plugin(path, kCleanable);
    // The hook keeps a pointer to swap, which therefore has to outlive the action call.
    test_ioplugin_set_hook(plugin, TEST_IOPLUGIN_READ, 1, SwapForLink, &swap);
    orvd_scan_result *result = Result(path);
    result->scan_type = scan_type;
    result->action_1st = 3;
    result->action_2nd = 0;
    EXPECT_EQ(sctrl_engine_take_action_local(plugin, engine_, result), 0);
    // The action's result code is left open here; the test fixes only that the link's target keeps
    // its bytes and no temporary file remains.
    EXPECT_EQ(ReadWholeFile(swap.secret), "secret content");
    EXPECT_TRUE(Entries(Path("am/ezapi/tmp")).empty());
  }
}

// ---- the pass action's backup copy --------------------------------------------

TEST_F(Actions, PassBackupFollowsTheDedupCacheAndNeverTouchesTheFile) {
  std::string path = Path("files/suspicious");
  const std::string content = std::string(5000, 's') + kStuck;
  EZIOPlugIn *plugin = Plugin(path, content);
  auto pass = [&](int32_t level, orvd_scan_result **out) {
    orvd_scan_result *result = Result(path);
    result->action_1st = 25;
    // Delete as second action: if the pass counted as failed, the file would be gone and the
    // content check would notice.
    result->action_2nd = 4;
    result->so_submission = 1;
    result->detection_level = level;
    EXPECT_EQ(sctrl_engine_take_action_local(plugin, engine_, result), 0);
    EXPECT_EQ(result->action_1st_result, 0);
    EXPECT_EQ(ReadWholeFile(path), content);
    *out = result;
  };
  orvd_scan_result *result = nullptr;
  pass(1, &result);  // level 1: no backup
  EXPECT_EQ(result->quarantine_id, nullptr);
  EXPECT_TRUE(Entries(HostQtn()).empty());

  pass(2, &result);  // miss: a copy under the cache's name
  ASSERT_NE(result->quarantine_id, nullptr);
  const std::string id = result->quarantine_id;
  EXPECT_EQ(result->quarantine_type, 1);
  EXPECT_GT(result->quarantine_size, 0);
  std::vector<std::string> entries = Entries(HostQtn());
  EXPECT_EQ(std::count(entries.begin(), entries.end(), id + ".qtn"), 1);
  EXPECT_EQ(std::count(entries.begin(), entries.end(), id), 0);
  // Baseline for the expired pass, which must name the kept copy again without adding to the
  // usage.
  const int64_t usage = qtn_info.usage_kb;
  EXPECT_EQ(usage, 8);

  pass(2, &result);  // hit: nothing new
  EXPECT_EQ(result->quarantine_id, nullptr);
  EXPECT_EQ(Entries(HostQtn()), entries);

  dedup_cache_ttl = 0;  // expired: the kept copy is named again
  pass(2, &result);
  ASSERT_NE(result->quarantine_id, nullptr);
  EXPECT_EQ(result->quarantine_id, id);
  EXPECT_EQ(result->quarantine_type, 1);
  EXPECT_EQ(qtn_info.usage_kb.load(), usage);

  // A cache error gives up the copy with 0.
  ASSERT_EQ(unlink((HostQtn() + "/vetcache.ini").c_str()), 0);
  // A directory in place of the cache file makes it impossible to read or write as a file.
  ASSERT_EQ(mkdir((HostQtn() + "/vetcache.ini").c_str(), 0700), 0);
  pass(2, &result);
  EXPECT_EQ(result->quarantine_id, nullptr);
}

TEST_F(Actions, PassBackupWithoutDetectionOrPlugInTakesNoCopy) {
  std::string path = Path("files/suspicious");
  EZIOPlugIn *plugin = Plugin(path, kStuck);
  orvd_scan_result *result = Result(path);
  // Drops the detection from the result. Level 3 is above the level that skips the backup, so the
  // level cannot explain the absent copy.
  orvd_event_free_virus_info(result);
  result->action_1st = 25;
  result->action_2nd = 0;
  result->so_submission = 1;
  result->detection_level = 3;
  EXPECT_EQ(sctrl_engine_take_action_local(plugin, engine_, result), 0);
  EXPECT_EQ(result->action_1st_result, -1);
  // Without file access the pass itself happened: 0.
  orvd_scan_result *other = Result(path);
  other->action_1st = 25;
  other->so_submission = 1;
  other->detection_level = 3;
  EXPECT_EQ(sctrl_engine_take_action_local(nullptr, engine_, other), 0);
  EXPECT_EQ(other->action_1st_result, 0);
  EXPECT_TRUE(Entries(HostQtn()).empty());
}

TEST(BackupFile, CopiesIntoAUniqueFileAndLeavesNothingOnFailure) {
  ScratchDir dir("sctrl_backup");
  WriteWholeFile(dir / "src", std::string(3000, 'b'));
  std::string name = dir / "copy.XXXXXX";
  // The XXXXXX is filled in place, so the buffer must be writable and afterwards holds the real
  // path.
  ASSERT_EQ(backup_file((dir / "src").c_str(), &name[0]), 0);
  EXPECT_EQ(ReadWholeFile(name), std::string(3000, 'b'));
  std::string missing = dir / "gone.XXXXXX";
  EXPECT_EQ(backup_file((dir / "nosuch").c_str(), &missing[0]), -1);
  EXPECT_FALSE(Exists(missing));
  std::string saved = dir / "saved.XXXXXX";
  ASSERT_EQ(save_file("data", 4, &saved[0]), 0);
  EXPECT_EQ(ReadWholeFile(saved), "data");
}

}  // namespace
