// Ready-made bases: elements with an id, a name, an items text, and the scan
// status triple.
#ifndef KXA_CORE_ID_OBJECTS_H
#define KXA_CORE_ID_OBJECTS_H

#include <string>

#include "kxa_core/xml_object.h"

namespace KxaCore {

// Stores |text| in |kept| unless it already holds it: narrow accessors give
// pointers that stay valid while the element lives and its text is unchanged.
void KeepNarrowText(std::string *kept, std::string text);

// "id" (int32, default the constructor's id).
class CIdObject : public XMLObject {
 public:
  explicit CIdObject(int id);
  int GetId() const { return m_id; }

  int32_t m_id;
};

// "id", "name" (text).
class CIdNameObject : public CIdObject {
 public:
  explicit CIdNameObject(bool flag);

  wxString m_name;
  bool m_nameFlag;
};

// "id", "name", "items" (text).
class CIdNameItemsObject : public CIdNameObject {
 public:
  CIdNameItemsObject();
  // The items text as UTF-8, valid while the element lives and the text is
  // unchanged.
  const char *GetItems() const;

  wxString m_items;

 private:
  mutable std::string items_utf8_;
};

// "statusFlag" (bool), "scanStatus", "scanType" (int32), all 0 / false.
class CScanStatus : public XMLObject {
 public:
  CScanStatus();

  bool m_statusFlag;
  int32_t m_scanStatus;
  int32_t m_scanType;
};

}  // namespace KxaCore

#endif
