// Fuzz target over the agent's configuration documents. The first byte picks
// the root class, the rest is the document. Every document a class accepts
// must reach a fixed point: its print, parsed into a fresh object, prints the
// same bytes again. Every print must be well-formed to a plain expat parser
// of its own (strict UTF-8, no handlers), and so must every accepted
// document: the framework accepts nothing malformed.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <expat.h>
#include <wx/init.h>
#include <wx/log.h>

#include "element_factory.h"

namespace {

const char *const kRoots[] = {"AmGlobalConfig", "AmSecurityConfig", "Request", "ScanSettings"};

bool WellFormed(const char *data, size_t size) {
  XML_Parser parser = XML_ParserCreate("UTF-8");
  if (parser == nullptr) std::abort();
  bool ok = XML_Parse(parser, data, static_cast<int>(size), 1) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  static wxInitializer initializer;
  // Refused documents are the common case here; their reasons are not wanted.
  wxLog::EnableLogging(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const wxString root = kRoots[data[0] % (sizeof kRoots / sizeof kRoots[0])];
  std::unique_ptr<KxaCore::XMLObject> parsed = KxaPluginAm::CreateElementByName(root);
  if (!parsed) std::abort();
  const char *document = reinterpret_cast<const char *>(data + 1);
  if (parsed->FromXMLBuffer(document, size - 1, nullptr) != 0) return 0;
  // A NUL a caller counted in is no part of the document.
  size_t length = size - 1;
  while (length > 0 && document[length - 1] == '\0') --length;
  if (!WellFormed(document, length)) std::abort();
  std::string first;
  if (!parsed->ToUTF8(&first, 0, false)) std::abort();
  if (!WellFormed(first.data(), first.size())) std::abort();
  std::unique_ptr<KxaCore::XMLObject> reparsed = KxaPluginAm::CreateElementByName(root);
  if (reparsed->FromXMLBuffer(first.data(), first.size(), nullptr) != 0) std::abort();
  std::string second;
  if (!reparsed->ToUTF8(&second, 0, false)) std::abort();
  if (first != second) std::abort();
  return 0;
}
