/* Versions of the engine libraries scan control knows, written into the
 * existing entries of "engines.xml" in the working directory each time an
 * engine manager is created (with sctrl_mutex held). */
#ifndef SCTRL_ENGINE_VERSIONS_H
#define SCTRL_ENGINE_VERSIONS_H

#include <map>
#include <string>

#define SCTRL_ENGINES_FILE "engines.xml"
#define SCTRL_SCAN_ENGINE_LIBRARY "libkeld.so"
#define SCTRL_VERSION_LIBRARY "libqvufe.so"

/* Library file name -> version text; entries are added or replaced, never
 * removed. */
extern std::map<std::string, std::string> engine_versions;

extern "C" {
/* Records the scan engine's version; NULL does nothing. */
void SetScanEngineVersion(const char *version);
/* Asks the version library for its version, then sets the "version" of every
 * element of "engines.xml" whose "soname" is a known library. A missing or
 * malformed file, or one whose root is not "Engines", is left as it is. */
void WriteEngineVersions(void);
}

#endif
