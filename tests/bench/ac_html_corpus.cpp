// Builds the benchmark's HTML corpus: html5lib tokenizer inputs, DOMPurify
// payloads and OWASP evasion vectors as separate documents, plus generated
// pages (markup, attributes, comments, style and script-like blocks, SVG and
// XML documents) from a fixed seed.
#include "ac_html_corpus.h"

#include <cjson/cJSON.h>
#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <random>
#include <sstream>
#include <vector>

namespace {

// Fills a directory with sample documents and generated pages for the benchmark to scan. The build
// function collects strings from the corpora, writes each as its own file, then asks PageMaker for
// pages until the byte target is met, and writes a marker file last. An input that cannot be read
// comes back as an empty string and so adds no documents, whereas a failed write ends the build.
std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool write_file(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  return static_cast<bool>(out);
}

// The string field `field` of every object of `array`.
void strings_of(const cJSON *array, const char *field, std::vector<std::string> *out) {
  const cJSON *item = nullptr;
  // A null array, as from a file without a tests list, gives no rounds.
  cJSON_ArrayForEach(item, array) {
    const cJSON *value = cJSON_GetObjectItemCaseSensitive(item, field);
    if (cJSON_IsString(value) && value->valuestring[0]) out->push_back(value->valuestring);
  }
}

std::vector<std::string> extracted_documents(const std::string &corpora) {
  std::vector<std::string> docs;
  const std::string tokenizer = corpora + "/html5lib-tests/tokenizer";
  if (DIR *d = opendir(tokenizer.c_str())) {
    while (const dirent *e = readdir(d)) {
      const std::string name = e->d_name;
      // The length test comes first because size() - 5 would wrap for a short name such as the
      // current directory's entry, and substr would throw.
      if (name.size() < 5 || name.substr(name.size() - 5) != ".test") continue;
      if (cJSON *json = cJSON_Parse(read_file(tokenizer + "/" + name).c_str())) {
        strings_of(cJSON_GetObjectItemCaseSensitive(json, "tests"), "input", &docs);
        cJSON_Delete(json);
      }
    }
    closedir(d);
  }
  if (cJSON *json = cJSON_Parse(read_file(corpora + "/dompurify/expect.json").c_str())) {
    strings_of(json, "payload", &docs);
    cJSON_Delete(json);
  }
  const std::string sheet = read_file(corpora + "/owasp-xss-evasion/XSS_Filter_Evasion_Cheat_Sheet.md");
  for (size_t at = sheet.find("```"); at != std::string::npos;) {
    // The text starts after the opening fence's line, which drops a language word. With a fence at
    // 0, its newline at 7 and the closing fence at 12, substr(8, 4) takes four characters, the
    // final newline included.
    const size_t body = sheet.find('\n', at);
    const size_t close = body == std::string::npos ? body : sheet.find("```", body);
    if (close == std::string::npos) break;
    docs.push_back(sheet.substr(body + 1, close - body - 1));
    // Steps over the closing fence, which would otherwise be taken for the next opening one.
    at = sheet.find("```", close + 3);
  }
  return docs;
}

// Builds random pages from one generator shared by its methods, so a draw added or removed shifts
// what comes after it, later pages included.
class PageMaker {
 public:
  explicit PageMaker(uint32_t seed) : rng_(seed) {}

  std::string page(size_t size) {
    switch (rng_() % 4) {
      case 0: return svg(size);
      case 1: return xml(size);
      default: return html(size);
    }
  }

 private:
  std::string pick(const std::vector<std::string> &from) { return from[rng_() % from.size()]; }
  std::string word() {
    static const std::vector<std::string> words = {"the", "online", "order", "account", "stylesheet", "report",
                                                   "scripted", "embedded", "objectives", "on", "once", "news"};
    return pick(words);
  }
  std::string prose(int words) {
    std::string text;
    for (int i = 0; i < words; ++i) text += word() + (rng_() % 9 == 0 ? ".\n" : " ");
    return text;
  }
  std::string attributes() {
    static const std::vector<std::string> attrs = {
        "class=\"nav item\"", "id=main", "href=\"/account/orders?id=42\"", "title='Open the order'",
        "data-role=\"button\"", "style=\"color: #333; margin: 0 auto\"", "src=\"/img/logo.png\"", "alt=\"\"",
        "width=640 height=480", "lang=en", "rel=stylesheet", "type=\"text/css\"", "onlinehelp=yes"};
    std::string text;
    for (int n = rng_() % 4; n > 0; --n) text += " " + pick(attrs);
    return text;
  }
  std::string block() {
    static const std::vector<std::string> tags = {"div", "p", "span", "a", "li", "td", "h2", "section", "img"};
    const std::string tag = pick(tags);
    // Cases 0 to 4 come up about once in twelve each; the other seven values give an element with
    // 6 to 25 words.
    switch (rng_() % 12) {
      case 0: return "<!-- " + prose(8) + "-->\n";
      case 1: return "<style>\n.nav { color: red; background: url(/img/bg.png) }\n/* " + word() + " */\n</style>\n";
      case 2: return "<textarea name=notes>" + prose(10) + "</textarea>\n";
      case 3: return "<title>" + prose(4) + "</title>\n";
      case 4: return "<table><tr><td>" + prose(3) + "</td><td>" + prose(2) + "</td></tr></table>\n";
      default: return "<" + tag + attributes() + ">" + prose(6 + rng_() % 20) + "</" + tag + ">\n";
    }
  }
  // The size is a lower bound: it is tested between blocks, so the last block and the closing tags
  // can go beyond it.
  std::string html(size_t size) {
    std::string text = "<!DOCTYPE html>\n<html lang=en><head><meta charset=utf-8><title>" + prose(3) +
                       "</title></head>\n<body>\n";
    while (text.size() < size) text += block();
    return text + "</body></html>\n";
  }
  std::string svg(size_t size) {
    std::string text = "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 100 100\">\n";
    while (text.size() < size)
      text += "<g id=\"g" + std::to_string(rng_() % 1000) + "\"><rect x=\"" + std::to_string(rng_() % 100) +
              "\" y=\"4\" width=\"10\" height=\"10\" fill=\"#9d5025\"/><text x=\"1\" y=\"2\">" + prose(4) +
              "</text></g>\n";
    return text + "</svg>\n";
  }
  std::string xml(size_t size) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<catalog>\n";
    while (text.size() < size)
      text += "  <item sku=\"" + std::to_string(rng_() % 100000) + "\"><name>" + prose(3) + "</name><note><![CDATA[" +
              prose(5) + "]]></note></item>\n";
    return text + "</catalog>\n";
  }

  std::mt19937 rng_;
};

}  // namespace

bool ac_html_corpus_build(const std::string &dir, const std::string &corpora, size_t generated_bytes) {
  struct stat st;
  // A finished corpus is reused as it stands, even when another generated_bytes is asked for;
  // removing the marker makes the next call write again.
  if (stat((dir + "/complete").c_str(), &st) == 0) return true;
  // The results are not checked, so a directory that already exists is no error; one that could
  // not be made shows up when a file is written into it.
  mkdir(dir.c_str(), 0755);
  mkdir((dir + "/documents").c_str(), 0755);
  mkdir((dir + "/generated").c_str(), 0755);
  const std::vector<std::string> docs = extracted_documents(corpora);
  for (size_t i = 0; i < docs.size(); ++i)
    if (!write_file(dir + "/documents/doc" + std::to_string(i) + ".html", docs[i])) return false;
  PageMaker maker(20261219);
  size_t written = 0;
  for (int i = 0; written < generated_bytes; ++i) {
    // Sizes asked for run from 8192 to 131071 bytes in scattered order: page 0 gets 8192, page 1
    // gets 16111, and page 16 wraps round to 12016.
    const std::string page = maker.page(8 * 1024 + (i * 7919) % (120 * 1024));
    if (!write_file(dir + "/generated/page" + std::to_string(i) + ".html", page)) return false;
    written += page.size();
  }
  // Written last, so a build that stopped earlier leaves no marker and the next call starts over.
  return write_file(dir + "/complete", std::to_string(docs.size()) + " documents\n");
}
