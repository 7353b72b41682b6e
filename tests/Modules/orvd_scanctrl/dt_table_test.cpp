// The data-type table: the built-in rows against their golden dump, the
// override file's rules, the lookup, and dump/re-read round trips.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "dt_table.h"
#include "log_capture.h"
#include "scratch_dir.h"

namespace {

class DataTypeTableTest : public ::testing::Test {
 protected:
  // The table is global, so an override loaded by one test would change the row numbers the next
  // one expects. Running here, the reset also covers a test that stopped at a failed ASSERT.
  void TearDown() override { ResetDataTypeTable(); }
  std::string Write(const std::string &name, const std::string &content) {
    WriteWholeFile(dir_ / name, content);
    return dir_ / name;
  }
  // Each call rewrites the same dt.ini, so a test can load several contents in turn.
  void Load(const std::string &content) { InitDataTypeTable(Write("dt.ini", content).c_str()); }
  std::string Dump(const std::string &name) {
    DumpDataTypeTable((dir_ / name).c_str());
    return ReadWholeFile(dir_ / name);
  }
  // Compares both key parts literally, so -1 matches just a row that stores -1.
  // FindDataTypeTableIndex() would fall back to a catch-all row and hide that a key is absent. The
  // pointer leads into the current table, so it should not be kept across a reset or another load.
  const DataTypeTableEntry *Exact(int32_t type, int32_t subtype) {
    for (int32_t i = 0; i < g_ulNumOfDtTable; i++)
      if (DataTypeTable[i].type == type && DataTypeTable[i].subtype == subtype) return &DataTypeTable[i];
    return nullptr;
  }
  ScratchDir dir_{"sctrl_dt"};
};

TEST_F(DataTypeTableTest, BuiltInTableEqualsTheGoldenDump) {
  const std::string golden = ReadWholeFile(SCTRL_TEST_DATA_DIR "/dt_builtin.golden");
  // Stops early if the golden file can't be read. An empty expected text would make the
  // comparisons meaningless.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(g_ulNumOfDtTable, DT_BUILTIN_ROWS);
  EXPECT_EQ(Dump("builtin.dbg"), golden);

  // The reset returns the address of the built-in table. Comparing DataTypeTable with it shows
  // whether an override is in use, which the contents alone could not tell.
  const DataTypeTableEntry *builtin = ResetDataTypeTable();
  InitDataTypeTable((dir_ / "absent.ini").c_str());
  // A missing file, like the null name below, leaves the built-in table in place instead of an
  // equal copy.
  EXPECT_EQ(DataTypeTable, builtin);
  InitDataTypeTable(nullptr);
  EXPECT_EQ(DataTypeTable, builtin);
  EXPECT_EQ(g_ulNumOfDtTable, 220);

  // Reading the golden dump back as an override changes nothing.
  InitDataTypeTable(SCTRL_TEST_DATA_DIR "/dt_builtin.golden");
  // A successful load switches to another table even when every row is equal. The dump proves the
  // contents, the pointer proves the switch.
  EXPECT_NE(DataTypeTable, builtin);
  EXPECT_EQ(Dump("reread.dbg"), golden);
  EXPECT_EQ(ResetDataTypeTable(), builtin);
  EXPECT_EQ(g_ulNumOfDtTable, 220);
}

TEST_F(DataTypeTableTest, OverrideFileRules) {
  // Long enough to push its line past the 4095 character limit.
  const std::string long_claimed(5000, 'Q');
  struct Case {
    const char *name;
    std::string content;
    int32_t rows;
    // (type, subtype, mime, expected, claimed) that must hold afterwards;
    // a NULL mime means the key must be absent.
    struct Row {
      // A case with fewer than three checks fills up with (0, 0) and a null MIME, which the loop
      // skips.
      int32_t type, subtype;
      const char *mime, *expected, *claimed;
    } rows_after[3];
  };
  // Each count is the 220 built-in rows plus the new keys. In the case with two lines for (9001,
  // 0), the first adds a row and the second overwrites it, so the count is 221 and not 222. In the
  // "[x]" case, the absent key (0, 1) shows that the text was not taken as type 0. In the overlong
  // case, what is left of the line is a run of Q without tabs, so it lacks fields, ends the read
  // and keeps (9002, 0) out.
  const Case cases[] = {
      {"replaced row keeps the count, lists in lower case",
       "[DataTypeTable]\n28\t1\ttext/html\t*\t;HTM;\n", 220,
       {{28, 1, "text/html", "*", ";htm;"}, {28, -1, "text/plain", "*", ";txt;msg;"}, {1, 6, "application/vnd.ms-outlook", ";msg;", ";msg;"}}},
      {"appended row, MIME as written, tab runs, extra fields ignored",
       "[DataTypeTable]\n9999\t\t0\t\t\tApplication/X-Test\t;TST;\t\t;tst;\tmore\n", 221,
       {{9999, 0, "Application/X-Test", ";tst;", ";tst;"}, {1006, -1, "font/ttf", ";dfont;otc;otf;ttc;tte;ttf;", ";dfont;otc;otf;ttc;tte;ttf;"}, {0, 0, nullptr, nullptr, nullptr}}},
      {"section name in any case, lines before it ignored",
       "9001\t0\tbefore/section\t*\t*\n[datatypetable]\n9002\t0\tin/section\t*\t*\n", 221,
       {{9001, 0, nullptr, nullptr, nullptr}, {9002, 0, "in/section", "*", "*"}, {0, 0, nullptr, nullptr, nullptr}}},
      {"the object-type section is ignored, the table section may follow",
       "[EZAOBJECTTYPETABLE]\n9001\t0\tignored/x\t*\t*\n[DataTypeTable]\n9002\t0\ta/b\t*\t*\n"
       "[EzaObjectTypeTable]\n9003\t0\tignored/y\t*\t*\n",
       221,
       {{9001, 0, nullptr, nullptr, nullptr}, {9002, 0, "a/b", "*", "*"}, {9003, 0, nullptr, nullptr, nullptr}}},
      {"an invalid line stops the read, earlier rows stay",
       "[DataTypeTable]\n9001\t0\ta/b\t*\t*\n1\t2\tonly/three\n9002\t0\tc/d\t*\t*\n", 221,
       {{9001, 0, "a/b", "*", "*"}, {9002, 0, nullptr, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
      {"a bracketed line inside the table stops the read",
       "[DataTypeTable]\n9001\t0\ta/b\t*\t*\n[Other]\n9002\t0\tc/d\t*\t*\n", 221,
       {{9001, 0, "a/b", "*", "*"}, {9002, 0, nullptr, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
      {"a bracketed line with five fields is no row either",
       "[DataTypeTable]\n[x]\t1\ta/b\t*\t*\n9002\t0\tc/d\t*\t*\n", 220,
       {{0, 1, nullptr, nullptr, nullptr}, {9002, 0, nullptr, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
      {"CR LF endings and empty lines",
       "\r\n[DataTypeTable]\r\n\r\n9001\t0\ta/b\t;X;\t;Y;\r\n9002\t0\tc/d\t*\t*\r\n", 222,
       {{9001, 0, "a/b", ";x;", ";y;"}, {9002, 0, "c/d", "*", "*"}, {0, 0, nullptr, nullptr, nullptr}}},
      {"a line ends at its first CR",
       "[DataTypeTable]\n9001\t0\ta/b\t*\t*\rtrailing text\n", 221,
       {{9001, 0, "a/b", "*", "*"}, {0, 0, nullptr, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
      {"the first of two lines for a key appends, the second replaces",
       "[DataTypeTable]\n9001\t0\tfirst/x\t*\t*\n9001\t0\tsecond/x\t;A;\t;B;\n", 221,
       {{9001, 0, "second/x", ";a;", ";b;"}, {0, 0, nullptr, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
      {"a line over 4095 characters is read as two, the rest is invalid",
       "[DataTypeTable]\n9001\t0\tm\t*\t" + long_claimed + "\n9002\t0\tc/d\t*\t*\n", 221,
       {{9002, 0, nullptr, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Load(c.content);
    EXPECT_EQ(g_ulNumOfDtTable, c.rows);
    for (const Case::Row &row : c.rows_after) {
      // Skips the filler rows. As a result a case can't ask for key (0, 0) to be absent.
      if (row.mime == nullptr && row.type == 0 && row.subtype == 0) continue;
      const DataTypeTableEntry *found = Exact(row.type, row.subtype);
      if (row.mime == nullptr) {
        EXPECT_EQ(found, nullptr) << row.type << "," << row.subtype;
        continue;
      }
      // Fatal because the next lines read through the pointer. It leaves the test before the reset
      // at the end of the loop, and TearDown() then does that job.
      ASSERT_NE(found, nullptr) << row.type << "," << row.subtype;
      EXPECT_STREQ(found->mime_type, row.mime);
      EXPECT_STREQ(found->expected_exts, row.expected);
      EXPECT_STREQ(found->claimed_exts, row.claimed);
    }
    // Puts the built-in table back so that each case counts from 220 and not from the rows of the
    // case before.
    ResetDataTypeTable();
  }
}

TEST_F(DataTypeTableTest, OverlongLineKeepsItsFirst4095Characters) {
  const std::string head = "9001\t0\tm\t*\t";
  Load("[DataTypeTable]\n" + head + std::string(5000, 'Q') + "\n");
  const DataTypeTableEntry *row = Exact(9001, 0);
  ASSERT_NE(row, nullptr);
  // The head takes 11 characters, tabs included, so 4095 - 11 = 4084 of the 5000 letters remain,
  // in lower case like any extension list.
  EXPECT_EQ(std::string(row->claimed_exts), std::string(4095 - head.size(), 'q'));
}

TEST_F(DataTypeTableTest, InvalidLineIsLoggedWithItsFields) {
  LogCapture capture;
  orvd_log_mask = 0xff;
  Load("[DataTypeTable]\n1\t2\tonly/three\n");
  // A row needs five fields and this line has three. The message still prints five, with the
  // missing ones empty.
  EXPECT_TRUE(capture.contains("Invalid line: '1','2','only/three','',''")) << ::testing::PrintToString(capture.messages());
}

TEST_F(DataTypeTableTest, LookupTakesTheFirstMatchingRowElseRowZero) {
  struct Case {
    int32_t type, subtype;
    int32_t index;  // -1: no row, the entry lookup gives row 0
  };
  // (1, 99) has no row of its own and lands on row 3, the catch-all (1, -1), while (1, 6) meets
  // its exact row 1 first. (-2, 5) really matches row 0, which the index lookup keeps apart from a
  // miss: 0 against -1.
  const Case builtin_cases[] = {
      {1, 6, 1},      {1, 99, 3},    {1, -1, 3},      {28, 1, 31},     {28, 0, 32},
      {4003, 3, 122}, {4003, 7, 124}, {4045, 2, 166}, {4045, 9, 168},  {-1, 11, 8},
      {-1, 16, 217},  {-1, 18, -1},  {12345, 0, -1}, {-2, 5, 0},      {1006, 0, 219},
  };
  for (const Case &c : builtin_cases) {
    SCOPED_TRACE(::testing::Message() << c.type << "," << c.subtype);
    EXPECT_EQ(FindDataTypeTableIndex(c.type, c.subtype), c.index);
    // The entry lookup never returns null. A miss gives row 0, so a caller who must know whether a
    // row was found has to use the index.
    EXPECT_EQ(FindDataTypeTableEntry(c.type, c.subtype), &DataTypeTable[c.index < 0 ? 0 : c.index]);
  }
  EXPECT_STREQ(FindDataTypeTableEntry(12345, 0)->mime_type, "unknown/unknown");

  // Appended rows: type -1 has no catch-all row, so (-1, 18) is found; (1, 8)
  // is shadowed by row 3 (1, -1).
  Load("[DataTypeTable]\n-1\t18\tapplication/x-own\t*\t*\n1\t8\tapplication/x-never\t*\t*\n");
  // 220 + 2 = 222, with the new rows at index 220 and 221 in file order.
  EXPECT_EQ(g_ulNumOfDtTable, 222);
  EXPECT_EQ(FindDataTypeTableIndex(-1, 18), 220);
  EXPECT_STREQ(FindDataTypeTableEntry(-1, 18)->mime_type, "application/x-own");
  // The appended (1, 8) sits at 221, behind the catch-all at row 3, and the first match wins. An
  // override can't refine a type that already has a catch-all by adding a subtype.
  EXPECT_EQ(FindDataTypeTableIndex(1, 8), 3);
}

TEST_F(DataTypeTableTest, DumpOfALoadedTableReadsBackUnchanged) {
  Load("[DataTypeTable]\n28\t1\ttext/html\t*\t;HTM;\n9999\t0\tapplication/x-test\t;TST;\t;tst;\n");
  const std::string first = Dump("first.dbg");
  // The dump shows the values as stored, with ";HTM;" already in lower case, and ends its lines
  // with CR LF, which the reader accepts.
  ASSERT_NE(first.find("28\t1\ttext/html\t*\t;htm;\r\n"), std::string::npos);
  ASSERT_NE(first.find("9999\t0\tapplication/x-test\t;tst;\t;tst;\r\n"), std::string::npos);
  InitDataTypeTable((dir_ / "first.dbg").c_str());
  // The (28, 1) line replaced a built-in row and 9999 was added once, so 220 + 1 = 221. Reading
  // the full dump back adds no duplicates.
  EXPECT_EQ(g_ulNumOfDtTable, 221);
  // Comparing the whole text checks the order of the rows as well as their values, and the order
  // matters because lookups take the first match.
  EXPECT_EQ(Dump("second.dbg"), first);
}

TEST_F(DataTypeTableTest, DumpWritesNothingForNullOrAnUncreatableFileOrALink) {
  // There is no result to check for this call or the next. The test needs them to return without a
  // crash.
  DumpDataTypeTable(nullptr);
  DumpDataTypeTable((dir_ / "no/such/dir/dt.dbg").c_str());
  const std::string target = Write("target", "kept");
  ASSERT_EQ(symlink(target.c_str(), (dir_ / "link").c_str()), 0);
  // The link points to an existing file. If the dump followed it, "kept" would be overwritten.
  DumpDataTypeTable((dir_ / "link").c_str());
  EXPECT_EQ(ReadWholeFile(target), "kept");
}

}  // namespace
