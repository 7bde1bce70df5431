// A drive whose answers come from the input, behind the engine's refresh and the lazy loaders.
//
// The first byte picks a disc of the simulated drive's model (or none, bit 7: every command is
// answered from the input alone). The rest is a script of answers, one per command the drive
// receives after the probe: a control byte (bit 0: this command comes from the script, bit 1:
// it fails, with the next byte as sense key and the one after as ASC), a 16-bit length and that
// many data bytes. Commands past the script's end go to the model, or fail as "no medium" when
// there is none. Whatever the answers, the parsers stay inside what the drive sent and every loop
// ends.
//
// The drive's command table is set once, when the harness starts; each input brings only its
// script and a fresh model drive of its disc, so that the model's state (mode pages selected,
// speeds set) lasts for one input and no longer. A disc of the model with no script must open:
// when one does not (or opens with no tracks), every input stops before the readers and the run would fuzz nothing, so the
// harness stops the process instead.
#include "FuzzEngineRecognition.h"

#include "engine/DeviceList.h"
#include "engine/Engine.h"
#include "engine/MediaCalls.h"
#include "engine/MediaLookup.h"
#include "engine/devices/OpticalDevice.h"
#include "engine/optical/Optical.h"
#include "support/SimulatedDrive.h"

#include <algorithm>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using enginefuzz::Outcome;
using enginefuzz::Step;

constexpr char16_t kNode[] = u"/dev/sr0";
constexpr unsigned kDiscs = 4;

[[noreturn]] void Stop(const char* why)
{
    std::fprintf(stderr, "fuzz_engine_recognition: %s\n", why);
    std::fflush(stderr);
    std::abort();
}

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
    switch (choice % kDiscs) {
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

sim::DriveConfig Config()
{
    sim::DriveConfig config;
    config.modePages[0x2A] = sim::CapabilitiesPage(7056, 7056, 2048);
    config.modePages[5] = std::vector<uint8_t>(52, 0);
    config.modePages[5][0] = 5;
    config.modePages[5][1] = 0x32;
    return config;
}

// The model's answer to one command, from a drive of the input's disc that has no handlers.
sim::Reply ModelAnswer(sim::SimulatedDrive& model, const sim::CommandRecord& c)
{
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
    platform::ScsiResult result = model.Execute(request);
    if (result != platform::ScsiResult::Ok || request.scsiStatus != 0)
        return sim::Reply::Fail(uint8_t(request.sense[2] & 0x0F), request.sense[12], request.sense[13]);
    buffer.resize(buffer.size() - std::min<size_t>(buffer.size(), request.residual));
    return sim::Reply{buffer, {}};
}

// What one input brings: the script and the model of its disc.
struct Input
{
    std::vector<uint8_t> script;
    size_t at = 0;
    std::unique_ptr<sim::SimulatedDrive> model; // null: no model, commands past the script fail
    std::bitset<256>* opcodes = nullptr;        // the current step's record of what was sent
};

sim::Reply Answer(Input& in, const sim::CommandRecord& c)
{
    if (in.opcodes != nullptr && !c.cdb.empty())
        in.opcodes->set(c.cdb[0]);
    const std::vector<uint8_t>& s = in.script;
    if (in.at + 3 <= s.size() && (s[in.at] & 1) != 0) {
        uint8_t control = s[in.at];
        size_t length = size_t(s[in.at + 1]) << 8 | s[in.at + 2];
        in.at += 3;
        if ((control & 2) != 0) {
            uint8_t key = in.at < s.size() ? s[in.at] & 0x0F : 5;
            uint8_t asc = in.at + 1 < s.size() ? s[in.at + 1] : 0x24;
            in.at += 2;
            return sim::Reply::Fail(key, asc, 0);
        }
        length = std::min(length, s.size() - std::min(in.at, s.size()));
        sim::Reply reply;
        reply.data.assign(s.begin() + long(in.at), s.begin() + long(in.at + length));
        in.at += length;
        return reply;
    }
    if (in.at < s.size())
        ++in.at; // a control byte that leaves this command to the model
    if (in.model == nullptr)
        return sim::Reply::Fail(2, 0x3A, 0);
    return ModelAnswer(*in.model, c);
}

class Harness
{
public:
    Harness()
    {
        drive_ = std::make_shared<sim::SimulatedDrive>(Config(), Disc(1));
        drive_->recordHistory = false;
        bus_.bus().AddDrive("/dev/sr0", drive_);
        Engine::Start(86, 0);
        uint32_t count = 0;
        Engine::RefreshDevices(&count);
        {
            DeviceListLock lock;
            for (uint32_t i = 0; QorDevice* d = DeviceAt(i); ++i)
                if (d->IsOptical() && d->IsTransported() && std::u16string_view(d->name) == kNode)
                    device_ = dynamic_cast<OpticalDevice*>(d);
        }
        if (device_ == nullptr)
            Stop("the engine lists no optical drive for the simulated drive at /dev/sr0");
        // After the probe every command goes through the input: the table is set once, here.
        for (int op = 0; op < 256; ++op) {
            if (op == 0x03)
                continue; // REQUEST SENSE reports the sense of the scripted failure
            drive_->SetHandler(uint8_t(op), [this](sim::SimulatedDrive&, const sim::CommandRecord& c) {
                return Answer(input_, c);
            });
        }
    }

    Outcome Run(const uint8_t* data, size_t size)
    {
        Outcome outcome;
        if (size == 0)
            return outcome;
        input_.script.assign(data + 1, data + size);
        input_.at = 0;
        input_.model.reset();
        if ((data[0] & 0x80) == 0)
            input_.model = std::make_unique<sim::SimulatedDrive>(Config(), Disc(data[0]));
        if (input_.model != nullptr)
            input_.model->recordHistory = false;

        auto step = [&](Step s) { input_.opcodes = &outcome.opcodes[size_t(s)]; };
        step(Step::Open);
        uint32_t handle = 0;
        // The medium stays with the device between inputs: the refresh flag reads it afresh.
        outcome.opened = Engine::OpenMedia(device_->handle, 3 | kOpenRefresh, nullptr, &handle) == 0;
        if (outcome.opened) {
            uint32_t type = 0;
            Optical* media = LockMediaByHandle<Optical>(handle, &type);
            if (media != nullptr) {
                RunReaders(*media, outcome, step);
                UnlockMedia(media);
            }
            Engine::CloseMedia(handle);
        }
        input_.opcodes = nullptr;
        input_.model.reset();
        return outcome;
    }

private:
    template <class StepFn> static void RunReaders(Optical& media, Outcome& outcome, StepFn step)
    {
        outcome.tracks = media.tracks.size();
        Check(media.tracks.size() <= 100);
        for (const TrackEntry& t : media.tracks)
            Check(t.extentCount <= kMaxExtents);
        step(Step::McnIsrc);
        media.ReadMcnAndIsrc();
        outcome.mcn.assign(media.mcn, std::find(std::begin(media.mcn), std::end(media.mcn), '\0'));
        step(Step::Capacity);
        media.GetCapacityForWriteMode(1, WriteType::FixedPackets);
        media.mediaFlags |= MediaFlag::Writable | MediaFlag::Blank;
        media.GetCapacityForWriteMode(0, WriteType::SessionAtOnce);
        step(Step::WriteParameters);
        media.SetCdWriteParameters();
        media.SetDvdWriteParameters(0);
        media.ResetWriteState(0);
        // The lazy loaders: pregaps, spare areas and speeds over the same answers.
        step(Step::Pregaps);
        media.ReadPregaps();
        outcome.pregapsLoaded = media.pregapsLoaded;
        Check(media.tracks.size() <= 100);
        step(Step::TrackEnds);
        media.trackEndsPending = 1;
        media.ResolveTrackEnds();
        step(Step::WriteTypes);
        media.DetectCdWriteTypes(false);
        Check(media.tracks.size() <= 100);
        step(Step::SpareAreas);
        media.spareInformationLoaded = 0;
        media.LoadSpareInfo();
        outcome.spareInformationLoaded = media.spareInformationLoaded;
        step(Step::Speeds);
        media.LoadSpeeds();
        outcome.speedsLoaded = media.speedsLoaded;
        step(Step::BookType);
        char16_t id[64] = {};
        uint32_t idLength = 0;
        media.GetMediaId(sizeof id, id, &idLength);
        media.GetBookType();
        media.CanSetBookType(0);
    }

    sim::ScopedSimulatedBus bus_;
    std::shared_ptr<sim::SimulatedDrive> drive_;
    OpticalDevice* device_ = nullptr;
    Input input_;
};

Harness& Instance()
{
    static Harness harness;
    static const bool checked = [] {
        for (uint8_t disc = 0; disc < kDiscs; ++disc) {
            const Outcome o = harness.Run(&disc, 1);
            if (!o.opened || o.tracks == 0)
                Stop("a disc of the simulated drive's model does not open with its tracks: no input would "
                     "reach the medium readers");
        }
        return true;
    }();
    (void)checked;
    return harness;
}

} // namespace

namespace enginefuzz {

Outcome Run(const uint8_t* data, size_t size)
{
    return Instance().Run(data, size);
}

} // namespace enginefuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    enginefuzz::Run(data, size);
    return 0;
}
