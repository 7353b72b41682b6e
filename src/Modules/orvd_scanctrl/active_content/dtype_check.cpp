// Re-classification of the scan engine's data type from the file's first
// bytes, its text (tags, delimiters, script keywords, SWIFT blocks) and its
// extension.
#include <strings.h>

#include "bt_vocabulary.h"
#include "check_dtype.h"
#include "orvd_log.h"
#include "scan_ctx.h"
#include "scan_lexers.h"

namespace {

// Refines the engine's type and subtype in place, through a Pair that points at the caller's two
// integers. sapscan_check_dtype starts with the content: read_head looks for a signature or an
// encoding, then classify_content turns the flags of the text check into a class and, for some
// results, runs the script or SWIFT scan. apply_extension comes last and can override a text
// result. The order matters, because each step decides from the pair as the step before left it.
constexpr size_t kHead = 128;         // bytes matched against the file-type signatures
constexpr uint64_t kTextScan = 4096;  // bytes the script and SWIFT checks look at

// Engine data types read or written here.
constexpr int kOwn = -1;        // the module's own classes
constexpr int kUnknownToEngine = -2;
constexpr int kCom = 5;
constexpr int kText = 18;
constexpr int kHtmlOrPlain = 28;  // subtype 1 HTML, -1 plain text
constexpr int kUnknown = 117;
constexpr int kSilverlight = 4003;

// Subtypes of the module's own classes.
enum Own {
  kJavaScript = 1, kEcmaScript = 2, kSar = 4, kAlf = 5, kOtf = 6, kKep = 7, kSim = 8, kShortcut = 9, kXml = 10,
  kNotText = 11, kSvg = 12, kXsl = 13, kVbScript = 14, kXhtml = 15, kCsv = 16, kHta = 17,
};

// Passed by value, but a copy holds the same two pointers, so a set() in a helper reaches the
// caller's integers at once.
struct Pair {
  int *type;
  int *subtype;
  void set(int t, int s) {
    *type = t;
    *subtype = s;
  }
  bool is(int t, int s) const { return *type == t && *subtype == s; }
  // Plain text for the script check and the later extension rules.
  bool plain_text() const {
    return *type == kText || (*type == kHtmlOrPlain && *subtype != 1) || is(kOwn, kCsv);
  }
};

bool ext_is(const char *ext, const char *name) { return ext && strcasecmp(ext, name) == 0; }
bool script_ext(const char *ext) { return ext_is(ext, "js") || ext_is(ext, "es"); }

// Where no document kind was found: not text, plain or delimited text.
void classify_by_flags(Pair pair, int flags, int lines, const char *ext) {
  // The order of the table is the priority: text flagged as both XHTML and XML becomes kXhtml, and
  // HTML is tried only after these five.
  static const struct {
    int flag, subtype;
  } kinds[] = {{BT_DOC_XHTML, kXhtml}, {BT_DOC_XSL, kXsl}, {BT_DOC_SVG, kSvg}, {BT_DOC_XML, kXml}, {BT_DOC_HTA, kHta}};
  for (const auto &kind : kinds)
    if (flags & kind.flag) return pair.set(kOwn, kind.subtype);
  if (flags & BT_DOC_HTML) return pair.set(kHtmlOrPlain, 1);
  // Flags are also 0 when check_text_file was not run, as for engine text named .js. The extension
  // test keeps such a file from being called kNotText.
  if (flags == 0) {
    if ((*pair.type == kText || *pair.type == kHtmlOrPlain || pair.is(kOwn, kCsv)) && !script_ext(ext))
      pair.set(kOwn, kNotText);
    return;
  }
  // The engine's own HTML result outlasts text in which no document kind was flagged.
  if (pair.is(kHtmlOrPlain, 1)) return;
  // One delimited line proves little: with lines = 1 a .txt file becomes plain text (28,-1) and a
  // .csv file becomes kCsv, while lines = 2 gives kCsv for both.
  if ((flags & DTYPE_DELIMITED) && (lines > 1 || ext_is(ext, "csv")))
    pair.set(kOwn, kCsv);
  else
    pair.set(kHtmlOrPlain, -1);
}

// Reads the head and works out the encoding; false when the file is of a
// signed archive kind already (or unreadable) and only the extension counts.
bool read_head(EZIOPlugIn *plugin, Pair pair, int *encoding, int *offset) {
  uint32_t position = 0;
  int rc = plugin->cf_Seek(plugin->user_data, 0, &position, 0);
  if (rc != 0 || position != 0) {
    ORVD_LOG(ORVD_LOG_ERR, "ioplugin->cf_Seek() = %d failed: %d", static_cast<int>(position), rc);
    return false;
  }
  unsigned char head[kHead];
  uint32_t got = 0;
  rc = plugin->cf_Read(plugin->user_data, head, sizeof head, &got);
  if (rc != 0) {
    ORVD_LOG(ORVD_LOG_ERR, "ioplugin->cf_Read() failed: %d", rc);
    return false;
  }
  // Keeps the match inside head should the plug-in report more bytes than it was asked for.
  if (got > sizeof head) got = sizeof head;
  const bt_str *matched = nullptr;
  rc = bt_gstrs_match(&bt_gstrs_file_type_tags, head, got, 1, &matched);
  const int code = rc == 0 && matched ? matched->id : 0;
  ORVD_LOG(ORVD_LOG_NOTICE, "bt_gstrs_match(bt_gstrs_file_type_tags,1,%d) = %d,%d@0", static_cast<int>(got), rc,
           code);
  switch (code) {
    case BT_FILE_SAR: pair.set(kOwn, kSar); return false;
    case BT_FILE_KEP: pair.set(kOwn, kKep); return false;
    case BT_FILE_SIM: pair.set(kOwn, kSim); return false;
    case BT_FILE_BOM_UTF8:
    case BT_FILE_BOM_UTF16LE:
    // The subtraction needs the three ids to follow one another in the order of the encoding
    // numbers: UTF-8 gives 0, and the UTF-16 marks have to give the 1 and 2 that
    // scan_sniff_encoding answers. The offset then skips the mark itself.
    case BT_FILE_BOM_UTF16BE:
      *encoding = code - BT_FILE_BOM_UTF8;
      *offset = matched->size;
      return true;
    // Called as final, the sniffing answers 0, 1 or 2 but not -1, even for an empty or very short
    // file.
    default:
      *encoding = scan_sniff_encoding(head, got, 1);
      *offset = 0;
      return true;
  }
}

void apply_extension(Pair pair, const char *ext) {
  if (!ext || !*ext) return;
  // Takes HTML as well, unlike plain_text() below: a page found to be (28,1) becomes kJavaScript
  // when named .js, but stays HTML when named .alf.
  if (*pair.type == kText || *pair.type == kHtmlOrPlain || pair.is(kOwn, kCsv)) {
    if (ext_is(ext, "js")) pair.set(kOwn, kJavaScript);
    if (ext_is(ext, "es")) pair.set(kOwn, kEcmaScript);
  }
  if (pair.plain_text()) {
    if (ext_is(ext, "alf")) pair.set(kOwn, kAlf);
    if (ext_is(ext, "otf")) pair.set(kOwn, kOtf);
    if (ext_is(ext, "sap") || ext_is(ext, "sapc")) pair.set(kOwn, kShortcut);
  }
  if (*pair.type == kSilverlight && ext_is(ext, "xap")) *pair.subtype = 3;
}

void classify_content(EZIOPlugIn *plugin, Pair pair, const char *ext) {
  int encoding = 0, offset = 0;
  if (!read_head(plugin, pair, &encoding, &offset)) return;
  ORVD_LOG(ORVD_LOG_NOTICE, "[SCAN] re-classify(%d,%d) doing: ezd_type(%d.%d)", encoding, offset, *pair.type,
           *pair.subtype);

  const int type = *pair.type;
  int flags = 0, lines = 0;
  // Other engine types are not read as text. Their flags stay 0, and classify_by_flags then leaves
  // the pair as it is.
  if (type == kUnknownToEngine || type == kOwn || type == kCom || type == kUnknown ||
      ((type == kText || type == kHtmlOrPlain) && !script_ext(ext)))
    flags = check_text_file(plugin, offset, encoding, &lines);
  classify_by_flags(pair, flags, lines, ext);
  // Any flag would have replaced kCom by now, so a type still at kCom means nothing textual was
  // found, and only the com extension lets it stand.
  if (*pair.type == kCom && !ext_is(ext, "com")) pair.set(kOwn, kNotText);
  ORVD_LOG(ORVD_LOG_NOTICE, "[SCAN] re-classify(%d) done: ezd_type(%d.%d) matched =%d", encoding, *pair.type,
           *pair.subtype, flags);

  if (pair.plain_text() && !script_ext(ext)) {
    ORVD_LOG(ORVD_LOG_NOTICE, "[SCAN] re-classify text file (encoding=%d) doing: ezd_type(%d.%d)", encoding,
             *pair.type, *pair.subtype);
    const int found = scan_file(plugin, nullptr, kTextScan, encoding, scan_js_vbs_buf_for_dtype);
    // The sign is tested first because a negative answer has bits set too. Text with both bits
    // becomes kJavaScript.
    if (found > 0 && (found & 64)) pair.set(kOwn, kJavaScript);
    else if (found > 0 && (found & 128)) pair.set(kOwn, kVbScript);
    ORVD_LOG(ORVD_LOG_NOTICE, "[SCAN] re-classify text file done: ezd_type(%d.%d)", *pair.type, *pair.subtype);
  }

  // Read again, since the steps above may have changed it. A .txt file that did not pass as text
  // gets a last chance here: a SWIFT message makes it plain text.
  const int now = *pair.type;
  if ((now == kUnknownToEngine || (now == kOwn && *pair.subtype != kCsv) || now == kCom || now == kUnknown) &&
      ext_is(ext, "txt")) {
    ORVD_LOG(ORVD_LOG_NOTICE, "[SCAN] re-classify file (encoding=%d) doing: ezd_type(%d.%d)", encoding, *pair.type,
             *pair.subtype);
    const int found = scan_file(plugin, nullptr, kTextScan, encoding, scan_swift_buf_for_dtype);
    if (found > 0 && (found & SWIFT_MESSAGE)) pair.set(kHtmlOrPlain, -1);
    ORVD_LOG(ORVD_LOG_NOTICE, "[SCAN] re-classify file done: ezd_type(%d.%d)", *pair.type, *pair.subtype);
  }
}

}  // namespace

// The answer is 0 in every case, also for missing pointers; the result is what type and subtype
// point to. A null extension is accepted and matches no name.
extern "C" int sapscan_check_dtype(EZIOPlugIn *plugin, const char *extension, int *type, int *subtype) {
  if (!plugin || !type || !subtype) {
    ORVD_LOG(ORVD_LOG_ERR, "check_dtype(): no plug-in or no data type to refine");
    return 0;
  }
  Pair pair{type, subtype};
  classify_content(plugin, pair, extension);
  ORVD_LOG(ORVD_LOG_NOTICE, "check_dtype() done: dt_type(%d,%d)", *type, *subtype);
  apply_extension(pair, extension);
  return 0;
}
