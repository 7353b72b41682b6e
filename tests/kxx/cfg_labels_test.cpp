/*
 * Checks the labels that stand for jump targets until kxc_fix_subops replaces them with record
 * positions. A label is taken first, may be jumped to before its target is known, and must be set
 * before the resolving pass. Instruction labels and type program labels draw their numbers from
 * one counter, but type targets go into a map of their own.
 */
#include <gtest/gtest.h>

#include "cfg_labels.h"
#include "code_fixture.h"
#include "kxc.h"

// An if directly inside an if opens both at the same instruction count;
// each keeps its own label and its jumps reach its own end.
TEST(KxcLabels, ConstructsOpenedAtTheSameCountKeepTheirOwnTargets) {
  CodeState s;
  pinfo *p = s.p;
  const int32_t opened_at = p->subops.count;
  const int32_t outer = kxc_label_new(p);
  const int32_t inner = kxc_label_new(p);
  EXPECT_NE(outer, inner);
  EXPECT_EQ(opened_at, p->subops.count);  // taking a label appends nothing

  // Position 0 is already occupied, so this add is record 1 and the inner jump is record 2. That
  // puts inner_end at 4, which is the outer jump itself, and outer_end at 7.
  s.assemble("add r1 1");
  kxc_label_jump(p, inner);  // the inner else
  s.assemble("add r1 2");
  const int32_t inner_end = p->subops.count;
  kxc_label_jump(p, outer);  // the outer else
  s.assemble("add r1 3; add r1 4");
  const int32_t outer_end = p->subops.count;
  EXPECT_EQ(kxc_label_set(p, inner, inner_end), 0);
  EXPECT_EQ(kxc_label_set(p, outer, outer_end), 0);
  EXPECT_EQ(kxc_label_set(p, outer, 99), -1);  // the first target stays

  testing::internal::CaptureStderr();
  kxc_fix_subops(p);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  const kxx_subop *ops = static_cast<const kxx_subop *>(p->subops.items);
  EXPECT_EQ(ops[2].opcode, KXC_OP_JUMP);
  EXPECT_EQ(ops[2].a, uint32_t(inner_end));
  EXPECT_EQ(ops[4].opcode, KXC_OP_JUMP);
  EXPECT_EQ(ops[4].a, uint32_t(outer_end));
  EXPECT_EQ(p->error_count, 0);
}

TEST(KxcLabels, TypeProgramLabelsComeFromTheSameCounter) {
  CodeState s;
  pinfo *p = s.p;
  const int32_t code = kxc_label_new(p);
  const int32_t try_label = kxc_label_new(p);
  const int32_t while_label = kxc_label_new(p);
  // Two labels may share a position, here 10. Setting one of them again returns -1 and keeps the
  // first target.
  EXPECT_EQ(kxc_type_label_set(p, try_label, 10), 0);
  EXPECT_EQ(kxc_type_label_set(p, while_label, 10), 0);
  EXPECT_EQ(kxc_type_label_set(p, try_label, 11), -1);
  EXPECT_EQ(imap_find(p->type_labels, try_label), 10);
  EXPECT_EQ(imap_find(p->type_labels, while_label), 10);
  // A label without a target is found as -1, the same answer as for an unknown key.
  EXPECT_EQ(imap_find(p->type_labels, code), -1);
  EXPECT_LT(code, try_label);
}

TEST(KxcLabels, AnUnknownLabelIsAFixupError) {
  CodeState s;
  // The label is taken and jumped to but gets no target, so the resolving pass cannot fill in the
  // operand and reports both the label and the record left behind.
  kxc_label_jump(s.p, kxc_label_new(s.p));
  testing::internal::CaptureStderr();
  kxc_fix_subops(s.p);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "0: error: internal symbol fixup error\n0: error: internal consistency error on opcode 66\n\n");
}
