// Exclusion matching: the rules of a profile's lists and their precedence,
// Unix and DOS paths with streams, the guest's volume name, and the small
// matching helpers.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "log_capture.h"
#include "sctrl_config_mgr.h"
#include "sctrl_exclusion.h"

namespace {

// The profile's comma lists (NULL: not set).
struct Lists {
  // All six lists start as NULL, so a row names only the lists its rule needs, and a row with none
  // of them set expects code 0 for an ordinary path. The struct holds bare pointers, so the text
  // has to outlive it, which string literals do.
  const char *scan_dir = nullptr;
  const char *excl_file = nullptr;
  const char *excl_dir = nullptr;
  const char *ext_exclude = nullptr;
  const char *ext_block = nullptr;
  const char *ext_process = nullptr;
  uint32_t options = 0;
  bool blank = false;

  // The setters return the object itself, so they chain on a temporary such as
  // Lists().ExtExclude("txt").ExtBlock("txt"). The chain has to be copied into a Case or passed on
  // within the same full expression, because the reference dies with the temporary.
  Lists &ScanDirs(const char *v) { scan_dir = v; return *this; }
  Lists &ExclFiles(const char *v) { excl_file = v; return *this; }
  Lists &ExclDirs(const char *v) { excl_dir = v; return *this; }
  Lists &ExtExclude(const char *v) { ext_exclude = v; return *this; }
  Lists &ExtBlock(const char *v) { ext_block = v; return *this; }
  Lists &ExtProcess(const char *v) { ext_process = v; return *this; }
  // Switches the extension lists from literal comparison to patterns. Without it the entry "t*"
  // does not match "txt" and the file is scanned; with it "t?t" matches and gives 5.
  Lists &Wildcard() { options = SCTRL_LIST_OPTION_EXT_WILDCARD; return *this; }
  // Lets an empty list item count as an entry. With it the list "," excludes a file without an
  // extension (code 5), or as a directory list a path that starts with a separator (code 6).
  // Without it the blank item in ",/none" is dropped and "/x/a" gives 0.
  Lists &Blank() { blank = true; return *this; }
};

// What the DOS-name callback of a request does.
enum class Volume { kNoCallback, kKnowsC, kFails };

// The request's fields the scan result takes over.
struct Request {
  // Owned as a string, unlike the pointers in Lists, because the length-limit rows build their
  // paths at run time.
  std::string path;
  uint8_t location = 0;
  uint8_t dos_flag = 0;
  // Not owned, so pass a literal. It is copied into the result only when Result() runs.
  const char *dos_volume = "";
  int32_t path_offset = 0;
  uint16_t profile_type = ORVD_SCAN_PROFILE_REALTIME;
  uint16_t scan_type = 0;
  Volume callback = Volume::kNoCallback;

  explicit Request(std::string p) : path(std::move(p)) {}
  Request &Location(uint8_t v) { location = v; return *this; }
  // The three values work together: flag 1 says the volume name is already known, and offset is
  // where the volume-relative part of the path begins. For "VOL1\dir\f.txt", offset 4 leaves
  // "\dir\f.txt", which with "C:" matches the entry "C:\dir\f.txt". With flag 0 the given name is
  // not used: the row that passes "C:" with flag 0 and no callback expects 0.
  Request &Dos(uint8_t flag, const char *volume, int32_t offset) {
    dos_flag = flag;
    dos_volume = volume;
    path_offset = offset;
    return *this;
  }
  Request &Callback(Volume v) { callback = v; return *this; }
  // The pair decides whether scan directories are checked. Profile types 2 and 3 with scan type 1
  // skip them, while (2, 0) and (1, 1) still check them and give 6 for a path outside.
  Request &Profile(uint16_t profile, uint16_t scan) {
    profile_type = profile;
    scan_type = scan;
    return *this;
  }
};

// Travels through file_in_exclude_table() as its opaque first argument and comes back to
// TestGetDosName(), which counts its calls here. A result that has the callback installed must
// therefore be checked with a pointer to this struct.
struct VolumeCalls {
  Volume behaviour;
  int calls = 0;
};

// The guest's side: writes "C:" and sets the volume-known flag (the byte
// after location), or fails and leaves both.
int TestGetDosName(void *user_data, char *volume, int32_t *length, uint8_t *location) {
  // The cast trusts the caller to have passed a VolumeCalls. Tests that pass nullptr as user data
  // leave the callback uninstalled, so this line is not reached with a null pointer there.
  auto *state = static_cast<VolumeCalls *>(user_data);
  state->calls++;
  // On entry length is the capacity of the volume buffer. The copy below needs three bytes with
  // its terminator, so it fits into four; on success length becomes 2, the characters without the
  // terminator.
  EXPECT_EQ(*length, 4);
  if (state->behaviour != Volume::kKnowsC) return 0;
  strcpy(volume, "C:");
  *length = 2;
  // Depends on the result's layout: dos_volume_flag has to sit directly behind the one-byte
  // location. If a field were put between them, the check of dos_volume_flag in the callback test
  // would fail.
  location[1] = 1;
  return 1;
}

// Handles NULL apart because strdup() must not be given a null pointer. An unset list thus stays
// NULL in the profile instead of turning into an empty string.
char *Dup(const char *text) { return text != nullptr ? strdup(text) : nullptr; }

// Gives each test its own configuration manager and the two builders for the arguments of
// file_in_exclude_table(). Googletest creates a new fixture object per test, so no profile or id
// carries over from one test to the next.
class ExclusionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager_ = scanctrl_am_config_manager_new();
    // A fatal failure in SetUp() keeps the test body from running, so the tests can use manager_
    // without checking it again.
    ASSERT_NE(manager_, nullptr);
  }
  void TearDown() override { scanctrl_am_config_manager_delete(manager_); }

  // The info the configuration manager keeps for a profile with these lists.
  scanctrl_am_config_info_t *Info(const Lists &lists) {
    orvd_am_config *profile = orvd_event_new_am_config();
    // Pre-incremented, so the ids run 1, 2, 3 within a test. The big table adds one profile per
    // row to the same manager, and the fresh id keeps those profiles distinct.
    profile->config_id = ++config_id_;
    profile->scan_dir_list = Dup(lists.scan_dir);
    profile->exception_file_list = Dup(lists.excl_file);
    profile->exception_dir_list = Dup(lists.excl_dir);
    profile->extlist_ProcessExclude = Dup(lists.ext_exclude);
    profile->extlist_ProcessBlock = Dup(lists.ext_block);
    profile->extlist_Process = Dup(lists.ext_process);
    // The wildcard switch for the extension lists travels in this option field, although the
    // field's name speaks only of archives.
    profile->apply_ext_list_in_archive = lists.options;
    profile->list_allow_blank_item = lists.blank ? 1 : 0;
    scanctrl_am_config_info_t *info = scanctrl_am_config_add(manager_, profile);
    // The profile is released before its info is used, so the rules run on what the manager made
    // of the lists and not on the strings duplicated above. The returned info is not freed by the
    // tests.
    orvd_event_free_am_config(profile);
    return info;
  }

  // A result filled from the request as the request scan fills it.
  static orvd_scan_result *Result(const Request &request) {
    // The caller owns the returned result and has to release it with
    // orvd_event_free_scan_result().
    orvd_scan_result *result = orvd_event_new_scan_result();
    result->path = strdup(request.path.c_str());
    result->location = request.location;
    result->dos_volume_flag = request.dos_flag;
    // The names used here are at most two characters, so strncpy() fills the rest of the field
    // with zeros and the copy stays terminated. A name as long as the field would be left without
    // a terminator.
    strncpy(result->dos_volume, request.dos_volume, sizeof result->dos_volume);
    result->path_offset = request.path_offset;
    result->profile_type = request.profile_type;
    result->scan_type = request.scan_type;
    // Shows up in hexadecimal in the log: the "[SCAN/2A]" prefix that the log test looks for comes
    // from this value.
    result->scan_id = 0x2A;
    // Set only on demand, so that rows without a callback exercise the case where an unknown
    // volume cannot be looked up at all.
    if (request.callback != Volume::kNoCallback) result->get_dos_name = TestGetDosName;
    return result;
  }

  scanctrl_am_config_manager_t *manager_ = nullptr;
  uint32_t config_id_ = 0;
};

// One row: the profile's lists, the request, and the code file_in_exclude_table() must return for
// them. The label goes into the failure trace, as the rows have no other name.
struct Case {
  const char *what;
  Lists lists;
  Request request;
  int code;
};

// The rows at the end of the table pin the order by letting two rules match with different codes.
// It runs: scan directories, excluded extension, blocked extension, folder pattern, file-name
// pattern, directory prefix, scanned extensions; an exact file entry also comes before the
// directory prefix. For example "/tmp/a.log" with the lists "/tmp" and "*.log" gives 7, not 6,
// because the name pattern is tried first.
TEST_F(ExclusionTest, RulesAndTheirPrecedence) {
  // Makes a directory of 1011 characters with its leading slash and a path of 1013 with "/f". Both
  // stay below the limit of 1024, so the folder rule still has to match.
  const std::string long_dir(1010, 'd');
  // Code 0 means scan the file. An excluded extension or one missing from the scanned list gives
  // 5, an excluded directory or a path outside the scan directories 6, an excluded file 7 and a
  // blocked extension 9. The length limit is pinned from both sides: 1 + 1019 + 4 = 1024
  // characters are scanned whatever the lists say, 1023 are checked and give 5. Offset 14 is
  // exactly the length of "VOL1\dir\f.txt", so no relative part remains and the whole path is
  // compared.
  const Case cases[] = {
      // Scan directories.
      {"inside a scan dir", Lists().ScanDirs("/data"), Request("/data/a.txt"), 0},
      {"outside the scan dir", Lists().ScanDirs("/dat"), Request("/data/a.txt"), 6},
      {"wildcard scan dirs only", Lists().ScanDirs("/data*"), Request("/other/a.txt"), 0},
      {"wildcard entry skipped, the other tried", Lists().ScanDirs("/data*,/srv"), Request("/other/a.txt"), 6},
      {"equal to the entry is not inside", Lists().ScanDirs("/data"), Request("/data"), 6},
      {"scan dir without case, trailing separator", Lists().ScanDirs("/DATA/"), Request("/data/a.txt"), 0},
      {"manual on-demand skips scan dirs", Lists().ScanDirs("/data"), Request("/x/a").Profile(2, 1), 0},
      {"scheduled on-demand skips scan dirs", Lists().ScanDirs("/data"), Request("/x/a").Profile(3, 1), 0},
      {"manual, other scan type, checks them", Lists().ScanDirs("/data"), Request("/x/a").Profile(2, 0), 6},
      {"real-time with scan type 1 checks them", Lists().ScanDirs("/data"), Request("/x/a").Profile(1, 1), 6},
      // Excluded and blocked extensions.
      {"excluded extension in any case", Lists().ExtExclude("TXT"), Request("/x/a.txt"), 5},
      {"excluded extension, file in upper case", Lists().ExtExclude("txt"), Request("/x/A.TXT"), 5},
      {"blocked extension", Lists().ExtBlock("doc,txt"), Request("/x/a.txt"), 9},
      {"excluded before blocked", Lists().ExtExclude("txt").ExtBlock("txt"), Request("/x/a.txt"), 5},
      {"plain mode takes * literally", Lists().ExtExclude("t*"), Request("/x/a.txt"), 0},
      {"wildcard mode pattern", Lists().ExtExclude("t?t").Wildcard(), Request("/x/a.txt"), 5},
      {"wildcard mode blocked", Lists().ExtBlock("*x").Wildcard(), Request("/x/a.docx"), 9},
      {"last dot decides", Lists().ExtExclude("tar.gz"), Request("/x/archive.tar.gz"), 0},
      {"last dot decides (gz)", Lists().ExtExclude("gz"), Request("/x/archive.tar.gz"), 5},
      {"hidden file's extension", Lists().ExtExclude("profile"), Request("/x/.profile"), 5},
      {"dot in a directory name", Lists().ExtExclude("d"), Request("/x.d/file"), 0},
      {"no extension against a blank item", Lists().ExtExclude(",").Blank(), Request("/x/Makefile"), 5},
      {"no extension, no blank item", Lists().ExtExclude("txt"), Request("/x/Makefile"), 0},
      {"drive letter is no stream", Lists().ExtExclude("txt"), Request("C:\\dir\\f.txt"), 5},
      {"stream skips excluded extensions", Lists().ExtExclude("txt"), Request("C:\\dir\\f.txt:s"), 0},
      {"stream skips blocked extensions", Lists().ExtBlock("txt"), Request("C:\\dir\\f.txt:s"), 0},
      {"stream skips the scanned list", Lists().ExtProcess("exe"), Request("C:\\dir\\f.txt:s"), 0},
      {"colon in a Unix directory is a stream", Lists().ExtExclude("txt"), Request("/srv/a:b/x.txt"), 0},
      {"its directory ends before the colon", Lists().ExclDirs("/sr?/"), Request("/srv/a:b/x.txt"), 6},
      // Wildcard folder rule.
      {"folder pattern", Lists().ExclDirs("/var/log/*"), Request("/var/log/app/x.log"), 6},
      {"folder pattern, directory itself", Lists().ExclDirs("/var/lo?/"), Request("/var/log/x"), 6},
      {"folder pattern needs the whole target", Lists().ExclDirs("/var/lo?"), Request("/var/logx/x"), 0},
      {"root directory target", Lists().ExclDirs("//"), Request("/x.txt"), 6},
      {"network directory applies wildcards", Lists().ExclDirs("/var/log/*"), Request("/var/log/x").Location(2), 6},
      {"location 1 skips wildcards", Lists().ExclDirs("/var/log/*"), Request("/var/log/x").Location(1), 0},
      {"location 1 skips the file-name rule", Lists().ExclFiles("*.log"), Request("/v/x.log").Location(1), 0},
      {"DOS folder with a known volume", Lists().ExclDirs("C:\\dir\\*"),
       Request("VOL1\\dir\\sub\\f.txt").Dos(1, "C:", 4), 6},
      {"DOS folder, volume from the callback", Lists().ExclDirs("C:\\dir\\*"),
       Request("VOL1\\dir\\sub\\f.txt").Dos(0, "", 4).Callback(Volume::kKnowsC), 6},
      {"DOS folder, unknown volume: the directory unchanged", Lists().ExclDirs("VOL1\\dir\\sub"),
       Request("VOL1\\dir\\sub\\f.txt").Dos(0, "", 4).Callback(Volume::kFails), 6},
      {"DOS folder, unknown volume: no volume name", Lists().ExclDirs("C:\\dir\\*"),
       Request("VOL1\\dir\\sub\\f.txt").Dos(0, "", 4).Callback(Volume::kFails), 0},
      {"DOS folder, offset 1 keeps the directory", Lists().ExclDirs("VOL1\\dir\\sub\\"),
       Request("VOL1\\dir\\sub\\f.txt").Dos(1, "C:", 1), 6},
      {"DOS folder at the volume root", Lists().ExclDirs("C:\\"), Request("VOL1\\f.txt").Dos(1, "C:", 4), 6},
      {"DOS folder, offset past the directory", Lists().ExclDirs("VOL1\\dir\\sub\\"),
       Request("VOL1\\dir\\sub\\f.txt").Dos(1, "C:", 999), 6},
      {"DOS folder, negative offset", Lists().ExclDirs("VOL1\\dir\\sub\\"),
       Request("VOL1\\dir\\sub\\f.txt").Dos(1, "C:", -5), 6},
      {"file at a backslash root", Lists().ExclDirs("\\"), Request("\\f.txt").Dos(1, "C:", 0), 6},
      {"file without separator: directory \\", Lists().ExclDirs("\\\\"), Request("f.txt").Dos(1, "C:", 0), 6},
      // Wildcard file-name rule.
      {"file-name pattern", Lists().ExclFiles("*.log"), Request("/var/app/x.log"), 7},
      {"file-name after a backslash", Lists().ExclFiles("x.log"), Request("C:\\app\\x.log"), 7},
      {"relative DOS path", Lists().ExclFiles("b.log"), Request("a\\b.log"), 7},
      {"Unix path names after the last /", Lists().ExclFiles("c.log"), Request("/a/b\\c.log"), 0},
      {"Unix path names after the last / (match)", Lists().ExclFiles("b\\c.log"), Request("/a/b\\c.log"), 7},
      {"no separator, no file-name rule", Lists().ExclFiles("*.log"), Request("x.log"), 0},
      {"empty name", Lists().ExclFiles("*"), Request("/var/app/"), 0},
      {"file-name rule sees no stream", Lists().ExclFiles("*.log"), Request("C:\\app\\x.log:zone"), 7},
      // Exact files and directory prefixes.
      {"exact file in any case", Lists().ExclFiles("/var/app/x.log"), Request("/VAR/app/X.LOG"), 7},
      {"exact file, other file", Lists().ExclFiles("/var/app/x.log"), Request("/var/app/x.log2"), 0},
      {"directory prefix", Lists().ExclDirs("/tmp"), Request("/tmp/a"), 6},
      {"prefix boundary", Lists().ExclDirs("/tmp"), Request("/tmpx/a"), 0},
      {"entry with trailing separator", Lists().ExclDirs("/tmp/"), Request("/tmp/a"), 6},
      {"directory equal to the path", Lists().ExclDirs("/tmp"), Request("/tmp"), 0},
      {"blank entry excludes absolute paths", Lists().ExclDirs(",").Blank(), Request("/x/a"), 6},
      {"blank entry, relative path", Lists().ExclDirs(",").Blank(), Request("rel/a"), 0},
      {"blank item dropped without the flag", Lists().ExclDirs(",/none"), Request("/x/a"), 0},
      // DOS entries compared with the volume-relative part and the volume.
      {"DOS file entry, same volume", Lists().ExclFiles("C:\\dir\\f.txt"),
       Request("VOL1\\dir\\f.txt").Dos(1, "c:", 4), 7},
      {"DOS file entry, other volume", Lists().ExclFiles("C:\\dir\\f.txt"),
       Request("VOL1\\dir\\f.txt").Dos(1, "D:", 4), 0},
      {"DOS file entry, network location", Lists().ExclFiles("C:\\dir\\f.txt"),
       Request("VOL1\\dir\\f.txt").Dos(1, "C:", 4).Location(2), 0},
      {"DOS file entry, volume from the callback", Lists().ExclFiles("C:\\dir\\f.txt"),
       Request("VOL1\\dir\\f.txt").Dos(0, "", 4).Callback(Volume::kKnowsC), 7},
      {"DOS file entry, callback fails", Lists().ExclFiles("C:\\dir\\f.txt"),
       Request("VOL1\\dir\\f.txt").Dos(0, "", 4).Callback(Volume::kFails), 0},
      {"DOS file entry, no callback, volume unknown", Lists().ExclFiles("C:\\dir\\f.txt"),
       Request("VOL1\\dir\\f.txt").Dos(0, "C:", 4), 0},
      {"DOS entry without offset: whole path", Lists().ExclFiles("C:\\dir\\f.txt"),
       Request("c:\\DIR\\f.txt").Dos(1, "D:", 0), 7},
      {"DOS entry, offset at the end: whole path", Lists().ExclFiles("C:\\dir\\f.txt"),
       Request("VOL1\\dir\\f.txt").Dos(1, "C:", 14), 0},
      {"DOS entry, offset far beyond: whole path", Lists().ExclFiles("C:\\dir\\f.txt"),
       Request("VOL1\\dir\\f.txt").Dos(1, "C:", 0x7FFFFFF0), 0},
      {"DOS entry beyond the offset, whole path equal", Lists().ExclFiles("C:\\x"),
       Request("C:\\x").Dos(1, "D:", 99), 7},
      {"DOS directory entry", Lists().ExclDirs("C:\\dir"), Request("VOL1\\dir\\f.txt").Dos(1, "C:", 4), 6},
      {"DOS scan dir, inside", Lists().ScanDirs("C:\\dir"), Request("VOL1\\dir\\f.txt").Dos(1, "C:", 4), 0},
      {"DOS scan dir, other volume", Lists().ScanDirs("C:\\dir"), Request("VOL1\\dir\\f.txt").Dos(1, "E:", 4), 6},
      // The scanned-extension list.
      {"scanned extension", Lists().ExtProcess("exe,com"), Request("/x/a.exe"), 0},
      {"scanned extension in any case", Lists().ExtProcess("exe,com"), Request("/x/a.EXE"), 0},
      {"extension not scanned", Lists().ExtProcess("exe,com"), Request("/x/a.txt"), 5},
      {"no extension, not scanned", Lists().ExtProcess("exe"), Request("/x.d/file"), 5},
      {"scanned by pattern", Lists().ExtProcess("e*").Wildcard(), Request("/x/a.exe"), 0},
      // Over-long paths and directories.
      {"path of 1024 characters is scanned", Lists().ExtExclude("txt").ScanDirs("/nowhere"),
       Request("/" + std::string(1019, 'p') + ".txt"), 0},
      {"path of 1023 characters is checked", Lists().ExtExclude("txt"),
       Request("/" + std::string(1018, 'p') + ".txt"), 5},
      {"long directory, folder rule", Lists().ExclDirs("/*"), Request("/" + long_dir + "/f"), 6},
      // Precedence between the rules.
      {"scan dir before excluded extension", Lists().ScanDirs("/data").ExtExclude("txt"), Request("/o/a.txt"), 6},
      {"blocked extension before folder rule", Lists().ExtBlock("txt").ExclDirs("/tmp/*"), Request("/tmp/a.txt"), 9},
      {"folder rule before file-name rule", Lists().ExclDirs("/tmp/*").ExclFiles("*.log"), Request("/tmp/a.log"), 6},
      {"file-name rule before prefix", Lists().ExclDirs("/tmp").ExclFiles("*.log"), Request("/tmp/a.log"), 7},
      {"exact file before prefix", Lists().ExclDirs("/tmp").ExclFiles("/tmp/a.log"), Request("/tmp/a.log"), 7},
      {"prefix before scanned list", Lists().ExclDirs("/tmp").ExtProcess("exe"), Request("/tmp/a.txt"), 6},
      {"no lists", Lists(), Request("/x/a.txt"), 0},
  };
  for (const Case &c : cases) {
    // Adds the row's label to a failure message from the checks below, including the assertion on
    // info.
    SCOPED_TRACE(c.what);
    scanctrl_am_config_info_t *info = Info(c.lists);
    // Ends the whole test and not just this row, since the call below would otherwise run without
    // lists and report misleading codes.
    ASSERT_NE(info, nullptr);
    orvd_scan_result *result = Result(c.request);
    // Built anew per row, so the callback behaves as that row asks. It is passed even when the row
    // installs no callback.
    VolumeCalls volume{c.request.callback};
    // The path is cut to 80 characters in the message because some rows use paths of about a
    // thousand.
    EXPECT_EQ(file_in_exclude_table(&volume, info, result), c.code) << c.request.path.substr(0, 80);
    orvd_event_free_scan_result(result);
  }
}

// Pins which part of the path the extension comes from. The name is first cut at a stream colon,
// so "f.txt:s.exe" yields "txt" and "/srv/a.b:c/x" yields "b", while the colon of a drive letter,
// as in "C:f.bin", does not cut. A dot before the last separator or at the very end yields NULL,
// not an empty string.
TEST_F(ExclusionTest, ExtensionIsStoredExactlyWhenThePathHasOne) {
  const struct {
    const char *path;
    const char *extension;  // NULL: none stored
  } cases[] = {
      {"/x/a.txt", "txt"},
      {"/x/archive.tar.gz", "gz"},
      {"/x/.profile", "profile"},
      {"/x.d/file", nullptr},
      {"/x/a.", nullptr},
      {"name.Doc", "Doc"},
      {"C:\\dir\\f.txt:s.exe", "txt"},
      {"/srv/a:b/x.txt", nullptr},
      {"/srv/a.b:c/x", "b"},
      {"C:f.bin", "bin"},
  };
  // With no lists set no rule can exclude anything, so the code stays 0 and the stored extension
  // is the only thing that varies between rows.
  scanctrl_am_config_info_t *info = Info(Lists());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    orvd_scan_result *result = Result(Request(c.path));
    // Null user data is fine here because Result() installs no callback for these requests.
    EXPECT_EQ(file_in_exclude_table(nullptr, info, result), 0);
    if (c.extension == nullptr)
      EXPECT_EQ(result->extension, nullptr);
    else
      EXPECT_STREQ(result->extension, c.extension);
    // A second check replaces the copy instead of losing it.
    EXPECT_EQ(file_in_exclude_table(nullptr, info, result), 0);
    // Runs after two checks on the same result, so the extension stored by the second one is the
    // copy released here.
    orvd_event_free_scan_result(result);
  }
  // Without an info the extension is still stored; the file is scanned.
  orvd_scan_result *result = Result(Request("/x/a.exe"));
  // A missing info is not an error for the caller: the file counts as not excluded, and the
  // extension is still available afterwards.
  EXPECT_EQ(file_in_exclude_table(nullptr, nullptr, result), 0);
  EXPECT_STREQ(result->extension, "exe");
  orvd_event_free_scan_result(result);
}

TEST_F(ExclusionTest, DosNameCallbackIsAskedOnlyWhileTheVolumeIsUnknown) {
  // The first entry is on another drive and does not match, so the second has to be compared too.
  // That gives several places that need the volume, while the expected number of callback calls is
  // still one.
  scanctrl_am_config_info_t *info = Info(Lists().ExclFiles("D:\\a,C:\\dir\\f.txt"));
  orvd_scan_result *result = Result(Request("VOL1\\dir\\f.txt").Dos(0, "", 4).Callback(Volume::kKnowsC));
  VolumeCalls volume{Volume::kKnowsC};
  EXPECT_EQ(file_in_exclude_table(&volume, info, result), 7);
  EXPECT_EQ(volume.calls, 1) << "the folder rule learns the volume, the entries reuse it";
  // The callback set this flag through its location pointer. The stored flag and name are what
  // spare the later comparisons another call.
  EXPECT_EQ(result->dos_volume_flag, 1);
  EXPECT_STREQ(result->dos_volume, "C:");
  orvd_event_free_scan_result(result);

  // An unknown volume is asked again by each rule that needs it.
  result = Result(Request("VOL1\\dir\\f.txt").Dos(0, "", 4).Callback(Volume::kFails));
  // A separate counter, so the calls of the successful half do not add to the two expected here.
  VolumeCalls failing{Volume::kFails};
  // Uses a directory entry instead of file entries, so that both the folder rule and the prefix
  // comparison need the volume name.
  info = Info(Lists().ExclDirs("C:\\dir"));
  LogCapture capture;
  // Opens the log levels, as the line expected below is written at level 7.
  orvd_log_mask = 0xff;
  // The file would be excluded if the volume were known to be "C:". As the lookup fails, the drive
  // entry cannot match and the file is scanned.
  EXPECT_EQ(file_in_exclude_table(&failing, info, result), 0);
  EXPECT_EQ(failing.calls, 2) << "the folder rule and the directory entry";
  EXPECT_TRUE(capture.contains("[kx_am/7] | VOL1\\dir\\f.txt - Can't get the dos name"));
  orvd_event_free_scan_result(result);
}

TEST_F(ExclusionTest, LogLinesAtTheirLevels) {
  scanctrl_am_config_info_t *info = Info(Lists().ScanDirs("/data*,/srv").ExclDirs("/tmp/*"));
  LogCapture capture;
  orvd_log_mask = 0xff;
  // The path has 1101 characters, above the limit of 1024, so the check gives up before the rules.
  // It logs the failure and returns 0, although the path lies outside "/srv".
  orvd_scan_result *result = Result(Request("/" + std::string(1100, 'x')));
  EXPECT_EQ(file_in_exclude_table(nullptr, info, result), 0);
  orvd_event_free_scan_result(result);
  EXPECT_TRUE(capture.contains("[kx_am/3] | [SCAN/2A] i >= PATH_MAX"));
  EXPECT_TRUE(capture.contains("[kx_am/3] | [SCAN] file_in_exclude_table() failed."));

  result = Result(Request("/data/a.txt"));
  // The same result is checked twice, first without an info and then with one, to get both log
  // lines from a single path.
  EXPECT_EQ(file_in_exclude_table(nullptr, nullptr, result), 0);
  EXPECT_TRUE(capture.contains("[kx_am/3] | [SCAN/2A] pam_config_info == NULL"));
  // "/data*" would cover this path as a pattern, but wildcard entries are ignored among the scan
  // directories. Only "/srv" is left, and it does not hold the file, hence 6.
  EXPECT_EQ(file_in_exclude_table(nullptr, info, result), 6);
  EXPECT_TRUE(capture.contains("[kx_am/7] | [SCAN/2A] scan_dir_array /data* has wildcard, ignore."));
  EXPECT_TRUE(capture.contains("[kx_am/6] | [SCAN/2A] Not in the scan_dir_array [/data/a.txt]"));
  EXPECT_TRUE(capture.contains("[kx_am/7] | [SCAN/2A] dir:[/data], file:[a], ext:[txt] ads:[]"));
  orvd_event_free_scan_result(result);

  result = Result(Request("/srv/tmp:s"));
  EXPECT_EQ(file_in_exclude_table(nullptr, info, result), 0);
  // Position 8 is the zero-based index of the colon in "/srv/tmp:s".
  EXPECT_TRUE(capture.contains("[kx_am/7] | [SCAN/2A] ADS pos=8"));
  EXPECT_TRUE(capture.contains("[kx_am/6] | [SCAN/2A] [/srv/tmp:s] FOUND: ADS stream"));
  orvd_event_free_scan_result(result);

  result = Result(Request("C:\\tmp\\x"));
  EXPECT_EQ(file_in_exclude_table(nullptr, info, result), 6) << "the scan dir /srv does not hold it";
  // The colon at index 1 is taken as a drive letter, so no stream is reported for this path.
  EXPECT_TRUE(capture.contains("[kx_am/7] | [SCAN/2A] file in disk C (1)"));
  orvd_event_free_scan_result(result);

  // An over-long directory skips only the folder rule.
  result = Result(Request("/tmp/x"));
  // 5 + 1020 = 1025 characters. The rule is called directly with this directory, independent of
  // the short path stored in the result, so only the directory length can trigger the skip.
  const std::string long_dir = "/tmp/" + std::string(1020, 'd');
  EXPECT_EQ(wildcard_folder_matching(nullptr, result->path, long_dir.c_str(), info, result), 0);
  EXPECT_TRUE(capture.contains("[kx_am/3] | target length 1025 >= PATH_MAX, skip wildcard matching."));
  // The rule appends a separator before matching, so "/tmp/d" is compared as "/tmp/d/". This is
  // also why the pattern "/var/lo?/" matches the directory "/var/log" itself.
  EXPECT_EQ(wildcard_folder_matching(nullptr, result->path, "/tmp/d", info, result), 6);
  EXPECT_TRUE(capture.contains("[kx_am/7] | /tmp/d/ - dir string for matching"));
  EXPECT_TRUE(capture.contains("[kx_am/7] | exception_list_array:(0)[/tmp/*]"));
  EXPECT_TRUE(capture.contains("[kx_am/7] | MATCH - target string /tmp/d/, filter /tmp/*"));
  orvd_event_free_scan_result(result);
}

// Returns 0 for a match and 1 otherwise, in the manner of strcmp(), so a plain truth test would
// read it backwards. The entry must be followed in the path by a separator of either kind:
// "/data/" is inside "/data", but "/data" and "/datax/a" are not. An empty entry matches a path
// that begins with a separator, which is how a blank list item excludes absolute paths.
TEST(CmpPathPrefix, Table) {
  const struct {
    const char *path;
    const char *entry;
    int expected;
  } cases[] = {
      {"/data/a.txt", "/data", 0},     {"/data/a.txt", "/dat", 1},     {"/data", "/data", 1},
      {"/data/", "/data", 0},          {"/data", "/data/", 1},         {"/DATA/x", "/data", 0},
      {"/data/x", "/data/", 0},        {"\\srv\\x", "\\srv", 0},       {"/srv\\x", "/srv", 0},
      {"C:\\a\\b", "C:\\A\\", 0},      {"/datax/a", "/data", 1},       {"/x", "", 0},
      {"\\x", "", 0},                  {"x/y", "", 1},                 {"", "", 1},
      {"/d", "/data", 1},              {"/da", "/data/", 1},
  };
  for (const auto &c : cases)
    EXPECT_EQ(cmp_path_prefix(c.path, c.entry), c.expected) << c.path << " in " << c.entry;
  // A NULL on either side counts as no match.
  EXPECT_EQ(cmp_path_prefix(nullptr, "/"), 1);
  EXPECT_EQ(cmp_path_prefix("/", nullptr), 1);
}

TEST(MimeTypeMatching, Table) {
  // Writable arrays instead of literals, because the pattern lists are arrays of char * and a
  // string literal does not convert to that in C++.
  char text_any[] = "text/*", msword[] = "application/msword", app_any[] = "application/*", one[] = "image/?ng";
  // The closing NULL marks the end of a pattern list, as no length is passed with it.
  char *text_only[] = {text_any, nullptr};
  char *several[] = {msword, one, nullptr};
  char *apps[] = {app_any, nullptr};
  char *empty[] = {nullptr};
  const struct {
    const char *mime;
    char **patterns;
    int expected;
  } cases[] = {
      {"text/plain", text_only, 1},       {"application/msword", text_only, 0},
      {"application/msword", several, 1}, {"image/png", several, 1},
      {"image/jpeg", several, 0},         {"application/msword", apps, 1},
      {"Application/msword", apps, 0},    {"text/plain", empty, 0},
      {"text/plain", nullptr, 0},         {nullptr, text_only, 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(scanctrl_mime_type_matching(c.mime, c.patterns), c.expected) << (c.mime ? c.mime : "NULL");
    // Runs the same rows through the second function, so a change to the matching of only one of
    // the two shows up here.
    EXPECT_EQ(exclusion_matching(c.mime, c.patterns), c.expected) << "the logged twin";
  }
  // The MIME test writes nothing to the log.
  LogCapture capture;
  // The levels are opened first; otherwise an empty capture could just mean that the lines were
  // filtered out.
  orvd_log_mask = 0xff;
  EXPECT_EQ(scanctrl_mime_type_matching("text/plain", text_only), 1);
  EXPECT_TRUE(capture.messages().empty());
}

// The offsets point one past the character found: in "/a/b.c" the last separator is at index 2 and
// the dot at 4, giving 3 and 5. Separator and dot are searched independently, so "/x.d/file"
// reports a dot at 3 before the separator at 5, and a caller has to compare the two to tell a
// directory's dot from an extension.
TEST(GetFnameOffset, Table) {
  const struct {
    const char *path;
    int separator, dot, colon;  // -7: left untouched
  } cases[] = {
      {"/a/b.c", 3, 5, -7},
      {"", -7, -7, -7},
      {"plain", -7, -7, -7},
      {"C:\\dir\\f.txt", 7, 9, 2},
      {"/x.d/file", 5, 3, -7},
      {"a/b\\c", 4, -7, -7},
      {"f.txt:s.y", -7, 8, 6},
      {"./", 2, 1, -7},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    // Reset for each row. A real offset is at least 1, so -7 cannot be mistaken for one and shows
    // that the output was not written.
    int separator = -7, dot = -7, colon = -7;
    scanctrl_get_fname_offset(c.path, &separator, &dot, &colon);
    EXPECT_EQ(separator, c.separator);
    EXPECT_EQ(dot, c.dot);
    EXPECT_EQ(colon, c.colon);
  }
  int dot = -7;
  scanctrl_get_fname_offset("/a/b.c:d", nullptr, &dot, nullptr);
  EXPECT_EQ(dot, 5) << "NULL outputs are skipped";
  // A NULL path leaves the outputs alone, so dot still holds the 5 from the call before.
  scanctrl_get_fname_offset(nullptr, nullptr, &dot, nullptr);
  EXPECT_EQ(dot, 5);
}

}  // namespace
