// What disc is in the drive: the refresh that re-reads the medium and the decision that picks the
// loader for its kind from the current profile, the DVD book type and the BD disc information.
#include "engine/optical/Optical.h"

#include "engine/commands/CommandSupport.h"
#include "engine/commands/Commands.h"
#include "engine/devices/OpticalDevice.h"

#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kQuirkCdOnly = 0x20000;
constexpr uint32_t kPhysicalFormatBytes = 2052;
constexpr uint32_t kBdDiscInformationBytes = 1796;
constexpr uint32_t kBdUnitBytes = 64;
constexpr uint8_t kStructureDvd = 0;
constexpr uint8_t kStructureBd = 1;

using Be = uint32_t (*)(const uint8_t*);
uint32_t Be32(const uint8_t* p)
{
    return Cmd::detail::Be32(p);
}

// Whether a GET CONFIGURATION answer of one feature shows it current with a bit of its data set.
bool FeatureBit(QorDevice* device, uint16_t feature, uint8_t dataBit)
{
    // The length field leaves out its own four bytes, so adding 4 gives the whole answer; 13 bytes
    // are needed for byte 12, the feature's first data byte, to be present. The sum is 64 bits
    // wide so that a huge length cannot wrap round and look short.
    std::vector<uint8_t> answer(2048, 0);
    if (!IsSuccess(Cmd::GetConfiguration(device, feature, answer.data(), 1)))
        return false;
    return uint64_t(Be32(answer.data())) + 4 >= 13 && Cmd::detail::Be16(&answer[8]) == feature &&
           (answer[10] & 1) != 0 && (answer[12] & dataBit) != 0;
}

} // namespace

EngineStatus Optical::RefreshMedia(uint32_t how)
{
    bool quick = how != 0;
    // While writeState is 1 nothing is touched: a refresh here would throw away the track table
    // and the media state.
    if (writeState == 1)
        return QorStatus::Success;
    ResetMediaState();
    mediaFlags2 |= 0x8;
    // Bits 0 and 0x200 both start set. After the loaders have run, bit 0 is dropped if 0x200 has
    // gone by then.
    mediaFlags |= 0x201;
    writeTypeCount = 0;
    dataModeCount = 0;
    cdTextLoaded = 0;
    mcnIsrcLoaded = 0;
    pregapsLoaded = 0;
    spareInformationLoaded = 0;
    spareSize = 0;
    spareUsed = 0;
    // Through the resize, so that a write cursor into the old table is dropped with it.
    ResizeTrackTable(0);
    ResizeLayerTable(1);

    // No ready medium is not an error to the caller: Success is returned with bit 0 cleared and
    // needsRefresh set, so the flags must be looked at, not the status.
    if (!IsSuccess(Cmd::TestUnitReady(device, 1))) {
        mediaFlags &= ~1u;
        needsRefresh = 1;
        return QorStatus::Success;
    }
    if ((device->deviceFlags & DeviceFlag::VendorFF12) != 0 && IsFeatureCurrent(0xFF12))
        mediaFlags2 |= 0x200;
    discInformationValid = 0;
    uint32_t quirks = opticalDevice != nullptr ? opticalDevice->quirks : 0;
    if ((quirks & kQuirkCdOnly) != 0) {
        LoadCdRomLayout();
    } else {
        bdDiscInformationValid = 0;
        std::memset(discStructure, 0, sizeof(discStructure));
        physicalFormatValid = IsSuccess(Cmd::ReadDiscStructure(device, 0, 0, 0, uint16_t(kPhysicalFormatBytes), 0,
                                                               kStructureDvd, discStructure, 1))
                                  ? 1
                                  : 0;
        // Saved here because the BD read below is another command and would replace the sense
        // data. DetectMediaKind needs the reason for which the DVD structure was refused.
        uint8_t senseKey = device->LastSenseKey();
        uint8_t asc = device->LastAsc();
        uint8_t ascq = device->LastAscq();
        // Both reads fill the same buffer, so the BD structure is requested only when the DVD one
        // failed, and at most one of the two flags is set.
        if (physicalFormatValid == 0) {
            bdDiscInformationValid = IsSuccess(Cmd::ReadDiscStructure(device, 0, 0, 0,
                                                                      uint16_t(kBdDiscInformationBytes), 0,
                                                                      kStructureBd, discStructure, 1))
                                         ? 1
                                         : 0;
        }
        // A DVD structure that was read is enough by itself, even if the drive is not known to
        // handle the class. The other branches go by what the drive can write, down to the plain
        // CD-ROM layout.
        if (physicalFormatValid != 0 || HandlesDvdClass(*device)) {
            DetectMediaKind(quick, senseKey, asc, ascq);
        } else if (WritesDdcd(*device)) {
            SetDdcdMedia();
        } else if (WritesCd(*device)) {
            LoadCdRecordableLayout(quick);
        } else {
            LoadCdRomLayout();
        }
    }

    // Taken only now, because the loaders above are what set mediaType and the Writable flag. The
    // feature query comes last in the condition, so it is sent only for the kinds that remain.
    bool cd = (mediaType & MediaKind::CdFamily) != 0;
    if ((mediaFlags & MediaFlag::Writable) != 0 && !cd && !IsDvdMinusRFamily() &&
        (mediaType & (0x200 | 0x1000 | 0x400)) == 0 && FeatureBit(device, 0x107, 1))
        mediaFlags2 |= 0x100;
    if ((mediaFlags & MediaFlag::Writable) != 0) {
        bool singleSequential = IsDvdMinusRFamily() && tracks.size() == 1 && tracks[0].writeType == 0;
        if (!IsOverwriteMedium() || singleSequential)
            mediaFlags2 |= 0x6;
    }
    if ((mediaFlags & 0x200) == 0)
        mediaFlags &= ~1u;
    UpdateBlankFlag();
    // CheckLayerTable does nothing with an empty table, so a layout that left no layers gets one
    // here, whose size is then worked out from the tracks.
    if (layers.empty())
        ResizeLayerTable(1);
    CheckLayerTable();
    if (IsCdOrDdcd())
        for (TrackEntry& t : tracks)
            SetTrackDataMode(t, t.dataMode);
    // Leaves no track with a packetSize of 0 by the time the sizes are summed and the write
    // parameters chosen.
    for (TrackEntry& t : tracks)
        if (t.packetSize == 0)
            t.packetSize = 1;
    SumTrackSizes();
    ChooseWriteParameters();
    DetectMountRainier();

    // Must follow the loaders, since they may set Writable and would undo this. Any of the low
    // four bits makes the disc read-only; bit 0x2 is also recorded as persistent protection. With
    // 0x02 both happen, with 0x01 only the first.
    uint8_t protection[8] = {};
    if (IsSuccess(Cmd::ReadDiscStructure(device, 0, 0, 0xC0, 8, 0, IsBd() ? kStructureBd : kStructureDvd,
                                         protection, 1)) &&
        Cmd::detail::Be16(protection) > 3) {
        if ((protection[4] & 0x0F) != 0) {
            mediaFlags &= ~MediaFlag::Writable;
            mediaFlags |= 0x400;
        }
        if ((protection[4] & 0x2) != 0)
            persistentWriteProtect |= 1;
    }
    if (!IsBd() && FeatureBit(device, 0x004, 0x2))
        writeProtectCaps |= 1;
    return QorStatus::Success;
}

// Repairs layer sizes that the disc structures did not supply. One layer, or a table with an
// unexplained zero size, is replaced by equal layers covering the last track's end. It finishes by
// bringing the layer flags in line with layerMode.
void Optical::CheckLayerTable()
{
    if (layers.empty())
        return;
    uint32_t end = 0;
    if (!tracks.empty() && tracks.back().writeType != WriteType::LayerJump) {
        const TrackEntry& last = tracks.back();
        // A track in two extents ends where its second one ends. For a LayerJump track end stays
        // 0, which switches off the leniency below.
        uint32_t x = last.extentCount == 2 ? 1 : 0;
        end = last.extentStart[x] + last.extentLength[x];
    }
    uint64_t sum = 0;
    bool someZero = false;
    for (const LayerEntry& l : layers) {
        sum += l.size;
        if (l.size == 0)
            someZero = true;
    }
    // A zero size is accepted when the other layers already reach the end of the data: sizes 100
    // and 0 with an end of 100 are left alone.
    if (end != 0 && sum >= end && layers[0].size != 0)
        someZero = false;
    if ((layers.size() == 1 || someZero) && !tracks.empty()) {
        uint64_t count = layers.size();
        uint64_t total = uint64_t(tracks.back().extentStart[0]) + tracks.back().extentLength[0];
        // Rounded up to a multiple of the layer count so that no block is lost in the division:
        // 1001 blocks on two layers become 1002, that is 501 each.
        total = (total + count - 1) / count * count;
        uint32_t each = uint32_t(total / count);
        for (size_t i = 0; i < layers.size(); ++i) {
            layers[i].size = each;
            layers[i].start = i == 0 ? tracks[0].extentStart[0] : layers[i - 1].start + layers[i - 1].size;
        }
    }
    UpdateLayerFlags();
}

void Optical::SetDdcdMedia()
{
    mediaType = 0x8;
}

void Optical::UpdateLayerFlags()
{
    // Only modes 1 and 2 change the flags; with another mode they stay as they are. In mode 1 the
    // DVD minus R family is tested first and gets no flags at all.
    if (layerMode == 1) {
        if (IsDvdMinusRFamily())
            layerFlags = 0;
        else if ((mediaType & (0x20000 | 0x40000)) != 0)
            layerFlags = (layerFlags & ~1u) | 2;
        else
            layerFlags |= 3;
    } else if (layerMode == 2) {
        layerFlags = (layerFlags & ~1u) | 2;
    }
}

// Works out a class number, cls, which together with mediaType and the drive's write capabilities
// selects the loader at the end. Current features come first; if they settle nothing, the book
// type gives a class and the current profile may override it. In between, the layer table is sized
// from whichever disc structure is valid. The sense values must be those of the failed DVD
// structure read.
void Optical::DetectMediaKind(bool quick, uint8_t senseKey, uint8_t asc, uint8_t ascq)
{
    mediaType = 0x40;
    restrictedOverwrite = 0;
    // 4 means undecided; the book type and the profile are consulted only while it holds.
    uint32_t cls = 4;
    if (physicalFormatValid == 0 && senseKey == 5 && asc == 0x30 && ascq == 0xF8) {
        // A drive that will not describe a cartridge disc: a single-layer 4.7 GB DVD-RAM.
        std::memset(discStructure, 0, sizeof(discStructure));
        const uint8_t ram[] = {0x08, 0x02, 0, 0, 0x16, 0x0F, 0x04, 0x42, 0x00, 0x03, 0x10, 0x00, 0x00, 0x24, 0xA1, 0xC0};
        std::memcpy(discStructure, ram, sizeof(ram));
        // From here on the prepared bytes are used as if the drive had returned them, for the
        // layer count as well as the book type.
        physicalFormatValid = 1;
    }
    ReadDiscInformation(false);
    // Sense key 5, an illegal request, means the drive refused the command. The resulting class 0
    // leads to the CD loaders further down if discInformation has a zero length, unless a current
    // feature replaces the class first.
    if (discInformationValid == 0 && device->LastSenseKey() == 5)
        cls = 0;
    if (IsFeatureCurrent(0x3B)) {
        cls = 1;
        if (physicalFormatValid == 0) {
            ResizeLayerTable(2);
            layerMode = 1;
        }
    } else if (IsFeatureCurrent(0x2A)) {
        cls = 2;
    } else if (IsFeatureCurrent(0x2B)) {
        cls = 1;
    }

    const uint8_t* pf = discStructure + 4;
    // A BD layer count of 0 is taken as 1.
    if (bdDiscInformationValid != 0) {
        uint32_t count = discStructure[16] >> 4;
        ResizeLayerTable(count == 0 ? 1 : count);
        layerMode = 1;
    } else if (physicalFormatValid != 0) {
        // Two bits hold the layer count less one. With pf[2] = 0x31, (0x31 >> 5) & 3 is 1, so
        // there are two layers, and the set bit 0x10 selects mode 1.
        uint32_t count = ((pf[2] >> 5) & 3) + 1;
        ResizeLayerTable(count);
        if (count > 1 && !layers.empty()) {
            uint32_t dataStart = Be32(pf + 4);
            if ((pf[2] & 0x10) != 0) {
                layerMode = 1;
                uint32_t end0 = Be32(pf + 12);
                // Both ends are inclusive. An end before the start would wrap to a huge unsigned
                // number, so it gives 0, which the boundary read below or CheckLayerTable can
                // still replace.
                uint32_t size = end0 - dataStart + 1;
                layers[0].size = end0 >= dataStart && size > 1 ? size : 0;
            } else {
                // In mode 2 each layer has its own range and is asked for separately. The layers
                // are laid end to end; a failed read leaves size 0, so the next layer starts at
                // the same block.
                layerMode = 2;
                uint32_t dataEnd = Be32(pf + 8);
                layers[0].start = 0;
                layers[0].size = dataEnd >= dataStart ? dataEnd - dataStart + 1 : 0;
                for (uint32_t i = 1; i < layers.size(); ++i) {
                    std::vector<uint8_t> layer(kPhysicalFormatBytes, 0);
                    uint32_t size = 0;
                    if (IsSuccess(Cmd::ReadDiscStructure(device, 0, uint8_t(i), 0, uint16_t(kPhysicalFormatBytes), 0,
                                                         kStructureDvd, layer.data(), 1))) {
                        uint32_t s = Be32(&layer[8]);
                        uint32_t e = Be32(&layer[12]);
                        // A layer that ends before it starts is empty, not four billion blocks.
                        size = e >= s ? e - s + 1 : 0;
                    }
                    layers[i].size = size;
                    layers[i].start = layers[i - 1].start + layers[i - 1].size;
                }
            }
        }
    }
    if (!layers.empty() && layerMode == 1) {
        uint8_t boundary[12] = {};
        // In mode 1 the boundary, when the drive reports it, replaces the size computed above.
        // Every layer then takes layer 0's size: at 2,000,000 blocks, layer 1 starts at 2,000,000.
        if (IsSuccess(Cmd::ReadDiscStructure(device, 0, 0, 0x20, 12, 0, kStructureDvd, boundary, 1))) {
            if (boundary[4] == 0)
                mediaFlags |= 0x2000;
            layers[0].size = Be32(&boundary[8]);
        }
        uint32_t size = layers[0].size;
        for (uint32_t i = 0; i < layers.size(); ++i) {
            layers[i].start = uint32_t(uint64_t(i) * size);
            layers[i].size = size;
        }
    }

    if (cls == 4) {
        if (physicalFormatValid != 0) {
            switch (pf[0] >> 4) {
            case 1: cls = 0; break;
            case 2: case 3: case 8: case 10: cls = 3; break;
            case 4: cls = 8; break;
            case 5: cls = 11; break;
            case 6: cls = 9; break;
            case 7: cls = 10; break;
            case 9: cls = 1; break;
            default: break;
            }
        }
        std::vector<uint8_t> config(2048, 0);
        if (IsSuccess(Cmd::GetConfiguration(device, 0, config.data(), 1))) {
            // Profiles listed here override the class from the book type; an unlisted one keeps
            // it. The CD and DDCD profiles finish the job at once and return, bypassing the loader
            // choice below.
            switch (Cmd::detail::Be16(&config[6])) {
            case 0x08:
                if (WritesCd(*device))
                    LoadCdRecordableLayout(quick);
                else
                    LoadCdRomLayout();
                return;
            case 0x09:
            case 0x0A:
                LoadCdRecordableLayout(quick);
                return;
            case 0x11: case 0x14: case 0x15: case 0x16: cls = 3; break;
            case 0x12: cls = 0; break;
            case 0x13: restrictedOverwrite = 1; cls = 3; break;
            case 0x1A: case 0x2B: cls = 1; break;
            case 0x20: case 0x21: case 0x22: SetDdcdMedia(); return;
            case 0x40: mediaType = 0x80000; cls = 7; break;
            case 0x41: case 0x42: mediaType = 0x4000; cls = 6; break;
            case 0x43: mediaFlags2 |= 0x100; mediaType = 0x8000; cls = 5; break;
            case 0x50: cls = 8; break;
            case 0x51: case 0x58: mediaType = 0x20000; cls = 9; break;
            case 0x52: mediaType = 0x100000; cls = 11; break;
            case 0x53: case 0x5A: mediaType = 0x40000; cls = 10; break;
            default: break;
            }
        }
        // Class 1 on an erasable disc becomes class 2, which leads to the rewritable loader.
        // restrictedOverwrite, set by profile 0x13, survives only if the class is still 3.
        bool erasable = discInformationValid != 0 && (discInformation[2] & 0x10) != 0;
        if (erasable && cls == 1) {
            cls = 2;
            restrictedOverwrite = 0;
        } else if (cls != 3) {
            restrictedOverwrite = 0;
        }
    }
    // Nothing identified the disc as a DVD or BD, or class 0 came without any disc information, so
    // it is treated as a CD.
    if ((physicalFormatValid == 0 && cls == 4) || (cls == 0 && Cmd::detail::Be16(discInformation) == 0)) {
        if (WritesCd(*device))
            LoadCdRecordableLayout(quick);
        else
            LoadCdRomLayout();
        return;
    }
    uint64_t writes = device->mediaCapabilities;
    // These kinds are picked by mediaType alone. The rest need the class and the matching write
    // capability together, so a disc the drive cannot write ends in the plain LoadDvdLayout.
    if (mediaType == 0x8000) {
        LoadDvdPlusRwLayout();
    } else if (mediaType == 0x4000 || mediaType == 0x20000) {
        LoadBdRLayout();
    } else if (cls == 0 && (writes & 0x800) != 0) {
        LoadDvdRamLayout();
    } else if (cls == 1 && (writes & 0x1200) != 0) {
        LoadDvdPlusRLayout();
    } else if (cls == 2 && (writes & 0x400) != 0) {
        LoadDvdPlusRwLayout();
    } else if (cls == 3 && (writes & 0x2080) != 0) {
        LoadDvdMinusRLayout();
    } else if (cls == 11 && (writes & 0x100000) != 0) {
        LoadDvdRamLayout();
    } else {
        // LoadBdRomLayers may change mediaType to a recordable kind, but the tests above are over
        // by then, so LoadDvdLayout still runs.
        if (cls == 7)
            LoadBdRomLayers();
        LoadDvdLayout();
    }
    // Comes after the loader because it needs the mediaType and layer table that the loader
    // leaves; two layers turn these kinds into their own separate values.
    if (mediaType == 0x200 && layers.size() == 2)
        mediaType = 0x1000;
    if (mediaType == 0x80 && layers.size() == 2)
        mediaType = 0x2000;
}

void Optical::LoadBdRomLayers()
{
    if (layers.size() > 1 && bdDiscInformationValid != 0) {
        size_t count = layers.size() < 16 ? layers.size() : 16;
        for (size_t i = 0; i < count; ++i) {
            // Units of 64 bytes follow the four-byte header, one for each layer: unit 1 starts at
            // byte 68. The loop stops before a unit that would run past the buffer.
            size_t at = 4 + i * kBdUnitBytes;
            if (at + kBdUnitBytes > sizeof(discStructure))
                break;
            const uint8_t* unit = discStructure + at;
            uint32_t first = Be32(unit + 24);
            uint32_t last = Be32(unit + 28);
            uint32_t limit = Be32(unit + 20);
            if (limit < last)
                last = limit - 1;
            layers[i].size = last >= first ? last - first + 2 : 0;
            layers[i].start = i == 0 ? 0 : layers[i - 1].start + layers[i - 1].size;
        }
    }
    // Also reached by single-layer discs, which skip the unit loop. Without a match mediaType
    // keeps the value the caller set.
    if (bdDiscInformationValid != 0) {
        const uint8_t* type = discStructure + 4 + 8;
        if (std::memcmp(type, "BDR", 3) == 0)
            mediaType = 0x4000;
        else if (std::memcmp(type, "BDW", 3) == 0)
            mediaType = 0x8000;
    }
}

bool Optical::HasAudioTrack() const
{
    for (const TrackEntry& t : tracks)
        if (t.dataMode == DataMode::Audio)
            return true;
    return false;
}

void Optical::LoadCdRomLayout()
{
    mediaFlags2 |= 0x10;
    // Uses disc information only if it has already been read. RefreshMedia clears the flag
    // beforehand, so its direct calls come out as 0x1.
    bool erasable = discInformationValid != 0 && (discInformation[2] & 0x10) != 0;
    mediaType = erasable ? 0x4 : 0x1;
    // The table of contents is enough for a drive that does not write CDs, or for a disc with
    // audio. A writer with a data-only disc goes on to the track information.
    if (LoadCdToc() && (!WritesCd(*device) || HasAudioTrack())) {
        DetectCdWriteTypes(true);
        return;
    }
    // The track-information reader is the other source of a CD's layout; a drive that lists the
    // disc by its table of contents only is asked once more.
    discInformationValid = 0;
    bool reloaded = ReloadTracks(0, 0xFFFFFFFF, true);
    if (!reloaded)
        LoadCdToc();
    // The argument is true when the layout came from the table of contents and false when the
    // track reader supplied it.
    DetectCdWriteTypes(!reloaded);
}

void Optical::LoadCdRecordableLayout(bool quick)
{
    mediaFlags2 |= 0x10;
    mediaType = 0x2;
    ReadDiscInformation(true);
    uint32_t m = discInformation[17];
    uint32_t s = discInformation[18];
    uint32_t f = discInformation[19];
    // Frames from the time m:s:f up to 100:00:00, at 75 a second: 97:30:00 gives (3 * 60 - 30) *
    // 75 = 11250.
    leadInLength = uint32_t(((100 - int64_t(m)) * 60 - s) * 75 - f);
    if (discInformationValid != 0 && (discInformation[2] & 0x10) != 0) {
        mediaFlags |= 0x180;
        mediaType = 0x4;
        if ((mediaFlags & 0x100) != 0) {
            formatCount = 1;
            formatKinds[0] = 1;
        }
    }
    // Status 2 in the low bits, or unreadable disc information, means there is nothing to append
    // to, and the disc is loaded as a CD-ROM further down.
    if (discInformationValid != 0 && (discInformation[2] & 3) != 2) {
        mediaFlags |= MediaFlag::Writable;
        mediaValue43 = 300;
        uint32_t state = (discInformation[2] >> 2) & 3;
        bool ok = false;
        bool reloaded = false;
        // Only in these two session states is the table of contents tried, and it is kept only if
        // it shows an audio track. Otherwise ok stays false and all tracks are reloaded.
        if (state == 0 || state == 3) {
            ok = LoadCdToc() && HasAudioTrack();
            if (ok) {
                if (!tracks.empty() && state == 0 && (tracks.back().flags & TrackFlag::Incomplete) == 0) {
                    // The empty session after the last one is a blank track still to be written.
                    TrackEntry blank;
                    blank.sectorSize = 2048;
                    SetTrackDataMode(blank, DataMode::Undetermined);
                    blank.extentCount = 1;
                    blank.packetSize = 1;
                    try {
                        tracks.push_back(blank);
                    } catch (const std::bad_alloc&) {
                    }
                }
                // HasAudioTrack has just proved the table is not empty, so the subtraction cannot
                // wrap. Only the last track, the blank one if it was added, is loaded again.
                uint32_t last = uint32_t(tracks.size()) - 1;
                LoadTrackRange(last, last);
            }
        }
        if (!ok) {
            ReloadTracks(0, 0xFFFFFFFF, false);
            reloaded = true;
        }
        if (!tracks.empty()) {
            // A quick refresh leaves out the write type detection; this is the one place here
            // where the caller's choice matters.
            if (!quick)
                DetectCdWriteTypes(!reloaded);
            if ((mediaFlags & 0x80) != 0)
                MarkLastSessionStart();
            if (tracks.size() == 1 && tracks[0].writeType == WriteType::FixedPackets)
                mediaFlags |= 0x200;
        }
        return;
    }
    // LoadCdRomLayout sets mediaType afresh, so a disc already known as erasable has its kind put
    // back afterwards.
    uint64_t kind = mediaType;
    LoadCdRomLayout();
    if (kind == 0x4)
        mediaType = kind;
    if (!tracks.empty() && tracks[0].writeType == WriteType::FixedPackets)
        mediaFlags |= 0x222;
}
