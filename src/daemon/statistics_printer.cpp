#include "statistics_printer.h"

#include "orvd_states.h"

int run_statistics_printer(const std::string &work_dir) {
  ORVDStates &states = ORVDStates::GetInstance();
  states.SetProcessType(ORVDStates::PROCESS_TYPE_PRINTER);
  states.SetWorkingFolder(work_dir.c_str());
  // The open or mapping failure has been printed; the run still ends well.
  if (states.InitSharedMem()) {
    states.PrintStates();
    states.DeinitSharedMem();
  }
  return 0;
}
