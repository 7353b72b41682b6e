// nqfread FILE [--mini SIZE] [--misalign]: loads FILE 8-aligned (or 4 bytes
// off), runs the full or the mini read and prints its result as JSON.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "cfg_read.h"

int main(int argc, char **argv)
{
    const char *path = nullptr;
    long mini = -1;
    int misalign = 0;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--mini") && i + 1 < argc)
            mini = strtol(argv[++i], nullptr, 0);
        else if (!strcmp(argv[i], "--misalign"))
            misalign = 1;
        else if (!path && argv[i][0] != '-')
            path = argv[i];
        else
            path = nullptr, i = argc;
    }
    if (!path) {
        fprintf(stderr, "usage: %s FILE [--mini SIZE] [--misalign]\n", argv[0]);
        return 2;
    }
    FILE *file = fopen(path, "rb");
    if (!file) {
        perror(path);
        return 2;
    }
    std::vector<unsigned char> bytes;
    unsigned char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    fclose(file);

    size_t size = bytes.size();
    if (mini >= 0 && size_t(mini) < size)
        size = size_t(mini);
    // malloc is 16-aligned and the block ends where the image ends, so the
    // address sanitizer sees any read past the end.
    unsigned char *block = static_cast<unsigned char *>(malloc(size + misalign * 4 ? size + misalign * 4 : 1));
    unsigned char *image = block + misalign * 4;
    memcpy(image, bytes.data(), size);
    int rc = mini >= 0 ? kxx_read_filters_mini(size, image) : kxx_read_filters(size, image);
    int mini_size = 0;
    char digest[41] = "";
    if (size >= sizeof(kxx_config)) {
        memcpy(&mini_size, image + offsetof(kxx_config, mini_size), sizeof mini_size);
        for (int i = 0; i < KXX_DIGEST_SIZE; ++i)
            snprintf(digest + 2 * i, 3, "%02x", image[offsetof(kxx_config, digest) + i]);
    }
    printf("{\"rc\": %d, \"mini_size\": %d, \"digest\": \"%s\"}\n", rc, mini_size, digest);
    free(block);
    return 0;
}
