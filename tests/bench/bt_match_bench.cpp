// Throughput of the active-content keyword matchers over a generated
// HTML-like text, in the three scanner encodings and both case modes, next
// to a naive baseline that compares every keyword at every position.
//
//   bt_match_bench [--size-mib N] [--naive-mib N] [--seed S]
//
// Prints figures only; the exit code says whether the matchers agreed with
// the baseline on the positions they both scanned.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "bt_text.h"
#include "bt_vocabulary.h"
#include "sapscan.h"

namespace {

// Times keyword sets over generated text and checks them against a plain comparison of every
// keyword. main makes one 8-bit text, converts it for each encoding, builds the event and tag sets
// in both case modes and then takes two of the scanner's own sets. For each set, report times
// scan_loop and every_position over the whole text, then compares the hit counts of every_position
// and naive over the same leading part. A difference turns the exit code to 1. sapscan_scan_init
// has to run before the scanner's sets are used.
constexpr uint16_t kEventStart = 1;
// Separate bits let one bt_chars table hold the first characters of both kinds; a scan picks its
// kind by the bit it passes.
constexpr uint16_t kTagStart = 2;

// Bare stems come first because the suffix loop is the outer one. With 38 stems, the limit of 130
// is met after the suffixes "", "start" and "end" (114 keywords) and the first 16 stems with
// "over", ending at oncutover.
std::vector<std::string> event_keywords() {
  static const char *stems[] = {"mouse", "key", "touch", "drag", "pointer", "focus", "load", "error",
                                "abort", "before", "after", "animation", "transition", "page", "copy",
                                "cut", "paste", "scroll", "select", "submit", "reset", "resize", "input",
                                "change", "play", "pause", "seek", "wheel", "blur", "click", "dblclick",
                                "context", "storage", "message", "online", "offline", "hash", "popstate"};
  static const char *suffixes[] = {"", "start", "end", "over", "out", "down", "up", "move", "enter",
                                   "leave", "change", "ed", "ing"};
  std::vector<std::string> out;
  for (const char *suffix : suffixes)
    for (const char *stem : stems) {
      const std::string k = std::string("on") + stem + suffix;
      if (k.size() >= 5 && k.size() <= 20 && out.size() < 130) out.push_back(k);
    }
  return out;
}

// generate_text draws from this list with a fixed % 26, so a change in its length needs the same
// change there. <frame also begins <frameset, so one position can match two keywords.
std::vector<std::string> tag_keywords() {
  return {"<script", "<iframe", "<object", "<embed", "<applet", "<style", "<meta", "<link", "<form",
          "<input", "<img", "<svg", "<math", "<base", "<frame", "<frameset", "<layer", "<ilayer",
          "<bgsound", "<title", "<textarea", "<noscript", "<noframes", "<xml", "<isindex", "<video"};
}

// Deterministic HTML-like text: tags, attributes (some event handlers),
// words beginning with "on" and plain prose, in mixed case.
std::string generate_text(size_t size, uint32_t seed, const std::vector<std::string> &events) {
  static const char *prose[] = {"the", "scanner", "reads", "documents", "only", "once", "and", "one",
                                "ongoing", "onion", "server", "content", "page", "online", "of", "a"};
  static const char *plain_tags[] = {"<div", "<p", "<span", "<a", "<table", "<td", "<li", "<b"};
  static const char *attributes[] = {"class", "id", "href", "style", "title", "width"};
  // The C++ standard fixes the output of mt19937, and plain % is used rather than a library
  // distribution, so a seed gives the same text with any standard library.
  std::mt19937 rng(seed);
  std::string text;
  text.reserve(size + 64);
  while (text.size() < size) {
    const unsigned pick = rng() % 100;
    if (pick < 15) {
      text += plain_tags[rng() % 8];
      text += ' ';
      text += attributes[rng() % 6];
      text += "=\"x\">";
    } else if (pick < 18) {
      std::string tag = tag_keywords()[rng() % 26];
      // Index 1 is the letter after <, so about half of these tags differ from the lower-case
      // keyword, as <Script does; index 2 below does the same for handlers, as in onLoad.
      if (rng() % 2) tag[1] = static_cast<char>(toupper(tag[1]));
      text += tag + ">";
    } else if (pick < 22) {
      std::string handler = events[rng() % events.size()];
      if (rng() % 3 == 0) handler[2] = static_cast<char>(toupper(handler[2]));
      text += " " + handler + "=\"f()\"";
    } else if (pick < 25) {
      text += "</p>\n";
    } else {
      text += prose[rng() % 16];
      text += ' ';
    }
  }
  text.resize(size);
  return text;
}

// An 8-bit character takes two bytes in UTF-16, hence the doubled buffer. capacity goes in as the
// room available and comes back as the length to keep.
std::string encode(const std::string &text, int enc) {
  if (enc == BT_ENC_8BIT) return text;
  std::string out(text.size() * 2, '\0');
  size_t capacity = out.size();
  bt_convert(text.data(), text.size(), BT_ENC_8BIT, &out[0], &capacity, enc);
  out.resize(capacity);
  return out;
}

uint32_t encoding_flag(int enc) {
  return enc == BT_ENC_UTF16LE ? BT_FLAG_UTF16LE : enc == BT_ENC_UTF16BE ? BT_FLAG_UTF16BE : 0;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double mb_per_s(size_t bytes, double seconds) { return seconds > 0 ? bytes / 1e6 / seconds : 0; }

// In scan_loop hits counts matches that do not overlap, in the other two functions it counts
// positions, so only those two can be compared.
struct Figures {
  double mbps;
  size_t hits;
};

// Jump to the next possible first character, then ask the set.
Figures scan_loop(const bt_gstrs &set, const bt_chars &starts, uint16_t bits, const std::string &text,
                  int enc) {
  const size_t unit = enc == BT_ENC_8BIT ? 1 : 2;
  const char *p = text.data();
  const size_t len = text.size();
  size_t hits = 0, pos = 0;
  const auto start = std::chrono::steady_clock::now();
  while (pos < len) {
    pos += bt_chars_find(&starts, bits, p + pos, len - pos, enc);
    if (pos >= len) break;
    const bt_str *matched = nullptr;
    bt_gstrs_match(&set, p + pos, len - pos, 1, &matched);
    if (matched) {
      ++hits;
      // Jumps over the whole keyword, so another one starting inside it is not counted.
      pos += matched->size;
    } else {
      // A miss advances one character, two bytes in UTF-16, so that pos stays on a character
      // boundary.
      pos += unit;
    }
  }
  return {mb_per_s(len, seconds_since(start)), hits};
}

// The set asked at every position; counts positions where a keyword starts.
Figures every_position(const bt_gstrs &set, const std::string &text, size_t len, int enc) {
  const size_t unit = enc == BT_ENC_8BIT ? 1 : 2;
  size_t hits = 0;
  const auto start = std::chrono::steady_clock::now();
  for (size_t pos = 0; pos + unit <= len; pos += unit) {
    const bt_str *matched = nullptr;
    bt_gstrs_match(&set, text.data() + pos, len - pos, 1, &matched);
    hits += matched != nullptr;
  }
  return {mb_per_s(len, seconds_since(start)), hits};
}

// Every keyword compared at every position.
Figures naive(const std::vector<bt_str> &keywords, const std::string &text, size_t len, int enc) {
  const size_t unit = enc == BT_ENC_8BIT ? 1 : 2;
  size_t hits = 0;
  const auto start = std::chrono::steady_clock::now();
  for (size_t pos = 0; pos + unit <= len; pos += unit) {
    bool any = false;
    for (const bt_str &k : keywords) {
      int matched = 0;
      bt_str_match(&k, text.data() + pos, len - pos, &matched);
      // The loop goes on after a match, so each position costs the full keyword list, and several
      // matches at one position, as at <frameset, still add one hit.
      any |= matched != 0;
    }
    hits += any;
  }
  return {mb_per_s(len, seconds_since(start)), hits};
}

struct Options {
  double size_mib = 64;
  double naive_mib = 2;
  uint32_t seed = 20261219;
};

// Options come in pairs: an unknown name or a missing value fails. atof gives 0 for text that is
// no number, which the last check refuses for both sizes; a seed of 0 is accepted.
bool parse(int argc, char **argv, Options *options) {
  for (int i = 1; i < argc; ++i) {
    const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!value) return false;
    if (!strcmp(argv[i], "--size-mib")) options->size_mib = atof(value);
    else if (!strcmp(argv[i], "--naive-mib")) options->naive_mib = atof(value);
    else if (!strcmp(argv[i], "--seed")) options->seed = static_cast<uint32_t>(strtoul(value, nullptr, 10));
    else return false;
    ++i;
  }
  return options->size_mib > 0 && options->naive_mib > 0;
}

}  // namespace

int main(int argc, char **argv) {
  Options options;
  if (!parse(argc, argv, &options)) {
    fprintf(stderr, "usage: %s [--size-mib N] [--naive-mib N] [--seed S]\n", argv[0]);
    return 2;
  }
  const std::vector<std::string> events = event_keywords();
  const std::vector<std::string> tags = tag_keywords();
  const size_t size = static_cast<size_t>(options.size_mib * 1024 * 1024);
  const std::string text8 = generate_text(size, options.seed, events);
  printf("bt_match_bench: %zu bytes of 8-bit text, seed %u, %zu event keywords, %zu tags\n", text8.size(),
         options.seed, events.size(), tags.size());

  bt_chars starts;
  bt_chars_init(&starts);
  // Both cases of the letter are listed because nocase and exact sets share the table; in an exact
  // set a capital costs only a failed match.
  bt_chars_add(&starts, "oO", 2, kEventStart);
  bt_chars_add(&starts, "<", 1, kTagStart);

  int disagreements = 0;
  // One line of figures for a built set and the same keywords as single records.
  auto report = [&](const char *label, const char *mode, const bt_gstrs &set, const std::vector<bt_str> &records,
                    uint16_t bits, const std::string &text, int enc, size_t naive_len) {
    const Figures loop = scan_loop(set, starts, bits, text, enc);
    const Figures every = every_position(set, text, text.size(), enc);
    // A second pass over just the first naive_len bytes gives a count to set beside naive's. Only
    // the numbers of hits are compared, not the positions.
    const Figures every_head = every_position(set, text, naive_len, enc);
    const Figures base = naive(records, text, naive_len, enc);
    const bool agree = every_head.hits == base.hits;
    disagreements += !agree;
    printf("enc=%d case=%-6s set=%-12s scan_loop=%8.1f MB/s every_pos=%8.1f MB/s naive=%7.1f MB/s "
           "ratio_scan=%6.1fx ratio_every=%5.1fx hits=%zu agree=%s\n",
           enc, mode, label, loop.mbps, every.mbps, base.mbps, base.mbps > 0 ? loop.mbps / base.mbps : 0,
           base.mbps > 0 ? every.mbps / base.mbps : 0, loop.hits, agree ? "yes" : "NO");
  };
  // Makes one record per keyword, with the flags of the set it is compared to, for naive to walk
  // through. free_records must follow once the report is done.
  auto records_of = [](const bt_str *rows, size_t count, uint32_t flags) {
    std::vector<bt_str> records(count);
    for (size_t i = 0; i < count; ++i) bt_str_init(&records[i], rows[i].text, rows[i].size, flags);
    return records;
  };
  auto free_records = [](std::vector<bt_str> &records) {
    for (bt_str &r : records) bt_str_fini(&r);
  };

  if (sapscan_scan_init() < 0) {
    fprintf(stderr, "could not build the scanner's vocabulary\n");
    return 1;
  }
  for (int enc : {BT_ENC_8BIT, BT_ENC_UTF16LE, BT_ENC_UTF16BE}) {
    const std::string text = encode(text8, enc);
    // The limit is in bytes of encoded text: 2 MiB hold 2,097,152 characters in 8-bit but
    // 1,048,576 in UTF-16. A shorter text is taken whole.
    const size_t naive_len = std::min(text.size(), static_cast<size_t>(options.naive_mib * 1024 * 1024));
    for (bool caseless : {true, false}) {
      const uint32_t flags = encoding_flag(enc) | (caseless ? BT_FLAG_NOCASE : 0);
      for (int which = 0; which < 2; ++which) {
        const std::vector<std::string> &words = which == 0 ? events : tags;
        std::vector<bt_str> rows;
        // The rows only point at the characters of words, which outlives the set and the records.
        // Their last field counts from 1.
        for (size_t i = 0; i < words.size(); ++i)
          rows.push_back(bt_str{nullptr, words[i].c_str(), static_cast<uint8_t>(words[i].size()), 0,
                                static_cast<uint16_t>(i + 1)});
        bt_gstrs set;
        if (bt_gstrs_init(&set, rows.data(), rows.size(), flags) != 0) {
          fprintf(stderr, "could not build the %s set\n", which == 0 ? "event" : "tag");
          return 1;
        }
        std::vector<bt_str> records = records_of(rows.data(), rows.size(), flags);
        report(which == 0 ? "events" : "tags", caseless ? "nocase" : "exact", set, records,
               which == 0 ? kEventStart : kTagStart, text, enc, naive_len);
        bt_gstrs_fini(&set);
        free_records(records);
      }
    }
    // The scanner's own event-handler and script-tag sets.
    const uint32_t flags = encoding_flag(enc) | BT_FLAG_NOCASE;
    // The sets reported from here on belong to the scanner and are picked by encoding, so only the
    // records made here are freed.
    std::vector<bt_str> events_real = records_of(utf8_html_event_tags, BT_ROWS_HTML_EVENT_TAGS, flags);
    report("html_event", "nocase", bt_gstrs_html_event_tags[enc], events_real, kEventStart, text, enc, naive_len);
    free_records(events_real);
    std::vector<bt_str> scripts_real = records_of(utf8_html_script_tags, BT_ROWS_HTML_SCRIPT_TAGS, flags);
    report("html_script", "nocase", bt_gstrs_html_script_tags[enc], scripts_real, kTagStart, text, enc, naive_len);
    free_records(scripts_real);
  }
  sapscan_scan_fini();
  return disagreements ? 1 : 0;
}
