// What the benchmarks print about the machine their figures come from.
#ifndef BENCH_MACHINE_H
#define BENCH_MACHINE_H

#include <fstream>
#include <string>

// The "model name" of the first processor in /proc/cpuinfo.
inline std::string cpu_name() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  return "unknown";
}

#endif
