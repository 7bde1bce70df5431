// The track table, the planned-track window and the write cursor of a medium.
#include "engine/QorMedia.h"

namespace {

bool Qualifies(const TrackEntry& entry, uint32_t writeType)
{
    return (entry.flags & TrackFlag::Appendable) != 0 &&
           (entry.writeType == writeType || entry.writeType == WriteType::None);
}

} // namespace

void QorMedia::ResizeTrackTable(uint32_t count)
{
    bool cursorInTable = writeTrack != nullptr && !tracks.empty() && writeTrack >= tracks.data() &&
                         writeTrack < tracks.data() + tracks.size();
    uint32_t cursorNumber = cursorInTable ? uint32_t(writeTrack - tracks.data()) + 1 : 0;
    if (count == tracks.size()) {
        for (TrackEntry& entry : tracks)
            entry = TrackEntry{};
    } else {
        std::vector<TrackEntry>().swap(tracks);
        try {
            tracks.resize(count);
        } catch (const std::bad_alloc&) {
            tracks.clear();
        }
    }
    if (cursorInTable) {
        // A cursor on an entry the new table no longer has would point at freed memory.
        if (cursorNumber <= tracks.size()) {
            writeTrack = &tracks[cursorNumber - 1];
        } else {
            writeTrack = nullptr;
            writeTrackNumber = 0;
        }
    }
    if (!tracks.empty())
        tableValid = 1;
}

void QorMedia::ResizeLayerTable(uint32_t count)
{
    try {
        layers.assign(count, LayerEntry{});
    } catch (const std::bad_alloc&) {
        layers.clear();
    }
}

void QorMedia::ResizeSpeedTable(uint32_t count)
{
    try {
        speeds.assign(count, 0);
    } catch (const std::bad_alloc&) {
        speeds.clear();
    }
}

TrackEntry* QorMedia::PlannedEntry(uint32_t trackNumber) const
{
    if (firstPlanned == kNoPlannedTrack || trackNumber < firstPlanned)
        return nullptr;
    uint32_t position = trackNumber - firstPlanned;
    if (position >= plannedCount || position >= planned.size())
        return nullptr;
    return planned[position].get();
}

TrackEntry* QorMedia::LookupTrackEntry(uint32_t trackNumber)
{
    if (TrackEntry* entry = PlannedEntry(trackNumber))
        return entry;
    if (trackNumber == 0 || trackNumber > tracks.size())
        return nullptr;
    return &tracks[trackNumber - 1];
}

void QorMedia::DropCachedTrack(uint32_t trackNumber)
{
    TrackEntry* entry = PlannedEntry(trackNumber);
    if (entry == nullptr)
        return;
    if (writeTrack == entry) {
        writeTrack = nullptr;
        writeTrackNumber = 0;
    }
    planned[trackNumber - firstPlanned].reset();
    if (trackNumber == firstPlanned) {
        planned.erase(planned.begin());
        planned.emplace_back();
        ++firstPlanned;
        --plannedCount;
    }
}

void QorMedia::FreePlannedWindow()
{
    for (const auto& entry : planned) {
        if (entry != nullptr && writeTrack == entry.get()) {
            writeTrack = nullptr;
            writeTrackNumber = 0;
        }
    }
    planned.clear();
    firstPlanned = kNoPlannedTrack;
    plannedCount = 0;
}

void QorMedia::SelectWriteTrack(uint32_t writeType)
{
    writeTrack = nullptr;
    writeTrackNumber = 0;
    for (uint32_t i = 0; i < plannedCount && i < planned.size(); ++i) {
        if (planned[i] != nullptr && Qualifies(*planned[i], writeType)) {
            writeTrack = planned[i].get();
            writeTrackNumber = firstPlanned + i;
            break;
        }
    }
    for (uint32_t i = uint32_t(tracks.size()); writeTrack == nullptr && i > 0; --i) {
        if (Qualifies(tracks[i - 1], writeType)) {
            writeTrack = &tracks[i - 1];
            writeTrackNumber = i;
        }
    }
    if (writeTrack != nullptr)
        writeTrack->currentExtent = 0;
}

EngineStatus QorMedia::ComputePlannedAddresses(uint32_t writeType)
{
    if (firstPlanned == kNoPlannedTrack || writeTrackNumber < firstPlanned)
        return QorStatus::Success;
    uint32_t from = writeTrackNumber - firstPlanned;
    if (from >= plannedCount)
        return QorStatus::Success;
    bool cd = IsCdOrDdcd();
    for (uint32_t i = from; i < plannedCount; ++i) {
        TrackEntry* entry = i < planned.size() ? planned[i].get() : nullptr;
        if (entry == nullptr)
            return SetLastEngineStatus(QorStatus::InvalidSequence, QorOp::OpenWrite, 4);
        uint32_t number = firstPlanned + i;
        if (i == from) {
            if (number > tracks.size())
                return SetLastEngineStatus(QorStatus::InternalError, QorOp::OpenWrite, 5);
            const TrackEntry& disc = tracks[number - 1];
            if (cd) {
                bool earlierInSession;
                if (i == 0) {
                    const TrackEntry* before = number >= 2 ? &tracks[number - 2] : nullptr;
                    earlierInSession = before != nullptr && before->session == disc.session;
                } else {
                    const TrackEntry* before = planned[i - 1].get();
                    earlierInSession = before != nullptr && before->session == disc.session;
                }
                if (!earlierInSession && !(writeType == WriteType::SessionAtOnce && entry->pregap >= 150))
                    entry->pregap = 150;
            } else {
                entry->pregap = 0;
            }
            entry->nextWritable = disc.nextWritable;
            entry->session = disc.session;
        } else {
            const TrackEntry& previous = *planned[i - 1];
            entry->nextWritable = previous.Start() + previous.extentLength[0] + previous.postgap;
            entry->session = previous.session;
            // Gaps belong to CD layouts; a DVD track follows its predecessor directly.
            if (!cd)
                entry->pregap = 0;
        }
        entry->extentStart[0] = entry->nextWritable + entry->pregap;
    }
    return QorStatus::Success;
}
