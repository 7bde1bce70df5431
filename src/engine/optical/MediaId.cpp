// The manufacturer identifier recorded in a disc's lead-in, read the way each disc family carries
// it, and the book type of a DVD's physical format.
#include "engine/optical/Optical.h"

#include "core/TextConversion.h"
#include "engine/commands/CommandSupport.h"
#include "engine/commands/Commands.h"
#include "engine/devices/QorDevice.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kOpMediaId = 64;
constexpr uint8_t kStructureDvd = 0;
constexpr uint8_t kStructureBd = 1;
// Kinds whose identifier is read with format 0x11, and for which GetBookType may return the stored
// book type.
constexpr uint64_t kDvdPlusKinds = 0x200 | 0x400 | 0x1000;

// Identifier bytes as text: NUL-terminated after the bytes taken, converted under the user's
// locale into the caller's buffer.
EngineStatus DeliverNarrow(const std::string& text, uint32_t size, char16_t* buffer, uint32_t* outLength)
{
    std::string narrow(text.c_str()); // the identifier ends at its first NUL
    // Without a buffer only the length is delivered, so a caller can ask for the size first. The
    // length is in bytes and includes the terminator: six characters give 14.
    if (buffer != nullptr && size >= 2) {
        LocaleGuard guard;
        guard.MultiByteToWide(buffer, narrow.c_str(), size);
    }
    if (outLength != nullptr)
        *outLength = uint32_t((narrow.size() + 1) * 2);
    return QorStatus::Success;
}

} // namespace

// Picks the reader by medium kind; the first matching test wins. The third argument of
// ReadIdentifier has two roles there: it selects which bytes form the identifier, and it is the
// location reported with a CheckCondition status, so the numbers must stay in step with that
// method's switch.
EngineStatus Optical::GetMediaId(uint32_t size, char16_t* buffer, uint32_t* outLength)
{
    if ((device->kindFlags & DeviceKind::NotTransported) != 0)
        return QorStatus::InvalidProperty;
    if ((mediaType & (0x2 | 0x4)) != 0)
        return GetCdMediaId(size, buffer, outLength);
    if (IsDvdMinusRFamily())
        return ReadIdentifier(0x0E, 68, 1, size, buffer, outLength);
    if ((mediaType & kDvdPlusKinds) != 0)
        return ReadIdentifier(0x11, 260, 2, size, buffer, outLength);
    if ((mediaType & (0x4000 | 0x8000)) != 0)
        return ReadIdentifier(0, 1796, 3, size, buffer, outLength);
    if ((mediaType & 0x800) != 0)
        return ReadIdentifier(0, 2052, 4, size, buffer, outLength);
    if ((mediaType & (0x20000 | 0x40000)) != 0)
        return ReadIdentifier(4, 2052, 5, size, buffer, outLength);
    return QorStatus::InvalidProperty;
}

EngineStatus Optical::GetCdMediaId(uint32_t size, char16_t* buffer, uint32_t* outLength)
{
    // Only a blank disc gets this far. The disc information is read on demand, and the flag is
    // tested a second time because the read may not have filled it.
    if ((mediaFlags & MediaFlag::Blank) == 0)
        return SetLastEngineStatus(QorStatus::InvalidProperty, kOpMediaId, 7);
    if (discInformationValid == 0)
        ReadDiscInformation(false);
    if (discInformationValid == 0)
        return SetLastEngineStatus(QorStatus::CheckCondition, kOpMediaId, 6);
    // Three bytes print as six hex digits plus the NUL, so eight characters are enough: 0x61,
    // 0x1A, 0x05 give "611A05". LoadCdRecordableLayout takes its lead-in length from the same
    // three bytes.
    char text[8];
    std::snprintf(text, sizeof text, "%06X",
                  unsigned(discInformation[17]) << 16 | unsigned(discInformation[18]) << 8 | discInformation[19]);
    if (buffer != nullptr) {
        // The size is in bytes, hence the halving. The copy stops after the NUL, so a large buffer
        // does not make it read past text.
        uint32_t room = size / 2;
        for (uint32_t i = 0; i < room; ++i) {
            buffer[i] = char16_t(text[i]);
            if (text[i] == 0)
                break;
        }
    }
    if (outLength != nullptr)
        *outLength = uint32_t((std::strlen(text) + 1) * 2);
    return QorStatus::Success;
}

EngineStatus Optical::ReadIdentifier(uint8_t format, uint16_t allocation, uint32_t site, uint32_t size,
                                     char16_t* buffer, uint32_t* outLength)
{
    const uint8_t* data = nullptr;
    std::vector<uint8_t> answer(allocation, 0);
    bool bd = site == 3;
    bool ram = site == 4;
    // For sites 3 and 4 the structure wanted is the one RefreshMedia keeps in discStructure, so a
    // valid copy spares the command.
    if ((bd && bdDiscInformationValid != 0) || (ram && physicalFormatValid != 0)) {
        data = discStructure + 4;
    } else {
        uint8_t kind = bd ? kStructureBd : kStructureDvd;
        uint8_t* target = (bd || ram) ? discStructure : answer.data();
        if (!IsSuccess(Cmd::ReadDiscStructure(device, 0, 0, format, allocation, 0, kind, target, 1)))
            return SetLastEngineStatus(QorStatus::CheckCondition, kOpMediaId, site);
        // discStructure holds one structure at a time. Marking the new one valid must unmark the
        // other, or later code would read BD bytes as a DVD format or the reverse.
        if (bd) {
            bdDiscInformationValid = 1;
            physicalFormatValid = 0;
        } else if (ram) {
            physicalFormatValid = 1;
            bdDiscInformationValid = 0;
        }
        data = target + 4;
    }
    // Both ends are inclusive and count from after the four-byte header: bytes(17, 22) is six
    // characters.
    auto bytes = [&](uint32_t first, uint32_t last) {
        return std::string(reinterpret_cast<const char*>(data + first), last - first + 1);
    };
    std::string text;
    switch (site) {
    case 1:
        text = bytes(17, 22) + bytes(25, 30);
        break;
    case 2:
        text = bytes(19, 26);
        break;
    case 3:
        text = bytes(100, 105);
        break;
    case 4:
        text = bytes(549, 596);
        // Without a carriage return find gives npos, and substr then keeps the whole field.
        text = text.substr(0, text.find('\r'));
        break;
    default: {
        std::string first = bytes(0, 127);
        size_t cr = first.find('\r');
        // Two 128-byte fields, each ending at a carriage return, are joined by a space: "ABC\r"
        // and "X1\r" give "ABC X1". If the second begins with a carriage return or NUL, the space
        // is taken off again.
        text = first.substr(0, cr) + " ";
        if (data[128] != '\r' && data[128] != 0) {
            std::string second = bytes(128, 255);
            text += second.substr(0, second.find('\r'));
        } else {
            text.pop_back();
        }
        break;
    }
    }
    return DeliverNarrow(text, size, buffer, outLength);
}

uint32_t Optical::GetBookType()
{
    if ((mediaType & MediaKind::Dvd) == 0 || (device->kindFlags & DeviceKind::NotTransported) != 0)
        return 255;
    bool plus = (mediaType & kDvdPlusKinds) != 0;
    // On these kinds a requested book type is answered from memory while the disc is blank or its
    // last track is still flagged Reserved; otherwise the disc itself is asked.
    if (bookTypeRequested != 0 && plus) {
        bool blank = (mediaFlags & MediaFlag::Blank) != 0;
        bool openSingleSession = tableValid == 1 && !tracks.empty() && (tracks.back().flags & TrackFlag::Reserved) != 0;
        if (blank || openSingleSession)
            return bookType;
    }
    // The read overwrites discStructure, so the BD flag is dropped before it, whatever the
    // outcome.
    bdDiscInformationValid = 0;
    physicalFormatValid =
        IsSuccess(Cmd::ReadDiscStructure(device, 0, 0, 0, uint16_t(sizeof(discStructure)), 0, kStructureDvd,
                                         discStructure, 1))
            ? 1
            : 0;
    // The book type is the high nibble of the first byte after the header, 0 to 15, so it cannot
    // be confused with the 255 that means unknown.
    if (physicalFormatValid != 0)
        return discStructure[4] >> 4;
    return bookTypeRequested != 0 ? bookType : 255;
}
