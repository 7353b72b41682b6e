/* The active-content scanner's vocabulary: keyword tables (exported data from
 * which the matchers are built at start-up), the keyword sets and literal
 * strings built from them, and the character-class tables. Records kept per
 * encoding are arrays of three indexed by the encoding number; the exact
 * ones are single records of encoding 0. All are written only by
 * sapscan_scan_init and sapscan_scan_fini. */
#ifndef BT_VOCABULARY_H
#define BT_VOCABULARY_H

#include "bt_text.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Keyword ids: what a state handler switches on or reports as a detection. */
#define BT_ID_SCRIPT 1
#define BT_ID_APPLET 2
#define BT_ID_OBJECT 3
#define BT_ID_EMBED 4
#define BT_ID_SERVER_SCRIPT 5
#define BT_ID_PHP 6
#define BT_ID_PDF_JS 7
#define BT_ID_EVENT 10
#define BT_ID_XML_STYLESHEET 11
#define BT_ID_COMMENT 12
#define BT_ID_COND_COMMENT_HIDDEN 13
#define BT_ID_COND_COMMENT_REVEALED 14
#define BT_ID_COND_COMMENT_END 15
#define BT_ID_IFRAME 16
#define BT_ID_SRCDOC 17
#define BT_ID_URI_ATTR 18
#define BT_ID_DATA_URI 19
#define BT_ID_WEB_URI 20
#define BT_ID_JAVASCRIPT_URI 21
#define BT_ID_VBSCRIPT_URI 22
#define BT_ID_CHARSET_UTF8 23
#define BT_ID_CHARSET_UTF16 24
#define BT_ID_CHARSET_UTF16BE 25
#define BT_ID_XSL_ELEMENT 26
#define BT_ID_XSL_ATTRIBUTE 27
#define BT_ID_NAME_ATTR 28
#define BT_ID_TITLE 29
#define BT_ID_STYLE 30
#define BT_ID_TEXTAREA 31
#define BT_ID_NOFRAMES 32
#define BT_ID_NOSCRIPT 33
#define BT_ID_META 34
#define BT_ID_CONTENT_ATTR 35
#define BT_ID_CHARSET_ATTR 36
#define BT_ID_SERVER_COMMENT 37
#define BT_ID_XSL_SERVER_SCRIPT 38
#define BT_ID_XSL_PHP 39
#define BT_ID_STYLE_ATTR 40
#define BT_ID_CSS_URL 41
#define BT_ID_CSS_EXPRESSION 42
#define BT_ID_IFRAME_END 43
#define BT_ID_NOFRAMES_END 44
#define BT_ID_NOSCRIPT_END 45
#define BT_ID_XSL_ATTRIBUTE_END 47
#define BT_ID_XSL_VALUE_OF 48
#define BT_ID_XSL_TEXT 49
#define BT_ID_SWIFT_BLOCK_1 50 /* blocks 1 to 5: 50 to 54 */
#define BT_ID_VBS_BLOCK 128

/* Document-kind flags: the ids of the two file-tag tables. */
#define BT_DOC_HTML 2
#define BT_DOC_SCRIPT 4 /* only combined with HTML, as 6 */
#define BT_DOC_XML 8
#define BT_DOC_SVG 16
#define BT_DOC_XSL 32
#define BT_DOC_XHTML 64
#define BT_DOC_HTA 256

/* Codes of the file-type table. */
#define BT_FILE_SAR 1
#define BT_FILE_KEP 2
#define BT_FILE_SIM 3
#define BT_FILE_BOM_UTF8 4
#define BT_FILE_BOM_UTF16LE 5
#define BT_FILE_BOM_UTF16BE 6

/* ---- Keyword tables (text, size and id filled) ---- */
#define BT_ROWS_HTML_SCRIPT_TAGS 26
#define BT_ROWS_HTML_XSL_SCRIPT_TAGS 6
#define BT_ROWS_HTML_EVENT_TAGS 130
#define BT_ROWS_HTML_ATTR_TAGS 22
#define BT_ROWS_HTML_PCDATA_END_TAGS 8
#define BT_ROWS_HTML_FILE_TAGS 14
#define BT_ROWS_HTML_FILE_LEADING_TAGS 34
#define BT_ROWS_VBS_TAGS 2
#define BT_ROWS_URI_SCHEME_TAGS 5
#define BT_ROWS_URI_CHARSET_TAGS 4
#define BT_ROWS_ASP_TAGS 3
#define BT_ROWS_CSS_TAGS 2
#define BT_ROWS_SWIFT_TAGS 5
#define BT_ROWS_PDF_JS_TAGS 6
#define BT_ROWS_FILE_TYPE_TAGS 9

extern const bt_str utf8_html_script_tags[BT_ROWS_HTML_SCRIPT_TAGS];
extern const bt_str utf8_html_xsl_script_tags[BT_ROWS_HTML_XSL_SCRIPT_TAGS];
extern const bt_str utf8_html_event_tags[BT_ROWS_HTML_EVENT_TAGS];
extern const bt_str utf8_html_attr_tags[BT_ROWS_HTML_ATTR_TAGS];
extern const bt_str utf8_html_pcdata_end_tags[BT_ROWS_HTML_PCDATA_END_TAGS];
extern const bt_str utf8_html_file_tags[BT_ROWS_HTML_FILE_TAGS];
extern const bt_str utf8_html_file_leading_tags[BT_ROWS_HTML_FILE_LEADING_TAGS];
extern const bt_str utf8_vbs_tags[BT_ROWS_VBS_TAGS];
extern const bt_str utf8_uri_scheme_tags[BT_ROWS_URI_SCHEME_TAGS];
extern const bt_str utf8_uri_charset_tags[BT_ROWS_URI_CHARSET_TAGS];
extern const bt_str utf8_asp_tags[BT_ROWS_ASP_TAGS];
extern const bt_str utf8_css_tags[BT_ROWS_CSS_TAGS];
extern const bt_str utf8_swift_tags[BT_ROWS_SWIFT_TAGS];
extern const bt_str utf8_pdf_js_tags[BT_ROWS_PDF_JS_TAGS];
extern const bt_str utf8_file_type_tags[BT_ROWS_FILE_TYPE_TAGS];

/* ---- Keyword sets ---- */
extern bt_gstrs bt_gstrs_html_script_tags[3];
extern bt_gstrs bt_gstrs_html_xsl_script_tags[3];
extern bt_gstrs bt_gstrs_html_event_tags[3];
extern bt_gstrs bt_gstrs_html_attr_tags[3];
extern bt_gstrs bt_gstrs_html_pcdata_end_tags[3];
extern bt_gstrs bt_gstrs_html_file_tags[3];
extern bt_gstrs bt_gstrs_html_file_leading_tags[3];
extern bt_gstrs bt_gstrs_vbs_tags[3];
extern bt_gstrs bt_gstrs_uri_scheme_tags[3];
extern bt_gstrs bt_gstrs_uri_charset_tags[3];
extern bt_gstrs bt_gstrs_asp_tags[3];
extern bt_gstrs bt_gstrs_css_tags[3];
extern bt_gstrs bt_gstrs_swift_tags[3];
extern bt_gstrs bt_gstrs_pdf_js;          /* exact, encoding 0 */
extern bt_gstrs bt_gstrs_file_type_tags;  /* exact, encoding 0 */

/* ---- Literal strings ---- */
extern bt_str bt_str_pkzip;       /* "PK" 03 04, exact */
extern bt_str bt_str_pdf_script;  /* "/SCRIPT", exact */
extern bt_str bt_str_gif_87;      /* "GIF87a", exact */
extern bt_str bt_str_gif_89;      /* "GIF89a", exact */
extern bt_str bt_str_html_comment_end[3];       /* "-->" */
extern bt_str bt_str_html_comment_excl_end[3];  /* "--!>" */
extern bt_str bt_str_html_style_end[3];         /* "</style" */
extern bt_str bt_str_html_cond_reveal_end[3];   /* "<![endif]>" */
extern bt_str bt_str_uri_charset[3];            /* "charset" */
extern bt_str bt_str_meta_content_charset[3];   /* "charset" */
extern bt_str bt_str_uri_base64[3];             /* "base64" */
extern bt_str bt_str_meta_content_url[3];       /* "url" */
extern bt_str bt_str_meta_content_utf7[3];      /* "utf-7" */
extern bt_str bt_str_js_var[3];                 /* "var" */
extern bt_str bt_str_js_function[3];            /* "function" */
extern bt_str bt_str_vbs_dim[3];                /* "dim" */
extern bt_str bt_str_vbs_end[3];                /* "end" */
extern bt_str bt_str_asp_rem[3];                /* "rem" */
extern bt_str bt_str_asp_comment[3];            /* "<%--" */
extern bt_str bt_str_asp_comment_end[3];        /* "--%>" */
extern bt_str bt_str_asp_php[3];                /* "<?php" */

/* ---- Character-class tables and their bits ---- */
extern bt_chars bt_chars_html_chars;
#define BT_HTML_GT 0x0001           /* ">" */
#define BT_HTML_SPACE 0x0002        /* space, TAB, CR, LF, FF */
#define BT_HTML_SQUOTE 0x0004       /* single quote */
#define BT_HTML_DQUOTE 0x0008       /* double quote */
#define BT_HTML_EQUALS 0x0010       /* "=" */
#define BT_HTML_SLASH 0x0020        /* "/" */
#define BT_HTML_NUL_VT 0x0040       /* NUL and VT */
#define BT_HTML_NUL 0x0080          /* NUL */
#define BT_HTML_LT 0x0100           /* "<" */
#define BT_HTML_BACKQUOTE 0x0200    /* backquote */

extern bt_chars bt_chars_uri_chars;
#define BT_URI_J 0x0001             /* "j" "J" */
#define BT_URI_D 0x0002             /* "d" "D" */
#define BT_URI_SPACE 0x0004         /* space, TAB, CR, LF, VT, FF */
#define BT_URI_SEPARATOR 0x0008     /* "," ";" */
#define BT_URI_CONTROL 0x0010       /* bytes 1 to 32 and backquote */

extern bt_chars bt_chars_meta_content_chars;
#define BT_META_SPACE 0x0001        /* space, TAB, CR, LF, VT, FF */
#define BT_META_SEPARATOR 0x0002    /* ";" "," */

extern bt_chars bt_chars_js_chars;
#define BT_JS_KEYWORD_START 0x0001  /* "v" and D, E, F in either case */
#define BT_JS_WORD 0x0002           /* ASCII letters, digits, "$", "_" */
#define BT_JS_SPACE 0x0004          /* TAB, VT, FF, space */
#define BT_JS_LINE_END 0x0008       /* LF, CR */
#define BT_JS_BRACKET 0x0010        /* "(", ")", "{" */

extern bt_chars bt_chars_asp_chars;
#define BT_ASP_CONTROL 0x0001       /* bytes 1 to 8, 11, 12, 14 to 31, 127 to 255 */
#define BT_ASP_SPECIAL 0x0002       /* backslash, single quote, "/", "R", "r", "<", "%", double quote */
#define BT_ASP_LF 0x0004            /* LF */
#define BT_ASP_STAR 0x0008          /* "*" */
#define BT_ASP_DASH 0x0010          /* "-" */
#define BT_ASP_DQUOTE 0x0020        /* double quote */
#define BT_ASP_LT 0x0040            /* "<" */
#define BT_ASP_PERCENT 0x0080       /* "%" */
#define BT_ASP_BACKSLASH 0x0100     /* backslash */

extern bt_chars bt_chars_css_chars;
#define BT_CSS_START 0x0001         /* "u" "e" "U" "E" */
#define BT_CSS_SPACE 0x0002         /* space, TAB, CR, LF, FF */
#define BT_CSS_SQUOTE 0x0004        /* single quote */
#define BT_CSS_DQUOTE 0x0008        /* double quote */
#define BT_CSS_RPAREN 0x0010        /* ")" */
#define BT_CSS_SLASH 0x0020         /* "/" */

extern bt_chars bt_chars_pdf_chars;
#define BT_PDF_SPACE 0x0001         /* space, TAB, CR, LF, FF, VT */

extern bt_chars bt_chars_swift_chars;
#define BT_SWIFT_BLANK 0x0001       /* space, TAB */
#define BT_SWIFT_LF 0x0002          /* LF */
#define BT_SWIFT_BRACE 0x0004       /* "{" "}" */

#ifdef __cplusplus
}
#endif

#endif
