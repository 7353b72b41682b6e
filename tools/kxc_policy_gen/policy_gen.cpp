/*
 * Builds a filter policy as one XML string from a shape and a seed, counting what it writes. A
 * single random generator feeds every choice, so adding, dropping or moving a draw changes the
 * text that follows it for the same seed. Sections are written in a fixed order because later ones
 * use earlier ones: filters pick from the content types recorded before them, and packet rules and
 * logging policies refer to lists and schedules by id. Patterns are kept unique across the whole
 * policy, while extended patterns are limited per filter and tag use is tracked over all filters.
 */
#include "policy_gen.h"

#include <algorithm>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// Only `rng() % n` is used: the distributions of the standard library may
// differ between library versions, and a seed must give the same policy.
class Writer {
 public:
  Writer(const PolicyShape &shape, PolicyCounts &counts) : shape_(shape), counts_(counts), rng_(shape.seed) {}

  // Call it once per Writer: it moves the text out and leaves the types, seen patterns and tag
  // counts filled.
  std::string run() {
    // A size estimate that saves regrowth; 1000 patterns and 100 packet rules reserve 155,536
    // bytes. The casts to size_t come before the products so that these are not computed in
    // unsigned.
    text_.reserve(size_t(shape_.patterns) * 70 + size_t(shape_.packet_rules) * 200 + 65536);
    line("<fset>");
    line("<!-- seeded policy: " + std::to_string(shape_.patterns) + " patterns, seed " +
         std::to_string(shape_.seed) + " -->");
    line(R"(<SystemSetting name="agentPort" value="4118"/>)");
    line(R"(<context id="1" name="office"/>)");
    line(R"(<context id="2" name="branch"/>)");
    content_types();
    filters();
    packet_engine();
    line("</fset>");
    // The size has to be read before the move below, which leaves text_ with unspecified content.
    counts_.bytes = text_.size();
    return std::move(text_);
  }

 private:
  struct ContentType {
    unsigned id;
    bool inbound, udp;
  };

  // Gives 0 to n - 1 from one draw; n must not be 0, so callers that index a list need it to be
  // non-empty.
  unsigned pick(unsigned n) { return static_cast<unsigned>(rng_() % n); }
  bool chance(unsigned percent) { return pick(100) < percent; }
  void line(const std::string &s) { text_ += s, text_ += '\n'; }

  // --- content types, with the lexer types, subroutines, events and
  // variables that a few of them carry ---
  void content_types() {
    static const char *const names[] = {"web", "mail", "dns", "ftp", "smb", "sql", "ldap", "rdp",
                                        "sip", "irc", "nntp", "pop", "imap", "snmp", "tftp", "ntp"};
    // 10,000 patterns give 21 content types; from 32,000 patterns on the count stays at 32.
    const unsigned count = 16 + std::min(16u, shape_.patterns / 2000);
    for (unsigned i = 0; i < count; ++i) {
      ContentType type{10 + i, i % 5 == 4, i % 7 == 6};
      types_.push_back(type);
      std::string name = names[i % 16];
      // The second round through the names gets a suffix, so type 16 is "web1" and no name occurs
      // twice.
      if (i >= 16) name += std::to_string(i / 16);
      // Every third type covers a port range, such as 1030-1035 for i = 3. Starts lie 10 apart and
      // ranges end 5 above their start, so no two types overlap.
      std::string head = "<conType ctype=\"" + std::to_string(type.id) + "\" port=\"" +
                         std::to_string(1000 + 10 * i) + (i % 3 == 0 ? "-" + std::to_string(1005 + 10 * i) : "") +
                         "\" " + (type.udp ? "udp" : "tcp") + "=\"1\" name=\"" + name + "\"" +
                         (type.inbound ? " inbound=\"1\"" : "");
      ++counts_.content_types;
      // The type with id 10 declares the event web:alert, which filters() uses for filters of that
      // id; change the two together.
      if (i == 0) {
        line(head + ">");
        line(R"(<var name="web:hits" scope="connection"/><var name="web:total" scope="global"/>)");
        line(R"(<event name="web:alert"/>)");
        line(R"(<type name="web:head"><le/><int2/><istr pat="Host: "/><munch pat="^\r\n"/><regex pat="a+b"/></type>)");
        line(R"(<type name="web:body"><web:head/><while><do/><try><break/></try></while>)"
             R"(<exec>modinsert web:head 1</exec></type>)");
        line(R"(<sub name="web:count">loadvar r1 web:hits; add r1 1; storevar r1 web:hits</sub>)");
        line(R"(<sub name="web:lex">lex web:body; lexregion web:head</sub>)");
        line(R"(<fwd>gloadvar r2 web:total</fwd>)");
        line(R"(<bwd>add r1 5</bwd>)");
        line("</conType>");
        // Counted by hand: keep it equal to the number of named type elements written above.
        counts_.lexer_types += 2;
      } else if (i == 2) {
        line(head + ">");
        line(R"(<type name="dns:msg"><be/><int2 min="0" max="65535"/><byte/><blob len="4"/>)"
             R"(<choice><case val="1"><int4/></case><case default="1"><skip levels="1"/></case></choice></type>)");
        line(R"(<sub name="dns:lex">lex dns:msg</sub>)");
        line("</conType>");
        counts_.lexer_types += 1;
      } else {
        line(head + "/>");
      }
    }
  }

  // --- payload filters ---
  void filters() {
    unsigned left = shape_.patterns, filter_id = 1;
    while (left > 0) {
      // Takes 10 to 60 patterns, but no more than remain, so left cannot wrap below zero. With 25
      // patterns and a first draw of 13, the filters hold 23 and 2.
      const unsigned in_filter = std::min(left, 10 + pick(51));
      const ContentType &type = types_[pick(static_cast<unsigned>(types_.size()))];
      std::string head = "<filter id=\"" + std::to_string(filter_id) + "\" ctype=\"" + std::to_string(type.id) +
                         "\" name=\"signature group " + std::to_string(filter_id) + "\"";
      if (chance(20)) head += " log=\"drop,data\"";
      if (chance(10)) head += " interfaces=\"0x3\"";
      if (chance(5)) head += " ruleContextId=\"1\"";
      line(head + ">");
      if (type.id == 10 && chance(50)) line(R"(<rule event="web:alert">pg</rule>)");
      // Starts again at 0 for every filter, since the limit on extended patterns that rule()
      // applies is per filter.
      unsigned chains = 0;
      for (unsigned n = 0; n < in_filter; ++n) rule(chains, type.inbound);
      line("</filter>");
      ++counts_.filters;
      ++filter_id;
      left -= in_filter;
    }
  }

  // A pattern set holds at most 262,144 trie states, about 29,000 of these
  // patterns; a tag that has this many sends further rules to another tag.
  static constexpr unsigned kTagPatterns = 16000;

  // Writes one rule and books it under a tag. Of 100 draws, 55 give a plain rule, 20 a bwd, 8 a
  // uri, 5 a uriquery and 12 a rule with tag 5 or 8. Inbound types use tags 6 and 7 where others
  // use 0 and 1.
  void rule(unsigned &chains, bool inbound) {
    static const unsigned tagged[] = {5, 8, 9, 10, 11, 12, 13, 14, 15};
    const unsigned kind = pick(100);
    std::string element = "rule", attributes;
    unsigned tag = inbound ? 6 : 0;
    if (kind < 75) {
      if (kind >= 55) element = "bwd", tag = inbound ? 7 : 1;
    } else if (kind < 83) {
      element = "uri", tag = 2;
    } else if (kind < 88) {
      element = "uriquery", tag = 3;
    } else {
      tag = tagged[pick(2)];
    }
    // While the chosen tag is full, the rule becomes a plain one on another tag, trying the nine
    // in a ring from a random start: 7 gives tags 14, 15, 5 and so on. The bound on n ends the
    // search after one round.
    for (unsigned start = pick(9), n = 0; tag_patterns_[tag] >= kTagPatterns && n < 9; ++n)
      element = "rule", tag = tagged[(start + n) % 9];
    // The default tag of a plain rule, 0 or 6 when inbound, is left out; a rule moved to tag 8
    // gets tag="#8".
    if (element == "rule" && tag != (inbound ? 6u : 0u)) attributes = " tag=\"#" + std::to_string(tag) + "\"";
    ++tag_patterns_[tag];
    // At most 15 extended patterns fit in one filter; six leave room.
    const std::string pattern = unique_pattern(chains < 6, chains);
    attributes = " pat=\"" + xml_escaped(pattern) + "\"" + attributes;
    if (chance(20)) attributes += " case=\"1\"";
    if (chance(5)) attributes += " distmax=\"" + std::to_string(64 + pick(1024)) + "\"";
    line("<" + element + attributes + ">" + (chance(10) ? "add r1 1; pg" : "pg") + "</" + element + ">");
    ++counts_.patterns;
  }

  // A pattern not used before in the policy.
  std::string unique_pattern(bool may_chain, unsigned &chains) {
    // Draws again until the text is new. A chained pattern uses up the filter's allowance only
    // once it is accepted, so a rejected duplicate does not count against it.
    for (;;) {
      bool chained = false;
      std::string p = pattern(may_chain, chained);
      if (!seen_.insert(p).second) continue;
      if (chained) ++chains, ++counts_.chained;
      return p;
    }
  }

  // One pattern in the policy's pattern syntax: a literal core, now and then
  // with a hex section, leading or trailing class escapes, or two pieces
  // joined by a class escape (an extended pattern).
  std::string pattern(bool may_chain, bool &chained) {
    // The doubled backslashes are C++ escaping; each entry puts a backslash and one character into
    // the pattern.
    static const char *const classes[] = {"\\d", "\\s", "\\w", "\\a", "\\p", "\\D", "\\S", "\\."};
    const unsigned kind = pick(100);
    if (kind < 70) return literal();
    if (kind < 76) {
      ++counts_.hex_sections;
      std::string p = literal() + "|";
      // Bytes are parted by spaces with none after the last, so three bytes look like |0d 0a ff|.
      for (unsigned n = 1 + pick(4); n > 0; --n) p += hex_byte(pick(256)) + (n > 1 ? " " : "");
      return p + "|" + (chance(50) ? literal() : "");
    }
    if (kind < 82) {
      ++counts_.trailing_class;
      return literal() + classes[pick(8)] + (chance(50) ? classes[pick(8)] : "");
    }
    if (kind < 86) {
      ++counts_.leading_class;
      return std::string(classes[pick(8)]) + literal();
    }
    // Once the filter has its six extended patterns, these 14 draws in 100 give a plain literal
    // instead. The flag is set after this test so that the caller counts real chains.
    if (!may_chain) return literal();
    chained = true;
    std::string p = literal() + classes[pick(8)] + literal();
    if (chance(25)) p += std::string(classes[pick(8)]) + literal();
    return p;
  }

  // A literal core like the ones signatures carry: words, paths, commands
  // and binary bytes, escaped for the pattern syntax.
  std::string literal() {
    static const char *const fragments[] = {
        "/cgi-bin/", ".php?", "cmd.exe", "/etc/passwd", "SELECT ", " UNION ", "<script", "eval(",
        "../", "%2e%2e", "User-Agent: ", "Content-Type: ", "GET /", "POST /", "\\x90\\x90", "\\r\\n",
        "admin", "login", "passwd=", "=http://", "base64,", "${jndi:", "wget ", "/bin/sh",
    };
    // Joins one to three parts: about 30% fixed fragments, 60% made-up words and 10% escaped
    // bytes. Every kind adds at least two characters, so a literal is never empty.
    std::string s;
    const unsigned parts = 1 + pick(3);
    for (unsigned part = 0; part < parts; ++part) {
      const unsigned kind = pick(10);
      if (kind < 3) {
        s += fragments[pick(sizeof fragments / sizeof *fragments)];
      } else if (kind < 9) {
        s += word();
      } else {
        for (unsigned n = 1 + pick(4); n > 0; --n) s += "\\x" + hex_byte(pick(256));
      }
      // Separators go between parts, not after the last; the 6 must match the length of the string
      // indexed here.
      if (part + 1 < parts && chance(40)) s += "_-.=/ "[pick(6)];
    }
    return s;
  }

  std::string word() {
    static const char consonants[] = "bcdfghjklmnpqrstvwxz";
    static const char vowels[] = "aeiouy";
    std::string w;
    for (unsigned n = 1 + pick(4); n > 0; --n) {
      // The - 1 leaves out the terminating NUL of the array, which would otherwise end up inside a
      // word.
      w += consonants[pick(sizeof consonants - 1)];
      w += vowels[pick(sizeof vowels - 1)];
      if (chance(30)) w += consonants[pick(sizeof consonants - 1)];
    }
    // Works because the first character is a lowercase consonant at this point: 'b' becomes 'B'.
    if (chance(15)) w[0] = static_cast<char>(w[0] - 'a' + 'A');
    if (chance(20)) w += std::to_string(pick(1000));
    return w;
  }

  // Gives two digits even for small values, so 7 becomes "07"; bits above the low eight are
  // dropped.
  static std::string hex_byte(unsigned v) {
    static const char digits[] = "0123456789abcdef";
    return {digits[v >> 4 & 15], digits[v & 15]};
  }

  // Fit for attribute values in double quotes; a single quote passes through unchanged. Going by
  // character keeps an added & from being escaped again.
  static std::string xml_escaped(const std::string &s) {
    std::string out;
    for (char c : s) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
      }
    }
    return out;
  }

  // --- packet engine: lists, schedules, packet rules, logging policies ---
  void packet_engine() {
    line("<PacketEngine>");
    // At least 8 lists, dealt out in turn, make 3 address, 3 port and 2 MAC lists, so the picks
    // below never meet an empty vector. 100 packet rules give 13 lists.
    const unsigned lists = 8 + shape_.packet_rules / 20;
    std::vector<unsigned> ip_lists, port_lists, mac_lists;
    unsigned id = 1;
    for (unsigned i = 0; i < lists; ++i, ++id) {
      switch (i % 3) {
        case 0: line("<IpList id=\"" + std::to_string(id) + "\" items=\"" + address_items() + "\"/>");
                ip_lists.push_back(id); break;
        case 1: line("<PortList id=\"" + std::to_string(id) + "\" items=\"" + port_items() + "\"/>");
                port_lists.push_back(id); break;
        default: line("<MacList id=\"" + std::to_string(id) + "\" items=\"" + mac() + "," + mac() + "\"/>");
                 mac_lists.push_back(id);
      }
      ++counts_.lists;
    }
    // Schedules continue the id sequence of the lists: after 8 lists they get 9 and 10.
    const unsigned office_hours = id++, always = id++;
    // One character per hour of a week, 7 * 24 = 168. The loop sets hours 8 to 17 of the first
    // five days, the last at index 4 * 24 + 17 = 113.
    std::string hours(168, '0');
    for (unsigned day = 0; day < 5; ++day)
      for (unsigned hour = 8; hour < 18; ++hour) hours[day * 24 + hour] = '1';
    line("<Schedule id=\"" + std::to_string(office_hours) + "\" name=\"office hours\" hourOfWeek=\"" + hours + "\"/>");
    line("<Schedule id=\"" + std::to_string(always) + "\" name=\"always\" hourOfWeek=\"" + std::string(168, '1') +
         "\"/>");

    for (unsigned r = 1; r <= shape_.packet_rules; ++r) {
      // Repeated entries weight the draw: half the rules get TCP (6), a third UDP (17) and a sixth
      // ICMP (1).
      static const char *const protocols[] = {"6", "17", "1", "6", "6", "17"};
      std::string head = "<PacketFilter id=\"" + std::to_string(r) + "\" name=\"packet rule " + std::to_string(r) +
                         "\" filterAction=\"" + std::to_string(pick(5)) + "\" priority=\"" +
                         std::to_string(pick(5)) + "\" protocol=\"" + protocols[pick(6)] + "\" packetDirection=\"" +
                         std::to_string(1 + pick(2)) + "\"";
      if (chance(10)) head += " scheduleId=\"" + std::to_string(chance(50) ? office_hours : always) + "\"";
      // Must match the name of a context element written in run().
      if (chance(5)) head += " context=\"branch\"";
      if (chance(10)) head += " logData=\"1\"";
      line(head + ">");
      std::string source = "<SourceInfo";
      switch (pick(4)) {
        case 0: source += " ipListId=\"" + std::to_string(ip_lists[pick(unsigned(ip_lists.size()))]) + "\""; break;
        case 1: source += " ip=\"" + address() + "\" ipMask=\"255.255.255.0\""; break;
        // The third octet of the end is 1 to 250, so the end lies above the start 10.1.0.1.
        case 2: source += " ipFrom=\"10.1.0.1\" ipTo=\"10.1." + std::to_string(1 + pick(250)) + ".9\""; break;
        default: break;
      }
      if (chance(20)) source += " macListId=\"" + std::to_string(mac_lists[pick(unsigned(mac_lists.size()))]) + "\"";
      line(source + "/>");
      std::string dest = "<DestInfo";
      if (chance(50))
        dest += " portListId=\"" + std::to_string(port_lists[pick(unsigned(port_lists.size()))]) + "\"";
      else
        dest += " ports=\"" + port_items() + "\"";
      if (chance(30)) dest += " ip=\"" + address() + "\"";
      if (chance(10)) dest += " portNot=\"1\"";
      line(dest + "/>");
      if (chance(15)) line(chance(50) ? R"(<Flags tcpFlags="0x12" anyFlags="1"/>)" : R"(<Flags icmpType="8"/>)");
      line("</PacketFilter>");
      ++counts_.packet_rules;
    }

    for (unsigned p = 1; p <= shape_.log_policies; ++p) {
      line("<LoggingPolicy id=\"" + std::to_string(p) + "\" priority=\"" + std::to_string(200 + p) +
           "\" memory=\"960\" pdu=\"" + std::to_string(pick(8)) + "\" protocol=\"" + (p % 2 ? "6" : "17") +
           "\" name=\"log policy " + std::to_string(p) + "\">");
      line("<Field name=\"Status\" from=\"" + std::to_string(100 + p) + "\" to=\"" + std::to_string(120 + p) + "\"/>");
      line("<Field name=\"DestPort\" value=\"" + port_items() + "\"/>");
      line("<Field name=\"SourceIP\" listId=\"" + std::to_string(ip_lists[pick(unsigned(ip_lists.size()))]) + "\"/>");
      if (p % 3 == 0) line("<Field name=\"DestMAC\" listId=\"" + std::to_string(mac_lists[0]) + "\"/>");
      if (p % 4 == 0) line(R"(<Field name="PacketSize" value="0x40"/>)");
      line("</LoggingPolicy>");
      ++counts_.log_policies;
    }
    line("</PacketEngine>");
  }

  std::string address() {
    return "10." + std::to_string(pick(256)) + "." + std::to_string(pick(256)) + "." + std::to_string(1 + pick(254));
  }

  std::string address_items() {
    std::string s;
    for (unsigned n = 1 + pick(6); n > 0; --n) {
      if (!s.empty()) s += ",";
      switch (pick(3)) {
        case 0: s += address(); break;
        case 1: s += "172." + std::to_string(16 + pick(16)) + ".0.0/16"; break;
        default: {
          const std::string net = "192.168." + std::to_string(pick(256));
          // The last octet of the end is 2 to 251, which keeps the range ascending from .1.
          s += net + ".1-" + net + "." + std::to_string(2 + pick(250));
        }
      }
    }
    return s;
  }

  std::string port_items() {
    std::string s;
    for (unsigned n = 1 + pick(4); n > 0; --n) {
      if (!s.empty()) s += ",";
      // The highest possible end is 60000 + 499 = 60499, within the 16-bit port range. A width of
      // 0 is possible and gives a range such as 80-80.
      const unsigned low = 1 + pick(60000);
      s += std::to_string(low);
      if (chance(30)) s += "-" + std::to_string(low + pick(500));
    }
    return s;
  }

  std::string mac() {
    std::string s;
    for (unsigned n = 0; n < 6; ++n) s += (n ? ":" : "") + hex_byte(pick(256));
    return s;
  }

  // Both are references, so the caller's shape and counts must outlive the Writer.
  const PolicyShape &shape_;
  PolicyCounts &counts_;
  // The C++ standard fixes the number sequence of mt19937 for a given seed, unlike that of the
  // distributions.
  std::mt19937 rng_;
  std::string text_;
  std::vector<ContentType> types_;
  std::unordered_set<std::string> seen_;
  // Rules written per tag over the whole policy, indexed by tag number; 15 is the highest tag
  // rule() uses.
  unsigned tag_patterns_[16] = {};
};

}  // namespace

std::string generate_policy(const PolicyShape &shape, PolicyCounts *counts) {
  PolicyCounts local;
  PolicyCounts &out = counts ? *counts : local;
  // The Writer only adds to the counters, so they are cleared here in case the caller reuses the
  // struct; a null counts pointer sends them to the local one.
  out = PolicyCounts{};
  return Writer(shape, out).run();
}
