// An integrity-monitoring entity: one monitored item and how it changed, as
// the element "ImEntity" with the text attributes "key" and "change".
#ifndef IM_CLASSES_SQL_ENTITY_H
#define IM_CLASSES_SQL_ENTITY_H

#include "kxa_core/xml_object.h"

namespace KxaPluginIm {

class CSqlEntity : public KxaCore::XMLObject {
 public:
  CSqlEntity();
  ~CSqlEntity() override;
  static wxString ElementName() { return wxT("ImEntity"); }
  wxString GetElementName() const override { return ElementName(); }

  // The texts as UTF-8 (null or invalid UTF-8: empty), marked present.
  void SetKey(const char *utf8);
  void SetChange(const char *utf8);

  wxString m_key;
  wxString m_change;
};

}  // namespace KxaPluginIm

#endif
