/*
 * Each constructor registers its members under their XML names after its base has done so, which
 * fixes the print order as id, name, items.
 */
#include "kxa_core/id_objects.h"

namespace KxaCore {

void KeepNarrowText(std::string *kept, std::string text) {
  // Replaced only when the text changed, so earlier pointers stay valid.
  if (*kept != text) kept->swap(text);
}

// Registration stores |id| as the default, replacing the initial 0.
CIdObject::CIdObject(int id) : XMLObject(false, true), m_id(0) {
  AddAttribute(L"id", &m_id, id, false);
}

CIdNameObject::CIdNameObject(bool flag) : CIdObject(0), m_nameFlag(flag) {
  AddAttribute(L"name", &m_name, false);
}

CIdNameItemsObject::CIdNameItemsObject() : CIdNameObject(true) {
  AddAttribute(L"items", &m_items, false);
}

const char *CIdNameItemsObject::GetItems() const {
  // Converted anew on each call, so a call after |m_items| changed invalidates pointers returned
  // earlier.
  KeepNarrowText(&items_utf8_, std::string(m_items.utf8_str()));
  return items_utf8_.c_str();
}

CScanStatus::CScanStatus() : XMLObject(false, true), m_statusFlag(false), m_scanStatus(0), m_scanType(0) {
  AddAttribute(L"statusFlag", &m_statusFlag, false);
  AddAttribute(L"scanStatus", &m_scanStatus, 0, false);
  AddAttribute(L"scanType", &m_scanType, 0, false);
}

}  // namespace KxaCore
