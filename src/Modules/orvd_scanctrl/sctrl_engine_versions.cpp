/*
 * Keeps a table of library versions and copies it into the matching entries of an XML file.
 * Versions enter the table from a caller or from the version library; the writer then loads the
 * document, sets attributes on the root's direct children and saves the whole text over the old
 * file. The table has no lock of its own, so callers must serialize access to it.
 */
#include "sctrl_engine_versions.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <tinyxml2.h>

#include "orvd_utilVorra.h"
#include "sctrl_log.h"

std::map<std::string, std::string> engine_versions;

namespace {

/* The version of the library an element names by its first "soname", or
 * NULL when that library is not known. */
const std::string *known_version(const tinyxml2::XMLElement *element) {
  for (const tinyxml2::XMLAttribute *attribute = element->FirstAttribute(); attribute != nullptr;
       attribute = attribute->Next()) {
    // The first soname decides; if its library is unknown, later attributes are not tried.
    if (strcmp(attribute->Name(), "soname") != 0) continue;
    auto found = engine_versions.find(attribute->Value());
    return found == engine_versions.end() ? nullptr : &found->second;
  }
  return nullptr;
}

/* Rewrites the existing file in place; a symbolic link in its place is
 * refused rather than followed. */
void save_engines_file(tinyxml2::XMLDocument &document) {
  // Without O_CREAT a file that has vanished is not created anew.
  int fd = open(SCTRL_ENGINES_FILE, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  FILE *file = fd < 0 ? nullptr : fdopen(fd, "w");
  if (file == nullptr) {
    // Logged before close(), which could change errno.
    SCTRL_LOG(ORVD_LOG_ERR, "Save engines.xml failed, errno=%d", errno);
    if (fd >= 0) close(fd);
    return;
  }
  document.SaveFile(file, false);
  // Also closes fd, which the stream took over in fdopen().
  fclose(file);
}

}  // namespace

extern "C" {

void SetScanEngineVersion(const char *version) {
  if (version == nullptr) return;
  engine_versions[SCTRL_SCAN_ENGINE_LIBRARY] = version;
}

void WriteEngineVersions(void) {
  std::string version;
  // If the library gives no version, an entry from an earlier call stays in use.
  if (VorraUtil::GetInstance()->GetVersion(version)) engine_versions[SCTRL_VERSION_LIBRARY] = version;

  tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
  tinyxml2::XMLError rc = document.LoadFile(SCTRL_ENGINES_FILE);
  if (rc != tinyxml2::XML_SUCCESS) {
    SCTRL_LOG(ORVD_LOG_ERR, "Parse engines.xml failed, rc=%d", (int)rc);
    return;
  }
  tinyxml2::XMLElement *root = document.FirstChildElement();
  if (root == nullptr || strcmp(root->Name(), "Engines") != 0) {
    SCTRL_LOG(ORVD_LOG_ERR, "Invalid root element");
    return;
  }
  for (tinyxml2::XMLElement *element = root->FirstChildElement(); element != nullptr;
       element = element->NextSiblingElement()) {
    const std::string *mapped = known_version(element);
    // Elements without a known library keep the version they had.
    if (mapped != nullptr) element->SetAttribute("version", mapped->c_str());
  }
  save_engines_file(document);
}

}  // extern "C"
