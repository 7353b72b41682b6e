// File images for the reader tests: a sample compilation written to bytes,
// and an 8-aligned heap copy whose end is the end of its block.
#ifndef KXX_NQF_IMAGE_H
#define KXX_NQF_IMAGE_H

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "sample_compilation.h"

std::vector<unsigned char> kxx_sample_bytes(kxx_sample_kind kind, uint32_t seed, int garbage = 0);

struct image_block {
    std::unique_ptr<unsigned char, decltype(&free)> block{nullptr, &free};
    unsigned char *data = nullptr;
    size_t size = 0;
};

inline image_block kxx_image_copy(const std::vector<unsigned char> &bytes, size_t size, size_t shift = 0)
{
    image_block out;
    out.block.reset(static_cast<unsigned char *>(malloc(size + shift ? size + shift : 1)));
    out.data = out.block.get() + shift;
    out.size = size;
    if (!bytes.empty())
        memcpy(out.data, bytes.data(), size < bytes.size() ? size : bytes.size());
    return out;
}

#endif
