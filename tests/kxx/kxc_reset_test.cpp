// Many compiles in one process: kxc_reset() between them must leave nothing
// of the earlier one, neither in memory (LSan checks at the end of the
// process) nor in what the next compile gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kxc_memory_compile.h"

namespace {

struct outcome {
  bool ended;
  int status;
  std::vector<uint8_t> image;
  bool operator==(const outcome &other) const {
    return ended == other.ended && status == other.status && image == other.image;
  }
};

outcome compile(const std::string &text, unsigned options) {
  kxc_memory_result run = kxc_compile_in_memory(text.data(), text.size(), options);
  return {run.ended, run.ended ? run.exit_status : run.write_rc, run.image};
}

// Policies that end the compile at each kind of fatal stop, and some that compile.
const char *const kPolicies[] = {
    "<fset>\n<InterfaceConfig interface=\"1\"/>\n</fset>\n",
    "<fset>\n<context id=\"4\" name=\"c\" on_subtree=\"/x\"/>\n</fset>\n",
    "",                              // no document
    "<fset><unclosed></fset>\n",     // XML syntax error
    "<fset>\n<NoSuchElement/>\n</fset>\n",
    "<fset>\n<a/><b/><c/><d/><e/><f/><g/><h/><i/><j/><k/><l/><m/>\n</fset>\n",  // past 10 errors
    // past 10 errors while a piece of code text is assembled
    "<fset>\n<context>\nx\nx\nx\nx\nx\nx\nx\nx\nx\nx\nx\nx\n</context>\n</fset>\n",
    // past 10 errors in the walk over the ports of the content types
    "<fset>\n<conType ctype=\"40\" port=\"80-99\" tcp=\"1\" more=\"1\"/>\n"
    "<conType ctype=\"40\" port=\"80-99\" tcp=\"1\" more=\"1\"/>\n</fset>\n",
};

// The same with long tokens: past 10 errors while the lines of an open token
// are gathered, and a token past its bound.
const std::string kLongPolicies[] = {
    "<fset>\n<a/><b/><c/><d/><e/><f/><g/><h/><i/><j/>\n<!--" + std::string(40000, 'c') + "--x-->\n</fset>\n",
    "<fset>\n<!--" + std::string(2 << 20, 'c') + "-->\n</fset>\n",
};

std::string file_text(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The fuzz seeds (an option byte, then the text) and the whole-language fixtures.
std::vector<std::string> corpus_policies() {
  std::vector<std::string> texts;
  for (const auto &entry : std::filesystem::directory_iterator(KXC_POLICY_CORPUS_DIR)) {
    const std::string data = file_text(entry.path());
    if (!data.empty() && data.size() < 64 * 1024) texts.push_back(data.substr(1));
  }
  std::error_code missing;
  for (const auto &entry : std::filesystem::directory_iterator(KXC_FIXTURE_POLICY_DIR, missing))
    if (entry.path().extension() == ".xml") texts.push_back(file_text(entry.path()));
  std::sort(texts.begin(), texts.end());
  return texts;
}

}  // namespace

TEST(KxcReset, RepeatedCompilesGiveTheSameOutcomesInAnyOrder) {
  std::vector<std::string> texts(std::begin(kPolicies), std::end(kPolicies));
  texts.insert(texts.end(), std::begin(kLongPolicies), std::end(kLongPolicies));
  const size_t ending = texts.size();
  for (std::string &text : corpus_policies()) texts.push_back(std::move(text));
  ASSERT_GT(texts.size(), 50u);
  std::vector<outcome> first;
  for (const std::string &text : texts) first.push_back(compile(text, 0));
  EXPECT_FALSE(first[0].ended);
  EXPECT_EQ(first[0].status, 0);
  for (size_t i = 2; i < ending; ++i) {
    EXPECT_TRUE(first[i].ended) << texts[i].substr(0, 80);
    EXPECT_EQ(first[i].status, 1) << texts[i].substr(0, 80);
  }
  // Backwards, with statistics into memory: the same files and ends.
  for (size_t i = texts.size(); i-- > 0;)
    EXPECT_TRUE(compile(texts[i], KXC_MEMORY_STATS) == first[i]) << "policy " << i;
}
