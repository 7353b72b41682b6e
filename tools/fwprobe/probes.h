// The subcommands of fwprobe; each returns the process exit code.
#ifndef FWPROBE_PROBES_H
#define FWPROBE_PROBES_H

// Gives all probes one signature so that a single table can call them; argc and argv cover only
// what follows the subcommand name, so argv[0] is the first real argument.
int probe_events(int argc, char **argv);
int probe_poolmode(int argc, char **argv);
int probe_gencmd(int argc, char **argv);
int probe_records(int argc, char **argv);
int probe_scancache(int argc, char **argv);
int probe_modules(int argc, char **argv);
int probe_log(int argc, char **argv);
int probe_prefix(int argc, char **argv);
int probe_version(int argc, char **argv);
int probe_features(int argc, char **argv);
int probe_states(int argc, char **argv);

#endif
