// nqfgen DIR: writes one compiled filter file per sample kind into DIR.
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "cfg_write.h"
#include "kxc_globals.h"
#include "sample_compilation.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    kxc_stdout = 0;
    for (int kind = 0; kind < KXX_SAMPLE_KINDS; ++kind) {
        std::string path = std::string(argv[1]) + "/" + kxx_sample_names[kind] + ".nqf";
        FILE *file = fopen(path.c_str(), "wb");
        if (!file) {
            perror(path.c_str());
            return 1;
        }
        // The seed depends on the kind alone, from 1000 for the first to 1003 for the last, so
        // repeated runs build the same samples.
        kxx_config *config = kxx_sample_new(kxx_sample_kind(kind), 1000u + unsigned(kind));
        int rc = kxx_write_filters(config, file);
        free(config);
        // fclose stands first so that the file is closed even after a failed write; its result
        // counts too, since buffered data may fail to reach the disk only then.
        if (fclose(file) != 0 || rc != 0) {
            fprintf(stderr, "%s: write failed\n", path.c_str());
            return 1;
        }
        printf("%s\n", path.c_str());
    }
    return 0;
}
