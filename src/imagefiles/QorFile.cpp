/*
 * Lets a host file act as an optical medium. The constructor opens the file and attaches an image
 * object, and the engine's reads, writes and properties are passed to that object, which comes
 * back through ReadAt, WriteAt and FlushFile for the bytes. ResetMediaState clears the medium's
 * record and has the image object fill it again; a change of format swaps the object and then does
 * the same. Media types given to plain images live in one locked table for the process, and the
 * host's reason for a failed write or flush is noted by image path.
 */
#include "imagefiles/QorFile.h"

#include "core/TextConversion.h"
#include "core/Utilities.h"
#include "engine/PropertyCopy.h"
#include "engine/QorHandle.h"
#include "engine/devices/QorDevice.h"
#include "core/CommonFile.h"
#include "imagefiles/ImageNames.h"
#include "imagefiles/ImageWriteFailures.h"
#include "imagefiles/RawFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <new>

namespace {

constexpr uint32_t kShare = CommonFile::kShareDenyNone;
constexpr uint32_t kReadWrite = CommonFile::kAccessRead | CommonFile::kAccessWrite;

// The library's file device serves image files from start-up on.
const bool g_factoryInstalled = (SetFileMediaFactory(&OpenImageFileMedium), true);

// The media types plain images were given, by image path. A plain image records no medium of
// its own, and every handle on it is a new medium built from the file: the type it was said to be
// is kept here, so that each of them reports it.
struct PlainMediaTypes
{
    // Held by the two helpers below for the whole of each lookup or change, as media on different
    // threads share the map.
    std::mutex lock;
    std::map<std::u16string, uint64_t> types;
};

// A local static is built on first use, and the language guards that first use between threads, so
// the table exists even for a medium opened during static initialisation.
PlainMediaTypes& GivenPlainMediaTypes()
{
    static PlainMediaTypes given;
    return given;
}

// Gives 0 when no type was given. The key is the path's exact text, so two spellings of one file
// are two entries.
uint64_t GivenPlainMediaType(const std::u16string& path)
{
    PlainMediaTypes& given = GivenPlainMediaTypes();
    std::lock_guard<std::mutex> hold(given.lock);
    const auto found = given.types.find(path);
    return found != given.types.end() ? found->second : 0;
}

// Type 0 removes the entry, after which a lookup answers as if none had been given.
void GivePlainMediaType(const std::u16string& path, uint64_t type)
{
    PlainMediaTypes& given = GivenPlainMediaTypes();
    std::lock_guard<std::mutex> hold(given.lock);
    if (type == 0)
        given.types.erase(path);
    else
        given.types[path] = type;
}

} // namespace

// The object is built inside memory from AllocateHandle, so it must not be released with a plain
// delete. Null means only that there was no memory: a file that cannot be opened still gives a
// medium, one whose HasFile is false.
QorMedia* OpenImageFileMedium(QorDevice* device, uint32_t mode, const char16_t* path, uint32_t* outHandle)
{
    void* memory = AllocateHandle(sizeof(QorFile));
    if (memory == nullptr)
        return nullptr;
    return new (memory) QorFile(outHandle, device, mode, path);
}

void InstallImageFileMedia()
{
    (void)g_factoryInstalled;
    // Set again on each call, so this also puts the factory back if another one was installed
    // after start-up.
    SetFileMediaFactory(&OpenImageFileMedium);
}

// The answer for image objects that do not override this: CD-TEXT cannot be read.
EngineStatus FileIoDispatch::ReadCdText(uint32_t, uint8_t*)
{
    return file.RecordMediaError(QorStatus::ReadError, ImageOp::CdText, 4);
}

// InvalidProperty tells QorFile::SetMediaPropertyEx that the image object does not handle the
// property and that it should go on itself; any other status is final there.
EngineStatus FileIoDispatch::SetMediaProperty(uint32_t, uint32_t, const void*, uint32_t, uint64_t)
{
    return QorStatus::InvalidProperty;
}

QorFile::QorFile(uint32_t* outHandle, QorDevice* owner, uint32_t mode, const char16_t* path)
    : Optical(outHandle, owner, mode), accessMode(mode)
{
    // Nothing a drive would report has to be asked for.
    mcnIsrcLoaded = 1;
    pregapsLoaded = 1;
    SetLayout(1, 0, 1);
    if (path != nullptr) {
        imagePath = path;
        hasPath = true;
    }
    // Has to be settled before the first open, since the setting is put on the CommonFile object.
    // ReopenTruncated makes a new object and sets it again.
    refuseLinks = owner != nullptr && (owner->kindFlags & DeviceKind::Emulated) != 0;
    file = std::make_unique<CommonFile>();
    file->SetRefuseLinks(refuseLinks);
    bool opened = false;
    // Only a regular file (or none yet) can hold an image; a folder would open for reading.
    if (hasPath && imagenames::IsFolder(imagePath)) {
    } else if (hasPath) {
        // Tested before the open below can create the file, so fileWritable speaks of a file that
        // was already there and stays false for one made here.
        uint32_t access = FileFinder::TestAccess(imagePath);
        fileWritable = (access & kAccessExists) != 0 && (access & kAccessWrite) != 0;
        // Mode 3 goes straight to reading. Other modes try the existing file first, to keep its
        // content, then a new file, and at last read access alone.
        if (mode != 3) {
            opened = file->Open(imagePath.c_str(), CommonFile::kCreationExisting, kReadWrite, kShare) == CommonFile::kOk ||
                     file->Open(imagePath.c_str(), CommonFile::kCreationCreate, kReadWrite, kShare) == CommonFile::kOk;
        }
        if (!opened)
            opened = file->Open(imagePath.c_str(), CommonFile::kCreationExisting, CommonFile::kAccessRead, kShare) ==
                     CommonFile::kOk;
    }
    // Without the object HasFile is false, which is how the other methods know that there is no
    // file.
    if (!opened)
        file.reset();
    // Starts as plain bytes whatever the file holds; the content is looked at only when property
    // 31 asks for detection.
    imageFormat = ImageFormat::Bytes;
    image = std::make_unique<RawFile>(*this);
}

QorFile::~QorFile()
{
    // The image object holds a reference to this medium and works on its file, so it goes while
    // both are still whole.
    image.reset();
    CloseFile();
    FreeCdText(cdText);
}

void QorFile::SetLayout(uint32_t sectorSize, uint32_t offset, uint32_t mode)
{
    fileSectorSize = sectorSize;
    fileDataOffset = offset;
    fileDataMode = mode;
}

void QorFile::ResetMediaState()
{
    // The track being written is kept by its number: the table is made anew.
    uint32_t writing = 0;
    // The pointer counts only when it lies inside the present table; one left from another table
    // is dropped. The number is one more than the position, so 0 can mean that no track is being
    // written.
    if (writeTrack != nullptr && !tracks.empty() && writeTrack >= tracks.data() && writeTrack < tracks.data() + tracks.size())
        writing = uint32_t(writeTrack - tracks.data()) + 1;
    writeTrack = nullptr;
    writeTrackNumber = 0;
    // The base record is cleared first because the image object's Open then writes into it.
    QorMedia::ResetMediaState();
    if (image)
        image->Open();
    // Comes after Open, which would otherwise replace the given type. Only plain images take one.
    if (hasPath && dynamic_cast<const RawFile*>(image.get()) != nullptr)
        if (const uint64_t given = GivenPlainMediaType(imagePath); given != 0)
            mediaType = given;
    // When the rebuilt table is shorter than the kept number, no track is being written any more.
    if (writing != 0 && writing <= tracks.size()) {
        writeTrack = &tracks[writing - 1];
        writeTrackNumber = writing;
    }
    SetPlanningStart();
    // Finds the session of the last track that is not blank, or 1 without one. Tracks in sessions
    // 1, 1 and 2 with the last one blank give 1. In spite of its name, tableValid receives this
    // session number.
    uint32_t session = 1;
    for (size_t i = tracks.size(); i > 0; --i) {
        if ((tracks[i - 1].flags & TrackFlag::Blank) == 0) {
            session = tracks[i - 1].session;
            break;
        }
    }
    tableValid = session;
}

// The argument makes no difference: each refresh is a full rebuild.
EngineStatus QorFile::RefreshMedia(uint32_t)
{
    ResetMediaState();
    return QorStatus::Success;
}

EngineStatus QorFile::GetMediaPropertyEx(uint32_t id, uint32_t size, void* buffer, uint32_t* outLength,
                                         uint32_t value32, uint64_t value64)
{
    if (id == 31)
        return CopyU32PropertyToCaller(imageFormat, size, buffer, outLength);
    if (id == 48) {
        // The length handed over is in bytes and counts the ending zero: a path of 5 UTF-16 units
        // gives 12. Without a path the caller gets an empty text of 2 bytes.
        std::u16string text = hasPath ? imagePath : std::u16string();
        return CopyPropertyToCaller(uint32_t((text.size() + 1) * 2), text.c_str(), size, buffer, outLength);
    }
    return Optical::GetMediaPropertyEx(id, size, buffer, outLength, value32, value64);
}

// The image object is asked first and can settle a property by any status but InvalidProperty.
// After it come the ids refused here, the format change, and the media type of plain images; what
// remains goes to the base class.
EngineStatus QorFile::SetMediaPropertyEx(uint32_t id, uint32_t length, const void* data, uint32_t value32,
                                         uint64_t value64)
{
    if (image) {
        EngineStatus status = image->SetMediaProperty(id, length, data, value32, value64);
        if (status != QorStatus::InvalidProperty)
            return status;
    }
    if (id == 23 || id == 24 || id == 37 || id == 0x10001)
        return QorStatus::InvalidProperty;
    if (id == 31)
        return ChangeImageFormat(length, data);
    if (id == 30 && HasFile() && dynamic_cast<const RawFile*>(image.get()) != nullptr) {
        uint64_t type = 0;
        const EngineStatus status = CopyPropertyFromCaller(8, &type, length, data);
        if (!IsSuccess(status))
            return status;
        GivePlainMediaType(imagePath, type);
        // Rebuilds at once so that this handle reports the new type too; other handles pick it up
        // at their next reset.
        ResetMediaState();
        return QorStatus::Success;
    }
    return Optical::SetMediaPropertyEx(id, length, data, value32, value64);
}

EngineStatus QorFile::ChangeImageFormat(uint32_t length, const void* data)
{
    // Runs before the value is even read, so setting the format already in use still refreshes the
    // medium from the file.
    ResetMediaState();
    uint32_t value = 0;
    EngineStatus status = CopyPropertyFromCaller(4, &value, length, data);
    if (!IsSuccess(status))
        return status;
    if (value == imageFormat)
        return QorStatus::Success;
    const uint32_t oldFormat = imageFormat;
    // Kept because the cases below change the layout before it is known whether an image object
    // comes out of them.
    const uint32_t oldLayout[3] = {fileSectorSize, fileDataOffset, fileDataMode};
    std::unique_ptr<FileIoDispatch> next;
    // Set before the object is made, so that detection can replace it with the code of the format
    // it finds.
    imageFormat = value;
    switch (value) {
    case ImageFormat::Bytes:
        SetLayout(1, 0, 1);
        next = std::make_unique<RawFile>(*this);
        break;
    case ImageFormat::Detect:
        next = DetectImage();
        break;
    case ImageFormat::Sectors2048:
        SetLayout(2048, 0, 1);
        next = std::make_unique<RawFile>(*this);
        break;
    case ImageFormat::Mode2Sectors2336:
        SetLayout(2336, 0, 2);
        next = std::make_unique<RawFile>(*this);
        break;
    case ImageFormat::Raw2352:
        DetectRaw2352Layout();
        next = std::make_unique<RawFile>(*this);
        break;
    case ImageFormat::Gi:
        next = MakeGiImage();
        break;
    default:
        break;
    }
    // An unknown code or a refused image ends here. The old image object was never let go, so
    // putting back the code and the layout restores the former state.
    if (!next) {
        imageFormat = oldFormat;
        SetLayout(oldLayout[0], oldLayout[1], oldLayout[2]);
        return SetLastEngineStatus(QorStatus::InvalidFile, ImageOp::MediaProperty, 31);
    }
    image = std::move(next);
    // The record still describes the old format; this has the new object fill it.
    ResetMediaState();
    return QorStatus::Success;
}

EngineStatus QorFile::Format(const uint64_t* words)
{
    return image ? image->Format(words) : QorStatus::InvalidOperation;
}

EngineStatus QorFile::Erase(const uint64_t* words)
{
    return image ? image->Erase(words) : QorStatus::InvalidOperation;
}

EngineStatus QorFile::Read(uint32_t flags, uint32_t block, uint32_t count, void* buffer, uint32_t, uint32_t*,
                           uint32_t)
{
    return image ? image->ReadBlocks(flags, block, count, static_cast<uint8_t*>(buffer))
                 : QorStatus::InvalidOperation;
}

EngineStatus QorFile::CloseSection(const uint64_t* words)
{
    return image ? image->CloseSection(words) : QorStatus::InvalidOperation;
}

EngineStatus QorFile::OpenWrite(const uint64_t* words)
{
    return image ? image->OpenWrite(words) : QorStatus::InvalidOperation;
}

EngineStatus QorFile::ReserveTrack(const uint64_t* words)
{
    return image ? image->ReserveTrack(words) : QorStatus::InvalidOperation;
}

EngineStatus QorFile::Write(const uint64_t* words)
{
    if (!image)
        return QorStatus::InvalidOperation;
    // The engine's write words are (flags, first block, block count, buffer), as for a drive.
    const auto* data = reinterpret_cast<const uint8_t*>(uintptr_t(words[3]));
    return image->WriteBlocks(uint32_t(words[0]), uint32_t(words[1]), uint32_t(words[2]), data);
}

EngineStatus QorFile::CloseWrite(const uint64_t* words)
{
    if (!image)
        return QorStatus::InvalidOperation;
    // The status is held while the plan is cleared, which happens even when the close failed. The
    // window is freed before the planning start is sought, as SetPlanningStart leaves a plan in
    // use alone.
    const EngineStatus status = image->CloseWrite(words);
    // What was planned for the write is spent; the next write plans anew.
    FreePlannedWindow();
    SetPlanningStart();
    return status;
}

void QorFile::SetPlanningStart()
{
    // Tracks are planned from the first one that can still be written, as on a recorder's disc;
    // a plan in use stays where it began.
    if (plannedCount != 0)
        return;
    firstPlanned = kNoPlannedTrack;
    if ((mediaFlags & MediaFlag::Writable) == 0)
        return;
    // Track numbers start at 1: with tracks 1 and 2 complete and 3 incomplete, planning starts at
    // 3. When none qualifies, kNoPlannedTrack stands.
    for (size_t i = 0; i < tracks.size(); ++i) {
        if ((tracks[i].flags & (TrackFlag::Incomplete | TrackFlag::Packet)) != 0) {
            firstPlanned = uint32_t(i + 1);
            return;
        }
    }
}

EngineStatus QorFile::ReadCdText(uint32_t size, uint8_t* buffer)
{
    if (!image)
        return RecordMediaError(QorStatus::ReadError, ImageOp::CdText, 4);
    return image->ReadCdText(size, buffer);
}

// The layer table wins over the tracks when both exist. Layers of 2000 blocks from 0 and 1500 from
// 2000 give 3500; with neither table the result is 0.
uint32_t QorFile::MediumEndAddress() const
{
    if (!layers.empty())
        return layers.back().start + layers.back().size;
    if (!tracks.empty())
        return tracks.back().Start() + tracks.back().extentLength[0];
    return 0;
}

EngineStatus QorFile::RecordMediaError(EngineStatus status, uint32_t operation, uint32_t point)
{
    // These become SCSI sense data: the key goes in the low half of byte 2, the additional code in
    // byte 12 and its qualifier in byte 13. A read error reads 3, 11, 00 in hex. Other statuses
    // leave key at 0 and the sense bytes as they were.
    uint8_t key = 0, asc = 0;
    if (status == QorStatus::WriteError) {
        key = 3;
        asc = 0x0C;
    } else if (status == QorStatus::CheckCondition) {
        key = 5;
        asc = 0x20;
    } else if (status == QorStatus::ReadError) {
        key = 3;
        asc = 0x11;
    }
    if (key != 0) {
        sense[2] = uint8_t((sense[2] & 0xF0) | key);
        sense[12] = asc;
        sense[13] = 0;
    }
    // Only statuses whose upper half is 6 are passed on to the device, which may be null. The full
    // sense data is copied, so it must be filled in before this point.
    if ((status & 0xFFFF0000u) == 0x60000u) {
        lastCommandByte = 0;
        if (device != nullptr) {
            device->lastCommand[0] = 0;
            std::memcpy(device->lastSense, sense, sizeof(sense));
        }
    }
    return SetLastEngineStatus(status, operation, point);
}

bool QorFile::HasFile() const
{
    return file != nullptr && file->IsOpen();
}

// Moves the file position to the end. ReadAt and WriteAt seek for themselves each time, so they do
// not depend on it.
bool QorFile::FileLength(uint64_t& length)
{
    length = 0;
    return HasFile() && file->Seek(0, CommonFile::kSeekEnd, &length) == CommonFile::kOk;
}

// True says only that nothing failed; done holds the bytes that came, and a caller that needs all
// of them must compare it with count. Offsets beyond a signed 64-bit value are refused because
// Seek takes one.
bool QorFile::ReadAt(uint64_t offset, void* buffer, uint32_t count, uint32_t& done)
{
    done = 0;
    if (!HasFile() || offset > uint64_t(std::numeric_limits<int64_t>::max()))
        return false;
    uint64_t position = 0;
    if (file->Seek(int64_t(offset), CommonFile::kSeekBegin, &position) != CommonFile::kOk)
        return false;
    if (count == 0)
        return true;
    return file->Read(buffer, count, &done) == CommonFile::kOk;
}

bool QorFile::WriteAt(uint64_t offset, const void* buffer, uint32_t count)
{
    // Counted before anything can fail, as even a failed write may have changed part of the file
    // and made copies of its records stale.
    ++writeCount;
    if (!HasFile() || offset > uint64_t(std::numeric_limits<int64_t>::max()))
        return false;
    // The file is buffered: a seek may write what an earlier write left in the buffer, and fail
    // for it. Either way errno holds the host's reason.
    errno = 0;
    uint64_t position = 0;
    if (file->Seek(int64_t(offset), CommonFile::kSeekBegin, &position) != CommonFile::kOk)
        return NoteWriteFailure();
    if (count == 0)
        return true;
    uint32_t written = 0;
    // Writing fewer bytes than asked is a failure too. If errno is still 0 then, no reason is kept
    // for it.
    return (file->Write(buffer, count, &written) == CommonFile::kOk && written == count) || NoteWriteFailure();
}

// Data that earlier writes left in the buffer may meet the host's error only here, so the reason
// is noted here as well.
bool QorFile::FlushFile()
{
    if (!HasFile())
        return false;
    errno = 0;
    return file->Flush() == CommonFile::kOk || NoteWriteFailure();
}

bool QorFile::NoteWriteFailure() const
{
    // Taken first, since converting the path may change errno. The result is false in every case,
    // so that callers can return it directly.
    const int reason = errno;
    if (hasPath)
        imagefiles::NoteImageWriteFailure(WideToUtf8(imagePath), reason);
    return false;
}

void QorFile::CloseFile()
{
    if (file)
        file->Close();
    file.reset();
}

// Emptying the file changes its content, so it counts as a write. The old file is closed before
// the new open, and after a failure the medium has no file, so later reads and writes fail.
bool QorFile::ReopenTruncated()
{
    ++writeCount;
    CloseFile();
    if (!hasPath)
        return false;
    file = std::make_unique<CommonFile>();
    file->SetRefuseLinks(refuseLinks);
    if (file->Open(imagePath.c_str(), CommonFile::kCreationCreate, kReadWrite, kShare) != CommonFile::kOk) {
        file.reset();
        return false;
    }
    return true;
}
