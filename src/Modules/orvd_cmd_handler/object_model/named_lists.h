// The named file, extension and directory lists that scan configurations
// refer to by id.
#ifndef ORVD_CMD_HANDLER_OBJECT_MODEL_NAMED_LISTS_H
#define ORVD_CMD_HANDLER_OBJECT_MODEL_NAMED_LISTS_H

#include <string>

#include "am_element.h"

namespace KxaPluginAm {

class CAmScanFileList : public KxaCore::CIdNameItemsObject {
  KXA_AM_ELEMENT(CAmScanFileList, "ScanFileList")
};

class CAmScanFileLists : public CAmListOf<CAmScanFileList> {
  KXA_AM_ELEMENT(CAmScanFileLists, "ScanFileLists")
};

class CAmScanFileExtList : public KxaCore::CIdNameItemsObject {
  KXA_AM_ELEMENT(CAmScanFileExtList, "ScanFileExtList")
};

class CAmScanFileExtLists : public CAmListOf<CAmScanFileExtList> {
  KXA_AM_ELEMENT(CAmScanFileExtLists, "ScanFileExtLists")
};

class CAmScanDirectoryList : public KxaCore::CIdNameItemsObject {
  KXA_AM_ELEMENT(CAmScanDirectoryList, "ScanDirectoryList")
  // The class's own "items" attribute as UTF-8, a member apart from the
  // base's items text; valid while the element lives and the text is unchanged.
  const char *GetDirItems() const;

  wxString m_dirItems;

 private:
  mutable std::string dir_items_utf8_;
};

class CAmScanDirectoryLists : public CAmListOf<CAmScanDirectoryList> {
  KXA_AM_ELEMENT(CAmScanDirectoryLists, "ScanDirectoryLists")
};

}  // namespace KxaPluginAm

#endif
