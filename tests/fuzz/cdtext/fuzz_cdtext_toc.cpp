// Reads arbitrary bytes as a READ TOC format 5 answer, then checks what was made of it: a record
// list linked the same way in both directions, at most eight languages, and packs built from the
// records that carry valid CRCs and read back without failure. The raw packs a disc copy takes
// from the same answer hold one pack per 18 bytes delivered.
#include "engine/cdtext/CdTextPacks.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void CheckLinks(const CdTextStore& store)
{
    Check(store.languageCount <= kCdTextMaxBlocks);
    size_t forward = 0;
    const CdTextRecord* last = nullptr;
    Check(store.head == nullptr || store.head->previous == nullptr);
    for (const CdTextRecord* r = store.head; r != nullptr; r = r->next) {
        Check(r->previous == last);
        last = r;
        ++forward;
    }
    size_t backward = 0;
    for (const CdTextRecord* r = last; r != nullptr; r = r->previous)
        ++backward;
    Check(forward == backward);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Exactly the bytes given, so that a read beyond them is caught.
    std::vector<uint8_t> answer(data, data + size);
    const auto bytes = uint32_t(answer.size());

    CdTextStore store;
    const EngineStatus status = ParseCdTextAnswer(store, answer.data(), bytes);
    CheckLinks(store);
    if (status != 0) {
        Check(store.head == nullptr);
        return 0;
    }

    std::vector<uint8_t> raw(kCdTextWideBufferSize);
    uint32_t used = 0;
    Check(BuildCdTextPacks(store, 99, raw.data(), uint32_t(raw.size()), &used) == 0);
    Check(used % kCdTextRawPackSize == 0 && used <= raw.size());
    std::vector<uint8_t> rebuilt(kCdTextTocHeaderSize);
    for (uint32_t at = 0; at < used; at += kCdTextRawPackSize) {
        uint8_t pack[kCdTextPackSize];
        CdTextRawToPack(&raw[at], pack);
        Check(CdTextCrc(pack, 16) == uint16_t(pack[16] << 8 | pack[17]));
        rebuilt.insert(rebuilt.end(), pack, pack + kCdTextPackSize);
    }
    const uint32_t length = uint32_t(rebuilt.size() - 2);
    if (length <= 0xFFFF) {
        rebuilt[0] = uint8_t(length >> 8);
        rebuilt[1] = uint8_t(length);
        CdTextStore again;
        Check(ParseCdTextAnswer(again, rebuilt.data(), uint32_t(rebuilt.size())) == 0);
        CheckLinks(again);
    }

    CdTextStore copy;
    SetCdTextPacksFromToc(copy, bytes, answer.data());
    Check(copy.rawPacks.size() % kCdTextRawPackSize == 0);
    Check(copy.rawPacks.size() / kCdTextRawPackSize * kCdTextPackSize + kCdTextTocHeaderSize <= size ||
          copy.rawPacks.empty());
    return 0;
}
