// The quarantine road of host and guest files, its limits and the
// quarantine-full announcement, restore and delete on the agent's request
// with their path rules, and swaps of directories and files made from
// inside the plug-in's calls.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orvd_ids.h"
#include "orvd_payload_records.h"
#include "qtn_world.h"
#include "sctrl_hashes.h"
#include "sctrl_module.h"
#include "test_receiver.h"

namespace {

using qtn_world::Entries;
using qtn_world::Exists;
using qtn_world::kStuck;

// Adds two shorthands to the world it derives from: Quarantine1 drives quarantine_file, Request
// drives the restore and delete handlers. Many tests chain them, passing the id written by the
// first to the second. Several also set qtn_info or the qtn_ and sctrl_qtn_ settings directly to
// reach a limit or a failure with small files.
class Quarantine : public qtn_world::QtnWorld {
 protected:
  // 0 or the code; id and size as quarantine_file gives them.
  int Quarantine1(EZIOPlugIn *plugin, orvd_scan_result *result, std::string *id = nullptr,
                  uint64_t *size = nullptr) {
    // Filled beforehand so that a call which leaves the id alone can be told from one that empties
    // it: the size limit test expects "" after -77, not "untouched".
    char buffer[1024] = "untouched";
    uint64_t qtn_size = 0;
    int rc = quarantine_file(plugin, result, buffer, &qtn_size, 0);
    if (id != nullptr) *id = buffer;
    if (size != nullptr) *size = qtn_size;
    return rc;
  }
  // The answer of a restore (or delete) request.
  int32_t Request(bool restore, const char *text) {
    _sctrl_manager manager = {};
    manager.vm_manager = reinterpret_cast<scanctrl_am_vm_manager_t *>(&manager);  // never read
    void *out = nullptr;
    // Starts at a wrong size, so the check for 4 below passes only if the handler has written it.
    uint64_t out_size = 99;
    // The size counts the terminating NUL, so an id of 6 characters is sent as 7 bytes; a null
    // text goes with size 0.
    uint64_t size = text != nullptr ? strlen(text) + 1 : 0;
    int rc = restore ? sctrl_handle_restore_request(&manager, text, size, &out, &out_size)
                     : sctrl_handle_delete_request(&manager, text, size, &out, &out_size);
    // The handler returns 0 even for a refused request. The verdict travels in the 4-byte answer:
    // 0 for done, 404 for no such copy, -1 for refused.
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out_size, 4u);
    // -12345 marks an absent answer buffer; it is none of the codes the tests expect, so it cannot
    // pass for a verdict. The buffer is the caller's to free.
    int32_t value = out != nullptr ? *static_cast<int32_t *>(out) : -12345;
    free(out);
    return value;
  }
};

TEST_F(Quarantine, HostFileBecomesOneEncodedCopyAndIsRestoredAsItWas) {
  // The owner's own directory: a restore writes only where the owner could.
  ASSERT_EQ(mkdir(Path("files/u").c_str(), 0755), 0);
  // Giving files to another user needs privilege, so the test has to run as root.
  ASSERT_EQ(chown(Path("files/u").c_str(), 1234, 1235), 0);
  const std::string path = Path("files/u/owned");
  const std::string content = std::string(5000, 'o') + kStuck;
  EZIOPlugIn *plugin = Plugin(path, content);
  ASSERT_EQ(chown(path.c_str(), 1234, 1235), 0);
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  orvd_scan_result *result = Result(path);
  std::string id;
  uint64_t size = 0;
  ASSERT_EQ(Quarantine1(plugin, result, &id, &size), 0);
  EXPECT_EQ(id.size(), 6u);
  // One entry and no ".inf": this file still stands at its short path. The tests that copy through
  // the plug-in or use a long path find an ".inf" beside the ".qtn".
  EXPECT_EQ(Entries(HostQtn()), std::vector<std::string>{id + ".qtn"});
  struct stat st;
  ASSERT_EQ(stat((HostQtn() + "/" + id + ".qtn").c_str(), &st), 0);
  EXPECT_EQ(size, static_cast<uint64_t>(st.st_size));
  EXPECT_EQ(st.st_uid, 1234u);
  // Usage counts whole 4 kB blocks: more than 5000 bytes do not fit in one block and take two, so
  // 8.
  EXPECT_EQ(qtn_info.usage_kb.load(), 8);
  EXPECT_GT(qtn_info.last_update, 0);
  EXPECT_FALSE(Exists(path));

  // Raised from 8 to 100 so that the restore has to subtract this copy's own share; a restore that
  // merely reset the counter to 0 would fail the check below.
  qtn_info.usage_kb = 100;
  EXPECT_EQ(Request(true, id.c_str()), 0);
  EXPECT_EQ(ReadWholeFile(path), content);
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 1235u);
  // The mask drops the file type bits from st_mode and keeps the permission, set-id and sticky
  // bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_TRUE(Entries(HostQtn()).empty());
  EXPECT_EQ(qtn_info.usage_kb.load(), 100 - quarantine_size_kb(size));
  // The first restore took the copy away, so the same id is now unknown.
  EXPECT_EQ(Request(true, id.c_str()), 404);
}

// Stands for a file too large for the 32-bit size: 2 GiB is 2147483648 bytes, which reads as
// INT32_MIN in an int32_t. The call itself succeeds, so the negative value is the only sign of it.
int NegativeSize(void *, int32_t *size) {
  *size = INT32_MIN;
  return 0;
}

TEST_F(Quarantine, FileSizeLimitHoldsAtTheLimitAndRefusesOneByteMore) {
  // The limit is inclusive: 5000 bytes pass, 5001 give -77.
  qtn_max_file_size = 5000;
  struct Case {
    const char *name;
    size_t size;
    bool negative;
    int rc;
  } cases[] = {{"at the limit", 5000, false, 0}, {"one byte over", 5001, false, -77},
               {"2 GiB or more", 10, true, -77}};
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Path("files/s" + std::to_string(n++));
    EZIOPlugIn *plugin = Plugin(path, std::string(c.size, 'z'));
    // The file on disk has only 10 bytes, far below the limit, so the refusal can come only from
    // the size the plug-in reports.
    if (c.negative) plugin->cf_GetSize = NegativeSize;
    std::string id;
    EXPECT_EQ(Quarantine1(plugin, Result(path), &id), c.rc);
    if (c.rc != 0) {
      EXPECT_EQ(id, "");
      EXPECT_TRUE(Exists(path));
    }
  }
  // Just the case at the limit leaves a copy; the two refused ones leave nothing behind, not even
  // a partial file.
  EXPECT_EQ(Entries(HostQtn()).size(), 1u);
}

TEST_F(Quarantine, SpaceLimitAnnouncesOnceUntilTwoMachineQueriesPassed) {
  std::mutex mutex;
  std::vector<orvd_qtn_full_t> seen;
  TestReceiver receiver;
  // The mutex guards the list between this callback and the checks at the end. The payload is
  // compared by size before the cast and then copied by value, so the checks do not depend on the
  // event still being alive.
  receiver.SetAnswer([&](_orvd_event *event, void **, uint64_t *) {
    if (event->type == ORVD_EVENT_CMDHANDLER_QTN_FULL && event->payload_size == sizeof(orvd_qtn_full_t)) {
      EXPECT_EQ(event->target, ORVD_MODULE_ID_CMDHANDLER);
      EXPECT_EQ(event->source, ORVD_MODULE_ID_SCANENGINE);
      std::lock_guard<std::mutex> lock(mutex);
      seen.push_back(*static_cast<orvd_qtn_full_t *>(event->payload));
    }
    return 0;
  });
  const std::string path = Path("files/small");
  EZIOPlugIn *plugin = Plugin(path, "1");
  // 10 * 1024 - 4 is 10236 kB used of 10240, which refuses even a file of one byte.
  qtn_info.usage_kb = 10 * 1024 - 4;  // one 4 kB block from the limit
  // Both attempts are refused, but only the first announces; the second finds the announcement
  // already made.
  for (int attempt = 0; attempt < 2; ++attempt) EXPECT_EQ(Quarantine1(plugin, Result(path)), -77);
  ASSERT_TRUE(receiver.WaitForCount(1));
  // Each reset stands for one machine query. The wait above comes first, so that the first
  // announcement has arrived before the status changes.
  quarantine_reset_status();
  EXPECT_EQ(Quarantine1(plugin, Result(path)), -77);  // one query: still quiet
  quarantine_reset_status();
  EXPECT_EQ(Quarantine1(plugin, Result(path)), -77);  // two: announced again
  ASSERT_TRUE(receiver.WaitForCount(2));
  // Waits until no event is pending, so that a surplus announcement would already be in the list
  // when it is checked for exactly two.
  ASSERT_TRUE(WaitForPending(get_orvd_ctx(), 0));
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_STREQ(seen[0].vm, SCTRL_HOST_UUID);
  EXPECT_EQ(seen[0].per_vm, 0);
  // The usage as it stood before the refused file: the refusals added nothing to it.
  EXPECT_EQ(seen[0].used_kb, 10u * 1024 - 4);
  EXPECT_EQ(seen[0].limit_mb, 10u);
  EXPECT_EQ(seen[0].file_size, 1u);
  EXPECT_TRUE(Exists(path));

  // The same file and the same usage now pass, which shows that auto purge alone lifts the space
  // limit.
  qtn_auto_purge = 1;  // no space limit
  EXPECT_EQ(Quarantine1(plugin, Result(path)), 0);
}

// Takes 80 ms before the real encoding. With the wait set to 10 ms, the waiting side times out
// several times before the encoder is done and has to act in between.
int SlowEncoder(const char *source, const char *qtn) {
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  return EZEncBackupFile(source, qtn);
}

TEST_F(Quarantine, GuestFileIsEncodedInItsOwnThreadWhileTheChannelIsKeptAlive) {
  sctrl_qtn_encoder = SlowEncoder;
  sctrl_qtn_encoder_wait_ms = 10;
  const std::string path = Path("files/guest");
  // 4097 bytes is one more than a 4 kB block, hence the usage of 8 checked below.
  EZIOPlugIn *plugin = Plugin(path, std::string(4097, 'g'));
  test_ioplugin_record_calls(plugin, 0);
  std::string id;
  ASSERT_EQ(Quarantine1(plugin, Result(path, "guest-1"), &id), 0);
  // The copy is the encoder's source: its ".inf" keeps the path.
  EXPECT_EQ(Entries(GuestQtn()), (std::vector<std::string>{id + ".inf", id + ".qtn"}));
  EXPECT_EQ(ReadWholeFile(GuestQtn() + "/" + id + ".inf"), path + std::string(1, '\0'));
  EXPECT_TRUE(Entries(HostQtn()).empty());
  EXPECT_EQ(qtn_info.usage_kb.load(), 8);
  std::string calls = test_ioplugin_calls(plugin);
  // The keep-alive shows as a small read through the plug-in: whence 2 is SEEK_END, so it seeks to
  // 4 bytes before the end and reads those 4.
  EXPECT_NE(calls.find("seek off=-4 whence=2\nread len=4 got=4\n"), std::string::npos) << calls;
  EXPECT_FALSE(Exists(path));
}

// -3 comes out of quarantine_file as -72, while the -20 of the next encoder comes out unchanged.
int FailingEncoder(const char *, const char *) { return -3; }
int OddEncoder(const char *, const char *) { return -20; }

TEST_F(Quarantine, FailuresLeaveNoCopyAndNoUsage) {
  struct Case {
    const char *name;
    const char *uuid;
    bool copy_road;  // the file moved away: read through the plug-in
    bool failing_read;
    int (*encoder)(const char *, const char *);
    int rc;
  } cases[] = {
      {"host copy fails", SCTRL_HOST_UUID, true, true, EZEncBackupFile, -96},
      {"guest copy fails", "guest-1", false, true, EZEncBackupFile, -96},
      {"host encoder fails after the .inf", SCTRL_HOST_UUID, true, false, FailingEncoder, -72},
      {"guest encoder fails", "guest-1", false, false, FailingEncoder, -72},
      {"other encoder codes pass", SCTRL_HOST_UUID, false, false, OddEncoder, -20},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Path("files/fail" + std::to_string(n++));
    EZIOPlugIn *plugin = Plugin(path, std::string(20000, 'f'));
    orvd_scan_result *result = Result(path, c.uuid);
    // Hashing reads the file, so it is done before the file is moved and before the failing read
    // is armed. Later, the failure could strike in the hash instead of in the copy under test.
    ASSERT_EQ(SctrlCalculateFileSHA1Hash(plugin, result), 0);
    if (c.copy_road) {
      // With its path leading nowhere, a host file has to be copied through the plug-in. Guest
      // files take that road anyway, so their cases leave the flag off.
      ASSERT_EQ(rename(path.c_str(), (path + ".away").c_str()), 0);
    }
    // Fails at 16384 of 20000 bytes, so the copy breaks off after it has begun and there is
    // something to clean up.
    if (c.failing_read) test_ioplugin_set_failing_read_at(plugin, 16384);
    sctrl_qtn_encoder = c.encoder;
    EXPECT_EQ(Quarantine1(plugin, result), c.rc);
    std::vector<std::string> left = Entries(HostQtn());
    std::vector<std::string> guest = Entries(GuestQtn());
    left.insert(left.end(), guest.begin(), guest.end());
    // The message operand is evaluated only when the check fails, so left[0] is never read from an
    // empty list.
    EXPECT_TRUE(left.empty()) << left[0];
    EXPECT_EQ(qtn_info.usage_kb.load(), 0);
  }
}

TEST_F(Quarantine, GuestWithoutItsDirectoryOrWithABadIdIsRefused) {
  const std::string path = Path("files/guest");
  EZIOPlugIn *plugin = Plugin(path, "g");
  // The id becomes a directory name under guests. The first is well formed but has no directory,
  // and none may be created for it; ".." would step out of guests and "a/b" would name two levels.
  for (const char *uuid : {"no-such-guest", "..", "a/b"}) {
    SCOPED_TRACE(uuid);
    EXPECT_EQ(Quarantine1(plugin, Result(path, uuid)), -95);
  }
  EXPECT_TRUE(Exists(path));
  EXPECT_FALSE(Exists(Path("guests/no-such-guest")));
}

TEST_F(Quarantine, RestoreReturnsCopiesAndLongPathsToTheirPath) {
  // A path of more than 1024 bytes, and a file the plug-in reads under a
  // name that no longer leads to it (the copy is read through the plug-in).
  std::string deep = Path("files");
  // Each round adds 101 characters, a slash and a name of 100, until the path has at least 1100.
  // Single names stay far below the usual limit of 255, so it is the whole path that is long.
  while (deep.size() < 1100) {
    deep += "/" + std::string(100, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  }
  const std::string long_path = deep + "/long";
  const std::string moved = Path("files/moved");
  struct Case {
    const char *name;
    std::string path;
    bool move_away;
  } cases[] = {{"long path", long_path, false}, {"copy through the plug-in", moved, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string content = std::string(2000, 'r') + c.name;
    EZIOPlugIn *plugin = Plugin(c.path, content);
    if (c.move_away) {
      ASSERT_EQ(rename(c.path.c_str(), (c.path + ".away").c_str()), 0);
    }
    std::string id;
    ASSERT_EQ(Quarantine1(plugin, Result(c.path), &id), 0);
    // Both cases keep an ".inf" next to the copy, unlike a host file encoded straight from a short
    // path, and the restore has to clear away both files.
    EXPECT_EQ(Entries(HostQtn()), (std::vector<std::string>{id + ".inf", id + ".qtn"}));
    EXPECT_EQ(Request(true, id.c_str()), 0);
    EXPECT_EQ(ReadWholeFile(c.path), content);
    EXPECT_TRUE(Entries(HostQtn()).empty());
  }
}

TEST_F(Quarantine, DeleteRemovesTheCopyAndItsCompanions) {
  const std::string path = Path("files/del");
  EZIOPlugIn *plugin = Plugin(path, std::string(5000, 'x'));
  std::string id;
  uint64_t size = 0;
  ASSERT_EQ(Quarantine1(plugin, Result(path), &id, &size), 0);
  // A companion written by hand: the delete has to remove it with the copy although this
  // quarantine run did not make it.
  WriteWholeFile(HostQtn() + "/" + id + ".meta", "m");
  // A delete names the copy by a relative path through guests and the machine's id, whereas a
  // restore takes the bare id.
  const std::string request = "../guests/" SCTRL_HOST_UUID "/quarantined/" + id;
  EXPECT_EQ(qtn_info.usage_kb.load(), 8);
  EXPECT_EQ(Request(false, request.c_str()), 0);
  EXPECT_TRUE(Entries(HostQtn()).empty());
  EXPECT_EQ(qtn_info.usage_kb.load(), 8 - quarantine_size_kb(size));
  EXPECT_EQ(Request(false, request.c_str()), 404);
  // "nosuch" is well formed, so it is looked up and not found: 404. Malformed ids get -1 instead,
  // as the traversal test shows.
  EXPECT_EQ(Request(true, "nosuch"), 404);
  EXPECT_EQ(Request(false, nullptr), -1);
  EXPECT_EQ(Request(true, nullptr), -1);
  // Without a machine manager.
  void *out = nullptr;
  uint64_t out_size = 0;
  // Called directly because Request always supplies a manager. The size 2 is "x" with its NUL.
  EXPECT_EQ(sctrl_handle_restore_request(nullptr, "x", 2, &out, &out_size), 0);
  ASSERT_EQ(out_size, 4u);
  EXPECT_EQ(*static_cast<int32_t *>(out), -1);
  free(out);
}

TEST_F(Quarantine, TraversalIdsAndPathsAreRefusedAndTheVictimStays) {
  // A victim outside the quarantine that a traversal would reach.
  const std::string victim = Path("files/victim");
  WriteWholeFile(victim + ".qtn", "victim");
  const std::string long_id(64, 'a');
  // The fourth id climbs from guests/<uuid>/quarantined back to the root of the test's tree and
  // down to files/victim, where adding ".qtn" would name the victim. The long one has 64
  // characters where real ids have 6.
  const char *ids[] = {"", ".", "..", "../../../files/victim", "a/b", long_id.c_str()};
  for (const char *id : ids) {
    SCOPED_TRACE(id);
    EXPECT_EQ(Request(true, id), -1);
  }
  // Each path departs from "../guests/<uuid>/quarantined/<id>" in one place: steps up inside the
  // id, ".." as the machine, an extra level, another prefix, an empty id, a slash in the id, an
  // empty machine.
  const char *paths[] = {
      "../guests/" SCTRL_HOST_UUID "/quarantined/../../../files/victim",
      "../guests/../files/quarantined/victim",
      "../guests/" SCTRL_HOST_UUID "/other/../quarantined/x",
      "/work/../guests/" SCTRL_HOST_UUID "/quarantined/x",
      "../guests/" SCTRL_HOST_UUID "/quarantined/",
      "../guests/" SCTRL_HOST_UUID "/quarantined/a/b",
      "../guests//quarantined/x",
  };
  for (const char *path : paths) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Request(false, path), -1);
  }
  EXPECT_EQ(ReadWholeFile(victim + ".qtn"), "victim");
}

// ---- swaps from inside the operation ------------------------------------------------

struct Swap {
  std::string from, to;  // `from` becomes a link to `to`; the old entry is kept as from + ".old"
};

// Used both directly and as a plug-in hook, hence the untyped argument. The rename has to come
// first, since symlink fails on a name that exists. Anything opened before the swap still refers
// to the entry now called ".old".
void SwapForLink(void *arg) {
  auto *swap = static_cast<Swap *>(arg);
  ASSERT_EQ(rename(swap->from.c_str(), (swap->from + ".old").c_str()), 0);
  ASSERT_EQ(symlink(swap->to.c_str(), swap->from.c_str()), 0);
}

TEST_F(Quarantine, QuarantineDirectorySwappedForALinkBeforeIsRefused) {
  ASSERT_EQ(mkdir(Path("elsewhere").c_str(), 0700), 0);
  Swap swap{HostQtn(), Path("elsewhere")};
  SwapForLink(&swap);
  const std::string path = Path("files/f");
  EZIOPlugIn *plugin = Plugin(path, kStuck);
  EXPECT_EQ(Quarantine1(plugin, Result(path)), -95);
  EXPECT_TRUE(Entries(Path("elsewhere")).empty());
  EXPECT_EQ(ReadWholeFile(path), kStuck);
  // The usage stays 0 because the real directory now has another name and its old name is a link.
  quarantine_check_usage();  // the walk does not follow it either
  EXPECT_EQ(qtn_info.usage_kb.load(), 0);
}

TEST_F(Quarantine, QuarantineDirectorySwappedDuringTheCopyLeavesNothingInTheLinksTarget) {
  // Made in advance, because the swap renames this directory and would fail if it did not exist
  // yet.
  ASSERT_EQ(mkdir(GuestQtn().c_str(), 0700), 0);
  ASSERT_EQ(mkdir(Path("elsewhere").c_str(), 0700), 0);
  const std::string path = Path("files/f");
  EZIOPlugIn *plugin = Plugin(path, std::string(3000, 'c'));
  orvd_scan_result *result = Result(path, "guest-1");
  // Hashed before the hook is set, so that the first seek, which triggers the swap, belongs to the
  // quarantine and not to the hash.
  ASSERT_EQ(SctrlCalculateFileSHA1Hash(plugin, result), 0);
  Swap swap{GuestQtn(), Path("elsewhere")};
  test_ioplugin_set_hook(plugin, TEST_IOPLUGIN_SEEK, 1, SwapForLink, &swap);
  std::string id;
  ASSERT_EQ(Quarantine1(plugin, result, &id), 0);
  EXPECT_TRUE(Entries(Path("elsewhere")).empty());
  // Both files landed in the renamed directory: the copy kept to the directory it had opened and
  // did not look its path up again.
  EXPECT_EQ(Entries(GuestQtn() + ".old"), (std::vector<std::string>{id + ".inf", id + ".qtn"}));
}

TEST_F(Quarantine, ScannedFileSwappedForALinkKeepsTheSecretAndEncodesTheScannedContent) {
  const std::string path = Path("files/f");
  const std::string secret = Path("files/secret");
  WriteWholeFile(secret, "secret content");
  const std::string content = std::string(3000, 'q') + kStuck;
  EZIOPlugIn *plugin = Plugin(path, content);
  Swap swap{path, secret};
  // The swap strikes at the first size query, after the plug-in has opened the file, so from then
  // on the path and the open file differ.
  test_ioplugin_set_hook(plugin, TEST_IOPLUGIN_GETSIZE, 1, SwapForLink, &swap);
  std::string id;
  ASSERT_EQ(Quarantine1(plugin, Result(path), &id), 0);
  EXPECT_EQ(ReadWholeFile(secret), "secret content");
  // The plug-in removed the file it read, not the link now at its path;
  // the restore replaces that link and leaves its target unchanged.
  struct stat st;
  // lstat looks at the link itself; stat would follow it and report on the secret.
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  ASSERT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Request(true, id.c_str()), 0);
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadWholeFile(path), content);
  EXPECT_EQ(ReadWholeFile(secret), "secret content");
}

TEST_F(Quarantine, RestoreWritesOnlyWhereTheOwnerCouldCreateAFile) {
  const std::string home = Path("files/home");
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  ASSERT_EQ(chown(home.c_str(), 1234, 1234), 0);
  // Belongs to the user running the test and has mode 0755, so user 1234 may enter it but not
  // create files there.
  ASSERT_EQ(mkdir(Path("files/rootonly").c_str(), 0755), 0);
  const std::string path = home + "/doc";
  EZIOPlugIn *plugin = Plugin(path, "user data");
  ASSERT_EQ(chown(path.c_str(), 1234, 1234), 0);
  std::string id;
  ASSERT_EQ(Quarantine1(plugin, Result(path), &id), 0);
  Swap swap{home, Path("files/rootonly")};
  SwapForLink(&swap);
  // Refused without losing anything: the copy stays in the quarantine and the same id works again
  // further down.
  EXPECT_EQ(Request(true, id.c_str()), -1);
  EXPECT_TRUE(Entries(Path("files/rootonly")).empty());
  EXPECT_EQ(Entries(HostQtn()), std::vector<std::string>{id + ".qtn"});
  // Back in the owner's directory the restore goes through.
  ASSERT_EQ(unlink(home.c_str()), 0);
  // The unlink before this removed only the link, not the directory it points to, which frees the
  // name for the real home.
  ASSERT_EQ(rename((home + ".old").c_str(), home.c_str()), 0);
  EXPECT_EQ(Request(true, id.c_str()), 0);
  EXPECT_EQ(ReadWholeFile(path), "user data");
}

}  // namespace
