// Each scenario runs in its own process with an encrypted mapping in its cwd:
// the feature manager is process-wide and loads once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "log_capture.h"
#include "orvd_feature_mgr.h"
#include "orvd_prefix.h"

namespace {

// Adds no separator, so the slash has to come from GetLibDir(). Module names and the keys of the
// argument file are both compared in this full-path form.
std::string Lib(const std::string &file) { return ORVDPrefix::GetInstance().GetLibDir() + file; }

// The tests fill this by position, so the order of the fields matters: {"good", 1, false, true}
// means mapping, platform, rthook, plain.
struct Scenario {
  std::string mapping;  // encrypted fixture, or "" for none
  KXA_RUNNING_PLATFORM platform = 1;
  bool rthook = false;
  bool plain = false;   // copy the never-encrypted XML instead
};

// Runs body in a child whose cwd holds the scenario's mapping, with every
// message captured at mask 0xff.
void RunScenario(const Scenario &s, const std::function<void(FeatureMgr &, LogCapture &)> &body) {
  // The parent makes the copy, under the fixed name that the manager looks for in its cwd. If cp
  // fails, ASSERT_EQ leaves this helper before a child is started.
  TempDir dir;
  if (!s.mapping.empty()) {
    std::string source = s.plain ? std::string(FEATURE_PLAIN_MAPPINGS) + "/" + s.mapping + ".xml"
                                 : std::string(FEATURE_MAPPINGS) + "/" + s.mapping + ".cfg";
    ASSERT_EQ(system(("cp '" + source + "' '" + dir.file("feature_set_mapping.cfg") + "'").c_str()), 0);
  }
  // The lambda runs in the child, so what it changes (cwd, log mask, the loaded manager) is gone
  // when the child ends and the next scenario starts afresh.
  ChildResult child = RunInChild(dir.path(), [&] {
    if (chdir(dir.path().c_str()) != 0) return 3;
    // The capture has to exist before Init() so that messages from there on are recorded. Mask
    // 0xff sets the bits of levels 0 to 7; the dump lines checked below are at level 7.
    LogCapture capture;
    orvd_log_mask = 0xff;
    FeatureMgr &features = FeatureMgr::GetInstance();
    // Init() is done here, but loading is left to body, because the refusal tests need
    // LoadFeatureSetMappingFile() to return false.
    EXPECT_TRUE(features.Init(s.platform, s.rthook));
    body(features, capture);
    return 0;
  });
  EXPECT_CHILD_OK(child);
}

// Takes the list by value because GetModuleIDByActiveFeatures() appends to the list it is given.
// The copy also lets callers pass a braced list, which could not bind to a non-const reference.
std::vector<uint32_t> Ids(FeatureMgr &features, std::vector<std::string> list) {
  std::vector<uint32_t> ids;
  EXPECT_TRUE(features.GetModuleIDByActiveFeatures(list, ids));
  return ids;
}

TEST(FeatureMgr, LoadsThePlatformsModulesAndFeatures) {
  RunScenario({"good"}, [](FeatureMgr &features, LogCapture &capture) {
    ASSERT_TRUE(features.LoadFeatureSetMappingFile());
    EXPECT_TRUE(capture.contains("[kx_am/6] | Decrypt file feature_set_mapping.cfg successfully, xmlBufferLen="));
    std::vector<ORVDModuleInfo_t> modules;
    ASSERT_TRUE(features.GetModuleInfoList(modules));
    // Rising by ID, which is the order GetModuleInfoList() must give: the loop compares position
    // by position. The args are the mapping's own, since this scenario runs without the real-time
    // hook.
    struct Expected {
      uint32_t id;
      const char *file;
      const char *args;
    } expected[] = {{0x119000, "liborvd_dispatcher.so", "d=1"}, {0x132000, "liborvd_extra.so", ""},
                    {0x24B000, "liborvd_bmadapter.so", "x=1"},  {0x319000, "liborvd_kxa_rtscan.so", ""},
                    {0x332000, "liborvd_nhadapter.so", ""},     {0x47D000, "liborvd_scanctrl.so", "c=3"},
                    {0x500400, "liborvd_amscan.so", ""},        {0x7FF000, "liborvd_test_double.so", ""}};
    // Has to be an ASSERT: a longer result would make the loop read past the end of expected.
    ASSERT_EQ(modules.size(), sizeof(expected) / sizeof(expected[0]));
    for (size_t i = 0; i < modules.size(); ++i) {
      EXPECT_EQ(modules[i].id, expected[i].id) << i;
      EXPECT_EQ(modules[i].name, Lib(expected[i].file));
      EXPECT_EQ(modules[i].args, expected[i].args);
    }
    ORVDModuleInfo_t one;
    EXPECT_TRUE(features.GetModuleInfoByModuleID(0x47D000, one));
    EXPECT_EQ(one.name, Lib("liborvd_scanctrl.so"));
    // A lookup that finds nothing must leave the caller's struct alone. The marker in args would
    // be lost if the function cleared its output first.
    ORVDModuleInfo_t untouched;
    untouched.args = "kept";
    EXPECT_FALSE(features.GetModuleInfoByModuleID(0x200, untouched));
    EXPECT_EQ(untouched.args, "kept");

    // CORE and TEST are added even when nothing is asked for: CORE gives 0x119000, TEST gives
    // 0x47D000 and 0x7FF000. TEST names 0x7FF000 twice, yet it comes back once. An unknown feature
    // name changes nothing and is no error.
    EXPECT_EQ(Ids(features, {}), (std::vector<uint32_t>{0x119000, 0x47D000, 0x7FF000}));
    EXPECT_EQ(Ids(features, {"nope"}), (std::vector<uint32_t>{0x119000, 0x47D000, 0x7FF000}));
    std::vector<std::string> list = {"HOOK", "AM", "nope"};
    std::vector<uint32_t> ids;
    EXPECT_TRUE(features.GetModuleIDByActiveFeatures(list, ids));
    // The union of HOOK, AM, CORE and TEST, sorted and without duplicates: 0x47D000 belongs to
    // both AM and TEST but appears once. 0x132000 is absent because it belongs to EXTRA, which was
    // not asked for.
    EXPECT_EQ(ids, (std::vector<uint32_t>{0x119000, 0x24B000, 0x319000, 0x332000, 0x47D000,
                                          0x500400, 0x7FF000}));
    // The list is input and output: the caller's entries keep their order, the unknown name stays,
    // and the two features that were added come at the end.
    EXPECT_EQ(list, (std::vector<std::string>{"HOOK", "AM", "nope", "CORE", "TEST"}));

    features.Dump();
    std::vector<std::string> m = capture.messages();
    // Matches from the start of a message, and the closing separator makes the text match in full
    // up to the source position. Gives the first match, or -1. It reads m by reference, so it sees
    // the newer snapshot assigned further down.
    auto index_of = [&](const std::string &text) {
      for (size_t i = 0; i < m.size(); ++i)
        if (m[i].rfind("[kx_am/7] | " + text + " | ", 0) == 0) return (int)i;
      return -1;
    };
    int frame = index_of(">>> DumpFeatureSetMap(), m_featureSetMap.size()=5");
    ASSERT_GE(frame, 0);
    // Features in name order, each list in document order (TEST twice 7FF000).
    const char *feature_lines[] = {"  Feature AM contains modules:", "    Module ID: 0x0047d000",
                                   "    Module ID: 0x00500400",     "  Feature CORE contains modules:",
                                   "    Module ID: 0x00119000",     "  Feature EXTRA contains modules:",
                                   "    Module ID: 0x00132000",     "  Feature HOOK contains modules:",
                                   "    Module ID: 0x00319000",     "    Module ID: 0x0024b000",
                                   "    Module ID: 0x00332000",     "  Feature TEST contains modules:",
                                   "    Module ID: 0x0047d000",     "    Module ID: 0x007ff000",
                                   "    Module ID: 0x007ff000",     "<<< DumpFeatureSetMap()",
                                   ">>> DumpModuleInfoMap(), m_ModuleInfoMap.size()=8"};
    // The lines must follow the frame line without a gap: entry 0 is expected at frame + 1, entry
    // 1 at frame + 2. A foreign message in between fails the comparison. The bound is asserted
    // first so that a short log does not index past m.
    for (size_t i = 0; i < sizeof(feature_lines) / sizeof(feature_lines[0]); ++i) {
      ASSERT_LT(frame + 1 + i, m.size());
      EXPECT_EQ(m[frame + 1 + i].rfind(std::string("[kx_am/7] | ") + feature_lines[i] + " | ", 0), 0U)
          << m[frame + 1 + i];
    }
    EXPECT_GE(index_of("  Module ID=0x0047d000, Name=" + Lib("liborvd_scanctrl.so") + ", Args=c=3"), 0);
    EXPECT_GE(index_of("<<< DumpModuleInfoMap()"), 0);

    features.ClearFeatureSetMap();
    features.ClearModuleInfoMap();
    // m is a copy of the messages, so it has to be fetched again to see what the two clear calls
    // logged.
    m = capture.messages();
    EXPECT_GE(index_of("m_featureSetMap.size()=5"), 0);
    EXPECT_GE(index_of("Erasing feature TEST"), 0);
    EXPECT_GE(index_of("m_moduleInfoMap.size()=8"), 0);
    EXPECT_GE(index_of("Erasing module info key=0x007ff000"), 0);
    // The vector still holds the eight modules from the first call; without this, a call that adds
    // nothing would leave them there and the check would fail.
    modules.clear();
    features.GetModuleInfoList(modules);
    EXPECT_TRUE(modules.empty());
  });
}

TEST(FeatureMgr, EntriesWithoutPlatformServePlatformZero) {
  // The same mapping file as in the test above, read for platform 0: the eight modules of platform
  // 1 are gone and one other remains. Its ID comes back with no feature asked for, so it sits in
  // one of the features that are added unasked.
  RunScenario({"good", 0}, [](FeatureMgr &features, LogCapture &) {
    ASSERT_TRUE(features.LoadFeatureSetMappingFile());
    std::vector<ORVDModuleInfo_t> modules;
    features.GetModuleInfoList(modules);
    ASSERT_EQ(modules.size(), 1U);
    EXPECT_EQ(modules[0].name, Lib("liborvd_no_platform.so"));
    EXPECT_EQ(Ids(features, {}), (std::vector<uint32_t>{0x100}));
  });
}

// One row gives the start parameters and the args then expected for modules 0x319000, 0x24B000 and
// 0x332000, in that order.
struct HookCase {
  KXA_RUNNING_PLATFORM platform;
  bool rthook;
  const char *rtscan, *bm, *nh;
};

TEST(FeatureMgr, HookArgsOnlyForLinuxWithRealTimeHook) {
  // The hook argument is appended to what the mapping gives: 0x24B000 already has "x=1" and
  // becomes "x=1,bm_hook_enable=1", while the two modules with empty args get theirs without a
  // leading comma. With rthook false the mapping's args stay as they are.
  const HookCase cases[] = {
      {1, true, "rtscan_hook_enable=0", "x=1,bm_hook_enable=1", "nh_hook_enable=-1"},
      {1, false, "", "x=1", ""},
  };
  for (const HookCase &c : cases)
    RunScenario({"good", c.platform, c.rthook}, [&](FeatureMgr &features, LogCapture &) {
      ASSERT_TRUE(features.LoadFeatureSetMappingFile());
      ORVDModuleInfo_t m;
      ASSERT_TRUE(features.GetModuleInfoByModuleID(0x319000, m));
      EXPECT_EQ(m.args, c.rtscan);
      ASSERT_TRUE(features.GetModuleInfoByModuleID(0x24B000, m));
      EXPECT_EQ(m.args, c.bm);
      ASSERT_TRUE(features.GetModuleInfoByModuleID(0x332000, m));
      EXPECT_EQ(m.args, c.nh);
    });
}

TEST(FeatureMgr, ArgumentLinesAppendOrAreRefused) {
  RunScenario({"good"}, [](FeatureMgr &features, LogCapture &capture) {
    ASSERT_TRUE(features.LoadFeatureSetMappingFile());
    // The name ends at the first "=" that follows the library path, so "=a=1,b=2" yields the args
    // "a=1,b=2". "main" is no library path and still parses as a name. The last two lines name the
    // same library, to show that repeated lines add up.
    std::string text = "main=-v 7\n" + Lib("liborvd_scanctrl.so") + "=a=1,b=2\n" +
                       Lib("liborvd_amscan.so") + "=k=v\r\n" + Lib("liborvd_amscan.so") + "=\n" +
                       "\n" + "no equals sign\n" + Lib("liborvd_test_double.so") + "=t=1\n" +
                       Lib("liborvd_test_double.so") + "=u=2\n";
    FILE *fp = fopen("kx_am.ini", "w");
    fputs(text.c_str(), fp);
    fclose(fp);
    EXPECT_TRUE(features.ParseArgumentFile("kx_am.ini"));
    // A missing argument file counts as success too, so the file is optional.
    EXPECT_TRUE(features.ParseArgumentFile("missing.ini"));
    ORVDModuleInfo_t m;
    features.GetModuleInfoByModuleID(0x47D000, m);
    // Lines extend the mapping's args and do not replace them: "c=3" from the mapping, then a
    // comma and the new text. For 0x500400 the args were empty, so no comma is put in front, and
    // the "\r" of a CRLF line end stays part of the value.
    EXPECT_EQ(m.args, "c=3,a=1,b=2");
    features.GetModuleInfoByModuleID(0x500400, m);
    EXPECT_EQ(m.args, "k=v\r");
    features.GetModuleInfoByModuleID(0x7FF000, m);
    EXPECT_EQ(m.args, "t=1,u=2");
    // A refused line is logged at level 4 and skipped; the lines after it are still applied, as
    // the "t=1,u=2" above shows.
    int refused = 0;
    for (const std::string &message : capture.messages())
      if (message.find("[kx_am/4] | Parse argument line failed: ") == 0) ++refused;
    // The trailing "=", the empty line and the line without "="; no phantom
    // line after the final "\n".
    EXPECT_EQ(refused, 3);
    EXPECT_TRUE(capture.contains("Parse argument line failed: \"" + Lib("liborvd_amscan.so") + "=\""));
    EXPECT_TRUE(capture.contains("Parse argument line failed: \"no equals sign\""));
    EXPECT_TRUE(capture.contains("Parse argument line failed: \"\""));
    EXPECT_TRUE(capture.contains("[kx_am/7] | pluginName=main, pluginArgs=-v 7 | "));
  });
}

// message is the start of the whole log line in the first test that uses this struct. In the later
// one it is just the tail that follows the file's path.
struct RefusalCase {
  Scenario scenario;
  const char *message;
};

TEST(FeatureMgr, EachRefusalIsFalseWithItsMessage) {
  // The plain XML row gets past decryption and fails in the parser, so a file that was not
  // encrypted shows up as a parse error. The empty mapping copies no file, and there decryption
  // itself fails. "rc=" is left open because the parser's code is not pinned.
  const RefusalCase cases[] = {
      {{"other_platform"}, "[kx_am/2] | No features found from the XML content | "},
      {{"no_modules"}, "[kx_am/2] | No features found from the XML content | "},
      {{"feature_without_name"}, "[kx_am/2] | product platform 1, can not find feature name | "},
      {{"module_without_id"}, "[kx_am/2] | Invalid feature attributes | "},
      {{"module_without_name"}, "[kx_am/2] | Invalid feature attributes | "},
      {{"good", 1, false, true}, "[kx_am/3] | Parse XML buffer failed: rc="},
      {{""}, "[kx_am/3] | Decrypt file feature_set_mapping.cfg failed | "},
  };
  for (const RefusalCase &c : cases)
    RunScenario(c.scenario, [&](FeatureMgr &features, LogCapture &capture) {
      EXPECT_FALSE(features.LoadFeatureSetMappingFile()) << c.message;
      EXPECT_TRUE(capture.contains(c.message)) << c.message;
    });
  // What was entered before a refusal stays.
  RunScenario({"feature_without_name"}, [](FeatureMgr &features, LogCapture &) {
    EXPECT_FALSE(features.LoadFeatureSetMappingFile());
    // A failed load is not rolled back: module 0x100 was entered before the feature without a name
    // was met. Code that goes on after false therefore works with a partly filled map.
    EXPECT_EQ(Ids(features, {}), (std::vector<uint32_t>{0x100}));
  });
}

TEST(FeatureMgr, CovertModuleIdReadsHex) {
  // clean tells whether the whole text was accepted. If not, the digits read so far are still
  // returned: "47D00G" stops at the G and gives 0x47D00 with a failure line. Leading blanks are
  // skipped but a trailing one counts as a failure. Nine digits keep the low 32 bits without a
  // complaint, and an empty text is a clean 0.
  struct Case {
    const char *text;
    uint32_t id;
    bool clean;
  } cases[] = {{"47D000", 0x47D000, true},    {"0x47d000", 0x47D000, true},
               {"0X47D000", 0x47D000, true},  {"  119000", 0x119000, true},
               {"47D00G", 0x47D00, false},    {"zz", 0, false},
               {"1047D000", 0x1047D000, true}, {"123456789", 0x23456789, true},
               {"47D000 ", 0x47D000, false},  {"", 0, true}};
  // Runs in the test process itself, without Init() or a mapping, since the conversion is used
  // here on its own.
  FeatureMgr &features = FeatureMgr::GetInstance();
  for (const Case &c : cases) {
    // A new capture for each row, so a message from an earlier row cannot satisfy the check of a
    // later one.
    LogCapture capture;
    orvd_log_mask = 0xff;
    EXPECT_EQ(features.CovertModuleID(c.text), c.id) << c.text;
    std::string failed = std::string("[kx_am/3] | Covert plugin ID failed: moduleIDString=") + c.text + " | ";
    EXPECT_EQ(capture.contains(failed), !c.clean) << c.text;
    if (c.clean) {
      // The success line shows the ID in decimal: for "47D000" it ends in "to 4706304".
      EXPECT_TRUE(capture.contains(std::string("[kx_am/7] | Covert module ID from ") + c.text +
                                   " to " + std::to_string(c.id) + " | "));
    }
  }
}

// Beside the framework's own lines, an operator reads which file failed and
// what most likely is wrong with it.
TEST(FeatureMgr, MappingFailuresNameTheFileAndTheLikelyCause) {
  const RefusalCase cases[] = {
      {{"good", 1, false, true},
       "is no valid mapping once decrypted: wrong content key (content_key_file) or corrupt file"},
      {{""}, "cannot be read: the file is missing, unreadable or too large"},
  };
  for (const RefusalCase &c : cases)
    RunScenario(c.scenario, [&](FeatureMgr &features, LogCapture &capture) {
      EXPECT_FALSE(features.LoadFeatureSetMappingFile());
      // The message is expected to carry the full path, built from the child's cwd. g_autofree
      // releases the string at the end of the lambda.
      g_autofree char *dir = g_get_current_dir();
      EXPECT_TRUE(capture.contains(std::string("[kx_am/3] | Feature-set mapping ") + dir +
                                   "/feature_set_mapping.cfg " + c.message))
          << c.message;
    });
}

TEST(FeatureMgr, ArgumentFileIsReadToItsFirstMebibyte) {
  RunScenario({"good"}, [](FeatureMgr &features, LogCapture &capture) {
    ASSERT_TRUE(features.LoadFeatureSetMappingFile());
    // The default action of SIGALRM ends the child, so a reader that does not stop fails the test
    // after 20 seconds and does not hang the run. The timer also covers the second half of the
    // body.
    alarm(20);  // an endless device must not keep the reader
    EXPECT_TRUE(features.ParseArgumentFile("/dev/zero"));
    EXPECT_TRUE(capture.contains("[kx_am/4] | Argument file /dev/zero is larger than 1048576 "
                                 "bytes: only the first 1048576 are read | "));
    // A line past the first MiB is not applied; one inside it is.
    std::string line = Lib("liborvd_scanctrl.so") + "=a=1\n";
    // The first line, the filler and its newline make exactly 1048576 bytes, so the amscan line
    // starts at the first byte that is not read. That is why 0x500400 keeps its empty args while
    // 0x47D000 gains "a=1".
    std::string text = line + std::string(1024 * 1024 - line.size() - 1, '#') + "\n" +
                       Lib("liborvd_amscan.so") + "=k=v\n";
    FILE *fp = fopen("kx_am.ini", "w");
    fwrite(text.data(), 1, text.size(), fp);
    fclose(fp);
    EXPECT_TRUE(features.ParseArgumentFile("kx_am.ini"));
    ORVDModuleInfo_t m;
    features.GetModuleInfoByModuleID(0x47D000, m);
    EXPECT_EQ(m.args, "c=3,a=1");
    features.GetModuleInfoByModuleID(0x500400, m);
    EXPECT_EQ(m.args, "");
  });
}

}  // namespace
