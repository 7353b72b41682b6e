// The XSLT step and the callbacks through which a transformation's output
// would be lexed, fed directly.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "sapscan.h"
#include "scan_lexers.h"
#include "scan_test_support.h"

namespace {

// Builds a root context and a sub-context below it. The record handed to the callbacks points at
// the sub-context, so the tests read the effects there.
class XsltRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = scan_new_ctx(nullptr, SCAN_ROOT_BUF_MAX, 0);
    ASSERT_NE(root_, nullptr);
    child_ = scan_new_ctx(root_, SCAN_SUB_BUF, 0);
    ASSERT_NE(child_, nullptr);
    record_ = {child_, 0};
  }
  void TearDown() override {
    // Released in the reverse order of creation, the sub-context before the root it was made
    // under.
    scan_free_ctx(child_);
    scan_free_ctx(root_);
  }
  int feed(const std::string &text) {
    return scan_html_xslt_result(text.data(), static_cast<int>(text.size()), &record_);
  }
  scan_ctx *root_ = nullptr, *child_ = nullptr;
  xslt_scan_record record_{};
};

}  // namespace

TEST_F(XsltRecord, ActiveOutputMarksTheContextOnceAndReturnsTheLength) {
  // The return value is the number of bytes taken, here 3 + 5 + 4 = 12.
  EXPECT_EQ(feed("<p>hello</p>"), 12);
  EXPECT_EQ(child_->mask & SCAN_XSLT_HIT, 0u);
  EXPECT_EQ(feed("<b onclick=x>"), 13);
  EXPECT_NE(child_->mask & SCAN_XSLT_HIT, 0u);
  const uint64_t seen = child_->position;
  EXPECT_EQ(feed("<script>"), 8);  // a marked context takes nothing more
  EXPECT_EQ(child_->position, seen);
}

TEST_F(XsltRecord, LongOutputIsLexedInChunksToItsEnd) {
  // 12096 + 100 letters and the 8 of the tag make 12204 bytes. The tag lies in the last chunk, so
  // it is found only if the lexing goes on to the end.
  std::string text(3 * 4032 + 100, 'a');
  text += "<script>";
  std::vector<int> chunks;
  {
    LogCapture capture;
    // The chunk sizes are read from notice lines, which have to be switched on to be logged.
    orvd_log_mask |= 1 << ORVD_LOG_NOTICE;
    EXPECT_EQ(feed(text), static_cast<int>(text.size()));
    for (const std::string &line : capture.messages()) {
      const size_t at = line.find("scan_next_buf(");
      int chunk = 0;
      if (at != std::string::npos && line.find("): doing @") != std::string::npos &&
          sscanf(line.c_str() + at, "scan_next_buf(%d)", &chunk) == 1)
        chunks.push_back(chunk);
    }
  }
  EXPECT_NE(child_->mask & SCAN_XSLT_HIT, 0u);
  // Three full chunks take 12096 bytes, leaving 100 letters and the tag, 108 in all.
  EXPECT_EQ(chunks, (std::vector<int>{4032, 4032, 4032, 108}));
}

TEST_F(XsltRecord, FinalCallbackLexesNothingMore) {
  feed("<scr");  // undecided until more comes
  const uint64_t seen = child_->position;
  scan_html_xslt_result_final(&record_);
  EXPECT_EQ(child_->mask & SCAN_XSLT_HIT, 0u);
  EXPECT_EQ(child_->position, seen);
  scan_html_xslt_result_final(nullptr);  // no record: nothing happens
}

TEST(XsltStep, TheHookTransformsNothingAndTheSubContextIsFreed) {
  scan_ctx *root = scan_new_ctx(nullptr, SCAN_ROOT_BUF_MAX, 0);
  ASSERT_NE(root, nullptr);
  root->path = "/tmp/doc.xml";
  for (const char *reference : {"style.xsl", "#"}) {
    // A heap copy, because it is released with free below. The pointer and length are then
    // cleared, so that neither the next call nor scan_free_ctx meets freed text.
    root->collected = strdup(reference);
    root->collected_len = static_cast<uint32_t>(strlen(reference));
    EXPECT_EQ(scan_html_xslt(root, 0), 0) << reference;
    EXPECT_EQ(root->child, nullptr);
    // Back to the root alone: a sub-context made for the step must have been released and taken
    // off the count.
    EXPECT_EQ(root->ctx_count, 1);
    free(root->collected);
    root->collected = nullptr;
    root->collected_len = 0;
  }
  EXPECT_EQ(scan_html_xslt(root, 0), 0);  // no reference
  scan_free_ctx(root);
}
