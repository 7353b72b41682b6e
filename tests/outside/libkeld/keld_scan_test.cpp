// Scans: the shipped pattern on the test file, matches across reads, a
// differential check against a naive search, the detection rules, the cloud
// handle, callback returns, failures, resources, data types and threads.
#include <unistd.h>

#include <algorithm>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "keld.h"
#include "keld_fixture.h"
#include "keld_test.h"
#include "orvd_pluv.h"
#include "test_ioplugin.h"

using namespace keld_fixture;

namespace {

std::string ShippedDir() {
  std::string file = KELD_MAIN_PATTERN_FILE;
  return file.substr(0, file.rfind('/'));
}

// Leak check shared by the tests below. TearDown runs after the test body has returned, when its
// local Engine objects are gone, so a handle, pattern set or resource still counted was left open
// by the test or the engine. Forced data types are set without a handle and would otherwise carry
// over into the next test.
class Scans : public ::testing::Test {
 protected:
  void TearDown() override {
    keld_test_clear_data_types();
    EXPECT_EQ(keld_test_live_handles(), 0);
    EXPECT_EQ(keld_test_loaded_sets(), 0);
    EXPECT_EQ(keld_test_live_resources(), 0);
  }
  ScratchDir dir_;
};

// Pins where the test file stops being one: whitespace may follow it up to a total of 128 bytes,
// but one space more, other text behind it, a byte in front or a missing last byte makes it
// undetected. Undetected objects must still produce one report, with status 0.
TEST_F(Scans, TheShippedPatternFindsTheTestFileOnly) {
  const std::string test_file = TestFileText();
  const struct {
    const char *why;
    std::string data;
    bool detected;
  } cases[] = {
      {"the test file", test_file, true},
      {"with trailing whitespace", test_file + " \t\r\n\n", true},
      {"padded to 128 bytes", test_file + std::string(128 - test_file.size(), ' '), true},
      {"padded to 129 bytes", test_file + std::string(129 - test_file.size(), ' '), false},
      {"text after it", test_file + "\nmore", false},
      {"not at offset 0", " " + test_file, false},
      {"cut by one byte", test_file.substr(0, test_file.size() - 1), false},
      {"empty", "", false},
      {"ordinary text", "nothing to see here\n", false},
  };
  Engine engine(ShippedDir());
  ASSERT_EQ(engine.load_rc(), 0);
  for (const auto &c : cases) {
    std::string path = dir_.Write("object", c.data);
    Recorder recorder;
    EXPECT_EQ(engine.ScanPath(path, &recorder), 0) << c.why;
    ASSERT_EQ(recorder.reports.size(), 1u) << c.why;
    const Report &r = recorder.reports[0];
    EXPECT_EQ(r.time, EZ_TIME_OBJECT);
    // Action -1 is what a report carries when the scan itself worked, detected or not; engine
    // failures carry 0 instead.
    EXPECT_EQ(r.action, -1);
    EXPECT_EQ(r.layer, 0);
    if (!c.detected) {
      EXPECT_EQ(r.status, 0) << c.why;
      EXPECT_TRUE(r.nodes.empty()) << c.why;
      continue;
    }
    EXPECT_GT(r.status, 0) << c.why;
    EXPECT_EQ(r.virus, "KELD_Test_File");
    ASSERT_EQ(r.nodes.size(), 1u);
    // A pattern hit is of the global kind and has no SHA-1 text; nodes from the custom lists are
    // the ones that carry it.
    EXPECT_EQ(r.nodes[0].kind, EZ_DETECT_GLOBAL);
    EXPECT_EQ(r.nodes[0].long_name, "KELD_Test_File");
    EXPECT_EQ(r.nodes[0].sha1_hex, "");
    EZVIRUSPROPERTY property;
    ASSERT_EQ(EZGetVirusPropertyByName(engine.master(), "KELD_Test_File", EZPP_QUERY_MAJOR,
                                       &property), 0);
    EXPECT_STREQ(property.MajorType, "Test_Virus");
  }
}

// Random bytes from a fixed seed.
std::string RandomBytes(std::mt19937 *rng, size_t size, int alphabet = 256) {
  // Both bounds are inclusive, so an alphabet of 4 yields the bytes 0 to 3. The caller owns the
  // generator, and each call advances it, so adding or reordering calls changes the data of all
  // later cases.
  std::uniform_int_distribution<int> byte(0, alphabet - 1);
  std::string data(size, '\0');
  for (char &c : data) c = static_cast<char>(byte(*rng));
  return data;
}

TEST_F(Scans, ASignatureSplitAcrossReadsIsFound) {
  const std::string marker = "split-marker-0123456789";
  dir_.Write("kpf$zrq.001", MakePattern(SigLine("Split", Hex(marker))));
  Engine engine(dir_.path());
  ASSERT_EQ(engine.load_rc(), 0);
  std::mt19937 rng(7);
  // Across the engine's own 64 KiB reads, and across reads of a few bytes.
  const struct {
    size_t at;
    uint32_t max_read;
  } cases[] = {{65536 - 5, 0}, {1000, 3}, {131072 - 11, 5}, {7, 1}};
  // The marker has 23 bytes. At 65536 - 5 its first 5 bytes end one 64 KiB block and the other 18
  // start the next; at 131072 - 11 the split is 11 and 12, with reads of at most 5 bytes on top.
  // Reads of 3 bytes cut it into at least 8 pieces, and reads of 1 byte into 23.
  for (const auto &c : cases) {
    std::string data = RandomBytes(&rng, 200000, 200);  // no byte of the marker's high half
    // Replaces as many bytes as it inserts, so the object stays at 200000 bytes and the marker
    // starts exactly at c.at.
    data.replace(c.at, marker.size(), marker);
    std::string path = dir_.Write("object", data);
    EZIOPlugIn *plugin = test_ioplugin_open(path.c_str());
    ASSERT_NE(plugin, nullptr);
    test_ioplugin_set_max_read(plugin, c.max_read);
    EZRESOURCE *resource = nullptr;
    ASSERT_EQ(EZOpenResource(plugin, EZ_RESOURCE_PLUGIN, EZ_MODE_READ_WRITE, 0, 0, &resource), 0);
    Recorder recorder;
    EXPECT_EQ(engine.ScanResource(resource, &recorder), 0);
    ASSERT_EQ(recorder.reports.size(), 1u);
    EXPECT_EQ(recorder.reports[0].virus, "Split") << c.at << "/" << c.max_read;
    // The resource was opened over the plug-in, so it is closed first and the plug-in freed after
    // it.
    EXPECT_EQ(EZCloseResource(resource), 0);
    test_ioplugin_free(plugin);
  }
}

// One generated signature, kept in plain form so that NaiveSearch can judge it without the
// engine's parser. An offset of 0 or more is the exact start when anchored, and otherwise the
// lowest start allowed.
struct RandomSig {
  std::string name;
  std::string bytes;
  int64_t offset;  // -1 anywhere
  bool anchored;
};

// Names of the signatures a plain search finds in the data.
std::set<std::string> NaiveSearch(const std::vector<RandomSig> &sigs, const std::string &data) {
  std::set<std::string> found;
  for (const RandomSig &sig : sigs) {
    // Moves on by one byte, not by the signature's length, so overlapping matches are seen too.
    // That matters with offsets: for "aa" in "aaa" with a lowest start of 1, the match at 0 is
    // refused and the one at 1 fits.
    for (size_t pos = data.find(sig.bytes); pos != std::string::npos;
         pos = data.find(sig.bytes, pos + 1)) {
      int64_t start = static_cast<int64_t>(pos);
      bool fits = sig.offset < 0 || (sig.anchored ? start == sig.offset : start >= sig.offset);
      if (fits) {
        found.insert(sig.name);
        // One fitting match is enough, as the engine too is expected to name a signature once
        // however often it occurs.
        break;
      }
    }
  }
  return found;
}

// Twelve rounds, each with its own directory, 60 signatures and one object, compare the engine's
// set of names with that of NaiveSearch. The generator runs on from round to round, so a failing
// round can only be repeated by running those before it as well.
TEST_F(Scans, AgreesWithANaiveSearchOnRandomSignatureSets) {
  std::mt19937 rng(20261219);
  for (int round = 0; round < 12; ++round) {
    ScratchDir dir;
    std::uniform_int_distribution<int> length(1, 6);
    std::uniform_int_distribution<int> percent(0, 99);
    std::vector<RandomSig> sigs;
    std::string records;
    for (int i = 0; i < 60; ++i) {
      RandomSig sig;
      sig.name = "R" + std::to_string(i);
      // A small alphabet makes matches, overlaps and repeats common.
      sig.bytes = RandomBytes(&rng, static_cast<size_t>(length(rng)), 4);
      // Splits 100 values into three kinds: 0 to 69 match anywhere, 70 to 84 have a lowest start,
      // and 85 to 99 are anchored to an exact one.
      int kind = percent(rng);
      sig.offset = kind < 70 ? -1 : std::uniform_int_distribution<int>(0, 3000)(rng);
      sig.anchored = kind >= 85;
      // About half of the anchored signatures are moved to a start between 0 and 40, so that the
      // first bytes of the object are covered as well as places further in.
      if (sig.anchored && percent(rng) < 50) sig.offset = std::uniform_int_distribution<int>(0, 40)(rng);
      // The record has to say the same as the RandomSig: flag "a" for anchored and "-" otherwise,
      // and "*" in place of an offset for a match anywhere.
      records += SigLine(sig.name, Hex(sig.bytes), 0, "Virus", sig.anchored ? "a" : "-",
                         sig.offset < 0 ? "*" : std::to_string(sig.offset));
      sigs.push_back(sig);
    }
    dir.Write("kpf$zrq.001", MakePattern(records));
    Engine engine(dir.path());
    ASSERT_EQ(engine.load_rc(), 0);
    // Without this flag the engine reports the first detection only, and the comparison with the
    // full set would fail.
    ASSERT_EQ(EZSetConfig(engine.master(), EZCFG_ENABLE_MULTI_DETECTION_FLAG, 1, nullptr), 0);
    // Gives 4000 to 13900 bytes, so even the highest offset, 3000, lies inside the object with
    // room for a signature of 6 bytes.
    std::string data = RandomBytes(&rng, 4000 + static_cast<size_t>(percent(rng)) * 100, 4);
    std::string path = dir.Write("object", data);
    EZIOPlugIn *plugin = test_ioplugin_open(path.c_str());
    ASSERT_NE(plugin, nullptr);
    // Caps each read at 1 to 13 bytes, close to the signature length of 1 to 6, so matches often
    // straddle two reads.
    test_ioplugin_set_max_read(plugin, static_cast<uint32_t>(1 + percent(rng) % 13));
    EZRESOURCE *resource = nullptr;
    ASSERT_EQ(EZOpenResource(plugin, EZ_RESOURCE_PLUGIN, EZ_MODE_READ, 0, 0, &resource), 0);
    Recorder recorder;
    EXPECT_EQ(engine.ScanResource(resource, &recorder), 0);
    ASSERT_EQ(recorder.reports.size(), 1u);
    std::set<std::string> found;
    // A set hides repeats, which is why its size is compared with the number of nodes below. Names
    // are unique within a round, but bytes are not: one-byte signatures have just 4 possible
    // values, and each name sharing them must be reported.
    for (const Report::Node &node : recorder.reports[0].nodes) found.insert(node.long_name);
    EXPECT_EQ(found, NaiveSearch(sigs, data)) << "round " << round;
    EXPECT_EQ(found.size(), recorder.reports[0].nodes.size()) << "a signature reported twice";
    EXPECT_EQ(EZCloseResource(resource), 0);
    test_ioplugin_free(plugin);
  }
}

// Adds one pattern with a record for each rule under test, so that the tests differ only in the
// data and in how the handle is configured.
class Rules : public Scans {
 protected:
  void SetUp() override {
    // The third argument of SigLine is the aggressive level a signature needs. The sha1 record
    // names a whole file by its hash, and the white record lists a hash whose file is not to be
    // detected by the pattern. Both hashed texts are members with initialisers, so they are set
    // before SetUp uses them.
    std::string records = SigLine("Plain", Hex("plain-bytes")) +
                          SigLine("Level1", Hex("level-one"), 1) +
                          SigLine("Level3", Hex("level-three"), 3) +
                          SigLine("Excluded.A", Hex("excluded-a")) +
                          "sha1\tHashed\tTrojan\t0\t2\t0\t" + Sha1Hex(kHashed) + "\n" +
                          "white\t" + Sha1Hex(kWhite) + "\n";
    dir_.Write("kpf$zrq.001", MakePattern(records));
  }
  // Names reported for the data by a handle set up by `configure`.
  template <typename Configure>
  std::vector<std::string> Found(const std::string &data, Configure configure, int *status = nullptr) {
    // Each call builds its own engine, so no setting survives into the next call. The configure
    // step runs after the pattern is loaded and before the scan.
    Engine engine(dir_.path());
    EXPECT_EQ(engine.load_rc(), 0);
    configure(engine.master());
    Recorder recorder;
    EXPECT_EQ(engine.ScanPath(dir_.Write("object", data), &recorder), 0);
    std::vector<std::string> names;
    // Assertions that return on failure need a void function, so a wrong number of reports is
    // recorded by hand. The early return also keeps reports[0] from being read when there is none.
    if (recorder.reports.size() != 1u) {
      ADD_FAILURE() << "reports: " << recorder.reports.size();
      return names;
    }
    if (status != nullptr) *status = recorder.reports[0].status;
    for (const Report::Node &node : recorder.reports[0].nodes) {
      // Nodes become text as kind:name, with the entry's action added for list nodes: a pattern
      // hit reads "0:Plain", a list hit "2:UDF.Entry:4".
      names.push_back(std::to_string(node.kind) + ":" + node.long_name +
                      (node.kind != EZ_DETECT_GLOBAL ? ":" + std::to_string(node.list_action) : ""));
    }
    return names;
  }
  const std::string kHashed = "a file known by its SHA-1";
  // Holds the bytes of two signatures on purpose: with the white record out of effect, this text
  // would be detected.
  const std::string kWhite = "white file: plain-bytes level-one";
};

using Names = std::vector<std::string>;

// A signature counts when its level is at most the configured one, so level 2 adds nothing to
// level 1. The names come in the order in which the matches stand in the data, not in the order of
// the records.
TEST_F(Rules, AggressiveLevel) {
  const std::string data = "level-three level-one plain-bytes";
  const struct {
    int level;
    Names found;
  } cases[] = {
      {0, {"0:Plain"}},
      {1, {"0:Level1", "0:Plain"}},
      {2, {"0:Level1", "0:Plain"}},
      {3, {"0:Level3", "0:Level1", "0:Plain"}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Found(data, [&](EZHANDLE h) {
                EZSetConfig(h, EZCFG_ENABLE_MULTI_DETECTION_FLAG, 1, nullptr);
                EZSetConfig(h, EZCFG_KELD_AGGRESSIVE_LEVEL, c.level, nullptr);
              }),
              c.found)
        << "level " << c.level;
  }
}

TEST_F(Rules, RuleExclusionMultiDetectionAndWhiteList) {
  const std::string data = "excluded-a then plain-bytes";
  auto multi = [](EZHANDLE h) { EZSetConfig(h, EZCFG_ENABLE_MULTI_DETECTION_FLAG, 1, nullptr); };
  EXPECT_EQ(Found(data, multi), (Names{"0:Excluded.A", "0:Plain"}));
  EXPECT_EQ(Found(data, [](EZHANDLE) {}), (Names{"0:Excluded.A"}));  // the first only
  // An exclusion removes just the named signature; the other match in the same object is still
  // reported.
  EXPECT_EQ(Found(data, [&](EZHANDLE h) {
              multi(h);
              EZSetConfigEx(h, EZCFG_KELD_RULE_EXCLUSION, "Excluded.A", nullptr);
            }),
            (Names{"0:Plain"}));
  int status = -1;
  // Exclusions add up. If the second call replaced the first, Excluded.A would be reported here.
  EXPECT_EQ(Found(data, [](EZHANDLE h) {
              EZSetConfigEx(h, EZCFG_KELD_RULE_EXCLUSION, "Excluded.A", nullptr);
              EZSetConfigEx(h, EZCFG_KELD_RULE_EXCLUSION, "Plain", nullptr);
            }, &status),
            Names{});
  // The variable started at -1, so 0 shows that the report really came with a clean status.
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Found(kHashed, multi), (Names{"0:Hashed"}));
  // The white list beats the pattern even with multi detection on, although the text contains two
  // signatures.
  EXPECT_EQ(Found(kWhite, multi), Names{});
}

// Lists that are loaded take effect only with the tailorward flag. Then a UDF hit comes before a
// QHW hit and both before the pattern, although QHW is loaded first here; without multi detection
// only the UDF entry remains.
TEST_F(Rules, CustomListsWithAndWithoutTheFlag) {
  const std::string data = "plain-bytes in a listed file";
  auto lists = [&](EZHANDLE h) {
    // A failing ASSERT leaves only this lambda, not the test; the scan then goes on with
    // incomplete lists and the names will differ as well.
    ASSERT_EQ(LoadList(h, EZ_LIST_QHW, {{Sha1Hex(data), "QHW.Entry", 3}}), 0);
    ASSERT_EQ(LoadList(h, EZ_LIST_UDF, {{Sha1Hex(data), "UDF.Entry", 4},
                                        {Sha1Hex("other"), "UDF.Other", 2}}), 0);
  };
  EXPECT_EQ(Found(data, [&](EZHANDLE h) {
              lists(h);
              EZSetConfig(h, EZCFG_ENABLE_MULTI_DETECTION_FLAG, 1, nullptr);
            }),
            (Names{"0:Plain"}));
  EXPECT_EQ(Found(data, [&](EZHANDLE h) {
              lists(h);
              EZSetConfig(h, EZCFG_TAILORWARD_FLAG, 1, nullptr);
              EZSetConfig(h, EZCFG_ENABLE_MULTI_DETECTION_FLAG, 1, nullptr);
            }),
            (Names{"2:UDF.Entry:4", "1:QHW.Entry:3", "0:Plain"}));
  EXPECT_EQ(Found(data, [&](EZHANDLE h) {
              lists(h);
              EZSetConfig(h, EZCFG_TAILORWARD_FLAG, 1, nullptr);
            }),
            (Names{"2:UDF.Entry:4"}));
  // A white-listed file is still the user's to list.
  EXPECT_EQ(Found(kWhite, [&](EZHANDLE h) {
              // The list entry is reported while the signatures inside the text stay suppressed,
              // so the white record holds back pattern hits but not list hits.
              ASSERT_EQ(LoadList(h, EZ_LIST_QHW, {{Sha1Hex(kWhite), "QHW.White", 0}}), 0);
              EZSetConfig(h, EZCFG_TAILORWARD_FLAG, 1, nullptr);
              EZSetConfig(h, EZCFG_ENABLE_MULTI_DETECTION_FLAG, 1, nullptr);
            }),
            (Names{"1:QHW.White:0"}));
}

TEST_F(Rules, CustomListNodesCarryTheFileSha1) {
  const std::string data = "listed";
  Engine engine(dir_.path());
  ASSERT_EQ(LoadList(engine.master(), EZ_LIST_QHW, {{Sha1Hex(data), "Q", 1}}), 0);
  ASSERT_EQ(EZSetConfig(engine.master(), EZCFG_TAILORWARD_FLAG, 1, nullptr), 0);
  Recorder recorder;
  ASSERT_EQ(engine.ScanPath(dir_.Write("object", data), &recorder), 0);
  ASSERT_EQ(recorder.reports.size(), 1u);
  ASSERT_EQ(recorder.reports[0].nodes.size(), 1u);
  // The node carries the SHA-1 of the whole object, and the report takes its virus name from the
  // list entry.
  EXPECT_EQ(recorder.reports[0].nodes[0].sha1_hex, Sha1Hex(data));
  EXPECT_EQ(recorder.reports[0].virus, "Q");
}

// With the cloud handle unavailable, an object without a pattern hit can't be called clean: the
// scan returns the error and reports it as status, with action 0. A pattern hit needs no cloud, so
// it is reported as usual.
TEST_F(Rules, AnUnavailableCloudHandleFailsObjectsNoPatternDetects) {
  // Declared outside the loop because the engine is given its address; it has to outlive each
  // Engine built below.
  EZ_PLUV_HANDLE cloud{sizeof(EZ_PLUV_HANDLE), 0, nullptr};
  const struct {
    int available;
    std::string data;
    int returned;
    int status;
    int action;
  } cases[] = {
      {0, "clean", EZ_ERR_CLOUD_UNAVAILABLE, EZ_ERR_CLOUD_UNAVAILABLE, 0},
      {0, "plain-bytes", 0, EZ_RC_VIRUS_FOUND, -1},
      {1, "clean", 0, 0, -1},
  };
  for (const auto &c : cases) {
    cloud.available = c.available;
    Engine engine(dir_.path());
    ASSERT_EQ(EZSetConfigEx(engine.master(), EZCFG_PLUV_HANDLE, &cloud, nullptr), 0);
    Recorder recorder;
    EXPECT_EQ(engine.ScanPath(dir_.Write("object", c.data), &recorder), c.returned) << c.data;
    ASSERT_EQ(recorder.reports.size(), 1u);
    EXPECT_EQ(recorder.reports[0].status, c.status) << c.data;
    EXPECT_EQ(recorder.reports[0].action, c.action) << c.data;
  }
}

// Both 0 and 1 let the scan finish with result 0, while another value becomes the result of
// EZScanResource unchanged, negative or not. Clean objects go through the same path, and the
// callback is still called once.
TEST_F(Rules, ACallbackReturnOtherThan0Or1StopsTheScanWithIt) {
  const struct {
    int answer;
    int returned;
  } cases[] = {{0, 0}, {1, 0}, {14, 14}, {-88, -88}, {2, 2}};
  for (const std::string &data : {std::string("plain-bytes"), std::string("clean")}) {
    for (const auto &c : cases) {
      Engine engine(dir_.path());
      Recorder recorder;
      recorder.answer = c.answer;
      EXPECT_EQ(engine.ScanPath(dir_.Write("object", data), &recorder), c.returned)
          << data << " " << c.answer;
      EXPECT_EQ(recorder.reports.size(), 1u);
    }
  }
}

// Reports success with an impossible size, so the engine has to look at the value and not just at
// the return code.
int NegativeSize(void *, int32_t *size) {
  *size = -5;
  return 0;
}

// An object that can't be opened, sized or read is still reported, once, with the same code the
// scan returns. A caller that looks only at its callback therefore learns of the failure too.
TEST_F(Scans, EngineFailuresAreReportedAtTime1WithAction0) {
  dir_.Write("kpf$zrq.001", MakePattern(SigLine("Plain", Hex("plain-bytes"))));
  Engine engine(dir_.path());
  // The file holds a real signature and the link points to it. An empty node list thus shows that
  // the failure cut the scan short, and the symlink case fails because of the link itself, not for
  // want of a target.
  std::string path = dir_.Write("object", std::string(5000, 'x') + "plain-bytes");
  ASSERT_EQ(symlink(path.c_str(), dir_.File("link").c_str()), 0);

  // Takes the plug-in over and frees it before returning, so the caller must not touch it again.
  // Opening is expected to succeed even for a failing plug-in; the error has to come from the
  // scan.
  auto scan_plugin = [&](EZIOPlugIn *plugin, Recorder *recorder) {
    EZRESOURCE *resource = nullptr;
    EXPECT_EQ(EZOpenResource(plugin, EZ_RESOURCE_PLUGIN, EZ_MODE_READ, 0, 0, &resource), 0);
    int rc = engine.ScanResource(resource, recorder);
    EXPECT_EQ(EZCloseResource(resource), 0);
    test_ioplugin_free(plugin);
    return rc;
  };
  const struct {
    const char *why;
    int expected;
  } cases[] = {
      {"negative size", EZ_ERR_BAD_SIZE},
      {"read failure", EZ_ERR_READ},
      {"seek failure", EZ_ERR_SEEK},
      {"missing path", EZ_ERR_OPEN},
      {"symlink path", EZ_ERR_OPEN},
      {"directory path", EZ_ERR_OPEN},
  };
  for (const auto &c : cases) {
    Recorder recorder;
    int rc = 0;
    std::string why = c.why;
    if (why == "negative size" || why == "read failure" || why == "seek failure") {
      EZIOPlugIn *plugin = test_ioplugin_open(path.c_str());
      ASSERT_NE(plugin, nullptr);
      if (why == "negative size") plugin->cf_GetSize = NegativeSize;
      // The faults are set before the resource is opened, since scan_plugin opens, scans and frees
      // in one go.
      if (why == "read failure") test_ioplugin_set_failing_read_at(plugin, 100);
      if (why == "seek failure") test_ioplugin_set_failing_seek(plugin, 1);
      rc = scan_plugin(plugin, &recorder);
    } else {
      std::string target = why == "missing path" ? dir_.File("missing")
                           : why == "symlink path" ? dir_.File("link")
                                                   : dir_.path();
      rc = engine.ScanPath(target, &recorder);
    }
    EXPECT_EQ(rc, c.expected) << c.why;
    ASSERT_EQ(recorder.reports.size(), 1u) << c.why;
    EXPECT_EQ(recorder.reports[0].time, EZ_TIME_OBJECT);
    EXPECT_EQ(recorder.reports[0].action, 0) << c.why;
    EXPECT_EQ(recorder.reports[0].status, c.expected) << c.why;
    EXPECT_TRUE(recorder.reports[0].nodes.empty());
  }
}

// Covers refusals first, then the same sequence of calls on a path and on a plug-in, which have to
// behave alike.
TEST_F(Scans, ResourcesReadSeekAndRefuse) {
  std::string data = "0123456789abcdef";
  std::string path = dir_.Write("object", data);
  ASSERT_EQ(symlink(path.c_str(), dir_.File("link").c_str()), 0);
  EZRESOURCE *resource = nullptr;
  EXPECT_EQ(EZOpenResource(dir_.File("link").c_str(), EZ_RESOURCE_PATH, EZ_MODE_READ, 0, 0,
                           &resource), EZ_ERR_OPEN);
  EXPECT_EQ(EZOpenResource(path.c_str(), 7, EZ_MODE_READ, 0, 0, &resource), EZ_ERR_NOT_SUPPORTED);
  EXPECT_EQ(EZOpenResource(path.c_str(), EZ_RESOURCE_PATH, 5, 0, 0, &resource),
            EZ_ERR_BAD_PARAMETER);
  // All zero, so it has neither a version nor callbacks, and opening must refuse it rather than
  // call through a null pointer.
  EZIOPlugIn empty{};
  EXPECT_EQ(EZOpenResource(&empty, EZ_RESOURCE_PLUGIN, EZ_MODE_READ, 0, 0, &resource),
            EZ_ERR_BAD_PARAMETER);

  EZIOPlugIn *plugin = test_ioplugin_open(path.c_str());
  ASSERT_NE(plugin, nullptr);
  for (int kind : {EZ_RESOURCE_PATH, EZ_RESOURCE_PLUGIN}) {
    const void *source = kind == EZ_RESOURCE_PATH ? static_cast<const void *>(path.c_str()) : plugin;
    ASSERT_EQ(EZOpenResource(source, kind, EZ_MODE_READ, 0, 0, &resource), 0);
    EXPECT_EQ(resource->r_Type, kind);
    // Stays null until EZDataTypeFD has been called on the resource.
    EXPECT_EQ(resource->r_Handle, nullptr);
    if (kind == EZ_RESOURCE_PATH) {
      EXPECT_STREQ(resource->r_Name, path.c_str());
    }
    // From offset 10 of 16 bytes, 6 are left. The read into 8 bytes therefore succeeds with a
    // count of 6, and the one after it succeeds with 0, which is how the end shows; it is not an
    // error.
    EXPECT_EQ(EZLseekResource(resource, 10, SEEK_SET), 10);
    char buffer[8];
    uint16_t count = 0;
    ASSERT_EQ(EZReadResource(resource, buffer, sizeof buffer, &count), 0);
    EXPECT_EQ(std::string(buffer, count), "abcdef");
    ASSERT_EQ(EZReadResource(resource, buffer, sizeof buffer, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(EZLseekResource(resource, 0, 99), EZ_ERR_BAD_PARAMETER);
    EXPECT_EQ(EZCloseResource(resource), 0);
    // Closing doesn't clear the caller's pointer, so a second close and a read through it have to
    // be answered with an error code.
    EXPECT_EQ(EZCloseResource(resource), EZ_ERR_BAD_PARAMETER);
    EXPECT_EQ(EZReadResource(resource, buffer, sizeof buffer, &count), EZ_ERR_BAD_PARAMETER);
  }
  test_ioplugin_free(plugin);
}

// Goes from typing a path and a plug-in, through types forced by name suffix, to the type a
// callback sees during a scan. No pattern is loaded, as neither typing nor these scans need one.
TEST_F(Scans, DataTypes) {
  std::string text = dir_.Write("notes.txt", "plain words of text\n");
  std::string other = dir_.Write("forced.bin", "plain words of text\n");
  EZHANDLE h = 0;
  ASSERT_EQ(EZInit(0, "ORV", 0, &h), 0);
  int16_t type = 0, subtype = 0;
  EXPECT_EQ(EZResourceDataType(h, text.c_str(), EZ_RESOURCE_PATH, 0, 0, &type, &subtype), 0);
  EXPECT_EQ(type, 18);  // text
  EZIOPlugIn *plugin = test_ioplugin_open(text.c_str());
  ASSERT_NE(plugin, nullptr);
  // Reset so that the next check can't pass on the value left by the call before.
  type = 0;
  EXPECT_EQ(EZResourceDataType(h, plugin, EZ_RESOURCE_PLUGIN, 0, 0, &type, &subtype), 0);
  EXPECT_EQ(type, 18);

  // Both files have the same content, so 7 and 3 can only come from the forced suffix, and
  // notes.txt must keep its detected type.
  keld_test_force_data_type(".bin", 7, 3);
  EXPECT_EQ(EZResourceDataType(h, other.c_str(), EZ_RESOURCE_PATH, 0, 0, &type, &subtype), 0);
  EXPECT_EQ(type, 7);
  EXPECT_EQ(subtype, 3);
  EXPECT_EQ(EZResourceDataType(h, text.c_str(), EZ_RESOURCE_PATH, 0, 0, &type, &subtype), 0);
  EXPECT_EQ(type, 18);
  // A plug-in has no name: only the empty suffix reaches it.
  keld_test_force_data_type("", 4003, 0);
  EXPECT_EQ(EZResourceDataType(h, plugin, EZ_RESOURCE_PLUGIN, 0, 0, &type, &subtype), 0);
  EXPECT_EQ(type, 4003);
  // The forced type for plug-ins has to go before EZDataTypeFD is called on this same plug-in,
  // which is expected to detect 18 again.
  keld_test_clear_data_types();

  EZRESOURCE *resource = nullptr;
  ASSERT_EQ(EZOpenResource(plugin, EZ_RESOURCE_PLUGIN, EZ_MODE_READ, 0, 0, &resource), 0);
  ASSERT_EQ(EZDataTypeFD(h, resource), 0);
  ASSERT_NE(resource->r_Handle, nullptr);
  EXPECT_EQ(resource->r_Handle->Type, 18);
  EXPECT_EQ(EZCloseResource(resource), 0);
  EXPECT_EQ(EZResourceDataType(h, text.c_str(), 5, 0, 0, &type, &subtype), EZ_ERR_NOT_SUPPORTED);
  test_ioplugin_free(plugin);

  // The scanned object's own type is reported at its layer.
  ASSERT_EQ(EZSetProcessFileCallBackFunc(h, [](EZHANDLE, EZPFCB *pfcb, int, int *) {
              *static_cast<int *>(pfcb->UserData) = pfcb->Type[0];
              return 0;
            }), 0);
  // Reaches the callback as pfcb->UserData, the third argument of EZScanResource. As it starts at
  // 0, the -1 expected first also proves that the callback ran.
  int reported = 0;
  EZSCANRESOURCE target{text.c_str(), text.c_str(), nullptr, EZ_RESOURCE_PATH};
  EXPECT_EQ(EZScanResource(h, &target, &reported), 0);
  EXPECT_EQ(reported, -1);  // objects are typed only for archive extraction
  ASSERT_EQ(EZSetExtractArchiveFlag(h, 1), 0);
  EXPECT_EQ(EZScanResource(h, &target, &reported), 0);
  EXPECT_EQ(reported, 18);
  EXPECT_EQ(EZQuit(h), 0);
}

// Each of 16 threads makes, uses and quits 20 child handles of one configured handle, checking
// that scans on sibling handles don't mix up results and that all of them share one loaded
// pattern.
TEST_F(Scans, SixteenThreadsOnChildrenOfOneConfiguration) {
  dir_.Write("kpf$zrq.001", MakePattern(SigLine("Marker", Hex("thread-marker"))));
  EZHANDLE master = 0, config = 0;
  ASSERT_EQ(EZInit(0, "ORV", 0, &master), 0);
  ASSERT_EQ(EZSetPatternPath(master, dir_.path().c_str()), 0);
  ASSERT_EQ(EZReadVirusPattern(master, 0, "kpf$zrq.", nullptr), 0);
  ASSERT_EQ(EZInit(0, "ORV", 0, &config), 0);
  ASSERT_EQ(EZReadVirusPattern(config, master, nullptr, nullptr), 0);
  // Set on the configuration only. The children never set a callback, so their recorders are
  // filled only if they inherit this one.
  ASSERT_EQ(EZSetProcessFileCallBackFunc(config, RecordingCallback), 0);
  // The marker starts at 70000, beyond the first 64 KiB, so finding it takes more than one of the
  // engine's reads.
  std::string infected = dir_.Write("infected", std::string(70000, 'a') + "thread-marker");
  std::string clean = dir_.Write("clean", std::string(70000, 'b'));

  std::vector<std::thread> threads;
  // One counter per thread: each writes only its own element, so no lock is needed, and the totals
  // are read after the joins.
  std::vector<int> wrong(16, 0);
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        EZHANDLE child = 0;
        if (EZInit(0, "ORV", config, &child) != 0 ||
            EZReadVirusPattern(child, config, nullptr, nullptr) != 0) {
          ++wrong[t];
          continue;
        }
        // Neighbouring threads want opposite results in the same round, so a report that reached
        // the wrong recorder would show up as a mismatch.
        bool want = (i + t) % 2 == 0;
        const std::string &path = want ? infected : clean;
        Recorder recorder;
        EZSCANRESOURCE target{path.c_str(), path.c_str(), nullptr, EZ_RESOURCE_PATH};
        if (EZScanResource(child, &target, &recorder) != 0 || recorder.reports.size() != 1 ||
            (recorder.reports[0].status > 0) != want) {
          ++wrong[t];
        }
        EZQuit(child);
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  for (int t = 0; t < 16; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
  // Master and configuration are both still open, yet one set is counted: handles that take their
  // pattern from another share it instead of loading a copy.
  EXPECT_EQ(keld_test_loaded_sets(), 1);
  EXPECT_EQ(EZQuit(config), 0);
  EXPECT_EQ(EZQuit(master), 0);
}

}  // namespace
