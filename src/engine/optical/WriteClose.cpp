// Ending what a write began: the flush, closing tracks, sessions and discs (MMC CLOSE
// TRACK/SESSION), the automatic finalisation of a disc whose tracks are all complete, and the
// reservation of tracks ahead of writing.
#include "engine/optical/Optical.h"

#include "engine/commands/CommandSupport.h"
#include "engine/commands/Commands.h"
#include "engine/devices/OpticalDevice.h"

#include <algorithm>
#include <cstring>

namespace {

// Every page buffer in this file has this size, so an offset that FindModePage returns for one
// copy can be used in another copy of the same page.
constexpr uint32_t kPageBytes = sizeof(Optical::writeParametersPage);
constexpr uint32_t kOpClose = 46;
constexpr uint32_t kOpReserve = QorOp::ReserveTrack;
constexpr uint32_t kFlushWaitSeconds = 9000;
constexpr uint32_t kCloseWaitSeconds = 5400;
constexpr uint32_t kBackgroundWaitSeconds = 3600;
constexpr uint64_t kDvdPlusRw = 0x400;
constexpr uint64_t kDvdRam = 0x800;
constexpr uint64_t kBdR = 0x4000;
constexpr uint64_t kHdDvdR = 0x20000;
constexpr uint64_t kHdDvdRw = 0x40000;
constexpr uint64_t kDvdRw = 0x100;
constexpr uint64_t kDvdPlusRDl = 0x1000;

// The track number is split: byte 11 is the high half and byte 6 the low half, so 1 and 2 give
// 258. The result means something only while discInformationValid is set, and it can be 0.
uint32_t LastTrackOfLastSession(const uint8_t* info)
{
    return uint32_t(info[11]) << 8 | info[6];
}

} // namespace

// Does nothing unless writeState is 1 or 2, and it leaves writeState at 0 even when the drive
// fails. A failed flush is therefore reported once; a second call returns Success without touching
// the drive.
EngineStatus Optical::FlushWrite()
{
    if (writeState != 1 && writeState != 2)
        return QorStatus::Success;
    EngineStatus status = Cmd::SynchronizeCache(device, true, 1);
    if (IsSuccess(status)) {
        // The wait belongs to the flush: a drive that never finishes it failed the flush.
        status = WaitUntilReady(kFlushWaitSeconds, 0, 0, 0);
    }
    if (writeTrack != nullptr) {
        // The extent lengths are taken from the track table when the number lies in it. writeTrack
        // may be a different object; it supplies the write type and the recorded length, and its
        // flags are the ones changed.
        const TrackEntry* entry = writeTrackNumber >= 1 && writeTrackNumber <= tracks.size()
                                      ? &tracks[writeTrackNumber - 1]
                                      : writeTrack;
        uint64_t sum = 0;
        for (uint32_t x = 0; x < entry->Extents(); ++x)
            sum += entry->extentLength[x];
        bool atOnce = writeTrack->writeType == WriteType::TrackAtOnce ||
                      writeTrack->writeType == WriteType::SessionAtOnce;
        // The two flag bits are cleared for an at-once track in any case, and for other types only
        // when the recorded length matches the extents. With extents of 1000 and 500 blocks, 1500
        // recorded clears them and 1400 keeps them.
        if (!(!atOnce && writeTrack->recordedLength != sum))
            writeTrack->flags &= ~0x18u;
    }
    writeState = 0;
    return status;
}

// Closes the last track and then the session and disc once the table holds every track the disc
// reports and none is still open. It works through CloseSectionWith, which itself calls back here
// after closing a track; finaliseGuard turns that inner call into a plain Success.
EngineStatus Optical::FinaliseIfComplete(bool skipReload)
{
    // Bits 2 and 3 of byte 2 hold the state of the last session, and 1 means incomplete. A byte of
    // 0x05 passes, while 0x0E gives 3, a complete session, and ends here.
    if (discInformationValid == 0 || ((discInformation[2] >> 2) & 3) != 1 || finaliseGuard != 0)
        return QorStatus::Success;
    finaliseGuard = 1;
    uint32_t lastTrack = LastTrackOfLastSession(discInformation);
    if (!skipReload && !tracks.empty() && lastTrack >= 1) {
        // Table indexes start at 0 and track numbers at 1. With two known tracks and a last track
        // of 3, the reload covers indexes 1 to 2, so the newest known entry is read again along
        // with the one not yet in the table.
        uint32_t from = std::min<uint32_t>(uint32_t(tracks.size()) - 1, lastTrack - 1);
        ReloadTracks(from, lastTrack - 1, false);
    }
    EngineStatus status = QorStatus::Success;
    bool anyOpen = std::any_of(tracks.begin(), tracks.end(), [](const TrackEntry& t) { return (t.flags & TrackFlag::Open) != 0; });
    if (!tracks.empty() && tracks.size() == lastTrack && !anyOpen) {
        // CloseSectionWith sends a track close only for an entry carrying this flag, so it has to
        // be set before the call.
        tracks.back().flags |= TrackFlag::Reserved;
        if (writeTrack != nullptr && writeTrackNumber == tracks.size())
            writeTrack->flags |= TrackFlag::Reserved;
        // The session number is read before the track close, because that close reloads this table
        // entry.
        uint32_t session = tracks.back().session;
        CloseSectionWith(1, uint32_t(tracks.size()), 0);
        // Only this second close decides the returned status; the result of the track close is not
        // kept.
        status = CloseSectionWith(3, session, 0);
    }
    finaliseGuard = 0;
    return status;
}

EngineStatus Optical::CloseWrite(const uint64_t* words)
{
    return CloseWriteWith(uint32_t(words[0]));
}

// Ends the open write in a fixed order: pad, flush, whatever close the medium needs, finalise,
// reset. The reset at the end runs after failures too, so once a write was open, writeTrack is
// null on return whatever the status.
EngineStatus Optical::CloseWriteWith(uint32_t flags)
{
    // The flags are compared as a whole, not as a bit: with no write open, 1 gives Success but 3
    // gives InvalidSequence.
    if (writeTrack == nullptr)
        return flags == 1 ? QorStatus::Success : QorStatus::InvalidSequence;
    EngineStatus status = PadPostgap(writeTrack, 0);
    // A failed padding is the close's failure; the flush and the reset still run.
    EngineStatus flush = FlushWrite();
    // The padding error wins over a flush error. The medium's own close below depends on the flush
    // alone, so it still runs after a failed padding.
    if (IsSuccess(status))
        status = flush;
    if (IsSuccess(flush)) {
        bool mountRainier = mediaValue14 == 2;
        bool restricted = IsDvdMinusRFamily() || (mediaType & kHdDvdRw) != 0;
        restricted = restricted && IsOverwriteMedium();
        // Sequential media, DVD-RAM and restricted-overwrite media take this branch, but only the
        // restricted ones send a command in it. The other two branches deal with a format that may
        // still be running in the background.
        if ((!mountRainier && !IsOverwriteMedium()) || restricted || (mediaType & kDvdRam) != 0) {
            if (restricted && (flags & 0x2) == 0 && writeTrackNumber == 1 &&
                (writeTrack->flags & TrackFlag::Reserved) != 0) {
                EngineStatus close = Cmd::CloseTrackSession(device, (flags & 0x10) != 0 ? 3 : 2, 1, true, 1);
                if (IsSuccess(close)) {
                    // The flag goes as soon as the drive accepts the close, before the wait. If
                    // the wait then fails, a later close that finds this table entry does not send
                    // the command again.
                    if (!tracks.empty())
                        tracks[0].flags &= ~TrackFlag::Reserved;
                    close = WaitUntilReady(kCloseWaitSeconds, 0, 0, 1);
                }
                if (IsSuccess(status))
                    status = close;
            }
        } else if (eraseInProgress != 0 && !IsCdOrDdcd()) {
            // Polls until the background format status is no longer 2 (running) or the disc
            // information can't be read. Running out of rounds is not an error; status stays as it
            // was.
            for (uint32_t round = 0; round < 18000; ++round) {
                ReadDiscInformation(false);
                if (discInformationValid == 0 || (discInformation[7] & 3) != 2)
                    break;
                Cmd::detail::Pause(200);
            }
        } else {
            if (discInformationValid == 0)
                ReadDiscInformation(false);
            // The low two bits of byte 7 are the background format status: 1 is a format begun but
            // not running, 2 is one in progress. Unreadable information counts as 0, which sends
            // no close.
            uint32_t background = discInformationValid != 0 ? discInformation[7] & 3 : 0;
            if (discInformationValid != 0 && (background == 2 || (background == 1 && IsOverwriteMedium()))) {
                // Flag 0x2 selects function 0 instead of 2, except when mediaValue14 is 2, where
                // the function is 2 regardless.
                uint8_t function = mountRainier ? 2 : ((flags & 0x2) != 0 ? 0 : 2);
                EngineStatus close = Cmd::CloseTrackSession(device, function, 0, true, 1);
                if (IsSuccess(close))
                    close = WaitUntilReady(kBackgroundWaitSeconds, 0, 0, 0);
                // For a format that was begun but is not running, neither a refused command nor a
                // failed wait counts against the write.
                if (background == 1)
                    close = QorStatus::Success;
                if (IsSuccess(status))
                    status = close;
            }
        }
    }
    // This has to come before writeTrack is cleared, since the closes it starts still read it. Its
    // own status is dropped, so a failed finalisation does not turn a finished write into a failed
    // one.
    if (IsSuccess(status))
        FinaliseIfComplete(false);
    ResetWriteState(flags);
    writeTrack = nullptr;
    writeTrackNumber = 0;
    // The track table may no longer match the disc. This makes the next CloseSectionWith without
    // an open write, or the next ReserveTrackWith, refresh the media first.
    needsRefresh = 1;
    firstWrite = 1;
    spareSizeRequest = 0xFFFFFFFF;
    return status;
}

EngineStatus Optical::CloseSection(const uint64_t* words)
{
    return CloseSectionWith(uint32_t(words[0]), uint32_t(words[1]), uint32_t(words[2]));
}

// Closes a track (what is 1), a session (2) or a session with nothing to follow it (3). Any open
// write is padded and flushed first, then the write parameters page is adjusted, the close sent
// and the page put back. For a track, number is a track number; for 2 and 3 it is a session
// number, which the CD path replaces with a track number.
EngineStatus Optical::CloseSectionWith(uint32_t what, uint32_t number, uint32_t flags)
{
    // This returns before the padding and the flush. On CD, the cue sheet of such a write already
    // describes the lead-out.
    if (writeTrack != nullptr && writeTrack->writeType == WriteType::SessionAtOnce)
        return QorStatus::Success;
    if (what == 2 || what == 3) {
        if ((writeTrack != nullptr && writeTrack->writeType == WriteType::SequentialWithSpares) ||
            (!tracks.empty() && tracks[0].writeType == WriteType::SequentialWithSpares))
            return QorStatus::Success;
        // From here on a session close on a multi-layer disc of this kind is handled as 3, so it
        // gets the multi-session bits of a final close and function 6 below.
        if (what == 2 && (mediaType & kHdDvdR) != 0 && layers.size() > 1)
            what = 3;
    }
    bool cd = IsCdOrDdcd();
    EngineStatus padded = QorStatus::Success;
    if (writeTrack != nullptr) {
        padded = PadPostgap(writeTrack, 0);
    } else if (needsRefresh != 0) {
        WaitWithoutLimit();
        RefreshMedia(1);
    }
    // The flush runs even when the padding failed, so that writeState is reset; the padding error
    // is still the one returned.
    EngineStatus flush = FlushWrite();
    if (!IsSuccess(padded))
        return padded;
    // In a test write on media other than CD, a close the drive refuses is later reported as
    // Success. On CD a refusal remains an error, though the test bit is set in the page there too.
    bool testOnOther = (flags & 0x4) != 0 && !cd;
    bool mountRainier = mediaValue14 == 2;
    // On these discs closing means ending the background format. If none is running or waiting to
    // be resumed there is nothing to end, and the flush status is the answer.
    if (mountRainier || (mediaType & kDvdPlusRw) != 0) {
        if (discInformationValid == 0)
            ReadDiscInformation(false);
        uint32_t background = discInformationValid != 0 ? discInformation[7] & 3 : 0;
        if (!(discInformationValid != 0 && (background == 2 || (background == 1 && IsOverwriteMedium()))))
            return flush;
        if ((mediaType & kDvdPlusRw) != 0 && bookTypeToApply != 0)
            SetBookType(bookTypeMode, bookType);
        EngineStatus close = Cmd::CloseTrackSession(device, 2, 0, true, 1);
        if (IsSuccess(close))
            close = WaitUntilReady(kBackgroundWaitSeconds, 0, 0, 0);
        return background == 1 ? QorStatus::Success : close;
    }
    if (!IsSuccess(flush))
        return flush;
    bool restricted = IsOverwriteMedium() && (IsDvdMinusRFamily() || (mediaType & kHdDvdRw) != 0);
    if (!restricted) {
        // Without the matching bit in mediaFlags2 no close is sent, and the call ends with the
        // successful flush.
        if (what == 1 && (mediaFlags2 & 0x4) == 0)
            return flush;
        if ((what == 2 || what == 3) && (mediaFlags2 & 0x2) == 0)
            return flush;
    }
    TrackEntry* e = nullptr;
    if ((what == 2 || what == 3) && !restricted) {
        if (cd) {
            // A session beyond the last one in the table has nothing to close, which counts as
            // success.
            if (tracks.empty() || number > tracks.back().session)
                return QorStatus::Success;
            size_t i = tracks.size();
            // Finds the last track of the wanted session by walking back from the end. With tracks
            // in sessions 1, 1, 2, 2 and number 1, i goes from 4 to 2, which is tracks[1]. It
            // stops at 1, so the index below stays valid.
            while (i > 1 && tracks[i - 1].session > number)
                --i;
            TrackEntry& candidate = tracks[i - 1];
            // A track is also blank when its next writable address is still its start, meaning
            // nothing has been written to it.
            bool blank = (candidate.flags & TrackFlag::Blank) != 0 ||
                         ((candidate.flags & TrackFlag::NextWritableValid) != 0 && candidate.nextWritable == candidate.Start());
            if (blank && i > 1 && tracks[i - 2].session == candidate.session) {
                // A blank track at the end of the session has no useful data mode, so the track
                // before it describes the session. If track 4 is blank, e becomes tracks[2] and
                // number becomes 3.
                e = &tracks[i - 2];
                number = uint32_t(i - 1);
            } else if (i == tracks.size() && discInformationValid != 0 && ((discInformation[2] >> 2) & 3) == 1) {
                e = &candidate;
                number = uint32_t(i);
            } else {
                return QorStatus::Success;
            }
        }
    } else {
        // The planned entry is preferred to the table entry. Number 0 falls back to the first
        // track, or to a null entry when the table is empty, which is why e is tested before each
        // use below.
        e = PlannedEntry(number);
        if (e == nullptr) {
            if (number > tracks.size())
                return SetLastEngineStatus(QorStatus::InvalidParameter, kOpClose, 1);
            e = tracks.empty() ? nullptr : &tracks[number == 0 ? 0 : number - 1];
        }
    }

    if ((what == 2 || what == 3) && number == 1 && bookTypeToApply != 0 &&
        (mediaType & (MediaKind::DvdPlusR | kDvdPlusRw)) != 0)
        SetBookType(bookTypeMode, bookType); // a drive that takes none of the families still closes

    uint8_t first[kPageBytes] = {};
    bool pageChanged = false;
    // If the page can't be read, the close is still sent with the parameters the drive already
    // has, and nothing is restored afterwards.
    if ((mediaType & (MediaKind::DvdPlusR | kBdR)) == 0) {
        EngineStatus s = Cmd::ModeSense10(device, 5, first, kPageBytes, 1);
        if (IsSuccess(s)) {
            // These two bytes are the mode data length, which is reserved when the page is sent
            // back to the drive.
            first[0] = 0;
            first[1] = 0;
            int32_t at = FindModePage(first, kPageBytes);
            // The code below reaches page[15], so the whole 16 bytes must fit. A page found at
            // offset 8 needs a buffer of at least 24 bytes.
            if (at >= 0 && uint32_t(at) + 16 <= kPageBytes) {
                // This edits the copy that is restored at the end as well, since second is made
                // from it afterwards. Write type 1, track at once, is therefore not put back on
                // media other than CD.
                if (!cd && ((first[at + 2] & 0x0F) == 1 || restrictedOverwrite != 0))
                    first[at + 2] &= 0xF0;
                uint8_t second[kPageBytes];
                std::memcpy(second, first, kPageBytes);
                uint8_t* page = second + at;
                // The top two bits say whether another session may follow. With 0xC5 in the byte,
                // a final close makes it 0x05, and a track or session close keeps 0xC5.
                page[3] = uint8_t((page[3] & 0x3F) | (what == 3 ? 0 : 0xC0));
                if ((flags & 0x4) != 0)
                    page[2] |= 0x10;
                else
                    page[2] &= uint8_t(~0x10);
                // Data block type 8 is Mode 1 with 2048 bytes. It is the starting value;
                // SetCdDataForm gets the track's own data mode further down.
                page[4] = uint8_t((page[4] & 0xF0) | 8);
                page[3] &= uint8_t(~0x20);
                if (cd) {
                    page[2] = uint8_t((page[2] & 0xF0) | 1);
                    page[4] &= 0x7F;
                    page[14] = 0;
                    // The audio pause length is 150 blocks, two seconds at 75 blocks a second.
                    page[15] = 150;
                    if ((mediaType & MediaKind::DdcdFamily) != 0) {
                        page[3] |= 0x12;
                        page[4] = uint8_t((page[4] & 0xF0) | 10);
                        page[8] = 0x20;
                    } else if (e != nullptr) {
                        page[3] |= 0x02;
                        if (e->dataMode != DataMode::Audio)
                            page[3] |= 0x04;
                        else
                            page[3] &= uint8_t(~0x04);
                        // Clears the bit that marks the link size as valid, along with the link
                        // size itself.
                        page[2] &= uint8_t(~0x20);
                        page[5] = 0;
                        // Packet tracks replace the track-at-once type set above with write type
                        // 0. Fixed packets also set bit 0x20, while variable ones have their
                        // packet size zeroed.
                        if (e->writeType == WriteType::FixedPackets) {
                            page[3] |= 0x21;
                            page[2] &= 0xF0;
                        } else if (e->writeType == WriteType::VariablePackets) {
                            page[3] |= 0x01;
                            page[10] = page[11] = page[12] = page[13] = 0;
                            page[2] &= 0xF0;
                        }
                        // On CD, number is a track number by now, even when a session was asked
                        // for.
                        SetCdDataForm(number, e->dataMode, page);
                    }
                } else {
                    page[2] &= 0xF0;
                    auto isJump = [](const TrackEntry* t) { return t != nullptr && t->writeType == WriteType::LayerJump; };
                    const TrackEntry* lastTable = tracks.empty() ? nullptr : &tracks.back();
                    const TrackEntry* beforeLast = tracks.size() >= 2 ? &tracks[tracks.size() - 2] : nullptr;
                    // Layer-jump recording needs write type 4. An incomplete track at the end may
                    // not carry that type itself, so the one before it is consulted too.
                    if (isJump(e) || isJump(lastTable) ||
                        (lastTable != nullptr && (lastTable->flags & TrackFlag::Incomplete) != 0 && isJump(beforeLast)))
                        page[2] |= 4;
                }
                // If the page can't be stored, no close is sent and there is nothing to put back.
                EngineStatus stored = StorePage(second);
                if (!IsSuccess(stored))
                    return stored;
                pageChanged = true;
            }
        }
    }
    // Every return after the page was changed has to call this first, or the drive keeps the
    // parameters made for the close.
    auto restorePage = [&]() {
        if (pageChanged)
            StorePage(first);
    };
    auto testSuccess = [&](EngineStatus s) { return testOnOther ? EngineStatus(QorStatus::Success) : s; };

    EngineStatus status = QorStatus::Success;
    // On restricted-overwrite media the same command is sent for a track, session or disc close,
    // and only while the entry still has the Reserved flag.
    if (restricted) {
        if ((flags & 0x2) == 0 && e != nullptr && (e->flags & TrackFlag::Reserved) != 0) {
            status = Cmd::CloseTrackSession(device, (flags & 0x10) != 0 ? 3 : 2, 1, true, 1);
            if (IsSuccess(status)) {
                e->flags &= ~TrackFlag::Reserved;
                status = WaitUntilReady(kCloseWaitSeconds, 0, 0, 1);
            }
        }
    } else if (what == 1) {
        if (e != nullptr && (e->flags & TrackFlag::Reserved) != 0) {
            // The last track with nothing written in it, whose next writable address is still its
            // start, can't be closed on its own.
            bool empty = (e->flags & TrackFlag::NextWritableValid) != 0 && e->nextWritable == e->Start() &&
                         number == tracks.size();
            if (empty) {
                restorePage();
                return SetLastEngineStatus(QorStatus::InvalidParameter, kOpClose, 2);
            }
            status = Cmd::CloseTrackSession(device, 1, uint16_t(number), true, 1);
            if (IsSuccess(status))
                status = WaitUntilReady(kCloseWaitSeconds, 0, 0, 1);
            // A CD drive that refuses gets one more try with bit 0x02 of byte 3, the copy
            // permission, cleared in a freshly read page.
            if (!IsSuccess(status) && (mediaType & MediaKind::CdFamily) != 0 && pageChanged) {
                uint8_t again[kPageBytes];
                int32_t at = FindModePage(first, kPageBytes);
                Cmd::ModeSense10(device, 5, again, kPageBytes, 1);
                if (at >= 0) {
                    again[at + 3] &= uint8_t(~0x02);
                    StorePage(again);
                }
                status = Cmd::CloseTrackSession(device, 1, uint16_t(number), true, 1);
                if (IsSuccess(status))
                    status = WaitUntilReady(kCloseWaitSeconds, 0, 0, 1);
            }
            // The flag is cleared before a test write turns a refusal into Success, so it
            // disappears only after a close that really worked.
            if (IsSuccess(status))
                e->flags &= ~TrackFlag::Reserved;
            status = testSuccess(status);
        }
        discInformationValid = 0;
        // Reloads this track and the one after it: for track 3 these are indexes 2 and 3. If that
        // fails, the whole table is marked for refresh.
        if (number >= 1 && !ReloadTracks(number - 1, number, false))
            needsRefresh = 1;
        if (IsSuccess(status))
            FinaliseIfComplete(true);
    } else {
        if (discInformationValid == 0)
            ReadDiscInformation(false);
        // A complete last session (3) on a finalised disc (2) leaves nothing to close. A status
        // byte of 0x0E gives exactly these two values.
        bool done = discInformationValid != 0 && ((discInformation[2] >> 2) & 3) == 3 && (discInformation[2] & 3) == 2;
        if (!done) {
            if (tracks.size() > 1) {
                // A session whose only track is the empty one after the last session.
                const TrackEntry& last = tracks.back();
                bool open = (last.flags & (TrackFlag::Incomplete | TrackFlag::NextWritableValid)) != 0;
                if (open && last.nextWritable == last.Start() && tracks[tracks.size() - 2].session != last.session) {
                    restorePage();
                    return SetLastEngineStatus(QorStatus::InvalidParameter, kOpClose, 3);
                }
            }
            bool plusFinal = what == 3 && (mediaType & (MediaKind::DvdPlusR | kBdR | kHdDvdR)) != 0;
            if (plusFinal) {
                // Function 5 is used only for DVD+R without flag 0x2; the other final closes in
                // this branch use 6.
                uint8_t function = ((flags & 0x2) != 0 || (mediaType & (kBdR | kHdDvdR)) != 0) ? 6 : 5;
                status = Cmd::CloseTrackSession(device, function, 0, true, 1);
            } else if ((mediaType & MediaKind::DvdPlusR) != 0 && layers.size() >= 2) {
                // Function 4 is tried first on DVD+R with two layers, and 2 is the fallback when
                // the drive refuses it. Flag 0x2 or 0x8 goes straight to 2.
                if ((flags & 0xA) != 0) {
                    status = Cmd::CloseTrackSession(device, 2, 0, true, 1);
                } else {
                    status = Cmd::CloseTrackSession(device, 4, 0, true, 1);
                    if (!IsSuccess(status))
                        status = Cmd::CloseTrackSession(device, 2, 0, true, 1);
                }
            } else {
                // The remapping addresses must reach the drive before the session is closed, so a
                // failure to send them stops the close.
                if ((mediaType & (MediaKind::DvdPlusR | kBdR | kHdDvdR)) == 0)
                    status = SendRemappingAddresses(number);
                if (IsSuccess(status)) {
                    uint32_t model = opticalDevice != nullptr ? opticalDevice->driveModel : 0;
                    bool immediate = !(cd && model == 1900);
                    status = Cmd::CloseTrackSession(device, 2, 0, immediate, 1);
                }
            }
            if (IsSuccess(status))
                status = WaitUntilReady(kCloseWaitSeconds, 0, 0, 1);
            status = testSuccess(status);
            // Set after a failed close too, since the drive may have changed the disc before it
            // gave up.
            needsRefresh = 1;
        }
    }
    restorePage();
    (void)kDvdPlusRDl;
    (void)kDvdRw;
    return status;
}

// Sends up to four anchor addresses for a layer-jump session and returns Success without a command
// for any other disc. CloseSectionWith calls it just before it closes the session.
EngineStatus Optical::SendRemappingAddresses(uint32_t session)
{
    // The last track with a write type decides whether this is a layer-jump disc.
    const TrackEntry* last = nullptr;
    for (size_t i = tracks.size(); i > 0; --i) {
        const TrackEntry& t = tracks[i - 1];
        if (t.writeType == WriteType::None)
            continue;
        if (i == tracks.size() && tracks.size() > 2 && t.writeType == WriteType::None)
            continue;
        last = &t;
        break;
    }
    // A layer-jump write that is still open overrides what the table says.
    if (writeTrack != nullptr && writeTrack->writeType == WriteType::LayerJump)
        last = writeTrack;
    if (last == nullptr || last->writeType != WriteType::LayerJump)
        return QorStatus::Success;
    const TrackEntry* t = nullptr;
    // Takes the first track of the session. Session 0 matches the first entry, and an unknown
    // session falls back to it.
    for (const TrackEntry& entry : tracks)
        if (entry.session == session || (session == 0 && t == nullptr)) {
            t = &entry;
            break;
        }
    if (t == nullptr)
        t = &tracks.front();
    uint32_t lastRecorded = t->lastRecorded;
    if (writeTrack != nullptr && writeTrackNumber >= 1 && writeTrackNumber <= tracks.size() &&
        &tracks[writeTrackNumber - 1] == t)
        lastRecorded = writeTrack->lastRecorded;
    uint32_t lastStart = t->extentStart[t->Extents() - 1];
    for (uint32_t anchor = 1; anchor <= 4; ++anchor) {
        uint32_t address = layerJumpAddresses[anchor - 1];
        // Each stored address has three meanings: 0xFFFFFFFF leaves the anchor out, 0 asks for a
        // computed default, and anything else is sent as it is.
        if (address == 0xFFFFFFFF)
            continue;
        if (address == 0) {
            // Defaults 3 and 4 count back from the last recorded block, which must end a group of
            // 16. For 4863 they are 4592 and 4848, provided they don't fall before the last
            // extent. Defaults 1 and 2 lie 16 and 256 blocks after the start and need 32 and 272
            // blocks in the first extent.
            bool ends = (lastRecorded & 0xF) == 0xF;
            switch (anchor) {
            case 1: address = t->extentLength[0] >= 32 ? t->Start() + 16 : 0; break;
            case 2: address = t->extentLength[0] >= 272 ? t->Start() + 256 : 0; break;
            case 3: address = ends && lastRecorded >= 272 && lastRecorded - 272 >= lastStart ? lastRecorded - 271 : 0; break;
            default: address = ends && lastRecorded >= 16 && lastRecorded - 16 >= lastStart ? lastRecorded - 15 : 0; break;
            }
            if (address == 0)
                continue;
        }
        uint8_t data[12] = {};
        // The length counts the bytes after the two-byte length field itself: 12 less 2. The
        // address follows at byte 8, high byte first.
        data[1] = 10;
        data[7] = uint8_t(anchor);
        data[8] = uint8_t(address >> 24);
        data[9] = uint8_t(address >> 16);
        data[10] = uint8_t(address >> 8);
        data[11] = uint8_t(address);
        EngineStatus s = Cmd::SendDiscStructure(device, 0x24, sizeof data, data, 0, 1);
        if (!IsSuccess(s))
            return s;
    }
    return QorStatus::Success;
}

EngineStatus Optical::ReserveTrack(const uint64_t* words)
{
    return ReserveTrackWith(uint32_t(words[0]), uint32_t(words[1]));
}

// Reserves in two ways: by size in the free space at the end of the disc, or by an address inside
// an existing track.
EngineStatus Optical::ReserveTrackWith(uint32_t number, uint32_t size)
{
    if (needsRefresh != 0) {
        WaitWithoutLimit();
        RefreshMedia(0);
    }
    uint32_t count = uint32_t(tracks.size());
    bool testOnOther = testWrite != 0 && !IsCdOrDdcd();
    // With 3 tracks, 0 and 4 reserve by size, and so does 3 if that track is incomplete. 1 and 2
    // reserve by address, and 5 is rejected at the end.
    bool plain = number == count + 1 || number == 0 ||
                 (number == count && count != 0 && (tracks.back().flags & TrackFlag::Incomplete) != 0);
    if (plain) {
        // OpenCdTrackAtOnce is run with the last track lent to writeTrack. The three resets
        // afterwards keep FlushWrite and the closes from taking it for a write in progress. An
        // open write is left alone.
        if (IsCdOrDdcd() && writeTrack == nullptr && count != 0) {
            writeTrack = &tracks.back();
            writeTrackNumber = count;
            OpenCdTrackAtOnce(true);
            writeTrack = nullptr;
            writeTrackNumber = 0;
            writeState = 0;
            StoreWriteParameters();
        }
        EngineStatus status = Cmd::ReserveTrackSize(device, size, 1);
        if (IsSuccess(status))
            status = WaitWithoutLimit();
        discInformationValid = 0;
        // This case is tested before the test-write rule, so a test write does not hide it.
        if (!IsSuccess(status) && (mediaType & 0x100) != 0 && count == 1 && tracks[0].writeType == WriteType::None)
            status = SetLastEngineStatus(QorStatus::DeviceState5, kOpReserve, 1);
        else if (!IsSuccess(status) && testOnOther)
            status = QorStatus::Success;
        if (IsSuccess(status)) {
            // Reading starts at the second-to-last known track, since the reservation changes the
            // end of the table. With 5 tracks that is index 3, track 4.
            uint32_t from = count >= 2 ? count - 2 : 0;
            if (ReloadTracks(from, 0xFFFFFFFF, false))
                return status;
        }
        DropCachedTrack(number);
        needsRefresh = 1;
        return status;
    }
    // Number is at least 1 here because 0 took the branch above. The size is an offset from the
    // track's start: 500 in a track starting at 1000 gives address 1500.
    if (number <= count) {
        EngineStatus status = Cmd::ReserveTrackAddress(device, tracks[number - 1].Start() + size, 1);
        if (IsSuccess(status))
            status = WaitWithoutLimit();
        discInformationValid = 0;
        if (!IsSuccess(status)) {
            needsRefresh = 1;
            return status;
        }
        // Starts one track before the one that changed, so for track 3 the reload begins at index
        // 1.
        if (!ReloadTracks(number >= 2 ? number - 2 : 0, 0xFFFFFFFF, false))
            needsRefresh = 1;
        return status;
    }
    return SetLastEngineStatus(QorStatus::InvalidParameter, kOpReserve, 2);
}
