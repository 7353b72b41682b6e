/* The state block shared by the monitor, the worker and the statistics
 * printer through the state file (ORVDPrefix::GetUnixSHMPath). */
#ifndef ORVD_STATES_H
#define ORVD_STATES_H

#ifdef __cplusplus
#include <string>

#include "orvd_states_shm.h"

class ORVDStates {
 public:
  enum PROCESS_TYPE {
    PROCESS_TYPE_PRINTER = 0,
    PROCESS_TYPE_MONITOR = 1,
    PROCESS_TYPE_WORKER = 2,
  };

  /* Built on first use and never destroyed: the block is unmapped only by
   * DeinitSharedMem or DeinitStates, while threads may still use bound rows. */
  static ORVDStates &GetInstance();
  virtual ~ORVDStates();
  ORVDStates(const ORVDStates &) = delete;
  ORVDStates &operator=(const ORVDStates &) = delete;

  void SetProcessType(PROCESS_TYPE type);
  /* Stored only; the state file's path does not depend on it. */
  void SetWorkingFolder(const char *folder);

  /* Monitor and worker map the file read-write (a short file is extended to
   * the block's size, a file writable by group or others is reset to 0644);
   * the printer maps an existing, complete file read-only. */
  bool InitSharedMem();
  void DeinitSharedMem();
  bool InitStates();
  void DeinitStates();

  bool SetRestartReason(ORVD_RESTART_REASON reason);
  ORVD_RESTART_REASON GetAndClearRestartReason();
  bool GetRestartReasonCount(orvd_restart_reason_count_t &counts);
  void PrintStates();

  void Logger(int priority, int line, const char *function, const char *file, const char *format,
              ...) __attribute__((format(printf, 6, 7)));

 private:
  ORVDStates();
  bool Writable() const;
  void ReleaseMapping();

  int fd_;
  std::string working_folder_;
  orvd_states_block *block_;
  PROCESS_TYPE process_type_;
  bool read_only_;
};
#endif

#endif
