// fwprobe SUBCOMMAND [ARGS...]: one probe of the framework per subcommand.
#include <stdio.h>
#include <string.h>

#include "probes.h"

namespace {

// Picks a probe by name from a fixed table and hands it the rest of the command line. main
// compares the first argument with each row, calls the row's function and returns its result as
// the exit code. A missing or unknown name prints the usage text, which is built from the same
// table.
struct Subcommand {
  const char *name;
  int (*run)(int argc, char **argv);
  const char *usage;
};

// The order here is the order of the usage text, and the first matching name wins, so names must
// differ. A new probe needs a row here and a declaration in probes.h.
const Subcommand kSubcommands[] = {
    {"events", probe_events,
     "[--max-event N] [--gate open|closed] [--start-seq N] SENDS...\n"
     "      SENDS letters: a async, d async droppable, s sync, S sync droppable"},
    {"poolmode", probe_poolmode, "[--ini N] [--config XML_TEXT]"},
    {"gencmd", probe_gencmd, "SIZE DIR NAME [ARG...] [-- EXTRA]"},
    {"records", probe_records, "[RECORD]"},
    {"scancache", probe_scancache,
     "[--log] OP...\n"
     "      OPs: vm UUID TYPE POLICY TENANT ID | policy TENANT POLICY EXPIRY USN INC EXC |\n"
     "      sizes IM AM AMRT | clock SECONDS | extra TEXT | add UUID TYPE NAME COST ATTRS |\n"
     "      get UUID TYPE NAME ATTRS | match TENANT POLICY NAME | identity UUID TYPE |\n"
     "      flush TYPE | flushall | rows   (ATTRS: ctime,mtime,size,usn)"},
    {"modules", probe_modules,
     "[--platform N] [--react FEATURE,...] [--reload ID] [--event ID TARGET]...\n"
     "      in a directory holding feature_set_mapping.cfg; ids in hex"},
    {"log", probe_log,
     "[--dir DIR] [--level 0-7] [--mask M] [--threads N] [--count N] [--uuid U]\n"
     "      [--guests U,...] [--file-count N] [--size-mb N] [--prefill BYTES] [--direct] [TEXT...]"},
    {"prefix", probe_prefix, "[LOGDIR]"},
    {"version", probe_version, "FILE | --text TEXT"},
    {"features", probe_features,
     "--mapping FILE [--key KEYFILE] [--ini FILE] [--platform N] [--rthook] [--active F,...]..."},
    {"states", probe_states,
     "printer|monitor|worker [--log FILE] STEP...\n"
     "      STEPs: init | initmem | set N | getclear | counts | print | deinit | deinitmem"},
};

// Writes to stderr, leaving stdout to probe results, and returns 2, the code the probes use for
// bad arguments.
int usage() {
  fprintf(stderr, "usage:\n");
  for (const Subcommand &s : kSubcommands) fprintf(stderr, "  fwprobe %s %s\n", s.name, s.usage);
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return usage();
  // Program and subcommand names are cut off: "fwprobe gencmd 64 /d n" has argc 5, and the probe
  // gets 3 arguments with "64" as its argv[0].
  for (const Subcommand &s : kSubcommands)
    if (strcmp(argv[1], s.name) == 0) return s.run(argc - 2, argv + 2);
  return usage();
}
