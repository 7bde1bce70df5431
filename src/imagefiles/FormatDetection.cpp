// Choosing the image class and the sector layout of a file from its content.
#include "imagefiles/QorFile.h"
#include "imagefiles/CueFile.h"
#include "imagefiles/GiFile.h"
#include "imagefiles/KzdFile.h"
#include "imagefiles/RawFile.h"

#include <array>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kProbeBytes = 63504; // 27 sectors of 2352 bytes
// The twelve bytes that open a raw CD sector. DetectRaw2352Layout wants them at the start of each
// complete sector it has read.
constexpr uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t Le64(const uint8_t* p)
{
    return uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32;
}

// Turns one BCD byte into a number, so 0x59 gives 5 * 10 + 9 = 59. The digits are not checked:
// 0x7F would give 85, which is why the caller tests the nibbles itself.
uint32_t FromBcd(uint8_t v)
{
    return (v >> 4) * 10u + (v & 0x0F);
}

// The first odd offset of the data read where `id` begins, or -1.
int64_t FindIdentifier(const uint8_t* data, uint32_t got, const char* id)
{
    // A volume descriptor keeps its identifier at byte 1, so with an even sector start the match
    // falls on an odd offset. The bound keeps the five-byte compare inside the data read.
    for (uint32_t i = 1; i + 5 < got; i += 2)
        if (std::memcmp(data + i, id, 5) == 0)
            return i;
    return -1;
}

} // namespace

// Accepts a file when its 20-byte header fits and a walk over the records behind it meets a disc
// record. Each record is a 12-byte envelope, with a tag at 0 and a 64-bit length at 4, followed by
// that many bytes.
bool QorFile::IsGiImage()
{
    uint64_t size = 0;
    if (!FileLength(size))
        return false;
    uint8_t header[20];
    uint32_t got = 0;
    if (!ReadAt(0, header, 20, got) || got != 20 || Le32(header) != kGiMagic || Le64(header + 12) > size)
        return false;
    uint64_t position = 20;
    // Every step moves on by at least the 12-byte envelope, so the walk ends within size / 12 steps.
    while (position <= size && size - position >= 12) {
        uint8_t envelope[12];
        if (!ReadAt(position, envelope, 12, got) || got != 12)
            return false;
        if (Le32(envelope) == GiTag::Disc)
            return true;
        uint64_t length = Le64(envelope + 4);
        // The loop condition has proved that 12 bytes remain, so the subtraction cannot wrap.
        // Checking the length before adding it also keeps position from overflowing.
        if (length > size - position - 12)
            return false;
        position += 12 + length;
    }
    return false;
}

// The signature fills at most the first 32 bytes and a size field of at least 196 must follow it.
// The second signature is compared over 27 bytes, so the five bytes after it may hold anything.
bool QorFile::IsKzdImage()
{
    uint8_t header[36];
    uint32_t got = 0;
    if (!ReadAt(0, header, 36, got) || got != 36 || Le32(header + 32) < 196)
        return false;
    return std::memcmp(header, "Brennic Lomastery Ghostdisc File", 32) == 0 ||
           std::memcmp(header, "Molva Image File Format 3.0", 27) == 0;
}

// Starts from plain 2352-byte sectors with mode 0 and keeps that result at the first sector that
// breaks the pattern. A data mode is set only when every complete sector probed has the sync bytes
// and the addresses run on by one.
void QorFile::DetectRaw2352Layout()
{
    fileSectorSize = 2352;
    fileDataOffset = 0;
    fileDataMode = 0;
    std::vector<uint8_t> buffer(kProbeBytes);
    uint32_t got = 0;
    if (!ReadAt(0, buffer.data(), kProbeBytes, got))
        got = 0;
    const uint32_t sectors = got / 2352;
    if (sectors == 0)
        return;
    uint32_t previous = 0;
    for (uint32_t k = 0; k < sectors; ++k) {
        const uint8_t* sector = buffer.data() + size_t(k) * 2352;
        if (std::memcmp(sector, kSync, 12) != 0)
            return;
        // Minutes, seconds and frames become one frame count: 00:02:16 gives 2 * 75 + 16 = 166,
        // and the next sector must then give 167.
        uint32_t address = (FromBcd(sector[12]) * 60 + FromBcd(sector[13])) * 75 + FromBcd(sector[14]);
        bool fieldsValid = (sector[13] >> 4) < 6 && (sector[13] & 0x0F) < 10 && (sector[14] >> 4) < 8 &&
                           (sector[14] & 0x0F) < 10 && FromBcd(sector[14]) < 75;
        // The first sector has no predecessor, so its address is taken as it is. From the second
        // on, invalid digits or a jump end the detection.
        if (k > 0 && (!fieldsValid || address != previous + 1))
            return;
        previous = address;
    }
    // Byte 15 of the first sector is its mode byte. In modes 1 and 2 the data is taken to start at
    // 16, after 12 sync bytes and 4 header bytes.
    switch (buffer[15] & 3) {
    case 1:
        fileDataOffset = 16;
        fileDataMode = 1;
        break;
    case 2:
        fileDataOffset = 16;
        fileDataMode = 2;
        break;
    default:
        break;
    }
}

// Tries the strongest evidence first: volume descriptors, then raw sync sectors, then repeated
// subheaders. The byte layout set at the start stands when none of them matches, and an empty file
// gets 2048-byte sectors.
void QorFile::DetectRawLayout()
{
    SetLayout(1, 0, 1);
    uint64_t size = 0;
    FileLength(size);
    if (size == 0) {
        SetLayout(2048, 0, 1);
        return;
    }
    std::vector<uint8_t> buffer(kProbeBytes);
    uint32_t got = 0;

    // Two successive volume descriptors a sector apart give the sector size and the data offset.
    if (ReadAt(32768, buffer.data(), kProbeBytes, got)) {
        const char* next = nullptr;
        int64_t hit = -1;
        for (uint32_t i = 1; i + 5 < got && next == nullptr; i += 2) {
            if (std::memcmp(buffer.data() + i, "CD001", 5) == 0)
                next = "CD001";
            else if (std::memcmp(buffer.data() + i, "BEA01", 5) == 0)
                next = "TEA01";
            if (next != nullptr)
                hit = i;
        }
        if (next != nullptr) {
            // The identifier is at byte 1 of its descriptor, hence the minus one. In a file of
            // 2352-byte sectors with data at 16, sector 16 has its descriptor at 16 * 2352 + 16 =
            // 37648.
            uint64_t first = 32768 + uint64_t(hit) - 1;
            if (ReadAt(first + 2048, buffer.data(), kProbeBytes, got)) {
                int64_t second = FindIdentifier(buffer.data(), got, next);
                if (second >= 0) {
                    uint64_t distance = 2048 + uint64_t(second) - 1;
                    uint32_t s = 2048;
                    // Takes the smallest size from 2048 up that divides the distance, so 4704
                    // gives 2352. The loop ends because the distance is at least 2048 and divides
                    // itself.
                    while (distance % s != 0)
                        ++s;
                    // The remainder is where the data begins within a sector: 37648 % 2352 = 16,
                    // which the table lists with 2352 as mode 1.
                    uint32_t r = uint32_t(first % s);
                    struct Row
                    {
                        uint32_t r;
                        std::array<uint32_t, 4> mode1;
                        std::array<uint32_t, 2> mode2;
                    };
                    // Known sector sizes for each data offset. The zeros are fillers that cannot
                    // match, since s is at least 2048.
                    static const Row rows[] = {{0, {2048, 2324, 2328, 2336}, {0, 0}},
                                               {4, {2052, 2340, 0, 0}, {0, 0}},
                                               {8, {2056, 0, 0, 0}, {2332, 2336}},
                                               {12, {2060, 0, 0, 0}, {2336, 2340}},
                                               {16, {2064, 2352, 0, 0}, {0, 0}},
                                               {24, {2072, 0, 0, 0}, {2348, 2352}}};
                    for (const Row& row : rows) {
                        if (row.r != r)
                            continue;
                        for (uint32_t m : row.mode1)
                            if (m == s) {
                                SetLayout(s, r, 1);
                                return;
                            }
                        for (uint32_t m : row.mode2)
                            if (m == s) {
                                // The offset is moved back by 8 so that it points at the doubled
                                // subheader before the data. The rows with mode-2 sizes have r of
                                // 8 or more, so this cannot wrap.
                                SetLayout(s, r - 8, 2);
                                return;
                            }
                    }
                    if (s < 2332) {
                        SetLayout(s, r, 1);
                        return;
                    }
                    SetLayout(1, 0, 1);
                }
            }
        }
    }

    if (size % 2352 == 0)
        DetectRaw2352Layout();

    // Mode-2 images without sync: consecutive sectors carry the doubled 4-byte subheader.
    if (size % 2332 == 0 || size % 2336 == 0 || size % 2340 == 0) {
        uint32_t s = (size % 2332 == 0 && size % 2336 == 0) ? 2336
                     : size % 2332 == 0                      ? 2332
                     : size % 2336 == 0                      ? 2336
                                                             : 2340;
        uint32_t o = s == 2340 ? 4 : 0;
        uint64_t position = 0;
        if (size > 30ull * s + kProbeBytes)
            position = 30ull * s;
        else if (size > kProbeBytes)
            position = (size / 2 - 31752) / s * s;
        if (ReadAt(position, buffer.data(), kProbeBytes, got)) {
            for (int candidate = 0; candidate < 3; ++candidate) {
                // The position was aligned for the first candidate size. After a change of s the
                // partial sector is skipped: position 70080 with s = 2332 leaves 120, so begin is
                // 2212.
                uint32_t begin = uint32_t((s - position % s) % s);
                uint32_t n = got > begin ? (got - begin) / s : 0;
                if (n >= 3) {
                    bool pass = true;
                    uint32_t repeats = 0;
                    for (uint32_t k = 0; k + 2 < n && pass; ++k) {
                        const uint8_t* h = buffer.data() + begin + o + size_t(k) * s;
                        uint8_t sub = h[2] & 0x0E;
                        // Both subheader copies must agree, and exactly one of the three type bits
                        // 8, 4 and 2 must be set in the submode byte.
                        pass = std::memcmp(h, h + 4, 4) == 0 && h[2] != 0 && (sub == 8 || sub == 4 || sub == 2);
                        if (pass && k > 0 && std::memcmp(h, h - s, 8) == 0)
                            ++repeats;
                    }
                    // Neighbouring sectors usually carry the same subheader, so about half of
                    // those tested must repeat the one before. With 27 sectors, 25 are tested and
                    // 12 repeats are needed.
                    if (pass && repeats >= (n - 2) / 2) {
                        SetLayout(s, o, 2);
                        return;
                    }
                }
                // Next candidate: 2336 is tried with offset 0 and then 4, after that 2332 or 2340,
                // if the file size is a multiple of it.
                if (s == 2336 && o == 0)
                    o = 4;
                else if (s == 2336 && o == 4 && size % 2332 == 0) {
                    s = 2332;
                    o = 0;
                } else if (size % 2340 == 0 && !(s == 2340 && o == 4)) {
                    s = 2340;
                    o = 4;
                } else
                    break;
            }
        }
    }

    if (size % 2048 == 0 && fileDataMode != 0)
        SetLayout(2048, 0, 1);
}

// Reads the whole file as a cue sheet. One failing line rejects it, and an empty token list counts
// as the end, which is accepted only after at least one line.
bool QorFile::IsCueSheet()
{
    CueFile sheet(*this);
    sheet.Rewind();
    std::vector<std::string> tokens;
    uint32_t lines = 0;
    for (;;) {
        if (!IsSuccess(sheet.NextLine(tokens)))
            return false;
        if (tokens.empty())
            return lines > 0;
        ++lines;
    }
}

// The order matters: the raw layout accepts whatever content is left, so it must come last.
std::unique_ptr<FileIoDispatch> QorFile::DetectImage()
{
    if (IsGiImage()) {
        imageFormat = ImageFormat::Gi;
        return std::make_unique<GiFile>(*this);
    }
    if (IsCueSheet()) {
        imageFormat = ImageFormat::CueSheet;
        return std::make_unique<CueFile>(*this);
    }
    if (IsKzdImage()) {
        imageFormat = ImageFormat::VirtualCd;
        return std::make_unique<KzdFile>(*this);
    }
    DetectRawLayout();
    imageFormat = ImageFormat::Bytes;
    return std::make_unique<RawFile>(*this);
}

// An empty file is accepted as a new image, while one with content must already pass IsGiImage.
// Otherwise the result is null.
std::unique_ptr<FileIoDispatch> QorFile::MakeGiImage()
{
    uint64_t size = 0;
    if (!FileLength(size) || (size != 0 && !IsGiImage()))
        return nullptr;
    return std::make_unique<GiFile>(*this);
}
