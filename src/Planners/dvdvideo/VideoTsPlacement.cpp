// The VIDEO_TS placement list.
#include "Planners/dvdvideo/VideoTsPlacement.h"

#include "core/Messages.h"
#include "core/TovinException.h"
#include "filesystem/FilePath.h"

#include <cstdio>

namespace {

// Walks a VIDEO_TS tree in disc order and gives each file a sector offset, keeping one running
// position that may only move forward. The video manager comes first, then the title sets by
// ascending number. Recorded offsets are kept where they fit; padding for ECC blocks or a
// requested break raises a file's offset together with the fields that depend on it. Changed
// fields are collected in the result for writing back. Whatever does not fit throws DoesNotFit,
// which ListVideoFiles turns into a bare failure status.
constexpr int32_t kStatusBadInformation = -97030;
const std::string kVideoManagerIfo = "/VIDEO_TS/VIDEO_TS.IFO";
const std::string kVideoManagerVob = "/VIDEO_TS/VIDEO_TS.VOB";
const std::string kVideoManagerBup = "/VIDEO_TS/VIDEO_TS.BUP";

// A value that leaves the block (or 32 bits) ends the placement with the information-file status.
struct DoesNotFit
{
};

class Placer
{
public:
    Placer(VideoTsFiles& files, const PlacementSettings& settings, VideoTsPlacement& out)
        : files(files), settings(settings), out(out)
    {
        // With no request or several, `request` stays null and every break rule below is skipped.
        if (settings.needsEccAlignment && settings.requests.size() == 1)
            request = &settings.requests.front();
        // The block size is the divisor of each padding calculation, so zero has to stop here.
        if (settings.eccBlock == 0)
            throw TovinException(Messages::VolInternalError).SetDetail("Invalid ECC block size");
    }

    void Run()
    {
        VideoManagerFields& vmg = out.videoManager;
        const VideoManagerFields read = vmg;
        const uint64_t e = settings.eccBlock;

        // Nothing may lie in front of VIDEO_TS.IFO: a break inside it moves the whole block.
        if (request != nullptr && Names(kVideoManagerIfo))
            out.baseShift = static_cast<uint32_t>((e - request->offset % e) % e);
        Queue(kVideoManagerIfo);

        uint8_t& playable = out.playableRegions;
        playable = settings.playableRegions;
        if (playable == 0xFF)
            playable = vmg.regionMask;
        // A differing region mask is itself a change of the manager record, so it needs the cached
        // backup checked at the end of Run.
        if (playable != vmg.regionMask) {
            vmg.regionMask = playable;
            out.videoManagerChanged = true;
        }

        if (vmg.menuVobs != 0) {
            uint64_t start = vmg.menuVobs, end = vmg.end;
            // The break pad is computed from the ECC-padded start, so the break wins where both
            // cannot hold. With 16-sector blocks, start 20 is padded to 32; a break at file offset
            // 5 would fall on 37, so 11 more sectors put the file at 43 and the break at 48. `end`
            // grows by the same amounts.
            if (settings.needsEccAlignment) {
                Pad(EccPad(start), {&start, &end}, out.videoManagerChanged);
                Pad(BreakPad(kVideoManagerVob, start), {&start, &end}, out.videoManagerChanged);
            }
            vmg.menuVobs = Fit(start);
            vmg.end = Fit(end);
            // The file queued before reaches past this start, so the two would overlap.
            if (position > start)
                throw DoesNotFit{};
            position = start;
            Queue(kVideoManagerVob);
        }

        {
            const uint64_t b = Size(kVideoManagerBup);
            uint64_t end = vmg.end;
            if (position + b > end + 1)
                throw DoesNotFit{};
            // With position 40, a 10-sector backup and end 63, end drops to 49. An empty backup
            // leaves end alone.
            if (position + b < end + 1 && b != 0) {
                // The backup follows the video manager's last file directly.
                end = position + b - 1;
                out.videoManagerChanged = true;
            }
            if (settings.needsEccAlignment) {
                Pad(EccPad(position), {&position, &end}, out.videoManagerChanged);
                Pad(BreakPad(kVideoManagerBup, position), {&position, &end}, out.videoManagerChanged);
            }
            vmg.end = Fit(end);
            Queue(kVideoManagerBup);
        }
        // A field padded on an earlier run is lowered and padded again to the same value: only a
        // real difference from the information file counts as a change.
        bool rewriting = vmg != read;

        // Picks the smallest title set number above the previous one, so titles listed as sets 2,
        // 1, 2 place set 1 and then set 2, once each. Number 0 means nothing is left.
        for (uint32_t previous = 0;;) {
            uint32_t number = 0;
            uint64_t start = 0;
            for (const VideoManagerFields::Title& title : vmg.titles)
                if (title.titleSet > previous && (number == 0 || title.titleSet < number)) {
                    number = title.titleSet;
                    start = title.start;
                }
            if (number == 0)
                break;
            previous = number;
            PlaceTitleSet(number, start, rewriting);
        }

        // Flags set on the way are provisional; comparing the whole record decides. A changed
        // record must also go into the backup, hence the need for its cached copy.
        out.videoManagerChanged = vmg != read;
        if (out.videoManagerChanged && !files.HasCachedCopy(kVideoManagerBup))
            throw DoesNotFit{};
    }

private:
    void PlaceTitleSet(uint32_t n, uint64_t start, bool& rewriting)
    {
        VideoManagerFields& vmg = out.videoManager;
        const std::string ifo = TitleSetPath(n, 0, "IFO");
        // Several titles can share one title set, so all their start fields move together. The
        // set's own fields count from its start and stay valid.
        const auto setStart = [&](uint64_t s) {
            for (VideoManagerFields::Title& title : vmg.titles)
                if (title.titleSet == n)
                    title.start = Fit(s);
            out.videoManagerChanged = true;
        };
        if (position > start) {
            // Only a rewrite already under way may let a title set start later than recorded.
            if (!rewriting)
                throw DoesNotFit{};
            start = position;
            setStart(start);
        }
        if (const uint64_t pad = BreakPad(ifo, start); pad != 0) {
            start += pad;
            setStart(start);
        }
        position = start;
        Queue(ifo);
        TitleSetFields read;
        if (!files.ReadTitleSet(ifo, read))
            throw DoesNotFit{};
        uint64_t menuVobs = read.menuVobs, titleVobs = read.titleVobs, end = read.end;
        bool changed = false;

        if (menuVobs != 0) {
            // `m` counts from the block's start, `menuVobs` from the title set's; both take the
            // same pad, and `end` makes room for it.
            uint64_t m = start + menuVobs;
            if (settings.needsEccAlignment) {
                Pad(EccPad(m), {&m, &menuVobs, &end}, changed);
                Pad(BreakPad(TitleSetPath(n, 0, "VOB"), m), {&m, &menuVobs, &end}, changed);
            }
            if (position > m)
                throw DoesNotFit{};
            position = m;
            Queue(TitleSetPath(n, 0, "VOB"));
        }

        uint64_t t = start + titleVobs;
        // With start 100, titleVobs 50 and a menu now ending at 158, titleVobs becomes 58. `end`
        // is not raised here because it already took the menu's pad.
        if (changed && position > t) {
            // The menu grew: the title video objects follow it.
            titleVobs = position - start;
            t = position;
        }
        if (settings.needsEccAlignment) {
            Pad(EccPad(t), {&t, &titleVobs, &end}, changed);
            if (request != nullptr) {
                // The parts lie back to back, so a break in a later part is met by shifting the
                // first one.
                if (const std::optional<uint64_t> inside = TitleVobOffset(n); inside)
                    Pad(PadFor(t + *inside + request->offset), {&t, &titleVobs, &end}, changed);
            }
        }
        if (position > t)
            throw DoesNotFit{};
        position = t;
        Queue(TitleSetPath(n, 1, "VOB"));
        // Stops at the first part number the volume does not hold; an empty part still counts as
        // present.
        for (uint32_t k = 2; files.SizeInSectors(TitleSetPath(n, k, "VOB")); ++k)
            Queue(TitleSetPath(n, k, "VOB"));

        const std::string bup = TitleSetPath(n, 0, "BUP");
        const uint64_t b = Size(bup);
        // The backup keeps its place at the title set's end.
        if (start + end + 1 < b)
            throw DoesNotFit{};
        // Start 100, end 49 and a 10-sector backup give 140, so its last sector is 149. The check
        // before it keeps the unsigned subtraction from wrapping.
        uint64_t backup = start + end + 1 - b;
        if (position > backup)
            throw DoesNotFit{};
        if (settings.needsEccAlignment) {
            Pad(EccPad(backup), {&backup, &end}, changed);
            Pad(BreakPad(bup, backup), {&backup, &end}, changed);
        }
        position = backup;
        Queue(bup);

        const TitleSetFields written{Fit(menuVobs), Fit(titleVobs), Fit(end)};
        if (changed && !(written == read)) {
            if (!files.HasCachedCopy(bup))
                throw DoesNotFit{};
            out.changedTitleSets[n] = written;
            // Lets the title sets after this one start later than recorded.
            rewriting = true;
        }
    }

    // The offset of the requested title video object inside the title set's title video objects,
    // when the request names one of this title set (VTS_nn_k.VOB, k 1 to 9).
    std::optional<uint64_t> TitleVobOffset(uint32_t n)
    {
        const std::string name = FilePath::GetName(request->path);
        const std::string first = FilePath::GetName(TitleSetPath(n, 1, "VOB"));
        if (name.size() != first.size() || name.compare(0, 7, first, 0, 7) != 0 || name[7] < '1' || name[7] > '9' ||
            name.compare(8, 4, first, 8, 4) != 0)
            return std::nullopt;
        // Sums the parts in front of the requested one: a request for part 3 behind two parts of
        // 500 sectors gives 1000.
        uint64_t offset = 0;
        for (uint32_t k = 1; k <= 9; ++k) {
            const std::string path = TitleSetPath(n, k, "VOB");
            const std::optional<uint32_t> size = files.SizeInSectors(path);
            if (FilePath::IsSamePath(path, request->path, false) && size)
                return offset;
            offset += size.value_or(0);
        }
        // Not a DoesNotFit, so it passes through ListVideoFiles to the caller.
        throw TovinException(Messages::VolInternalError).SetDetail("Layer Break File not found!");
    }

    bool Names(const std::string& path) const
    {
        return request != nullptr && FilePath::IsSamePath(request->path, path, false);
    }

    // Sectors up to the next ECC block at block offset x, counted with the block's phase.
    uint64_t PadFor(uint64_t x) const
    {
        // With 16-sector blocks and no base shift, x = 35 leaves 3 and needs 13 more sectors; x =
        // 48 needs none.
        const uint64_t e = settings.eccBlock;
        const uint64_t r = (x + out.baseShift) % e;
        return r == 0 ? 0 : e - r;
    }
    uint64_t EccPad(uint64_t x) const { return settings.needsEccAlignment ? PadFor(x) : 0; }
    uint64_t BreakPad(const std::string& path, uint64_t x) const
    {
        // A break inside VIDEO_TS.IFO is already met by the base shift.
        if (!Names(path) || path == kVideoManagerIfo)
            return 0;
        return PadFor(x + request->offset);
    }

    void Pad(uint64_t pad, std::initializer_list<uint64_t*> values, bool& changed)
    {
        if (pad == 0)
            return;
        for (uint64_t* value : values)
            *value += pad;
        changed = true;
    }

    // Sums are kept in 64 bits and checked here before narrowing, so an overflow ends the
    // placement instead of wrapping.
    uint32_t Fit(uint64_t value) const
    {
        if (value > settings.lastSector || value > 0xFFFFFFFF)
            throw DoesNotFit{};
        return static_cast<uint32_t>(value);
    }

    uint64_t Size(const std::string& path)
    {
        const std::optional<uint32_t> size = files.SizeInSectors(path);
        if (!size)
            throw DoesNotFit{};
        return *size;
    }

    // Checks both the first and the last sector of the file. An empty file has no last sector, and
    // at position 0 the subtraction would wrap.
    void Queue(const std::string& path)
    {
        const uint64_t size = Size(path);
        out.list.push_back({path, Fit(position)});
        position += size;
        if (size != 0)
            Fit(position - 1);
    }

    VideoTsFiles& files;
    const PlacementSettings& settings;
    VideoTsPlacement& out;
    const PlacementEntry* request = nullptr;
    // The next free sector, counted from the block's start without the base shift.
    uint64_t position = 0;
};

} // namespace

bool NeedsEccAlignment(bool requested, uint32_t mediaKind)
{
    return requested || mediaKind == 21 || mediaKind == 23;
}

std::string TitleSetPath(uint32_t titleSet, uint32_t vob, const char* extension)
{
    char path[48];
    std::snprintf(path, sizeof path, "/VIDEO_TS/VTS_%02u_%1u.%s", titleSet, vob, extension);
    return path;
}

VideoTsPlacement ListVideoFiles(const VideoManagerFields& videoManager, VideoTsFiles& files,
                                const PlacementSettings& settings)
{
    VideoTsPlacement out;
    out.videoManager = videoManager;
    try {
        Placer(files, settings, out).Run();
    } catch (const DoesNotFit&) {
        // A fresh result keeps the partly filled list and half-changed fields from reaching the
        // caller.
        VideoTsPlacement failed;
        failed.status = kStatusBadInformation;
        return failed;
    }
    return out;
}
