/*
 * Writes a seeded sample through the filter writer into a temporary file and reads the result back
 * as bytes. If the temporary file or the write fails, the vector comes back empty.
 */
#include "nqf_image.h"

#include <stdio.h>

#include "cfg_write.h"
#include "kxc_globals.h"

std::vector<unsigned char> kxx_sample_bytes(kxx_sample_kind kind, uint32_t seed, int garbage)
{
    std::vector<unsigned char> bytes;
    FILE *file = tmpfile();
    if (!file)
        return bytes;
    kxx_config *config = kxx_sample_new(kind, seed);
    if (garbage)
        kxx_sample_add_garbage(config, seed + 77);
    // The old value is put back for the caller.
    int saved = kxc_stdout;
    kxc_stdout = 0;
    int rc = kxx_write_filters(config, file);
    kxc_stdout = saved;
    free(config);
    if (rc == 0) {
        rewind(file);
        unsigned char chunk[65536];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, file)) > 0)
            bytes.insert(bytes.end(), chunk, chunk + n);
    }
    fclose(file);
    return bytes;
}
