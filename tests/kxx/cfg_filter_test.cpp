/*
 * Parses filter elements and checks the definition record, the name and variable maps, the log
 * bands and the URI option block they fill. Content type ids must be registered in the parse state
 * before parsing, because ctype is looked up while the start tag is read. Malformed input is
 * mostly reported and then replaced by a default, so the tests check both the exact list of
 * messages and the values left behind.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "code_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// The first filter of a parse is found at index 1, not 0.
const kxx_filter_def &filter_at(const CodeState &s, int index) {
  return static_cast<const kxx_filter_def *>(s.p->filter_defs.items)[index];
}

}  // namespace

TEST(KxcFilter, AttributesFillTheDefinition) {
  CodeState s(KXC_MODE_TOP, 0);
  // Maps the id 77 written in the text to the internal index 3, which is the value the definition
  // stores. The flag set on index 3 is what later gives the filter KXX_FILTER2_INBOUND.
  imap_add(&s.p->content_type_ids, 77, 3);
  s.p->ct_flags[3] = 0x01;  // an inbound content type
  Lines said = s.parse(
      "<fset><context id=\"4\" name=\"ctx\"/>\n"
      "<filter id=\"9\" name=\"web\" time=\"!8:30,17:45\" day=\"1,5\" date=\"3-1,4-30\" yr=\"2020,2030\"\n"
      " log=\"drop, data,passive\" context=\"ctx\" interfaces=\"3\" log_first_pdu=\"1\"\n"
      " log_first_pdu_time_interval=\"60\" init=\"2\" ctype=\"77\" state=\"4\">\n"
      "<filter_options packet_reset=\"1\" message_reset=\"1\" debug_mode=\"1\"/>\n"
      "</filter></fset>");
  EXPECT_EQ(said, Lines{});
  const kxx_filter_def &def = filter_at(s, 1);
  EXPECT_EQ(def.content_type, 3);
  EXPECT_EQ(def.sequence, 0);
  EXPECT_EQ(def.initial_state, 2);
  EXPECT_EQ(def.id, 9);
  // The context is stored by its order of appearance: ctx is the first one, so the value is 1 and
  // not its id 4.
  EXPECT_EQ(def.context, 1);
  EXPECT_EQ(def.interfaces, 3);
  EXPECT_EQ(def.flags, KXX_FILTER_LOG_DROP | KXX_FILTER_LOG_DATA | KXX_FILTER_LOG_PASSIVE |
                           KXX_FILTER_PACKET_RESET | KXX_FILTER_MESSAGE_RESET);
  EXPECT_EQ(def.flags2, KXX_FILTER2_LOG_FIRST_PDU | KXX_FILTER2_DEBUG | KXX_FILTER2_INBOUND);
  // The fields run hour, minute, year, day of month, month, weekday. The text date 3-1 is month
  // first, so it is stored as 1, 3.
  const uint16_t start[6] = {8, 30, 2020, 1, 3, 1}, end[6] = {17, 45, 2030, 30, 4, 5};
  EXPECT_EQ(memcmp(def.start, start, sizeof start), 0);
  EXPECT_EQ(memcmp(def.end, end, sizeof end), 0);
  // The leading ! of the time attribute ends up here and is stripped before the hour is read,
  // which is still 8.
  EXPECT_EQ(def.negated, 1);
  EXPECT_EQ(def.log_first_pdu_interval, 60);
  EXPECT_EQ(s.p->filter_state, 4);
  EXPECT_TRUE(s.p->block_flags & KXC_DEBUG_LOGGING);
  // The name is in the byte pool, and the operand of the last record holds it.
  const kxx_subop *ops = static_cast<const kxx_subop *>(s.p->subops.items);
  // Offset 0 of the byte pool is already taken, so the first name starts at 1.
  EXPECT_EQ(def.string_base, 1);
  EXPECT_STREQ(reinterpret_cast<const char *>(s.p->byte_pool) + ops[s.p->subops.count - 1].a, "web");
  // The filter map is keyed by content type and then by sequence within that type, here 3 and 0.
  EXPECT_STREQ(fltmap_find(s.p->filters, 3, 0), "web");
}

TEST(KxcFilter, DefaultsAndMalformedAttributes) {
  CodeState s(KXC_MODE_TOP, 0);
  // A start tag's diagnostics carry the line where the tag begins.
  Lines said = s.parse(
      "<fset>\n"
      "<filter time=\"8\" day=\"x\" date=\"1,2\" yr=\"y\" interfaces=\"0\" ruleContextId=\"4\" log=\"disable,fancy,drop\"\n"
      " ctype=\"5\" colour=\"red\" schedbits=\"" + std::string(167, '1') + "0\"/>\n"
      "<filter name=\"Bypass Network Scanner Traffic\" schedbits=\"" + std::string(168, '1') + "\"/>\n"
      "</fset>");
  EXPECT_EQ(said, (Lines{
      "2: error: expected time attribute time hh:mm,hh:mm",
      "2: error: expected day attribute day dd,dd",
      "2: error: expected date attribute day mm-dd,mm-dd",
      "2: error: expected yr attribute yy,yy",
      "2: error: filter defined for 0 interfaces",
      "2: error: undefined context 4",
      "",  // the message carries its own line end
      "2: error: unrecognised log option",
      "2: note: can't specify log_disabled with other log options. Remove \"Disable Event Logging\" and using "
      "other log options instead.",
      "2: error: filter using contype which has not been defined",
      "2: error: unrecognised attribute",
  }));
  // Both filters had no rule: each was dropped and the second reused the slot.
  EXPECT_EQ(s.p->filter_count, 1);
  EXPECT_EQ(s.p->fdef_count[0], 0);
  EXPECT_EQ(s.p->fdef_count[1], 0);
  const kxx_filter_def &def = filter_at(s, 1);
  EXPECT_EQ(def.content_type, 1);
  EXPECT_EQ(def.sequence, 0);
  EXPECT_EQ(def.initial_state, 1);
  // A filter that gives no interfaces attribute gets -1, while an explicit 0 is the error reported
  // above.
  EXPECT_EQ(def.interfaces, -1);
  // The dropped first filter had a restricting schedule, so a zero here also shows that the reused
  // slot does not keep its flag.
  EXPECT_EQ(def.flags, 0);  // every hour on: the schedule does not restrict
  // The flag comes from the filter's name alone, since its other attribute is just the schedule.
  EXPECT_EQ(def.flags2, KXX_FILTER2_BYPASS_SCANNER);
  // 0xffff marks a time field that was not given; 0 would not do, as it is a valid hour, minute
  // and weekday.
  for (uint16_t field : def.start)
    EXPECT_EQ(field, 0xffff);
  // The name is the last thing in the pool and counts its terminating zero: 30 characters plus 1,
  // so it begins 31 bytes before the end.
  EXPECT_EQ(def.string_base, s.p->byte_pool_len - int32_t(sizeof "Bypass Network Scanner Traffic"));
}

TEST(KxcFilter, ScheduleAndNegationBits) {
  CodeState s(KXC_MODE_TOP, 0);
  // A rule without attributes is ignored; other elements are unexpected.
  EXPECT_EQ(s.parse("<fset><filter schedbits=\"" + std::string(167, '1') + "0\" day=\"!0,6\">"
                    "<rule/><nonsense/></filter></fset>"),
            (Lines{"1: error: unexpected element"}));
  const kxx_filter_def &def = filter_at(s, 1);
  EXPECT_EQ(def.flags, KXX_FILTER_SCHEDULED);
  // The 168 characters are one bit per hour of a week and fill 21 bytes, lowest bit first. The
  // final 0 is character 167, which is bit 7 of byte 20, so that byte becomes 0x7f.
  EXPECT_EQ(def.schedule[20], 0x7f);
  EXPECT_EQ(def.negated, 1);
  EXPECT_EQ(def.start[KXX_TIME_WEEKDAY], 0);
  EXPECT_EQ(def.end[KXX_TIME_WEEKDAY], 6);
}

TEST(KxcFilter, VariablesLogBandsAndUriOptions) {
  CodeState s(KXC_MODE_TOP, 0);
  imap_add(&s.p->content_type_ids, 77, 2);
  Lines said = s.parse(
      "<fset><filter id=\"7\" ctype=\"77\">\n"
      "<var name=\"v\" scope=\"filter\"/>\n"
      "<var name=\"u\" scope=\"local\"/>\n"
      "<var name=\"v\" scope=\"local\"/>\n"
      "<var name=\"w\" scope=\"global\"/>\n"
      "<var name=\"a:b\"/>\n"
      "<var scope=\"filter\"/>\n"
      "<log_options band=\"uri\" drop=\"0\" data=\"1\"/>\n"
      "<log_options band=\"#8\" drop=\"0\"/>\n"
      "<log_options band=\"#9\" drop=\"0\"/>\n"
      "<log_options band=\"x\" drop=\"1\" passive=\"1\" loud=\"1\"/>\n"
      "<urioptions raw_disallowed=\"|00 0a-41|\" uri_disallowed=\"|zz|\" query_disallowed=\"|2f|\" latin1_raw=\"1\"\n"
      " ctrl_raw=\"2\" nocheck_traversal=\"3\" max_pathdepth=\"7\" max_pathlen=\"0x100\" detect_pathdepth=\"1\"\n"
      " detect_invalidhex=\"3\" detect_doubledecode=\"9\" detect_zero=\"1\"/>\n"
      "</filter></fset>");
  EXPECT_EQ(said, (Lines{
      "4: error: variable 'v' is not globally unique",
      "5: error: global variable 'w' must be defined in conType",
      "6: error: filter scoped variable 'a:b' does not have prefix:name form",
      "6: error: scope=filter|local must be specified for variable 'a:b'",
      "7: error: missing <name> for var",
      "10: error: invalid log band",
      "11: error: unrecognised log option",
      "11: error: no log band specified",
      "12: error: invalid hex char list",
      "12: error: unrecognised attribute",
  }));
  // Connection variables are keyed by filter id and name. The value packs the content type into
  // the high half and a per-type index into the low half, so v is 0x20000 and u is 0x20001. Scopes
  // filter and local share this space, which is why the second v is a duplicate.
  EXPECT_EQ(smap_find(s.p->conn_vars, "7:v"), 2 << 16 | 0);
  EXPECT_EQ(smap_find(s.p->conn_vars, "7:u"), 2 << 16 | 1);
  EXPECT_EQ(s.p->conn_var_count[2], 2);
  EXPECT_EQ(smap_find(s.p->global_vars, "7:w"), 0);
  EXPECT_EQ(s.p->global_var_count, 1);
  // Starting from 0, drop=0 with data=1 leaves 2, so the data option is the bit of value 2.
  EXPECT_EQ(s.p->log_bands[5], 2);  // the fixture starts every band at 0
  EXPECT_EQ(s.p->log_bands[8], 0);
  EXPECT_EQ(s.p->log_bands[0], 0);  // "#9" is reported and taken as band 0, drop 0

  kxx_payload_block block;
  // Copying into a local block lets the fields be read without relying on the alignment of the
  // stored bytes.
  memcpy(&block, s.p->payload_block, sizeof block);
  // The lists are bitmaps with character n at bit n % 8 of byte n / 8: 0x0a is bit 2 of byte 1,
  // and 0x41 is bit 1 of byte 8. The hyphen is a separator and not a range, or byte 1 would hold
  // more than 0x04.
  EXPECT_EQ(block.raw_disallowed[0], 0x01);
  EXPECT_EQ(block.raw_disallowed[1], 0x04);
  EXPECT_EQ(block.raw_disallowed[8], 0x02);
  EXPECT_EQ(block.query_disallowed[5], 0x80);
  for (uint8_t byte : block.uri_disallowed)
    EXPECT_EQ(byte, 0);
  // The values 1 and 3 set their flags, while ctrl_raw=2 sets none.
  EXPECT_EQ(block.flags, KXX_URI_RAW_GIVEN | KXX_URI_LATIN1_RAW | KXX_URI_NOCHECK_TRAVERSAL);
  EXPECT_EQ(block.max_pathdepth, 7);
  EXPECT_EQ(block.max_pathlen, 0x100);
  // Detect values are stored as given, 1, 3 and 9, in a slot fixed by the attribute name; the
  // others stay 0.
  const uint16_t detect[10] = {1, 0, 0, 0, 0, 3, 0, 0, 9, 0};
  EXPECT_EQ(memcmp(block.detect, detect, sizeof detect), 0);
}
