// Writing into the extents of ".gi" tracks: the chain of extent records of a track, its walk,
// its cut, new and split extents, and the window over a block kept in an extent.
#include "core/Utilities.h"
#include "engine/Engine.h"
#include "engine/PropertyCopy.h"
#include "engine/cdtext/CdTextPacks.h"
#include "core/CommonFile.h"
#include "imagefiles/GiBytes.h"
#include "imagefiles/GiDataInternal.h"
#include "imagefiles/GiFile.h"
#include "imagefiles/GiRecordSizes.h"
#include "imagefiles/ImageNames.h"
#include "imagefiles/QorFile.h"
#include "platform/Text.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

using namespace gibytes;
using namespace girecord;
using namespace gidata;

bool GiFile::LoadChain(const TrackCopy& track, std::vector<ExtentCopy>& chain)
{
    KeepRecordsCurrent();
    chain.clear();
    if (track.tag != GiTag::TrackExtents)
        return true;
    return WalkChain(Get32(track.data, 90), Le64(track.data.data() + 94), chain);
}

bool GiFile::WalkChain(uint32_t count, uint64_t next, std::vector<ExtentCopy>& chain)
{
    chain.clear();
    // The chain ends at the record's count and at as many links as the file can hold, so a link
    // back into the chain cannot make the walk endless.
    const uint64_t links = std::min<uint64_t>(count, usedEnd / kExtentRecord);
    for (uint64_t i = 0; i < links && next != 0; ++i) {
        if (next > usedEnd || usedEnd - next < kExtentRecord)
            return false;
        uint8_t bytes[kExtentRecord];
        uint32_t got = 0;
        if (!file.ReadAt(next, bytes, kExtentRecord, got) || got != kExtentRecord || Le32(bytes) != GiTag::Extent)
            return false;
        ExtentCopy e;
        e.position = next;
        e.length = Le64(bytes + 4);
        if (e.length < kExtentData || e.length > usedEnd - next - kGiEnvelopeBytes)
            return false;
        e.next = Le64(bytes + 12);
        e.first = Le32(bytes + 20);
        e.count = Le32(bytes + 24);
        e.nameRecord = Le64(bytes + 28);
        e.offset = Le64(bytes + 36);
        chain.push_back(e);
        next = e.next;
    }
    return true;
}

bool GiFile::CutChain(TrackCopy& track, uint32_t end)
{
    std::vector<ExtentCopy> chain;
    if (!LoadChain(track, chain))
        return false;
    for (size_t i = 0; i < chain.size(); ++i) {
        ExtentCopy& e = chain[i];
        if (uint64_t(e.first) + e.count < end && e.next != 0 && i + 1 < chain.size())
            continue;
        if (e.first < end && uint64_t(e.first) + e.count > end && e.nameRecord == 0)
            e.count = end - e.first;
        e.next = 0;
        Set32(track.data, 90, uint32_t(i + 1));
        return StoreExtent(e);
    }
    return true;
}

bool GiFile::StoreExtent(const ExtentCopy& e)
{
    KeepRecordsCurrent();
    uint8_t bytes[kExtentRecord] = {};
    Put32(bytes, GiTag::Extent);
    Put64(bytes + 4, e.length);
    Put64(bytes + 12, e.next);
    Put32(bytes + 20, e.first);
    Put32(bytes + 24, e.count);
    Put64(bytes + 28, e.nameRecord);
    Put64(bytes + 36, e.offset);
    if (!file.WriteAt(e.position, bytes, kExtentRecord))
        return false;
    usedEnd = std::max(usedEnd, e.position + kGiEnvelopeBytes + e.length);
    return true;
}

bool GiFile::AppendExtent(ExtentCopy& e)
{
    KeepRecordsCurrent();
    e.position = usedEnd;
    e.length = kExtentData;
    return StoreExtent(e) && WriteHeader();
}

bool GiFile::AddTrackRange(TrackCopy& track, uint32_t first, uint32_t count)
{
    std::vector<ExtentCopy> chain;
    if (!LoadChain(track, chain))
        return false;
    ExtentCopy e;
    e.first = first;
    e.count = count;
    if (!AppendExtent(e))
        return false;
    if (chain.empty()) {
        Put64(track.data.data() + 94, e.position);
    } else {
        chain.back().next = e.position;
        if (!StoreExtent(chain.back()))
            return false;
    }
    Set32(track.data, 90, uint32_t(chain.size() + 1));
    return true;
}

bool GiFile::SplitExtentTail(size_t at, uint32_t k, ExtentCopy& tail)
{
    TrackCopy& track = window.record;
    ExtentCopy& old = window.chain[at];
    tail.first = uint32_t(uint64_t(old.first) + old.count - k);
    tail.count = k;
    tail.next = old.next;
    old.count -= k;
    if (!AppendExtent(tail))
        return false;
    Set32(track.data, 90, Get32(track.data, 90) + 1);
    old.next = tail.position;
    return StoreExtent(old);
}

bool GiFile::SplitExtentHead(size_t at, uint32_t k)
{
    TrackCopy& track = window.record;
    std::vector<ExtentCopy>& chain = window.chain;
    ExtentCopy& old = chain[at];
    ExtentCopy head;
    head.first = uint32_t(uint64_t(old.first) + old.count - k);
    head.count = k;
    head.next = old.position;
    if (!AppendExtent(head))
        return false;
    Set32(track.data, 90, Get32(track.data, 90) + 1);
    old.first += 16;
    old.count -= k + 32;
    old.next = 0;
    if (!StoreExtent(old))
        return false;
    if (at == 0) {
        Put64(track.data.data() + 94, head.position);
    } else {
        chain[at - 1].next = head.position;
        if (!StoreExtent(chain[at - 1]))
            return false;
    }
    if (!UpdateTrackRecord(track))
        return false;
    const ExtentCopy kept = old;
    chain.resize(at);
    chain.push_back(head);
    chain.push_back(kept);
    return true;
}

EngineStatus GiFile::WindowExtents(const TrackEntry& entry, uint32_t block, uint32_t count, bool writing)
{
    Window& w = window;
    TrackCopy& track = w.record;
    std::vector<ExtentCopy>& chain = w.chain;
    const uint32_t bs = w.blockSize;
    if (!LoadChain(track, chain))
        return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 10);
    auto holds = [&](const ExtentCopy& e) { return e.first <= block && uint64_t(block) < uint64_t(e.first) + e.count; };
    // The file of an extent's blocks: the image for its own name record, else the part file named.
    auto storage = [&](const ExtentCopy& e, std::string& path) -> bool {
        path.clear();
        if (ownNameRecord != 0 && e.nameRecord == ownNameRecord)
            return true;
        path = PartFromNameRecord(e.nameRecord);
        return !path.empty();
    };
    auto use = [&](size_t i, const std::string& path, uint32_t room) -> EngineStatus {
        const ExtentCopy& e = chain[i];
        w.inImage = path.empty();
        if (!w.inImage && !OpenPartFile(path, writing))
            return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 13);
        w.extent = i;
        w.first = e.first;
        w.stored = e.count;
        w.room = room;
        w.offset = e.offset;
        return QorStatus::Success;
    };
    size_t at = Window::kNone;
    for (size_t i = 0; i < chain.size() && at == Window::kNone; ++i)
        if (holds(chain[i]))
            at = i;
    std::string path;
    if (!writing) {
        if (at == Window::kNone)
            return SetLastEngineStatus(QorStatus::InvalidParameter, kOpLocate, 11);
        const ExtentCopy& e = chain[at];
        if (e.nameRecord == 0) {
            // Unwritten room reads as zeros only on a reserved track.
            if ((Get32(track.data, track.TrailerAt() + 24) & 0x20) == 0)
                return SetLastEngineStatus(QorStatus::InvalidParameter, kOpLocate, 12);
            w.extent = at;
            w.first = e.first;
            w.gap = e.count;
            return QorStatus::Success;
        }
        if (!storage(e, path))
            return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 13);
        return use(at, path, 0);
    }
    if (at != Window::kNone && chain[at].nameRecord != 0) {
        const ExtentCopy& e = chain[at];
        if (!storage(e, path))
            return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 13);
        // Blocks are written over in place only where the file holds them: an offset from the
        // record never makes a file grow elsewhere.
        uint64_t held = 0;
        if (path.empty())
            held = usedEnd;
        else if (!PartFileSize(path, held))
            held = 0;
        if (e.offset > held || uint64_t(e.count) * bs > held - e.offset)
            return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 19);
        return use(at, path, 0);
    }
    // A write at the start of a later index that lies inside the unwritten room gives the
    // index's blocks an extent of their own. Only the chain's last extent is split so: the room
    // it keeps before the index then ends the chain, and no extent behind it is cut off.
    if (at != Window::kNone && w.index >= 1 && w.index < entry.Extents() && block == entry.extentStart[w.index]) {
        const ExtentCopy& e = chain[at];
        const uint64_t end = uint64_t(e.first) + e.count;
        if (e.next == 0 && at + 1 == chain.size() && uint64_t(block) >= uint64_t(e.first) + 32 &&
            uint64_t(block) + entry.extentLength[w.index] <= end && !SplitExtentHead(at, uint32_t(end - block)))
            return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 23);
    }
    const uint32_t limit = PartBlocks(bs);
    // What the unwritten extent holding the block has from there; without one, the index.
    const uint64_t open = at != Window::kNone ? uint64_t(chain[at].first) + chain[at].count - block
                                              : uint64_t(std::max(w.indexEnd, block + count)) - block;
    // A written extent that ends at the block and can still grow takes the blocks.
    for (size_t i = 0; i < chain.size(); ++i) {
        const ExtentCopy& g = chain[i];
        if (g.nameRecord == 0 || uint64_t(g.first) + g.count != block)
            continue;
        if (at != Window::kNone && at != i + 1)
            continue;
        if (!storage(g, path))
            continue;
        uint64_t room = 0;
        if (path.empty()) {
            if (g.position + kGiEnvelopeBytes + g.length != usedEnd || g.offset != g.position + kExtentRecord)
                continue;
            room = open;
        } else {
            uint64_t size = 0;
            if (!PartFileSize(path, size) || size != g.offset + uint64_t(g.count) * bs || size / bs >= limit)
                continue;
            room = std::min<uint64_t>(limit - size / bs, open);
        }
        w.follower = at;
        return use(i, path, uint32_t(room));
    }

    // A new written extent begins at the block: the unwritten one that holds it keeps the blocks
    // before it and the blocks after it follow in a record of their own.
    ExtentCopy made;
    made.first = block;
    uint64_t partOffset = 0;
    uint64_t room = open;
    path.clear();
    if (ownNameRecord == 0) {
        const std::string stem = PartStem(ImagePathText());
        uint32_t number = lastPartNumber == 0 ? 1 : lastPartNumber;
        path = ChoosePartName(stem, 0, number, true, (file.accessMode != 3), file.RefusesLinks());
        if (path.empty())
            return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 14);
        uint64_t size = 0;
        {
            PartFile part{file.RefusesLinks()};
            if (!part.Open(path, true))
                return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 14);
            size = part.Size();
        }
        if (size / bs >= limit) {
            path = ChoosePartName(stem, 0, number + 1, false, (file.accessMode != 3), file.RefusesLinks());
            if (path.empty())
                return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 15);
            size = 0;
        }
        std::string digits = path.substr(stem.size() + 2);
        lastPartNumber = uint32_t(std::strtoul(digits.c_str(), nullptr, 10));
        partOffset = size;
        room = std::min<uint64_t>(room, limit - size / bs);
        // The name record of the part file: an existing one of that name, or a new one.
        const std::string name = imagenames::NameOf(path);
        uint64_t position = kGiHeaderBytes;
        made.nameRecord = 0;
        while (position <= usedEnd && usedEnd - position >= kGiEnvelopeBytes) {
            uint8_t envelope[kGiEnvelopeBytes];
            uint32_t got = 0;
            if (!file.ReadAt(position, envelope, kGiEnvelopeBytes, got) || got != kGiEnvelopeBytes)
                break;
            const uint64_t length = Le64(envelope + 4);
            if (length > usedEnd - position - kGiEnvelopeBytes)
                break;
            if (Le32(envelope) == GiTag::PartName) {
                const std::string named = PartFromNameRecord(position);
                if (!named.empty() && imagenames::SameNameIgnoringCase(imagenames::NameOf(named), name)) {
                    made.nameRecord = position;
                    break;
                }
            }
            position += kGiEnvelopeBytes + length;
        }
        if (made.nameRecord == 0) {
            made.nameRecord = usedEnd;
            if (!Append(GiTag::PartName, NameRecordData(name)) || !WriteHeader())
                return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 16);
        }
        if (!WriteDiscRecord())
            return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 16);
    }
    size_t follower = Window::kNone;
    ExtentCopy rest;
    bool appendRest = false;
    if (at != Window::kNone) {
        ExtentCopy& e = chain[at];
        if (e.first == block) {
            follower = at; // it stays where it is and moves its first block on
        } else {
            appendRest = true;
            if (!SplitExtentTail(at, uint32_t(uint64_t(e.first) + e.count - block), rest))
                return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 17);
        }
    }
    // The new extent is appended last, so that blocks kept inside it can grow with it.
    made.next = appendRest ? rest.position : (follower != Window::kNone ? chain[follower].position : 0);
    if (!AppendExtent(made))
        return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 17);
    if (ownNameRecord != 0) {
        made.nameRecord = ownNameRecord;
        made.offset = made.position + kExtentRecord;
    } else {
        made.offset = partOffset;
    }
    if (!StoreExtent(made))
        return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 17);
    Set32(track.data, 90, Get32(track.data, 90) + 1);
    // Link it in: behind the extent that held the block, in front of the one it begins, or at
    // the end of the chain.
    if (appendRest) {
        chain[at].next = made.position;
        if (!StoreExtent(chain[at]))
            return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 18);
    } else if (follower != Window::kNone) {
        if (at == 0) {
            Put64(track.data.data() + 94, made.position);
        } else {
            chain[at - 1].next = made.position;
            if (!StoreExtent(chain[at - 1]))
                return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 18);
        }
    } else if (chain.empty()) {
        Put64(track.data.data() + 94, made.position);
    } else {
        chain.back().next = made.position;
        if (!StoreExtent(chain.back()))
            return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 18);
    }
    // The track record counts and links the new extents at once.
    if (!UpdateTrackRecord(track))
        return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 18);
    chain.push_back(made);
    const size_t grown = chain.size() - 1;
    if (appendRest) {
        chain.push_back(rest);
        follower = chain.size() - 1;
    }
    w.follower = follower;
    return use(grown, path, uint32_t(room));
}
