// The outer handler of text and binary scans: forks made, fed, judged and
// destroyed, on a context tree lexed buffer by buffer; the fixture table
// from many threads at once.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "evasion_sheet.h"
#include "html_fixture_table.h"
#include "scan_lexers.h"
#include "scan_test_support.h"

using namespace scan_test;

namespace {

// A root context lexed by the outer handler, fed piece by piece.
class Tree {
 public:
  Tree() : root_(scan_new_ctx(nullptr, SCAN_ROOT_BUF_MAX, 0)) {}
  ~Tree() { scan_free_ctx(root_); }
  Tree(const Tree &) = delete;
  Tree &operator=(const Tree &) = delete;
  int feed(const std::string &bytes, bool final = false) {
    EXPECT_LE(bytes.size(), static_cast<size_t>(root_->data_cap - root_->data_end));
    memcpy(root_->data_end, bytes.data(), bytes.size());
    root_->data_end += bytes.size();
    root_->position += bytes.size();
    if (final) root_->mask |= SCAN_FINAL;
    return scan_buf(root_, scan_bin_buf_for_active_content, 0);
  }
  scan_ctx *root() const { return root_; }
  scan_fork *fork_of(int kind) const {
    for (scan_fork *fork = root_->forks; fork; fork = fork->next)
      if (fork->ctx->kind == kind) return fork;
    return nullptr;
  }

 private:
  scan_ctx *root_;
};

}  // namespace

TEST(ForkedReadings, OpenQuoteHitIsDeferredAndClearedWhenTheQuoteCloses) {
  Tree tree;
  EXPECT_LE(tree.feed("<a title=\"x><script>"), 0);
  EXPECT_EQ(tree.root()->matched[1], 1);
  EXPECT_EQ(tree.fork_of(FORK_OPEN_QUOTE), nullptr);
  EXPECT_EQ(tree.root()->mask & SCAN_FORK_OPEN_QUOTE, 0u);
  EXPECT_EQ(scan_eval_ctx(tree.root()), 1);
  EXPECT_LE(tree.feed("\">"), 0);
  EXPECT_EQ(tree.root()->matched[1], 0);
  EXPECT_EQ(scan_eval_ctx(tree.root()), 0);
}

// A quoted value that the call after its opening closes needs no open-quote
// fork, yet counts as one while it is open; one the buffer leaves open gets
// its fork, which reads what follows.
TEST(ForkedReadings, QuoteClosedByTheNextCallMakesNoForkButCountsUntilThen) {
  Tree tree;
  EXPECT_LE(tree.feed("<p>"), 0);
  const unsigned before = tree.root()->ctx_count;
  EXPECT_LE(tree.feed("<a title=\"x\" id='y'>"), 0);
  EXPECT_EQ(tree.fork_of(FORK_OPEN_QUOTE), nullptr);
  EXPECT_EQ(tree.root()->mask & SCAN_FORK_OPEN_QUOTE, 0u);
  EXPECT_EQ(tree.root()->ctx_count, before);
  EXPECT_LE(tree.feed("<a title=\""), 0);
  EXPECT_NE(tree.root()->mask & SCAN_FORK_OPEN_QUOTE, 0u);
  EXPECT_EQ(tree.root()->ctx_count, before + 1);
  EXPECT_LE(tree.feed("x> "), 0);
  ASSERT_NE(tree.fork_of(FORK_OPEN_QUOTE), nullptr);
  EXPECT_EQ(tree.root()->ctx_count, before + 1);
  EXPECT_LE(tree.feed("<script>"), 0);
  EXPECT_EQ(scan_eval_ctx(tree.root()), 1);
}

TEST(ForkedReadings, FinalReachesEveryForkWhenTheWholeBufferIsConsumed) {
  Tree tree;
  EXPECT_LE(tree.feed("<p>text <!x> more", true), 0);
  ASSERT_NE(tree.fork_of(FORK_SERVER_SCRIPT), nullptr);
  ASSERT_NE(tree.fork_of(FORK_IE_MODE), nullptr);
  for (scan_fork *fork = tree.root()->forks; fork; fork = fork->next)
    EXPECT_NE(fork->ctx->mask & SCAN_FINAL, 0u) << int(fork->ctx->kind);
}

TEST(ForkedReadings, DestroyedIeForkLetsALaterConstructForkAgain) {
  Tree tree;
  EXPECT_LE(tree.feed("<!x>"), 0);
  scan_fork *first = tree.fork_of(FORK_IE_MODE);
  ASSERT_NE(first, nullptr);
  first->ctx->mask |= SCAN_DEAD;
  EXPECT_LE(tree.feed("text "), 0);
  EXPECT_EQ(tree.fork_of(FORK_IE_MODE), nullptr);
  EXPECT_EQ(tree.root()->mask & SCAN_FORK_IE_MODE, 0u);
  EXPECT_LE(tree.feed("<!y>"), 0);
  EXPECT_NE(tree.fork_of(FORK_IE_MODE), nullptr);
  EXPECT_NE(tree.root()->mask & SCAN_FORK_IE_MODE, 0u);
}

TEST(ForkedReadings, ForkThatCannotGoBackFarEnoughIsEnded) {
  Tree tree;
  EXPECT_LE(tree.feed("<p> "), 0);
  scan_fork *server = tree.fork_of(FORK_SERVER_SCRIPT);
  ASSERT_NE(server, nullptr);
  server->backlog = 1000;
  EXPECT_LE(tree.feed("abc"), 0);
  EXPECT_NE(server->ctx->mask & SCAN_DEAD, 0u);
  EXPECT_LE(tree.feed("def"), 0);
  EXPECT_EQ(tree.fork_of(FORK_SERVER_SCRIPT), nullptr);
  EXPECT_EQ(tree.root()->mask & SCAN_FORK_SERVER_SCRIPT, 0u);
  // The next "<" of the root asks for a new server-script reading.
  EXPECT_LE(tree.feed("<b>"), 0);
  EXPECT_NE(tree.fork_of(FORK_SERVER_SCRIPT), nullptr);
}

TEST(ForkedReadings, PcdataCommentForkKeepsReadingCharacterData) {
  for (const char *element : {"title", "style"}) {
    Tree tree;
    const std::string doc = std::string("<") + element + "><!--</" + element + ">";
    EXPECT_LE(tree.feed(doc + "x"), 0) << element;
    scan_fork *fork = tree.fork_of(FORK_PCDATA_COMMENT);
    ASSERT_NE(fork, nullptr) << element;
    EXPECT_EQ(fork->ctx->state, 9u) << element;  // still inside the element
    EXPECT_NE(fork->ctx->mask & SCAN_PCDATA_COMMENT, 0u) << element;
    EXPECT_EQ(tree.root()->state, 0u) << element;  // the root ended the element
    EXPECT_EQ(tree.root()->tag_id, 0) << element;
  }
}

TEST(ForkedReadings, ForkThatCannotBeMadeIsReadOnWithout) {
  Tree tree;
  tree.root()->ctx_count = SCAN_MAX_CONTEXTS;  // the limit is reached
  EXPECT_EQ(tree.feed("<!x><script>"), 1);
  EXPECT_EQ(tree.root()->forks, nullptr);
  EXPECT_NE(tree.root()->mask & SCAN_FORK_IE_MODE, 0u);
  EXPECT_NE(tree.root()->mask & SCAN_FORK_REFUSED, 0u);
  EXPECT_EQ(tree.root()->mask & SCAN_DEAD, 0u);
}

TEST(ForkedReadings, SubContextHtmlNeverForksAndReadsOn) {
  Tree tree;
  scan_ctx *sub = scan_new_ctx(tree.root(), SCAN_SUB_BUF, 0);
  ASSERT_NE(sub, nullptr);
  const std::string doc = "<!doctype html><p\x0b id=\"1\"><!--x--><script>";
  int result = 0;
  sub->mask |= SCAN_FINAL;
  scan_next_buf(sub, pre_scan_copy, scan_html_buf_for_active_content,
                reinterpret_cast<const unsigned char *>(doc.data()), doc.size(), 0, 0, 0, &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(sub->forks, nullptr);
  EXPECT_NE(sub->mask & SCAN_FORK_REFUSED, 0u);
  EXPECT_NE(sub->mask & SCAN_FORK_OPEN_QUOTE, 0u);  // the quote asked too, and was read on
  EXPECT_EQ(sub->mask & SCAN_DEAD, 0u);
  scan_free_ctx(sub);
}

// Independent conditional blocks, one after another: the readings they make
// stay few, so the attributes after the run still get their sub-contexts.
TEST(ForkedReadings, RunOfConditionalBlocksKeepsFewContexts) {
  const char *const blocks[] = {"<!--[if lt IE 9]><p class=a>x</p><![endif]-->",
                                "<![if !IE]><p class=a>x</p><![endif]>",
                                "<!--[if IE]><p>x</p><![endif]--><![if !IE]><b>y</b><![endif]>"};
  for (const char *block : blocks) {
    Tree tree;
    EXPECT_LE(tree.feed("<!doctype html>"), 0);
    unsigned most = 0;
    for (int i = 0; i < 40; ++i) {
      EXPECT_LE(tree.feed(block), 0) << block;
      most = std::max<unsigned>(most, tree.root()->ctx_count);
    }
    EXPECT_LE(most, 8u) << block;
    EXPECT_EQ(tree.feed("<iframe srcdoc='&lt;script&gt;'>"), 1) << block;
  }
}

TEST(ForkedReadings, RevealedReadingRevealsLaterBlocksWithoutForking) {
  Tree tree;
  EXPECT_LE(tree.feed("<!doctype html><!--[if IE]>a<![endif]--><!--[if IE]>"), 0);
  scan_fork *ie = tree.fork_of(FORK_IE_MODE);
  ASSERT_NE(ie, nullptr);
  int revealed = 0;
  for (scan_fork *fork = ie->ctx->forks; fork; fork = fork->next) {
    if (fork->ctx->kind != FORK_COND_HIDDEN) continue;
    ++revealed;
    EXPECT_EQ(fork->ctx->forks, nullptr);
  }
  EXPECT_EQ(revealed, 1);
  EXPECT_NE(ie->ctx->mask & SCAN_FORK_COND_HIDDEN, 0u);
  // The revealed reading reads the second block's content as markup.
  EXPECT_EQ(tree.feed("<script>x<![endif]-->"), 1);
}

// A clone takes its parent's fork bits; the IE reading of a root still opens
// a comment reading of its own.
TEST(ForkedReadings, CloneTakesItsParentsForkBits) {
  Tree tree;
  EXPECT_LE(tree.feed("<p title=\"a\x0b\"><!-- x --!>"), 0);
  scan_fork *ie = tree.fork_of(FORK_IE_MODE);
  ASSERT_NE(ie, nullptr);
  EXPECT_NE(tree.root()->mask & SCAN_FORK_OPEN_ML_COMMENT, 0u);
  EXPECT_NE(ie->ctx->mask & SCAN_FORK_SERVER_SCRIPT, 0u);
  EXPECT_EQ(ie->ctx->mask & SCAN_FORK_OPEN_ML_COMMENT, 0u);
}

// A sub-context refuses every fork and reads on in the normal reading, so what
// follows a construct asking for another reading is found at any read unit;
// what only that other reading would see stays unseen there.
TEST(TextScan, SubContextReadsOnPastForkRequestsAtEveryReadUnit) {
  const struct {
    const char *doc;
    int want;
  } cases[] = {
      {"<iframe srcdoc=\"&lt;p&gt;&lt;!x&gt;&lt;b &#11;onclick=1&gt;&lt;script&gt;\"></iframe>", 1},
      {"<iframe srcdoc='&lt;p title=\"a b\"&gt;&lt;b &#11;x=1&gt;&lt;img onerror=1&gt;'></iframe>", 10},
      {"<iframe srcdoc=\"&lt;!--[if IE]&gt;x&lt;![endif]--&gt;&lt;script&gt;\"></iframe>", 1},
      {"<iframe srcdoc=\"&lt;b &#11;onclick=1&gt;\"></iframe>", 0},
      {"<a href=\"data:text/html;base64,PGIgC29uY2xpY2s9MT48c2NyaXB0Pg==\">", 1},
      {"<a href='data:text/html,%3cp%3e%3c!x%3e%3cb%20%0bonclick=1%3e%3cscript%3e'>", 1},
  };
  for (const auto &c : cases) expect_at_every_read_unit(c.doc, c.want);
}

TEST(TextScan, FixtureTableFromManyThreadsGivesTheSingleThreadAnswers) {
  const std::vector<HtmlFixture> rows = load_html_fixtures(BT_TEST_DATA_DIR "/html_fixtures.tsv");
  ASSERT_GT(rows.size(), 50u);
  std::vector<int> single;
  for (const HtmlFixture &row : rows) {
    single.push_back(scan_text_at(row.doc, 0x7FFFFFFF));
    EXPECT_EQ(single.back(), row.want) << row.doc;
  }
  std::vector<TempFile *> files;
  for (const HtmlFixture &row : rows) files.push_back(new TempFile(row.doc));
  std::vector<int> failures(16, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 10; ++round)
        for (size_t i = 0; i < files.size(); ++i) {
          const Plugin plugin(files[i]->path());
          const int got = sapscan_scan_text(plugin.get(), "fixture", 0, 0);
          failures[t] += (got > 0 ? got : 0) != single[i];
        }
    });
  for (std::thread &t : threads) t.join();
  for (int t = 0; t < 16; ++t) EXPECT_EQ(failures[t], 0) << t;
  for (TempFile *file : files) delete file;
}

// The evasion vectors of the public cheat sheet, each byte made one UTF-16
// unit behind a byte-order mark, give the 8-bit answers in both byte orders.
TEST(TextScan, EvasionVectorsReadAlikeInUtf16) {
  const std::string path = BT_CORPORA_DIR "/owasp-xss-evasion/XSS_Filter_Evasion_Cheat_Sheet.md";
  FILE *file = fopen(path.c_str(), "rb");
  if (!file) GTEST_SKIP() << "no corpus at " << path;
  std::string sheet;
  char chunk[4096];
  for (size_t got; (got = fread(chunk, 1, sizeof chunk, file)) > 0;) sheet.append(chunk, got);
  fclose(file);
  int vectors = 0, found = 0;
  for (const std::string &doc : EvasionVectors(sheet)) {
    std::string le("\xff\xfe", 2), be("\xfe\xff", 2);
    for (const char c : doc) {
      le += std::string{c, '\0'};
      be += std::string{'\0', c};
    }
    ++vectors;
    for (const int unit : {7, 0x7FFFFFFF}) {
      const int want = scan_text_at(doc, unit);
      found += want > 0 && unit == 7;
      EXPECT_EQ(scan_text_at(le, unit, 1), want) << doc << " UTF-16LE, read unit " << unit;
      EXPECT_EQ(scan_text_at(be, unit, 2), want) << doc << " UTF-16BE, read unit " << unit;
    }
  }
  EXPECT_GT(vectors, 50);
  EXPECT_GT(found, 20);
}
