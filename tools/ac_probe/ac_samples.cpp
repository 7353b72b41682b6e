// ac_samples: writes seeded GIF, GIF-with-archive, JAR and SWIFT sample files
// into a directory, for the scanner's tests and benchmarks.
//
//   ac_samples DIR [SEED] [COUNT]
#include <stdio.h>
#include <stdlib.h>

#include <random>
#include <string>

namespace {

// Keeps the low byte of one rng draw per character and redraws while that byte is in avoid. An
// empty avoid accepts the first draw.
std::string noise(std::mt19937 &rng, size_t size, const char *avoid = "") {
  std::string out(size, '\0');
  for (char &c : out) {
    do c = static_cast<char>(rng()); while (*avoid && std::string(avoid).find(c) != std::string::npos);
  }
  return out;
}

// The noise excludes 'P', so no "PK" signature can turn up inside the picture by chance. The
// explicit length 7 keeps the zero bytes in the header string.
std::string gif(std::mt19937 &rng, bool eighty_nine) {
  return std::string(eighty_nine ? "GIF89a" : "GIF87a") + std::string("\x10\x00\x10\x00\x80\x00\x00", 7) +
         noise(rng, 200 + rng() % 4000, "P") + ";";
}

// The closing record is 4 signature bytes plus 18 zeros, 22 bytes in all, the smallest end record
// a ZIP can have.
std::string zip_entry(std::mt19937 &rng) {
  return std::string("PK\x03\x04\x14\x00\x00\x00", 8) + noise(rng, 100 + rng() % 2000) +
         std::string("PK\x05\x06", 4) + std::string(18, '\0');
}

// The flag changes only how block 4 opens: a line break after "{4:" when complete, a field tag
// directly behind it otherwise.
std::string swift(std::mt19937 &rng, bool complete) {
  std::string text = "\x01{1:F01BANK" + std::to_string(rng() % 100000) + "XXXX0000000000}{2:I103BANKDEFFXXXXN}";
  text += complete ? "{4:\r\n" : "{4::20:";
  for (unsigned i = 0, n = 2 + rng() % 20; i < n; ++i) text += ":20:REF" + std::to_string(rng() % 1000) + "\r\n";
  text += "-}{5:{CHK:" + std::to_string(rng() % 9999) + "}}\x03";
  return text;
}

bool write_file(const std::string &path, const std::string &bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first in the test so the file is closed even after a short write, and its result
  // counts because buffered bytes may fail only then.
  return fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: ac_samples DIR [SEED] [COUNT]\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::mt19937 rng(argc > 2 ? static_cast<unsigned>(strtoul(argv[2], nullptr, 10)) : 1);
  const int count = argc > 3 ? atoi(argv[3]) : 4;
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    // All samples draw from one generator, so adding or reordering a file changes the bytes of
    // those after it.
    bool ok = write_file(dir + "/plain" + n + ".gif", gif(rng, i % 2)) &&
              write_file(dir + "/gifar" + n + ".gif", gif(rng, i % 2) + zip_entry(rng)) &&
              write_file(dir + "/gifjar" + n + ".jar", gif(rng, true) + zip_entry(rng)) &&
              write_file(dir + "/plain" + n + ".jar", zip_entry(rng) + gif(rng, true)) &&
              write_file(dir + "/message" + n + ".txt", swift(rng, true)) &&
              write_file(dir + "/broken" + n + ".txt", swift(rng, false));
    if (!ok) {
      fprintf(stderr, "ac_samples: cannot write into %s\n", dir.c_str());
      return 1;
    }
  }
  return 0;
}
