// Forcing one custom action on a copy of a scan configuration, for a
// synchronous on-demand scan.
#ifndef AMSCAN_ODS_SYNC_H
#define AMSCAN_ODS_SYNC_H

struct orvd_am_config;

// 255 leaves the configuration as it is (0); without a configuration -2;
// otherwise the action is set as the first action everywhere it applies, 0.
int SetScanSyncCustomAction(orvd_am_config *config, int action);

#endif
