// rt_harness run as its own process with a script on stdin: one result line
// per command, and helpers for the journals it leaves.
#ifndef TESTS_SUPPORT_RT_HARNESS_RUN_H
#define TESTS_SUPPORT_RT_HARNESS_RUN_H

#include <glib.h>
#include <stdio.h>

#include <regex>
#include <string>
#include <vector>

#include "child_process.h"
#include "program_run.h"

struct HarnessRun {
  ProgramRun run;
  std::vector<std::string> results;  // one line per command
};

inline HarnessRun RunHarnessAt(const char *harness_path, const TempDir &dir,
                               const std::vector<std::string> &options,
                               const std::vector<std::string> &commands) {
  std::string script = dir.file("script");
  FILE *out = fopen(script.c_str(), "w");
  for (const std::string &command : commands) fprintf(out, "%s\n", command.c_str());
  fclose(out);
  std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" < \"$KX_SCRIPT\"", harness_path,
                                   "-j", dir.path()};
  args.insert(args.end(), options.begin(), options.end());
  g_setenv("KX_SCRIPT", script.c_str(), TRUE);
  g_setenv("TZ", "UTC", TRUE);  // the hour of the week never decides a result
  HarnessRun harness;
  harness.run = RunProgram("/bin/sh", args);
  std::string line;
  for (char c : harness.run.out) {
    if (c != '\n') {
      line += c;
      continue;
    }
    harness.results.push_back(line);
    line.clear();
  }
  return harness;
}

inline std::string MakeFile(const TempDir &dir, const char *name, const char *content) {
  std::string path = dir.file(name);
  FILE *out = fopen(path.c_str(), "w");
  fputs(content, out);
  fclose(out);
  return path;
}

inline std::vector<std::string> Matching(const std::vector<std::string> &lines, const std::string &pattern) {
  std::vector<std::string> found;
  std::regex expression(pattern);
  for (const std::string &line : lines)
    if (std::regex_match(line, expression)) found.push_back(line);
  return found;
}

#endif
