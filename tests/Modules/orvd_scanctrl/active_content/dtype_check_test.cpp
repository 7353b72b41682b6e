// The data-type check's reads and failures through the test plug-in's knobs:
// how much the text check asks for, what a failing seek or read leaves, and
// a plug-in whose 32-bit size is negative.
#include <string>
#include <vector>

#include "bt_vocabulary.h"
#include "check_dtype.h"
#include "scan_test_support.h"

using namespace scan_test;

namespace {

struct Pair {
  int type, subtype;
  bool operator==(const Pair &o) const { return type == o.type && subtype == o.subtype; }
};

std::ostream &operator<<(std::ostream &out, const Pair &p) { return out << p.type << "," << p.subtype; }

Pair check(EZIOPlugIn *plugin, const char *ext, Pair in) {
  EXPECT_EQ(sapscan_check_dtype(plugin, ext, &in.type, &in.subtype), 0);
  return in;
}

// The "len=" of every recorded read.
std::vector<unsigned> read_lengths(const std::string &calls) {
  std::vector<unsigned> lengths;
  for (size_t at = calls.find("read len="); at != std::string::npos; at = calls.find("read len=", at + 1))
    lengths.push_back(static_cast<unsigned>(std::stoul(calls.substr(at + 9))));
  return lengths;
}

int32_t negative_size(void *, int32_t *size) {
  *size = -1073741824;  // what a 3 GiB file reports
  return 0;
}

}  // namespace

TEST(CheckTextFile, AsksForNoMoreThan4096BytesInAll) {
  struct Case {
    std::string mark;
    int encoding;
  };
  const Case cases[] = {{"", 0}, {"\xef\xbb\xbf", 0}, {"\xff\xfe", 1}, {"\xfe\xff", 2}};
  for (const Case &c : cases) {
    const TempFile file(c.mark + std::string(10000, c.encoding ? '\0' : 'a'));
    const Plugin plugin(file.path());
    test_ioplugin_set_max_read(plugin.get(), 1000);
    test_ioplugin_record_calls(plugin.get(), 0);
    int lines = -1;
    EXPECT_EQ(check_text_file(plugin.get(), static_cast<int>(c.mark.size()), c.encoding, &lines), DTYPE_TEXT);
    EXPECT_EQ(lines, 0);
    unsigned asked_total = 4096 - static_cast<unsigned>(c.mark.size());
    const std::vector<unsigned> lengths = read_lengths(plugin.calls());
    ASSERT_EQ(lengths.size(), 5u) << plugin.calls();
    for (unsigned len : lengths) {
      EXPECT_EQ(len, asked_total) << plugin.calls();  // what is still missing of the 4096
      asked_total -= len < 1000 ? len : 1000;
    }
    EXPECT_EQ(asked_total, 0u);
  }
}

TEST(CheckDtype, FailingHeadGoesStraightToTheExtensionRules) {
  const TempFile file("hello\x07world\n");  // not text: the content rules would make it -1,11
  struct Case {
    bool fail_seek;
    const char *ext;
    Pair want;
    const char *calls;
  };
  const Case cases[] = {
      {true, nullptr, {18, -1}, "seek off=0 whence=0\n"},
      {true, "js", {-1, 1}, "seek off=0 whence=0\n"},
      {false, nullptr, {18, -1}, "seek off=0 whence=0\nread len=128 got=0\n"},
      {false, "ALF", {-1, 5}, "seek off=0 whence=0\nread len=128 got=0\n"},
  };
  for (const Case &c : cases) {
    const Plugin plugin(file.path());
    if (c.fail_seek) test_ioplugin_set_failing_seek(plugin.get(), 1);
    else test_ioplugin_set_failing_read_at(plugin.get(), 0);
    test_ioplugin_record_calls(plugin.get(), 0);
    EXPECT_EQ(check(plugin.get(), c.ext, {18, -1}), c.want) << c.ext;
    EXPECT_EQ(plugin.calls(), c.calls);
  }
}

TEST(CheckDtype, FailuresInsideTheTextChecks) {
  // A text check that cannot read is "not text".
  const TempFile bom("\xef\xbb\xbfplain words\n");
  {
    const Plugin plugin(bom.path());
    test_ioplugin_set_failing_read_at(plugin.get(), 3);
    EXPECT_EQ(check(plugin.get(), nullptr, {18, -1}), (Pair{-1, 11}));
  }
  // A root-tag check that cannot read only withholds the XML flag.
  const std::string xml = "<note>\n" + std::string(5000, 'x') + "\n</note>\n";
  const TempFile file(xml);
  for (bool fail : {false, true}) {
    const Plugin plugin(file.path());
    if (fail) test_ioplugin_set_failing_read_at(plugin.get(), static_cast<int64_t>(xml.size()) - 128);
    EXPECT_EQ(check(plugin.get(), nullptr, {28, -1}), fail ? (Pair{28, -1}) : (Pair{-1, 10}));
  }
}

TEST(CheckDtype, NegativeSizeIsALargeFile) {
  // Sizes of 2 GiB and more come back negative: still text, and the root-tag
  // check asks for 128 bytes, never for the negative count.
  const TempFile file("<note>hello</note>\n");
  const Plugin plugin(file.path());
  plugin.get()->cf_GetSize = negative_size;
  test_ioplugin_record_calls(plugin.get(), 0);
  int lines = 0;
  EXPECT_EQ(check_text_file(plugin.get(), 0, 0, &lines), DTYPE_TEXT);
  EXPECT_EQ(lines, 1);
  EXPECT_NE(plugin.calls().find("seek off=-128 whence=2\n"), std::string::npos) << plugin.calls();
  for (unsigned len : read_lengths(plugin.calls())) EXPECT_LE(len, 4096u);
}

TEST(MatchTags, FlagsNeedAFollowingNonNameCharacter) {
  struct Case {
    int leading;
    const char *text;
    int want;
  };
  const Case cases[] = {
      {1, "<HTML>", BT_DOC_HTML}, {1, "<html:x>", 0},        {1, "<htmlx>", 0},
      {1, "<html", 0},            {0, "<script>", 6},         {0, "<b>", 0},  // "<b" leads only
      {1, "<b>", BT_DOC_HTML},    {0, "<svg ", BT_DOC_SVG},   {0, "<HTA:APPLICATION ", BT_DOC_HTA},
      {0, "<?xml:", BT_DOC_XML},  {0, "<note>", 0},
  };
  for (const Case &c : cases) {
    const std::string text = c.text;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text.data());
    EXPECT_EQ(match_tags(c.leading, p, p, p + text.size(), 0), c.want) << c.text;
  }
}
