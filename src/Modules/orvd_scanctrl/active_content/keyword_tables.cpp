// The scanner's keyword tables: 8-bit keywords with their ids, from which the
// keyword sets are built at start-up.
#include "bt_vocabulary.h"

extern "C" {

// Each row pairs a text with the id that bt_gstrs_init copies into the set's entry, and a lookup
// hands back that entry. Rows may stand in any order because the set sorts them, and where one
// text begins another the longest match wins, so "<!--[if" gives 13 and not the 12 of "<!--". Ids
// may repeat within a table, and one text may have different ids in different tables. The array
// sizes are fixed by the BT_ROWS constants: a row too many does not compile, and a row too few
// leaves an empty one that makes bt_gstrs_init fail. A set takes at most 255 rows.
const bt_str utf8_html_script_tags[BT_ROWS_HTML_SCRIPT_TAGS] = {
    BT_ROW("<script", 1), BT_ROW("<applet", 2), BT_ROW("<object", 3), BT_ROW("<embed", 4),
    BT_ROW("<?xml-stylesheet", 11), BT_ROW("<!--", 12), BT_ROW("<!--!>", 12), BT_ROW("<!---!>", 12),
    BT_ROW("<!--[if", 13), BT_ROW("<![if", 14), BT_ROW("<![endif]-->", 15), BT_ROW("<iframe", 16),
    BT_ROW("<xsl:element", 26), BT_ROW("<xsl:attribute", 27), BT_ROW("</xsl:attribute", 47),
    BT_ROW("<xsl:value-of", 48), BT_ROW("<xsl:text", 49), BT_ROW("<noframes", 32), BT_ROW("<noscript", 33),
    BT_ROW("<style", 30), BT_ROW("<textarea", 31), BT_ROW("<title", 29), BT_ROW("<meta", 34),
    BT_ROW("</iframe", 43), BT_ROW("</noframes", 44), BT_ROW("</noscript", 45),
};

// Names without the "<". The four element names keep the ids they have in utf8_html_script_tags,
// while "%" and "?php" have ids other than those of "<%" and "<?php" in utf8_asp_tags.
const bt_str utf8_html_xsl_script_tags[BT_ROWS_HTML_XSL_SCRIPT_TAGS] = {
    BT_ROW("script", 1), BT_ROW("applet", 2), BT_ROW("object", 3), BT_ROW("embed", 4), BT_ROW("%", 38),
    BT_ROW("?php", 39),
};

// All rows share one id, so a hit tells that the name begins with a known event name, not which
// one. The common prefix is "on", so other names fail on the first comparison and the third letter
// picks the bucket. A match does not look past the keyword: "onloadx" still finds "onload", and
// where the name ends is for the caller to check.
const bt_str utf8_html_event_tags[BT_ROWS_HTML_EVENT_TAGS] = {
    BT_ROW("onabort", 10), BT_ROW("onactivate", 10), BT_ROW("onafterprint", 10), BT_ROW("onafterupdate", 10),
    BT_ROW("onbeforeactivate", 10), BT_ROW("onbeforecopy", 10), BT_ROW("onbeforecut", 10),
    BT_ROW("onbeforedeactivate", 10), BT_ROW("onbeforeeditfocus", 10), BT_ROW("onbeforepaste", 10),
    BT_ROW("onbeforeprint", 10), BT_ROW("onbeforeunload", 10), BT_ROW("onbeforeupdate", 10),
    BT_ROW("onbegin", 10), BT_ROW("onblur", 10), BT_ROW("onbounce", 10), BT_ROW("oncanplay", 10),
    BT_ROW("oncanplaythrough", 10), BT_ROW("oncellchange", 10), BT_ROW("onchange", 10), BT_ROW("onclick", 10),
    BT_ROW("oncontextmenu", 10), BT_ROW("oncontrolselect", 10), BT_ROW("oncopy", 10), BT_ROW("oncut", 10),
    BT_ROW("ondataavailable", 10), BT_ROW("ondatasetchanged", 10), BT_ROW("ondatasetcomplete", 10),
    BT_ROW("ondblclick", 10), BT_ROW("ondeactivate", 10), BT_ROW("ondrag", 10), BT_ROW("ondragdrop", 10),
    BT_ROW("ondragend", 10), BT_ROW("ondragenter", 10), BT_ROW("ondragleave", 10), BT_ROW("ondragover", 10),
    BT_ROW("ondragstart", 10), BT_ROW("ondrop", 10), BT_ROW("ondurationchange", 10), BT_ROW("onemptied", 10),
    BT_ROW("onend", 10), BT_ROW("onended", 10), BT_ROW("onerror", 10), BT_ROW("onerrorupdate", 10),
    BT_ROW("onfilterchange", 10), BT_ROW("onfinish", 10), BT_ROW("onfocus", 10), BT_ROW("onfocusin", 10),
    BT_ROW("onfocusout", 10), BT_ROW("onhashchange", 10), BT_ROW("onhelp", 10), BT_ROW("oninput", 10),
    BT_ROW("oninvalid", 10), BT_ROW("onkeydown", 10), BT_ROW("onkeypress", 10), BT_ROW("onkeyup", 10),
    BT_ROW("onlayoutcomplete", 10), BT_ROW("onload", 10), BT_ROW("onloadeddata", 10),
    BT_ROW("onloadedmetadata", 10), BT_ROW("onloadstart", 10), BT_ROW("onlosecapture", 10),
    BT_ROW("onmediacomplete", 10), BT_ROW("onmediaerror", 10), BT_ROW("onmessage", 10),
    BT_ROW("onmousedown", 10), BT_ROW("onmouseenter", 10), BT_ROW("onmouseleave", 10),
    BT_ROW("onmousemove", 10), BT_ROW("onmouseout", 10), BT_ROW("onmouseover", 10), BT_ROW("onmouseup", 10),
    BT_ROW("onmousewheel", 10), BT_ROW("onmove", 10), BT_ROW("onmoveend", 10), BT_ROW("onmovestart", 10),
    BT_ROW("onoffline", 10), BT_ROW("ononline", 10), BT_ROW("onopen", 10), BT_ROW("onoutofsync", 10),
    BT_ROW("onpagehide", 10), BT_ROW("onpageshow", 10), BT_ROW("onpaste", 10), BT_ROW("onpause", 10),
    BT_ROW("onplay", 10), BT_ROW("onplaying", 10), BT_ROW("onpopstate", 10), BT_ROW("onprogress", 10),
    BT_ROW("onpropertychange", 10), BT_ROW("onratechange", 10), BT_ROW("onreadystatechange", 10),
    BT_ROW("onrepeat", 10), BT_ROW("onreset", 10), BT_ROW("onresize", 10), BT_ROW("onresizeend", 10),
    BT_ROW("onresizestart", 10), BT_ROW("onresume", 10), BT_ROW("onreverse", 10), BT_ROW("onrowsdelete", 10),
    BT_ROW("onrowexit", 10), BT_ROW("onrowsinserted", 10), BT_ROW("onrowenter", 10), BT_ROW("onscroll", 10),
    BT_ROW("onsearch", 10), BT_ROW("onseeked", 10), BT_ROW("onseeking", 10), BT_ROW("onselect", 10),
    BT_ROW("onselectionchange", 10), BT_ROW("onselectstart", 10), BT_ROW("onshow", 10), BT_ROW("onstalled", 10),
    BT_ROW("onstart", 10), BT_ROW("onstop", 10), BT_ROW("onstorage", 10), BT_ROW("onsubmit", 10),
    BT_ROW("onsuspend", 10), BT_ROW("onsyncrestored", 10), BT_ROW("ontimeupdate", 10), BT_ROW("ontoggle", 10),
    BT_ROW("ontouchcancel", 10), BT_ROW("ontouchend", 10), BT_ROW("ontouchmove", 10),
    BT_ROW("ontouchstart", 10), BT_ROW("ontrackchange", 10), BT_ROW("onundo", 10), BT_ROW("onunload", 10),
    BT_ROW("onurlflip", 10), BT_ROW("onvolumechange", 10), BT_ROW("onwaiting", 10), BT_ROW("onwheel", 10),
};

// Most names share 18; "content", "name", "srcdoc", "style" and "charset" have ids of their own.
// "src" begins "srcdoc", so input that stops after "src" stays undecided until more bytes come or
// the input is final.
const bt_str utf8_html_attr_tags[BT_ROWS_HTML_ATTR_TAGS] = {
    BT_ROW("action", 18), BT_ROW("background", 18), BT_ROW("cite", 18), BT_ROW("classid", 18),
    BT_ROW("codebase", 18), BT_ROW("content", 35), BT_ROW("data", 18), BT_ROW("dynsrc", 18),
    BT_ROW("formaction", 18), BT_ROW("href", 18), BT_ROW("icon", 18), BT_ROW("longdesc", 18), BT_ROW("lowsrc", 18),
    BT_ROW("manifest", 18), BT_ROW("name", 28), BT_ROW("profile", 18), BT_ROW("poster", 18), BT_ROW("src", 18),
    BT_ROW("srcdoc", 17), BT_ROW("usemap", 18), BT_ROW("style", 40), BT_ROW("charset", 36),
};

// An end tag has the id of its start tag in utf8_html_script_tags, so the two can be compared
// directly: "</title" and "<title" are both 29. That table also lists "</iframe", "</noframes" and
// "</noscript", but under other ids, so ids from the two tables must not be mixed up.
const bt_str utf8_html_pcdata_end_tags[BT_ROWS_HTML_PCDATA_END_TAGS] = {
    BT_ROW("</iframe", 16), BT_ROW("</noframes", 32), BT_ROW("</noscript", 33), BT_ROW("</script", 1),
    BT_ROW("</style", 30), BT_ROW("</textarea", 31), BT_ROW("</title", 29), BT_ROW("<!--", 12),
};

// The ids are bit values: "<script" has 6, which is 2 and 4 together, and the others have a single
// bit each. A new kind needs a free bit, not the next number.
const bt_str utf8_html_file_tags[BT_ROWS_HTML_FILE_TAGS] = {
    BT_ROW("<a href", 2), BT_ROW("<body", 2), BT_ROW("<head", 2), BT_ROW("<html", 2), BT_ROW("<img", 2),
    BT_ROW("<pre", 2), BT_ROW("<script", 6), BT_ROW("<table", 2), BT_ROW("<title", 2), BT_ROW("<?xml", 8),
    BT_ROW("<svg", 16), BT_ROW("<xsl:stylesheet", 32),
    BT_ROW("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML", 64), BT_ROW("<HTA:APPLICATION", 256),
};

// Here "<script" has plain 2, without the extra bit of the table above. Very short rows such as
// "<a", "<b" and "<p" also match the start of longer unknown names: "<bx" finds "<b".
const bt_str utf8_html_file_leading_tags[BT_ROWS_HTML_FILE_LEADING_TAGS] = {
    BT_ROW("<a", 2), BT_ROW("<abbr", 2), BT_ROW("<acronym", 2), BT_ROW("<address", 2), BT_ROW("<applet", 2),
    BT_ROW("<area", 2), BT_ROW("<b", 2), BT_ROW("<base", 2), BT_ROW("<bdo", 2), BT_ROW("<big", 2),
    BT_ROW("<blockquote", 2), BT_ROW("<body", 2), BT_ROW("<br", 2), BT_ROW("<button", 2), BT_ROW("<div", 2),
    BT_ROW("<font", 2), BT_ROW("<h1", 2), BT_ROW("<head", 2), BT_ROW("<html", 2), BT_ROW("<iframe", 2),
    BT_ROW("<img", 2), BT_ROW("<meta", 2), BT_ROW("<p", 2), BT_ROW("<param", 2), BT_ROW("<pre", 2),
    BT_ROW("<script", 2), BT_ROW("<style", 2), BT_ROW("<table", 2), BT_ROW("<title", 2), BT_ROW("<?xml", 8),
    BT_ROW("<svg", 16), BT_ROW("<xsl:stylesheet", 32),
    BT_ROW("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML", 64), BT_ROW("<HTA:APPLICATION", 256),
};

// The words that vbs_end_block accepts after "end". It uses only the size of the match and answers
// with its own constant, so changing an id here does not change its result.
const bt_str utf8_vbs_tags[BT_ROWS_VBS_TAGS] = {
    BT_ROW("sub", 128), BT_ROW("if", 128),
};

// The colon or slashes belong to the text, so a bare "data" or "http" is no full match. Both http
// forms share an id.
const bt_str utf8_uri_scheme_tags[BT_ROWS_URI_SCHEME_TAGS] = {
    BT_ROW("data:", 19), BT_ROW("http://", 20), BT_ROW("https://", 20), BT_ROW("javascript:", 21),
    BT_ROW("vbscript:", 22),
};

// "utf-16" without a byte order has the id of "utf-16le"; only "utf-16be" differs.
const bt_str utf8_uri_charset_tags[BT_ROWS_URI_CHARSET_TAGS] = {
    BT_ROW("utf-8", 23), BT_ROW("utf-16", 24), BT_ROW("utf-16le", 24), BT_ROW("utf-16be", 25),
};

// "<%--" must stay a row of its own: without it such a block would match "<%" and get 5 in place
// of 37.
const bt_str utf8_asp_tags[BT_ROWS_ASP_TAGS] = {
    BT_ROW("<%", 5), BT_ROW("<%--", 37), BT_ROW("<?php", 6),
};

// The "(" is part of the text, so "url" as a plain word does not match.
const bt_str utf8_css_tags[BT_ROWS_CSS_TAGS] = {
    BT_ROW("url(", 41), BT_ROW("expression(", 42),
};

// The ids follow the digit: 49 plus the block number, so "{4:" gives 53.
const bt_str utf8_swift_tags[BT_ROWS_SWIFT_TAGS] = {
    BT_ROW("{1:", 50), BT_ROW("{2:", 51), BT_ROW("{3:", 52), BT_ROW("{4:", 53), BT_ROW("{5:", 54),
};

// A PDF name may write a character as "#" and two hex digits: #4a is "J" and #53 is "S". The rows
// list each mix of plain and escaped letters, with both cases of the hex digit "a", all under one
// id.
const bt_str utf8_pdf_js_tags[BT_ROWS_PDF_JS_TAGS] = {
    BT_ROW("/JS", 7), BT_ROW("/#4aS", 7), BT_ROW("/#4AS", 7), BT_ROW("/J#53", 7), BT_ROW("/#4a#53", 7),
    BT_ROW("/#4A#53", 7),
};

// The literals after \x00 are split because a hex escape takes every hex digit that follows, so
// "\x002" would be read as one character. Some texts contain zero bytes, so their size must come
// from the literal and not from strlen.
const bt_str utf8_file_type_tags[BT_ROWS_FILE_TYPE_TAGS] = {
    BT_ROW("CAR 2.00", 1), BT_ROW("CAR 2.01", 1), BT_ROW("CAR\x00" "2.00", 1), BT_ROW("CAR\x00" "2.01", 1),
    BT_ROW("P\x02\x00", 2), BT_ROW("iTut", 3), BT_ROW("\xef\xbb\xbf", 4), BT_ROW("\xff\xfe", 5),
    BT_ROW("\xfe\xff", 6),
};
}  // extern "C"
