// Peak memory and time of reading agent configuration documents into the
// object model, each case in a child process of its own so that its peak is
// its own: the document is built first, then parsed from memory.
// Usage: am_document_bench [--quick]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include <wx/init.h>
#include <wx/log.h>

#include "bench_machine.h"
#include "element_factory.h"

namespace {

// Measures what parsing large configuration documents costs in peak memory and time, one Markdown
// table row per document. main forks a child for each entry of the case table, and Measure builds
// the text there with the entry's make function, so the parent never holds a document. The peak
// reported for a process only rises, which is why a process serves a single case. Children run one
// at a time, and the first that does not exit normally with 0 stops the run.
struct Case {
  const char *what;
  std::function<std::string()> make;  // called in the child
};

std::string Repeat(const std::string &head, const std::string &item, size_t count,
                   const std::string &tail) {
  std::string out = head;
  out.reserve(head.size() + item.size() * count + tail.size());
  for (size_t i = 0; i < count; ++i) out += item;
  return out + tail;
}

// Linux gives ru_maxrss in KiB: the highest resident size so far, not the present one.
long PeakKiB() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Runs in the child: prints one table row.
void Measure(const Case &c) {
  const std::string document = c.make();
  wxInitializer initializer;
  wxLog::EnableLogging(false);
  // Read after the document and wx are set up, so the growth column counts only how far parsing
  // lifts the peak above that point.
  long before = PeakKiB();
  auto start = std::chrono::steady_clock::now();
  std::unique_ptr<KxaCore::XMLObject> config = KxaPluginAm::CreateElementByName("AmSecurityConfig");
  wxString reason;
  int rc = config->FromXMLBuffer(document.data(), document.size(), &reason);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  long after = PeakKiB();
  std::string outcome = rc == 0 ? std::string("parsed") : std::string(reason.utf8_str());
  // Document size is in units of 1,000,000 bytes, memory in 1,048,576: 10,000,000 bytes with a
  // growth of 51,200 KiB print 10.00, 50.0 and a ratio of 5.24.
  std::printf("| %s | %.2f | %.1f | %.1f | %.2f | %.1f | %s |\n", c.what,
              static_cast<double>(document.size()) / 1e6, after / 1024.0,
              (after - before) / 1024.0,
              static_cast<double>(after - before) * 1024.0 / static_cast<double>(document.size()),
              ms, outcome.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
  bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const size_t scale = quick ? 100 : 1;
  const std::string vm = "<AmSecurityConfig>", end = "</AmSecurityConfig>";
  // With --quick the counts are divided by 100 while the labels keep the full figures: 65,534
  // becomes 655.
  const Case cases[] = {
      {"100,000 empty profiles",
       [&] { return Repeat(vm + "<AntiMalwares>", "<AntiMalware/>", 100000 / scale, "</AntiMalwares>" + end); }},
      {"65,534 empty profiles (at the element bound)",
       [&] { return Repeat(vm + "<AntiMalwares>", "<AntiMalware/>", 65534 / scale, "</AntiMalwares>" + end); }},
      {"65,534 file lists of 200-byte items",
       [&] {
         return Repeat(vm + "<ScanFileLists>",
                       "<ScanFileList id=\"1\" name=\"n\" items=\"" + std::string(200, 'x') + "\"/>",
                       65534 / scale, "</ScanFileLists>" + end);
       }},
      {"60,000 unknown elements with 250-byte values",
       [&] {
         return Repeat(vm, "<Unknown v=\"" + std::string(250, 'u') + "\"><Inner/></Unknown>",
                       30000 / scale, end);
       }},
      {"4 million unknown empty elements", [&] { return Repeat(vm, "<a/>", 4000000 / scale, end); }},
      {"one 16 MiB unknown value",
       [&] { return vm + "<Unknown v=\"" + std::string(16 * 1024 * 1024 / scale - 64, 'v') + "\"/>" + end; }},
  };
  std::printf("machine: nproc %ld, CPU \"%s\"\n\n", sysconf(_SC_NPROCESSORS_ONLN),
              cpu_name().c_str());
  std::printf("| document | MB | peak RSS MiB | peak growth MiB | growth / size | ms | outcome |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---|\n");
  // Flushed before the first fork, or a child would inherit the buffered header and print it again
  // with its own row.
  std::fflush(stdout);
  for (const Case &c : cases) {
    pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
      Measure(c);
      // _exit does not flush stdio buffers, so Measure has to flush its row itself.
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  }
  return 0;
}
