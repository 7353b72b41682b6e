#include "orvd_wx_log.h"

#include "orvd_log.h"

void COrvdLog::DoLogString(const wchar_t *text, time_t) {
  wxString wide(text);
  wxScopedCharBuffer utf8 = wide.utf8_str();
  ORVD_LOG(ORVD_LOG_CRIT, "%s", utf8.data());
}

void COrvdLog::DoLogRecord(wxLogLevel, const wxString &msg, const wxLogRecordInfo &info) {
  DoLogString(msg.wc_str(), info.timestamp);
}

void orvd_wx_log_install(void) {
  wxLog::SetActiveTarget(new COrvdLog);
  wxLog::SetVerbose(true);
  // From a thread other than wx's main one this switches on that thread's
  // logging only.
  wxLog::EnableLogging(true);
  wxLog::SetLogLevel(wxLOG_Info);
  wxLogInfo("wxLogging has been initialized entering main loop");
}
