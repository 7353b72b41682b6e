// The script keyword lexer through scan_file, in 8-bit text and both UTF-16
// orders, at several read units.
#include "bt_text.h"
#include "scan_lexers.h"
#include "scan_test_support.h"

using namespace scan_test;

namespace {

std::string widen(const std::string &text, int enc) {
  if (enc == BT_ENC_8BIT) return text;
  std::string out;
  for (char c : text) {
    out += enc == BT_ENC_UTF16LE ? c : '\0';
    out += enc == BT_ENC_UTF16LE ? '\0' : c;
  }
  return out;
}

int keyword_scan(const std::string &text, int enc, int unit) {
  const TempFile file(widen(text, enc));
  const ReadUnit read_unit(unit);
  const Plugin plugin(file.path());
  const int result = scan_file(plugin.get(), file.path(), 4096, enc, scan_js_vbs_buf_for_dtype);
  return result > 0 ? result : 0;
}

}  // namespace

TEST(ScriptKeywordLexer, JavaScriptAndVbScriptHalves) {
  struct Case {
    const char *text;
    int want;
  };
  const Case cases[] = {
      // JavaScript: a var declaration and a function head with its brace.
      {"var x = 1;\nfunction f(a, b) {\n  return a;\n}\n", 64},
      {"function f(a, b) {\n}\nvar x = 1;\n", 64},                  // the half completed last triggers it
      {"var x;\nfunction f(a, b)\n{\n}\n", 64},                     // brace on the next line
      {"var f = function(a) {};\n", 64},                            // anonymous: straight to the arguments
      {"var f = function  g  ( a , b ) \t{};\n", 64},
      {"_var x; function f() {}", 64},                              // "_" is no letter or digit
      {"Var x;\nfunction f() {}\n", 0},                             // only a lower-case v starts var
      {"variable x;\nfunction f() {}\n", 0},                        // "var" followed by "i"
      {"avar x; x9var y; function f() {}\n", 0},                    // not at a word start
      {"var x; afunction f() {}\n", 0},
      {"var x;\nfunction f(a) x {}\n", 0},                          // something between ")" and "{"
      // VBScript: a Dim declaration and a block end or a function head with a line end.
      {"Dim x\nSub Foo\n  x = 1\nEnd Sub\n", 128},
      {"DIM x\nIF x THEN\n  x = 1\nEND IF\n", 128},
      {"dim x\nend  if\n", 128},
      {"Function Foo(a)\r\n  Foo = a\r\nx = 1\r\ndim b\n", 128},
      {"dim b\nFunction Foo(a)\r\n  Foo = a\r\nEnd Function\r\n", 128},
      {"Function Foo(a)\r\nEnd Function\r\ndim b\n", 0},          // "function" + line end: dim is its name
      {"dim x\nend iffy\nend subs\n", 0},                           // block word not followed by white space
      {"dim\tx\nendif x\n", 0},                                     // "end" needs white space
      {"xdim x\nEnd Sub\n", 0},
      {"Dim x\nEnd Sub", 0},                                        // nothing after the last word
      // After a function head's line end the next character is consumed.
      {"function g()\nvar x;\nfunction h() {}\n", 0},
      {"function g()\n;var x;\nfunction h() {}\n", 64},
      {"function g()\ndim x\n", 0},
      {"function g()\n;dim x\n", 128},
  };
  const int units[] = {1, 3, 0x7FFFFFFF};
  for (const Case &c : cases)
    for (int enc = 0; enc < 3; ++enc)
      for (int unit : units)
        EXPECT_EQ(keyword_scan(c.text, enc, unit), c.want) << c.text << " enc " << enc << " u" << unit;
}

TEST(ScriptKeywordLexer, StateAboveSixConsumesEverything) {
  scan_ctx ctx{};
  ctx.state = 7;
  const unsigned char text[] = "var x; function f() {}";
  const unsigned char *next = nullptr;
  EXPECT_EQ(scan_js_vbs_buf_for_dtype(&ctx, text, text, sizeof text - 1, &next, 0), 0);
  EXPECT_EQ(next, text + sizeof text - 1);
}
