/*
 * Compiles small texts with if and for constructs and checks the instruction records, jump targets
 * and diagnostics they produce. The helper wraps a code fragment in one context, parses it, and
 * then has kxc_fix_subops resolve the labels, so the expected tables hold final record positions
 * and not label numbers. Misplaced clauses are checked on the parse messages alone, without
 * resolving jumps. Each compilation gets a fresh CodeState, because a jump target is an absolute
 * position that depends on the records appended before it.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "code_fixture.h"
#include "kxc.h"

namespace {

using Lines = std::vector<std::string>;
using Ops = std::vector<std::pair<uint16_t, uint32_t>>;  // opcode, operand A

// With the numbers spelled out here rather than taken from kxc.h, a changed opcode number shows up
// as a failing sequence.
enum : uint16_t {
  NOP = 0x00, BRK = 0x01, EQ = 0x02, ADD = 0x0b, JUMP = 0x40, IFTHEN = 0x41,
  FIRST = 0x76, NEXT = 0x77, ENDFOR = 0x78,
};

// Compiles the text of one context and resolves its label jumps.
Ops compile_context(CodeState &s, const std::string &code, Lines *messages = nullptr) {
  Lines said = s.parse("<fset><context id=\"1\" name=\"c\">" + code + "</context></fset>");
  // The resolving step reports on stderr, apart from the parse messages, so its output is captured
  // separately and has to be empty.
  testing::internal::CaptureStderr();
  kxc_fix_subops(s.p);
  std::string fixups = testing::internal::GetCapturedStderr();
  EXPECT_EQ(fixups, "") << code;
  if (messages)
    *messages = said;
  else
    EXPECT_EQ(said, Lines{}) << code;
  Ops ops;
  // Just the opcode and operand A are kept, so register fields and operand B need their own checks
  // on the raw records.
  for (const kxx_subop &op : s.records())
    ops.push_back({op.opcode, op.a});
  return ops;
}

}  // namespace

TEST(KxcControls, IfThenElseifElseAndForGiveTheirRecordSequences) {
  CodeState s(KXC_MODE_TOP, 0);
  Ops got = compile_context(s,
      "<if>eq r1 1\n<then/>add r1 1\n<elseif/>eq r1 2\n<then/>add r1 2\n<else/>add r1 3\n</if>\n"
      "<for map=\"t1\" i=\"r2\" v=\"r3\">add r1 1\n<break/><continue/></for>");
  // An IFTHEN operand is the position taken when the condition fails: 7 is the elseif's EQ and 13
  // the else's ADD. Both JUMPs that close a then clause go to 15, the first record after the if.
  // In the loop, break goes to ENDFOR at 22, continue to NEXT at 20, and the JUMP after NEXT
  // returns to the IFTHEN at 16.
  const Ops want = {
      // Positions count the driver's first BREAK: the if's first record is 1.
      {EQ, 1}, {NOP, 0}, {IFTHEN, 7}, {ADD, 1}, {NOP, 0}, {JUMP, 15},   // if .. then
      {EQ, 2}, {NOP, 0}, {IFTHEN, 13}, {ADD, 2}, {NOP, 0}, {JUMP, 15},  // elseif .. then
      {ADD, 3}, {NOP, 0},                                               // else, the if's end
      {FIRST, 2}, {IFTHEN, 22}, {ADD, 1}, {JUMP, 22}, {JUMP, 20},       // for, break, continue
      {NEXT, 2}, {JUMP, 16}, {ENDFOR, 0}, {BRK, 0}, {BRK, 0},
  };
  EXPECT_EQ(got, want);
  // The raw array still has the driver's BREAK at index 0, so its indexes equal the jump targets
  // above: 15 is FIRST, 20 is NEXT and 22 is ENDFOR.
  const kxx_subop *ops = static_cast<const kxx_subop *>(s.p->subops.items);
  EXPECT_EQ(ops[15].regs, 0x21);  // map register t1 in dst, B is the register v
  EXPECT_EQ(ops[15].b, 3u);
  EXPECT_EQ(ops[20].regs, 0x21);
  EXPECT_EQ(ops[20].b, 3u);
  EXPECT_EQ(ops[22].regs, 0x01);
}

// Constructs opened at the same instruction count jump to their own ends.
TEST(KxcControls, ConstructsOpenedAtTheSameCountJumpToTheirOwnTargets) {
  CodeState s(KXC_MODE_TOP, 0);
  // An if directly inside an if: the outer else leaves past the outer end.
  Ops got = compile_context(s, "<if><if>eq r1 1\n<then/>add r1 1\n</if><then/>add r1 2\n<else/>add r1 3\n</if>");
  // The inner if has no else, so no JUMP closes its then clause, and its failing branch lands on
  // 6, the NOP that ends the outer condition. The outer 11 is the else's ADD, and 13 is the record
  // after the outer end.
  const Ops want = {
      {EQ, 1}, {NOP, 0}, {IFTHEN, 6}, {ADD, 1}, {NOP, 0},  // the inner if
      {NOP, 0}, {IFTHEN, 11}, {ADD, 2}, {NOP, 0}, {JUMP, 13}, {ADD, 3}, {NOP, 0}, {BRK, 0}, {BRK, 0},
  };
  EXPECT_EQ(got, want);

  // An if opening a for: the for's continue and the if's else keep apart.
  CodeState t(KXC_MODE_TOP, 0);
  got = compile_context(t, "<if><for map=\"t1\" i=\"r2\" v=\"r3\"><continue/></for><then/>add r1 2\n"
                           "<else/>add r1 3\n</if>");
  // Both constructs open at position 1. A shared label would mix up the continue, which must reach
  // NEXT at 4, and the else's JUMP, which must reach 14.
  const Ops want_for = {
      {FIRST, 2}, {IFTHEN, 6}, {JUMP, 4}, {NEXT, 2}, {JUMP, 2}, {ENDFOR, 0},
      {NOP, 0}, {IFTHEN, 12}, {ADD, 2}, {NOP, 0}, {JUMP, 14}, {ADD, 3}, {NOP, 0}, {BRK, 0}, {BRK, 0},
  };
  EXPECT_EQ(got, want_for);
}

TEST(KxcControls, MisplacedClausesAreReported) {
  struct {
    const char *code;
    Lines messages;
  } cases[] = {
      {"<then/>", {"1: error: context=\"c\": <then/> not directly inside <if>"}},
      {"<if><then/><then/></if>", {"1: error: context=\"c\": misplaced <then/> clause"}},
      {"<else/>", {"1: error: context=\"c\": else/elsif not directly inside <if>"}},
      {"<if><else/><then/></if>", {"1: error: context=\"c\": else without preceding <then> clause"}},
      {"<if><then/><else/><elseif/></if>", {"1: error: context=\"c\": extraneous else clause"}},
      {"<for map=\"t1\" i=\"r2\"/>",
       {"1: error: context=\"c\": for syntax: <for map=\"tx\" i=\"tx\" v=\"tx\">",
        "1: error: context=\"c\": misplace end of <for> construct"}},
      {"<for map=\"t1\" i=\"r2\" v=\"r3\" x=\"1\"></for>", {"1: error: context=\"c\": unrecognised attribute"}},
      {"<break/>", {"1: error: context=\"c\": <break/continue> not inside <for>"}},
      {"<for map=\"t1\" i=\"r2\" v=\"r3\"><if></if></for>",
       {"1: error: context=\"c\": missing <then> clause", "1: error: context=\"c\": misplace end of <for> construct"}},
      {"<var name=\"g:a\" scope=\"global\"/><var name=\"g:a\" scope=\"global\"/>",
       {"1: error: context=\"c\": variable g:a is not globally unique"}},
      {"<var name=\"b\" scope=\"local\"/>",
       {"1: error: context=\"c\": variable name b is not of form prefix:name",
        "1: error: context=\"c\": variable name b only global scope allowed in sub/context",
        "1: error: context=\"c\": scope=global must be specified for variable b"}},
      {"<var name=\"g:b\"/><var scope=\"global\"/>",
       {"1: error: context=\"c\": scope=global must be specified for variable g:b",
        "1: error: context=\"c\": missing <name> for var"}},
      {"<rule/>", {"1: error: context=\"c\": unrecognised element rule"}},
  };
  // Whole message lists are compared, so a stray follow-up diagnostic fails a case too. A for
  // refused for its syntax gives a second message at its end tag, while one with an unknown
  // attribute still closes normally.
  for (const auto &c : cases) {
    CodeState s(KXC_MODE_TOP, 0);
    EXPECT_EQ(s.parse(std::string("<fset><context id=\"1\" name=\"c\">") + c.code + "</context></fset>"),
              c.messages) << c.code;
  }
  CodeState s(KXC_MODE_TOP, 0);
  s.parse("<fset><context id=\"1\" name=\"c\"><var name=\"g:a\" scope=\"global\"/>"
          "<var name=\"g:b\" scope=\"global\"/></context></fset>");
  // Numbering starts at 0 in order of declaration: g:b comes second and gets 1, with the count at
  // 2.
  EXPECT_EQ(s.p->global_var_count, 2);
  EXPECT_EQ(smap_find(s.p->global_vars, "g:b"), 1);
}
