/*
 * Binds two text members to XML attributes by address; each setter stores its text, then uses that
 * same address to mark the attribute present.
 */
#include "im_classes/sql_entity.h"

#include "kxa_core/utf8.h"

namespace KxaPluginIm {

CSqlEntity::CSqlEntity() : XMLObject(false, true) {
  AddAttribute(L"key", &m_key, false);
  AddAttribute(L"change", &m_change, false);
}

CSqlEntity::~CSqlEntity() = default;

void CSqlEntity::SetKey(const char *utf8) {
  m_key = KxaCore::FromStrictUtf8(utf8);
  SetAttributeNull(&m_key, false);
}

void CSqlEntity::SetChange(const char *utf8) {
  m_change = KxaCore::FromStrictUtf8(utf8);
  SetAttributeNull(&m_change, false);
}

}  // namespace KxaPluginIm
