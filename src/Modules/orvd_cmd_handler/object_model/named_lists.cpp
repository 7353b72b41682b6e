/*
 * Defines the named lists for scan files, extensions and directories, and the containers that hold
 * them. The file and extension lists rely wholly on their base, while the directory list binds
 * "items" to a field of its own and offers it as UTF-8.
 */
#include "named_lists.h"

namespace KxaPluginAm {

CAmScanFileList::CAmScanFileList() : CIdNameItemsObject() {
}
CAmScanFileList::~CAmScanFileList() = default;

CAmScanFileLists::CAmScanFileLists() : XMLObjectListOf(true, false) {}
CAmScanFileLists::~CAmScanFileLists() = default;

CAmScanFileExtList::CAmScanFileExtList() : CIdNameItemsObject() {
}
CAmScanFileExtList::~CAmScanFileExtList() = default;

CAmScanFileExtLists::CAmScanFileExtLists() : XMLObjectListOf(true, false) {}
CAmScanFileExtLists::~CAmScanFileExtLists() = default;

CAmScanDirectoryList::CAmScanDirectoryList() : CIdNameItemsObject() {
  AddAttribute(L"items", &m_dirItems, false);
}
CAmScanDirectoryList::~CAmScanDirectoryList() = default;

const char *CAmScanDirectoryList::GetDirItems() const {
  // The converted string is a temporary that dies with this statement, so its text is kept in the
  // mutable member; a pointer into the temporary would dangle.
  KxaCore::KeepNarrowText(&dir_items_utf8_, std::string(m_dirItems.utf8_str()));
  return dir_items_utf8_.c_str();
}

CAmScanDirectoryLists::CAmScanDirectoryLists() : XMLObjectListOf(true, false) {}
CAmScanDirectoryLists::~CAmScanDirectoryLists() = default;

}  // namespace KxaPluginAm
