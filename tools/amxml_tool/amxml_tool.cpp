// amxml_tool: drives the agent object model from the command line.
//   print-fresh <Element> [--flag]   a fresh object, printed
//   roundtrip <Element> <file>       parse, print with flag false
//   parse-dump <Element> <file>      every attribute with value and marks
//   print-text <Element> <text>      a fresh object whose every text attribute,
//                                    in the whole tree, holds <text> (UTF-8)
//   elements                         every element name the tool knows
// Exit status 0 on success, 1 when the document is refused, 2 on usage errors.
#include <cstdio>
#include <cstring>
#include <string>

#include <wx/init.h>
#include <wx/log.h>
#include <wx/wfstream.h>

#include "element_factory.h"
#include "kxa_core/utf8.h"
#include "kxa_core/xml_object.h"

namespace {

int Usage() {
  std::fputs(
      "usage: amxml_tool print-fresh <Element> [--flag]\n"
      "       amxml_tool roundtrip <Element> <file>\n"
      "       amxml_tool parse-dump <Element> <file>\n"
      "       amxml_tool print-text <Element> <text>\n"
      "       amxml_tool elements\n",
      stderr);
  return 2;
}

// One line per value: backslash, quote and control characters escaped.
std::string Quoted(const wxString &value) {
  std::string utf8(value.utf8_str());
  std::string out = "\"";
  for (unsigned char c : utf8) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02x", c);
      out += code;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void Dump(const KxaCore::XMLObject &object, const std::string &path) {
  for (size_t i = 0; i < object.AttributeCount(); ++i) {
    std::printf("%s@%s %s %s present=%d parsed=%d\n", path.c_str(),
                static_cast<const char *>(object.AttributeName(i).utf8_str()),
                KxaCore::AttributeTypeName(object.AttributeTypeAt(i)), Quoted(object.AttributeValueText(i)).c_str(),
                object.AttributePresentAt(i) ? 1 : 0, object.AttributeParsedAt(i) ? 1 : 0);
  }
  for (const KxaCore::XMLObject *child : object.ChildObjects())
    Dump(*child, path + "/" + std::string(child->GetElementName().utf8_str()));
  const KxaCore::XMLObjectList *list = dynamic_cast<const KxaCore::XMLObjectList *>(&object);
  if (list == nullptr) return;
  for (size_t i = 0; i < list->Children().size(); ++i) {
    const KxaCore::XMLObject *item = list->Children()[i];
    Dump(*item, path + "/" + std::string(item->GetElementName().utf8_str()) + "[" +
                    std::to_string(i) + "]");
  }
}

void FillText(KxaCore::XMLObject &object, const wxString &text) {
  for (size_t i = 0; i < object.AttributeCount(); ++i) object.SetAttributeTextAt(i, text);
  for (KxaCore::XMLObject *child : object.ChildObjects()) FillText(*child, text);
}

int Print(const KxaCore::XMLObject &object, bool flag) {
  std::string text;
  if (!object.ToUTF8(&text, 0, flag)) {
    std::fputs("amxml_tool: the object cannot be printed\n", stderr);
    return 1;
  }
  text += '\n';
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
}

int Parse(KxaCore::XMLObject &object, const char *path) {
  wxFileInputStream in(KxaCore::FromStrictUtf8(path));
  if (!in.IsOk()) {
    std::fprintf(stderr, "amxml_tool: cannot open %s\n", path);
    return 1;
  }
  wxString reason;
  if (object.FromXML(in, &reason) != 0) {
    std::fprintf(stderr, "amxml_tool: document refused: %s\n",
                 static_cast<const char *>(reason.utf8_str()));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  wxInitializer initializer;
  if (!initializer.IsOk()) {
    std::fputs("amxml_tool: wxBase could not be initialised\n", stderr);
    return 1;
  }
  // Reasons are printed by the tool itself, once.
  wxLog::EnableLogging(false);
  if (argc == 2 && std::strcmp(argv[1], "elements") == 0) {
    for (const wxString &name : KxaPluginAm::KnownElementNames())
      std::printf("%s\n", static_cast<const char *>(name.utf8_str()));
    return 0;
  }
  if (argc < 3) return Usage();
  std::string command = argv[1];
  std::unique_ptr<KxaCore::XMLObject> object =
      KxaPluginAm::CreateElementByName(KxaCore::FromStrictUtf8(argv[2]));
  if (!object) {
    std::fprintf(stderr, "amxml_tool: unknown element %s\n", argv[2]);
    return Usage();
  }
  if (command == "print-fresh") {
    if (argc > 4 || (argc == 4 && std::strcmp(argv[3], "--flag") != 0)) return Usage();
    return Print(*object, argc == 4);
  }
  if (command == "print-text") {
    if (argc != 4) return Usage();
    // Valid UTF-8 may still hold what XML does not allow (U+FFFE, controls).
    FillText(*object, KxaCore::FromStrictUtf8(argv[3]));
    return Print(*object, false);
  }
  if (command == "roundtrip" || command == "parse-dump") {
    if (argc != 4) return Usage();
    int parsed = Parse(*object, argv[3]);
    if (parsed != 0) return parsed;
    if (command == "roundtrip") return Print(*object, false);
    Dump(*object, std::string(object->GetElementName().utf8_str()));
    return 0;
  }
  return Usage();
}
