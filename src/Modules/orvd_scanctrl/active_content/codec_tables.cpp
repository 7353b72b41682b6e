// The decoders' and encoders' tables, built once at scanner start.
#include <string.h>

#include "codec_internal.h"
#include "record_build.h"

extern "C" {

// The ids of the named rows index bt_html_encode_tags and html_entity_characters, so spellings of
// one character share an id, as "&ast" and "&midast" do with 18. The names carry no semicolon. The
// two numeric prefixes have ids of their own, as their character comes from the digits that
// follow.
const bt_str bt_html_entity_tags[BT_HTML_ENTITY_ROWS] = {
    BT_ROW("&amp", 0),     BT_ROW("&AMP", 0),    BT_ROW("&lt", 1),     BT_ROW("&LT", 1),      BT_ROW("&gt", 2),
    BT_ROW("&GT", 2),      BT_ROW("&quot", 3),   BT_ROW("&QUOT", 3),   BT_ROW("&apos", 4),    BT_ROW("&equals", 5),
    BT_ROW("&lpar", 6),    BT_ROW("&rpar", 7),   BT_ROW("&excl", 8),   BT_ROW("&quest", 9),   BT_ROW("&percnt", 10),
    BT_ROW("&Tab", 11),    BT_ROW("&NewLine", 12), BT_ROW("&colon", 13), BT_ROW("&sol", 14),  BT_ROW("&semi", 15),
    BT_ROW("&comma", 16),  BT_ROW("&plus", 17),  BT_ROW("&ast", 18),   BT_ROW("&midast", 18), BT_ROW("&num", 19),
    BT_ROW("&#x", BT_HTML_ENTITY_HEX),        BT_ROW("&#", BT_HTML_ENTITY_DEC),
};

// Must stay in the same order as html_entity_characters, since one id selects from both: id 1 is
// "&lt;" here and "<" there.
const char *const bt_html_encode_tags[BT_HTML_ENCODE_TAGS] = {
    "&amp;",  "&lt;",    "&gt;",      "&quot;",    "&apos;", "&equals;", "&lpar;",
    "&rpar;", "&excl;",  "&quest;",   "&percnt;",  "&Tab;",  "&NewLine;", "&colon;",
    "&sol;",  "&semi;",  "&comma;",   "&plus;",    "&ast;",  "&num;",
};

bt_gstrs bt_gstrs_html_entity_tags[3];
unsigned char bt_html_entity_index[256];
unsigned char bt_base64_values[256];
unsigned char bt_utf7_classes[256];

}  // extern "C"

namespace bt {

const char html_entity_characters[BT_HTML_ENCODE_TAGS + 1] = "&<>\"'=()!?%\t\n:/;,+*#";
const char base64_alphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace bt

namespace {

bool decode_tables_built = false;

void fill_byte_tables() {
  memset(bt_html_entity_index, 0, sizeof bt_html_entity_index);
  // Stores id + 1 so that 0 can mean that the character has no reference: "<" has id 1 and gets 2.
  for (int id = 0; id < BT_HTML_ENCODE_TAGS; ++id)
    bt_html_entity_index[static_cast<unsigned char>(bt::html_entity_characters[id])] = static_cast<unsigned char>(id + 1);

  // Characters outside the alphabet keep 0, which is also the value of "A", so this table alone
  // cannot tell whether a character is valid.
  memset(bt_base64_values, 0, sizeof bt_base64_values);
  for (int value = 0; value < 64; ++value)
    bt_base64_values[static_cast<unsigned char>(bt::base64_alphabet[value])] = static_cast<unsigned char>(value);

  // Everything starts as OTHER, and what the steps below do not name stays so: bytes from 128 up,
  // white space, "+", backslash and "~".
  memset(bt_utf7_classes, BT_UTF7_CLASS_OTHER, sizeof bt_utf7_classes);
  const char direct[] = "'(),-./:?";
  const char optional[] = "\"!#$%&*;<=>@[]^_`{|}";
  for (int c = 0; c < 128; ++c)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      bt_utf7_classes[c] = BT_UTF7_CLASS_DIRECT;
  for (const char *c = direct; *c; ++c) bt_utf7_classes[static_cast<unsigned char>(*c)] = BT_UTF7_CLASS_DIRECT;
  for (const char *c = optional; *c; ++c) bt_utf7_classes[static_cast<unsigned char>(*c)] = BT_UTF7_CLASS_OPTIONAL;
}

}  // namespace

extern "C" {

// Later calls return 0 at once until bt_decode_fini has run. The flag is set before the sets are
// built, so that bt_decode_fini still releases them when a build has failed.
int bt_decode_init(void) {
  if (decode_tables_built) return 0;
  decode_tables_built = true;
  fill_byte_tables();
  int result = 0;
  // A failure does not end the loop: the remaining encodings are still built, and -1 reports that
  // at least one failed.
  for (int enc = 0; enc < 3; ++enc) {
    // References are case-sensitive: "&Amp;" is no reference.
    if (bt::build_set("bt_gstrs_html_entity_tags", enc, &bt_gstrs_html_entity_tags[enc], bt_html_entity_tags,
                      BT_HTML_ENTITY_ROWS, bt::encoding_flags(enc)) != 0)
      result = -1;
  }
  return result;
}

// Does nothing unless the tables were built. Only the keyword sets are released; the byte tables
// keep their contents and are refilled by the next bt_decode_init.
void bt_decode_fini(void) {
  if (!decode_tables_built) return;
  for (bt_gstrs &set : bt_gstrs_html_entity_tags) bt_gstrs_fini(&set);
  decode_tables_built = false;
}

}  // extern "C"
