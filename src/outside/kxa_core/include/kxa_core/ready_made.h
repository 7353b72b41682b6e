// Ready-made children of the agent's documents: weekly schedules, the
// notification configuration, proxies and features.
#ifndef KXA_CORE_READY_MADE_H
#define KXA_CORE_READY_MADE_H

#include <string>

#include "kxa_core/id_objects.h"
#include "kxa_core/xml_object.h"

namespace KxaCore {

// "Schedule": "id", "hourOfWeek" (168 characters, '0' = hour not scheduled).
class CSchedule : public CIdObject {
 public:
  CSchedule();
  static wxString ElementName() { return "Schedule"; }
  wxString GetElementName() const override { return ElementName(); }
  // The hour-of-week text in the C library's multibyte encoding (empty when
  // it does not convert), valid while the element lives and the text is
  // unchanged.
  const char *GetHourOfWeek() const;

  wxString m_hourOfWeek;

 private:
  mutable std::string hour_of_week_narrow_;
};

class CSchedules : public XMLObjectListOf<CSchedule> {
 public:
  CSchedules();
  static wxString ElementName() { return "Schedules"; }
  wxString GetElementName() const override { return ElementName(); }
};

// "NotificationConfiguration", no attributes.
class CNotificationConfiguration : public XMLObject {
 public:
  CNotificationConfiguration();
  static wxString ElementName() { return "NotificationConfiguration"; }
  wxString GetElementName() const override { return ElementName(); }
};

// "ProxyConfiguration": "id", "host", "port", "option", "user", "password".
class CProxyConfiguration : public CIdObject {
 public:
  CProxyConfiguration();
  static wxString ElementName() { return "ProxyConfiguration"; }
  wxString GetElementName() const override { return ElementName(); }
  // Stores the password and marks it present.
  void SetPassword(const wxString &password);

  wxString m_host;
  int32_t m_port;
  int32_t m_option;
  wxString m_user;
  wxString m_password;
};

class CProxyConfigurations : public XMLObjectListOf<CProxyConfiguration> {
 public:
  CProxyConfigurations();
  static wxString ElementName() { return "ProxyConfigurations"; }
  wxString GetElementName() const override { return ElementName(); }
};

// "Feature": "name", "state" (1 = active).
class CFeature : public XMLObject {
 public:
  CFeature();
  static wxString ElementName() { return "Feature"; }
  wxString GetElementName() const override { return ElementName(); }

  wxString m_name;
  int32_t m_state;
};

class CFeatures : public XMLObjectListOf<CFeature> {
 public:
  CFeatures();
  static wxString ElementName() { return "Features"; }
  wxString GetElementName() const override { return ElementName(); }
};

}  // namespace KxaCore

#endif
