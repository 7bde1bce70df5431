// A READ TOC format 5 answer (CD-TEXT packs) from the input, through the parser that turns it
// into text records. Whatever the data length, the pack count and the texts claim, the parser
// reads only the bytes given and every record it makes can be walked and freed.
#include "engine/cdtext/CdTextPacks.h"
#include "engine/cdtext/CdTextStore.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kCdTextTocBufferSize)
        size = kCdTextTocBufferSize;
    // An exact-size copy: a read past the answer is a read past the allocation.
    std::vector<uint8_t> answer(data, data + size);
    CdTextStore store;
    EngineStatus status = ParseCdTextAnswer(store, answer.data(), uint32_t(answer.size()));
    size_t records = 0;
    for (CdTextRecord* r = store.head; r != nullptr; r = r->next) {
        if (r->next != nullptr && r->next->previous != r)
            std::abort();
        ++records;
    }
    if (status != 0 && records != 0)
        std::abort(); // a failed parse leaves no records
    if (store.languageCount > kCdTextMaxBlocks)
        std::abort();
    FreeCdText(store);
    return 0;
}
