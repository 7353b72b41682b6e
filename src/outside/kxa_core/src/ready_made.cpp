/*
 * Constructors here tie members to XML attribute names, and the base class then parses, prints and
 * copies each member through its registered address.
 */
#include "kxa_core/ready_made.h"

#include <wx/strconv.h>

namespace KxaCore {

CSchedule::CSchedule() : CIdObject(0) { AddAttribute(L"hourOfWeek", &m_hourOfWeek, false); }

const char *CSchedule::GetHourOfWeek() const {
  wxCharBuffer narrow = m_hourOfWeek.mb_str(wxConvLibc);
  KeepNarrowText(&hour_of_week_narrow_,
                 narrow.data() != nullptr ? std::string(narrow.data()) : std::string());
  // The pointer leads into a member, so it lives no longer than this object.
  return hour_of_week_narrow_.c_str();
}

CSchedules::CSchedules() : XMLObjectListOf(true, false) {}

CNotificationConfiguration::CNotificationConfiguration() : XMLObject(false, true) {}

CProxyConfiguration::CProxyConfiguration() : CIdObject(0), m_port(0), m_option(0) {
  AddAttribute(L"host", &m_host, false);
  AddAttribute(L"port", &m_port, 0, false);
  AddAttribute(L"option", &m_option, 0, false);
  AddAttribute(L"user", &m_user, false);
  AddAttribute(L"password", &m_password, false);
}

void CProxyConfiguration::SetPassword(const wxString &password) {
  m_password = password;
  // Assigning the member does not touch its mark. Without this call a password set on a fresh
  // object would be left out when only present attributes are printed.
  SetAttributeNull(&m_password, false);
}

CProxyConfigurations::CProxyConfigurations() : XMLObjectListOf(true, false) {}

CFeature::CFeature() : XMLObject(false, true), m_state(0) {
  AddAttribute(L"name", &m_name, false);
  AddAttribute(L"state", &m_state, 0, false);
}

CFeatures::CFeatures() : XMLObjectListOf(true, false) {}

}  // namespace KxaCore
