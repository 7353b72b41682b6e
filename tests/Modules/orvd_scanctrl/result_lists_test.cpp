// The detection, object and error lists of a scan result: caps, cut and
// framed names, MIME texts and the extension mismatch from the data-type
// table, and that the result's free function frees every node they add
// (the sanitizer build reports any leak or mismatched free).
#include <gtest/gtest.h>
#include <glib.h>
#include <string.h>

#include <string>

#include "dt_table.h"
#include "sctrl_caps.h"
#include "sctrl_result_lists.h"

namespace {

// Gives each test a fresh result and frees it in TearDown, which is where the nodes added by the
// test are released and a leak would show.
class ResultListsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The object tests take MIME texts and extension lists from this table, so it has to be filled
    // before a node is added.
    InitDataTypeTable(nullptr);  // the built-in rows
    result_ = orvd_event_new_scan_result();
    ASSERT_NE(result_, nullptr);
  }
  void TearDown() override {
    orvd_event_free_scan_result(result_);
    // The caps are global; putting them back keeps one test's cap from refusing nodes in the next.
    sctrl_virus_info_count = SCTRL_INFO_COUNT_UNLIMITED;
    sctrl_object_info_count = SCTRL_INFO_COUNT_UNLIMITED;
    sctrl_error_info_count = SCTRL_INFO_COUNT_UNLIMITED;
  }
  orvd_scan_result *result_ = nullptr;
};

TEST_F(ResultListsTest, VirusInfoCopiesTheResultAndStopsAtTheCap) {
  char sha1[] = "0123456789abcdef0123456789abcdef01234567";
  result_->ctime = 11;
  result_->mtime = 22;
  result_->detected_sha1 = sha1;  // borrowed from a source block
  sctrl_virus_info_count = 2;
  const std::string long_name(80, 'n');
  EXPECT_EQ(sctrl_scan_add_virus_info(result_, "a.zip/x.exe", long_name.c_str(), 2, 5), 0);
  // Cleared so that the second node has no hash to copy. It also drops the pointer to a local
  // array that is gone by the time TearDown frees the result.
  result_->detected_sha1 = nullptr;
  EXPECT_EQ(sctrl_scan_add_virus_info(result_, nullptr, nullptr, 12, 8), 0);
  // The cap is 2 and two nodes are in, so the third is refused and the count stays at 2.
  EXPECT_EQ(sctrl_scan_add_virus_info(result_, nullptr, "dropped", 2, 5), -1);
  ASSERT_EQ(result_->nr_virus_info, 2);

  const orvd_scan_virus_info *first = result_->virus_info_head;
  ASSERT_NE(first, nullptr);
  // A name of 80 characters is cut to 63. Building a string from it also shows that the cut name
  // is still terminated.
  EXPECT_EQ(std::string(first->name), long_name.substr(0, 63));
  EXPECT_STREQ(first->member_path, "a.zip/x.exe");
  EXPECT_EQ(first->type, 2);
  EXPECT_EQ(first->kind, 5);
  EXPECT_EQ(first->ctime, 11);
  EXPECT_EQ(first->mtime, 22);
  ASSERT_NE(first->detected_sha1, nullptr);
  EXPECT_NE(first->detected_sha1, sha1) << "the node owns a copy";
  EXPECT_STREQ(first->detected_sha1, sha1);

  const orvd_scan_virus_info *second = first->next;
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(result_->virus_info_tail, second);
  // A missing name becomes an empty text, while a missing member path and a missing hash stay
  // null.
  EXPECT_STREQ(second->name, "");
  EXPECT_EQ(second->member_path, nullptr);
  EXPECT_EQ(second->detected_sha1, nullptr);
  EXPECT_EQ(second->next, nullptr);

  // A cap of 0 means no nodes at all; unlimited is a value of its own.
  sctrl_virus_info_count = 0;
  orvd_scan_result *other = orvd_event_new_scan_result();
  EXPECT_EQ(sctrl_scan_add_virus_info(other, nullptr, "x", 2, 5), -1);
  EXPECT_EQ(other->nr_virus_info, 0);
  orvd_event_free_scan_result(other);
  EXPECT_EQ(sctrl_scan_add_virus_info(nullptr, nullptr, "x", 2, 5), -1);
}

TEST_F(ResultListsTest, ObjectInfoTakesTheTableRowAndJudgesTheExtension) {
  // Neither 0 nor 1, so a value still 7 after the call shows that the extension was not judged and
  // the caller's variable was left alone.
  const int kUntouched = 7;
  const struct {
    const char *what;
    const char *name;
    const char *extension;
    int32_t type, subtype;
    const char *mime;
    int mismatch;
  } cases[] = {
      {"listed extension", "report.doc", "doc", 1, 0, "application/msword", kUntouched},
      {"listed extension in upper case", nullptr, "DOT", 1, 0, "application/msword", kUntouched},
      {"extension missing from the list", "report.pdf", "pdf", 1, 0, "application/msword", 1},
      {"no extension: not judged", nullptr, nullptr, 1, 0, "application/msword", kUntouched},
      {"any extension, first claimer of the type", nullptr, "com", 7, 3, "application/octet-stream", 0},
      {"any extension, only other types claim it", nullptr, "com", 3, 0, "application/octet-stream", 1},
      {"any extension, nobody claims it", nullptr, "xyz", 3, 0, "application/octet-stream", kUntouched},
      {"unknown type: row 0, not judged", "odd", "pdf", 99999, 4, "unknown/unknown", kUntouched},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    int mismatch = kUntouched;
    // The nodes pile up on one result through the loop, so the count is compared with the one
    // before the call, not with a fixed number.
    const int32_t before = result_->nr_object_info;
    orvd_scan_object_info *node = sctrl_scan_add_object_info(result_, c.name, c.extension, c.type, c.subtype, &mismatch);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(result_->nr_object_info, before + 1);
    EXPECT_EQ(result_->object_info_tail, node);
    EXPECT_EQ(mismatch, c.mismatch);
    EXPECT_STREQ(node->mime_type, c.mime);
    // The name is stored in parentheses, "report.doc" as "(report.doc)"; a null name stays null
    // and gets no empty pair.
    if (c.name != nullptr)
      EXPECT_EQ(std::string(node->name), "(" + std::string(c.name) + ")");
    else
      EXPECT_EQ(node->name, nullptr);
    if (c.extension != nullptr)
      EXPECT_STREQ(node->extension, c.extension);
    else
      EXPECT_EQ(node->extension, nullptr);
    // The node keeps the type it was asked for, even 99999, whose MIME text comes from row 0.
    EXPECT_EQ(node->data_type, c.type);
    EXPECT_EQ(node->data_subtype, c.subtype);
    EXPECT_EQ(node->object_word, 0);
  }
  EXPECT_NE(sctrl_scan_add_object_info(result_, nullptr, "pdf", 1, 0, nullptr), nullptr) << "no place for it";

  // Eight cases and the call above make nine nodes; with the cap set to that count the very next
  // one is refused.
  sctrl_object_info_count = result_->nr_object_info;
  EXPECT_EQ(sctrl_scan_add_object_info(result_, "x", "doc", 1, 0, nullptr), nullptr);
  sctrl_object_info_count = 0;
  orvd_scan_result *other = orvd_event_new_scan_result();
  EXPECT_EQ(sctrl_scan_add_object_info(other, nullptr, nullptr, 1, 0, nullptr), nullptr);
  EXPECT_EQ(other->object_info_head, nullptr);
  orvd_event_free_scan_result(other);
}

TEST_F(ResultListsTest, ErrorInfoAppendsUpToTheCap) {
  sctrl_error_info_count = 2;
  orvd_scan_error_info *first = sctrl_scan_add_error_info(result_, "read failed", -5);
  orvd_scan_error_info *second = sctrl_scan_add_error_info(result_, nullptr, 3);
  // Refused at the cap with a null return, and the tail checked below is still the second node.
  EXPECT_EQ(sctrl_scan_add_error_info(result_, "dropped", 1), nullptr);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(result_->nr_error_info, 2);
  EXPECT_EQ(result_->error_info_head, first);
  EXPECT_EQ(result_->error_info_tail, second);
  EXPECT_EQ(first->next, second);
  EXPECT_STREQ(first->text, "read failed");
  EXPECT_EQ(first->status, -5);
  EXPECT_EQ(second->text, nullptr);
  EXPECT_EQ(second->status, 3);
}

// The extension is lower-cased, framed in semicolons and searched for as text in the list. So "do"
// becomes ";do;", which ";doc;dot;" does not contain, and an empty extension becomes ";;", which
// is found only in a list holding just that. "*" has no special meaning here.
TEST(SctrlExtInList, Table) {
  const std::string long_ext(70, 'e');
  // Framed, the 70 characters make 72, and the cut to 63 leaves the semicolon and 62 letters
  // without a closing semicolon. That is how this list begins, so it matches although the list
  // goes on with "xyz".
  const std::string list_with_cut = ";" + long_ext.substr(0, 62) + "xyz;";
  const struct {
    const char *list;
    const char *extension;
    int expected;
  } cases[] = {
      {";doc;dot;", "doc", 1},
      {";doc;dot;", "DOT", 1},
      {";doc;dot;", "do", 0},
      {";DOC;", "doc", 0},  // the list is not lower-cased
      {"*", "doc", 0},
      {";doc;", "", 0},
      {";;", "", 1},
      {list_with_cut.c_str(), long_ext.c_str(), 1},  // the frame is cut to 63 characters
      {nullptr, "doc", 0},
      {";doc;", nullptr, 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(sctrl_ext_in_list(c.list, c.extension), c.expected)
        << (c.list ? c.list : "NULL") << " / " << (c.extension ? c.extension : "NULL");
}

}  // namespace
