// Contexts and forks: limits, clones, buffer growth, freeing whole trees.
#include "scan_test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

using namespace scan_test;

extern "C" void bt_test_alloc_fail(long successes, long failures);

TEST(ScanContext, SizesAndTheContextLimit) {
  EXPECT_EQ(scan_new_ctx(nullptr, 64, 0), nullptr);
  EXPECT_EQ(scan_new_ctx(nullptr, 10, 0), nullptr);
  scan_ctx *root = scan_new_ctx(nullptr, 65, 0);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->root, root);
  EXPECT_EQ(root->ctx_count, 1);
  EXPECT_EQ(root->sniffed_encoding, -1);
  EXPECT_EQ(root->data, root->buf + 64);
  EXPECT_EQ(root->data_cap, root->buf + 65);
  EXPECT_EQ(root->behind, root->data);
  EXPECT_EQ(scan_new_ctx(root, 64, 0), nullptr);
  // The root and 63 more contexts; the 65th is refused.
  std::vector<scan_ctx *> children;
  scan_ctx *parent = root;
  for (int i = 0; i < 63; ++i) {
    scan_ctx *child = scan_new_ctx(parent, 128, 0);
    ASSERT_NE(child, nullptr) << i;
    parent->child = child;
    parent = child;
  }
  EXPECT_EQ(root->ctx_count, 64);
  EXPECT_EQ(parent->depth, 63);
  EXPECT_EQ(scan_new_ctx(parent, 128, 0), nullptr);
  EXPECT_EQ(scan_new_fork(root, 0, pre_scan_copy, nullptr), nullptr);
  scan_free_ctx(root->child);  // frees the whole chain below the root
  root->child = nullptr;
  EXPECT_EQ(root->ctx_count, 1);
  scan_free_ctx(root);
}

TEST(ScanContext, ClonesCopyTheStateAndTheChild) {
  scan_ctx *root = scan_new_ctx(nullptr, 256, 0);
  root->mask = SCAN_IE_MODE | SCAN_IGNORED_BLOCK | SCAN_BIT(3) | SCAN_FINAL;
  root->state = 9;
  root->pending_value = 77;
  root->tag_id = 16;
  root->ignored_tag_id = 33;
  root->child = scan_new_ctx(root, 128, 0);
  root->child->state = 4;
  root->child->mask = SCAN_BIT(5);
  root->child->tag_id = 3;

  scan_ctx *fresh = scan_new_ctx(root, 128, 0);
  EXPECT_EQ(fresh->mask, SCAN_IE_MODE | SCAN_IGNORED_BLOCK);
  EXPECT_EQ(fresh->state, 0u);
  EXPECT_EQ(fresh->ignored_tag_id, 33u);
  EXPECT_EQ(fresh->child, nullptr);
  EXPECT_EQ(fresh->parent, root);
  EXPECT_EQ(fresh->depth, 1);

  scan_fork *fork = scan_new_fork(root, 1, pre_scan_copy, nullptr);
  ASSERT_NE(fork, nullptr);
  scan_ctx *clone = fork->ctx;
  EXPECT_EQ(clone->mask, root->mask);
  EXPECT_EQ(clone->state, 9u);
  EXPECT_EQ(clone->pending_value, 77u);
  EXPECT_EQ(clone->tag_id, 16);
  EXPECT_EQ(clone->ignored_tag_id, 33u);
  ASSERT_NE(clone->child, nullptr);
  EXPECT_EQ(clone->child->state, 4u);
  EXPECT_EQ(clone->child->mask, SCAN_BIT(5));
  EXPECT_EQ(clone->child->tag_id, 3);
  EXPECT_EQ(clone->child->parent, clone);
  EXPECT_EQ(root->ctx_count, 5);
  scan_push_fork(root, fork);
  scan_free_ctx(fresh);
  EXPECT_EQ(root->ctx_count, 4);
  scan_free_ctx(root);  // child, fork and the fork's child with it
}

TEST(ScanContext, AllocationFailuresLeaveNothingBehind) {
  scan_ctx *root = scan_new_ctx(nullptr, 256, 0);
  root->child = scan_new_ctx(root, 128, 0);
  for (long k = 0; k < 6; ++k) {
    bt_test_alloc_fail(k, 1);
    scan_fork *fork = scan_new_fork(root, 1, pre_scan_copy, nullptr);
    bt_test_alloc_fail(-1, 0);
    if (k < 5) {
      EXPECT_EQ(fork, nullptr) << k;  // record, context, buffer, child, child buffer
      EXPECT_EQ(root->ctx_count, 2) << k;
    } else {
      ASSERT_NE(fork, nullptr);
      scan_free_fork(fork);
    }
  }
  // A failed growth leaves the context as it was.
  unsigned char *data = root->data;
  bt_test_alloc_fail(0, 1);
  EXPECT_EQ(scan_increase_buf(root, 100), -12);
  bt_test_alloc_fail(-1, 0);
  EXPECT_EQ(root->data, data);
  EXPECT_EQ(root->buf_size, 256u);
  root->data_end = root->data + 10;
  memcpy(root->data, "0123456789", 10);
  ASSERT_EQ(scan_increase_buf(root, 100), 0);
  EXPECT_EQ(root->buf_size, 356u);
  EXPECT_EQ(root->data_cap - root->buf, 356);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(root->data), root->data_end - root->data), "0123456789");
  scan_free_ctx(root);
}

// Ended forks leave their blocks to the scan for the next ones: those must
// start as new, and the context limit counts only live ones.
TEST(ScanContext, ForksMadeAfterOthersEndedStartAsNew) {
  scan_ctx *root = scan_new_ctx(nullptr, 256, 0);
  for (int round = 0; round < 3; ++round) {
    std::vector<scan_fork *> forks;
    for (int i = 0; i < 63; ++i) {
      scan_fork *fork = scan_new_fork(root, 0, pre_scan_copy, nullptr);
      ASSERT_NE(fork, nullptr) << round << " " << i;
      scan_ctx *ctx = fork->ctx;
      EXPECT_EQ(ctx->state, 0u);
      EXPECT_EQ(ctx->mask, 0u);
      EXPECT_EQ(ctx->position, 0u);
      EXPECT_EQ(ctx->forks, nullptr);
      EXPECT_EQ(ctx->child, nullptr);
      EXPECT_EQ(ctx->buf_size, static_cast<uint32_t>(SCAN_SUB_BUF));
      EXPECT_EQ(ctx->data_end, ctx->data);
      EXPECT_EQ(std::string(reinterpret_cast<char *>(ctx->buf), SCAN_SUB_BUF), std::string(SCAN_SUB_BUF, '\0'));
      EXPECT_EQ(fork->backlog, 0);
      // Leave traces for the fork that gets these blocks next.
      ctx->state = 7;
      ctx->mask = SCAN_DEAD;
      ctx->position = 99;
      memset(ctx->buf, 'x', SCAN_SUB_BUF);
      fork->backlog = 5;
      forks.push_back(fork);
    }
    EXPECT_EQ(root->ctx_count, 64);
    EXPECT_EQ(scan_new_fork(root, 0, pre_scan_copy, nullptr), nullptr);
    // One grown buffer among them goes back to the heap, not to the next fork.
    ASSERT_EQ(scan_increase_buf(forks[0]->ctx, 100), 0);
    for (scan_fork *fork : forks) scan_free_fork(fork);
    EXPECT_EQ(root->ctx_count, 1);
  }
  scan_free_ctx(root);
}

// A thread keeps a scan's blocks for its next scan: its root record and
// block, fork records, contexts and first blocks come back as new, and the
// test hook still meets every allocation that could fail.
TEST(ScanContext, ScansOnOneThreadTakeTheBlocksOfTheLastAsNew) {
  scan_ctx *root = scan_new_ctx(nullptr, SCAN_ROOT_BUF_MAX, 0);
  ASSERT_NE(root, nullptr);
  scan_fork *fork = scan_new_fork(root, 0, pre_scan_copy, nullptr);
  ASSERT_NE(fork, nullptr);
  scan_push_fork(root, fork);
  unsigned char *buf = root->buf, *fork_buf = fork->ctx->buf;
  root->state = 7;
  root->mask = SCAN_DEAD;
  memset(root->buf, 'x', SCAN_ROOT_BUF_MAX);
  memset(fork->ctx->buf, 'x', SCAN_SUB_BUF);
  scan_free_ctx(root);
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_TRUE(__asan_address_is_poisoned(buf));
  EXPECT_TRUE(__asan_address_is_poisoned(buf + SCAN_ROOT_BUF_MAX - 1));
  EXPECT_TRUE(__asan_address_is_poisoned(&root->state));
  EXPECT_TRUE(__asan_address_is_poisoned(&fork->handler));
#endif
  for (long fail_at : {0L, 1L}) {  // the root's record, its block
    bt_test_alloc_fail(fail_at, 1);
    EXPECT_EQ(scan_new_ctx(nullptr, SCAN_ROOT_BUF_MAX, 0), nullptr) << fail_at;
    bt_test_alloc_fail(-1, 0);
  }
  scan_ctx *again = scan_new_ctx(nullptr, SCAN_ROOT_BUF_MAX, 0);
  ASSERT_EQ(again, root);
  EXPECT_EQ(again->buf, buf);
  EXPECT_EQ(again->root, again);
  EXPECT_EQ(again->ctx_count, 1);
  EXPECT_EQ(again->state, 0u);
  EXPECT_EQ(again->mask, 0u);
  EXPECT_EQ(again->forks, nullptr);
  EXPECT_EQ(again->data, again->buf + SCAN_BEHIND);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(again->buf), SCAN_ROOT_BUF_MAX),
            std::string(SCAN_ROOT_BUF_MAX, '\0'));
  scan_fork *fork_again = scan_new_fork(again, 0, pre_scan_copy, nullptr);
  ASSERT_EQ(fork_again, fork);
  EXPECT_EQ(fork_again->ctx->buf, fork_buf);
  EXPECT_EQ(fork_again->ctx->parent, again);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(fork_again->ctx->buf), SCAN_SUB_BUF),
            std::string(SCAN_SUB_BUF, '\0'));
  scan_push_fork(again, fork_again);
  // A root inside another on the same thread makes its own blocks.
  scan_ctx *inner = scan_new_ctx(nullptr, SCAN_ROOT_BUF_MAX, 0);
  ASSERT_NE(inner, nullptr);
  EXPECT_NE(inner, again);
  EXPECT_NE(inner->buf, again->buf);
  scan_free_ctx(inner);
  scan_free_ctx(again);
}

#if defined(__SANITIZE_ADDRESS__)
// A kept block stays out of bounds for the sanitizer until it is handed out
// again, so a use after the end of a fork is still caught.
TEST(ScanContext, KeptBlocksAreUnreachableUntilReused) {
  scan_ctx *root = scan_new_ctx(nullptr, 256, 0);
  scan_fork *fork = scan_new_fork(root, 0, pre_scan_copy, nullptr);
  ASSERT_NE(fork, nullptr);
  scan_ctx *ctx = fork->ctx;
  unsigned char *buf = ctx->buf;
  scan_free_fork(fork);
  EXPECT_TRUE(__asan_address_is_poisoned(&fork->handler));
  EXPECT_TRUE(__asan_address_is_poisoned(&ctx->state));
  EXPECT_TRUE(__asan_address_is_poisoned(buf + SCAN_SUB_BUF - 1));
  scan_fork *again = scan_new_fork(root, 0, pre_scan_copy, nullptr);
  ASSERT_EQ(again, fork);
  EXPECT_FALSE(__asan_address_is_poisoned(&again->ctx->state));
  EXPECT_FALSE(__asan_address_is_poisoned(again->ctx->buf + SCAN_SUB_BUF - 1));
  scan_free_fork(again);
  scan_free_ctx(root);
}
#endif

TEST(ScanContext, CharacterTests) {
  const unsigned char le[] = {'a', 0, 'a', 1}, be[] = {0, 'Z', 1, 'Z'};
  EXPECT_EQ(scan_is_letter(le, 1), 1);
  EXPECT_EQ(scan_is_letter(le + 2, 1), 0);
  EXPECT_EQ(scan_is_letter(be, 2), 1);
  EXPECT_EQ(scan_is_letter(be + 2, 2), 0);
  EXPECT_EQ(scan_is_char(le, 'a', 1), 1);
  EXPECT_EQ(scan_is_char(le, 'a', 0), 1);
  EXPECT_EQ(scan_is_char(le + 2, 'a', 1), 0);
  EXPECT_EQ(scan_is_char(be, 'Z', 2), 1);
  EXPECT_EQ(scan_is_letter(reinterpret_cast<const unsigned char *>("1"), 0), 0);
}
