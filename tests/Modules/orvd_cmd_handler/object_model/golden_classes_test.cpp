// Every class of the object model matches the golden lists kept beside the tests.
#include <set>

#include <gtest/gtest.h>

#include "element_factory.h"
#include "golden_classes.h"
#include "wx_environment.h"

namespace {

struct GoldenFile {
  const char *name;
  size_t classes;
};

const GoldenFile kGoldenFiles[] = {
    {"vm_document_classes.txt", 39},
    {"global_status_event_classes.txt", 31},
    {"metrics_item_classes.txt", 2},
};

// Roots whose golden form is an element sequence instead.
const char *const kSequenceRoots[] = {"EventProvider", "MetricsEvent", "MetricsEvents",
                                      "AcMetricsEvents"};

}  // namespace

TEST(GoldenClassesTest, EveryClassMatchesItsGoldenList) {
  std::set<std::string> golden_names;
  for (const GoldenFile &file : kGoldenFiles) {
    SCOPED_TRACE(file.name);
    std::vector<GoldenClass> classes =
        ReadGoldenClasses(std::string(OBJECT_MODEL_TEST_DIR "/golden/") + file.name);
    ASSERT_EQ(classes.size(), file.classes);
    for (const GoldenClass &golden : classes) {
      ExpectMatchesGolden(golden);
      golden_names.insert(golden.element);
    }
  }
  for (const char *root : kSequenceRoots) golden_names.insert(root);
  // Every class the factory knows has a golden entry.
  for (const wxString &name : KxaPluginAm::KnownElementNames())
    EXPECT_EQ(golden_names.count(std::string(name.utf8_str())), 1u) << name;
}
