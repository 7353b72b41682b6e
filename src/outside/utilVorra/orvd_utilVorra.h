/* liborvd_utilVorra: the version of the installed version-library component,
 * as scan control records it for engines.xml. */
#ifndef ORVD_UTIL_VORRA_H
#define ORVD_UTIL_VORRA_H

#include <string>

/* The file in the current directory whose first line is the version. */
#define VORRA_VERSION_FILE "qvufe.version"
/* Longest version text accepted. */
#define VORRA_VERSION_MAX 63

class VorraUtil {
 public:
  /* The one instance, as long as the library stays loaded. */
  static VorraUtil *GetInstance();

  /* The first line of "qvufe.version" in the current directory, without its
   * line end, when it holds 1 to 63 ASCII letters, digits and dots; false
   * (out untouched) when the file is missing or its line is anything else. */
  bool GetVersion(std::string &out);

  VorraUtil(const VorraUtil &) = delete;
  VorraUtil &operator=(const VorraUtil &) = delete;

 private:
  VorraUtil() = default;
  ~VorraUtil() = default;
};

#endif
