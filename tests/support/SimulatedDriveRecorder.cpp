// The simulated drive as a recorder (MMC-6 writing commands): a recordable disc whose tracks,
// sessions and formatted capacity change with what the host sends, and whose disc and track
// information follow from that state. Written blocks go into the medium's sparse block store;
// a closed CD session becomes the CD layout the read commands already serve.
#include "support/SimulatedDrive.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace sim {
namespace {

// Each Sense is sense key, ASC and ASCQ in that order: key 5 refuses the request, 3 reports a
// medium error and 2 says the drive is not ready. The handlers return one with an empty data part.
constexpr Sense kInvalidOpcode{5, 0x20, 0x00};
constexpr Sense kInvalidField{5, 0x24, 0x00};
constexpr Sense kInvalidParameterField{5, 0x26, 0x00};
constexpr Sense kInvalidWriteAddress{5, 0x21, 0x02};
constexpr Sense kIllegalMode{5, 0x64, 0x00};
constexpr Sense kIncompatibleMedium{5, 0x30, 0x05};
constexpr Sense kWriteError{3, 0x0C, 0x00};
constexpr Sense kCommandSequence{5, 0x2C, 0x00};
constexpr Sense kNoMedium{2, 0x3A, 0x00};
constexpr Sense kBecomingReady{2, 0x04, 0x01};
// Distance in blocks from the end of one CD session to the first track of the next: the first
// session leaves the larger gap, later sessions the smaller. CloseRecordedSession adds two more
// blocks to either.
constexpr uint32_t kSessionGapFirst = 11400;
constexpr uint32_t kSessionGapLater = 6900;

// Out-of-range reads give 0 instead of failing, so handlers can read optional fields from a short
// command or parameter list. Both bytes must be inside: at 2 in a three-byte buffer gives 0, not
// the one byte that is there.
uint32_t Be16(const std::vector<uint8_t>& b, size_t at)
{
    return at + 1 < b.size() ? (uint32_t(b[at]) << 8) | b[at + 1] : 0;
}
uint32_t Be32(const std::vector<uint8_t>& b, size_t at)
{
    return (Be16(b, at) << 16) | Be16(b, at + 2);
}
// Unlike the readers, this does no bounds check: the reply has to be sized before a field is put
// into it. Bits above the low 16 are dropped, which PutBe32 relies on for its lower half.
void PutBe16(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}
void PutBe32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    PutBe16(b, at, v >> 16);
    PutBe16(b, at + 2, v);
}
// Splits a block count into minute, second and frame as plain binary, at 75 frames a second. The
// 150-block offset is not added here, so the caller passes address + 150: 359999 becomes 79, 59,
// 74.
void PutMsf(std::vector<uint8_t>& b, size_t at, uint32_t address)
{
    b[at] = uint8_t(address / 4500);
    b[at + 1] = uint8_t(address / 75 % 60);
    b[at + 2] = uint8_t(address % 75);
}

// Block size of a CD write by the page's data block type.
uint32_t BlockSizeOfType(uint8_t type)
{
    switch (type & 0x0F) {
    case 0: return 2352;
    case 1: return 2368;
    case 2:
    case 3: return 2448;
    case 8:
    case 10: return 2048;
    case 9: return 2336;
    case 11: return 2056;
    case 12: return 2324;
    case 13: return 2332;
    // Zero marks a type that cannot be written; RecWrite tests for it and answers kIllegalMode.
    default: return 0;
    }
}

// Six-bit symbols of a lead-in R-W pack back to its 18 bytes.
std::vector<uint8_t> RawToPack(const uint8_t* raw)
{
    std::vector<uint8_t> pack(18, 0);
    for (int i = 0; i < 6; ++i) {
        uint32_t bits = 0;
        for (int k = 0; k < 4; ++k)
            bits = bits << 6 | (raw[i * 4 + k] & 0x3F);
        pack[size_t(i * 3)] = uint8_t(bits >> 16);
        pack[size_t(i * 3 + 1)] = uint8_t(bits >> 8);
        pack[size_t(i * 3 + 2)] = uint8_t(bits);
    }
    return pack;
}

// One eight-byte line of the cue sheet. The low nibble of control tells the kind of line: 1 is a
// position, 2 a piece of the catalogue number, 3 a piece of an ISRC. For kinds 2 and 3 the bytes
// behind form and lba are characters, so those fields mean nothing there.
struct CueEntry
{
    uint8_t control;
    uint8_t track;
    uint8_t index;
    uint8_t form;
    int64_t lba; // absolute time - 150
};

// Entry i of the result comes from sheet byte i * 8, and RecSync depends on that to get back to
// the raw characters. Bytes after the last full entry are ignored. Time 00:00:00 gives lba -150
// and 00:02:00 gives 0.
std::vector<CueEntry> CueEntries(const std::vector<uint8_t>& sheet)
{
    std::vector<CueEntry> out;
    for (size_t at = 0; at + 8 <= sheet.size(); at += 8) {
        int64_t time = int64_t(sheet[at + 5]) * 4500 + sheet[at + 6] * 75 + sheet[at + 7];
        out.push_back({sheet[at], sheet[at + 1], sheet[at + 2], sheet[at + 3], time - 150});
    }
    return out;
}

bool KnownDataForm(uint8_t form)
{
    static const uint8_t forms[] = {0x00, 0x01, 0x10, 0x11, 0x12, 0x13, 0x14, 0x20, 0x21,
                                    0x22, 0x23, 0x24, 0x30, 0x31, 0x32, 0x33, 0x34, 0x40, 0x41};
    return std::find(std::begin(forms), std::end(forms), form) != std::end(forms);
}

// MMC's session-at-once rules: catalogue and ISRC pairs, lead-in first, then tracks in order with
// indexes in order at ascending times, the lead-out last.
bool ValidCueSheet(const std::vector<uint8_t>& sheet)
{
    // The smallest sheet that can pass has three entries: lead-in, index 1 of one track, and
    // lead-out, which makes 24 bytes.
    if (sheet.size() % 8 != 0 || sheet.size() < 24)
        return false;
    std::vector<CueEntry> e = CueEntries(sheet);
    size_t i = 0;
    size_t catalog = 0;
    while (i < e.size() && (e[i].control & 0x0F) == 2) {
        ++catalog;
        ++i;
    }
    // The catalogue number takes two entries, so one alone or more than two is refused. RecSync
    // can then read the second entry of the pair without looking for it.
    if (catalog != 0 && catalog != 2)
        return false;
    if (i >= e.size() || (e[i].control & 0x0F) != 1 || e[i].track != 0 || e[i].lba != -150)
        return false;
    const uint8_t leadIn[] = {0x01, 0x41, 0x14, 0x24, 0x40};
    if (std::find(std::begin(leadIn), std::end(leadIn), e[i].form) == std::end(leadIn))
        return false;
    // From here on, time is the last position seen, track the current track (0 while none has
    // begun) and index the last index within it. Together they carry the ordering rules through
    // the loop.
    int64_t time = e[i].lba;
    uint32_t track = 0;
    uint32_t index = 0;
    bool sawLeadOut = false;
    for (++i; i < e.size(); ++i) {
        uint8_t adr = e[i].control & 0x0F;
        if (sawLeadOut)
            return false;
        // An ISRC also comes as two neighbouring entries for the same track, and must stand before
        // the first position of the track it names, hence track + 1. Both entries are consumed
        // here, without touching time or index.
        if (adr == 3) {
            if (i + 1 >= e.size() || (e[i + 1].control & 0x0F) != 3 || e[i + 1].track != e[i].track ||
                e[i].track != track + 1)
                return false;
            ++i;
            continue;
        }
        // Equal times pass; only a step backwards is refused. RecWrite needs this order, as it
        // takes the last entry at or below an address as the one in force.
        if (adr != 1 || !KnownDataForm(e[i].form) || e[i].lba < time)
            return false;
        time = e[i].lba;
        // The lead-out needs a track before it, and that track must have got past index 0, so a
        // sheet cannot end inside a pregap. Anything that follows the lead-out is refused at the
        // top of the loop.
        if (e[i].track == 0xAA) {
            if (track == 0 || e[i].index != 1 || index == 0)
                return false;
            const uint8_t leadOut[] = {0x01, 0x14, 0x24};
            if (std::find(std::begin(leadOut), std::end(leadOut), e[i].form) == std::end(leadOut))
                return false;
            sawLeadOut = true;
            continue;
        }
        if (e[i].track == track && track != 0) {
            // The same index again changes the data form within it (a long data pregap).
            if (e[i].index != index + 1 && !(e[i].index == index && e[i].form != e[i - 1].form))
                return false;
            index = e[i].index;
        } else if (e[i].track == track + 1 || (track == 0 && e[i].track >= 1 && e[i].track <= 99)) {
            if (track != 0 && index == 0)
                return false; // the track before never reached index 1
            // A new track opens with its pregap (index 0) or straight with index 1. The first
            // track may carry any number from 1 to 99; after that the numbers go up by one.
            if (e[i].index > 1)
                return false;
            track = e[i].track;
            index = e[i].index;
        } else {
            return false;
        }
    }
    return sawLeadOut;
}

// Sizes fewer forms than KnownDataForm accepts. A sheet with one of the others passes RecCueSheet,
// but a write that falls into it gets size 0 and is answered with kIllegalMode.
uint32_t BlockSizeOfForm(uint8_t form)
{
    switch (form) {
    case 0x00: return 2352;
    case 0x10: return 2048;
    case 0x20: return 2336;
    default: return 0;
    }
}

std::string Hex(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%X", v);
    return text;
}

} // namespace

bool SimulatedDrive::IsCd() const
{
    return medium.recordable.profile == 0x09 || medium.recordable.profile == 0x0A;
}

// Reported as the packet size in the track information: 0 for CD, 32 for profiles 0x50 to 0x5F,
// and 16 for the rest.
uint32_t SimulatedDrive::BlockingFactor() const
{
    if (IsCd())
        return 0;
    uint16_t p = medium.recordable.profile;
    return p >= 0x50 && p <= 0x5F ? 32 : 16;
}

// Profiles whose blocks can be written at any address. These are reported as a single track over
// the whole capacity, not from the track list. The answer can change for one disc: RecFormat turns
// profile 0x14 into 0x13, and RecBlank turns it back.
bool SimulatedDrive::Overwrite() const
{
    switch (medium.recordable.profile) {
    case 0x12: case 0x13: case 0x1A: case 0x43:
        return true;
    default:
        return false;
    }
}

// Profile 0 means there is no recorder medium, so it is neither sequential nor overwritable.
bool SimulatedDrive::Sequential() const
{
    return medium.recordable.profile != 0 && !Overwrite();
}

// A formatted size replaces the raw capacity only on overwrite media and on profile 0x41, where
// formatting may set spare space aside. With a capacity of 12219392 and a format of 11826176,
// tracks and free space are counted against the latter. A formatted CD-RW keeps its full capacity
// here.
uint32_t SimulatedDrive::UserCapacity() const
{
    const Medium::Recordable& r = medium.recordable;
    if ((Overwrite() || r.profile == 0x41) && r.formatted != 0)
        return r.formatted;
    return r.capacity;
}

// Reads the current write parameters page (mode page 5): byte 2 has the write type and the
// test-write bit, byte 3 the multi-session field and track mode, byte 4 the data block type. A
// missing page or short page reads as 0, which stands for packet writing, raw blocks and no
// further session.
uint8_t SimulatedDrive::PageByte(uint32_t offset) const
{
    auto it = config.modePages.find(5);
    return it != config.modePages.end() && offset < it->second.size() ? it->second[offset] : 0;
}

uint32_t SimulatedDrive::InvisibleStart() const
{
    const Medium::Recordable& r = medium.recordable;
    // With no track yet in the open session, the next track begins where the last session close
    // put the new program area, or at 0 on a blank disc.
    if (r.tracks.empty() || r.tracks.back().session != r.openSession)
        return r.nextSessionStart;
    const Medium::Recordable::Track& last = r.tracks.back();
    // A track with a set size counts in full even if little of it is written; otherwise its next
    // writable address is its end. A CD track from 0 written up to 300 puts the next one at 452,
    // while on other media it is 300.
    uint32_t end = last.start + (last.size != 0 ? last.size : last.nwa - last.start);
    // A CD track written at once ends with two run-out blocks; the next one begins after its pregap.
    return IsCd() ? end + 2 + 150 : end;
}

// An empty result means the recorder has no answer to this command, which differs from a Reply
// that carries sense. Any medium without a recordable profile takes that way out at once.
std::optional<Reply> SimulatedDrive::Record(const CommandRecord& c)
{
    Medium::Recordable& r = medium.recordable;
    if (r.profile == 0 || c.cdb.empty())
        return std::nullopt;
    uint8_t op = c.cdb[0];
    static const uint8_t kMediaCommands[] = {0x2A, 0xAA, 0xE1, 0x5D, 0x53, 0x5B, 0xA1, 0x04, 0xBF, 0x35, 0x54,
                                             0x51, 0x52, 0x23, 0x25};
    // Readiness is tested once here, so the handlers below need not repeat it. A disc still
    // becoming ready is reported before a missing one. Opcodes 0x01 and 0xAD are not in the list
    // and are handled whatever the state of the tray.
    if (std::find(std::begin(kMediaCommands), std::end(kMediaCommands), op) != std::end(kMediaCommands)) {
        if (medium.becomingReady)
            return Reply{{}, kBecomingReady};
        if (!medium.present || medium.trayOpen)
            return Reply{{}, kNoMedium};
    }
    switch (op) {
    case 0x51: return RecDiscInformation();
    case 0x52: return RecTrackInformation(c);
    case 0x2A:
    case 0xAA:
    case 0xE1: return RecWrite(c);
    case 0x5D: return RecCueSheet(c);
    case 0x53: return RecReserve(c);
    case 0x5B: return RecClose(c);
    case 0xA1: return RecBlank(c);
    case 0x04: return RecFormat(c);
    case 0xBF: return RecSendStructure(c);
    case 0x35: return RecSync();
    case 0x54:
        ++r.opcCount;
        return Reply{};
    case 0x01:
        return Reply{};
    case 0x23:
        return RecFormatCapacities();
    case 0x25:
        return RecCapacity();
    case 0xAD:
        return RecDiscStructure(c);
    default:
        return std::nullopt;
    }
}

// MMC-6 6.22: disc information of the recorded state.
Reply SimulatedDrive::RecDiscInformation() const
{
    const Medium::Recordable& r = medium.recordable;
    std::vector<uint8_t> out(34, 0);
    PutBe16(out, 0, 32);
    bool erasable = r.profile == 0x0A || r.profile == 0x13 || r.profile == 0x14 || r.profile == 0x1A ||
                    r.profile == 0x43 || r.profile == 0x12;
    uint8_t status = r.discStatus;
    uint8_t lastSession = 0;
    // Disc status is 0 for empty, 1 for appendable and 2 for complete; the last session's state is
    // 0 for empty, 1 for incomplete and 3 for complete. Overwrite media do not use discStatus:
    // they are complete once formatted, and profile 0x12 counts as formatted from the start.
    if (Overwrite()) {
        status = r.formatted != 0 || r.profile == 0x12 ? 2 : 0;
        lastSession = status == 2 ? 3 : 0;
    } else if (status == 2) {
        lastSession = 3;
    } else {
        bool used = std::any_of(r.tracks.begin(), r.tracks.end(),
                                [&](const auto& t) { return t.session == r.openSession; });
        lastSession = used ? 1 : 0;
    }
    // A CD-RW with a track in its open session gives 0x10 | 1 << 2 | 1, which is 0x15.
    out[2] = uint8_t((erasable ? 0x10 : 0) | lastSession << 2 | status);
    out[3] = 1;
    uint32_t sessions = Overwrite() ? 1 : (status == 2 ? (r.tracks.empty() ? 1 : r.tracks.back().session)
                                                     : r.openSession);
    // If no track belongs to the last session, the loop leaves this one past the final track,
    // which is the number of the invisible track. Three tracks in session 1 and an empty session 2
    // give first 4 and, with the increment below, last 4.
    uint32_t firstInLast = 1;
    for (size_t i = 0; i < r.tracks.size(); ++i) {
        if (r.tracks[i].session == sessions) {
            firstInLast = uint32_t(i + 1);
            break;
        }
        firstInLast = uint32_t(i + 2);
    }
    uint32_t lastInLast = uint32_t(r.tracks.size());
    // A new track can begin only if the last one no longer owns the end of the disc: it is closed,
    // is reserved with a fixed size, or belongs to an earlier session. RecTrackInformation,
    // RecWrite and RecReserve make the same test, and all four must agree or the host is told of a
    // track it cannot write.
    bool invisible = !Overwrite() && status != 2 &&
                     (r.tracks.empty() || r.tracks.back().closed || r.tracks.back().reserved ||
                      r.tracks.back().session != r.openSession);
    if (invisible)
        ++lastInLast;
    if (Overwrite())
        firstInLast = lastInLast = 1;
    out[4] = uint8_t(sessions);
    out[5] = uint8_t(firstInLast);
    out[6] = uint8_t(lastInLast);
    // Session and track numbers are split over two places in this reply, the low bytes at 4 to 6
    // and the high bytes here.
    out[9] = uint8_t(sessions >> 8);
    out[10] = uint8_t(firstInLast >> 8);
    out[11] = uint8_t(lastInLast >> 8);
    if (r.profile == 0x1A || r.profile == 0x43)
        out[7] = r.formatted != 0 ? 3 : 0; // background format complete

    out[8] = 0;
    if (IsCd()) {
        // The lead-in start as ATIP gives it, 97:27:00 (11475 blocks before 100:00:00).
        out[17] = 97;
        out[18] = 27;
        out[19] = 0;
        // The last possible lead-out start is given as absolute time, hence the 150 added to the
        // block address.
        PutMsf(out, 21, r.capacity + 150);
    } else {
        PutBe32(out, 16, InvisibleStart());
        PutBe32(out, 20, UserCapacity());
    }
    return Reply{out, {}};
}

// MMC-6 6.27: track information by track number (0xFF the invisible track) or by address.
Reply SimulatedDrive::RecTrackInformation(const CommandRecord& c) const
{
    const Medium::Recordable& r = medium.recordable;
    if (c.cdb.size() < 10)
        return Reply{{}, kInvalidField};
    uint8_t type = c.cdb[1] & 3;
    uint32_t number = Be32(c.cdb, 2);
    uint32_t count = uint32_t(r.tracks.size());
    bool invisible = !Overwrite() && r.discStatus != 2 &&
                     (r.tracks.empty() || r.tracks.back().closed || r.tracks.back().reserved ||
                      r.tracks.back().session != r.openSession);
    uint32_t total = Overwrite() ? 1 : count + (invisible ? 1 : 0);
    if (type == 0) {
        uint32_t found = 0;
        for (uint32_t i = 0; i < count; ++i) {
            // An open track without a size is taken to reach a whole capacity past its start. The
            // loop keeps the last match, so a later track that also covers the address wins.
            uint32_t end = r.tracks[i].start + (r.tracks[i].size != 0 ? r.tracks[i].size : UserCapacity());
            if (number >= r.tracks[i].start && number < end)
                found = i + 1;
        }
        if (found == 0 && invisible && number >= InvisibleStart())
            found = total;
        number = found;
    } else if (type == 1 && number == 0xFF) {
        // On a complete disc there is no invisible track, so 0xFF becomes 0 and is refused below.
        // That refusal is how a host learns that nothing can be appended.
        number = invisible ? total : 0;
    } else if (type != 1) {
        return Reply{{}, kInvalidField};
    }
    if (number == 0 || number > total)
        return Reply{{}, kInvalidField};
    std::vector<uint8_t> out(48, 0);
    PutBe16(out, 0, 46);
    out[2] = uint8_t(number);
    // Overwrite media report one track from 0 to the end of the user capacity. Profile 0x13 alone
    // gives a next writable address, namely the end of what has been recorded. Bit 0x40 marks the
    // track blank until the disc is formatted.
    if (Overwrite()) {
        uint32_t size = UserCapacity();
        out[3] = 1;
        out[5] = 0x04;
        out[6] = uint8_t(r.formatted != 0 || r.profile == 0x12 ? 0x01 : 0x41);
        if (r.profile == 0x13)
            out[6] = 0x21; // restricted overwrite: a packet track of fixed 16-block packets
        out[7] = 0x01;
        PutBe32(out, 8, 0);
        PutBe32(out, 12, r.profile == 0x13 ? RecordedEnd() : 0);
        PutBe32(out, 16, size);
        PutBe32(out, 20, r.profile == 0x13 ? 16 : 1);
        PutBe32(out, 24, size);
        // The last recorded address is the size less one; the test for 0 keeps an unformatted disc
        // from reporting 0xFFFFFFFF.
        PutBe32(out, 28, size == 0 ? 0 : size - 1);
        return Reply{out, {}};
    }
    // One past the recorded tracks is the invisible track: blank, writable from its start, with
    // everything up to the user capacity free. The subtraction is guarded because a session gap
    // can put the start beyond the end of the disc.
    if (number > count) {
        uint32_t start = InvisibleStart();
        uint32_t free = UserCapacity() > start ? UserCapacity() - start : 0;
        uint16_t session = r.tracks.empty() || r.tracks.back().session != r.openSession ? r.openSession
                                                                                          : r.tracks.back().session;
        out[3] = uint8_t(session);
        out[33] = uint8_t(session >> 8);
        out[5] = IsCd() ? 0x04 : 0x04;
        out[6] = 0x40 | 0x0F;
        out[7] = 0x01;
        PutBe32(out, 8, start);
        PutBe32(out, 12, start);
        PutBe32(out, 16, free);
        PutBe32(out, 20, BlockingFactor());
        PutBe32(out, 24, free);
        return Reply{out, {}};
    }
    const Medium::Recordable::Track& t = r.tracks[number - 1];
    out[3] = uint8_t(t.session);
    out[33] = uint8_t(t.session >> 8);
    // On CD, bit 4 marks a data track and the low two bits come from the stored control value.
    // Other media hold data only and give 4.
    uint8_t control = IsCd() ? uint8_t((t.mode != 0 ? 4 : 0) | (t.control & 3)) : 4;
    out[5] = control;
    bool open = !t.closed;
    uint32_t size = t.size != 0 ? t.size : (UserCapacity() > t.start ? UserCapacity() - t.start : 0);
    out[6] = uint8_t((t.reserved && open ? 0x80 : 0) | (t.incremental ? 0x20 : 0) | (t.mode == 2 ? 2 : 1));
    // A closed track, or a reserved one filled to its end, has no next writable address, and both
    // that address and the free count then read 0. A reserved track at 1000 with size 500, written
    // up to 1200, reports 1200, 300 free and 1199 as its last recorded address.
    bool nwaValid = open && t.nwa < t.start + size;
    out[7] = uint8_t((t.nwa > t.start ? 2 : 0) | (nwaValid ? 1 : 0));
    PutBe32(out, 8, t.start);
    PutBe32(out, 12, nwaValid ? t.nwa : 0);
    PutBe32(out, 16, nwaValid ? t.start + size - t.nwa : 0);
    PutBe32(out, 20, BlockingFactor());
    PutBe32(out, 24, size);
    PutBe32(out, 28, t.nwa > t.start ? t.nwa - 1 : 0);
    if (t.layerJump) {
        // Layer jump recording status 3; the size field holds the track's end address, and the
        // jump addresses follow (MMC-6 6.27.3).
        out[5] |= 0xC0;
        PutBe32(out, 24, t.start + size - 1);
        // The preset jump address is shown only while the jump is still ahead. Once RecWrite has
        // set lastJump, this field falls to 0 and the one after it says where the jump took place.
        PutBe32(out, 40, t.lastJump == 0 && r.layerJumpAddress != 0 && open ? r.layerJumpAddress : 0);
        PutBe32(out, 44, t.lastJump);
    }
    return Reply{out, {}};
}

// The reply carries the address of the last block, not a count, so 300 blocks give 299. On a CD
// with a published layout the end of the last published track decides, and blocks of a track still
// open do not count. CD blocks are given as 2048 bytes, although larger ones are stored.
Reply SimulatedDrive::RecCapacity() const
{
    const Medium::Recordable& r = medium.recordable;
    uint32_t end = Overwrite() ? UserCapacity() : RecordedEnd();
    if (IsCd() && !medium.cdTracks.empty())
        end = medium.cdTracks.back().start + medium.cdTracks.back().length;
    std::vector<uint8_t> out(8, 0);
    PutBe32(out, 0, end == 0 ? 0 : end - 1);
    PutBe32(out, 4, r.profile != 0 && IsCd() ? 2048 : medium.blockSize);
    return Reply{out, {}};
}

// MMC-6 6.24 for the recorder: the current or maximum capacity, then the formats it offers.
Reply SimulatedDrive::RecFormatCapacities() const
{
    const Medium::Recordable& r = medium.recordable;
    std::vector<uint8_t> out(12, 0);
    bool formatted = (Overwrite() || r.profile == 0x41) && r.formatted != 0;
    PutBe32(out, 4, formatted ? r.formatted : r.capacity);
    out[8] = formatted || r.profile == 0x12 ? 2 : 1;
    out[10] = 0x08;
    // A list set on the medium replaces the built-in one entirely. The built-in lists cover only
    // some profiles; a CD-RW, for one, offers no format unless the medium brings its own list.
    std::vector<Medium::FormatCapacity> list = medium.formatCapacities;
    if (list.empty()) {
        uint32_t cap = r.capacity;
        switch (r.profile) {
        case 0x1A: list = {{cap, 0x26 << 2}}; break;
        case 0x12: list = {{cap, 0x00}}; break;
        case 0x13:
        case 0x14: list = {{cap, 0x00}, {cap, 0x10 << 2}, {cap, 0x15 << 2}}; break;
        case 0x43:
            list = {{cap - 393216, 0x00}, {cap - 393216, 0x30 << 2}, {cap - 65536, 0x30 << 2},
                    {cap - 655360, 0x30 << 2}, {cap, 0x31 << 2}};
            break;
        case 0x41: list = {{cap - 393216, 0x32 << 2}, {cap - 65536, 0x32 << 2}, {cap - 655360, 0x32 << 2}}; break;
        default: break;
        }
    }
    for (const Medium::FormatCapacity& f : list) {
        size_t at = out.size();
        out.resize(at + 8, 0);
        PutBe32(out, at, f.blocks);
        // The format type sits in the upper six bits of this byte, which is why the lists above
        // shift it by two: 0x26 is stored as 0x98.
        out[at + 4] = f.type;
        out[at + 6] = 0x08;
    }
    // The length leaves out the four header bytes. Five offered formats make 52 bytes in all and a
    // length of 48.
    out[3] = uint8_t(out.size() - 4);
    return Reply{out, {}};
}

std::optional<Reply> SimulatedDrive::RecDiscStructure(const CommandRecord& c) const
{
    const Medium::Recordable& r = medium.recordable;
    if (c.cdb.size() < 12 || IsCd())
        return std::nullopt;
    uint8_t format = c.cdb[7];
    // A structure stored with the medium under the same media type and format takes precedence:
    // this method steps aside and returns nothing, as it also does for CDs and for formats it does
    // not build.
    if (medium.structures.count({uint8_t(c.cdb[1] & 0x0F), format}) != 0)
        return std::nullopt;
    std::vector<uint8_t> out;
    bool bd = r.profile == 0x41 || r.profile == 0x43;
    if (format == 0 && (c.cdb[1] & 0x0F) == 0 && !bd) {
        out.assign(4 + 2048, 0);
        uint8_t book = 0;
        switch (r.profile) {
        case 0x11: case 0x15: case 0x16: book = 2; break;
        case 0x13: case 0x14: book = 3; break;
        case 0x12: book = 1; break;
        case 0x1A: book = 9; break;
        case 0x1B: book = 10; break;
        case 0x2B: book = 14; break;
        case 0x51: case 0x58: book = 6; break;
        default: break;
        }
        out[4] = uint8_t(book << 4 | 2);
        out[5] = 0x0F;
        out[6] = uint8_t((r.layer0 != 0 ? 0x20 : 0) | (r.layer0 != 0 ? 0x10 : 0) | 1); // two layers, opposite track path
        PutBe32(out, 8, 0x30000);
        // Physical sector numbers start at 0x30000 for block 0, so the last one is that plus the
        // capacity less one. The same offset gives the end of layer 0 below, which is filled in
        // only for a two-layer disc.
        PutBe32(out, 12, 0x30000 + r.capacity - 1);
        if (r.layer0 != 0)
            PutBe32(out, 16, 0x30000 + r.layer0 - 1);
    } else if (format == 0 && (c.cdb[1] & 0x0F) == 1 && bd) {
        out.assign(4 + 112, 0);
        out[4] = 'D';
        out[5] = 'I';
        out[12] = 'B';
        out[13] = 'D';
        out[14] = r.profile == 0x41 ? 'R' : 'W';
        out[16] = uint8_t((r.layer0 != 0 ? 2 : 1) << 4);
    } else if (format == 0x20 && r.layer0 != 0) {
        out.assign(12, 0);
        out[4] = r.layerBoundaryFixed ? 0x80 : 0;
        PutBe32(out, 8, r.layer0);
    } else if (format == 0x23 && r.layer0 != 0) {
        out.assign(12, 0);
        PutBe32(out, 8, r.layerJumpAddress);
    } else {
        return std::nullopt;
    }
    // The length field does not count its own two bytes: a 12-byte reply says 10.
    PutBe16(out, 0, uint32_t(out.size() - 2));
    return Reply{out, {}};
}

// One past the highest recorded block. Stored blocks alone are not enough, because blocks of zeros
// are dropped on write and leave only zeroWrittenEnd, and a track's next writable address may lie
// further still. The signed test skips an address below zero, which would look huge as an unsigned
// number.
uint32_t SimulatedDrive::RecordedEnd() const
{
    uint32_t end = medium.zeroWrittenEnd;
    if (!medium.blocks.empty())
        end = std::max(end, medium.blocks.rbegin()->first + 1);
    for (const auto& t : medium.recordable.tracks)
        if (t.nwa > end && int32_t(t.nwa) > 0)
            end = t.nwa;
    return end;
}

Reply SimulatedDrive::RecWrite(const CommandRecord& c)
{
    Medium::Recordable& r = medium.recordable;
    bool e1 = c.cdb[0] == 0xE1;
    if (c.cdb.size() < (c.cdb[0] == 0x2A ? 10u : 12u))
        return Reply{{}, kInvalidField};
    // The address is signed, because a CD session's lead-in and first pregap lie before block 0:
    // 0xFFFFFF6A is -150.
    int64_t lba = int32_t(Be32(c.cdb, 2));
    uint32_t count = c.cdb[0] == 0x2A ? Be16(c.cdb, 7) : Be32(c.cdb, 6);
    bool sao = IsCd() && !r.cueSheet.empty();
    // Opcode 0xE1 carries no address of its own. It goes on from where the last write of the cue
    // sheet ended, and is out of sequence without a sheet.
    if (e1) {
        if (!sao)
            return Reply{{}, kCommandSequence};
        lba = r.saoNext;
    }
    // Writes of no blocks and writes refused further down count too. With writeErrorFrom at 3, the
    // third counted write and those after it fail until the setting changes.
    ++r.writes;
    if (r.writeErrorFrom != 0 && r.writes >= r.writeErrorFrom)
        return Reply{{}, kWriteError};
    if (r.discStatus == 2 && !Overwrite())
        return Reply{{}, kInvalidWriteAddress};
    uint32_t bytes = uint32_t(c.dataOut.size());
    if (count == 0 && !e1) {
        return Reply{}; // a write of no blocks (some drives calibrate on it)
    }
    uint32_t size = 0;
    if (sao) {
        std::vector<CueEntry> e = CueEntries(r.cueSheet);
        if (lba < -150) {
            // Lead-in: 96 bytes of raw R-W sub-channel per block, four packs each.
            bool text = std::any_of(e.begin(), e.end(), [](const CueEntry& x) { return x.track == 0 && x.form == 0x41; });
            // Text packs may be sent only if the sheet's lead-in has form 0x41, and the data must
            // be exactly 96 bytes a block.
            if (!text || bytes != count * 96u)
                return Reply{{}, kIllegalMode};
            for (uint32_t b = 0; b < count; ++b) {
                for (uint32_t p = 0; p < 4; ++p) {
                    std::vector<uint8_t> pack = RawToPack(c.dataOut.data() + b * 96 + p * 24);
                    // The same packs come round again and again through the lead-in, so each is
                    // stored once, in order of first appearance. Only packs whose first byte is
                    // 0x80 to 0x8F are taken. saoNext does not move, so the program area is still
                    // expected at its own start.
                    bool seen = std::find(r.leadInPacks.begin(), r.leadInPacks.end(), pack) != r.leadInPacks.end();
                    if (!seen && (pack[0] & 0xF0) == 0x80)
                        r.leadInPacks.push_back(pack);
                }
            }
            return Reply{};
        }
        if (lba != r.saoNext)
            return Reply{{}, kInvalidWriteAddress};
        // The last position entry at or below the address gives the form for the whole write,
        // judged by its first block. If that entry is the lead-out, the session is already full
        // and the write is refused.
        const CueEntry* at = nullptr;
        for (const CueEntry& x : e)
            if ((x.control & 0x0F) == 1 && x.track != 0 && x.lba <= lba)
                at = &x;
        if (at == nullptr || at->track == 0xAA)
            return Reply{{}, kInvalidWriteAddress};
        size = BlockSizeOfForm(at->form);
        // Audio may come with 16 bytes of sub-channel behind each block. For 0xE1 only the data
        // length can tell: 2368 bytes is no multiple of 2352 but is one of 2368, so the larger
        // size is taken. The other opcodes give a count, which settles it directly.
        if (size == 2352 && e1 && bytes % 2352 != 0 && bytes % 2368 == 0)
            size = 2368;
        if (size == 2352 && !e1 && count != 0 && bytes == count * 2368u)
            size = 2368;
        if (size == 0)
            return Reply{{}, kIllegalMode};
        // The count is derived from the data here, and the length check that follows catches any
        // bytes left over.
        if (e1)
            count = bytes / size;
        if (bytes != count * size)
            return Reply{{}, kIllegalMode};
        // Session-at-once writes only move this pointer and store blocks. Their tracks do not
        // exist until RecSync finds the whole sheet written.
        r.saoNext = lba + count;
    } else if (IsCd()) {
        size = BlockSizeOfType(PageByte(4) & 0x0F);
        if (size == 0 || bytes != count * size)
            return Reply{{}, kIllegalMode};
    } else {
        size = 2048;
        if (bytes != count * 2048u)
            return Reply{{}, kInvalidField};
    }
    if (!sao) {
        if (Overwrite()) {
            // The test for a negative address is needed beside the sum: -1 turned unsigned plus a
            // count of 1 wraps to 0 and would pass.
            if (uint64_t(lba) + count > (r.formatted != 0 ? r.formatted : r.capacity) || lba < 0)
                return Reply{{}, Sense{5, 0x21, 0x00}};
        } else {
            // Sequential media take blocks only at a next writable address.
            Medium::Recordable::Track* target = nullptr;
            for (auto& t : r.tracks)
                if (!t.closed && t.nwa == lba && (t.size == 0 || lba + count <= t.start + t.size))
                    target = &t;
            // A formatted 0x41 disc also takes a write at other addresses inside an open track, as
            // long as all of it fits, so blocks already written there can be replaced.
            if (target == nullptr && r.profile == 0x41 && r.formatted != 0) {
                for (auto& t : r.tracks)
                    if (!t.closed && lba >= t.start && lba + count <= t.start + (t.size ? t.size : UserCapacity()))
                        target = &t;
            }
            bool invisible = r.discStatus != 2 &&
                             (r.tracks.empty() || r.tracks.back().closed || r.tracks.back().reserved ||
                              r.tracks.back().session != r.openSession);
            // The first write to the invisible track brings it into being. Its type is fixed now
            // from the write parameters page, so a later change of the page does not alter a track
            // already begun.
            if (target == nullptr && invisible && lba == InvisibleStart()) {
                Medium::Recordable::Track t;
                t.start = uint32_t(lba);
                t.nwa = uint32_t(lba);
                t.session = r.openSession;
                if (IsCd()) {
                    uint8_t blockType = PageByte(4) & 0x0F;
                    // Block type 0 is audio, 8 is Mode 1 and the remaining ones count as Mode 2.
                    t.mode = blockType == 0 ? 0 : (blockType == 8 ? 1 : 2);
                    t.control = uint8_t(PageByte(3) & 0x0F);
                    t.pregap = r.tracks.empty() || r.tracks.back().session != r.openSession ? 150 : 150;
                }
                t.layerJump =
                    (r.profile == 0x15 || r.profile == 0x16) && r.layer0 != 0 && (PageByte(2) & 0x0F) == 4;
                t.incremental = (r.profile == 0x11 || r.profile == 0x14 || r.profile == 0x15 || r.profile == 0x16) &&
                                (PageByte(2) & 0x0F) == 0;
                r.tracks.push_back(t);
                r.lastSessionAtOnce = false;
                // The pointer is taken after push_back, since growing the vector may move its
                // elements.
                target = &r.tracks.back();
            }
            if (target == nullptr)
                return Reply{{}, kInvalidWriteAddress};
            if (uint64_t(lba) + count > UserCapacity())
                return Reply{{}, Sense{5, 0x21, 0x00}};
            // Replacing earlier blocks on a formatted 0x41 disc must not pull the next writable
            // address back, so it only ever moves up here.
            target->nwa = std::max<uint32_t>(target->nwa, uint32_t(lba + count));
            // Without a manual jump address the recording jumps at the end of layer 0, onto the
            // start of layer 1.
            const uint32_t jump =
                r.layerJumpAddress != 0 && r.layerJumpAddress < r.layer0 ? r.layerJumpAddress : r.layer0 - 1;
            // For layer0 of 0 the subtraction above wraps, but layerJump is set only on discs that
            // have a second layer. If the write stops right at the jump, the next address is the
            // mirror of it on layer 1: with layer0 at 1000 and a jump at 799 that is 2000 - 799 -
            // 1 = 1200. The automatic jump at 999 gives 1000, so the addresses simply run on.
            if (target->layerJump && target->lastJump == 0 && target->nwa >= jump + 1) {
                target->lastJump = jump;
                if (target->nwa == jump + 1)
                    target->nwa = 2 * r.layer0 - jump - 1;
            }
            r.sessionOpen = true;
            if (r.discStatus == 0)
                r.discStatus = 1;
        }
    }
    // Sub-channel data behind the 2352 bytes of a CD block is cut off: a 2448-byte block is stored
    // as 2352.
    uint32_t keep = std::min<uint32_t>(size, IsCd() ? 2352 : 2048);
    bool testWrite = (PageByte(2) & 0x10) != 0;
    // A test write has gone through all the checks and moved the write position by now; it stops
    // short of the block store.
    if (testWrite)
        return Reply{};
    for (uint32_t b = 0; b < count; ++b) {
        const uint8_t* from = c.dataOut.data() + size_t(b) * size;
        std::vector<uint8_t> block(from, from + keep);
        if (size == 2332) // Mode 2 written without its last four bytes
            block.resize(2336, 0);
        int64_t at = lba + b;
        if (at < 0)
            continue; // a session pregap before block 0 is not kept
        if (std::all_of(block.begin(), block.end(), [](uint8_t v) { return v == 0; }) && !IsCd()) {
            // A block that holds nothing reads as zeros: a written one is not kept.
            if (!Overwrite() || medium.blocks.count(uint32_t(at)) == 0)
                medium.zeroWrittenEnd = std::max(medium.zeroWrittenEnd, uint32_t(at + 1));
            // The erase also removes older content at this address; without it, a block
            // overwritten with zeros would still read as its former data. CD blocks of zeros are
            // kept, so silence stays in the store.
            medium.blocks.erase(uint32_t(at));
            continue;
        }
        medium.blocks[uint32_t(at)] = std::move(block);
    }
    return Reply{};
}

Reply SimulatedDrive::RecCueSheet(const CommandRecord& c)
{
    Medium::Recordable& r = medium.recordable;
    if (!IsCd())
        return Reply{{}, kInvalidOpcode};
    // The host has to select session-at-once (write type 2) on the write parameters page before it
    // sends the sheet.
    if ((PageByte(2) & 0x0F) != 2)
        return Reply{{}, kCommandSequence};
    if (r.discStatus == 2 || !ValidCueSheet(c.dataOut))
        return Reply{{}, kInvalidParameterField};
    r.cueSheet = c.dataOut;
    // Text packs belong to one session's lead-in, so those of an earlier sheet are dropped before
    // the new lead-in arrives.
    r.leadInPacks.clear();
    std::vector<CueEntry> e = CueEntries(r.cueSheet);
    r.saoNext = 0;
    for (const CueEntry& x : e) {
        if ((x.control & 0x0F) == 1 && x.track != 0) {
            r.saoNext = x.lba;
            break;
        }
    }
    // The sheet must open with the pregap, 150 blocks before the session's first track. If the
    // next session starts at 21402, the first position has to be lba 21252; on a blank disc it is
    // -150.
    if (r.saoNext + 150 != int64_t(r.nextSessionStart)) {
        // The first entry past the lead-in must be where the session's program area starts.
        if (!(r.nextSessionStart == 0 && r.saoNext == -150)) {
            // A refused sheet must not stay behind, because a cue sheet that is not empty makes
            // RecWrite treat CD writes as session-at-once.
            r.cueSheet.clear();
            return Reply{{}, kInvalidParameterField};
        }
    }
    return Reply{};
}

Reply SimulatedDrive::RecReserve(const CommandRecord& c)
{
    Medium::Recordable& r = medium.recordable;
    if (Overwrite() || r.discStatus == 2)
        return Reply{{}, kIncompatibleMedium};
    bool invisible = r.tracks.empty() || r.tracks.back().closed || r.tracks.back().reserved ||
                     r.tracks.back().session != r.openSession;
    // An open track without a reservation still owns the rest of the disc and has to be closed
    // before another can be reserved.
    if (!invisible)
        return Reply{{}, kCommandSequence};
    uint32_t start = InvisibleStart();
    // With bit 0 set, bytes 2 to 5 hold the address where the track ends, otherwise bytes 5 to 8
    // hold its size. From a start of 1000, an end address of 1500 gives 500 blocks; one at or
    // before the start gives 0 and is refused.
    uint32_t size = (c.cdb[1] & 1) != 0 ? (Be32(c.cdb, 2) > start ? Be32(c.cdb, 2) - start : 0) : Be32(c.cdb, 5);
    if (size == 0 || uint64_t(start) + size > UserCapacity())
        return Reply{{}, kInvalidField};
    Medium::Recordable::Track t;
    t.start = start;
    t.nwa = start;
    t.size = size;
    t.reserved = true;
    t.session = r.openSession;
    if (IsCd()) {
        uint8_t blockType = PageByte(4) & 0x0F;
        t.mode = blockType == 0 ? 0 : (blockType == 8 ? 1 : 2);
        t.pregap = 150;
    }
    r.tracks.push_back(t);
    if (r.discStatus == 0)
        r.discStatus = 1;
    return Reply{};
}

// The common end of both ways of recording: RecClose calls it for tracks written one by one,
// RecSync after a whole cue sheet. It closes what is still open, then either completes the disc or
// opens the next session.
void SimulatedDrive::CloseRecordedSession(bool finalize)
{
    Medium::Recordable& r = medium.recordable;
    for (auto& t : r.tracks) {
        if (t.session == r.openSession && !t.closed) {
            t.closed = true;
            // A reserved track keeps its full size even if part of it was not written; the others
            // end at what was written.
            if (t.size == 0 || !t.reserved)
                t.size = t.nwa - t.start;
        }
    }
    uint32_t end = 0;
    for (const auto& t : r.tracks)
        end = std::max(end, t.start + t.size);
    // With no tracks at all, closing leaves the status, the session number and the next start as
    // they were, whatever was asked.
    if (finalize || r.tracks.empty()) {
        r.discStatus = r.tracks.empty() ? r.discStatus : 2;
    } else {
        r.discStatus = 1;
        // The gap is chosen by the number of the session being closed, so it must be worked out
        // before openSession goes up. Session 1 ending at 10000 puts the next start at 21402;
        // session 2 ending at 30000 puts it at 36902.
        uint32_t gap = IsCd() ? (r.openSession == 1 ? kSessionGapFirst : kSessionGapLater) + 2 : 0;
        r.nextSessionStart = end + gap;
        ++r.openSession;
    }
    r.sessionOpen = false;
    if (IsCd())
        PublishCdLayout();
}

// Rebuilds the layout from scratch, so it can run after each session without doubling tracks. Only
// closed tracks go in, and the catalogue number and text packs are copied along with them.
void SimulatedDrive::PublishCdLayout()
{
    const Medium::Recordable& r = medium.recordable;
    medium.cdTracks.clear();
    for (const auto& t : r.tracks) {
        if (!t.closed)
            continue;
        CdTrack track;
        track.start = t.start;
        track.length = t.size;
        track.mode = t.mode;
        track.pregap = t.pregap;
        track.session = uint8_t(t.session);
        track.control = t.control;
        track.isrc = t.isrc;
        medium.cdTracks.push_back(track);
    }
    medium.mcn = r.mcn;
    medium.cdTextPacks = r.leadInPacks;
    medium.lastSessionOpen = r.discStatus != 2 && !medium.cdTracks.empty();
    medium.nextArea = r.nextSessionStart;
    // A session written at once has its lead-out where the cue sheet put it, right after its last
    // track; a track written at once ends with its two run-out blocks, whose raw headers say so (a
    // reader that finds data blocks behind a track takes it for one written as a session).
    medium.runOut = r.lastSessionAtOnce ? 0 : 2;
    medium.runOutBlocks = !r.lastSessionAtOnce;
    medium.xa = std::any_of(r.tracks.begin(), r.tracks.end(), [](const auto& t) { return t.mode == 2; });
    // The readable size only grows, so a larger value set earlier is kept.
    medium.blockCount = std::max(medium.blockCount, r.capacity);
}

// Ends a single track without publishing anything: it enters the CD layout only when
// CloseRecordedSession next runs.
void SimulatedDrive::CloseRecordedTrack(Medium::Recordable::Track& t)
{
    t.closed = true;
    if (!t.reserved || t.size == 0)
        t.size = t.nwa - t.start;
}

Reply SimulatedDrive::RecClose(const CommandRecord& c)
{
    Medium::Recordable& r = medium.recordable;
    if (c.cdb.size() < 10)
        return Reply{{}, kInvalidField};
    uint8_t function = c.cdb[2] & 0x07;
    uint32_t number = Be16(c.cdb, 4);
    // There is no session to close on overwrite media, so the usual close functions succeed and
    // change nothing.
    if (Overwrite())
        return function == 0 || function == 2 || function == 3 ? Reply{} : Reply{{}, kInvalidField};
    if (function == 1) {
        if (number == 0 || number > r.tracks.size() || r.tracks[number - 1].closed)
            return Reply{{}, kInvalidField};
        CloseRecordedTrack(r.tracks[number - 1]);
        return Reply{};
    }
    if (function < 2 || function > 6)
        return Reply{{}, kInvalidField};
    if (r.discStatus == 2)
        return Reply{{}, kCommandSequence};
    // The value 3 in the top two bits of page byte 3 allows another session after this one.
    bool multiSession = (PageByte(3) >> 6) == 3;
    bool finalize = function == 5 || function == 6;
    if (function == 2 || function == 3) {
        // On profiles 0x1B, 0x2B and 0x41 the close function alone decides, and 2 or 3 leaves the
        // disc appendable. On the others those functions complete the disc unless the page allows
        // another session. Functions 5 and 6 complete it in either case, and 4 does not.
        bool plus = r.profile == 0x1B || r.profile == 0x2B || r.profile == 0x41;
        finalize = !plus && !multiSession;
    }
    CloseRecordedSession(finalize);
    return Reply{};
}

Reply SimulatedDrive::RecBlank(const CommandRecord& c)
{
    Medium::Recordable& r = medium.recordable;
    if (r.profile != 0x0A && r.profile != 0x13 && r.profile != 0x14)
        return Reply{{}, kIncompatibleMedium};
    uint8_t type = c.cdb[1] & 0x07;
    // Type 6 takes away the last session that has tracks and reopens its number. If tracks of
    // earlier sessions remain, the disc is appendable; otherwise it is empty and starts at 0
    // again.
    if (type == 6) {
        uint16_t last = r.tracks.empty() ? 0 : r.tracks.back().session;
        r.tracks.erase(std::remove_if(r.tracks.begin(), r.tracks.end(), [&](const auto& t) { return t.session == last; }),
                       r.tracks.end());
        r.openSession = last == 0 ? 1 : last;
        r.discStatus = r.tracks.empty() ? 0 : 1;
        r.nextSessionStart = r.tracks.empty() ? 0 : r.nextSessionStart;
    } else if (type == 0 || type == 1) {
        r.tracks.clear();
        r.discStatus = 0;
        r.openSession = 1;
        r.nextSessionStart = 0;
        r.formatted = 0;
        medium.blocks.clear();
        medium.zeroWrittenEnd = 0;
        // Blanking ends restricted overwrite, so the disc becomes sequential again. The profile is
        // held in the medium and in the configuration, and both must change together.
        if (r.profile == 0x13) {
            r.profile = 0x14;
            config.currentProfile = 0x14;
        }
    } else {
        return Reply{{}, kInvalidField};
    }
    r.cueSheet.clear();
    r.leadInPacks.clear();
    medium.cdTracks.clear();
    medium.lastSessionOpen = false;
    // With the immediate bit the command returns at once, and two progress values are queued for
    // the time the drive is busy: 0x4000 and 0xC000 are a quarter and three quarters of 0x10000.
    if ((c.cdb[1] & 0x10) != 0)
        medium.notReadyProgress.insert(medium.notReadyProgress.end(), {0x4000, 0xC000});
    return Reply{};
}

Reply SimulatedDrive::RecFormat(const CommandRecord& c)
{
    Medium::Recordable& r = medium.recordable;
    const auto& d = c.dataOut;
    // The parameter list is a four-byte header and an eight-byte descriptor, and the command must
    // say that it carries one.
    if (d.size() < 12 || (c.cdb[1] & 0x10) == 0)
        return Reply{{}, kInvalidField};
    uint8_t type = d[8] >> 2;
    // Format type 0x24 sends its block count with the low byte first, the other types with the
    // high byte first.
    uint32_t blocks = type == 0x24 ? uint32_t(d[4] | d[5] << 8 | d[6] << 16 | uint32_t(d[7]) << 24) : Be32(d, 4);
    if (type == 0 && d.size() >= 16 && (c.cdb[1] & 0x07) == 7)
        blocks = Be32(d, 12);
    // A format is accepted only if its type is on the list the drive itself reports. The scan
    // begins at 12 to pass over the current capacity at byte 4, which is no offer.
    Reply formats = RecFormatCapacities();
    std::vector<uint32_t> counts;
    for (size_t at = 12; at + 8 <= formats.data.size(); at += 8)
        if ((formats.data[at + 4] >> 2) == type)
            counts.push_back(Be32(formats.data, at));
    // Growing a 0x13 disc is not on the list, so it is let past the check by itself. It is also
    // the one case in which counts can be empty further down.
    bool grow = type == 0x13 && r.profile == 0x13;
    if (counts.empty() && !grow)
        return Reply{{}, kInvalidParameterField};
    if (!grow && type != 0x15 && blocks != 0xFFFFFFFF && blocks != 0xFFFFFFF0) {
        uint32_t low = *std::min_element(counts.begin(), counts.end());
        uint32_t high = *std::max_element(counts.begin(), counts.end());
        bool listed = std::find(counts.begin(), counts.end(), blocks) != counts.end();
        // Some types accept sizes that are not listed, from half the smallest offer to the largest
        // rounded up to 16 blocks. With offers of 600 and 1000, anything from 300 to 1008 passes.
        bool within = (type == 0x30 || type == 0x32 || type == 0x26 || type == 0x00) && blocks >= low / 2 &&
                      blocks <= ((high + 15) & ~15u);
        if (!listed && !within)
            return Reply{{}, kInvalidParameterField};
    }
    // Zero and the values from 0xFFFFFFF0 up are not sizes; they stand for the first offered
    // count.
    uint32_t count = blocks == 0 || blocks >= 0xFFFFFFF0 ? counts.empty() ? r.capacity : counts.front() : blocks;
    switch (type) {
    case 0x13:
    case 0x15:
        if (r.profile != 0x13 && r.profile != 0x14)
            return Reply{{}, kIncompatibleMedium};
        // Type 0x15 starts the disc afresh and drops its contents, while 0x13 extends what is
        // there and keeps it. Both end as a complete 0x13 disc with its full capacity formatted.
        if (type == 0x15) {
            medium.blocks.clear();
            medium.zeroWrittenEnd = 0;
            r.tracks.clear();
        }
        r.profile = 0x13;
        config.currentProfile = 0x13;
        r.formatted = r.capacity;
        r.discStatus = 2;
        break;
    case 0x32:
        // This format is possible only before the first track, since it changes the capacity that
        // tracks are measured against.
        if (r.profile != 0x41 || !r.tracks.empty())
            return Reply{{}, kIncompatibleMedium};
        r.formatted = std::min(count, r.capacity);
        break;
    default:
        if (r.profile == 0x0A && (type == 0x00 || type == 0x10)) {
            // A CD-RW formatted for fixed packets: one track of the whole disc.
            r.formatted = std::min(count, r.capacity);
            break;
        }
        if (!Overwrite())
            return Reply{{}, kIncompatibleMedium};
        // Type 0x31 uses the whole disc with nothing held back. Other sizes are cut to the
        // capacity, because rounding up may have let a count slightly above it through.
        r.formatted = type == 0x31 ? r.capacity : std::min(count, r.capacity);
        if ((d[1] & 0x02) == 0 || type == 0x00) {
            medium.blocks.clear();
            medium.zeroWrittenEnd = 0;
        }
        break;
    }
    if ((d[1] & 0x02) != 0)
        medium.notReadyProgress.insert(medium.notReadyProgress.end(), {0x2000, 0x9000});
    return Reply{};
}

Reply SimulatedDrive::RecSendStructure(const CommandRecord& c)
{
    Medium::Recordable& r = medium.recordable;
    const auto& d = c.dataOut;
    uint8_t format = c.cdb[7];
    switch (format) {
    case 0x0F:
        // The length field says 20 and the whole list is 22 bytes, so the part kept from byte 8 on
        // is 14 characters long.
        if (d.size() != 22 || Be16(d, 0) != 20)
            return Reply{{}, kInvalidParameterField};
        r.timeStamp.assign(d.begin() + 8, d.end());
        return Reply{};
    case 0x20: {
        if (r.layer0 == 0 || d.size() < 12)
            return Reply{{}, kInvalidField};
        if (r.layerBoundaryFixed)
            return Reply{{}, Sense{5, 0x30, 0x00}};
        uint32_t wanted = Be32(d, 8);
        // Layer 0 may take at most half the capacity, with one block of 16 to spare for rounding.
        // A request for 1001 is stored as 1008.
        if (wanted == 0 || wanted > r.capacity / 2 + 16)
            return Reply{{}, kInvalidParameterField};
        r.layer0 = (wanted + 15) & ~15u; // the drive rounds the boundary to an ECC block
        return Reply{};
    }
    case 0x23:
        if (r.layer0 == 0 || d.size() < 12)
            return Reply{{}, kInvalidField};
        // Stored without a range check; RecWrite uses it only if it lies below the layer boundary
        // and otherwise jumps at the end of layer 0.
        r.layerJumpAddress = Be32(d, 8);
        return Reply{};
    case 0x24: {
        if (r.layer0 == 0 || d.size() < 12)
            return Reply{{}, kInvalidField};
        uint32_t anchor = Be32(d, 4);
        // Anchors are numbered from 1 to 4 and stored from 0 to 3, so this check also keeps the
        // index inside the array.
        if (anchor < 1 || anchor > 4)
            return Reply{{}, kInvalidParameterField};
        r.remap[anchor - 1] = Be32(d, 8);
        return Reply{};
    }
    case 0xC0:
        return Reply{};
    default:
        return Reply{{}, kInvalidField};
    }
}

Reply SimulatedDrive::RecSync()
{
    Medium::Recordable& r = medium.recordable;
    if (IsCd() && !r.cueSheet.empty()) {
        std::vector<CueEntry> e = CueEntries(r.cueSheet);
        const CueEntry& leadOut = e.back();
        // ValidCueSheet has made sure that the last entry is the lead-out. Until writing has
        // reached it, a flush in the middle of the session succeeds and changes nothing.
        if (r.saoNext < leadOut.lba)
            return Reply{};
        // The session written at once ends with its lead-out: its tracks are what the sheet named.
        uint16_t session = r.openSession;
        std::string isrc[100];
        for (size_t i = 0; i + 1 < e.size(); ++i) {
            if ((e[i].control & 0x0F) == 3 && e[i].track < 100) {
                // An ISRC is 12 characters, six from bytes 2 to 7 of each entry. The catalogue
                // number below is 13, seven from the first entry and six from the second. Skipping
                // the second entry keeps it from being read as the start of a new pair.
                const uint8_t* a = r.cueSheet.data() + i * 8 + 2;
                const uint8_t* b = r.cueSheet.data() + (i + 1) * 8 + 2;
                isrc[e[i].track] = std::string(a, a + 6) + std::string(b, b + 6);
                ++i;
            } else if ((e[i].control & 0x0F) == 2 && session == 1) {
                const uint8_t* a = r.cueSheet.data() + i * 8 + 1;
                const uint8_t* b = r.cueSheet.data() + (i + 1) * 8 + 1;
                r.mcn = std::string(a, a + 7) + std::string(b, b + 6);
                ++i;
            }
        }
        for (size_t i = 0; i < e.size(); ++i) {
            if ((e[i].control & 0x0F) != 1 || e[i].track == 0 || e[i].track == 0xAA)
                continue;
            if (e[i].index == 0) {
                continue;
            }
            // Index 1 begins the track; index 0 serves only to measure the pregap, and higher
            // indexes are attached to the track just added.
            if (e[i].index == 1) {
                Medium::Recordable::Track t;
                t.start = uint32_t(e[i].lba);
                t.session = session;
                t.closed = true;
                t.mode = e[i].form == 0x00 || e[i].form == 0x01 ? 0 : (e[i].form & 0xF0) == 0x10 ? 1 : 2;
                t.control = uint8_t((e[i].control & 0x20 ? 2 : 0) | (e[i].control & 0x10 ? 1 : 0));
                t.isrc = isrc[e[i].track];
                // The search stops at the first index 0 of the track, so a pregap that changes its
                // data form halfway is counted from its beginning. Index 0 at -150 and index 1 at
                // 0 give 150.
                for (size_t k = 0; k < i; ++k)
                    if (e[k].track == e[i].track && e[k].index == 0 && (e[k].control & 0x0F) == 1) {
                        t.pregap = uint32_t(e[i].lba - e[k].lba);
                        break;
                    }
                r.tracks.push_back(t);
            } else if (!r.tracks.empty()) {
                r.tracks.back().indexes.push_back(uint32_t(e[i].lba));
            }
        }
        // Steps back to this session's first track, so that the sizes of earlier sessions are left
        // alone.
        size_t first = r.tracks.size();
        while (first > 0 && r.tracks[first - 1].session == session)
            --first;
        for (size_t k = first; k < r.tracks.size(); ++k) {
            uint32_t end = uint32_t(leadOut.lba);
            // A track ends where the next one's pregap begins, and the last ends at the lead-out.
            // If track 1 starts at 0 and track 2 has index 0 at 1000 and index 1 at 1150, track 1
            // is 1000 blocks long.
            if (k + 1 < r.tracks.size())
                end = r.tracks[k + 1].start - r.tracks[k + 1].pregap;
            r.tracks[k].size = end - r.tracks[k].start;
            r.tracks[k].nwa = end;
        }
        r.cueSheet.clear();
        // This must be set before the session is closed, because closing publishes the layout and
        // the run-out is chosen by this flag.
        r.lastSessionAtOnce = true;
        bool multiSession = (PageByte(3) >> 6) == 3;
        CloseRecordedSession(!multiSession);
        return Reply{};
    }
    // MMC: on CD, flushing a track written at once ends it (its run-out is written) and closes it.
    if (IsCd() && (PageByte(2) & 0x0F) == 1) {
        // Tracks with nothing written, such as fresh reservations, stay open. A flush in another
        // write type gets past this block and closes no track.
        for (auto& t : r.tracks) {
            if (!t.closed && t.nwa > t.start)
                CloseRecordedTrack(t);
        }
    }
    return Reply{};
}

// Puts a command into one short text for comparison in tests. It looks at the command alone, so a
// refused one reads like one that succeeded. An empty text marks a command that WriteLog leaves
// out.
std::string SimulatedDrive::Describe(const CommandRecord& c)
{
    if (c.cdb.empty())
        return "?";
    const auto& b = c.cdb;
    auto be32 = [&](size_t at) { return Be32(b, at); };
    switch (b[0]) {
    case 0x01: return "REZERO";
    case 0x04: {
        const auto& d = c.dataOut;
        std::string s = "FORMAT";
        if (d.size() >= 12)
            s += " " + Hex(d[8] >> 2) + " " + std::to_string(d[8] >> 2 == 0x24 ? 0 : Be32(d, 4)) + ((d[1] & 2) ? " immed" : "");
        return s;
    }
    case 0x2A: return "WRITE10 " + std::to_string(int32_t(be32(2))) + " " + std::to_string(Be16(b, 7));
    case 0xAA:
        return "WRITE12 " + std::to_string(int32_t(be32(2))) + " " + std::to_string(be32(6)) +
               (b[10] != 0 ? " " + Hex(b[10]) : "");
    case 0xE1: return "WRITEE1 " + std::to_string(c.dataOut.size());
    case 0x35: return "SYNC";
    case 0x53:
        return (b[1] & 1) ? "RESERVE @" + std::to_string(be32(2)) : "RESERVE " + std::to_string(be32(5));
    case 0x54: return "OPC";
    case 0x55: {
        const auto& d = c.dataOut;
        if (d.size() < 8)
            return "MODESELECT";
        // The page follows the eight-byte header and any block descriptors, whose length is in
        // bytes 6 and 7. If it would run past the data, only the command's name is given.
        size_t at = 8 + Be16(d, 6);
        if (at + 9 > d.size())
            return "MODESELECT";
        std::string s = "MODESELECT " + Hex(d[at] & 0x3F);
        // Spells out the same fields that PageByte later reads: write type, test-write bit,
        // multi-session field, track mode and data block type.
        if ((d[at] & 0x3F) == 5)
            s += " wt=" + std::to_string(d[at + 2] & 0x0F) + ((d[at + 2] & 0x10) ? " test" : "") +
                 " ms=" + std::to_string(d[at + 3] >> 6) + " mode=" + std::to_string(d[at + 3] & 0x0F) +
                 " dbt=" + std::to_string(d[at + 4] & 0x0F);
        return s;
    }
    case 0x5B: return "CLOSE " + std::to_string(b[2] & 7) + " " + std::to_string(Be16(b, 4));
    case 0x5D: return "CUESHEET " + std::to_string(c.dataOut.size() / 8);
    case 0xA1: return "BLANK " + std::to_string(b[1] & 7) + ((b[1] & 0x10) ? " immed" : "");
    case 0xBF:
        // The number is the value at byte 8, such as a layer boundary or jump address. Format 0x0F
        // has a time stamp in that place and is left without one.
        return "SENDSTRUCT " + Hex(b[7]) +
               (c.dataOut.size() >= 12 && b[7] != 0x0F ? " " + std::to_string(Be32(c.dataOut, 8)) : "");
    default: return "";
    }
}

std::vector<std::string> SimulatedDrive::WriteLog() const
{
    std::vector<std::string> out;
    for (const CommandRecord& c : History()) {
        std::string line = Describe(c);
        if (!line.empty())
            out.push_back(line);
    }
    return out;
}

bool SimulatedDrive::DumpImage(const std::string& path, uint32_t blocks) const
{
    std::lock_guard lock(mutex_);
    // A block count of 0 means up to the last thing written, including zeros that were not stored.
    uint32_t end = blocks;
    if (end == 0)
        end = std::max(medium.blocks.empty() ? 0 : medium.blocks.rbegin()->first + 1, medium.zeroWrittenEnd);
    {
        // The stream lives in its own scope so that it is flushed and closed before resize_file
        // sets the final length.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        // Blocks that hold nothing are left as holes of the file: they read as zeros.
        std::vector<uint8_t> zero(medium.blockSize, 0);
        // The map is in address order, so the loop can stop at the first block past the end.
        // Longer blocks are cut to the medium's block size and shorter ones filled with zeros.
        for (auto it = medium.blocks.begin(); it != medium.blocks.end() && it->first < end; ++it) {
            const std::vector<uint8_t>& b = it->second;
            out.seekp(std::streamoff(it->first) * medium.blockSize);
            out.write(reinterpret_cast<const char*>(b.data()),
                      std::streamsize(std::min<size_t>(b.size(), medium.blockSize)));
            if (b.size() < medium.blockSize)
                out.write(reinterpret_cast<const char*>(zero.data()), std::streamsize(medium.blockSize - b.size()));
        }
        if (!out)
            return false;
    }
    std::error_code failed;
    // Seeking to stored blocks does not produce a tail of zeros, so the length is set here. Blocks
    // up to 15 with 2048 bytes each make 32768 bytes, even if only block 0 was stored.
    std::filesystem::resize_file(path, uint64_t(end) * medium.blockSize, failed);
    return !failed;
}

bool SimulatedDrive::DumpCdSession(const std::string& base, uint16_t session) const
{
    std::vector<Medium::Recordable::Track> tracks;
    std::vector<std::vector<uint8_t>> packs;
    std::string mcn;
    {
        // The tracks, packs and catalogue number are copied under the lock, which is released
        // before the sectors are read.
        std::lock_guard lock(mutex_);
        for (const auto& t : medium.recordable.tracks)
            if (t.session == session && t.closed)
                tracks.push_back(t);
        packs = medium.recordable.leadInPacks;
        mcn = medium.recordable.mcn;
    }
    if (tracks.empty())
        return false;
    std::string name = base.substr(base.find_last_of('/') + 1);
    std::ofstream bin(base + ".bin", std::ios::binary | std::ios::trunc);
    // The image starts with the first track's pregap. In session 1 that pregap lies before block
    // 0, where the unsigned subtraction would wrap, so it starts at 0 instead.
    uint32_t from = tracks.front().start - tracks.front().pregap;
    if (session == 1)
        from = 0;
    uint32_t end = tracks.back().start + tracks.back().size;
    // The blocks are written without a break, gaps between tracks included, so a block's place in
    // the file is its address less from. The times in the cue sheet depend on that.
    for (uint32_t lba = from; lba < end; ++lba) {
        std::vector<uint8_t> raw = RawSector(lba);
        bin.write(reinterpret_cast<const char*>(raw.data()), std::streamsize(raw.size()));
    }
    if (!bin)
        return false;
    std::ofstream cue(base + ".cue", std::ios::trunc);
    if (!mcn.empty())
        cue << "CATALOG " << mcn << "\n";
    if (!packs.empty()) {
        std::ofstream cdt(base + ".cdt", std::ios::binary | std::ios::trunc);
        for (const auto& p : packs)
            cdt.write(reinterpret_cast<const char*>(p.data()), std::streamsize(p.size()));
        if (!cdt)
            return false;
        cue << "CDTEXTFILE \"" << name << ".cdt\"\n";
    }
    cue << "FILE \"" << name << ".bin\" BINARY\n";
    // Times count from the start of the file, without the 150 added for a disc. With from at
    // 21252, a track at 21402 is shown as 00:02:00.
    auto msf = [&](uint32_t lba) {
        uint32_t a = lba - from;
        char text[16];
        std::snprintf(text, sizeof text, "%02u:%02u:%02u", a / 4500, a / 75 % 60, a % 75);
        return std::string(text);
    };
    uint32_t number = 0;
    // The loop runs over the whole disc and counts tracks of other sessions as well, so numbers go
    // on across sessions: after three tracks in session 1, session 2 begins with TRACK 04.
    for (const auto& t : medium.recordable.tracks) {
        ++number;
        if (t.session != session || !t.closed)
            continue;
        char head[32];
        std::snprintf(head, sizeof head, "  TRACK %02u ", number);
        cue << head << (t.mode == 0 ? "AUDIO" : t.mode == 1 ? "MODE1/2352" : "MODE2/2352") << "\n";
        if (t.mode == 0 && (t.control & 3) != 0)
            cue << "    FLAGS" << ((t.control & 2) ? " DCP" : "") << ((t.control & 1) ? " PRE" : "") << "\n";
        if (!t.isrc.empty())
            cue << "    ISRC " << t.isrc << "\n";
        if (t.pregap != 0 && t.start - t.pregap >= from)
            cue << "    INDEX 00 " << msf(t.start - t.pregap) << "\n";
        cue << "    INDEX 01 " << msf(t.start) << "\n";
        // The stored list holds only the indexes after the first, so numbering goes on from 2.
        uint32_t k = 2;
        for (uint32_t at : t.indexes) {
            char index[16];
            std::snprintf(index, sizeof index, "    INDEX %02u ", k++);
            cue << index << msf(at) << "\n";
        }
    }
    return bool(cue);
}

} // namespace sim
