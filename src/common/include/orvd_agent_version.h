/* The host agent's version: a text of four dot-separated numbers and the
 * numbers themselves, always read and written together under one lock. */
#ifndef ORVD_AGENT_VERSION_H
#define ORVD_AGENT_VERSION_H

#ifdef __cplusplus
#include <stdint.h>

#include <string>

#include "orvd_lock.h"

class AgentVersion {
 public:
  /* Built on first use, thread-safely, and never destroyed. */
  static AgentVersion &GetInstance();
  virtual ~AgentVersion();
  AgentVersion(const AgentVersion &) = delete;
  AgentVersion &operator=(const AgentVersion &) = delete;

  /* Reads "%d.%d.%d.%d": leading blanks and signs allowed, text after the
   * fourth number ignored, every number within int32. */
  bool TearDownVersionString(const char *text, int32_t *major, int32_t *minor, int32_t *release,
                             int32_t *build);
  bool SetAgentVersion(const char *text);
  /* First token of the agent's version file (at most 255 bytes, cut at the
   * first NUL). */
  bool ReadAgentVersionFromFile();
  /* The same for any file (the probes read a file of their own). */
  bool ReadAgentVersionFromPath(const char *path);
  bool GetAgentFullVersionString(std::string &version) const;
  bool GetAgentVersionIntegers(int32_t *major, int32_t *minor, int32_t *release,
                               int32_t *build) const;
  void DumpAgentVersion() const;

 private:
  AgentVersion();
  bool Store(const std::string &text);

  std::string version_;
  int32_t major_, minor_, release_, build_;
  mutable LockMutex lock_;
};
#endif

#endif
