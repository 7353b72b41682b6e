/*
 * Brings golden files, live object trees and printed XML documents to one text form, so that tests
 * can compare them as plain vectors of strings. Object lines carry attribute types while document
 * lines have "?" in that place, so a golden sequence has to pass through WithoutTypes before it is
 * compared with a document. The tree walks write a parent before its descendants, which gives
 * document order.
 */
#include "golden_sequence.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include <tinyxml2.h>

std::vector<std::string> ReadGoldenSequence(const std::string &path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t indent = line.find_first_not_of(' ');
    if (indent != std::string::npos && line[indent] == '@') {
      // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the directory is empty and
      // the name is used as it stands.
      std::string directory = path.substr(0, path.rfind('/') + 1);
      // Recursive, so golden files must not include each other in a circle. A line with four
      // spaces before the "@" puts four spaces before every included line, which moves that file's
      // top level to level 2.
      for (const std::string &included : ReadGoldenSequence(directory + line.substr(indent + 1)))
        lines.push_back(line.substr(0, indent) + included);
      continue;
    }
    lines.push_back(line);
  }
  return lines;
}

static void AppendObject(const KxaCore::XMLObject &object, size_t depth,
                         std::vector<std::string> &lines) {
  std::string line(depth * 2, ' ');
  line += std::string(object.GetElementName().utf8_str());
  for (size_t i = 0; i < object.AttributeCount(); ++i) {
    line += " " + std::string(object.AttributeName(i).utf8_str()) + ":" +
            KxaCore::AttributeTypeName(object.AttributeTypeAt(i));
  }
  lines.push_back(line);
  // Fixed children come before list items when an object has both.
  for (const KxaCore::XMLObject *child : object.ChildObjects()) AppendObject(*child, depth + 1, lines);
  const KxaCore::XMLObjectList *list = dynamic_cast<const KxaCore::XMLObjectList *>(&object);
  if (list == nullptr) return;
  for (const KxaCore::XMLObject *item : list->Children()) AppendObject(*item, depth + 1, lines);
}

std::vector<std::string> SequenceOfObject(const KxaCore::XMLObject &root) {
  std::vector<std::string> lines;
  AppendObject(root, 0, lines);
  return lines;
}

static void AppendElement(const tinyxml2::XMLElement &element, size_t depth,
                          std::vector<std::string> &lines) {
  std::string line(depth * 2, ' ');
  line += element.Name();
  for (const tinyxml2::XMLAttribute *a = element.FirstAttribute(); a != nullptr; a = a->Next())
    line += std::string(" ") + a->Name() + ":?";
  lines.push_back(line);
  for (const tinyxml2::XMLElement *child = element.FirstChildElement(); child != nullptr;
       child = child->NextSiblingElement())
    AppendElement(*child, depth + 1, lines);
}

std::vector<std::string> SequenceOfDocument(const std::string &xml) {
  tinyxml2::XMLDocument document;
  if (document.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS) return {};
  std::vector<std::string> lines;
  AppendElement(*document.RootElement(), 0, lines);
  return lines;
}

std::vector<std::string> WithoutTypes(const std::vector<std::string> &sequence) {
  std::vector<std::string> lines;
  for (const std::string &line : sequence) {
    std::string out;
    bool in_type = false;
    for (char c : line) {
      // Drops everything from the colon to the next blank: "  Platform name:text" becomes "
      // Platform name:?".
      if (c == ':') {
        out += ":?";
        in_type = true;
      } else if (c == ' ') {
        out += c;
        in_type = false;
      } else if (!in_type) {
        out += c;
      }
    }
    lines.push_back(out);
  }
  return lines;
}

size_t AttributeTotal(const std::vector<std::string> &sequence) {
  size_t total = 0;
  // An attribute contributes one colon to its line, so counting colons counts attributes as long
  // as the names contain none.
  for (const std::string &line : sequence)
    for (char c : line) total += c == ':' ? 1 : 0;
  return total;
}

std::string CommandOutput(const std::string &command) {
  std::string output;
  // The command runs through the shell, so callers must quote paths themselves. When popen fails
  // the result is an empty string.
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  pclose(pipe);
  return output;
}
