// The checks of the real-time scan's file-access plug-in on real files: the
// ioplugin_check tool runs them in a directory of any file system, the
// tests run them in a scratch directory.
#ifndef IOPLUGIN_CASES_H
#define IOPLUGIN_CASES_H

#include <string>
#include <vector>

struct IopluginCase {
  const char *name;
  // Runs in an empty directory of its own; "" when it held, else why not.
  std::string (*run)(const std::string &dir);
};

const std::vector<IopluginCase> &IopluginCases();

#endif
