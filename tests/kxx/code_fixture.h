// A parse state ready for code text, as the driver starts it, with the
// diagnostics of each assembly captured line by line.
#ifndef TESTS_KXX_CODE_FIXTURE_H
#define TESTS_KXX_CODE_FIXTURE_H

#include <gtest/gtest.h>

#include <string.h>

#include <sstream>
#include <string>
#include <vector>

#include "cfg_asm.h"
#include "cfg_optab.h"
#include "cfg_parse.h"
#include "kxc_globals.h"

class CodeState {
 public:
  // By default: inside a context (parser mode 2, block depth 1).
  explicit CodeState(int mode = KXC_MODE_CODE, int depth = 1, int flags = 0) : p(&kxc_pinfo) {
    kxc_parse_reset(p);
    kxc_stdout = 1;
    static const uint8_t never_a_text = 0x1c;
    addstrn(&p->byte_pool, &p->byte_pool_len, &never_a_text, 1);
    kxc_add_break(p);
    for (int op : {42, 43, 44, 45, 49, 51, 55, 56})
      p->opbar[op] = -9;
    for (int i = 0; i < parsetab_count; ++i)
      smap_add(&p->parsemap, parsetab[i].name, i);
    p->next_virtual_port = 0x10001;
    p->filter_count = 1;  // definition 0 is reserved
    kxc_append(&p->filter_defs, sizeof(kxx_filter_def));
    p->mode = mode;
    p->block_depth = uint16_t(depth);
    p->block_flags = uint8_t(flags);
  }
  ~CodeState() { kxc_parse_reset(p); }
  CodeState(const CodeState &) = delete;
  CodeState &operator=(const CodeState &) = delete;

  // Inside a rule of a filter: parser mode 3, block depth 0, with the filter
  // being parsed at index 1 holding its id and the base of its edit strings.
  static void in_rule(CodeState &s, int32_t filter_id, int32_t string_base, int event_rule = 0) {
    pinfo *p = s.p;
    p->mode = KXC_MODE_PAYLOAD_FILTER;
    p->block_depth = 0;
    p->block_flags = uint8_t(KXC_IN_RULE | (event_rule ? KXC_EVENT_RULE : 0));
    kxx_filter_def *def = static_cast<kxx_filter_def *>(kxc_append(&p->filter_defs, sizeof(kxx_filter_def)));
    def->id = filter_id;
    def->string_base = string_base;
  }

  // Assembles text and returns the diagnostic lines it printed.
  std::vector<std::string> assemble(const std::string &text) {
    testing::internal::CaptureStderr();
    kxc_assemble_code(p, text.c_str());
    std::vector<std::string> lines = split(testing::internal::GetCapturedStderr());
    p->error_count = 0;  // every case starts far from the error limit
    return lines;
  }

  // Parses a piece of policy (its elements and text) with the parser's
  // handlers and returns the diagnostic lines it printed.
  std::vector<std::string> parse(const std::string &xml) {
    p->parser = XML_ParserCreate(nullptr);
    XML_SetUserData(p->parser, p);
    XML_SetElementHandler(p->parser, start, end);
    XML_SetCharacterDataHandler(p->parser, text);
    testing::internal::CaptureStderr();
    EXPECT_EQ(XML_Parse(p->parser, xml.data(), int(xml.size()), 1), XML_STATUS_OK) << xml;
    std::vector<std::string> lines = split(testing::internal::GetCapturedStderr());
    p->error_count = 0;
    return lines;
  }

  // The records after the driver's first BREAK.
  std::vector<kxx_subop> records() const {
    const kxx_subop *ops = static_cast<const kxx_subop *>(p->subops.items);
    return std::vector<kxx_subop>(ops + 1, ops + p->subops.count);
  }

  // The byte pool after its first byte.
  std::string pool() const {
    return std::string(reinterpret_cast<const char *>(p->byte_pool) + 1, size_t(p->byte_pool_len - 1));
  }

  static std::vector<std::string> split(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

  pinfo *p;
};

#endif
