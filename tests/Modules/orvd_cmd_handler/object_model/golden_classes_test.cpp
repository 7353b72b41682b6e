// Every class of the VM document matches the golden list kept beside the tests.
#include <set>

#include <gtest/gtest.h>

#include "element_factory.h"
#include "golden_classes.h"
#include "wx_environment.h"

TEST(GoldenClassesTest, VmDocumentClassesMatchTheirGoldenList) {
  std::vector<GoldenClass> classes =
      ReadGoldenClasses(OBJECT_MODEL_TEST_DIR "/golden/vm_document_classes.txt");
  ASSERT_EQ(classes.size(), 39u);
  std::set<std::string> golden_names;
  for (const GoldenClass &golden : classes) {
    ExpectMatchesGolden(golden);
    golden_names.insert(golden.element);
  }
  // Every class the factory knows has a golden entry.
  for (const wxString &name : KxaPluginAm::KnownElementNames())
    EXPECT_EQ(golden_names.count(std::string(name.utf8_str())), 1u) << name;
}
