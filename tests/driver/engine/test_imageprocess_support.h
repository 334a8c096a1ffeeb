// Running one stage or a whole list through CImageProcess in the image-processor tests.
#ifndef TEST_IMAGEPROCESS_SUPPORT_H
#define TEST_IMAGEPROCESS_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "CImageProcess.h"

using Bytes = std::vector<uint8_t>;

// A built chain of one stage, fed block by block.
class StageRun {
public:
    template <class Block> StageRun(uint32_t id, const Block& block)
    {
        CImageProcess_InitializeParameter entry{id, const_cast<Block*>(&block)};
        ok = processor.Initialize(1, &entry) && processor.Reset();
    }
    StageRun(unsigned count, CImageProcess_InitializeParameter* list)
    {
        ok = processor.Initialize(count, list) && processor.Reset();
    }
    Bytes Feed(Bytes in)
    {
        unsigned char* out = nullptr;
        unsigned size = 0;
        EXPECT_TRUE(processor.Process(in.data(), (unsigned)in.size(), &out, &size));
        return out ? Bytes(out, out + size) : Bytes();
    }
    // Every block in order, the outputs joined.
    Bytes FeedAll(const std::vector<Bytes>& blocks)
    {
        Bytes all;
        for (const Bytes& b : blocks) {
            Bytes o = Feed(b);
            all.insert(all.end(), o.begin(), o.end());
        }
        return all;
    }
    bool ok = false;
    CImageProcess processor;
};

// The page cut into blocks of the given line counts (the rest in a last block).
inline std::vector<Bytes> SplitLines(const Bytes& page, size_t lineBytes, std::initializer_list<size_t> lines)
{
    std::vector<Bytes> blocks;
    size_t at = 0;
    for (size_t n : lines) {
        size_t end = std::min(page.size(), at + n * lineBytes);
        blocks.emplace_back(page.begin() + at, page.begin() + end);
        at = end;
    }
    if (at < page.size())
        blocks.emplace_back(page.begin() + at, page.end());
    return blocks;
}

inline Bytes Pattern(size_t n, uint32_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        b[i] = (uint8_t)(seed >> 16);
    }
    return b;
}

#endif
