// The vocabulary's matcher records and the recipes that build them.
#include "vocabulary_records.h"

#include <string.h>

extern "C" {

// Each array holds one record per encoding. Static storage leaves them zeroed, and the recipes
// below carry only addresses and source rows, so a record has no keywords until its recipe has
// been applied.
bt_gstrs bt_gstrs_html_script_tags[3];
bt_gstrs bt_gstrs_html_xsl_script_tags[3];
bt_gstrs bt_gstrs_html_event_tags[3];
bt_gstrs bt_gstrs_html_attr_tags[3];
bt_gstrs bt_gstrs_html_pcdata_end_tags[3];
bt_gstrs bt_gstrs_html_file_tags[3];
bt_gstrs bt_gstrs_html_file_leading_tags[3];
bt_gstrs bt_gstrs_vbs_tags[3];
bt_gstrs bt_gstrs_uri_scheme_tags[3];
bt_gstrs bt_gstrs_uri_charset_tags[3];
bt_gstrs bt_gstrs_asp_tags[3];
bt_gstrs bt_gstrs_css_tags[3];
bt_gstrs bt_gstrs_swift_tags[3];
// Not an array, so its recipe has to use SET, which takes the address itself, and not SETS.
bt_gstrs bt_gstrs_pdf_js;
bt_gstrs bt_gstrs_file_type_tags;

bt_str bt_str_pkzip;
bt_str bt_str_pdf_script;
bt_str bt_str_gif_87;
bt_str bt_str_gif_89;
bt_str bt_str_html_comment_end[3];
bt_str bt_str_html_comment_excl_end[3];
bt_str bt_str_html_style_end[3];
bt_str bt_str_html_cond_reveal_end[3];
bt_str bt_str_uri_charset[3];
bt_str bt_str_meta_content_charset[3];
bt_str bt_str_uri_base64[3];
bt_str bt_str_meta_content_url[3];
bt_str bt_str_meta_content_utf7[3];
bt_str bt_str_js_var[3];
bt_str bt_str_js_function[3];
bt_str bt_str_vbs_dim[3];
bt_str bt_str_vbs_end[3];
bt_str bt_str_asp_rem[3];
bt_str bt_str_asp_comment[3];
bt_str bt_str_asp_comment_end[3];
bt_str bt_str_asp_php[3];

// No recipe covers these tables: build_class_tables fills them, and class_table_count in the
// header has to agree with their number.
bt_chars bt_chars_html_chars;
bt_chars bt_chars_uri_chars;
bt_chars bt_chars_meta_content_chars;
bt_chars bt_chars_js_chars;
bt_chars bt_chars_asp_chars;
bt_chars bt_chars_css_chars;
bt_chars bt_chars_pdf_chars;
bt_chars bt_chars_swift_chars;

}  // extern "C"

namespace bt {

// SET and STR take the address of a single record, while SETS and STRS let an array of three decay
// to its first element. Row counts come from sizeof, so rows must be a real array whose bound is
// visible here, not a pointer.
#define SET(record, rows) {#record, &record, rows, sizeof(rows) / sizeof(rows[0]), nullptr, nullptr, 0}
#define SETS(record, rows) {#record, record, rows, sizeof(rows) / sizeof(rows[0]), nullptr, nullptr, 0}
// The half of a recipe that does not apply stays null, which tells a literal from a keyword set.
// The size leaves out the terminating NUL, so "GIF89a" gives 7 - 1 = 6. The text must be a string
// literal, since sizeof a pointer would give a wrong length.
#define STR(record, text) {#record, nullptr, nullptr, 0, &record, text, sizeof(text) - 1}
#define STRS(record, text) {#record, nullptr, nullptr, 0, record, text, sizeof(text) - 1}

// A const array at namespace scope would be local to this file; the extern declaration in the
// header gives it external linkage.
const Recipe exact_recipes[] = {
    SET(bt_gstrs_file_type_tags, utf8_file_type_tags),
    STR(bt_str_pkzip, "PK\x03\x04"),
    SET(bt_gstrs_pdf_js, utf8_pdf_js_tags),
    STR(bt_str_pdf_script, "/SCRIPT"),
    STR(bt_str_gif_89, "GIF89a"),
    STR(bt_str_gif_87, "GIF87a"),
};
// Counted here because the header declares the array without a bound, so sizeof works only next to
// the initializer.
const size_t exact_recipe_count = sizeof exact_recipes / sizeof exact_recipes[0];

// Each recipe here stands for three records, so its target must be an array of three. The literal
// texts are written in lower case.
const Recipe caseless_recipes[] = {
    SETS(bt_gstrs_html_script_tags, utf8_html_script_tags),
    SETS(bt_gstrs_html_xsl_script_tags, utf8_html_xsl_script_tags),
    SETS(bt_gstrs_html_event_tags, utf8_html_event_tags),
    SETS(bt_gstrs_html_attr_tags, utf8_html_attr_tags),
    SETS(bt_gstrs_html_pcdata_end_tags, utf8_html_pcdata_end_tags),
    SETS(bt_gstrs_html_file_tags, utf8_html_file_tags),
    SETS(bt_gstrs_html_file_leading_tags, utf8_html_file_leading_tags),
    SETS(bt_gstrs_vbs_tags, utf8_vbs_tags),
    SETS(bt_gstrs_uri_scheme_tags, utf8_uri_scheme_tags),
    SETS(bt_gstrs_uri_charset_tags, utf8_uri_charset_tags),
    SETS(bt_gstrs_asp_tags, utf8_asp_tags),
    SETS(bt_gstrs_css_tags, utf8_css_tags),
    SETS(bt_gstrs_swift_tags, utf8_swift_tags),
    STRS(bt_str_html_comment_end, "-->"),
    STRS(bt_str_html_comment_excl_end, "--!>"),
    STRS(bt_str_html_style_end, "</style"),
    STRS(bt_str_html_cond_reveal_end, "<![endif]>"),
    STRS(bt_str_uri_charset, "charset"),
    STRS(bt_str_meta_content_charset, "charset"),
    STRS(bt_str_uri_base64, "base64"),
    STRS(bt_str_meta_content_url, "url"),
    STRS(bt_str_meta_content_utf7, "utf-7"),
    STRS(bt_str_js_var, "var"),
    STRS(bt_str_js_function, "function"),
    STRS(bt_str_vbs_dim, "dim"),
    STRS(bt_str_vbs_end, "end"),
    STRS(bt_str_asp_rem, "rem"),
    STRS(bt_str_asp_comment, "<%--"),
    STRS(bt_str_asp_comment_end, "--%>"),
    STRS(bt_str_asp_php, "<?php"),
};
const size_t caseless_recipe_count = sizeof caseless_recipes / sizeof caseless_recipes[0];

namespace {

// The explicit count is for sets that contain NUL, where the strlen of the other overload would
// stop too early.
void add(bt_chars *table, const char *chars, size_t count, uint16_t bits) { bt_chars_add(table, chars, count, bits); }
void add(bt_chars *table, const char *chars, uint16_t bits) { bt_chars_add(table, chars, strlen(chars), bits); }
// Both ends are included. The int counter can pass 255 and so end the loop, and OR-ing keeps the
// classes a character already has.
void add_range(bt_chars *table, int first, int last, uint16_t bits) {
  for (int c = first; c <= last; ++c) table->masks[c] |= bits;
}

}  // namespace

// Initialises each table before adding characters to it. Classes may overlap, so an entry is a set
// of bits and has to be tested with a mask, not compared with one class.
void build_class_tables() {
  bt_chars *t = &bt_chars_html_chars;
  bt_chars_init(t);
  add(t, ">", BT_HTML_GT);
  add(t, " \t\r\n\f", BT_HTML_SPACE);
  add(t, "'", BT_HTML_SQUOTE);
  add(t, "\"", BT_HTML_DQUOTE);
  add(t, "=", BT_HTML_EQUALS);
  add(t, "/", BT_HTML_SLASH);
  // The count of 2 is required: strlen would see the leading NUL and add nothing. The next call
  // puts NUL, but not \v, in a second class.
  add(t, "\0\v", 2, BT_HTML_NUL_VT);
  add(t, "\0", 1, BT_HTML_NUL);
  add(t, "<", BT_HTML_LT);
  add(t, "`", BT_HTML_BACKQUOTE);

  t = &bt_chars_uri_chars;
  bt_chars_init(t);
  add(t, "jJ", BT_URI_J);
  add(t, "dD", BT_URI_D);
  add(t, " \t\r\n\v\f", BT_URI_SPACE);
  add(t, ",;", BT_URI_SEPARATOR);
  // Overlaps BT_URI_SPACE on purpose of the range: tab (9) to CR (13) and space (32) fall in both
  // classes. NUL is left out.
  add_range(t, 1, 32, BT_URI_CONTROL);
  add(t, "`", BT_URI_CONTROL);

  t = &bt_chars_meta_content_chars;
  bt_chars_init(t);
  add(t, " \t\r\n\v\f", BT_META_SPACE);
  add(t, ";,", BT_META_SEPARATOR);

  t = &bt_chars_js_chars;
  bt_chars_init(t);
  // These letters also fall in the a-z and A-Z ranges below, so they are word characters too.
  add(t, "vdefDEF", BT_JS_KEYWORD_START);
  add_range(t, 'a', 'z', BT_JS_WORD);
  add_range(t, 'A', 'Z', BT_JS_WORD);
  add_range(t, '0', '9', BT_JS_WORD);
  add(t, "$_", BT_JS_WORD);
  add(t, "\t\v\f ", BT_JS_SPACE);
  add(t, "\n\r", BT_JS_LINE_END);
  add(t, "(){", BT_JS_BRACKET);

  t = &bt_chars_asp_chars;
  bt_chars_init(t);
  // The three low ranges leave out tab (9), LF (10) and CR (13), as well as NUL. The last one
  // takes in DEL and every byte with the high bit set.
  add_range(t, 1, 8, BT_ASP_CONTROL);
  add_range(t, 11, 12, BT_ASP_CONTROL);
  add_range(t, 14, 31, BT_ASP_CONTROL);
  add_range(t, 127, 255, BT_ASP_CONTROL);
  // The quote, "<", "%" and the backslash get a class of their own below as well, while LF, "*"
  // and "-" are not in this one.
  add(t, "\\'/Rr<%\"", BT_ASP_SPECIAL);
  add(t, "\n", BT_ASP_LF);
  add(t, "*", BT_ASP_STAR);
  add(t, "-", BT_ASP_DASH);
  add(t, "\"", BT_ASP_DQUOTE);
  add(t, "<", BT_ASP_LT);
  add(t, "%", BT_ASP_PERCENT);
  add(t, "\\", BT_ASP_BACKSLASH);

  t = &bt_chars_css_chars;
  bt_chars_init(t);
  add(t, "ueUE", BT_CSS_START);
  add(t, " \t\r\n\f", BT_CSS_SPACE);
  add(t, "'", BT_CSS_SQUOTE);
  add(t, "\"", BT_CSS_DQUOTE);
  add(t, ")", BT_CSS_RPAREN);
  add(t, "/", BT_CSS_SLASH);

  t = &bt_chars_pdf_chars;
  bt_chars_init(t);
  add(t, " \t\r\n\f\v", BT_PDF_SPACE);

  t = &bt_chars_swift_chars;
  bt_chars_init(t);
  add(t, " \t", BT_SWIFT_BLANK);
  add(t, "\n", BT_SWIFT_LF);
  add(t, "{}", BT_SWIFT_BRACE);
}

}  // namespace bt
