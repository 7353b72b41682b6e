// The version library reads the first line of its version file in the
// current directory and answers only for a plain version text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "orvd_utilVorra.h"
#include "scratch_dir.h"

namespace {

// Runs one table of version-file contents against the VorraUtil singleton, inside a scratch
// directory made current so that the relative file name resolves there. A case fixes both the
// return value and the text left in the caller's string, so a refusal that still wrote something
// fails too.
TEST(VorraUtil, VersionComesFromTheFirstLineOfTheFile) {
  ScratchDir dir("vorra");
  ScopedCurrentDir inside(dir.path());
  ASSERT_TRUE(inside.entered());
  struct Case {
    const char *name;
    const char *content;  // NULL: no file
    bool answers;
    const char *version;
  };
  // The table keeps bare c_str() pointers, so both strings must outlive it.
  const std::string longest(63, '7');
  const std::string too_long(64, '7');
  const Case cases[] = {
      {"plain version", "2.5.1077\n", true, "2.5.1077"},
      {"letters and CR LF, later lines ignored", "1.0b.RC2\r\nsecond line\n", true, "1.0b.RC2"},
      {"no line end", "3.1", true, "3.1"},
      {"63 characters", longest.c_str(), true, longest.c_str()},
      {"64 characters", too_long.c_str(), false, nullptr},
      {"no file", nullptr, false, nullptr},
      {"empty file", "", false, nullptr},
      {"empty first line", "\n1.2\n", false, nullptr},
      {"space", "1.2 beta\n", false, nullptr},
      {"dash", "1-2\n", false, nullptr},
      {"non-ASCII", "1.2\xc3\xa9\n", false, nullptr},
  };
  VorraUtil *util = VorraUtil::GetInstance();
  ASSERT_EQ(util, VorraUtil::GetInstance());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A file left by the case before would otherwise answer for "no file"; with nothing to remove,
    // the ignored result does no harm.
    unlink(VORRA_VERSION_FILE);
    if (c.content != nullptr) WriteWholeFile(VORRA_VERSION_FILE, c.content);
    std::string version = "untouched";
    EXPECT_EQ(util->GetVersion(version), c.answers);
    EXPECT_EQ(version, c.answers ? c.version : "untouched");
  }
}

}  // namespace
