// Seeded writer of large, valid filter policies for kxc: payload patterns
// spread over content types, filters and tags (some with class escapes and
// chains), packet rules with address, port and MAC lists, schedules, logging
// policies and a few lexer types. The same shape and seed give the same text.
#ifndef KXC_POLICY_GEN_H
#define KXC_POLICY_GEN_H

#include <string>

struct PolicyShape {
  unsigned patterns = 10000;    // payload rules with a pattern
  unsigned packet_rules = 300;  // PacketFilter elements
  unsigned log_policies = 12;   // LoggingPolicy elements
  unsigned seed = 20261219;
};

// What a generated policy holds, counted while it was written.
struct PolicyCounts {
  unsigned content_types = 0, lexer_types = 0, filters = 0, patterns = 0;
  unsigned chained = 0, trailing_class = 0, leading_class = 0, hex_sections = 0;
  unsigned packet_rules = 0, lists = 0, log_policies = 0;
  size_t bytes = 0;
};

// The policy text (plain XML, for `kxc -r`); `counts`, when given, receives
// what it holds.
std::string generate_policy(const PolicyShape &shape, PolicyCounts *counts = nullptr);

#endif
