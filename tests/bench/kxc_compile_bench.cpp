// Whole-compile figures of the built kxc: a seeded generated policy is
// compiled with `kxc -r` in a child process several times; each run reports
// wall time, user and system CPU and peak resident memory (wait4's rusage) and
// the size of the compiled file. One larger policy is compiled once when the
// machine has the memory and disk for it. Every distinct output is read back
// by nqfread (and by the checker for the main size); the runs of one size must
// give identical bytes.
//
// Usage: kxc_compile_bench [--smoke] [--tokens] [--patterns N] [--runs N] [--big N]
//          [--packet-rules N] [--seed S] [--kxc PATH] [--nqfread PATH]
//          [--checker PATH] [--python PATH] [--work DIR]
// --smoke: one run of a tiny policy, output checked (the ctest); --big 0
// leaves the larger policy out; --tokens: reading time against the length of
// one long token instead (--runs runs per size).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench_machine.h"
#include "policy_gen.h"

namespace {

struct Options {
  std::string kxc = KXC_BENCH_KXC, nqfread = KXC_BENCH_NQFREAD, checker = KXC_BENCH_CHECKER;
  std::string python = KXC_BENCH_PYTHON, work = KXC_BENCH_WORK;
  unsigned patterns = 10000, runs = 5, big = 100000, packet_rules = 300, seed = 20261219;
  bool smoke = false, tokens = false;
};

struct Run {
  int status = -1;  // wait status; -1 when the child could not be started
  double wall_ms = 0, user_ms = 0, sys_ms = 0;
  long peak_kib = 0;
  long long output_bytes = -1;
};

double ms(const timeval &t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; }

bool exited_zero(int status) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// Runs argv in `dir` with standard output and error going to `log`; the
// rusage is the child's own.
Run run_child(const std::string &dir, const std::vector<std::string> &argv, const std::string &log) {
  Run run;
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    return run;
  }
  if (pid == 0) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || chdir(dir.c_str()) != 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(126);
    close(fd);
    execv(args[0], args.data());
    _exit(127);
  }
  rusage usage{};
  int status = 0;
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      perror("wait4");
      return run;
    }
  }
  run.wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  run.status = status;
  run.user_ms = ms(usage.ru_utime);
  run.sys_ms = ms(usage.ru_stime);
  run.peak_kib = usage.ru_maxrss;
  return run;
}

long long file_size(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Compared in chunks: the benchmark's own resident pages are copied into
// every child it forks and would count in the child's peak.
bool same_bytes(const std::string &a, const std::string &b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  static char bx[1 << 16], by[1 << 16];
  while (x && y) {
    x.read(bx, sizeof bx);
    y.read(by, sizeof by);
    if (x.gcount() != y.gcount() || memcmp(bx, by, size_t(x.gcount())) != 0) return false;
  }
  return x.eof() && y.eof();
}

// The policy text is built in a child of its own for the same reason; its
// counts come back through a pipe.
bool generate_in_child(const PolicyShape &shape, const std::string &path, PolicyCounts &counts) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    close(fds[0]);
    PolicyCounts made;
    const std::string text = generate_policy(shape, &made);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    const bool written = static_cast<bool>(out.flush());
    const bool sent = written && write(fds[1], &made, sizeof made) == static_cast<ssize_t>(sizeof made);
    _exit(sent ? 0 : 1);
  }
  close(fds[1]);
  const bool got = read(fds[0], &counts, sizeof counts) == static_cast<ssize_t>(sizeof counts);
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return got && exited_zero(status);
}

bool make_dirs(const std::string &path) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
  }
}

long long meminfo_kib(const char *key) {
  std::ifstream in("/proc/meminfo");
  std::string name;
  long long value = 0;
  std::string unit;
  while (in >> name >> value >> unit)
    if (name == key) return value;
  return -1;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one.empty() ? "?" : one;
}

// The compiled file read back: nqfread's full read must answer 0, and the
// checker (when asked) must pass it.
bool output_accepted(const Options &o, const std::string &dir, bool with_checker) {
  const std::string log = dir + "/nqfread.json";
  const Run read = run_child(dir, {o.nqfread, "policy.nqf"}, log);
  const std::string answer = read_file(log);
  if (!exited_zero(read.status) || answer.find("\"rc\": 0,") == std::string::npos) {
    fprintf(stderr, "nqfread refuses %s/policy.nqf: %s\n", dir.c_str(), answer.c_str());
    return false;
  }
  if (!with_checker) return true;
  const Run check = run_child(dir, {o.python, o.checker, "check", "policy.nqf"}, dir + "/check.json");
  if (!exited_zero(check.status)) {
    fprintf(stderr, "the checker refuses %s/policy.nqf: %s\n", dir.c_str(), read_file(dir + "/check.json").c_str());
    return false;
  }
  return true;
}

void print_run(unsigned patterns, const char *label, const Run &r) {
  printf("%9u %6s %9.1f %9.1f %9.1f %11.1f %13lld\n", patterns, label, r.wall_ms, r.user_ms, r.sys_ms,
         r.peak_kib / 1024.0, r.output_bytes);
  fflush(stdout);
}

// The size of the compiled pattern sets, from the line kxc prints per tag.
void print_pattern_sets(const std::string &log) {
  std::ifstream in(log);
  std::string line;
  unsigned tags = 0;
  unsigned long long rules = 0, states = 0;
  while (std::getline(in, line)) {
    unsigned tag = 0, tag_rules = 0, orig = 0, total = 0;
    if (sscanf(line.c_str(), "tag %u: rules=%u pattern chars=%*u; orig states=%u, total states=%u", &tag, &tag_rules,
               &orig, &total) == 4)
      ++tags, rules += tag_rules, states += total;
  }
  printf("%9s pattern sets: %u tags, %llu rule records, %llu states\n", "", tags, rules, states);
}

Run median(std::vector<Run> runs) {
  auto middle = [&](auto member) {
    std::sort(runs.begin(), runs.end(), [&](const Run &a, const Run &b) { return a.*member < b.*member; });
    return runs[runs.size() / 2].*member;
  };
  Run m;
  m.wall_ms = middle(&Run::wall_ms);
  m.user_ms = middle(&Run::user_ms);
  m.sys_ms = middle(&Run::sys_ms);
  m.peak_kib = middle(&Run::peak_kib);
  m.output_bytes = runs.front().output_bytes;
  return m;
}

// Generates the policy of `patterns` patterns in its own folder and compiles
// it `runs` times. Returns false when a run fails or the outputs disagree.
bool bench_size(const Options &o, unsigned patterns, unsigned runs, bool with_checker, Run *first) {
  const std::string dir = o.work + "/p" + std::to_string(patterns);
  if (!make_dirs(dir)) {
    perror(dir.c_str());
    return false;
  }
  PolicyShape shape;
  shape.patterns = patterns;
  shape.packet_rules = o.smoke ? 20 : o.packet_rules;
  shape.seed = o.seed;
  PolicyCounts counts;
  if (!generate_in_child(shape, dir + "/policy.xml", counts)) {
    fprintf(stderr, "cannot write %s/policy.xml\n", dir.c_str());
    return false;
  }
  printf("\npolicy %u: %zu bytes; %u content types, %u lexer types, %u filters, %u patterns (%u chained, "
         "%u with trailing classes, %u with leading classes, %u with hex sections), %u packet rules, %u lists, "
         "%u logging policies\n",
         patterns, counts.bytes, counts.content_types, counts.lexer_types, counts.filters, counts.patterns,
         counts.chained, counts.trailing_class, counts.leading_class, counts.hex_sections, counts.packet_rules,
         counts.lists, counts.log_policies);
  printf("%9s %6s %9s %9s %9s %11s %13s\n", "patterns", "run", "wall ms", "user ms", "sys ms", "peak MiB",
         "output bytes");
  std::vector<Run> done;
  for (unsigned i = 0; i < runs; ++i) {
    const std::string output = "policy" + std::to_string(i) + ".nqf";
    unlink((dir + "/" + output).c_str());
    Run r = run_child(dir, {o.kxc, "-r", "-o", output, "-c", "policy.xml"}, dir + "/kxc.log");
    r.output_bytes = file_size(dir + "/" + output);
    if (!exited_zero(r.status)) {
      fprintf(stderr, "kxc failed on %s/policy.xml (wait status %d); its output is in %s/kxc.log\n", dir.c_str(),
              r.status, dir.c_str());
      return false;
    }
    print_run(patterns, std::to_string(i + 1).c_str(), r);
    if (i == 0) {
      rename((dir + "/" + output).c_str(), (dir + "/policy.nqf").c_str());
    } else {
      const bool same = same_bytes(dir + "/" + output, dir + "/policy.nqf");
      unlink((dir + "/" + output).c_str());
      if (!same) {
        fprintf(stderr, "run %u of %s/policy.xml gave other bytes than run 1\n", i + 1, dir.c_str());
        return false;
      }
    }
    done.push_back(r);
  }
  if (runs > 1) print_run(patterns, "median", median(done));
  print_pattern_sets(dir + "/kxc.log");
  if (first) *first = done.front();
  return output_accepted(o, dir, with_checker);
}

// One long token in an otherwise empty policy, per kind and size: the time
// to read it (or to refuse it past the compiler's token bound) should grow in
// step with its length up to the bound and stay flat past it.
bool bench_tokens(const Options &o) {
  const std::string dir = o.work + "/tokens";
  if (system(("mkdir -p '" + dir + "'").c_str()) != 0) return false;
  // The token is written in pieces: what this process holds is copied into
  // every child and would count in its peak.
  struct Kind {
    const char *name, *before, *after, *unit;
  };
  const Kind kinds[] = {
      {"comment, one line", "<!-- ", " -->", "c"},
      {"comment, 80-byte lines", "<!--\n", "-->",
       "ccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc\n"},
      {"attribute value", "<context id=\"1\" name=\"", "\"/>", "a"},
      {"text line", "", "", "t"},
  };
  const size_t sizes[] = {64 << 10, 256 << 10, 512 << 10, (1 << 20) - 256, 4 << 20, 16 << 20};
  printf("%-24s %10s %-9s %9s %9s %9s\n", "token", "bytes", "result", "wall ms", "user ms", "peak MiB");
  for (const Kind &kind : kinds) {
    for (size_t size : sizes) {
      {
        std::ofstream out(dir + "/pol.xml", std::ios::binary);
        out << "<fset>\n" << kind.before;
        const size_t unit = strlen(kind.unit);
        std::string piece;
        while (piece.size() + unit <= (64 << 10)) piece += kind.unit;
        for (size_t left = size / unit * unit; left > 0;) {
          const size_t n = std::min(left, piece.size());
          out.write(piece.data(), std::streamsize(n));
          left -= n;
        }
        out << kind.after << "\n</fset>\n";
      }
      std::vector<Run> runs;
      for (unsigned r = 0; r < std::max(o.runs, 1u); ++r)
        runs.push_back(run_child(dir, {o.kxc, "-r", "-c", "pol.xml"}, dir + "/kxc.log"));
      std::sort(runs.begin(), runs.end(), [](const Run &a, const Run &b) { return a.wall_ms < b.wall_ms; });
      const Run &median = runs[runs.size() / 2];
      if (median.status == -1 || !WIFEXITED(median.status)) return false;
      printf("%-24s %10zu %-9s %9.1f %9.1f %9.1f\n", kind.name, size,
             WEXITSTATUS(median.status) == 0 ? "compiled" : "refused", median.wall_ms, median.user_ms,
             median.peak_kib / 1024.0);
    }
  }
  return true;
}

bool parse(int argc, char **argv, Options &o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--smoke" || a == "--tokens") {
      (a == "--smoke" ? o.smoke : o.tokens) = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    const char *v = argv[++i];
    unsigned *number = a == "--patterns" ? &o.patterns : a == "--runs" ? &o.runs : a == "--big" ? &o.big
                     : a == "--packet-rules" ? &o.packet_rules : a == "--seed" ? &o.seed : nullptr;
    std::string *text = a == "--kxc" ? &o.kxc : a == "--nqfread" ? &o.nqfread : a == "--checker" ? &o.checker
                      : a == "--python" ? &o.python : a == "--work" ? &o.work : nullptr;
    if (number) {
      char *end = nullptr;
      const unsigned long value = strtoul(v, &end, 0);
      if (!*v || *end || value > 0xffffffffUL) return false;
      *number = static_cast<unsigned>(value);
    } else if (text) {
      *text = v;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    fprintf(stderr,
            "usage: %s [--smoke] [--tokens] [--patterns N] [--runs N] [--big N] [--packet-rules N] [--seed S] [--kxc PATH]\n"
            "       [--nqfread PATH] [--checker PATH] [--python PATH] [--work DIR]\n",
            argv[0]);
    return 2;
  }
  // The children run inside the policy's folder.
  for (std::string *program : {&o.kxc, &o.nqfread, &o.checker}) {
    if (char *full = realpath(program->c_str(), nullptr)) {
      *program = full;
      free(full);
    }
  }
  if (o.smoke) o.patterns = 200, o.runs = 1, o.big = 0;
  if (o.runs == 0) o.runs = 1;
  printf("machine: nproc %u, CPU %s, load average %s, %lld MiB available\n", std::thread::hardware_concurrency(),
         cpu_name().c_str(), load_average().c_str(), meminfo_kib("MemAvailable:") / 1024);
  printf("kxc: %s\n", o.kxc.c_str());
  if (o.tokens) return bench_tokens(o) ? 0 : 1;

  Run main_run;
  if (!bench_size(o, o.patterns, o.runs, true, &main_run)) return 1;
  if (o.big > o.patterns) {
    // The peak and the output grow about in step with the patterns; ask for
    // twice the estimate so the run does not push the machine into swap.
    const double scale = double(o.big) / o.patterns;
    const long long need_mem_kib = static_cast<long long>(main_run.peak_kib * scale * 2);
    const long long need_disk = static_cast<long long>(main_run.output_bytes * scale * 2);
    struct statvfs fs {};
    const long long disk = statvfs(o.work.c_str(), &fs) == 0 ? static_cast<long long>(fs.f_bavail) * fs.f_frsize : 0;
    const long long mem_kib = meminfo_kib("MemAvailable:");
    if (mem_kib < need_mem_kib || disk < need_disk) {
      printf("%9u skipped: needs about %lld MiB of memory and %lld MiB of disk, %lld and %lld available\n", o.big,
             need_mem_kib / 1024, need_disk >> 20, mem_kib / 1024, disk >> 20);
    } else {
      // The checker needs about a minute for a file of this size; nqfread
      // reads it back.
      const bool ok = bench_size(o, o.big, 1, false, nullptr);
      unlink((o.work + "/p" + std::to_string(o.big) + "/policy.nqf").c_str());
      if (!ok) return 1;
    }
  }
  printf("\nevery output read back by nqfread (the first size also by the checker); the runs of one size gave "
         "identical bytes\n");
  return 0;
}
