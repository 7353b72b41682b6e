// Encrypts or decrypts a content file (the feature-set mapping) with the
// daemon's content key, or with the key of a key file.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "orvd_content_mgr.h"

namespace {

int usage() {
  fprintf(stderr, "usage: orvd_content_tool [-k KEYFILE] enc|dec IN OUT\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  const char *key_file = nullptr;
  int option;
  while ((option = getopt(argc, argv, "k:")) != -1) {
    if (option != 'k') return usage();
    key_file = optarg;
  }
  if (argc - optind != 3) return usage();
  const char *mode = argv[optind];
  bool encrypt = strcmp(mode, "enc") == 0;
  if (!encrypt && strcmp(mode, "dec") != 0) return usage();

  ContentMgr &content = ContentMgr::GetInstance();
  if (key_file != nullptr && !content.LoadKeyFile(key_file)) return 1;
  const char *input = argv[optind + 1];
  const char *output = argv[optind + 2];
  bool done = encrypt ? content.EncryptFile(input, output) : content.DecryptFile(input, output);
  return done ? 0 : 1;
}
