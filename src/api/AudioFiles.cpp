/*
 * Client handles for audio files are numbers in one process-wide map, each leading to a shared
 * entry that owns a reader of the audio library. Opening registers an entry and then opens the
 * path on its reader; queries and conversions look the entry up, take its own lock and use the
 * reader without holding the registry's mutex. Closing removes the number, and the reader goes
 * with the last holder of the entry. A conversion pumps decoded data from the reader into a new
 * writer and reports progress to the client. The exports at the end trace each call and pass it
 * on.
 */
#include "api/AudioFiles.h"

#include <cstring>
#include <map>
#include <vector>

#include "Planners/AudioKinds.h"
#include "Planners/AudioLibraryCalls.h"
#include "api/AudioEncoding.h"
#include "api/ExportFrame.h"
#include "core/QsString.h"
#include "core/StatusTranslation.h"
#include "core/Tickler.h"
#include "api/VolumeTickle.h"
#include "core/Locks.h"
#include "core/TovinException.h"
#include "filesystem/FileSpec.h"

namespace Api {

namespace {

// The highest number given out. 0 means no handle and 0xFFFFFFFF is never assigned, so neither can
// be found in the registry.
constexpr uint32_t kLastHandle = 0xFFFFFFFE;
constexpr uint32_t kPropertyBytes = 8;

struct AudioFileRegistry
{
    // Guards `entries` and `next`. It is held for lookups and changes of the map, not while a file
    // is opened, read or converted.
    CommonMutex mutex;
    std::map<uint32_t, AudioFileRef> entries;
    uint32_t next = 1;
    // At process exit the entries go without a word to the library.
    bool closing = false;

    ~AudioFileRegistry()
    {
        // Set before the entries are cleared, because their destructors read this flag to decide
        // whether to call the library.
        closing = true;
        entries.clear();
    }
};

AudioFileRegistry& Registry()
{
    static AudioFileRegistry registry;
    return registry;
}

// Keeps the numbers within 1 to kLastHandle: 5 gives 6, while 0xFFFFFFFE gives 1 and so skips both
// 0xFFFFFFFF and 0.
uint32_t Following(uint32_t handle)
{
    return handle >= kLastHandle ? 1 : handle + 1;
}

} // namespace

AudioFileEntry::~AudioFileEntry()
{
    // The library is called only for a reader that exists, outside process exit and while the
    // library is still initialized; otherwise just the counted pointer goes.
    if (reader.IsNull() || Registry().closing || !AudioLib::IsInitialized())
        return;
    AudioLib::CloseReader(reader.Get());
    AudioLib::ReleaseReader(reader.Get());
}

int32_t OpenAudioFileHandle(const QS_String* path, uint32_t& handle)
{
    handle = 0;
    AudioFileRegistry& registry = Registry();
    AudioFileRef entry;
    {
        CommonMutexLock lock(registry.mutex);
        // After a wrap the numbers still open are passed over; only a full registry has none.
        uint32_t candidate = registry.next;
        // `next` is itself a valid number, so the search starts there. With 7 and 8 still open and
        // `next` at 7, the candidate moves to 9, and `next` becomes 10 afterwards.
        for (uint32_t tries = 0; registry.entries.count(candidate) != 0; ++tries) {
            if (tries == kLastHandle)
                return QS_StorageError_FatalError;
            candidate = Following(candidate);
        }
        entry = std::make_shared<AudioFileEntry>(AudioLib::CreateReader());
        // The entry goes in before the file is opened, which reserves the number while the slow
        // open below runs without the registry's mutex.
        registry.entries[candidate] = entry;
        registry.next = Following(candidate);
        handle = candidate;
    }
    // An entry whose reader could not be created takes the same way out as a refused open, so its
    // number is freed as well.
    const int32_t status = entry->reader.IsNull() ? QS_StorageError_FatalError
                                                  : AudioLib::OpenFile(path, 0, entry->reader.Get());
    if (status != 0) {
        CommonMutexLock lock(registry.mutex);
        // This drops only the map's reference. The local `entry` still holds the reader, which is
        // therefore closed on return, after the mutex has been released.
        registry.entries.erase(handle);
        handle = 0;
    }
    return status;
}

bool IsAudioFileOpen(uint32_t handle)
{
    AudioFileRegistry& registry = Registry();
    CommonMutexLock lock(registry.mutex);
    return registry.entries.count(handle) != 0;
}

AudioFileRef FindAudioFile(uint32_t handle)
{
    AudioFileRegistry& registry = Registry();
    CommonMutexLock lock(registry.mutex);
    auto found = registry.entries.find(handle);
    // The caller gets a shared reference, so the entry stays valid after the mutex is released
    // even if another thread closes the handle meanwhile.
    return found != registry.entries.end() ? found->second : AudioFileRef();
}

bool CloseAudioFileHandle(uint32_t handle)
{
    AudioFileRef entry;
    AudioFileRegistry& registry = Registry();
    {
        CommonMutexLock lock(registry.mutex);
        auto found = registry.entries.find(handle);
        if (found == registry.entries.end())
            return false;
        // The reference is moved out before the erase, so the entry's destructor, which calls the
        // library, cannot run under the registry's mutex.
        entry = std::move(found->second);
        registry.entries.erase(found);
    }
    // The reader is closed here unless a query or conversion still holds the entry.
    entry.reset();
    return true;
}

void SetNextAudioFileHandle(uint32_t handle)
{
    AudioFileRegistry& registry = Registry();
    CommonMutexLock lock(registry.mutex);
    // 0 and 0xFFFFFFFF fall back to 1, which keeps `next` a number that may be handed out.
    registry.next = handle == 0 || handle > kLastHandle ? 1 : handle;
}

int32_t OpenAudioFile(const QS_String* path, QS_AudioFile* file)
{
    if (const int32_t status = AudioLib::CheckReady())
        return status;
    if (file == nullptr)
        return QS_StorageError_InvalidParameter;
    try {
        const FileSpec spec(QsString::ToString(path));
        // A missing path or a folder is refused before a handle number is used up, and
        // `file->handle` then keeps its old value. A refusal by the library sets it to 0 instead.
        if (!spec.Exists() || !spec.IsFile())
            return QS_StorageError_FileNotFound;
        return OpenAudioFileHandle(path, file->handle);
    } catch (const TovinException& exception) {
        return LogAndTranslateTovinException(exception);
    } catch (...) {
        return QS_StorageError_FatalError;
    }
}

int32_t GetAudioFileProperty(const QS_AudioFile* file, uint32_t id, uint32_t size, void* buffer, uint32_t* needed)
{
    if (const int32_t status = AudioLib::CheckReady())
        return status;
    if (file == nullptr || !IsAudioFileOpen(file->handle))
        return QS_StorageError_InvalidHandle;
    if (buffer == nullptr)
        return QS_StorageError_InvalidParameter;
    // The id is handed on to GetDecodedSize, which is asked only for 0 or 1. A negative id of the
    // export arrives here as a large unsigned number and is refused.
    if (id != 0 && id != 1)
        return QS_StorageError_InvalidParameter;
    // Written before the size is tested, so a client that passes 4 bytes gets the overflow status
    // and learns that 8 are needed. The buffer must not be null even for that question.
    if (needed != nullptr)
        *needed = kPropertyBytes;
    if (size < kPropertyBytes)
        return QS_StorageError_BufferOverflow;
    // The handle may have been closed since the first test, so the lookup is repeated, this time
    // taking a reference that keeps the reader alive for the query.
    const AudioFileRef entry = FindAudioFile(file->handle);
    if (!entry || entry->reader.IsNull())
        return QS_StorageError_InvalidHandle;
    CommonMutexLock lock(entry->lock);
    uint64_t bytes = 0;
    if (const int32_t status = GetDecodedSize(*entry->reader, id, bytes))
        return status;
    // Copied bytewise because the client's buffer need not be aligned for a 64-bit value. On a
    // failure above it stays untouched.
    std::memcpy(buffer, &bytes, sizeof bytes);
    return 0;
}

int32_t CloseAudioFile(QS_AudioFile* file)
{
    if (const int32_t status = AudioLib::CheckReady())
        return status;
    if (file == nullptr)
        return QS_StorageError_InvalidHandle;
    const bool wasOpen = CloseAudioFileHandle(file->handle);
    // The client's number is cleared whether or not it was open. A second close with the same
    // structure then looks up 0 and gets the invalid-handle status.
    file->handle = 0;
    return wasOpen ? 0 : QS_StorageError_InvalidHandle;
}

int32_t ConvertAudioFile(const QS_AudioFile* file, const QS_String* target, const uint32_t* encoder,
                         const void* tags, QS_ProgressCallback callback, void* context)
{
    // Declared before the lock because the mutex lives inside the entry: locals are destroyed in
    // reverse order, so the lock is released before this reference can destroy it.
    AudioFileRef entry = file != nullptr ? FindAudioFile(file->handle) : AudioFileRef();
    if (!entry || entry->reader.IsNull())
        return QS_StorageError_InvalidHandle;
    // Held for the whole conversion, since reading moves the reader's position. A query of the
    // same handle on another thread waits until the end.
    CommonMutexLock entryLock(entry->lock);
    AudioReader_IF& reader = *entry->reader;

    std::unique_ptr<AudioFormat_IF> format = AudioLib::CreateFormat();
    if (!format)
        return QS_StorageError_FatalError;
    // The format filled here describes the decoded data. It is later given to the writer as its
    // input format and used to compute the expected size.
    if (const int32_t status = reader.GetOutputFormat(format.get()))
        return status;
    // Declared before the writer, so that a file the conversion leaves unfinished is removed only
    // once the writer has let it go.
    NewAudioTarget made(QsString::ToString(target));
    if (const int32_t status = made.Prepare())
        return status;
    std::unique_ptr<AudioWriter_IF> writer = AudioLib::CreateWriter();
    if (!writer)
        return QS_StorageError_FatalError;

    AudioTagRecord local{};
    local.size = kTagRecordSize;
    bool tagsRead = false;
    BasicVolumeTickleImpl reporter(callback, context);
    // Refusals before this point return their status without a progress report; from here on the
    // client gets a closing report in either case.
    reporter.Report(0.0);

    int32_t status = 0;
    // Failures inside are raised instead of returned, so that each of them still reaches the
    // freeing of the tags and the closing report below.
    try {
        if (tags == nullptr) {
            // Set before the read, so a record that ReadTags filled only in part is freed too.
            // With the client's tags it stays false, because the copied record may point to memory
            // of the client.
            tagsRead = true;
            if (const int32_t read = ReadTags(reader, local))
                RaiseAudioStatus(read);
        } else {
            uint32_t clientSize = 0;
            // The first four bytes of the client's record are its size, which has to be known
            // before more of it is read.
            std::memcpy(&clientSize, tags, sizeof clientSize);
            // A shorter record carries no tags; a longer one is not ours to read.
            if (clientSize <= kTagRecordSize)
                std::memcpy(&local, tags, clientSize);
        }
        const int32_t opened =
            OpenWriter(*writer, target, &local, reinterpret_cast<const AudioEncoderRecord*>(encoder));
        // Called before the result is tested, so `made` is told of the open even when the writer
        // refused it.
        made.Opened();
        if (opened != 0)
            RaiseAudioStatus(opened);
        if (const int32_t set = writer->SetInputFormat(format.get()))
            RaiseAudioStatus(set);
        std::vector<uint8_t> buffer(kAudioTransferBytes);
        uint64_t frames = 0;
        if (const int32_t length = reader.GetLength(true, &frames))
            RaiseAudioStatus(length);
        // The expected number of decoded bytes, computed in 64 bits. Two channels of 16 bits with
        // 441000 frames give 2 * 16 * 441000 / 8 = 1764000.
        const uint64_t total = uint64_t{format->GetChannels()} * format->GetBitsPerSample() * frames / 8;
        // A second conversion of the same handle starts from the file's beginning again.
        uint64_t reached = 0;
        if (const int32_t rewound = reader.Seek(0, 0, &reached))
            RaiseAudioStatus(rewound);
        uint64_t done = 0;
        // The end flag is tested after the body, so data delivered together with the end is still
        // written.
        for (bool end = false; !end;) {
            uint32_t delivered = 0;
            if (const int32_t read = reader.Read(buffer.data(), kAudioTransferBytes, &delivered, &end))
                RaiseAudioStatus(read);
            if (delivered == 0 && !end)
                break; // a reader that neither delivers nor ends would never finish
            if (const int32_t written = writer->Write(buffer.data(), delivered, nullptr))
                RaiseAudioStatus(written);
            // With a total of 1764000 bytes, 441000 bytes done are reported as 0.25.
            done += delivered;
            // Without a length there is only the end to report.
            if (total != 0)
                reporter.Report(static_cast<double>(done) / static_cast<double>(total));
            // Asked after each block even when the length is unknown. The raise skips Keep, so a
            // cancelled target is not kept.
            if (reporter.IsCancelled())
                RaiseAudioStatus(QS_StorageError_CancelledByUser);
        }
        FinishWriter(*writer);
        // Reached only when nothing above raised, and only after the writer has been finished.
        made.Keep();
    } catch (const AudioStatusError& raised) {
        status = raised.status;
    } catch (...) {
        status = QS_StorageError_FatalError;
    }
    if (tagsRead)
        FreeTagRecord(local);
    if (status == 0)
        reporter.Report(1.0);
    else
        reporter.ReportStatus(status);
    return status;
}

} // namespace Api

using Api::Peek;
using Api::PointerArg;

// The two trailing parameters are traced and have no other effect.
extern "C" int32_t QS_Open_AudioFile(QS_String* path, QS_AudioFile* file, uint32_t unused1, uint32_t unused2)
{
    return Api::RunLazyExport([&] {
        Api::ApiCallTrace("QS_Open_AudioFile(0x%08x, 0x%08x, %u, %u)", PointerArg(path),
                          file != nullptr ? file->handle : 0, unused1, unused2);
        return Api::OpenAudioFile(path, file);
    });
}

// The four extra parameters appear in the trace only; the result depends on the first five.
extern "C" int32_t QS_AudioFile_GetProperty(QS_AudioFile* file, int32_t id, uint32_t size, void* buffer,
                                            uint32_t* needed, uint32_t extra1, int32_t extra2, void* extra3,
                                            void* extra4)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_AudioFile_GetProperty(0x%08x, %d, %u, 0x%08x, 0x%08x, %u, %u, 0x%08x, 0x%08x)",
                          file != nullptr ? file->handle : 0, id, size, PointerArg(buffer), PointerArg(needed), extra1,
                          static_cast<uint32_t>(extra2), PointerArg(extra3), PointerArg(extra4));
        return Api::GetAudioFileProperty(file, static_cast<uint32_t>(id), size, buffer, needed);
    });
}

extern "C" int32_t QS_AudioFile_ConvertToFile(QS_AudioFile* file, QS_String* target, uint32_t* encoder, void* tags,
                                              QS_ProgressCallback callback, void* context, uint32_t unused)
{
    return Api::RunExport([&] {
        // The trace reads the second word of the encoder record, so a record that is not null must
        // hold at least eight bytes.
        Api::ApiCallTrace("QS_AudioFile_ConvertToFile(0x%08x, 0x%08x, %d, 0x%08x, 0x%08x, 0x%08x, %u)",
                          file != nullptr ? file->handle : 0, PointerArg(target != nullptr ? target->buffer : nullptr),
                          encoder != nullptr ? static_cast<int32_t>(encoder[1]) : 0, PointerArg(tags),
                          PointerArg(reinterpret_cast<const void*>(callback)), PointerArg(context), unused);
        return Api::ConvertAudioFile(file, target, encoder, tags, callback, context);
    });
}

extern "C" int32_t QS_AudioFile_Close(QS_AudioFile* file)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_AudioFile_Close(0x%08x)", file != nullptr ? file->handle : 0);
        return Api::CloseAudioFile(file);
    });
}
