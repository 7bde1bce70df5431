#include "streamfs/StreamFS_HDFileExtent.h"

#include "streams/StreamStatusException.h"
#include "core/Messages.h"
#include "core/TextConversion.h"
#include "core/TovinException.h"
#include "filesystem/HostEntryClass.h"
#include "filesystem/StreamTrace.h"
#include "filesystem/host/FileChannel_Win32.h"
#include "filesystem/host/FileSpec_Win32.h"
#include "platform/HostFiles.h"
#include "platform/HostLinks.h"
#include "streamfs/Editors/DirEntry.h"
#include "streamfs/ExtentList.h"
#include "streamfs/HostReadAhead.h"
#include "streams/universal_file_rt_stream.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace StreamFS {

namespace {

constexpr const char* kSource = "StreamFS_HDFileExtent";
constexpr uint64_t kRiffHeaderBytes = 44;
constexpr uint64_t kMode2Bytes = 2336;
// Sync and header of a raw sector, in front of the sub-header.
constexpr uint64_t kRawSectorHeaderBytes = 16;

[[noreturn]] void ThrowStatus(rt_stream& stream, const char* method, int32_t line)
{
    WriteStreamTraceLog((std::string("Exception thrown from ") + method).c_str(), kSource, line);
    throw MakeStreamStatusException(stream);
}

[[noreturn]] void ThrowCancel(const char* method, int32_t line)
{
    ThrowExceptionFrom(method, kSource, line, TovinException(Messages::VolOperationAborted), "User Cancel");
}

TovinException HostReadError(const std::string& path, const std::string& reason)
{
    TovinException error(Messages::VolFileReadError);
    error.SetDetail(FileSystem::HostEntryFailureText(path, reason));
    return error;
}

// What a Linux folder can hold as one name inside the target: a backslash is an ordinary byte.
bool IsSafeName(const std::u16string& name)
{
    if (name.empty() || name == u"." || name == u"..")
        return false;
    return name.find_first_of(std::u16string_view(u"/\0", 2)) == std::u16string::npos;
}

// Names from a mounted medium are outside input: none on the way from the root may lead out of
// the folder, or an existing folder outside it would be taken for the entry's parent.
void RequireNamesInside(const DirEntry* entry)
{
    for (const DirEntry* at = entry; at != nullptr && at->GetParent() != nullptr; at = at->GetParent())
        if (!IsSafeName(at->GetName()))
            ThrowExceptionFrom("MakeMe", kSource, __LINE__, TovinException(Messages::VolInvalidFile),
                               "Invalid file name");
}

} // namespace

// ---- FileExtent

FileExtent::FileExtent(uint64_t bytesPerSector, uint64_t offset, const SourceSectorInfo& layout, uint32_t startSector)
    : ContentExtent(startSector, bytesPerSector, 1), dataOffset(offset), info(layout)
{
    fixed = true;
    frozenSize = computeSize();
    sizeFrozen = true;
    // A start of 0 is no place of its own: the list chooses one.
    if (startSector == 0)
        fixed = false;
    const uint64_t givenDataSize = info.dataSize;
    setSize(computeSize());
    info.dataSize = givenDataSize;
}

std::string FileExtent::describe() const
{
    return "ContentExtent";
}

bool FileExtent::isRealtime() const
{
    return entry != nullptr && (entry->Flags & kEntryRealtime) != 0;
}

void FileExtent::setStart(uint32_t sector)
{
    if (entry != nullptr && entry->PrePad != 0)
        start = entry->PrePad + sector;
    else
        ContentExtent::setStart(sector);
}

void FileExtent::setSize(uint32_t sectors)
{
    size = sectors;
    info.dataSize = uint64_t(sectors) * bytesPerSector;
    frozenSize = computeSize();
    sizeFrozen = true;
}

uint32_t FileExtent::computeSize() const
{
    if (bytesPerSector == 0)
        return 0;
    const uint64_t sectors = (info.dataSize + bytesPerSector - 1) / bytesPerSector;
    return uint32_t(std::min<uint64_t>(sectors, 0xFFFFFFFFu));
}

namespace {
constexpr uint64_t kHostReadBytes = 1024 * 1024;
// A file read ahead is one piece of the write's reads.
static_assert(ReadAheadWindow::kLargestFile <= kHostReadBytes);
} // namespace

uint64_t FileExtent::ChunkBytes(uint64_t bytesPerSector)
{
    return bytesPerSector == kMode2Bytes ? 12 * kMode2Bytes : 65536;
}

void FileExtent::Progress(uint64_t sectors)
{
    if (owner != nullptr && sectors != 0)
        owner->advanceProgress(uint32_t(std::min<uint64_t>(sectors, 0xFFFFFFFFu)));
}

void FileExtent::PadToSector(rt_stream& out, bool skip)
{
    if (bytesPerSector == 0)
        return;
    const uint64_t position = out.GetWritePosition();
    const uint64_t pad = (bytesPerSector - position % bytesPerSector) % bytesPerSector;
    if (pad == 0)
        return;
    if (!skip && out.WriteZeros(pad) != 0)
        ThrowStatus(out, "FileExtent::PadToSector", __LINE__);
    Progress(1);
}

void FileExtent::WriteFillSectors(rt_stream& out, uint32_t count, bool skip)
{
    if (count != 0 && !skip) {
        // The Mode 2 sub-header, twice: file number, channel, submode, coding information.
        std::vector<uint8_t> sectors(size_t(count) * bytesPerSector, 0);
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t* sector = sectors.data() + size_t(i) * bytesPerSector;
            if (bytesPerSector < 8)
                break;
            if (info.noPadding != 0) {
                sector[2] = sector[6] = 0x20; // form 2
            } else {
                sector[0] = sector[4] = uint8_t(info.trackNumber);
                sector[2] = sector[6] = 0x60; // form 2, real-time
            }
        }
        // The list checks the stream's status after the extent.
        out.Write(sectors.data(), sectors.size());
    }
    Progress(count);
}

void FileExtent::SkipWritten(rt_stream& out, const char* method, int32_t line)
{
    const uint64_t bytes = uint64_t(getSize()) * bytesPerSector;
    if (bytes != 0 && out.SkipWrite(bytes) != 0)
        ThrowStatus(out, method, line);
    Progress(getSize());
}

void FileExtent::FinishWrite()
{
    setFixed(true);
    if (entry != nullptr)
        entry->Flags |= kEntryWritten;
}

void FileExtent::ClearIfoBits(uint8_t* buffer, uint64_t count, uint64_t done) const
{
    if (entry == nullptr || !entry->HasIfoCpbiOffsets())
        return;
    for (const uint32_t offset : *entry->GetIfoCpbiOffsets())
        if (offset >= done && offset - done < count)
            buffer[offset - done] &= uint8_t(~0x08u);
}

Extent* FileExtent::SplitInto(uint32_t sectors, const PieceMaker& make)
{
    if (owner == nullptr)
        return nullptr;
    ExtentList* list = owner;
    if (sectors == 0) {
        const uint32_t at = getStart();
        auto* anchor = new AnchorExtent(at);
        setFixed(false);
        try {
            list->allocate(anchor, 0);
        } catch (...) {
            delete anchor;
            throw;
        }
        // The list drops an anchor that a fixed extent already marks; answer the one that stays.
        for (Extent* node : list->getNodes())
            if (node != nullptr && node->getSize() == 0 && node->getStart() == at &&
                dynamic_cast<AnchorExtent*>(node) != nullptr)
                return node;
        return nullptr;
    }
    if (sectors >= getSize())
        return nullptr;
    const SourceSectorInfo before = info;
    resize(sectors);
    SourceSectorInfo rest = before;
    rest.dataSize = before.dataSize - std::min(before.dataSize, info.dataSize);
    FileExtent* piece = make(dataOffset + info.dataSize, rest, getStart() + sectors);
    try {
        list->allocate(piece, 0);
    } catch (...) {
        delete piece;
        throw;
    }
    piece->setFixed(false);
    piece->entry = entry;
    piece->addUser();
    return piece;
}

void FileExtent::CopyToFolder(const std::string& folder)
{
    // The part that begins the data re-creates the file; the others write into it at their own
    // offset. The list copies every first part before any other (writeToFolder), so a split file
    // comes out whole whatever order its parts lie in on the volume.
    const bool first = entry == nullptr || dataOffset == 0;
    FileSpec destination;
    if (first) {
        destination = MakeMe(entry, folder);
    } else {
        RequireNamesInside(entry);
        destination = FileSpec(folder + WideToUtf8(entry->GetFullPath()));
        if (!destination.Exists())
            destination = MakeMe(entry, folder);
    }
    universal_file_rt_stream out(destination, universal_file_rt_stream::kRead | universal_file_rt_stream::kWrite);
    out.SetWritePosition(dataOffset);
    write(out, 0x10);
    out.Close();
}

FileSpec MakeMe(const DirEntry* entry, const std::string& folder)
{
    if (entry == nullptr || entry->GetParent() == nullptr) {
        FileSpec root(folder);
        if (!root.Exists())
            root.CreateFolder();
        if (!root.IsFolder())
            ThrowExceptionFrom("MakeMe", kSource, __LINE__, TovinException(Messages::VolFolderNotFound),
                               "Destination Folder not found");
        return root;
    }
    RequireNamesInside(entry);
    const DirEntry* parent = entry->GetParent();
    const std::string parentPath = parent->GetParent() == nullptr ? folder : folder + WideToUtf8(parent->GetFullPath());
    if (!FileSpec(parentPath).Exists())
        MakeMe(parent, folder);
    FileSpec destination(folder + WideToUtf8(entry->GetFullPath()));
    if (entry->IsFolder()) {
        if (!destination.Exists())
            destination.CreateFolder();
    } else {
        if (destination.Exists())
            destination.Delete();
        destination.CreateFile();
    }
    return destination;
}

namespace {

void MakeHostLink(const DirEntry* entry, const std::string& folder)
{
    RequireNamesInside(entry);
    const std::string path = folder + WideToUtf8(entry->GetFullPath());
    const DirEntry* parent = entry->GetParent();
    if (parent != nullptr && !FileSpec(folder + WideToUtf8(parent->GetFullPath())).Exists())
        MakeMe(parent, folder);
    std::string target;
    bool tooLong = false;
    // A link of 4 KiB of text is as long as a host path may be.
    const std::string source = platform::Utf16ToHostPath(entry->GetSourcePath());
    if (!platform::ReadHostLinkTarget(source, 4096, target, tooLong) || tooLong)
        ThrowExceptionFrom("MakeHostLink", kSource, __LINE__, TovinException(Messages::VolFileReadError),
                           "Cannot read the target of symbolic link " + platform::HostNameToText(source));
    FileSpec existing(path);
    if (existing.Exists())
        existing.Delete();
    if (!platform::CreateHostLink(target, path))
        ThrowExceptionFrom("MakeHostLink", kSource, __LINE__, TovinException(Messages::VolWriteError),
                           ("Cannot make symbolic link " + path).c_str());
}

} // namespace

void MakeEntriesWithoutData(const DirEntry* root, const std::string& folder)
{
    if (root == nullptr)
        return;
    // A walk of its own stack: a deep tree from a mounted medium cannot exhaust the call stack.
    std::vector<const DirEntry*> pending{root};
    while (!pending.empty()) {
        const DirEntry* entry = pending.back();
        pending.pop_back();
        if (entry->IsFolder()) {
            for (uint32_t i = 0; i < entry->GetNumChildren(); ++i)
                pending.push_back(entry->GetChild(i));
            if (entry->GetParent() == nullptr)
                continue;
        } else if ((entry->Flags & kEntryHostLink) != 0) {
            // A folder on the host holds the link itself, as the added folder held it.
            MakeHostLink(entry, folder);
            continue;
        } else if (entry->GetNumFileExtents() != 0 || entry->GetNumNonRecordedFileExtents() != 0) {
            continue;
        }
        RequireNamesInside(entry);
        if (!FileSpec(folder + WideToUtf8(entry->GetFullPath())).Exists())
            MakeMe(entry, folder);
    }
}

// ---- HDFileExtent

HDFileExtent::HDFileExtent(const FileSpec& file, uint64_t bytesPerSector, uint64_t offset,
                           const SourceSectorInfo& layout, uint32_t startSector)
    : FileExtent(bytesPerSector, offset, layout, startSector), source(file)
{
}

HDFileExtent::~HDFileExtent() = default;

std::string HDFileExtent::describe() const
{
    std::string text = "HDFileExtent " + Utf8ToAnsi(source.GetPath());
    if (dataOffset != 0)
        text += " (Part 2)";
    return text;
}

void HDFileExtent::write(rt_stream& out, uint32_t writeFlags)
{
    write(out, writeFlags, nullptr);
}

void HDFileExtent::write(rt_stream& out, uint32_t writeFlags, HostReadAhead::Bytes* readAhead)
{
    continueOnError = (writeFlags & 0x40) != 0;
    const bool skip = (writeFlags & 0x10) != 0;
    if (written && (writeFlags & 0x1) == 0) {
        SkipWritten(out, "HDFileExtent::write", __LINE__);
    } else {
        WriteFillSectors(out, info.leadingPad, skip);
        if (info.kind == 1 || info.kind == 2)
            WriteRiffLoop(out);
        else
            WriteLoop(out, readAhead);
        PadToSector(out, skip);
        WriteFillSectors(out, info.trailingPad, skip);
        written = true;
    }
    FinishWrite();
}

bool HDFileExtent::ReadFailed(const TovinException& error, const char* method, int32_t line)
{
    if (owner != nullptr && owner->firstError == 0)
        owner->firstError = uint32_t(error.GetNumber());
    if (entry != nullptr)
        entry->ErrorStatus = uint32_t(error.GetNumber());
    if (!continueOnError) {
        WriteStreamTraceLog((std::string("Exception thrown from ") + method).c_str(), kSource, line);
        error.Throw();
    }
    return false;
}

bool HDFileExtent::OpenFileChannel(FileChannel& channel, uint64_t offset)
{
    try {
        // A host file may have changed since it was added: OpenHostFileToCopy looks at it before
        // and after the open, and the read-ahead opens files the same way.
        const CountedPtr<FileSystem::FileSpec_IF>& implementation = source.GetImplementation();
        auto* host = dynamic_cast<FileSystem::FileSpec_Win32*>(implementation.Get());
        if (host == nullptr) {
            channel = source.OpenFileChannel(1);
            channel.Seek(offset);
            return true;
        }
        const std::string path = source.GetPath();
        HostFileToCopy opened = OpenHostFileToCopy(path);
        if (opened.lockFailed)
            host->ThrowError(opened.lockError);
        if (!opened.file.IsOpen())
            return ReadFailed(HostReadError(path, opened.reason), "HDFileExtent::OpenFileChannel", __LINE__);
        CountedPtr<FileSystem::FileSpec_Win32> owner = implementation.DynamicCast<FileSystem::FileSpec_Win32>();
        // `opened` keeps the descriptor until the channel holds it.
        channel = FileChannel(
            CountedPtr<FileSystem::FileChannel_IF>(new FileSystem::FileChannel_Win32(std::move(opened.file), owner)));
        channel.Seek(offset);
        return true;
    } catch (const TovinException& e) {
        return ReadFailed(e, "HDFileExtent::OpenFileChannel", __LINE__);
    }
}

std::string HDFileExtent::EndedEarlyText(const FileChannel& channel) const
{
    // A file ends before the bytes its plan gave it only when it shrank after it was added; the
    // text names the file, for the log and the client, behind the read error's own words.
    std::string reason = "it changed size while the image was written";
    try {
        reason += " (now " + std::to_string(channel.GetSize()) + " bytes)";
    } catch (const TovinException&) {
        // The size is a help, not the message.
    }
    return "Read Error: " + FileSystem::HostEntryFailureText(source.GetPath(), reason);
}

bool HDFileExtent::ReadFromFile(FileChannel& channel, void* buffer, uint64_t count, uint64_t* got)
{
    // What arrived before a failure is real data of the file: the caller zeros only the rest.
    uint64_t done = 0;
    try {
        while (done < count) {
            uint64_t n = 0;
            channel.Read(static_cast<uint8_t*>(buffer) + done, count - done, n);
            if (n == 0)
                ThrowExceptionFrom("HDFileExtent::ReadFromFile", kSource, __LINE__,
                                   TovinException(Messages::VolFileReadError), EndedEarlyText(channel));
            done += std::min(n, count - done);
        }
        if (got != nullptr)
            *got = done;
        return true;
    } catch (const TovinException& e) {
        if (got != nullptr)
            *got = done;
        return ReadFailed(e, "HDFileExtent::ReadFromFile", __LINE__);
    }
}

uint64_t HDFileExtent::DataBytes() const
{
    const uint64_t pads = (uint64_t(info.leadingPad) + info.trailingPad) * bytesPerSector;
    return info.dataSize > pads ? info.dataSize - pads : 0;
}

bool HDFileExtent::CanReadAhead(uint32_t writeFlags, std::string& path, uint64_t& bytes) const
{
    if ((written && (writeFlags & WriteFlags::Rewrite) == 0) || info.kind == 1 || info.kind == 2 ||
        dataOffset != 0 || bytesPerSector != 2048)
        return false;
    bytes = DataBytes();
    if (bytes > ReadAheadWindow::kLargestFile ||
        dynamic_cast<const FileSystem::FileSpec_Win32*>(source.GetImplementation().Get()) == nullptr)
        return false;
    path = source.GetPath();
    return true;
}

void HDFileExtent::WriteLoop(rt_stream& out, HostReadAhead::Bytes* readAhead)
{
    uint64_t remaining = DataBytes();
    const uint64_t total = remaining;
    // Bytes read ahead stand for the open and the one read of a small file: the same bytes, in
    // the same single piece as below.
    if (readAhead != nullptr && readAhead->size == remaining && dataOffset == 0 && bytesPerSector == 2048 &&
        remaining <= kHostReadBytes) {
        if (remaining == 0)
            return;
        if (isCanceled())
            ThrowCancel("HDFileExtent::WriteLoop", __LINE__);
        ClearIfoBits(readAhead->data.get(), remaining, 0);
        if (out.Write(readAhead->data.get(), remaining) != 0)
            ThrowStatus(out, "HDFileExtent::WriteLoop", __LINE__);
        Progress(remaining / bytesPerSector);
        return;
    }
    FileChannel channel;
    bool ok = OpenFileChannel(channel, dataOffset);
    // Host files are read in long pieces, so that a large file costs few reads; a small file's
    // buffer is no larger than the file.
    const uint64_t chunk = bytesPerSector == 2048 ? std::max<uint64_t>(1, std::min(kHostReadBytes, remaining))
                                                  : ChunkBytes(bytesPerSector);
    std::vector<uint8_t> buffer(chunk);
    while (remaining > 0) {
        if (isCanceled())
            ThrowCancel("HDFileExtent::WriteLoop", __LINE__);
        const uint64_t n = std::min(remaining, chunk);
        if (ok) {
            uint64_t got = 0;
            // A failed read leaves `got` at what arrived before it; the rest of the chunk is zeros.
            ok = ReadFromFile(channel, buffer.data(), n, &got);
            if (!ok)
                std::fill(buffer.begin() + std::ptrdiff_t(std::min(got, chunk)), buffer.end(), 0);
            ClearIfoBits(buffer.data(), n, total - remaining);
        } else {
            std::fill(buffer.begin(), buffer.end(), 0);
        }
        if (out.Write(buffer.data(), n) != 0)
            ThrowStatus(out, "HDFileExtent::WriteLoop", __LINE__);
        Progress(bytesPerSector == 0 ? 0 : n / bytesPerSector);
        remaining -= n;
    }
}

void HDFileExtent::WriteRiffLoop(rt_stream& out)
{
    const uint64_t pads = uint64_t(info.leadingPad) + info.trailingPad;
    const uint64_t sectors = info.dataSize / kMode2Bytes;
    std::vector<uint8_t> buffer(ChunkBytes(bytesPerSector));
    const uint64_t perChunk = buffer.size() / kMode2Bytes;
    FileChannel channel;
    bool ok = OpenFileChannel(channel, dataOffset != 0 ? dataOffset : kRiffHeaderBytes);
    if (sectors <= pads)
        return;
    uint64_t remaining = sectors - pads;
    while (remaining > 0) {
        if (isCanceled())
            ThrowCancel("HDFileExtent::WriteRiffLoop", __LINE__);
        const uint64_t n = std::min(remaining, perChunk);
        if (ok) {
            for (uint64_t i = 0; i < n; ++i) {
                uint8_t* slot = buffer.data() + i * kMode2Bytes;
                bool read = false;
                try {
                    // Past the record's sync and header, to its sub-header and data.
                    channel.Seek(channel.GetPosition() + kRawSectorHeaderBytes);
                    read = ReadFromFile(channel, slot, kMode2Bytes);
                } catch (const TovinException& e) {
                    read = ReadFailed(e, "HDFileExtent::WriteRiffLoop", __LINE__);
                }
                if (!read) {
                    ok = false;
                    std::fill(slot, buffer.data() + buffer.size(), 0);
                    break;
                }
            }
        } else {
            std::fill(buffer.begin(), buffer.end(), 0);
        }
        if (out.Write(buffer.data(), n * kMode2Bytes) != 0)
            ThrowStatus(out, "HDFileExtent::WriteRiffLoop", __LINE__);
        Progress(n);
        remaining -= n;
    }
}

Extent* HDFileExtent::splitAt(uint32_t sectors)
{
    return SplitInto(sectors, [this](uint64_t offset, const SourceSectorInfo& rest, uint32_t at) {
        return new HDFileExtent(source, bytesPerSector, offset, rest, at);
    });
}

} // namespace StreamFS

namespace StreamFS {

void ExtentList::writeToFolder(const std::string& folder, Tickler* reporter)
{
    outermost().writtenPadsPending = true;
    // The reporter lives only for the call.
    struct Scope
    {
        Tickler*& slot;
        ~Scope() { slot = nullptr; }
    } scope{progress};
    progress = reporter;
    totalSectors = 0;
    doneSectors = 0;
    std::vector<FileExtent*> files;
    for (Extent* extent : nodes)
        if (auto* file = dynamic_cast<FileExtent*>(extent)) {
            files.push_back(file);
            totalSectors += file->getSize();
        }
    // Files are re-created by the parts that begin them before any later part is written in.
    std::stable_partition(files.begin(), files.end(), [](const FileExtent* file) { return file->dataOffset == 0; });
    for (FileExtent* file : files)
        file->CopyToFolder(folder);
}

} // namespace StreamFS
