// A drive whose answers come from the input, behind the engine's refresh and the lazy loaders.
//
// The first byte picks a disc of the simulated drive's model (or none, bit 7: every command is
// answered from the input alone). The rest is a script of answers, one per command the drive
// receives after the probe: a control byte (bit 0: this command comes from the script, bit 1:
// it fails, with the next byte as sense key and the one after as ASC), a 16-bit length and that
// many data bytes. Commands past the script's end go to the model, or fail as "no medium" when
// there is none. Whatever the answers, the parsers stay inside what the drive sent and every loop
// ends.
#include "engine/Engine.h"
#include "engine/MediaCalls.h"
#include "engine/MediaLookup.h"
#include "engine/devices/OpticalDevice.h"
#include "engine/optical/Optical.h"
#include "engine/DeviceList.h"
#include "support/SimulatedDrive.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

sim::Medium Disc(uint8_t choice)
{
    sim::Medium medium;
    medium.present = true;
    medium.runOut = 2;
    auto add = [&](uint32_t start, uint32_t length, uint8_t mode, uint8_t session) {
        sim::CdTrack t{start, length, mode};
        t.session = session;
        t.isrc = mode == 0 ? "USSM19900001" : "";
        medium.cdTracks.push_back(t);
    };
    switch (choice % 4) {
    case 0: // audio
        add(0, 300, 0, 1);
        add(452, 200, 0, 1);
        medium.mcn = "0724384260927";
        break;
    case 1: // data
        add(0, 500, 1, 1);
        break;
    case 2: // audio, then data in session 2
        add(0, 300, 0, 1);
        add(11702, 400, 1, 2);
        break;
    default: // an open session after the first
        add(0, 500, 1, 1);
        medium.lastSessionOpen = true;
        medium.nextArea = 11902;
        break;
    }
    medium.blockCount = medium.cdTracks.back().start + medium.cdTracks.back().length + 2;
    return medium;
}

struct Script
{
    std::vector<uint8_t> bytes;
    size_t at = 0;
    bool modelled = true;
};

struct Harness
{
    Harness()
    {
        bus = std::make_unique<sim::ScopedSimulatedBus>();
        sim::DriveConfig config;
        config.modePages[0x2A] = sim::CapabilitiesPage(7056, 7056, 2048);
        config.modePages[5] = std::vector<uint8_t>(52, 0);
        config.modePages[5][0] = 5;
        config.modePages[5][1] = 0x32;
        drive = std::make_shared<sim::SimulatedDrive>(config, Disc(1));
        drive->recordHistory = false;
        bus->bus().AddDrive("/dev/sr0", drive);
        Engine::Start(86, 0);
        uint32_t count = 0;
        Engine::RefreshDevices(&count);
        DeviceListLock lock;
        for (uint32_t i = 0; QorDevice* d = DeviceAt(i); ++i)
            if (auto* optical = dynamic_cast<OpticalDevice*>(d))
                device = optical;
    }

    std::unique_ptr<sim::ScopedSimulatedBus> bus;
    std::shared_ptr<sim::SimulatedDrive> drive;
    OpticalDevice* device = nullptr;
};

Harness& Instance()
{
    static Harness harness;
    return harness;
}

void InstallScript(sim::SimulatedDrive& drive, std::shared_ptr<Script> script, const sim::Medium& model)
{
    for (int op = 0; op < 256; ++op) {
        if (op == 0x03)
            continue; // REQUEST SENSE reports the sense of the scripted failure
        drive.SetHandler(uint8_t(op), [script, model](sim::SimulatedDrive& d, const sim::CommandRecord& c) {
            Script& s = *script;
            if (s.at + 3 <= s.bytes.size() && (s.bytes[s.at] & 1) != 0) {
                uint8_t control = s.bytes[s.at];
                size_t length = size_t(s.bytes[s.at + 1]) << 8 | s.bytes[s.at + 2];
                s.at += 3;
                if ((control & 2) != 0) {
                    uint8_t key = s.at < s.bytes.size() ? s.bytes[s.at] & 0x0F : 5;
                    uint8_t asc = s.at + 1 < s.bytes.size() ? s.bytes[s.at + 1] : 0x24;
                    s.at += 2;
                    return sim::Reply::Fail(key, asc, 0);
                }
                length = std::min(length, s.bytes.size() - std::min(s.at, s.bytes.size()));
                sim::Reply reply;
                reply.data.assign(s.bytes.begin() + long(s.at), s.bytes.begin() + long(s.at + length));
                s.at += length;
                return reply;
            }
            if (s.at < s.bytes.size())
                ++s.at; // a control byte that leaves this command to the model
            if (!s.modelled)
                return sim::Reply::Fail(2, 0x3A, 0);
            // The model's own answer: a fresh drive of the same disc, without the handlers.
            sim::SimulatedDrive plain(d.config, model);
            plain.recordHistory = false;
            std::vector<uint8_t> buffer(c.dataLength, 0);
            platform::ScsiRequest request;
            request.cdbLength = uint8_t(std::min<size_t>(c.cdb.size(), sizeof request.cdb));
            std::copy(c.cdb.begin(), c.cdb.begin() + request.cdbLength, request.cdb);
            request.direction = c.direction;
            request.data = buffer.data();
            request.dataLength = c.dataLength;
            request.timeoutMs = c.timeoutMs;
            if (c.direction == platform::ScsiDirection::Out && !c.dataOut.empty())
                std::copy(c.dataOut.begin(), c.dataOut.begin() + long(std::min(c.dataOut.size(), buffer.size())),
                          buffer.begin());
            platform::ScsiResult result = plain.Execute(request);
            if (result != platform::ScsiResult::Ok || request.scsiStatus != 0)
                return sim::Reply::Fail(uint8_t(request.sense[2] & 0x0F), request.sense[12], request.sense[13]);
            buffer.resize(buffer.size() - std::min<size_t>(buffer.size(), request.residual));
            return sim::Reply{buffer, {}};
        });
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Harness& h = Instance();
    if (h.device == nullptr || size == 0)
        return 0;
    auto script = std::make_shared<Script>();
    script->bytes.assign(data + 1, data + size);
    script->modelled = (data[0] & 0x80) == 0;
    sim::Medium model = Disc(data[0]);
    h.drive->medium = model;
    InstallScript(*h.drive, script, model);

    uint32_t handle = 0;
    if (Engine::OpenMedia(h.device->handle, 3, nullptr, &handle) != 0)
        return 0;
    uint32_t type = 0;
    Optical* media = LockMediaByHandle<Optical>(handle, &type);
    if (media != nullptr) {
        Check(media->tracks.size() <= 100);
        for (const TrackEntry& t : media->tracks)
            Check(t.extentCount <= kMaxExtents);
        media->ReadMcnAndIsrc();
        media->GetCapacityForWriteMode(1, WriteType::FixedPackets);
        media->mediaFlags |= MediaFlag::Writable | MediaFlag::Blank;
        media->GetCapacityForWriteMode(0, WriteType::SessionAtOnce);
        media->SetCdWriteParameters();
        media->SetDvdWriteParameters(0);
        media->ResetWriteState(0);
        // The lazy loaders: pregaps, spare areas and speeds over the same answers.
        media->ReadPregaps();
        Check(media->tracks.size() <= 100);
        media->trackEndsPending = 1;
        media->ResolveTrackEnds();
        media->DetectCdWriteTypes(false);
        Check(media->tracks.size() <= 100);
        media->spareInformationLoaded = 0;
        media->LoadSpareInfo();
        media->LoadSpeeds();
        media->CanSetBookType(0);
        UnlockMedia(media);
    }
    Engine::CloseMedia(handle);
    return 0;
}
