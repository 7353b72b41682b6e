// fwprobe gencmd: the quoted command line orvd_gen_cmdline writes.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "orvd_cmdline.h"
#include "probes.h"

// Builds one command line through orvd_gen_cmdline in a buffer of the chosen size and prints the
// return code and text, so short buffers can be tried too.
int probe_gencmd(int argc, char **argv) {
  if (argc < 3) return fprintf(stderr, "usage: gencmd SIZE DIR NAME [ARG...] [-- EXTRA]\n"), 2;
  char *end = nullptr;
  unsigned long size = strtoul(argv[0], &end, 10);
  if (end == argv[0] || *end != '\0' || size > 65536)
    return fprintf(stderr, "bad size: %s\n", argv[0]), 2;
  std::vector<const char *> args;
  const char *extra = "";
  for (int i = 3; i < argc; ++i) {
    // Only the word right after the first "--" becomes extra; later words are ignored, and a final
    // "--" leaves it empty.
    if (strcmp(argv[i], "--") == 0) {
      if (i + 1 < argc) extra = argv[i + 1];
      break;
    }
    args.push_back(argv[i]);
  }
  // No count is passed along, so the null pointer marks the end of the list.
  args.push_back(nullptr);
  std::vector<char> buffer(size + 1, '\0');  // one spare byte keeps the print in bounds
  int rc = orvd_gen_cmdline(buffer.data(), size, argv[1], argv[2], args.data(), extra);
  printf("rc=%d\n", rc);
  printf("text=%s\n", buffer.data());
  return 0;
}
