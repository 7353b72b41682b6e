// The engine scan of real files and archives through a configured engine
// instance and the test plug-in: result codes, the archive decision and the
// endings, the content checks, timing and many scans at once.
#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dt_table.h"
#include "sctrl_ac_bridge.h"
#include "engine_workdir.h"
#include "keld_fixture.h"
#include "keld_test.h"
#include "log_capture.h"
#include "record_log_lines.h"
#include "sctrl_callbacks.h"
#include "sctrl_caps.h"
#include "sctrl_engine.h"
#include "sctrl_hashes.h"
#include "sctrl_module.h"
#include "sctrl_scanfile.h"
#include "test_ioplugin.h"

namespace {

using engine_workdir::ActionSigLine;
using engine_workdir::SetText;
using engine_workdir::WorkDir;

// One entry for Archive(). The name becomes the stored path, so it may hold a directory, as in
// "dir/a.exe".
struct Member {
  std::string name;
  std::string data;
};

// The write callback of libarchive: out is the string handed to archive_write_open(). Returning
// the full size tells the library that the whole block was taken; a smaller count would make it
// offer the rest again.
la_ssize_t Append(struct archive *, void *out, const void *block, size_t size) {
  static_cast<std::string *>(out)->append(static_cast<const char *>(block), size);
  return static_cast<la_ssize_t>(size);
}

// The encrypted kind is an ordinary zip with a passphrase on it. The passphrase is never given to
// a scan, so the engine meets a member it cannot read.
enum class Kind { kZip, kTar, kEncryptedZip };

// An archive of the members.
std::string Archive(const std::vector<Member> &members, Kind kind = Kind::kZip) {
  std::string out;
  struct archive *a = archive_write_new();
  if (kind == Kind::kTar) {
    archive_write_set_format_pax_restricted(a);
  } else {
    archive_write_set_format_zip(a);
  }
  if (kind == Kind::kEncryptedZip) {
    // The option belongs to the zip format, so the format has to be chosen first, and both calls
    // must come before the first header is written.
    archive_write_set_format_option(a, "zip", "encryption", "zipcrypt");
    archive_write_set_passphrase(a, "secret");
  }
  archive_write_open(a, &out, nullptr, Append, nullptr);
  for (const Member &m : members) {
    struct archive_entry *e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    // A tar header carries the size ahead of the data, so the size has to be known before the
    // header is written.
    archive_entry_set_size(e, static_cast<la_int64_t>(m.data.size()));
    EXPECT_EQ(archive_write_header(a, e), ARCHIVE_OK) << archive_error_string(a);
    if (!m.data.empty()) archive_write_data(a, m.data.data(), m.data.size());
    archive_entry_free(e);
  }
  // Closing writes the archive's trailing part, such as the zip directory, through Append(). Until
  // then the text in out is not a complete archive.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// The member names of an archive.
std::vector<std::string> Names(const std::string &bytes) {
  // Bytes that cannot be opened as an archive give an empty list. Member data is not read, because
  // asking for the next header skips it.
  std::vector<std::string> names;
  struct archive *a = archive_read_new();
  archive_read_support_format_all(a);
  if (archive_read_open_memory(a, bytes.data(), bytes.size()) == ARCHIVE_OK) {
    struct archive_entry *e = nullptr;
    while (archive_read_next_header(a, &e) == ARCHIVE_OK) names.push_back(archive_entry_pathname(e));
  }
  archive_read_free(a);
  return names;
}

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stream closes when the function returns, so the data is flushed before a plug-in opens the
// path.
void WriteFile(const std::string &path, const std::string &data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

// SetUp() turns these marks into signatures. No mark occurs inside another, so a file holding one
// mark matches one signature.
const char kCleanable[] = "CLEANABLE-MARK-1234";
const char kStubborn[] = "STUBBORN-MARK-1234";
const char kTrojan[] = "TROJAN-MARK-5678";
const char kDeny[] = "DENY-MARK-0000";
const char kPacp[] = "PACP-MARK-9999";
// Not a signature: a small PDF that the content checks recognise as type 6015 and the engine finds
// clean.
const char kPdf[] = "%PDF-1.4\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n";

// Holds one test's work directory, captured log, engine manager and results. Call Engine() before
// Result() or Scan(), because Result() copies its actions from the profile that Engine() leaves in
// info_.
class ScanFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directories below are made with relative paths, so nothing may be created unless the
    // work directory was entered.
    ASSERT_TRUE(wd_.entered());
    // Several tests look for debug messages, which a narrower mask would keep out of the log.
    orvd_log_mask = 0xff;
    // The two numbers in each action record are its first and second action. Stubborn.A has the
    // same pair (3, 2) as Clean.Me but lacks the "c" flag, and the archive test uses it for a
    // clean that fails. The number 11 gives the file the ending "011".
    wd_.WritePattern(
        "kpf$zrq.", 11,
        "sig\tKELD_Test_File\tTest_Virus\t0\t2\t0\taw\t0\t" + keld_fixture::Hex(keld_fixture::TestFileText()) +
            "\t128\n" + ActionSigLine("Clean.Me", kCleanable, "Virus", 3, 2, "c") +
            ActionSigLine("Stubborn.A", kStubborn, "Virus", 3, 2) +
            ActionSigLine("Troj.Inner", kTrojan, "Trojan", 4, 2) +
            ActionSigLine("Deny.Me", kDeny, "Spyware", 0, 25) +
            ActionSigLine("PACP_Thing", kPacp, "Packer", 25, 25));
    // The last test counts what is left in ezapi/tmp, so the directory starts out empty for each
    // test.
    ASSERT_EQ(mkdir("ezapi", 0700), 0);
    ASSERT_EQ(mkdir("ezapi/tmp", 0700), 0);
  }
  void TearDown() override {
    for (orvd_scan_result *r : results_) {
      // A test may point config_ref at a profile held by wd_. It is detached first so that freeing
      // the result does not touch that profile.
      r->config_ref = nullptr;
      orvd_event_free_scan_result(r);
    }
    if (manager_ != nullptr) am_engine_manager_delete(manager_);
    // The forced types and the two settings below are global to the process. They are put back
    // here as well because a failed ASSERT leaves a test before its own reset.
    keld_test_clear_data_types();
    sctrl_filetype_cache_enable = 0;
    sctrl_object_info_count = SCTRL_INFO_COUNT_UNLIMITED;
  }

  scanctrl_am_engine_t *Engine(const std::function<void(orvd_am_config *)> &edit = nullptr) {
    // The manager is made on the first call and reused by later ones in the same test, while each
    // call makes a new profile and a new engine.
    if (manager_ == nullptr) manager_ = am_engine_manager_new(0, nullptr);
    EXPECT_NE(manager_, nullptr);
    info_ = wd_.Profile(edit);
    scanctrl_am_engine_t *engine = am_engine_new(manager_, info_);
    EXPECT_NE(engine, nullptr);
    return engine;
  }

  // A result filled as the request scan fills it from the profile.
  orvd_scan_result *Result(const std::string &path, uint32_t flags) {
    orvd_scan_result *r = orvd_event_new_scan_result();
    // Registered at once, so TearDown() frees the result even when the test stops early. Callers
    // must not free it.
    results_.push_back(r);
    r->path = strdup(path.c_str());
    // Log checks depend on this id: some messages show it in hex as "SCAN/51", the timing message
    // in decimal as "(81)".
    r->scan_id = 0x51;
    // Bit 0 is set on each result made here, so callers pass the extra bits alone: 0x02 is stored
    // as 0x03.
    r->flags = flags | 0x01;
    // Fails on a null info_ if no Engine() call came before.
    const orvd_am_config *p = info_->am_config;
    r->active_action_enable = (uint8_t)p->active_action_enable;
    r->action_1st = (uint8_t)p->action_1st;
    r->action_2nd = (uint8_t)p->action_2nd;
    r->action_other = (uint8_t)p->action_other;
    r->action_generic = (uint8_t)p->action_generic;
    memcpy(r->action_by_type, p->action_by_type, sizeof r->action_by_type);
    memcpy(r->action_2nd_by_type, p->action_2nd_by_type, sizeof r->action_2nd_by_type);
    memcpy(r->keld_actions, p->action_keld_aggressive, sizeof r->keld_actions);
    SctrlHashSetConfig(p, &r->hash_config);
    return r;
  }

  // Writes the file, scans it through a plug-in on it; the scan's code.
  int Scan(scanctrl_am_engine_t *engine, const std::string &name, const std::string &data,
           orvd_scan_result **out, uint32_t flags = 0) {
    // The name should be new within a test, since a second scan under the same name would
    // overwrite the file that an earlier result points to.
    const std::string path = wd_.path() + "/" + name;
    WriteFile(path, data);
    *out = Result(path, flags);
    EZIOPlugIn *plugin = test_ioplugin_open(path.c_str());
    EXPECT_NE(plugin, nullptr);
    // The third argument names no file, and the other calls pass null there. The file is given by
    // the plug-in and the result's path.
    int rc = am_engine_scanfile_local(plugin, engine, "ignored", *out);
    test_ioplugin_free(plugin);
    return rc;
  }

  bool Logged(const std::string &text) const { return engine_workdir::Logged(log_, text); }

  // Turns each listed entry into "name/type/kind", with "@" and the member path added when there
  // is one. A detection inside an archive reads "KELD_Test_File/2/3@(t.txt)", and an error entry
  // without a name reads "/3/7".
  std::vector<std::string> EntryNames(const orvd_scan_result *r) const {
    std::vector<std::string> names;
    for (const orvd_scan_virus_info *v = r->virus_info_head; v != nullptr; v = v->next)
      names.push_back(std::string(v->name) + "/" + std::to_string(v->type) + "/" + std::to_string(v->kind) +
                      (v->member_path != nullptr ? std::string("@") + v->member_path : std::string()));
    return names;
  }

  // Members are destroyed after TearDown(), so the profiles held here outlast the results and the
  // manager freed there.
  WorkDir wd_;
  LogCapture log_;
  scanctrl_am_engine_manager_t *manager_ = nullptr;
  // The profile of the latest Engine() call, borrowed from wd_ and null before the first call.
  scanctrl_am_config_info_t *info_ = nullptr;
  std::vector<orvd_scan_result *> results_;
};

// The return value and result_code say different things. A clean file and a detection both return
// 0 and differ in result_code, 1 against 2. A skipped file returns SCTRL_SCANFILE_FAILED with code
// 8, and an engine error returns a negative or EZ_ERR value with code 3.
TEST_F(ScanFileTest, ResultCodesOfSingleFiles) {
  scanctrl_am_engine_t *engine = Engine();
  orvd_scan_result *r = nullptr;

  // Clean, timed.
  orvd_scan_result *timed = Result(wd_.path() + "/clean.txt", 0);
  WriteFile(timed->path, "nothing to see\n");
  am_time_info *timing = am_time_info_new();
  ASSERT_NE(timing, nullptr);
  // The result just borrows the timing record; the test deletes it itself.
  timed->time_info = timing;
  EZIOPlugIn *plugin = test_ioplugin_open(timed->path);
  EXPECT_EQ(am_engine_scanfile_local(plugin, engine, nullptr, timed), 0);
  test_ioplugin_free(plugin);
  EXPECT_EQ(timed->result_code, 1);
  EXPECT_EQ(timed->engine_scanned, 1);
  EXPECT_EQ(timed->nr_clean, 1);
  EXPECT_GT(timing->scan_time, 0.0);
  EXPECT_GE(timing->action_time, 0.0);
  // Acting is part of the scan, so its time may exceed the scan time by no more than the small
  // tolerance.
  EXPECT_LT(timing->action_time, timing->scan_time + 0.05);
  timing->total_time = 1.5;
  am_time_info_show(0x51, timing, timed->path);
  EXPECT_TRUE(log_.contains("[SCAN] (81) time:("));
  am_time_info_delete(timing);
  // The record is gone by now, while the result lives until TearDown(), so the pointer must not
  // stay behind.
  timed->time_info = nullptr;

  // The test file: a detection, the profile's engine actions taken.
  EXPECT_EQ(Scan(engine, "eicar.com", keld_fixture::TestFileText(), &r), 0);
  EXPECT_EQ(r->result_code, 2);
  EXPECT_EQ(EntryNames(r), std::vector<std::string>{"KELD_Test_File/2/3"});
  EXPECT_EQ(r->action_1st, 2);
  EXPECT_EQ(r->action_2nd, 0);
  EXPECT_EQ(r->nr_virus, 1);
  EXPECT_TRUE(log_.contains("sctrl_engine_take_action_local(2("));

  // Only "PACP_" detections: skipped, nothing listed.
  EXPECT_EQ(Scan(engine, "packed.bin", std::string("xx") + kPacp + "yy", &r), SCTRL_SCANFILE_FAILED);
  EXPECT_EQ(r->result_code, 8);
  EXPECT_EQ(r->action_1st, 25);
  // The skip leaves 255 as second action, whereas the failed open further down reports 25 for both
  // actions.
  EXPECT_EQ(r->action_2nd, 255);
  EXPECT_EQ(r->nr_virus_info, 0);
  EXPECT_EQ(r->virus_info_head, nullptr);
  EXPECT_EQ(r->nr_pacp, 1);

  // A "PACP_" detection beside another one is an ordinary detection.
  EXPECT_EQ(Scan(engine, "both.bin", std::string(kPacp) + " " + kTrojan, &r), 0);
  EXPECT_EQ(r->result_code, 2);
  // Two signatures match in this file, but one entry is listed.
  EXPECT_EQ(r->nr_virus_info, 1);

  // A path the engine cannot open.
  r = Result(wd_.path() + "/missing", 0);
  // There is no file to open a plug-in on, so the engine gets the path from the result alone. The
  // error code comes back both as return value and in engine_error.
  EXPECT_EQ(am_engine_scanfile_local(nullptr, engine, nullptr, r), EZ_ERR_OPEN);
  EXPECT_EQ(r->result_code, 3);
  EXPECT_EQ(r->engine_error, EZ_ERR_OPEN);
  EXPECT_EQ(EntryNames(r), std::vector<std::string>{"/3/7"});
  EXPECT_EQ(r->action_1st, 25);
  EXPECT_EQ(r->action_2nd, 25);

  // A file whose reads fail through the plug-in.
  const std::string broken = wd_.path() + "/broken.txt";
  WriteFile(broken, std::string(200000, 'b'));
  r = Result(broken, 0);
  plugin = test_ioplugin_open(broken.c_str());
  // The failing offset lies halfway through the 200000 bytes, so the file opens and its first part
  // can still be read before the error comes.
  test_ioplugin_set_failing_read_at(plugin, 100000);
  EXPECT_LT(am_engine_scanfile_local(plugin, engine, nullptr, r), 0);
  test_ioplugin_free(plugin);
  EXPECT_EQ(r->result_code, 3);
  EXPECT_NE(r->engine_error, 0);
  EXPECT_EQ(r->nr_virus_info, 1);

  // No instance.
  EXPECT_EQ(am_engine_scanfile_local(nullptr, nullptr, nullptr, r), SCTRL_SCANFILE_FAILED);
  EXPECT_TRUE(Logged("[SCAN] sctrl_enginfo_scanfile_local(): enginfo is NULL."));
}

TEST_F(ScanFileTest, AnUnscannableMemberTakesTheOtherAction) {
  // The changed action_other must turn up as action_1st below, which shows that an unscannable
  // member takes this setting and not the virus actions.
  scanctrl_am_engine_t *engine = Engine([](orvd_am_config *p) { p->action_other = 0; });
  orvd_scan_result *r = nullptr;
  const std::string zip = Archive({{"locked.txt", "secret text"}}, Kind::kEncryptedZip);
  EXPECT_EQ(Scan(engine, "locked.zip", zip, &r), 0);
  EXPECT_EQ(r->result_code, 4);
  EXPECT_EQ(r->nr_unscannable, 1);
  // The scan as a whole returns 0, so the reason why the member could not be read is found here.
  EXPECT_EQ(r->engine_error, EZ_ERR_ENCRYPTED);
  EXPECT_EQ(r->action_1st, 0);
  EXPECT_EQ(r->action_2nd, 25);
  EXPECT_EQ(EntryNames(r), std::vector<std::string>{"/4/7"});
  EXPECT_TRUE(log_.contains("sctrl_engine_take_action_local(other_action=0("));
}

// Checks how the outcomes of the members become one decision for the archive. Members dealt with
// inside give 3 and leave the file alone, a deny gives 0, and a failed clean gives 2, which is
// then carried out on the file.
TEST_F(ScanFileTest, ArchiveDecisions) {
  scanctrl_am_engine_t *engine = Engine();
  orvd_scan_result *r = nullptr;

  // A member the engine cleans inside: no action on the file.
  std::string zip = Archive({{"a.txt", "fine"}, {"dirty.txt", std::string("x") + kCleanable + "y"}});
  EXPECT_EQ(Scan(engine, "clean.zip", zip, &r), 0);
  EXPECT_EQ(r->result_code, 2);
  EXPECT_EQ(r->action_1st, 3);
  EXPECT_EQ(r->action_1st_result, 0);
  EXPECT_EQ(r->nr_virus_acted, 1);
  EXPECT_EQ(r->virus_info_head->action_1st, 3);
  EXPECT_EQ(r->virus_info_head->action_1st_result, 0);
  EXPECT_EQ(ReadFile(r->path).find(kCleanable), std::string::npos);
  // The tags tell the messages apart: "[SCAN] " goes with an action on the file itself,
  // "[SCAN/51]" with the decision about the archive, so this check does not trip over the SKIP
  // message.
  EXPECT_FALSE(log_.contains("[SCAN] sctrl_engine_take_action_local("));
  EXPECT_TRUE(log_.contains("SKIP [SCAN/51] sctrl_engine_take_action_local(3,2) for compressed file"));

  // A member delete counts as acted upon.
  zip = Archive({{"a.txt", "fine"}, {"troj.bin", kTrojan}});
  EXPECT_EQ(Scan(engine, "delete.zip", zip, &r), 0);
  EXPECT_EQ(r->result_code, 2);
  // The member's signature has 4 as first action, yet the archive reports 3, the same as for a
  // cleaned member.
  EXPECT_EQ(r->action_1st, 3);
  EXPECT_EQ(r->nr_virus_acted, 1);
  EXPECT_EQ(Names(ReadFile(r->path)), std::vector<std::string>{"a.txt"});

  // A deny inside denies the whole file, with nothing done to it.
  zip = Archive({{"spy.bin", kDeny}});
  EXPECT_EQ(Scan(engine, "deny.zip", zip, &r), 0);
  EXPECT_EQ(r->result_code, 2);
  EXPECT_EQ(r->action_1st, 0);
  EXPECT_EQ(r->action_1st_result, 0);
  EXPECT_EQ(r->nr_action_deny, 1);
  // The bytes must be identical, which also rules out a rebuilt archive with the same members.
  EXPECT_EQ(ReadFile(r->path), zip);

  // A failed member clean with (3, 2) stops the scan; the file is quarantined.
  zip = Archive({{"stubborn.bin", kStubborn}, {"later.txt", kTrojan}});
  EXPECT_EQ(Scan(engine, "stop.zip", zip, &r), 0);
  EXPECT_EQ(r->result_code, 2);
  // The second member holds the trojan mark too, so a count of 1 shows that the scan ended before
  // reaching it.
  EXPECT_EQ(r->nr_virus, 1);
  EXPECT_EQ(r->nr_action_error, 1);
  EXPECT_EQ(r->action_1st, 2);
  EXPECT_EQ(r->action_2nd, 0);
  EXPECT_TRUE(log_.contains("[SCAN/51] sctrl_engine_take_action_local(2,0) for compressed file"));
  EXPECT_TRUE(log_.contains("[SCAN] sctrl_engine_take_action_local(2("));

  // The archive path text, long and short.
  const std::string inner = Archive({{"t.txt", keld_fixture::TestFileText()}});
  const std::string tar = Archive({{"inner.zip", inner}}, Kind::kTar);
  EXPECT_EQ(Scan(engine, "nest.tar", tar, &r), 0);
  EXPECT_EQ(EntryNames(r), std::vector<std::string>{"KELD_Test_File/2/3@(inner.zip(t.txt))"});
  EXPECT_EQ(r->max_compress_layer, 2);
  // With 0x40 the path text keeps the innermost member and drops the archives around it.
  EXPECT_EQ(Scan(engine, "nest2.tar", tar, &r, 0x40), 0);
  EXPECT_EQ(EntryNames(r), std::vector<std::string>{"KELD_Test_File/2/3@(t.txt)"});
}

TEST_F(ScanFileTest, ACustomListHitLeavesALaterCleanMemberAlone) {
  const std::string hit = "a file the user listed";
  // The list matches by the SHA-1 of the member's data. The text contains no mark, so a detection
  // can come from the list alone.
  wd_.WriteList(SCTRL_UDF_LIST_FILE, {{7, 4, keld_fixture::Sha1Hex(hit), "UDF.Listed"}});
  scanctrl_am_engine_t *engine = Engine([](orvd_am_config *p) { p->soDetectionEnabled = 1; });
  orvd_scan_result *r = nullptr;
  const std::string zip = Archive({{"listed.bin", hit}, {"ok.txt", "harmless"}});
  EXPECT_EQ(Scan(engine, "listed.zip", zip, &r), 0);
  EXPECT_EQ(r->result_code, 2);
  EXPECT_EQ(r->nr_virus, 1);
  EXPECT_EQ(r->nr_clean, 2);  // the clean member and the rebuilt archive
  ASSERT_EQ(r->nr_virus_info, 1);
  EXPECT_STREQ(r->virus_info_head->name, "UDF.Listed");
  EXPECT_EQ(r->virus_info_head->kind, 13);
  // A SHA-1 has 20 bytes, so its hex text has 40 digits.
  EXPECT_EQ(strlen(r->virus_info_head->detected_sha1), 40u);
  EXPECT_EQ(Names(ReadFile(r->path)), std::vector<std::string>{"ok.txt"});
}

TEST_F(ScanFileTest, ContentChecksBeforeTheEngine) {
  scanctrl_am_engine_t *engine = Engine();
  orvd_scan_result *r = nullptr;
  const int pdf_row = FindDataTypeTableIndex(6015, 0);
  // The row is used as an index below, so the test must stop if the type is not in the table.
  ASSERT_GE(pdf_row, 0);

  // An extension that does not suit the sniffed type blocks the file.
  const std::string path = wd_.path() + "/report.doc";
  WriteFile(path, kPdf);
  r = Result(path, 0x02 | 0x20);
  // Result() does not fill in an extension, so the test supplies it.
  r->extension = strdup("doc");
  EZIOPlugIn *plugin = test_ioplugin_open(path.c_str());
  EXPECT_EQ(am_engine_scanfile_local(plugin, engine, nullptr, r), SCTRL_SCANFILE_FAILED);
  EXPECT_EQ(r->result_code, 13);
  EXPECT_EQ(r->engine_scanned, 0);
  EXPECT_EQ(EntryNames(r), std::vector<std::string>{"QV_BLOCK_UNSUITABLE_EXTENSION/13/9"});
  EXPECT_EQ(r->data_type, 6015);
  EXPECT_STREQ(r->mime_type, DataTypeTable[pdf_row].mime_type);
  // Without bit 5 the mismatch only shows.
  orvd_scan_result *shown = Result(path, 0x02);
  shown->extension = strdup("doc");
  EXPECT_EQ(am_engine_scanfile_local(plugin, engine, nullptr, shown), 0);
  EXPECT_EQ(shown->result_code, 1);
  EXPECT_TRUE(Logged("am_engine_scanfile_local() - dt_type(6015,0),mime_type(" +
                     std::string(DataTypeTable[pdf_row].mime_type) + "),mismatch(1)\n"));

  // A pinned profile's MIME lists.
  struct MimeCase {
    const char *process, *exclude, *block;
    int want;
  } mime_cases[] = {
      {"text/*", nullptr, nullptr, 10},
      {"text/*", nullptr, "application/*", 11},
      {"application/*", nullptr, nullptr, 1},
      {nullptr, "application/pdf", nullptr, 10},
  };
  // The plug-in opened for the first check is still on the same file and serves these scans too.
  for (const MimeCase &c : mime_cases) {
    SCOPED_TRACE(c.want);
    scanctrl_am_config_info_t *pinned = wd_.Profile([&](orvd_am_config *p) {
      if (c.process) SetText(&p->mime_typelist_Process, c.process);
      if (c.exclude) SetText(&p->mime_typelist_ProcessExclude, c.exclude);
      if (c.block) SetText(&p->mime_typelist_ProcessBlock, c.block);
    });
    orvd_scan_result *m = Result(path, 0x02);
    // The lists come from this profile, not from the one the engine was made with. info_ still
    // names the engine's profile, so the actions copied by Result() stay the same.
    m->config_ref = pinned;
    am_engine_scanfile_local(plugin, engine, nullptr, m);
    EXPECT_EQ(m->result_code, c.want);
    EXPECT_EQ(m->engine_scanned, c.want == 1 ? 1 : 0);
  }
  test_ioplugin_free(plugin);

  // A type the table does not know takes row 0's MIME text; with
  // filetype_cache_enable the type comes from the metadata library.
  keld_test_force_data_type("", 31999, 0);
  r = nullptr;
  EXPECT_EQ(Scan(engine, "odd.pdf", kPdf, &r, 0x02), 0);
  EXPECT_EQ(r->data_type, 31999);
  ASSERT_EQ(r->nr_object_info, 1);
  EXPECT_STREQ(r->object_info_head->mime_type, DataTypeTable[0].mime_type);
  EXPECT_STREQ(r->mime_type, DataTypeTable[0].mime_type);
  // The forced type 31999 is still in place, so reading 6015 below proves that the type came from
  // the file's content.
  sctrl_filetype_cache_enable = 1;
  EXPECT_EQ(Scan(engine, "odd2.pdf", kPdf, &r, 0x02), 0);
  EXPECT_EQ(r->data_type, 6015);
  EXPECT_STREQ(r->mime_type, DataTypeTable[pdf_row].mime_type);
  sctrl_filetype_cache_enable = 0;
  keld_test_clear_data_types();

  // Active-content checks run before the engine and end the scan there.
  EXPECT_GE(am_engine_sap_init(), 0);
  EXPECT_EQ(Scan(engine, "page.html", "<html><body><script>alert(1)</script></body></html>\n", &r, 0x04),
            SCTRL_SCANFILE_FAILED);
  am_engine_sap_fini();
  EXPECT_EQ(r->result_code, 12);
  EXPECT_EQ(r->engine_scanned, 0);
  EXPECT_EQ(EntryNames(r), std::vector<std::string>{"QV_ACTIVE_CONTENT_JAVASCRIPT_HTML/12/8"});

  // No room for object information: no node, no MIME text.
  sctrl_object_info_count = 0;
  EXPECT_EQ(Scan(engine, "none.pdf", kPdf, &r, 0x02), 0);
  EXPECT_EQ(r->nr_object_info, 0);
  EXPECT_EQ(r->mime_type, nullptr);
}

TEST_F(ScanFileTest, ExtractedMembersAndEmbeddedObjects) {
  scanctrl_am_engine_t *engine = Engine();
  orvd_scan_result *r = nullptr;
  // Both names are forced to type 5,0. The expected nodes show that the .COM member keeps it,
  // while the lower-case .exe member is reported as -1,11.
  keld_test_force_data_type(".exe", 5, 0);
  keld_test_force_data_type(".COM", 5, 0);
  const std::string zip =
      Archive({{"dir/a.exe", "MZ"}, {"b.COM", "MZ"}, {"c." + std::string(40, 'x'), "text"}});
  EXPECT_EQ(Scan(engine, "members.zip", zip, &r), 0);
  std::vector<std::string> nodes;
  for (const orvd_scan_object_info *o = r->object_info_head; o != nullptr; o = o->next)
    nodes.push_back(std::string(o->name ? o->name : "-") + " " + (o->extension ? o->extension : "-") + " " +
                    std::to_string(o->data_type) + "," + std::to_string(o->data_subtype));
  // The scanned file's own node first, from the content checks.
  ASSERT_EQ(nodes.size(), 4u);
  // The dashes stand for null: the scanned file's own node has neither name nor extension here.
  EXPECT_EQ(nodes[0], "- - 4003,0");
  EXPECT_EQ(nodes[1], "(dir/a.exe) exe -1,11");
  EXPECT_EQ(nodes[2], "(b.COM) COM 5,0");
  // The text is compared up to its second space, which leaves out the type numbers. The 40-letter
  // extension is cut to 31 letters, while the name stays whole.
  EXPECT_EQ(nodes[3].substr(0, nodes[3].find(' ', nodes[3].find(' ') + 1)),
            "(c." + std::string(40, 'x') + ") " + std::string(31, 'x'));
  keld_test_clear_data_types();

  // A member the engine could not type is typed from its own bytes by the
  // metadata library, not from the archive that holds it.
  keld_test_force_data_type(".bin", -1, -1);
  sctrl_filetype_cache_enable = 1;
  EXPECT_EQ(Scan(engine, "untyped.zip", Archive({{"inner.bin", kPdf}}), &r), 0);
  sctrl_filetype_cache_enable = 0;
  keld_test_clear_data_types();
  ASSERT_EQ(r->nr_object_info, 2);
  EXPECT_STREQ(r->object_info_tail->name, "(inner.bin)");
  // The archive itself has type 4003, so 6015 can only come from the member's own bytes.
  EXPECT_EQ(r->object_info_tail->data_type, 6015);

  // An embedded script in an office package, with and without bit 3.
  const std::string docx = Archive({{"[Content_Types].xml", "<Types/>"},
                                    {"word/document.xml", "<document/>"},
                                    {"word/embeddings/run.JS", "alert(1)"}});
  // The embedded script is called "run.JS", so its extension has to be recognised in capitals.
  EXPECT_EQ(Scan(engine, "macro.docx", docx, &r, 0x08), SCTRL_SCANFILE_FAILED);
  EXPECT_EQ(r->result_code, 12);
  EXPECT_EQ(EntryNames(r), std::vector<std::string>{"QV_ACTIVE_CONTENT_JAVASCRIPT_OLE_EMBED/12/8"});
  EXPECT_EQ(Scan(engine, "macro2.docx", docx, &r), 0);
  EXPECT_EQ(r->result_code, 1);
}

// Eight threads run three scans each on one shared engine, 24 in all. Afterwards no handle,
// resource or temporary file may be left over.
TEST_F(ScanFileTest, ManyScansAtOnceLeaveNothingBehind) {
  scanctrl_am_engine_t *engine = Engine();
  // A member past the in-memory bound goes to a temporary file.
  const std::string big(3u << 20, 'z');
  const std::string zip = Archive({{"big.bin", big}, {"troj.bin", kTrojan}});
  // Counted after the engine was made, so handles that the engine itself keeps are not taken for
  // leaks.
  const int before = keld_test_live_handles();
  std::vector<std::thread> threads;
  // Each thread writes to its own slot, so no lock is needed. A slot keeps the code of the
  // thread's last scan, and -1 would show that none finished.
  std::vector<int> codes(8, -1);
  for (int t = 0; t < 8; t++) {
    // t is captured by value, because the loop changes it while earlier threads are running.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3; i++) {
        const std::string path = wd_.path() + "/many" + std::to_string(t) + "_" + std::to_string(i) + ".zip";
        WriteFile(path, zip);
        // Result() is avoided here because it appends to results_, which has no lock. Each thread
        // therefore builds and frees its own results.
        orvd_scan_result *r = orvd_event_new_scan_result();
        r->path = strdup(path.c_str());
        r->flags = 0x11;
        r->active_action_enable = 1;
        EZIOPlugIn *plugin = test_ioplugin_open(path.c_str());
        am_engine_scanfile_local(plugin, engine, nullptr, r);
        test_ioplugin_free(plugin);
        codes[t] = r->result_code;
        orvd_event_free_scan_result(r);
      }
    });
  }
  // The codes and the counts below may be read only after the threads have ended.
  for (std::thread &t : threads) t.join();
  for (int code : codes) EXPECT_EQ(code, 2);
  EXPECT_EQ(keld_test_live_handles(), before);
  EXPECT_EQ(keld_test_live_resources(), 0);
  DIR *tmp = opendir("ezapi/tmp");
  ASSERT_NE(tmp, nullptr);
  int entries = 0;
  while (struct dirent *e = readdir(tmp))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) entries++;
  closedir(tmp);
  EXPECT_EQ(entries, 0);
}

}  // namespace
