// The bridge from scan control into the active-content scanner, called the
// way a file scan's content check calls it: the data type of every row of
// the data-type table chooses its scans (seen in the plug-in's reads), the
// detection names, the second text pass in the sniffed encoding, the
// re-classification, failed data-type queries and the 1024-byte bound.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dt_table.h"
#include "evasion_sheet.h"
#include "keld.h"
#include "keld_test.h"
#include "log_capture.h"
#include "orvd_scan_records.h"
#include "scan_ctx.h"
#include "scratch_dir.h"
#include "sctrl_ac_bridge.h"
#include "sctrl_caps.h"
#include "sctrl_module.h"
#include "test_ioplugin.h"

namespace {

// What one content check left in the scan result, and the plug-in's calls.
struct Outcome {
  int type = 0, subtype = 0, code = 0, check = 0;
  std::vector<std::string> names;
  std::vector<int> types, kinds;
  std::string calls;
  // The length of the first read after each rewind: one entry per scan.
  std::vector<int> passes() const {
    std::vector<int> out;
    std::istringstream lines(calls);
    bool rewound = false;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("seek off=0", 0) == 0) {
        rewound = true;
      } else if (rewound && line.rfind("read len=", 0) == 0) {
        out.push_back(atoi(line.c_str() + 9));
        rewound = false;
      }
    }
    return out;
  }
};

// Scan passes as their first reads show them.
const std::vector<int> kTextPasses = {128, 4032};       // the encoding probe, one text scan
const std::vector<int> kTwoTextPasses = {128, 4032, 4032};
const std::vector<int> kWholeFile = {4032};            // binary or PDF scan without limit
const std::vector<int> kGifPasses = {4032, 4032};      // archive scan, then binary scan
const std::vector<int> kJarPasses = {6, 4032};         // archive-start scan, then binary scan
const std::vector<int> kBoundedPass = {1024};
const std::vector<int> kNoPass = {};

class BridgeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_GE(am_engine_sap_init(), 0); }
  static void TearDownTestSuite() { am_engine_sap_fini(); }
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_EQ(EZInit(0, "ORV", 0, &handle_), 0);
    orvd_log_mask = 0;
  }
  void TearDown() override {
    keld_test_clear_data_types();
    EZQuit(handle_);
    sctrl_filetype_cache_enable = 0;
    sctrl_debug_read_unit = 0x7FFFFFFF;
  }

  // The content check on a file with these bytes; a pair of -3 lets the
  // engine type the content. handle 0 is no engine handle at all.
  Outcome Check(const std::string &bytes, int type, int subtype, uint32_t flags = SCTRL_FLAG_ACTIVE_CONTENT,
                const char *extension = nullptr, const char *path = "doc", bool with_handle = true) {
    const std::string file = dir_ / "doc";
    WriteWholeFile(file, bytes);
    return CheckFile(file, type, subtype, flags, extension, path, with_handle);
  }
  Outcome CheckFile(const std::string &file, int type, int subtype, uint32_t flags = SCTRL_FLAG_ACTIVE_CONTENT,
                    const char *extension = nullptr, const char *path = "doc", bool with_handle = true) {
    Outcome out;
    keld_test_clear_data_types();
    if (type != -3) keld_test_force_data_type("", static_cast<int16_t>(type), static_cast<int16_t>(subtype));
    EZIOPlugIn *plugin = test_ioplugin_open(file.c_str());
    EXPECT_NE(plugin, nullptr);
    if (plugin == nullptr) return out;
    test_ioplugin_record_calls(plugin, 0);
    orvd_scan_result *result = orvd_event_new_scan_result();
    result->path = path != nullptr ? strdup(path) : nullptr;
    result->extension = extension != nullptr ? strdup(extension) : nullptr;
    result->flags = flags;
    out.check = am_engine_check_mime_type(with_handle ? handle_ : 0, plugin, result);
    if (result->result_code == 0 && (flags & SCTRL_FLAG_ACTIVE_CONTENT) != 0) {
      EXPECT_EQ(am_engine_scan_active_content(plugin, result), 0);
    }
    out.type = result->data_type;
    out.subtype = result->data_subtype;
    out.code = result->result_code;
    for (orvd_scan_virus_info *v = result->virus_info_head; v != nullptr; v = v->next) {
      out.names.push_back(v->name);
      out.types.push_back(v->type);
      out.kinds.push_back(v->kind);
    }
    EXPECT_EQ(static_cast<size_t>(result->nr_virus_info), out.names.size());
    out.calls = test_ioplugin_calls(plugin);
    orvd_event_free_scan_result(result);
    test_ioplugin_free(plugin);
    return out;
  }

  static void ExpectFinding(const Outcome &out, const char *name) {
    ASSERT_EQ(out.names.size(), 1u) << out.calls;
    EXPECT_EQ(out.names[0], name);
    EXPECT_EQ(out.types[0], 12);
    EXPECT_EQ(out.kinds[0], 8);
    EXPECT_EQ(out.code, 12);
  }

  ScratchDir dir_{"sctrl_ac_bridge"};
  EZHANDLE handle_ = 0;
};

// Active content for every scan: an event-handler attribute and a PDF script
// action.
const std::string kActiveDoc = "<p onclick=\"go()\">hi</p>\n<< /JS (app.alert(1)) >>\n";

// The scans and the name each data type of the table gets.
struct Choice {
  std::vector<int> passes;
  const char *name;
};

Choice ChoiceFor(int type, int subtype) {
  const std::set<int> text_classes = {10, 12, 13, 15, 16, 17};
  if (type == 18 || type == 28 || (type == -1 && text_classes.count(subtype)))
    return {kTextPasses, "QV_ACTIVE_CONTENT_JAVASCRIPT_HTML"};
  if (type == -1 && subtype == 1) return {kNoPass, "QV_ACTIVE_CONTENT_JAVASCRIPT_FILE"};
  if (type == 4002) return {kWholeFile, "QV_ACTIVE_CONTENT_SCRIPT_JPEG"};
  if (type == 6005) return {kGifPasses, "QV_ACTIVE_CONTENT_SCRIPT_GIF"};
  if (type == 4049) return {kJarPasses, "QV_ACTIVE_CONTENT_SCRIPT_GIF"};
  if (type == 6015) return {kWholeFile, "QV_ACTIVE_CONTENT_SCRIPT_PDF"};
  return {kBoundedPass, "QV_ACTIVE_CONTENT_SCRIPT"};
}

TEST_F(BridgeTest, EveryRowOfTheDataTypeTableGetsItsScansAndItsName) {
  ResetDataTypeTable();
  ASSERT_EQ(g_ulNumOfDtTable, DT_BUILTIN_ROWS);
  std::set<std::pair<int, int>> seen;
  for (int i = 0; i < g_ulNumOfDtTable; i++) {
    const int type = DataTypeTable[i].type;
    // A row for any subtype is tried with subtype 0.
    const int subtype = DataTypeTable[i].subtype == DT_SUBTYPE_ANY ? 0 : DataTypeTable[i].subtype;
    if (!seen.insert({type, subtype}).second) continue;
    SCOPED_TRACE("row " + std::to_string(i) + ": (" + std::to_string(type) + "," + std::to_string(subtype) + ")");
    const Choice want = ChoiceFor(type, subtype);
    const Outcome out = Check(kActiveDoc, type, subtype);
    EXPECT_EQ(out.type, type);
    EXPECT_EQ(out.subtype, subtype);
    EXPECT_EQ(out.passes(), want.passes) << out.calls;
    ExpectFinding(out, want.name);
  }
  // The listed own classes and the unknown pair, whether the table holds
  // them or not.
  for (const auto &pair : std::vector<std::pair<int, int>>{
           {-1, 1}, {-1, 10}, {-1, 12}, {-1, 13}, {-1, 15}, {-1, 16}, {-1, 17}, {-1, 14}, {-1, 11}, {-2, -2}}) {
    SCOPED_TRACE("(" + std::to_string(pair.first) + "," + std::to_string(pair.second) + ")");
    const Choice want = ChoiceFor(pair.first, pair.second);
    const Outcome out = Check(kActiveDoc, pair.first, pair.second);
    EXPECT_EQ(out.passes(), want.passes) << out.calls;
    ExpectFinding(out, want.name);
  }
}

TEST_F(BridgeTest, CleanFilesAddNothingAndKeepTheirCode) {
  const std::string gif = std::string("GIF89a\x10\x00\x10\x00\x80\x00\x00", 13) + std::string(300, 'g') + ";";
  struct Case {
    const char *what;
    std::string bytes;
    int type, subtype;
    std::vector<int> passes;
  };
  const Case cases[] = {
      {"8-bit text", "just some words\n", 28, 1, kTextPasses},
      {"UTF-16 text without byte-order mark", std::string("j\0u\0s\0t\0 \0s\0o\0m\0e\0 \0w\0o\0r\0d\0s\0", 30), 18, 0,
       kTwoTextPasses},
      {"JPEG", "\xFF\xD8\xFF\xE0 plain", 4002, 0, kWholeFile},
      {"GIF", gif, 6005, 0, kGifPasses},
      {"JAR", "PK\x03\x04 plain", 4049, 0, kJarPasses},
      {"PDF", "%PDF-1.4 << /Type /Page >>", 6015, 0, kWholeFile},
      {"other", "plain bytes", 3, 0, kBoundedPass},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome out = Check(c.bytes, c.type, c.subtype);
    EXPECT_EQ(out.passes(), c.passes) << out.calls;
    EXPECT_TRUE(out.names.empty());
    EXPECT_EQ(out.code, 0);
  }
}

TEST_F(BridgeTest, AUtf16TextWithoutByteOrderMarkIsFoundInTheSecondPass) {
  // The first two code units read as "<!--" byte by byte: in 8 bits the
  // rest is an unterminated comment.
  std::string le = "\x3C\x21\x2D\x2D";
  for (char c : std::string(" <p onclick=\"go()\">hello world</p> and some plain words")) le += std::string{c, '\0'};
  LogCapture log;
  orvd_log_mask = 0xff;
  const Outcome out = Check(le, 28, 1);
  EXPECT_EQ(out.passes(), kTwoTextPasses) << out.calls;
  ExpectFinding(out, "QV_ACTIVE_CONTENT_JAVASCRIPT_HTML");
  EXPECT_TRUE(log.contains("am_engine_scanfile_local(): found active content in HTML = 10"));
  // With the mark, the one pass in the declared encoding is enough.
  const Outcome marked = Check("\xFF\xFE" + le, 28, 1);
  EXPECT_EQ(marked.passes(), kTextPasses) << marked.calls;
  ExpectFinding(marked, "QV_ACTIVE_CONTENT_JAVASCRIPT_HTML");
}

TEST_F(BridgeTest, TheStyleSheetIdAloneIsNamedExternalXsl) {
  // An external style sheet is reported with the URI scheme id, which the
  // fixed mapping names as script in HTML.
  const Outcome out = Check("<?xml-stylesheet type=\"text/xsl\" href=\"http://example.com/s.xsl\"?><r/>", -1, 10);
  ExpectFinding(out, "QV_ACTIVE_CONTENT_JAVASCRIPT_HTML");
}

TEST_F(BridgeTest, GifarAndJarArchivesAreNamedFromTheArchiveScan) {
  const std::string gif = std::string("GIF89a\x10\x00\x10\x00\x80\x00\x00", 13) + std::string(300, 'g') + ";";
  const std::string zip = std::string("PK\x03\x04\x14\x00\x00\x00", 8) + std::string(100, 'z') +
                          std::string("PK\x05\x06", 4) + std::string(18, '\0');
  const Outcome gifar = Check(gif + zip, 6005, 0);
  EXPECT_EQ(gifar.passes(), std::vector<int>{4032}) << gifar.calls;
  ExpectFinding(gifar, "QV_ACTIVE_CONTENT_GIFAR");
  // A JAR that begins like a GIF.
  const Outcome jar = Check(gif + zip, 4049, 0);
  EXPECT_EQ(jar.passes(), std::vector<int>{6}) << jar.calls;
  ExpectFinding(jar, "QV_ACTIVE_CONTENT_GIFAR");
}

TEST_F(BridgeTest, AnUnknownTypeIsScannedInItsFirst1024BytesOnly) {
  const std::string tag = "<script>alert(1)</script>";
  // "<script>" ends exactly at the bound, then one byte past it.
  const Outcome inside = Check(std::string(1016, 'x') + tag, -2, -2);
  ExpectFinding(inside, "QV_ACTIVE_CONTENT_SCRIPT");
  const Outcome past = Check(std::string(1017, 'x') + tag, -2, -2);
  EXPECT_EQ(past.code, 0);
  EXPECT_TRUE(past.names.empty());
  EXPECT_EQ(past.passes(), kBoundedPass);
  // The same file typed as a JPEG is read whole.
  ExpectFinding(Check(std::string(1017, 'x') + tag, 4002, 0), "QV_ACTIVE_CONTENT_SCRIPT_JPEG");
}

TEST_F(BridgeTest, ReClassificationRunsBeforeTheScan) {
  const std::string js = "var n = 0;\nfunction f() { document.write('x'); n++; }\nwindow.onload = f;\n";
  const std::string vbs = "Dim s\nSet s = CreateObject(\"WScript.Shell\")\nMsgBox \"hi\"\nEnd Sub\n";
  struct Case {
    const char *what;
    std::string bytes;
    const char *extension;
    int type, subtype;
    std::vector<int> scan_passes;  // after the re-classification's own reads
    const char *name;
  };
  const Case cases[] = {
      {"script source", js, nullptr, -1, 1, {}, "QV_ACTIVE_CONTENT_JAVASCRIPT_FILE"},
      {"script by extension", "plain words\n", "JS", -1, 1, {}, "QV_ACTIVE_CONTENT_JAVASCRIPT_FILE"},
      {"VBScript source", vbs, nullptr, -1, 14, kBoundedPass, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome classified = Check(c.bytes, 18, 0, SCTRL_FLAG_RECLASSIFY, c.extension);
    EXPECT_EQ(classified.type, c.type);
    EXPECT_EQ(classified.subtype, c.subtype);
    EXPECT_EQ(classified.check, 0);
    const Outcome out = Check(c.bytes, 18, 0, SCTRL_FLAG_RECLASSIFY | SCTRL_FLAG_ACTIVE_CONTENT, c.extension);
    EXPECT_EQ(out.type, c.type);
    // The active-content step adds exactly its own passes to the
    // re-classification's.
    std::vector<int> want = classified.passes();
    want.insert(want.end(), c.scan_passes.begin(), c.scan_passes.end());
    EXPECT_EQ(out.passes(), want) << out.calls;
    if (c.name != nullptr) {
      ExpectFinding(out, c.name);
    } else {
      EXPECT_EQ(out.code, 0);
    }
  }
  // Without bit 7 the engine's pair stands.
  const Outcome plain = Check(js, 18, 0, SCTRL_FLAG_ACTIVE_CONTENT);
  EXPECT_EQ(plain.type, 18);
  EXPECT_EQ(plain.passes(), kTextPasses);
}

TEST_F(BridgeTest, AFailedDataTypeQueryLeavesTheUnknownPairAndItsBoundedScan) {
  LogCapture log;
  orvd_log_mask = 0xff;
  // No engine handle: the query fails.
  const Outcome out = Check("<script>x()</script>", 28, 1, SCTRL_FLAG_ACTIVE_CONTENT, nullptr, "doc", false);
  EXPECT_EQ(out.type, -2);
  EXPECT_EQ(out.subtype, -2);
  EXPECT_EQ(out.passes(), kBoundedPass) << out.calls;
  ExpectFinding(out, "QV_ACTIVE_CONTENT_SCRIPT");
  EXPECT_TRUE(log.contains("EZResourceDataType() failed: -"));
  EXPECT_FALSE(log.contains("am_engine_check_dtype() doing"));
}

TEST_F(BridgeTest, TheDataTypeLineNamesThePathOrAPlaceholder) {
  LogCapture log;
  orvd_log_mask = 0xff;
  Check("plain", 28, 1, 0, nullptr, "/srv/a.html");
  EXPECT_TRUE(log.contains("am_engine_check_dtype() doing: dt_type(28,1) path[/srv/a.html]"));
  const Outcome out = Check("<script>x()</script>", 28, 1, SCTRL_FLAG_ACTIVE_CONTENT, nullptr, nullptr);
  EXPECT_TRUE(log.contains("am_engine_check_dtype() doing: dt_type(28,1) path[(null)]"));
  ExpectFinding(out, "QV_ACTIVE_CONTENT_JAVASCRIPT_HTML");
}

TEST_F(BridgeTest, WithTheFiletypeCacheTheEngineIsNotAsked) {
  LogCapture log;
  orvd_log_mask = 0xff;
  sctrl_filetype_cache_enable = 1;
  // Without an engine handle the engine's query would fail; the
  // file-metadata library answers instead (or fails into the unknown pair).
  Check("plain", 28, 1, 0, nullptr, "doc", false);
  EXPECT_FALSE(log.contains("EZResourceDataType() failed"));
  EXPECT_TRUE(log.contains("am_engine_check_dtype() doing: dt_type("));
}

TEST_F(BridgeTest, AFullDetectionListStillSetsTheCode) {
  const int32_t saved = sctrl_virus_info_count;
  sctrl_virus_info_count = 0;
  const Outcome out = Check(kActiveDoc, 28, 1);
  sctrl_virus_info_count = saved;
  EXPECT_EQ(out.code, 12);
  EXPECT_TRUE(out.names.empty());
}

TEST_F(BridgeTest, ThePublicPdfCorpusTypedByTheEngine) {
  const std::string dir = BT_CORPORA_DIR "/format-corpus-pdf/";
  if (access(dir.c_str(), R_OK) != 0) GTEST_SKIP() << "no corpus at " << dir;
  const struct {
    const char *name;
    bool active;
  } cases[] = {{"javascript.pdf", true}, {"fileAttachment.pdf", true}, {"externalLink.pdf", false},
               {"calistoMTNoFontsEmbedded.pdf", false}, {"pdf-17-header18.pdf", false},
               {"text_only_fontsNotEmbedded.pdf", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome out =
        CheckFile(dir + c.name, -3, 0, SCTRL_FLAG_RECLASSIFY | SCTRL_FLAG_ACTIVE_CONTENT, "pdf", c.name);
    EXPECT_EQ(out.type, 6015);
    if (c.active) {
      ExpectFinding(out, "QV_ACTIVE_CONTENT_SCRIPT_PDF");
    } else {
      EXPECT_EQ(out.code, 0);
    }
  }
}

// The evasion vectors of the public cheat sheet, as HTML in UTF-16 without a
// byte-order mark behind two code units that read "<!--" byte by byte: the
// 8-bit pass mostly sees one unterminated comment, and the second pass
// answers like the 8-bit document.
TEST_F(BridgeTest, EvasionVectorsInUtf16WithoutMarkAnswerLikeTheir8BitForm) {
  const std::string path = BT_CORPORA_DIR "/owasp-xss-evasion/XSS_Filter_Evasion_Cheat_Sheet.md";
  const std::string sheet = ReadWholeFile(path);
  if (sheet.empty()) GTEST_SKIP() << "no corpus at " << path;
  int vectors = 0, found = 0, second_passes = 0;
  for (const std::string &doc : EvasionVectors(sheet)) {
    std::string le("\x3C\x21\x2D\x2D\x20\x00", 6);
    for (const char c : doc) le += std::string{c, '\0'};
    const Outcome narrow = Check(" " + doc, 28, 1);
    const Outcome wide = Check(le, 28, 1);
    ++vectors;
    found += narrow.code == 12;
    // Comment-breaking vectors can already show through in 8 bits.
    second_passes += wide.passes() == kTwoTextPasses && wide.code == 12;
    EXPECT_EQ(wide.code, narrow.code) << doc;
    EXPECT_EQ(wide.names, narrow.names) << doc;
  }
  EXPECT_GT(vectors, 50);
  EXPECT_GT(found, 20);
  EXPECT_GT(second_passes, 20);
}

}  // namespace
