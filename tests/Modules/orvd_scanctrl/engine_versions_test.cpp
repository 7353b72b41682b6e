// The engines file: only existing entries of a file with the right root are
// updated, compared by parsing; anything else is left byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include <tinyxml2.h>

#include "log_capture.h"
#include "scratch_dir.h"
#include "orvd_utilVorra.h"
#include "sctrl_engine_versions.h"

namespace {

// soname -> all attributes of each child of the root, in order.
std::map<std::string, std::string> ChildAttributes(const std::string &path, std::string *root_name) {
  tinyxml2::XMLDocument document;
  EXPECT_EQ(document.LoadFile(path.c_str()), tinyxml2::XML_SUCCESS);
  std::map<std::string, std::string> children;
  const tinyxml2::XMLElement *root = document.RootElement();
  // A document without a root gives an empty map and leaves root_name untouched, so a caller that
  // reuses the string would still see the previous name.
  if (root == nullptr) return children;
  *root_name = root->Name();
  int index = 0;
  for (const tinyxml2::XMLElement *child = root->FirstChildElement(); child != nullptr;
       child = child->NextSiblingElement(), index++) {
    std::string attributes = child->Name();
    const char *soname = child->Attribute("soname");
    // Walking the attribute list keeps the order they have in the file, so a comparison with the
    // joined text also notices an attribute that moved or was added at another place.
    for (const tinyxml2::XMLAttribute *a = child->FirstAttribute(); a != nullptr; a = a->Next())
      attributes += std::string(" ") + a->Name() + "=" + a->Value();
    // A child without a soname is keyed by its position from 0 among all element children: the
    // Note, fourth in kEngines, becomes "#3". Two children with the same soname would share one
    // key and the later one would win.
    children[soname != nullptr ? soname : "#" + std::to_string(index)] = attributes;
  }
  return children;
}

class EngineVersionsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(inside_.entered()); }
  // Declared before inside_, which is built from its path; destruction runs the other way round,
  // so the working directory is left before the scratch directory object ends.
  ScratchDir dir_{"sctrl_engines"};
  ScopedCurrentDir inside_{dir_.path()};
};

// One child for each situation: a version between other attributes, an entry with no version yet,
// a library that is not in the version map, and an element without a soname.
const char kEngines[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!-- installed engines -->\n"
    "<Engines format=\"2\">\n"
    "  <Engine name=\"scan\" soname=\"libkeld.so\" version=\"1.000.1\" path=\"lib/\"/>\n"
    "  <Engine soname=\"libqvufe.so\" name=\"vorra\"/>\n"
    "  <Engine soname=\"libother.so\" version=\"9.9\" name=\"other\">text &amp; more</Engine>\n"
    "  <Note>no soname here</Note>\n"
    "</Engines>\n";

// Runs first in this executable: the map starts empty and only the version
// library's entry can appear before the scan engine reports its version.
TEST_F(EngineVersionsTest, UpdatesOnlyKnownEntriesOfTheEnginesRoot) {
  EXPECT_TRUE(engine_versions.empty());
  WriteWholeFile(VORRA_VERSION_FILE, "3.2.1007\n");
  WriteWholeFile(SCTRL_ENGINES_FILE, kEngines);
  WriteEngineVersions();
  EXPECT_EQ(engine_versions.size(), 1u);
  EXPECT_EQ(engine_versions.count(SCTRL_SCAN_ENGINE_LIBRARY), 0u);

  // A null version must not create an entry for the scan engine, not even an empty one.
  SetScanEngineVersion(nullptr);
  EXPECT_EQ(engine_versions.count(SCTRL_SCAN_ENGINE_LIBRARY), 0u);
  SetScanEngineVersion("6.510.1044");
  WriteEngineVersions();

  std::string root;
  std::map<std::string, std::string> children = ChildAttributes(SCTRL_ENGINES_FILE, &root);
  EXPECT_EQ(root, "Engines");
  ASSERT_EQ(children.size(), 4u);
  // An existing version is replaced where it stands, between soname and path. The vorra entry had
  // none, so its version is appended after the last attribute, without the newline that ended the
  // version file.
  EXPECT_EQ(children["libkeld.so"], "Engine name=scan soname=libkeld.so version=6.510.1044 path=lib/");
  EXPECT_EQ(children["libqvufe.so"], "Engine soname=libqvufe.so name=vorra version=3.2.1007");
  EXPECT_EQ(children["libother.so"], "Engine soname=libother.so version=9.9 name=other");
  EXPECT_EQ(children["#3"], "Note");
  // ChildAttributes sees neither comments, element text nor the root's attributes, so their
  // survival is looked up in the raw saved text.
  const std::string saved = ReadWholeFile(SCTRL_ENGINES_FILE);
  EXPECT_NE(saved.find("<!-- installed engines -->"), std::string::npos);
  EXPECT_NE(saved.find("text &amp; more"), std::string::npos);
  EXPECT_NE(saved.find("format=\"2\""), std::string::npos);

  // Without an answer from the version library its last version stays.
  unlink(VORRA_VERSION_FILE);
  // The version file is gone, yet the new scan engine version must still be written: one missing
  // source does not hold up the other.
  SetScanEngineVersion("6.510.1050");
  WriteEngineVersions();
  children = ChildAttributes(SCTRL_ENGINES_FILE, &root);
  EXPECT_EQ(children["libkeld.so"], "Engine name=scan soname=libkeld.so version=6.510.1050 path=lib/");
  EXPECT_EQ(children["libqvufe.so"], "Engine soname=libqvufe.so name=vorra version=3.2.1007");
  // A version text the library does not accept changes nothing either.
  WriteWholeFile(VORRA_VERSION_FILE, "4.0 beta\n");
  WriteEngineVersions();
  EXPECT_EQ(engine_versions[SCTRL_VERSION_LIBRARY], "3.2.1007");
}

TEST_F(EngineVersionsTest, OtherFilesAreLeftByteForByte) {
  LogCapture capture;
  orvd_log_mask = 0xff;
  SetScanEngineVersion("6.510.1044");
  struct Case {
    const char *name;
    const char *content;
    const char *log;
  };
  // The root name is compared with its case. A file holding only a declaration has no root to
  // compare and is reported as a parse failure, not as an invalid root.
  const Case cases[] = {
      {"another root", "<Libraries>\n  <Engine soname=\"libkeld.so\" version=\"1\"/>\n</Libraries>\n",
       "Invalid root element"},
      {"root named in another case", "<engines><Engine soname=\"libkeld.so\"/></engines>", "Invalid root element"},
      {"malformed", "<Engines><Engine soname=\"libkeld.so\"></Engines>", "Parse engines.xml failed, rc="},
      {"only a declaration", "<?xml version=\"1.0\"?>\n", "Parse engines.xml failed, rc="},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    WriteWholeFile(SCTRL_ENGINES_FILE, c.content);
    WriteEngineVersions();
    EXPECT_EQ(ReadWholeFile(SCTRL_ENGINES_FILE), c.content);
    EXPECT_TRUE(capture.contains(c.log)) << c.log;
  }

  unlink(SCTRL_ENGINES_FILE);
  WriteEngineVersions();
  struct stat st;
  EXPECT_NE(stat(SCTRL_ENGINES_FILE, &st), 0) << "no file is created";
}

TEST_F(EngineVersionsTest, ALinkInPlaceOfTheFileIsNotFollowed) {
  SetScanEngineVersion("6.510.1044");
  // The target is a valid engines file whose libkeld.so entry is out of date, so a write through
  // the link would show as changed text.
  const std::string target = dir_ / "elsewhere.xml";
  WriteWholeFile(target, kEngines);
  ASSERT_EQ(symlink(target.c_str(), SCTRL_ENGINES_FILE), 0);
  WriteEngineVersions();
  EXPECT_EQ(ReadWholeFile(target), kEngines);
}

}  // namespace
