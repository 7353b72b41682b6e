// ac_probe: runs one active-content scan on a file through the test
// file-access plug-in and prints its answer. Not installed.
//
//   ac_probe enc FILE                                   encoding=R sniffed=S
//   ac_probe text|bin|pdf|gifar|gifarjar [-l LIMIT] [-e ENC] FILE    id=N | none
//   ac_probe dtype -t T,S [-x EXT] FILE                 dtype=T,S
//   ac_probe bridge -t T,S [-x EXT] [-f FLAGS] FILE     dtype=T,S code=C [name=...]
// bridge runs scan control's content check: the engine's pair is forced
// to T,S (without -t the engine types the content), FLAGS bit 0x80
// re-classifies it, bit 0x04 runs the active-content scan; after a finding
// the line ends with " name=NAME type=12 kind=8".
// Options: -u N read unit, -v log everything to stderr, -R print each plug-in
// call to stderr. Exit 0 when the scan ran, 1 when the file cannot be
// opened (or no engine handle is made), 2 for usage errors.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "orvd_log.h"
#include "check_dtype.h"
#include "keld.h"
#include "keld_test.h"
#include "orvd_scan_records.h"
#include "sapscan.h"
#include "scan_ctx.h"
#include "sctrl_ac_bridge.h"
#include "sctrl_content.h"
#include "test_ioplugin.h"

namespace {

int usage(const char *why) {
  fprintf(stderr, "ac_probe: %s\n", why);
  fprintf(stderr,
          "usage: ac_probe enc FILE\n"
          "       ac_probe text|bin|pdf|gifar|gifarjar [-l LIMIT] [-e ENC] FILE\n"
          "       ac_probe dtype -t T,S [-x EXT] FILE\n"
          "       ac_probe bridge -t T,S [-x EXT] [-f FLAGS] FILE\n"
          "options: -u N read unit, -v verbose log, -R plug-in calls\n");
  return 2;
}

bool number(const char *text, long long *value) {
  char *end = nullptr;
  *value = strtoll(text, &end, 0);
  return end && end != text && *end == '\0';
}

// The content check of a file scan: the data type, then the active-content
// scan when the flags ask for it and nothing ended the scan.
int bridge(EZIOPlugIn *plugin, const std::string &file, bool have_pair, int type, int subtype,
           const char *extension, uint32_t flags) {
  EZHANDLE handle = 0;
  if (EZInit(0, "ORV", 0, &handle) != 0) {
    fprintf(stderr, "ac_probe: no engine handle\n");
    return 1;
  }
  // The override answers without reading, so -R shows the scanner's reads only.
  if (have_pair) keld_test_force_data_type("", static_cast<int16_t>(type), static_cast<int16_t>(subtype));
  am_engine_sap_init();
  orvd_scan_result *result = orvd_event_new_scan_result();
  result->path = strdup(file.c_str());
  result->extension = extension ? strdup(extension) : nullptr;
  result->flags = flags;
  am_engine_scan_content(handle, plugin, result);
  printf("dtype=%d,%d code=%d", result->data_type, result->data_subtype, result->result_code);
  if (result->virus_info_head)
    printf(" name=%s type=%d kind=%d", result->virus_info_head->name, result->virus_info_head->type,
           result->virus_info_head->kind);
  printf("\n");
  orvd_event_free_scan_result(result);
  am_engine_sap_fini();
  keld_test_clear_data_types();
  EZQuit(handle);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  std::string mode, file, extension;
  bool have_pair = false, have_extension = false;
  int pair_type = 0, pair_subtype = 0;
  long long limit = 0, encoding = 0, unit = 0, flags = 0;
  bool verbose = false, record = false, have_unit = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool takes_value = arg == "-l" || arg == "-e" || arg == "-u" || arg == "-t" || arg == "-x" || arg == "-f";
    if (takes_value && i + 1 >= argc) return usage(("option " + arg + " needs a value").c_str());
    if (arg == "-l") {
      if (!number(argv[++i], &limit) || limit < 0) return usage("bad limit");
    } else if (arg == "-e") {
      if (!number(argv[++i], &encoding) || encoding < 0 || encoding > 2) return usage("bad encoding");
    } else if (arg == "-u") {
      if (!number(argv[++i], &unit) || unit < 0 || unit > 0x7FFFFFFF) return usage("bad read unit");
      have_unit = true;
    } else if (arg == "-t") {
      char *end = nullptr;
      const long t = strtol(argv[++i], &end, 0);
      if (!end || *end != ',') return usage("bad pair, want T,S");
      const char *sub = end + 1;
      const long s = strtol(sub, &end, 0);
      if (end == sub || *end) return usage("bad pair, want T,S");
      pair_type = static_cast<int>(t);
      pair_subtype = static_cast<int>(s);
      have_pair = true;
    } else if (arg == "-x") {
      extension = argv[++i];
      have_extension = true;
    } else if (arg == "-f") {
      if (!number(argv[++i], &flags) || flags < 0 || flags > 0xFFFFFFFFLL) return usage("bad flags");
    } else if (arg == "-v") {
      verbose = true;
    } else if (arg == "-R") {
      record = true;
    } else if (!arg.empty() && arg[0] == '-') {
      return usage(("unknown option " + arg).c_str());
    } else if (mode.empty()) {
      mode = arg;
    } else if (file.empty()) {
      file = arg;
    } else {
      return usage("too many arguments");
    }
  }
  if (mode.empty() || file.empty()) return usage("a mode and a file are needed");

  const bool built = mode == "enc" || mode == "text" || mode == "bin" || mode == "pdf" || mode == "gifar" ||
                     mode == "gifarjar" || mode == "dtype" || mode == "bridge";
  if (!built) return usage(("unknown mode " + mode).c_str());
  if (mode == "dtype" && !have_pair) return usage("dtype needs -t T,S");

  orvd_log_mask = verbose ? 0xff : 0;  // GLib's default handler writes to stderr
  if (have_unit) sctrl_debug_read_unit = static_cast<int>(unit);
  EZIOPlugIn *plugin = test_ioplugin_open(file.c_str());
  if (!plugin) {
    fprintf(stderr, "ac_probe: cannot open %s\n", file.c_str());
    return 1;
  }
  if (record) test_ioplugin_record_calls(plugin, 1);
  if (mode == "bridge") {
    const int rc = bridge(plugin, file, have_pair, pair_type, pair_subtype,
                          have_extension ? extension.c_str() : nullptr, static_cast<uint32_t>(flags));
    test_ioplugin_free(plugin);
    return rc;
  }
  sapscan_scan_init();
  int id = 0;
  if (mode == "enc") {
    int sniffed = 0;
    const int declared = sapscan_get_encoding(plugin, &sniffed);
    printf("encoding=%d sniffed=%d\n", declared, sniffed);
  } else if (mode == "dtype") {
    sapscan_check_dtype(plugin, have_extension ? extension.c_str() : nullptr, &pair_type, &pair_subtype);
    printf("dtype=%d,%d\n", pair_type, pair_subtype);
  } else {
    const int enc = static_cast<int>(encoding);
    const uint64_t bytes = static_cast<uint64_t>(limit);
    if (mode == "text") id = sapscan_scan_text(plugin, file.c_str(), bytes, enc);
    if (mode == "bin") id = sapscan_scan_bin(plugin, file.c_str(), bytes, enc);
    if (mode == "pdf") id = sapscan_scan_pdf(plugin, file.c_str(), bytes, enc);
    if (mode == "gifar") id = sapscan_scan_gifar(plugin, file.c_str(), bytes, enc);
    if (mode == "gifarjar") id = sapscan_scan_gifar_jar(plugin, file.c_str(), enc);
    if (id > 0)
      printf("id=%d\n", id);
    else
      printf("none\n");
  }
  sapscan_scan_fini();
  test_ioplugin_free(plugin);
  return 0;
}
