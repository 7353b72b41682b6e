/*
 * Feeds instruction texts to the assembler and compares the records, messages and string bytes
 * that come out. A large table of cases drives one helper, which builds a compiler state, puts it
 * in the wanted context, defines a few names, assembles the text and compares the results in
 * order. Smaller tests cover register names, the splitting of a text into commands, and the
 * highest jump target. In these cases a failing instruction still yields a record, sometimes a
 * zero one, so the records after it keep their positions.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cfg_asm.h"
#include "code_fixture.h"

namespace {

// The compared part of a kxx_subop. Its zero field is left out here because run() wants it to be 0
// in each record.
struct Rec {
  uint16_t opcode;
  // With register operands, the low four bits number the destination. In the plain operand form a
  // high digit of 1 means that a is a register number: "add r1 5" is 0x01 with a 5, "add r1 r2" is
  // 0x11 with a 2. The table instructions put a further register there instead: "table_get t2 r1
  // r3" gives 0x32.
  uint8_t regs;
  // A number, a register number, a pool offset, the value found for a name, or two values packed
  // together: "copy r1 2 3" gives 3 << 16 | 2, and "strset r1 3 5" gives 3 << 8 | 5.
  uint32_t a;
  // Used by the table instructions and by modinsert with a lexer type. "table_set t1 "k" 5" has
  // the 5 here and the key's pool offset, 1, in a.
  uint32_t b;
};

// The place decides what code may use: "log" is accepted in RULE and an error in CONTEXT, and a
// filter-scoped variable resolves only inside a rule. EVENT_RULE is a rule too, but signal and
// startcount are refused there. INIT_CODE stands outside a rule and runs under a different mode.
enum Where { CONTEXT, RULE, EVENT_RULE, INIT_CODE };

struct Case {
  std::string text;
  std::vector<Rec> records;
  // Whole lines with their prefix, in the order printed. An empty list demands silence, notes
  // included.
  std::vector<std::string> messages;
  Where where;
  std::string pool;  // the byte pool after its first byte, checked when not empty
};

// A byte string that may hold NULs.
template <size_t N> std::string P(const char (&bytes)[N]) { return std::string(bytes, N - 1); }

std::string E(const std::string &message) { return "0: error: " + message; }
std::string N(const std::string &message) { return "0: note: " + message; }

// What an operand holds after a failed name lookup. "flush -1" gives the same bits from a plain
// number.
const uint32_t none = 0xffffffffu;

// Names the later parts of the compiler define, so lookups can succeed.
void define_names(pinfo *p) {
  // The value stored under a name must arrive unchanged in the record: "loadvar r1 http:x" has 3
  // << 16 | 2 in a. Names left out here, such as http:z, serve the failing lookups.
  smap_add(&p->conn_vars, "http:x", 3 << 16 | 2);
  // The 7 matches the number run() passes to in_rule(), so a bare v inside a rule is found as 7:v.
  smap_add(&p->conn_vars, "7:v", 4 << 16 | 1);
  smap_add(&p->global_vars, "g:y", 3);
  smap_add(&p->subs, "s", 12);
  smap_add(&p->types, "http:t", 5);
  smap_add(&p->events, "ev", 1);
  // As d is known, "drule_alloc d" gives 7. p1 and p2 are not, so they get 0x10001 and 0x10002 in
  // order of first use, and p1 keeps its number when repeated.
  smap_add(&p->dynamic_defined, "d", 7);
}

// A failed ASSERT leaves only this function, so a wrong record count ends one case and the others
// still run. c.text is added to the checks because a failure's line number alone would not tell
// which case it was.
void run(const Case &c) {
  // A new state per case, so pool offsets begin at 1 and "pg" counts from 1 whatever the earlier
  // cases did.
  CodeState s(c.where == INIT_CODE ? KXC_MODE_CONTENT_TYPE : KXC_MODE_CODE, 1);
  if (c.where == RULE || c.where == EVENT_RULE)
    CodeState::in_rule(s, 7, 1, c.where == EVENT_RULE);
  // Has to come before assemble(), which looks the names up.
  define_names(s.p);
  std::vector<std::string> messages = s.assemble(c.text);
  EXPECT_EQ(messages, c.messages) << c.text;
  std::vector<kxx_subop> got = s.records();
  // The sizes must agree before the loop uses one index for both lists.
  ASSERT_EQ(got.size(), c.records.size()) << c.text;
  for (size_t i = 0; i < got.size(); ++i) {
    const Rec &want = c.records[i];
    EXPECT_EQ(got[i].opcode, want.opcode) << c.text << " record " << i;
    EXPECT_EQ(got[i].regs, want.regs) << c.text << " record " << i;
    EXPECT_EQ(got[i].zero, 0) << c.text << " record " << i;
    EXPECT_EQ(got[i].a, want.a) << c.text << " record " << i;
    EXPECT_EQ(got[i].b, want.b) << c.text << " record " << i;
  }
  // An empty expectation skips the check; it does not claim an empty pool. The insert of 255
  // letters, for one, stores bytes that are not compared.
  if (!c.pool.empty()) {
    EXPECT_EQ(s.pool(), c.pool) << c.text;
  }
}

}  // namespace

// Negation flips bit 0x80 of the opcode: eq is 0x02 and !eq 0x82, while pgcntne is already 0xa5
// and turns into 0x25 under "!". "!add" still sets the bit but prints an error. A jump stores an
// absolute target, its own index plus 1 plus the count: after nine adds, "jump 3" is record 9 and
// gives 13. lexregion expands into three records, and "!" falls on the last of them.
TEST(KxcAssembler, EveryMnemonicFamilyEncodesAsWritten) {
  // Pool texts end in a NUL: with "hi" at 1, x lands at 4 and s at 6. strload keeps the text as
  // written, then adds a counted copy with the escape resolved, at 7. Edit offsets count from the
  // filter's base: "ab" gets 3, and "cd" gets 6 because a length byte and two letters lie between.
  // Literals such as "\x02" "ab" are split because a hex escape would swallow the hex digits that
  // follow.
  const Case cases[] = {
      // The operand template with register and number operands.
      {"add r1 5", {{0x0b, 0x01, 5, 0}}, {}, CONTEXT, ""},
      {"add r1 r2", {{0x0b, 0x11, 2, 0}}, {}, CONTEXT, ""},
      {"add 5", {{0x0b, 0x00, 5, 0}}, {}, CONTEXT, ""},
      {"sub r1", {{0x0d, 0x11, 1, 0}}, {}, CONTEXT, ""},
      {"eq c2 0x10", {{0x02, 0x0a, 16, 0}}, {}, CONTEXT, ""},
      {"mask b3 010", {{0x03, 0x03, 8, 0}}, {}, CONTEXT, ""},
      {"and r1 2; or r1 2; xor r1 2; mul r1 2; div r1 2; mod r1 2; shiftl r1 2; shiftr r1 2",
       {{0x04, 1, 2, 0}, {0x0e, 1, 2, 0}, {0x0c, 1, 2, 0}, {0x0f, 1, 2, 0},
        {0x10, 1, 2, 0}, {0x11, 1, 2, 0}, {0x12, 1, 2, 0}, {0x13, 1, 2, 0}}, {}, CONTEXT, ""},
      {"gt r1 1; lt r1 1; ugt r1 1; ult r1 1; mgt r1 1; mlt r1 1",
       {{0x05, 1, 1, 0}, {0x06, 1, 1, 0}, {0x07, 1, 1, 0}, {0x08, 1, 1, 0}, {0x09, 1, 1, 0}, {0x0a, 1, 1, 0}},
       {}, CONTEXT, ""},
      // Negation, and a mnemonic without a negated row.
      {"!eq r1 3", {{0x82, 0x01, 3, 0}}, {}, CONTEXT, ""},
      {"!mlt r1 3", {{0x8a, 0x01, 3, 0}}, {}, CONTEXT, ""},
      {"!add r1 3", {{0x8b, 0x01, 3, 0}}, {E("internal op table check failed, instruction add")}, CONTEXT, ""},
      // Loads.
      {"load r2 7; loadimm r2 7; loadimmh r2 7; load1 r2 r3",
       {{0x15, 2, 7, 0}, {0x15, 2, 7, 0}, {0x16, 2, 7, 0}, {0x17, 0x12, 3, 0}}, {}, CONTEXT, ""},
      {"loadbe r1 4 8", {{0x1a, 0x01, 8, 0}}, {}, CONTEXT, ""},
      {"loadle r1 4 8", {{0x1b, 0x01, 8, 0}}, {}, CONTEXT, ""},
      {"loadle r1 2", {{0x19, 0x01, 0, 0}}, {}, CONTEXT, ""},
      {"loadle r1 2 r3", {{0x19, 0x11, 3, 0}}, {}, CONTEXT, ""},
      {"loadbe r1 2 -2", {{0x18, 0x01, 0xfffffffe, 0}}, {}, CONTEXT, ""},
      {"loadbe r1 3", {{0, 0, 0, 0}}, {E("invalid load size")}, CONTEXT, ""},
      // States.
      {"stateset 5", {{0x15, 0, 5, 0}}, {}, CONTEXT, ""},
      {"setstate r3 0x20", {{0x15, 0, 32, 0}}, {}, CONTEXT, ""},
      // Variables: connection, filter-scoped (inside a rule only), global.
      {"loadvar r1 http:x", {{0x1c, 0x01, 3 << 16 | 2, 0}}, {}, CONTEXT, ""},
      {"storevar r1 http:z", {{0x1d, 0x01, none, 0}}, {E("undefined variable name http:z")}, CONTEXT, ""},
      {"loadvar r1 v", {{0x1c, 0x01, none, 0}}, {E("undefined variable name v")}, CONTEXT, ""},
      {"storevar r1 v", {{0x1d, 0x01, 4 << 16 | 1, 0}}, {}, RULE, ""},
      {"gadd r2 g:y", {{0x20, 0x02, 3, 0}}, {}, CONTEXT, ""},
      {"gloadvar r1 g:x; gstorevar r1 g:x",
       {{0x1e, 0x01, none, 0}, {0x1f, 0x01, none, 0}},
       {E("undefined variable name g:x"), E("undefined variable name g:x")}, CONTEXT, ""},
      // Tags.
      {"open 5; close uri; ifopen \"#0\"; !ifopen 3",
       {{0x39, 0, 5, 0}, {0x3a, 0, 2, 0}, {0x3d, 0, 0, 0}, {0xbd, 0, 3, 0}}, {}, CONTEXT, ""},
      // Unquoted, "#0" starts a comment.
      {"ifopen #0", {{0x3d, 0, 0, 0}}, {E("invalid tag name")}, CONTEXT, ""},
      {"open 16; open 0", {{0x39, 0, 0, 0}, {0x39, 0, 0, 0}}, {E("tag out of range"), E("invalid tag name")},
       CONTEXT, ""},
      {"flush -1", {{0x3c, 0, none, 0}}, {}, CONTEXT, ""},
      {"cancel 1; clrcount 2; modscope 3; modremove 4; debug 5; offset r1 6",
       {{0x3b, 0, 1, 0}, {0x32, 0, 2, 0}, {0x48, 0, 3, 0}, {0x47, 0, 4, 0}, {0x70, 0, 5, 0}, {0x72, 1, 6, 0}},
       {}, CONTEXT, ""},
      // Strings.
      {"stralloc r1 5; strfree r1; strtod r1 r2; strtox r1 1; strfmtx r1 1; strfmtd r1 1; strget r1 1;"
       "strtrunk r1 1; strcat r1 r2; strlen r1 1; strnote2 r1 r2",
       {{0x49, 1, 5, 0}, {0x4a, 0x11, 1, 0}, {0x4d, 0x11, 2, 0}, {0x4e, 1, 1, 0}, {0x4f, 1, 1, 0}, {0x50, 1, 1, 0},
        {0x51, 1, 1, 0}, {0x54, 1, 1, 0}, {0x4b, 0x11, 2, 0}, {0x53, 1, 1, 0}, {0x56, 0x11, 2, 0}},
       {}, CONTEXT, ""},
      {"strset r1 3 5; strsubstr r1 1 2", {{0x52, 1, 0x305, 0}, {0x55, 1, 0x102, 0}}, {}, CONTEXT, ""},
      {"strload r1 \"a\\x41\"", {{0x4c, 1, 7, 0}}, {}, CONTEXT, P("a\\x41\0\x02" "aA")},
      {"copy r1 2 3", {{0x2e, 1, 0x30002, 0}}, {}, CONTEXT, ""},
      {"break r1 5; clrdrop 4", {{0x01, 1, 0, 0}, {0x36, 0, 0, 0}}, {}, CONTEXT, ""},
      // Skips and jumps; a zero count is a count by the dst register.
      {"skip 0; skip r3 0; skip r3 4; skip r3 r0",
       {{0x3e, 0x10, 0, 0}, {0x3e, 0x13, 3, 0}, {0x3e, 0x03, 4, 0}, {0x3e, 0x13, 0, 0}}, {}, CONTEXT, ""},
      {"add 1;add 1;add 1;add 1;add 1;add 1;add 1;add 1;add 1;jump 3",
       {{0x0b, 0, 1, 0}, {0x0b, 0, 1, 0}, {0x0b, 0, 1, 0}, {0x0b, 0, 1, 0}, {0x0b, 0, 1, 0},
        {0x0b, 0, 1, 0}, {0x0b, 0, 1, 0}, {0x0b, 0, 1, 0}, {0x0b, 0, 1, 0}, {0x40, 0, 13, 0}},
       {}, CONTEXT, ""},
      {"jump 0; jump -1", {{0x40, 0, 1, 0}, {0x40, 0, 1, 0}},
       {N("invalid non forward jump"), N("invalid non forward jump")}, CONTEXT, ""},
      // Texts, and the opcodes only a filter's rules may use.
      {"log \"hi\"; drop; dropq x; setdrop \"s\"", {{0x37, 0, 1, 0}, {0x33, 0, 0, 0}, {0x34, 0, 4, 0}, {0x35, 0, 6, 0}},
       {}, RULE, P("hi\0x\0s\0")},
      {"dump \"d\"", {{0x71, 0, 1, 0}}, {}, CONTEXT, P("d\0")},
      {"log \"hi\"", {{0x37, 0, 1, 0}}, {E("instruction not allowed in this context")}, CONTEXT, ""},
      {"drop", {{0x33, 0, 0, 0}}, {E("instruction not allowed in this context")}, INIT_CODE, ""},
      {"logr 1", {{0x38, 0, 1, 0}}, {E("instruction not allowed in this context")}, CONTEXT, ""},
      // Counters and page groups.
      {"startcount 4; startcount r2 0", {{0x31, 0, 4, 0}, {0x31, 0x12, 2, 0}}, {}, RULE, ""},
      {"startcount 0", {{0x31, 0x10, 0, 0}},
       {E("cannot use startcount in sub"), E("instruction not allowed in this context")}, CONTEXT, ""},
      {"startcount 1", {{0x31, 0, 1, 0}}, {E("cannot use startcount in sub")}, EVENT_RULE, ""},
      {"counter 5", {{0x45, 0, 5, 0}}, {E("internal op table check failed, instruction counter")}, RULE, ""},
      {"pg; pg", {{0x21, 0, 1, 0}, {0x21, 0, 2, 0}}, {}, RULE, ""},
      {"pg", {{0x21, 0, 0, 0}}, {E("can't use 'pg' in sub, use explicit pgset instead")}, CONTEXT, ""},
      {"pgset r1; pgreset; pgclr 3; pgtest 3; !pgtest 3",
       {{0x21, 0x11, 1, 0}, {0x24, 0, 0, 0}, {0x22, 0, 3, 0}, {0x23, 0, 3, 0}, {0xa3, 0, 3, 0}}, {}, CONTEXT, ""},
      {"pgcnteq 2; pgcntne 2; pgcnteqx 2; !pgcntne 2; !pgcnteqx 1",
       {{0x25, 0, 2, 0}, {0xa5, 0, 2, 0}, {0x26, 0, 2, 0}, {0x25, 0, 2, 0}, {0xa6, 0, 1, 0}}, {}, CONTEXT, ""},
      {"pgnone; pgany; pgall; pgnotall", {{0x25, 0, 0, 0}, {0xa5, 0, 0, 0}, {0x25, 0, 255, 0}, {0xa5, 0, 255, 0}},
       {}, CONTEXT, ""},
      // Subroutines, lexer types and stream modules.
      {"call s; call t", {{0x3f, 0, 12, 0}, {0x3f, 0, none, 0}}, {E("sub name not found")}, CONTEXT, ""},
      {"lex http:t; lex http:u", {{0x43, 0, 5, 0}, {0, 0, 0, 0}}, {E("lex type not defined")}, CONTEXT, ""},
      {"lexregion http:t", {{0x44, 0, 5, 0}, {0x3a, 0, 0, 0}, {0x47, 0, 1, 0}}, {}, CONTEXT, ""},
      {"!lexregion http:t", {{0x44, 0, 5, 0}, {0x3a, 0, 0, 0}, {0xc7, 0, 1, 0}},
       {E("internal op table check failed, instruction lexregion")}, CONTEXT, ""},
      {"lexregion nope", {{0, 0, 0, 0}, {0x3a, 0, 0, 0}, {0x47, 0, 1, 0}}, {E("lex type not defined")}, CONTEXT,
       ""},
      {"modinsert scan 3; modinsert zed; modinsert http:t 4; modinsert r1 uri 2",
       {{0x46, 1, 3, 0}, {0x46, 5, 0, 0}, {0x46, 2, 4, 5}, {0x46, 4, 2, 0}}, {}, CONTEXT, ""},
      {"modinsert top 1", {{0x46, 0, 1, 0}}, {E("unrecognised module/type name")}, CONTEXT, ""},
      {"packet_ip_header_lex x; packet_transport_header_lex http:t", {{0x6d, 0, none, 0}, {0x6c, 0, 5, 0}},
       {E("lex type not defined")}, CONTEXT, ""},
      // Dynamic rules and connection facts.
      {"drule_alloc p1; drule_alloc p2; drule_alloc p1; drule_alloc d",
       {{0x57, 0, 0x10001, 0}, {0x57, 0, 0x10002, 0}, {0x57, 0, 0x10001, 0}, {0x57, 0, 7, 0}}, {}, CONTEXT, ""},
      {"drule_incoming false; drule_incoming yes; drule_proto tcp; drule_proto udp; drule_proto 47",
       {{0x60, 0, 0, 0}, {0x60, 0, 1, 0}, {0x5e, 0, 6, 0}, {0x5e, 0, 17, 0}, {0x5e, 0, 47, 0}}, {}, CONTEXT, ""},
      {"drule_timeout 30; drule_dest_ports r1; drule_dest_ip 1; drule_dest_ip_mask 2; drule_source_ports 3;"
       "drule_source_ip 4; drule_source_ip_mask 5; drule_add",
       {{0x5f, 0, 30, 0}, {0x5d, 0x11, 1, 0}, {0x5a, 0, 1, 0}, {0x5b, 0, 2, 0}, {0x5c, 0, 3, 0}, {0x58, 0, 4, 0},
        {0x59, 0, 5, 0}, {0x61, 0, 0, 0}}, {}, CONTEXT, ""},
      {"connection_proto r1; connection_source_port r1; connection_dest_port r1; connection_source_ip r1;"
       "connection_dest_ip r1",
       {{0x66, 0x11, 1, 0}, {0x62, 0x11, 1, 0}, {0x63, 0x11, 1, 0}, {0x64, 0x11, 1, 0}, {0x65, 0x11, 1, 0}},
       {}, CONTEXT, ""},
      {"packet_ip_proto r2; packet_interface r2; packet_ip_header_len r2; packet_transport_header_len r2;"
       "packet_transport_data_len r2",
       {{0x67, 0x12, 2, 0}, {0x68, 0x12, 2, 0}, {0x69, 0x12, 2, 0}, {0x6a, 0x12, 2, 0}, {0x6b, 0x12, 2, 0}},
       {}, CONTEXT, ""},
      // Events.
      {"signal ev; signal other", {{0x6f, 0, 1, 0}, {0x6f, 0, none, 0}}, {E("event name 'other' not defined")},
       CONTEXT, ""},
      {"signal ev", {{0x6f, 0, 1, 0}}, {E("cannot signal another event from inside an event rule")}, EVENT_RULE,
       ""},
      // Edits: only in a filter's rules, relative to the filter's string base.
      {"replace \"ab\" r2; insert cd 4",
       {{0x2a, 0x10, 3 | 2u << 16, 0}, {0x2c, 0, 6 | 4u << 16, 0}}, {}, RULE, P("ab\0\x02" "ab\x02" "cd")},
      {"delete 3 4; fill 3 r1", {{0x2d, 0, 3 | 4u << 16, 0}, {0x2b, 0x10, 3 | 1u << 16, 0}}, {}, RULE, ""},
      {"insert " + std::string(255, 'a') + " 0; insert x 0",
       {{0x2c, 0, 0, 0}, {0x2c, 0, 256, 0}}, {E("per filter string data limit exceeded")}, RULE, ""},
      {"replace x 1; insert x 1; delete 1 1; fill 1 1; tokcmp",
       {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
       {E("unrecognised instruction"), E("unrecognised instruction"), E("unrecognised instruction"),
        E("unrecognised instruction"), E("unrecognised instruction")}, CONTEXT, ""},
      {"tokcmp a b", {{0, 0, 0, 0}}, {}, RULE, ""},
      // Operand-typed instructions: counts, kinds, the dst register.
      {"table_set t1 \"k\" 5", {{0x74, 0x01, 1, 5}}, {}, CONTEXT, P("k\0")},
      {"table_set r1 \"k\" 5", {{0, 0, 0, 0}}, {E("invalid arg 0 type for table_set")}, CONTEXT, ""},
      {"table_set t1 \"k\" t2", {{0, 0, 0, 0}}, {E("invalid arg 2 type for table_set")}, CONTEXT, ""},
      {"table_set t1 \"k\"", {{0, 0, 0, 0}}, {E("incorrect 2 args for table_set (requires 3)")}, CONTEXT, ""},
      {"table_get t2 r1 r3; table_find t1 \"k\" t2; table_first t1 t2 r3; table_next t1 t2 r3",
       {{0x73, 0x32, 1, 3}, {0x75, 0x21, 1, 2}, {0x76, 0x31, 2, 3}, {0x77, 0x31, 2, 3}}, {}, CONTEXT, ""},
      {"table_get t2 5 r3", {{0, 0, 0, 0}}, {E("invalid arg 1 type for table_get")}, CONTEXT, ""},
      {"packet_debug 3", {{0x6e, 0, 0, 0}}, {E("dst not reg")}, CONTEXT, ""},
      {"packet_debug r2", {{0x6e, 0x02, 0, 0}}, {}, CONTEXT, ""},
      {"packet_debug \"s\"", {{0, 0, 0, 0}}, {E("invalid arg 0 type for packet_debug")}, CONTEXT, ""},
      {"!table_set t1 \"k\" 5; frobnicate 1", {{0, 0, 0, 0}, {0, 0, 0, 0}},
       {E("unrecognised instruction"), E("unrecognised instruction")}, CONTEXT, ""},
  };
  for (const Case &c : cases)
    run(c);
}

// r, b and t count from 0 and c from 8, so c7 is 15. A digit of 8 or 9 still returns a register,
// along with an error: c9 gives 8 + 9 = 17. "r12" and "t1x" have more after the digit and return 0
// with a message, while "rx", "R1" and "x1" are no registers and print nothing.
TEST(KxcAssembler, RegistersFollowTheirTextForms) {
  struct {
    const char *text;
    int is_register;
    int number;
    // Null means that nothing may be printed.
    const char *message;
  } cases[] = {
      {"r0", 1, 0, nullptr},  {"b7", 1, 7, nullptr},  {"c0", 1, 8, nullptr},  {"c7", 1, 15, nullptr},
      {"t3", 1, 3, nullptr},  {"r8", 1, 8, "0: error: invalid register"},
      {"c9", 1, 17, "0: error: invalid register"},
      {"r12", 0, 0, "0: error: invalid register r12"},
      {"t1x", 0, 0, "0: error: invalid register t1x"},
      {"rx", 0, 0, nullptr},  {"R1", 0, 0, nullptr},  {"x1", 0, 0, nullptr},  {"r", 0, 0, nullptr},
  };
  for (const auto &c : cases) {
    CodeState s;
    testing::internal::CaptureStderr();
    // No register has the number -1, so a hit that leaves the variable unwritten fails the
    // comparison.
    int number = -1;
    EXPECT_EQ(isreg(s.p, c.text, &number), c.is_register) << c.text;
    std::vector<std::string> lines = CodeState::split(testing::internal::GetCapturedStderr());
    // The number is compared only for a hit; what a miss leaves in it is not checked.
    if (c.is_register) {
      EXPECT_EQ(number, c.number) << c.text;
    }
    EXPECT_EQ(lines, c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{}) << c.text;
  }

  // r8 is still encoded as a register; r12 is read as a number; a quoted
  // operand is never a register.
  CodeState s;
  EXPECT_EQ(s.assemble("add r8 r12; add \"r1\""),
            (std::vector<std::string>{E("invalid register"), E("invalid register r12")}));
  std::vector<kxx_subop> got = s.records();
  ASSERT_EQ(got.size(), 2u);
  // The number 8 fills the destination bits as it is, in spite of the error.
  EXPECT_EQ(got[0].regs, 0x08);
  // Read as a number, "r12" has no leading digits and gives 0.
  EXPECT_EQ(got[0].a, 0u);
  EXPECT_EQ(got[1].regs, 0x00);
  // This 1 is the pool offset of the quoted text, not register 1; the clear high digit in regs
  // shows the difference.
  EXPECT_EQ(got[1].a, 1u);
  EXPECT_EQ(s.pool(), std::string("r1\0", 3));
}

// A comment ends at a semicolon as well as at a newline, so "add r1 1 # a comment ; add r1 2"
// gives two records, and a quote inside a comment opens nothing. Within quotes, semicolons, "#"
// and newlines are plain text. An escaped quote does not close the string, and the pool keeps the
// backslash as written.
TEST(KxcAssembler, CommandsSplitAtNewlinesAndSemicolonsOutsideQuotes) {
  struct {
    std::string text;
    std::vector<uint16_t> opcodes;
    std::vector<std::string> messages;
    // Compared in each case, even when empty, unlike the pool of Case. The lengths passed to
    // std::string count the NULs: a, backslash, quote, b and NUL make 5 bytes, c with two
    // backslashes and NUL 4, hence 9.
    std::string pool;
  } cases[] = {
      {"add r1 1 ; add r1 2\n", {0x0b, 0x0b}, {}, ""},
      {"  add r1 1 # a comment ; add r1 2", {0x0b, 0x0b}, {}, ""},
      {"add r1 1 # \"a quote in a comment\nadd r1 2", {0x0b, 0x0b}, {}, ""},
      {"# a whole line; add r1 3\n# and another\n", {0x0b}, {}, ""},
      {";;  ;\n\n\t", {}, {}, ""},
      {"dump \"a;b#c\"", {0x71}, {}, std::string("a;b#c\0", 6)},
      {"dump \"a\\\"b\"; dump \"c\\\\\"; add r1 1", {0x71, 0x71, 0x0b}, {},
       std::string("a\\\"b\0c\\\\\0", 9)},
      {"dump \"two\nlines\"", {0x71}, {}, std::string("two\nlines\0", 10)},
      {"dump a\\ b", {0x71}, {}, std::string("a\\ b\0", 5)},
      {"dump \"abc; add r1 1\n", {0x71}, {N("missing end quote on cmd dump \"abc; add r1 1")},
       std::string("abc; add r1 1\0", 14)},
      {"debug 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16", {0x70}, {}, ""},
      {"debug 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18", {0x70}, {E("cmd too long in one line")}, ""},
  };
  // The unclosed quote runs over the semicolon to the end of the text, so its "add" becomes string
  // data; this is a note, and the final newline is not kept. Sixteen operands pass, while eighteen
  // print an error but still leave one record.
  for (const auto &c : cases) {
    CodeState s;
    EXPECT_EQ(s.assemble(c.text), c.messages) << c.text;
    std::vector<uint16_t> opcodes;
    // Only the opcodes are collected, as this test is about where commands begin and end.
    for (const kxx_subop &op : s.records())
      opcodes.push_back(op.opcode);
    EXPECT_EQ(opcodes, c.opcodes) << c.text;
    EXPECT_EQ(s.pool(), c.pool) << c.text;
  }
}

// The rule end compares the highest jump target of the run with the
// instruction count; a later, shorter jump does not lower it.
TEST(KxcAssembler, JumpsRememberTheHighestTargetOfTheRun) {
  // One state serves both assemble() calls, because the instruction index has to run on between
  // them. "jump 5" at index 0 aims at 0 + 1 + 5 = 6, and "jump 1" at index 1 only at 3, so 6
  // stays.
  CodeState s;
  EXPECT_EQ(s.assemble("jump 5; jump 1"), std::vector<std::string>{});
  EXPECT_EQ(s.p->highest_jump_target, 6);
  // This jump has index 2, so its target is 2 + 1 + 9 = 12, which replaces the 6.
  EXPECT_EQ(s.assemble("jump 9"), std::vector<std::string>{});
  EXPECT_EQ(s.p->highest_jump_target, 12);
}
