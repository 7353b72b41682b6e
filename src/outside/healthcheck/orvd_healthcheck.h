/* The health-check engine the worker starts and the agent bridge asks. */
#ifndef ORVD_HEALTHCHECK_H
#define ORVD_HEALTHCHECK_H

#ifdef __cplusplus
extern "C" {
#endif

/* 0 once the engine runs: the working directory can be written. A second
 * call of a running engine returns 0 again. */
int InitHCEngine(void);
void FiniHCEngine(void);
/* 0 when healthy: engine running and the working directory writable; -1
 * when the engine does not run, 1 when the check fails. */
int DoHealthCheck(void);
/* Calls of InitHCEngine, FiniHCEngine and DoHealthCheck since loading. */
int HCEngineCallCount(void);

#ifdef __cplusplus
}
#endif

#endif
