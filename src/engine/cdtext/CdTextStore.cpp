#include "engine/cdtext/CdTextStore.h"

#include <new>

std::u16string* CdTextRecord::Text(uint8_t packType)
{
    switch (packType) {
    case CdTextPackType::Title:
        return &title;
    case CdTextPackType::Performer:
        return &performer;
    case CdTextPackType::Songwriter:
        return &songwriter;
    case CdTextPackType::Composer:
        return &composer;
    case CdTextPackType::Arranger:
        return &arranger;
    case CdTextPackType::Message:
        return &message;
    case CdTextPackType::DiscId:
        return &discId;
    case CdTextPackType::Genre:
        return &genre;
    default:
        return nullptr;
    }
}

CdTextStore::~CdTextStore()
{
    FreeCdText(*this);
}

namespace {

CdTextRecord* FirstOf(CdTextRecord* record)
{
    while (record != nullptr && record->previous != nullptr)
        record = record->previous;
    return record;
}

void AddLanguage(CdTextStore& store, uint8_t language)
{
    uint32_t at = 0;
    while (at < store.languageCount && store.languageCodes[at] <= language) {
        if (store.languageCodes[at] == language)
            return;
        ++at;
    }
    for (uint32_t i = store.languageCount; i > at; --i)
        store.languageCodes[i] = store.languageCodes[i - 1];
    store.languageCodes[at] = language;
    ++store.languageCount;
}

void LinkAfter(CdTextRecord* anchor, CdTextRecord* added)
{
    added->previous = anchor;
    added->next = anchor->next;
    if (anchor->next != nullptr)
        anchor->next->previous = added;
    anchor->next = added;
}

void LinkBefore(CdTextStore& store, CdTextRecord* anchor, CdTextRecord* added)
{
    added->next = anchor;
    added->previous = anchor->previous;
    if (anchor->previous != nullptr)
        anchor->previous->next = added;
    else
        store.head = added;
    anchor->previous = added;
}

} // namespace

CdTextRecord* CdTextFindOrAddBlock(CdTextStore& store, CdTextRecord* start, uint8_t language, uint32_t track,
                                   bool create)
{
    CdTextRecord* r = start != nullptr ? start : store.head;
    if (r == nullptr) {
        // The first record of an empty store starts the language list afresh.
        if (!create)
            return nullptr;
        auto* added = new (std::nothrow) CdTextRecord();
        if (added == nullptr)
            return nullptr;
        added->languageCode = language;
        added->trackNumber = track;
        store.head = added;
        store.languageCodes[0] = language;
        store.languageCount = 1;
        return added;
    }

    if (language < r->languageCode) {
        while (language < r->languageCode && r->previous != nullptr)
            r = r->previous;
    } else if (language > r->languageCode) {
        while (language > r->languageCode && r->next != nullptr)
            r = r->next;
    }

    const bool sameLanguage = r->languageCode == language;
    if (sameLanguage) {
        if (track < r->trackNumber) {
            while (r->previous != nullptr && r->previous->languageCode == language && track < r->trackNumber)
                r = r->previous;
        } else if (track > r->trackNumber) {
            while (r->next != nullptr && r->next->languageCode == language && track > r->trackNumber)
                r = r->next;
        }
        if (r->trackNumber == track)
            return r;
    }
    if (!create)
        return nullptr;
    if (!sameLanguage && store.languageCount >= kCdTextMaxBlocks)
        return nullptr;
    if (!sameLanguage)
        AddLanguage(store, language);

    auto* added = new (std::nothrow) CdTextRecord();
    if (added == nullptr) {
        store.head = FirstOf(r);
        return nullptr;
    }
    added->languageCode = language;
    added->trackNumber = track;
    const bool after = sameLanguage ? track > r->trackNumber : language > r->languageCode;
    if (sameLanguage)
        added->characterCode = r->characterCode;
    if (after)
        LinkAfter(r, added);
    else
        LinkBefore(store, r, added);
    return added;
}

void FreeCdText(CdTextStore& store)
{
    std::vector<uint8_t>().swap(store.rawPacks);
    CdTextRecord* record = store.head;
    while (record != nullptr) {
        CdTextRecord* next = record->next;
        delete record;
        record = next;
    }
    store.head = nullptr;
    store.languageCount = 0;
}

namespace {

// Unicode compatibility decompositions of U+FF61 to U+FF9F: the half-width katakana and
// punctuation as their standard-width forms.
constexpr char16_t kHalfWidthKatakana[] = {
    0x3002, 0x300C, 0x300D, 0x3001, 0x30FB, 0x30F2, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30E3, 0x30E5,
    0x30E7, 0x30C3, 0x30FC, 0x30A2, 0x30A4, 0x30A6, 0x30A8, 0x30AA, 0x30AB, 0x30AD, 0x30AF, 0x30B1, 0x30B3,
    0x30B5, 0x30B7, 0x30B9, 0x30BB, 0x30BD, 0x30BF, 0x30C1, 0x30C4, 0x30C6, 0x30C8, 0x30CA, 0x30CB, 0x30CC,
    0x30CD, 0x30CE, 0x30CF, 0x30D2, 0x30D5, 0x30D8, 0x30DB, 0x30DE, 0x30DF, 0x30E0, 0x30E1, 0x30E2, 0x30E4,
    0x30E6, 0x30E8, 0x30E9, 0x30EA, 0x30EB, 0x30EC, 0x30ED, 0x30EF, 0x30F3, 0x3099, 0x309A,
};
static_assert(sizeof(kHalfWidthKatakana) / sizeof(char16_t) == 0xFF9F - 0xFF61 + 1);

} // namespace

void CdTextToFullWidth(std::u16string& text)
{
    for (char16_t& c : text) {
        if (c == 0)
            break;
        if (c >= 0x21 && c <= 0x7E)
            c = char16_t(c + 0xFEE0);
        else if (c >= 0xFF61 && c <= 0xFF9F)
            c = kHalfWidthKatakana[c - 0xFF61];
    }
}

void CdTextLatin1ToWide(char16_t* output, const uint8_t* input, uint32_t outputBytes)
{
    if (output == nullptr || outputBytes < 2)
        return;
    output[0] = 0;
    uint32_t room = outputBytes;
    size_t n = 0;
    for (const uint8_t* p = input; p != nullptr && *p != 0 && room >= 4; ++p, room -= 2) {
        char16_t c = *p;
        switch (*p) {
        case 0x7F:
            c = 0x2588;
            break;
        case 0xA0:
            c = 0x2580;
            break;
        case 0xA8:
            c = 0x266A;
            break;
        case 0xAD:
            c = 0x2117;
            break;
        case 0xB8:
            c = 0x271D;
            break;
        default:
            break;
        }
        output[n++] = c;
    }
    output[n] = 0;
}

void CdTextWideToLatin1(uint8_t* output, const char16_t* input, uint32_t outputBytes)
{
    if (output == nullptr || outputBytes < 1)
        return;
    output[0] = 0;
    uint32_t room = outputBytes;
    size_t n = 0;
    for (const char16_t* p = input; p != nullptr && *p != 0 && room >= 2; ++p, --room) {
        const char16_t c = *p;
        uint8_t b;
        switch (c) {
        case 0x2117:
            b = 0xAD;
            break;
        case 0x2580:
            b = 0xA0;
            break;
        case 0x2588:
            b = 0x7F;
            break;
        case 0x266A:
            b = 0xA8;
            break;
        case 0x271D:
            b = 0xB8;
            break;
        default:
            if (c < 0x100)
                b = uint8_t(c);
            else if (c >= 0xFF01 && c <= 0xFF5E)
                b = uint8_t(c - 0xFEE0);
            else
                b = '_';
            break;
        }
        output[n++] = b;
    }
    output[n] = 0;
}
