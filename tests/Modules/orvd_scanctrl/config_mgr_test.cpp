// The configuration manager: list splitting, reuse of equal profiles, the
// engine hook, tag checks by address and reference counts.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "sctrl_config_mgr.h"

namespace {

// Copies the strings up to the closing null pointer. A null vector gives an empty result too, so a
// test that must tell NULL from an empty vector has to compare the pointer itself.
std::vector<std::string> Tokens(char **vector) {
  std::vector<std::string> tokens;
  for (char **item = vector; item != nullptr && *item != nullptr; item++) tokens.push_back(*item);
  return tokens;
}

TEST(AmConfigStrsplit, SplitRulesInBothModes) {
  typedef std::vector<std::string> T;
  struct Case {
    const char *text;
    T without_blank;  // empty: NULL
    T with_blank;
  };
  // The rows show a run of commas being taken three at a time: each full three is one literal
  // comma, and one or two left over form a single separator. So "x,,,,y" has four commas, giving a
  // literal one and a separator: "x," and "y". Six in a row give "a,,b" and no split. A blank
  // before or after a separator is kept in blank mode, yet "," alone gives one blank and not two.
  const Case cases[] = {
      {"a,b", {"a", "b"}, {"a", "b"}},
      {"a,,b", {"a", "b"}, {"a", "b"}},
      {"a,b,,c", {"a", "b", "c"}, {"a", "b", "c"}},
      {"a,,,b", {"a,b"}, {"a,b"}},
      {"x,,,,y", {"x,", "y"}, {"x,", "y"}},
      {"a,,,,,,b", {"a,,b"}, {"a,,b"}},
      {",a", {"a"}, {"", "a"}},
      {",,a", {"a"}, {"", "a"}},
      {"a,", {"a"}, {"a", ""}},
      {"a,,", {"a"}, {"a", ""}},
      {",", {}, {""}},
      {",,", {}, {""}},
      {",,,", {","}, {","}},
      {",,,,", {","}, {",", ""}},
      {"", {}, {}},
      {" a , b ", {" a ", " b "}, {" a ", " b "}},
      {"a,,b,", {"a", "b"}, {"a", "b", ""}},
      {",a,,,b,", {"a,b"}, {"", "a,b", ""}},
  };
  for (const Case &c : cases) {
    for (bool keep_blank : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "'" << c.text << "' keep_blank=" << keep_blank);
      char **vector = am_config_strsplit(c.text, keep_blank);
      const T &expected = keep_blank ? c.with_blank : c.without_blank;
      // Tokens() turns NULL into an empty list, so the rows without items check the pointer
      // directly. Otherwise an allocated vector with no items would pass as well.
      if (expected.empty()) {
        EXPECT_EQ(vector, nullptr);
      } else {
        EXPECT_EQ(Tokens(vector), expected);
      }
      // Runs for NULL results too, so the free function has to accept a null vector.
      am_config_strfreev(vector);
    }
  }
  EXPECT_EQ(am_config_strsplit(nullptr, true), nullptr);
}

TEST(AmConfigStrsplit, ItemOf1024CharactersEmptiesTheList) {
  // 1023 characters is the longest item that survives, and its neighbours "a" and "b" come through
  // with it.
  const std::string kept(1023, 'k');
  char **vector = am_config_strsplit(("a," + kept + ",b").c_str(), false);
  EXPECT_EQ(Tokens(vector), (std::vector<std::string>{"a", kept, "b"}));
  am_config_strfreev(vector);
  // One character more and the call returns NULL for the whole text: "a", which was already
  // complete, and "b" are lost with the long item. Callers can't expect a partial list.
  EXPECT_EQ(am_config_strsplit(("a," + std::string(1024, 'k') + ",b").c_str(), true), nullptr);
  // Literal commas count toward the length too.
  EXPECT_EQ(am_config_strsplit((std::string(1023, 'k') + ",,,").c_str(), false), nullptr);
}

// Two calls with the same id give separate objects with equal contents, which the reuse test
// relies on. The extension list covers both comma rules: "exe,,,x,com" splits into "exe,x" and
// "com". The caller releases the result with orvd_event_free_am_config().
orvd_am_config *Profile(uint32_t id) {
  orvd_am_config *profile = orvd_event_new_am_config();
  profile->config_id = id;
  profile->scan_dir_list = strdup("/home,/srv");
  profile->extlist_Process = strdup("exe,,,x,com");
  return profile;
}

// The hook is a plain function pointer without a user argument, so what it saw has to be kept in a
// global. SetUp() resets it, which makes the counts start at 0 in each test.
struct HookCalls {
  int count = 0;
  struct _sctrl_manager *manager = nullptr;
  scanctrl_am_config_info_t *info = nullptr;
} g_hook;

// The tests compare this pointer and never read through it.
scanctrl_am_engine_t *const kEngine = reinterpret_cast<scanctrl_am_engine_t *>(0x1234);

scanctrl_am_engine_t *RecordingHook(struct _sctrl_manager *manager, scanctrl_am_config_info_t *info,
                                    scanctrl_am_engine_build *build) {
  g_hook.count++;
  g_hook.manager = manager;
  g_hook.info = info;
  build->engine_manager = reinterpret_cast<void *>(0x5678);
  build->engine_count = g_hook.count;
  // This return value is what the test later finds in info->engine.
  return kEngine;
}

class ConfigManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_hook = HookCalls();
    manager_ = scanctrl_am_config_manager_new();
    // A fatal failure here makes gtest skip the test body but still run TearDown(), which then
    // passes a null manager to the delete function. CountersAndNullRecords covers that call.
    ASSERT_NE(manager_, nullptr);
  }
  void TearDown() override {
    // The hook is shared by the whole process. Left set, it would give the next test's infos an
    // engine, while the reuse test expects engine to be null.
    scanctrl_am_engine_new_hook = nullptr;
    scanctrl_am_config_manager_delete(manager_);
  }
  scanctrl_am_config_manager_t *manager_ = nullptr;
};

TEST_F(ConfigManagerTest, EqualProfileReturnsTheListedInfoDifferentOneAddsAtTheFront) {
  orvd_am_config *profile = Profile(7);
  scanctrl_am_config_info_t *first = scanctrl_am_config_add(manager_, profile);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first->am_config, profile) << "the info keeps its own copy";
  EXPECT_EQ(first->ref_count.load(), 0);
  EXPECT_EQ(first->engine, nullptr) << "no hook, no engine";
  EXPECT_EQ(Tokens(first->scan_dir_array), (std::vector<std::string>{"/home", "/srv"}));
  EXPECT_EQ(Tokens(first->extlist_Process_array), (std::vector<std::string>{"exe,x", "com"}));
  EXPECT_EQ(first->exception_dir_list_array, nullptr);

  // The count is raised to 1 first, so the check after the second add can tell an untouched count
  // from one that was raised again or reset to 0.
  am_config_info_ref_inc(first);
  orvd_am_config *equal = Profile(7);
  // The argument is a different object with the same contents, so the match is made by value and
  // not by pointer.
  EXPECT_EQ(scanctrl_am_config_add(manager_, equal), first);
  EXPECT_EQ(first->ref_count.load(), 1) << "no reference is taken";
  EXPECT_EQ(g_list_length(manager_->m_configlist), 1u);

  orvd_am_config *other = Profile(7);
  // The id and the lists still match the first profile. This one differing field in hash_config is
  // enough to make a new info, so the comparison does not stop at config_id.
  other->hash_config.flags = 3;
  scanctrl_am_config_info_t *second = scanctrl_am_config_add(manager_, other);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->ref_count.load(), 0);
  EXPECT_EQ(g_list_length(manager_->m_configlist), 2u);
  // New infos are put at the head of the list, so the newest is the first data pointer and the
  // older one moves back.
  EXPECT_EQ(manager_->m_configlist->data, second);

  // The decrement returns the new count: 1 taken above, 0 now. Reaching 0 does not remove the
  // info.
  EXPECT_EQ(am_config_info_ref_dec(first), 0);
  EXPECT_EQ(g_list_length(manager_->m_configlist), 2u) << "a count of 0 leaves the info listed";
  // Adding does not take ownership of the profile. The caller frees all three, including the one
  // that led to no new info.
  orvd_event_free_am_config(profile);
  orvd_event_free_am_config(equal);
  orvd_event_free_am_config(other);
}

TEST_F(ConfigManagerTest, EngineHookIsCalledOncePerNewInfo) {
  scanctrl_am_engine_new_hook = RecordingHook;
  manager_->sctrl_manager = reinterpret_cast<struct _sctrl_manager *>(0x42);
  orvd_am_config *a = Profile(1);
  orvd_am_config *b = Profile(2);
  scanctrl_am_config_info_t *info_a = scanctrl_am_config_add(manager_, a);
  EXPECT_EQ(g_hook.count, 1);
  EXPECT_EQ(g_hook.manager, manager_->sctrl_manager);
  // The hook is handed the very info that the add call returns, so the info exists before its
  // engine is built and gets the engine from the hook's result.
  EXPECT_EQ(g_hook.info, info_a);
  EXPECT_EQ(info_a->engine, kEngine);
  // The second add of the same profile finds the listed info, so the hook count stays at 1.
  // Profile 2 differs in its id and raises it to 2.
  EXPECT_EQ(scanctrl_am_config_add(manager_, a), info_a);
  EXPECT_EQ(g_hook.count, 1) << "an equal profile builds nothing";
  scanctrl_am_config_add(manager_, b);
  EXPECT_EQ(g_hook.count, 2);
  orvd_event_free_am_config(a);
  orvd_event_free_am_config(b);
}

TEST_F(ConfigManagerTest, BadArgumentsAndTagsCheckedByAddress) {
  LogCapture capture;
  // Set ahead of the calls whose log lines are looked up in the capture below.
  orvd_log_mask = 0xff;
  orvd_am_config *profile = Profile(1);
  EXPECT_EQ(scanctrl_am_config_add(manager_, nullptr), nullptr);
  EXPECT_TRUE(capture.contains("orvd_am_config_t_add(): pconfig is NULL."));
  EXPECT_EQ(scanctrl_am_config_add(nullptr, profile), nullptr);

  scanctrl_am_config_info_t *info = scanctrl_am_config_add(manager_, profile);
  // A successful check returns the tag pointer itself, and a failed one returns null. The result
  // is therefore compared with the tag constant and not with true.
  EXPECT_EQ(am_config_info_check(info), scanctrl_am_config_info_t_str);
  EXPECT_EQ(am_config_info_check(nullptr), nullptr);
  EXPECT_EQ(scanctrl_am_config_manager_check(manager_), scanctrl_am_config_manager_t_str);

  // Records carrying a copy of the tag text are not valid.
  std::string copied_manager_tag = scanctrl_am_config_manager_t_str;
  // The std::string holds the same characters in its own buffer, so the text is equal but the
  // address is not. A check based on strcmp() would accept both records below.
  std::string copied_info_tag = scanctrl_am_config_info_t_str;
  auto *foreign = new scanctrl_am_config_manager_t();
  foreign->type_tag = copied_manager_tag.c_str();
  // The list holds a genuine info that manager_ still owns. If the delete call went on despite the
  // bad tag, that info would be gone before the checks that follow.
  foreign->m_configlist = g_list_prepend(nullptr, info);
  scanctrl_am_config_info_t copy_tagged{};
  copy_tagged.type_tag = copied_info_tag.c_str();
  EXPECT_EQ(am_config_info_check(&copy_tagged), nullptr);
  EXPECT_EQ(scanctrl_am_config_manager_check(foreign), nullptr);
  EXPECT_EQ(scanctrl_am_config_add(foreign, profile), nullptr);
  EXPECT_TRUE(capture.contains("ERROR orvd_am_config_t_add(): pconfig_manager type error."));

  scanctrl_am_config_manager_delete(foreign);
  EXPECT_TRUE(capture.contains("scanctrl_am_config_manager_check() failed."));
  // Nothing was freed: the record and its list are still readable.
  EXPECT_EQ(foreign->m_configlist->data, info);
  EXPECT_EQ(am_config_info_check(info), scanctrl_am_config_info_t_str);
  // g_list_free() releases the list cells and leaves their data alone. The info stays with
  // manager_, so freeing it here would lead to a second release in TearDown().
  g_list_free(foreign->m_configlist);
  delete foreign;
  orvd_event_free_am_config(profile);
}

TEST_F(ConfigManagerTest, InfoSplitsItsListsAndLogsAFailedOne) {
  LogCapture capture;
  orvd_log_mask = 0xff;
  orvd_am_config *profile = orvd_event_new_am_config();
  // This setting reaches the splitter: ",text/html" keeps its leading blank and becomes "" and
  // "text/html".
  profile->list_allow_blank_item = 1;
  profile->apply_ext_list_in_archive = 2;
  // One character over the longest item allowed. The failure costs this one array, which stays
  // null and is logged, while the other lists are still split and the info is still returned.
  profile->exception_dir_list = strdup(std::string(1024, 'd').c_str());
  profile->mime_typelist_ProcessBlock = strdup(",text/html");
  profile->exception_file_list = strdup("a");
  scanctrl_am_config_info_t *info = am_config_info_new(profile);
  ASSERT_NE(info, nullptr);
  // Unlike scanctrl_am_config_add(), which keeps a copy, this call stores the caller's pointer.
  // The test therefore does not free the profile itself.
  EXPECT_EQ(info->am_config, profile);
  EXPECT_EQ(info->list_options, 2u);
  EXPECT_EQ(info->exception_dir_list_array, nullptr);
  EXPECT_TRUE(capture.contains("am_config_strsplit() failed"));
  EXPECT_EQ(Tokens(info->mime_typelist_ProcessBlock_array), (std::vector<std::string>{"", "text/html"}));
  EXPECT_EQ(Tokens(info->exception_file_list_array), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(capture.contains("add exception_file_list(0)[a]"));
  // A list that was never set in the profile leaves its array null, so readers of these arrays
  // must expect null for an unset list as well as for a failed one.
  EXPECT_EQ(info->scan_dir_array, nullptr);

  // The raised count makes the delete call log ref=1. The info is not touched after that call.
  am_config_info_ref_inc(info);
  am_config_info_delete(info);
  EXPECT_TRUE(capture.contains("[SCAN] pconfig_info_delete() but ref=1"));
}

TEST_F(ConfigManagerTest, CountersAndNullRecords) {
  // Ids start at 1 for a new manager and go up by one with each call. Without a manager the answer
  // is 0xFFFFFFFF.
  EXPECT_EQ(orvd_am_config_get_new_id(manager_), 1u);
  EXPECT_EQ(orvd_am_config_get_new_id(manager_), 2u);
  EXPECT_EQ(orvd_am_config_get_new_id(nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(am_config_info_ref_inc(nullptr), 0);
  EXPECT_EQ(am_config_info_ref_dec(nullptr), 0);
  am_config_info_delete(nullptr);
  scanctrl_am_config_manager_delete(nullptr);
}

}  // namespace
