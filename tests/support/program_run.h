// Runs a program of the build to its end and keeps what it printed.
#ifndef TESTS_SUPPORT_PROGRAM_RUN_H
#define TESTS_SUPPORT_PROGRAM_RUN_H

#include <glib.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

struct ProgramRun {
  int status = -1;  // exit status, or -1 when it did not exit
  int signal = 0;   // the signal that ended it, if one did
  std::string out;
  std::string err;
};

inline ProgramRun RunProgram(const char *path, const std::vector<std::string> &args) {
  std::vector<char *> argv{const_cast<char *>(path)};
  for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);
  ProgramRun run;
  g_autofree char *out = nullptr;
  g_autofree char *err = nullptr;
  int wait_status = 0;
  GError *error = nullptr;
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                    &wait_status, &error)) {
    ADD_FAILURE() << "cannot run " << path << ": " << error->message;
    g_error_free(error);
    return run;
  }
  if (WIFEXITED(wait_status)) run.status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) run.signal = WTERMSIG(wait_status);
  run.out = out ? out : "";
  run.err = err ? err : "";
  return run;
}

#endif
