/* COrvdLog: the worker's wx log target; every wx record that passes the wx
 * level filter becomes a priority-2 line of the daemon's log. */
#ifndef KX_AM_ORVD_WX_LOG_H
#define KX_AM_ORVD_WX_LOG_H

#include <time.h>

#include <wx/log.h>

class COrvdLog : public wxLog {
 public:
  void DoLogString(const wchar_t *text, time_t timestamp);

 protected:
  // wxBase 3.2 without 2.8 compatibility has no virtual DoLogString: the
  // record arrives here, as plain text without time stamp or level prefix.
  void DoLogRecord(wxLogLevel level, const wxString &msg, const wxLogRecordInfo &info) override;
};

/* Makes a new COrvdLog the active target (the previous one is left alone),
 * sets the level filter to informational and logs the first record. */
void orvd_wx_log_install(void);

#endif
