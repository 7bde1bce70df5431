// Feeds arbitrary drive replies to the device manager: the command channel's decoders (disc
// information, format capacities, disc structures), the write parameters page that raw DVD sector
// sizes edit and send back, and the engine's media and track properties that the media record
// reads (counts and extent lists). Nothing may read or write outside its buffers, and a page sent
// back never exceeds the buffer it was read into.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "devicemanager/MediaInfo.h"
#include "devicemanager/Pause.h"
#include "devicemanager/ScsiChannel.h"
#include "devicemanager/drive_media_rt_stream.h"
#include "support/FakeEngine.h"

namespace {

// Runs the device manager against a fake engine whose replies and media properties come from the
// input. The first byte, modulo 3, picks command decoding, the mode page or the media record; the
// second varies the first two of these, and the rest is the drive's answer. A broken promise
// aborts through Check, while a TovinException from a decoder counts as a proper refusal. The
// pause function is shared state, replaced for the length of a run and reset at its end.
void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// Returns at once, so that a wait asked for by the device manager costs a run no time.
void NoPause(uint32_t) {}

void Decoders(Testing::FakeEngine& engine, uint8_t which, const std::vector<uint8_t>& reply)
{
    engine.SetCdbAnswer({0, 0, 0, 0, reply});
    DeviceManager::SCSI::CommandChannel channel(0x100);
    try {
        switch (which % 3) {
        case 0: {
            uint8_t values[6] = {};
            // Starts non-zero, so the check after the call shows that the decoder really wrote a 0
            // here.
            uint32_t reserved = 7;
            DeviceManager::SCSI::DiscInformation outputs{&values[0], &values[1], &values[2], &values[3],
                                                         &values[4], &reserved,  &values[5]};
            channel.ReadDiscInformation(outputs);
            Check(reserved == 0);
            break;
        }
        case 1: {
            uint32_t blocks = 0;
            // The reply's first byte serves twice, as the source of the argument (0 to 3) and as
            // part of the answer being decoded.
            channel.ReadFormatCapacities(uint8_t(reply.empty() ? 0 : reply[0] % 4), &blocks);
            break;
        }
        default: {
            std::vector<uint8_t> buffer(2048, 0);
            channel.ReadDiscStructure(uint8_t(reply.empty() ? 0 : reply[0]), buffer.data(), 2048, 0, 0, 0, 0);
            break;
        }
        }
    } catch (const TovinException&) {
    }
}

// One byte sets everything: modulo 6 it picks the medium, and bits 0x10, 0x20 and 0x40 pick test
// write, block type and sector size. For example, 0x52 is 82, so index 4 (DvdPlusRw), test write
// on, block type 15, sector size 2054.
void ModePage(Testing::FakeEngine& engine, size_t device, uint8_t kind, const std::vector<uint8_t>& reply)
{
    static const uint64_t kTypes[] = {DeviceManager::MediaType::CdR, DeviceManager::MediaType::CdRw,
                                      DeviceManager::MediaType::DvdR, DeviceManager::MediaType::DvdRw,
                                      DeviceManager::MediaType::DvdPlusRw, DeviceManager::MediaType::BdRe};
    engine.Medium(device).SetType(kTypes[kind % 6]);
    DeviceManager::MediaInfo info(0x100);
    info.Refresh(true);
    DeviceManager::drive_media_rt_stream stream(&info, 0x100);
    stream.SetTestWrite((kind & 0x10) != 0);
    stream.SetRawBlockType((kind & 0x20) != 0 ? 14 : 15);
    // Installed after the refresh and the other settings, so that the sector size change below is
    // what meets the arbitrary page.
    engine.SetCdbAnswer({0, 0, 0, 0, reply});
    stream.SetSectorSize((kind & 0x40) != 0 ? 2054 : 2064);
    for (const std::vector<uint8_t>& sent : engine.DataOut()) {
        Check(sent.size() <= 256);
        // The first two bytes are the mode data length, which is reserved when a page is sent to a
        // drive and so must be zero.
        Check(sent.size() >= 2 && sent[0] == 0 && sent[1] == 0);
    }
}

// Gives 0 when fewer than four bytes remain at the offset, so short inputs still fill every
// property. The copy avoids an unaligned read.
uint32_t Word(const uint8_t* data, size_t size, size_t at)
{
    uint32_t value = 0;
    if (at + 4 <= size)
        std::memcpy(&value, data + at, 4);
    return value;
}

void Properties(Testing::FakeEngine& engine, size_t device, const uint8_t* data, size_t size)
{
    Testing::FakeMedium& medium = engine.Medium(device);
    // Only three bits of the second word are kept, which limits the type to 35 bits.
    medium.SetType(uint64_t(Word(data, size, 0)) | (uint64_t(Word(data, size, 4) & 0x7) << 32));
    medium.SetU32(12, Word(data, size, 8));
    medium.SetU32(4, Word(data, size, 12) % 40);
    medium.SetU32(3, Word(data, size, 16));
    medium.SetU32(5, Word(data, size, 20));
    medium.SetU64(19, 0);
    std::vector<uint32_t> values;
    // The first 24 bytes are the six words used above; what follows, up to 6000 words, is split in
    // half between the lists.
    for (size_t at = 24; at + 4 <= size && values.size() < 6000; at += 4)
        values.push_back(Word(data, size, at));
    const size_t half = values.size() / 2;
    medium.SetTrack(1, 7, std::vector<uint32_t>(values.begin(), values.begin() + half));
    medium.SetTrack(1, 8, std::vector<uint32_t>(values.begin() + half, values.end()));
    medium.SetList(9, std::vector<uint32_t>(values.begin(), values.begin() + std::min<size_t>(half, 64)));
    medium.SetList(26, std::vector<uint32_t>(values.begin() + half, values.end()));
    DeviceManager::MediaInfo info(0x100);
    if (!info.Refresh(false))
        return;
    Check(info.tracks.size() == info.trackCount);
    for (const DeviceManager::TrackRecord& track : info.tracks) {
        // Even when the engine's lists are empty, an accepted track must have at least one start
        // and one length.
        Check(!track.fragmentStarts.empty() && !track.fragmentLengths.empty());
        Check(track.fragmentStarts.size() <= 4096 && track.fragmentLengths.size() <= 4096);
    }
    Check(info.writeSpeeds.size() <= 16);
    for (uint32_t k = 0; k < 4; ++k)
        info.GetLayerStart(k);
    // The stream over the record: its size and a short read stay inside their buffers.
    DeviceManager::drive_media_rt_stream stream(&info, 0x100);
    uint64_t bytes = 0;
    stream.GetSize(&bytes);
    std::vector<uint8_t> buffer(4096);
    // The offset of 100 makes the read straddle sectors: 4096 bytes from there touch three of
    // them. The word is widened first, so the product cannot overflow.
    stream.ReadAt(uint64_t(Word(data, size, 24)) * 2048 + 100, buffer.data(), buffer.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Both choosing bytes must be present; the return comes before the pause function is replaced,
    // so nothing needs resetting.
    if (size < 2)
        return 0;
    DeviceManager::SetPauseFunction(&NoPause);
    Testing::FakeEngine engine;
    engine.SetLogging(false);
    const size_t device = engine.AddDevice(u"/dev/sr0");
    const std::vector<uint8_t> reply(data + 2, data + size);
    switch (data[0] % 3) {
    case 0:
        Decoders(engine, data[1], reply);
        break;
    case 1:
        ModePage(engine, device, data[1], reply);
        break;
    default:
        Properties(engine, device, data + 2, size - 2);
        break;
    }
    DeviceManager::SetPauseFunction(nullptr);
    return 0;
}
