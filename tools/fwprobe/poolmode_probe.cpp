// fwprobe poolmode: the thread-pool mode chosen at start for an ini value and
// an "amgblcfg.xml" text, read in a fresh temporary working directory.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <glib.h>

#include "orvd_ctx.h"
#include "probes.h"

// Shows which thread-pool mode is chosen from an ini value and an optional config file.
// probe_poolmode stores the ini value in its global, moves to a temporary directory, writes the
// config there and only then asks for the default mode. Afterwards it returns to the old directory
// and removes what it made.
int probe_poolmode(int argc, char **argv) {
  const char *config = nullptr;
  for (int i = 0; i < argc; ++i) {
    if (strcmp(argv[i], "--ini") == 0 && i + 1 < argc) {
      int ini = 0;
      // Parsed into a local first, so a refused value never reaches the global.
      if (!orvd_thread_pool_mode_parse(argv[++i], &ini)) return fprintf(stderr, "bad --ini\n"), 2;
      orvd_thread_pool_mode_ini = ini;
    } else if (strcmp(argv[i], "--config") == 0 && i + 1 < argc) {
      config = argv[++i];
    } else {
      fprintf(stderr, "unknown argument: %s\n", argv[i]);
      return 2;
    }
  }

  g_autoptr(GError) error = nullptr;
  g_autofree char *dir = g_dir_make_tmp("fwprobe-poolmode-XXXXXX", &error);
  if (dir == nullptr) return fprintf(stderr, "no temporary directory: %s\n", error->message), 1;
  g_autofree char *previous_cwd = g_get_current_dir();
  std::string config_path = std::string(dir) + "/amgblcfg.xml";
  int rc = 0;
  if (chdir(dir) != 0) {
    fprintf(stderr, "chdir %s: %s\n", dir, strerror(errno));
    rc = 1;
  } else {
    // Without --config no file is written, which probes the choice with the file absent.
    if (config != nullptr && !g_file_set_contents(config_path.c_str(), config, -1, &error)) {
      fprintf(stderr, "cannot write %s: %s\n", config_path.c_str(), error->message);
      rc = 1;
    } else {
      orvd_thread_pool_mode_set_default();
      printf("ini=%d\n", orvd_thread_pool_mode_ini);
      printf("mode=%d\n", orvd_thread_pool_mode);
      // Asks about modes 0, 1 and 2 in turn, with the mode just chosen as the current one.
      for (int mode = 0; mode <= 2; ++mode)
        printf("changed.%d=%s\n", mode, orvd_thread_pool_mode_changed(mode) ? "true" : "false");
    }
    if (chdir(previous_cwd) != 0) rc = 1;
  }
  // Runs on failure too; if no config was written, unlink fails and its result is ignored.
  unlink(config_path.c_str());
  rmdir(dir);
  return rc;
}
