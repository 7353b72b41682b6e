// kxc_policy_gen [--patterns N] [--packet-rules N] [--log-policies N] [--seed S] [-o FILE]
// Writes a seeded, valid filter policy (plain XML for `kxc -r`) to FILE or
// standard output and what it holds to standard error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "policy_gen.h"

namespace {

int usage(const char *program) {
  fprintf(stderr, "usage: %s [--patterns N] [--packet-rules N] [--log-policies N] [--seed S] [-o FILE]\n", program);
  return 2;
}

// Base 0 lets strtoul take decimal, hexadecimal and octal text: 0x10 gives 16 and 010 gives 8. The
// result is true when the text is not empty and was read to its end, so 12k is rejected.
bool number(const char *text, unsigned long &out) {
  char *end = nullptr;
  out = strtoul(text, &end, 0);
  return *text && !*end;
}

}  // namespace

int main(int argc, char **argv) {
  PolicyShape shape;
  const char *output = nullptr;
  const struct {
    const char *name;
    unsigned *value;
  } options[] = {{"--patterns", &shape.patterns}, {"--packet-rules", &shape.packet_rules},
                 {"--log-policies", &shape.log_policies}, {"--seed", &shape.seed}};
  for (int i = 1; i < argc; ++i) {
    // Both -o and the numeric options take a value, so an option in last place is a usage error;
    // this also keeps argv[i + 1] below within range.
    if (i + 1 >= argc) return usage(argv[0]);
    if (!strcmp(argv[i], "-o")) {
      output = argv[++i];
      continue;
    }
    unsigned long value = 0;
    bool known = false;
    for (const auto &option : options) {
      if (strcmp(argv[i], option.name)) continue;
      // The range is checked before the cast below, which would otherwise turn 4294967296 into 0.
      if (!number(argv[i + 1], value) || value > 0xffffffffUL) return usage(argv[0]);
      *option.value = static_cast<unsigned>(value);
      known = true;
    }
    if (!known) return usage(argv[0]);
    ++i;
  }
  PolicyCounts counts;
  const std::string text = generate_policy(shape, &counts);
  FILE *out = output ? fopen(output, "wb") : stdout;
  if (!out) {
    perror(output);
    return 1;
  }
  const bool written = fwrite(text.data(), 1, text.size(), out) == text.size();
  // The close or flush comes first in the condition, so it runs even after a short fwrite, and it
  // reports errors that show up when buffered bytes are written out.
  if ((output ? fclose(out) : fflush(out)) != 0 || !written) {
    perror(output ? output : "stdout");
    return 1;
  }
  fprintf(stderr,
          "%zu bytes: %u content types, %u lexer types, %u filters, %u patterns (%u chained, %u trailing class, "
          "%u leading class, %u hex), %u packet rules, %u lists, %u logging policies\n",
          counts.bytes, counts.content_types, counts.lexer_types, counts.filters, counts.patterns, counts.chained,
          counts.trailing_class, counts.leading_class, counts.hex_sections, counts.packet_rules, counts.lists,
          counts.log_policies);
  return 0;
}
