/* The lexers of the active-content scanner: their mask bits (each group
 * names its owner) and every state handler, so that the lexers can be built
 * apart. A lexer not built yet is a stub in its own source file that
 * consumes everything and returns 0. */
#ifndef SCAN_LEXERS_H
#define SCAN_LEXERS_H

#include "scan_ctx.h"

#ifdef __cplusplus
extern "C" {
#endif

/* HTML states (element, data, attribute, comment and character-data states). */
#define SCAN_VALUE_SQUOTE SCAN_BIT(0)
#define SCAN_VALUE_DQUOTE SCAN_BIT(1)
#define SCAN_TAG_IFRAME SCAN_BIT(2)
#define SCAN_TAG_XML_STYLESHEET SCAN_BIT(3)
#define SCAN_ATTR_HTML SCAN_BIT(4)
#define SCAN_ATTR_URI SCAN_BIT(5)
#define SCAN_TAG_XSL_ELEMENT SCAN_BIT(6)
#define SCAN_TAG_XSL_ATTRIBUTE SCAN_BIT(7)
#define SCAN_ATTR_XSL_NAME SCAN_BIT(8)
#define SCAN_XSL_NAME_HTML SCAN_BIT(9)
#define SCAN_XSL_NAME_URI SCAN_BIT(10)
#define SCAN_XSL_ATTRIBUTE_CONTENT SCAN_BIT(11)
#define SCAN_PCDATA SCAN_BIT(12)
#define SCAN_TAG_META SCAN_BIT(13)
#define SCAN_ATTR_META_CONTENT SCAN_BIT(14)
#define SCAN_ATTR_STYLE SCAN_BIT(15)
#define SCAN_TAG_STYLE SCAN_BIT(16)
#define SCAN_COND_HIDDEN SCAN_BIT(17)
#define SCAN_COND_REVEAL SCAN_BIT(18)
#define SCAN_CHARSET_UTF7 SCAN_BIT(19) /* set by the meta-content states */
#define SCAN_PCDATA_COMMENT SCAN_BIT(20)
#define SCAN_VALUE_BQUOTE SCAN_BIT(21)
#define SCAN_ATTR_META_CHARSET SCAN_BIT(22)
#define SCAN_UTF7_STREAM SCAN_BIT(36)
#define SCAN_COLLECT_VALUE SCAN_BIT(38)
#define SCAN_FORK_REFUSED SCAN_BIT(39) /* a fork request of this context was read on without a fork */
/* A fork of kind 4 of this context is alive: it reads every later
 * conditional block revealed, so the context makes no second one. */
#define SCAN_FORK_COND_HIDDEN SCAN_BIT(23)
#define SCAN_URI_EXTERNAL SCAN_BIT(47) /* set on a URI sub-context by its creator */

/* Style-sheet states. */
#define CSS_URL_DQUOTE SCAN_BIT(0)
#define CSS_URL_SQUOTE SCAN_BIT(1)
#define CSS_SLASH_PENDING SCAN_BIT(48)
#define CSS_STAR_PENDING SCAN_BIT(49)
#define CSS_IN_COMMENT SCAN_BIT(50)
#define CSS_IN_DQUOTE SCAN_BIT(51)
#define CSS_IN_SQUOTE SCAN_BIT(52)

/* SWIFT states: blocks 1 to 5 seen. */
#define SWIFT_BLOCK_1 SCAN_BIT(0)
#define SWIFT_BLOCK_2 SCAN_BIT(1)
#define SWIFT_BLOCK_3 SCAN_BIT(2)
#define SWIFT_BLOCK_4 SCAN_BIT(3)
#define SWIFT_BLOCK_5 SCAN_BIT(4)
#define SWIFT_MESSAGE 0x200 /* the SWIFT lexer's answer for a complete message */

/* Script keyword states. */
#define JS_SEEN_VAR SCAN_BIT(0)
#define JS_SEEN_FUNCTION_BODY SCAN_BIT(1)
#define VBS_SEEN_DIM SCAN_BIT(2)
#define VBS_SEEN_BLOCK SCAN_BIT(3)

/* URI states. */
#define URI_BASE64 SCAN_BIT(0)
#define URI_UTF16LE SCAN_BIT(2)
#define URI_UTF16BE SCAN_BIT(3)

/* Meta-content states. */
#define META_SQUOTE SCAN_BIT(0)
#define META_DQUOTE SCAN_BIT(1)
#define META_URL SCAN_BIT(2)
#define META_CHARSET SCAN_BIT(3)

/* State handlers. */
int scan_html_buf_for_active_content(scan_ctx *, const unsigned char *, const unsigned char *, size_t,
                                     const unsigned char **, int);
int scan_attr_value_buf_for_active_content(scan_ctx *, const unsigned char *, const unsigned char *, size_t,
                                           const unsigned char **, int);
int scan_meta_content_buf_for_active_content(scan_ctx *, const unsigned char *, const unsigned char *, size_t,
                                             const unsigned char **, int);
int scan_uri_buf_for_active_content(scan_ctx *, const unsigned char *, const unsigned char *, size_t,
                                    const unsigned char **, int);
int scan_asp_buf_for_active_content(scan_ctx *, const unsigned char *, const unsigned char *, size_t,
                                    const unsigned char **, int);
int scan_js_vbs_buf_for_dtype(scan_ctx *, const unsigned char *, const unsigned char *, size_t,
                              const unsigned char **, int);
int scan_css_buf_for_active_content(scan_ctx *, const unsigned char *, const unsigned char *, size_t,
                                    const unsigned char **, int);
int scan_bin_buf_for_active_content(scan_ctx *, const unsigned char *, const unsigned char *, size_t,
                                    const unsigned char **, int);
int scan_text_buf_for_active_content(scan_ctx *, const unsigned char *, const unsigned char *, size_t,
                                     const unsigned char **, int);
int scan_pdf_buf_for_active_content(scan_ctx *, const unsigned char *, const unsigned char *, size_t,
                                    const unsigned char **, int);
int scan_gifar(scan_ctx *, const unsigned char *, const unsigned char *, size_t, const unsigned char **, int);
int scan_gifar_jar(scan_ctx *, const unsigned char *, const unsigned char *, size_t, const unsigned char **, int);
int scan_swift_buf_for_dtype(scan_ctx *, const unsigned char *, const unsigned char *, size_t,
                             const unsigned char **, int);

/* The XSLT step of the HTML data state: a detection id, or 0. */
int scan_html_xslt(scan_ctx *ctx, int encoding);

/* Style-sheet pre-scan: references decoded, then comments removed. */
size_t pre_scan_css(scan_ctx *ctx, const unsigned char *src, size_t len, size_t *out, int enc, int param);

#ifdef __cplusplus
}
#endif

#endif
