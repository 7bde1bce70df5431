/*
 * Extracts an audio-CD track, or a byte range of it, into an encoded file on the host, and answers
 * queries about tags, encoder presets and encoder settings. The exported C functions trace the
 * call and hand it to the Api functions, which borrow a reader or writer from AudioLib and select
 * a codec by kind. An extraction locks the volume context, checks the target path, opens the
 * track's channel and, for a negative start, the pregap's, then probes, opens the writer and
 * copies. Inside it failures travel as returned or raised statuses, which AudioBodyStatus brings
 * together. Unless the copy succeeds, NewAudioTarget removes the file made.
 */
#include "api/AudioEncoding.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "Planners/AudioKinds.h"
#include "Planners/AudioLibraryCalls.h"
#include "api/ExportFrame.h"
#include "core/QsString.h"
#include "core/StatusTranslation.h"
#include "api/VolumeContext.h"
#include "core/Locks.h"
#include "core/TovinException.h"
#include "filesystem/FileChannel.h"
#include "streams/StreamFileSpec.h"
#include "platform/HostEntry.h"
#include "platform/HostFiles.h"
#include "streamfs/StreamFS_Probes.h"
#include "streamfs/StreamFS_Utilities.h"

namespace Api {

// The client's records are the library's own.
static_assert(sizeof(QS_AudioEncoder) == sizeof(AudioEncoderRecord) &&
              offsetof(QS_AudioEncoder, settings) == offsetof(AudioEncoderRecord, settings));
static_assert(sizeof(QS_AudioEncoderSettings) == sizeof(AudioEncoderSettings));
static_assert(sizeof(QS_AudioTags) == sizeof(AudioTagRecord) && offsetof(QS_AudioTags, fields) == 8);
// Pointers from the client are cast straight to the library's types with no conversion, so a size
// or offset that differed would make one side read the wrong fields. These checks stop the build
// instead.
static_assert(sizeof(QS_AudioEncoderPreset) == sizeof(AudioEncoderPreset) &&
              offsetof(QS_AudioEncoderPreset, settings) == offsetof(AudioEncoderPreset, settings));
static_assert(QS_AudioTagRecordSize == kTagRecordSize);

namespace {

// Counted in UTF-16 units, as is the string's size field: 256 units take 512 bytes.
constexpr uint32_t kTagTextUnits = 256;
constexpr uint32_t kShortRead = static_cast<uint32_t>(-97142);
// Stands in for whatever nonzero status the writer's Write gave; that status itself is not passed
// on.
constexpr uint32_t kWriterRefused = static_cast<uint32_t>(-97141);

// The trailing parentheses zero the buffer, so a string the reader never fills starts with a 0
// unit and IsEmptyText counts it as empty. Struct and buffer are separate allocations;
// FreeTagString frees both.
QS_String* MakeTagString()
{
    return new QS_String{QS_StringType_Utf16, 0, kTagTextUnits, new char16_t[kTagTextUnits]()};
}

// Takes the pointer by reference and nulls it, which makes a second call on the same field
// harmless. The buffer must come from new char16_t[], as in MakeTagString, because it is deleted
// as that type.
void FreeTagString(QS_String*& text)
{
    if (text == nullptr)
        return;
    delete[] static_cast<char16_t*>(text->buffer);
    text->buffer = nullptr;
    text->size = 0;
    delete text;
    text = nullptr;
}

// Only the first unit is looked at, and only after a null buffer or size 0 has been ruled out. A
// string that is not UTF-16 is tested by its first byte.
bool IsEmptyText(const QS_String& text)
{
    if (text.buffer == nullptr || text.size == 0)
        return true;
    if (text.type == QS_StringType_Utf16)
        return static_cast<const char16_t*>(text.buffer)[0] == u'\0';
    return static_cast<const char*>(text.buffer)[0] == '\0';
}

// The status of `body`, with a raised status returned unchanged and a library exception
// translated.
template <class Body> int32_t AudioBodyStatus(Body&& body)
{
    // Exceptions of the body end here, so a caller can still clean up after it: ExtractToWriter
    // relies on this to reach FinishWriter when a copy fails.
    try {
        return body();
    } catch (const AudioStatusError& raised) {
        return raised.status;
    } catch (const TovinException& exception) {
        return LogAndTranslateTovinException(exception);
    } catch (...) {
        return QS_StorageError_FatalError;
    }
}

// Turns a returned status into a raised one, for use within a body that AudioBodyStatus runs.
void Check(int32_t status)
{
    if (status != 0)
        RaiseAudioStatus(status);
}

// Copies `bytes` from the channel into the writer in transfer-sized pieces, reporting the sectors
// of the whole range done so far.
class RangeCopy
{
public:
    // The sector count must be at least 1, because Copy divides by it. One object serves the whole
    // range, pregap part and track part, so that progress runs on from one to the other.
    RangeCopy(AudioWriter_IF& writer, SectorVolumeTickleImpl& reporter, uint64_t total, uint32_t sectors)
        : writer(writer), reporter(reporter), total(total), sectors(sectors), buffer(kAudioTransferBytes)
    {
    }

    void Copy(FileChannel& channel, uint64_t bytes)
    {
        // Zero bytes is a valid request and reads nothing; it occurs when the range ends inside
        // the pregap and leaves nothing for the track.
        while (bytes > 0) {
            // A request of 100000 bytes goes in three pieces of 32768 and a last one of 1696.
            const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(bytes, kAudioTransferBytes));
            uint64_t got = 0;
            channel.Read(buffer.data(), piece, got);
            // The range was checked against the file sizes beforehand, so fewer bytes than asked
            // for is a failure and not a normal end of file.
            if (got != piece)
                RaiseAudioStatus(static_cast<int32_t>(kShortRead));
            if (writer.Write(buffer.data(), piece, nullptr) != 0)
                RaiseAudioStatus(static_cast<int32_t>(kWriterRefused));
            bytes -= piece;
            done += piece;
            // The whole range done is every sector done, also for a range under one sector.
            const uint32_t sectorsDone =
                done == total ? sectors : static_cast<uint32_t>(done / kCdAudioSectorBytes);
            // The division rounds down, so a sector counts only once it is complete: with CD
            // sectors of 2352 bytes, a first piece of 32768 bytes reports 13 sectors, not 14.
            reporter.SetDone(sectorsDone);
            reporter.Report(static_cast<double>(sectorsDone) / sectors);
            // Tested after each piece, the last one included: a cancel seen then still fails the
            // copy, and the finished file is not kept.
            if (reporter.IsCancelled())
                RaiseAudioStatus(QS_StorageError_CancelledByUser);
        }
    }

private:
    AudioWriter_IF& writer;
    SectorVolumeTickleImpl& reporter;
    uint64_t total;
    uint32_t sectors;
    std::vector<uint8_t> buffer;
    // Bytes written over all calls of Copy, not just the current one.
    uint64_t done = 0;
};

// The range's first bytes, read before the writer makes its file: a track that cannot be read
// (a format not yet recorded) is refused with nothing made.
int32_t ProbeRange(FileChannel& channel, uint64_t position, uint64_t bytes)
{
    // Reads at most one sector and leaves the channel moved, which is why the copy seeks again
    // before it reads.
    return AudioBodyStatus([&] {
        std::vector<uint8_t> first(static_cast<size_t>(std::min<uint64_t>(bytes, kCdAudioSectorBytes)));
        // An empty range has nothing to probe and passes.
        if (first.empty())
            return 0;
        channel.Seek(position);
        uint64_t got = 0;
        channel.Read(first.data(), first.size(), got);
        if (got != first.size())
            RaiseAudioStatus(static_cast<int32_t>(kShortRead));
        return 0;
    });
}

// Start and end are byte offsets from the track's first byte, negative ones lying in the pregap.
// End must not be before start, since their difference is taken as unsigned;
// ExtractAudioTrackToFile sees to that.
int32_t ExtractToWriter(FileChannel& track, int64_t start, int64_t end, NewAudioTarget& made, const QS_String* target,
                        const AudioTagRecord* tags, const AudioEncoderRecord* encoder, QS_ProgressCallback callback,
                        void* context, FileChannel* pregap)
{
    std::unique_ptr<AudioWriter_IF> writer = AudioLib::CreateWriter();
    if (!writer)
        return QS_StorageError_FatalError;
    const uint64_t total = static_cast<uint64_t>(end - start);
    // A range under one sector still has a sector's progress to report.
    const uint32_t sectors = std::max<uint32_t>(1, static_cast<uint32_t>(total / kCdAudioSectorBytes));
    SectorVolumeTickleImpl reporter(callback, context, sectors);
    uint64_t fromPregap = 0;
    // The pregap's last bytes come directly before the track. With start -4704, a total of 10000
    // and a pregap of 352800 bytes, 4704 bytes are read from pregap offset 348096 and the other
    // 5296 from track offset 0.
    if (pregap != nullptr && start < 0) {
        const uint64_t pre = static_cast<uint64_t>(-start);
        const uint64_t pregapSize = pregap->GetSize();
        if (pregapSize < pre)
            return QS_StorageError_InvalidParameter;
        // The range may end before the track begins: start -4704 with a total of 2000 takes 2000
        // bytes from the pregap and none from the track.
        fromPregap = std::min(pre, total);
    }
    // Only the beginning of the range is probed, in whichever file it lies.
    const int32_t probed =
        fromPregap > 0 ? ProbeRange(*pregap, pregap->GetSize() - static_cast<uint64_t>(-start), fromPregap)
                       : ProbeRange(track, static_cast<uint64_t>(std::max<int64_t>(start, 0)), total);
    if (probed != 0)
        return probed;
    const int32_t opened = OpenWriter(*writer, target, tags, encoder);
    // Called before the status is looked at, because OpenWriter can still fail after opening its
    // output, in the CD format steps. The file then exists and its identity is needed for the
    // removal.
    made.Opened();
    if (opened != 0)
        return opened;
    // Has its own AudioBodyStatus although the caller runs in one too: a raise must not skip the
    // steps below.
    const int32_t status = AudioBodyStatus([&] {
        RangeCopy copy(*writer, reporter, total, sectors);
        if (fromPregap > 0) {
            pregap->Seek(pregap->GetSize() - static_cast<uint64_t>(-start));
            copy.Copy(*pregap, fromPregap);
        }
        track.Seek(static_cast<uint64_t>(std::max<int64_t>(start, 0)));
        copy.Copy(track, total - fromPregap);
        return 0;
    });
    // Finishing comes before the file is kept or removed; the removal happens later, when the
    // caller's NewAudioTarget is destroyed.
    FinishWriter(*writer);
    if (status != 0)
        reporter.ReportStatus(status);
    else
        made.Keep();
    return status;
}

// A writer chosen for the kind, run through one query and finished again.
template <class Query> int32_t RunEncoderQuery(const int32_t* kind, Query&& query)
{
    if (const int32_t status = AudioLib::CheckReady())
        return status;
    if (kind == nullptr)
        return QS_StorageError_InvalidParameter;
    std::unique_ptr<AudioWriter_IF> writer = AudioLib::CreateWriter();
    if (!writer)
        return QS_StorageError_FatalError;
    // The kind is not checked here; a status from SelectEncoder is the answer and the query is
    // skipped. The writer is finished in both cases.
    int32_t status = SelectEncoder(static_cast<AudioKind>(*kind), writer.get());
    if (status == 0)
        status = query(*writer);
    FinishWriter(*writer);
    return status;
}

// Closes its channel on every way out of the scope, a raise included. One that was never opened,
// like the pregap's for a start of 0 or more, is left alone.
struct ClosingChannel
{
    FileChannel channel;
    ~ClosingChannel()
    {
        // An exception leaving a destructor would end the program.
        try {
            if (channel.IsOpen())
                channel.Close();
        } catch (...) {
            // What the extraction answered stands.
        }
    }
};

// The track's file, or the pregap's, in the format's volume, opened for reading.
FileChannel OpenTrackFile(StreamVolume& volume, const std::string& name)
{
    // Raises instead of returning a status, so it has to be called within AudioBodyStatus. A
    // folder of that name counts as not found.
    StreamFileSpec file;
    StreamFS::GetVolumeFileSpec(file, name, volume);
    if (!file.Exists() || !file.IsFile())
        RaiseAudioStatus(QS_StorageError_FileNotFound);
    return file.OpenFileChannel(1);
}

} // namespace

// The steps that judge the client's records come before the output is opened, so a refused kind,
// tag or setting fails before that step. After a failure the writer is handed back as it stands.
int32_t OpenWriter(AudioWriter_IF& writer, const QS_String* path, const AudioTagRecord* tags,
                   const AudioEncoderRecord* encoder)
{
    if (encoder == nullptr)
        return QS_StorageError_InvalidParameter;
    if (const int32_t status = SelectEncoder(encoder->kind, &writer))
        return status;
    // A tag record that states a smaller size is passed over without an error, and the file gets
    // no tags from it.
    if (tags != nullptr && tags->size >= kTagRecordSize)
        if (const int32_t status = writer.SetTags(tags))
            return status;
    // The client's size field decides whether the settings may be read: a record of 8 bytes holds
    // only size and kind, so no settings are applied.
    if (encoder->size >= kEncoderRecordWithSettings)
        if (const int32_t status = writer.ApplySettings(&encoder->settings, nullptr, nullptr))
            return status;
    if (const int32_t status = AudioLib::OpenWriterOutput(path, 0, &writer))
        return status;
    std::unique_ptr<AudioFormat_IF> cd = AudioLib::CreateCdFormat();
    if (!cd)
        return QS_StorageError_FatalError;
    return writer.SetInputFormat(cd.get());
}

// Closing goes before releasing. The object itself is not deleted here; it stays with the caller's
// pointer.
void FinishWriter(AudioWriter_IF& writer)
{
    AudioLib::CloseWriter(&writer);
    AudioLib::ReleaseWriter(&writer);
}

int32_t ReadTags(AudioReader_IF& reader, AudioTagRecord& tags)
{
    uint64_t mask = 0;
    if (const int32_t status = reader.GetSupportedTags(&mask))
        return status;
    // Bit n of the mask stands for fields[n]: a mask of 0x5 gives strings to fields 0 and 2. A
    // field that already has a string keeps it.
    for (uint32_t bit = 0; bit < AudioTag::kCount; ++bit)
        if ((mask & (uint64_t{1} << bit)) != 0 && tags.fields[bit] == nullptr)
            tags.fields[bit] = MakeTagString();
    if (const int32_t status = reader.ReadTags(&tags))
        return status;
    // Goes over all fields, not just those filled above, so a string that was in the record before
    // the call must also be one that FreeTagString can delete.
    for (uint32_t bit = 0; bit < AudioTag::kCount; ++bit)
        if (tags.fields[bit] != nullptr && IsEmptyText(*tags.fields[bit]))
            FreeTagString(tags.fields[bit]);
    return 0;
}

void FreeTagRecord(AudioTagRecord& tags)
{
    for (QS_String*& field : tags.fields)
        FreeTagString(field);
}

int32_t PrepareTargetPath(const std::string& utf8Path)
{
    // The entry itself counts, not what it names: a link, even a dangling one, would lead the
    // writer to a file of another name.
    if (platform::DescribeHostEntry(utf8Path).kind != platform::HostEntryKind::Missing || FileSpec(utf8Path).Exists())
        return QS_StorageError_FileExists;
    // A path without a parent folder needs nothing made.
    const std::string folder = StreamFS::GetParentPath(utf8Path);
    if (folder.empty())
        return 0;
    // Every missing folder of the path, from the top down.
    for (size_t at = 1; at <= folder.size(); ++at)
        if (at == folder.size() || folder[at] == '/') {
            // Starting at 1 keeps the leading slash from giving an empty part: "/a/b" yields "/a"
            // and then "/a/b".
            const std::string part = folder.substr(0, at);
            if (!FileSpec(part).Exists())
                platform::CreateHostFolder(part);
        }
    // This test alone decides the outcome, whether a folder could not be made or something other
    // than a folder has its name.
    return FileSpec(folder).IsFolder() ? 0 : QS_StorageError_FolderNotFound;
}

int32_t NewAudioTarget::Prepare()
{
    const int32_t status = PrepareTargetPath(path);
    // Remembered for the destructor: when Prepare refuses a path because something is there
    // already, that entry is not the call's to remove.
    prepared = status == 0;
    return status;
}

void NewAudioTarget::Opened()
{
    const platform::HostEntryStatus entry = platform::DescribeHostEntry(path);
    // Without a regular file at the path both numbers stay 0, which the destructor reads as no
    // identity noted.
    if (entry.kind == platform::HostEntryKind::RegularFile) {
        device = entry.identity.device;
        inode = entry.identity.inode;
    }
}

NewAudioTarget::~NewAudioTarget()
{
    if (!prepared || kept)
        return;
    // Nothing was there when the call began: a regular file there now is the call's own, the one
    // the writer opened when it said which.
    const platform::HostEntryStatus entry = platform::DescribeHostEntry(path);
    if (entry.kind != platform::HostEntryKind::RegularFile)
        return;
    // With an identity noted, a file that has since taken the path with another device or inode is
    // left alone. With none noted, the entry's kind alone decides.
    if ((device != 0 || inode != 0) && (entry.identity.device != device || entry.identity.inode != inode))
        return;
    platform::DeleteHostFile(path);
}

// A valid kind that has no decoder or encoder, or whose codec cannot answer, is no error: its mask
// is 0. Only an invalid kind or a null pointer is refused.
int32_t GetSupportedTags(const int32_t* kind, uint64_t* readMask, uint64_t* writeMask)
{
    if (const int32_t status = AudioLib::CheckReady())
        return status;
    if (kind == nullptr || readMask == nullptr || writeMask == nullptr ||
        !IsValidAudioKind(static_cast<AudioKind>(*kind)))
        return QS_StorageError_InvalidParameter;
    CountedPtr<AudioReader_IF> reader = AudioLib::CreateReader();
    if (reader.IsNull())
        return QS_StorageError_FatalError;
    uint64_t mask = 0;
    // The mask is cleared again because a failing query may already have written to it.
    if (SelectDecoder(static_cast<AudioKind>(*kind), reader.Get()) != 0 || reader->GetSupportedTags(&mask) != 0)
        mask = 0;
    *readMask = mask;
    AudioLib::CloseReader(reader.Get());
    AudioLib::ReleaseReader(reader.Get());
    std::unique_ptr<AudioWriter_IF> writer = AudioLib::CreateWriter();
    if (!writer)
        return QS_StorageError_FatalError;
    mask = 0;
    if (SelectEncoder(static_cast<AudioKind>(*kind), writer.get()) != 0 || writer->GetSupportedTags(&mask) != 0)
        mask = 0;
    *writeMask = mask;
    FinishWriter(*writer);
    return 0;
}

int32_t GetEncoderPresetCount(const int32_t* kind, uint32_t* count)
{
    if (count == nullptr)
        return QS_StorageError_InvalidParameter;
    *count = 0;
    // The count was zeroed first, so a query that fails before the library answers leaves 0 with
    // the client.
    return RunEncoderQuery(kind, [&](AudioWriter_IF& writer) { return AudioLib::GetEncoderPresetCount(&writer, count); });
}

int32_t GetEncoderPreset(const int32_t* kind, uint32_t index, void* preset)
{
    if (preset == nullptr)
        return QS_StorageError_InvalidParameter;
    return RunEncoderQuery(kind, [&](AudioWriter_IF& writer) {
        return AudioLib::GetEncoderPreset(&writer, index, static_cast<AudioEncoderPreset*>(preset));
    });
}

// Tries the settings on a writer made just for this call, with no output file opened.
int32_t VerifyEncoderSettings(const int32_t* kind, const void* first, const void* second, const void* third)
{
    return RunEncoderQuery(kind, [&](AudioWriter_IF& writer) { return writer.ApplySettings(first, second, third); });
}

int32_t ExtractAudioTrackToFile(const QS_Format* format, uint32_t track, const QS_String* target, int32_t start,
                                int32_t length, const AudioTagRecord* tags, const AudioEncoderRecord* encoder,
                                QS_ProgressCallback callback, void* context)
{
    if (const int32_t status = AudioLib::CheckReady())
        return status;
    const VolumeContextRef volumeContext = FindVolumeContextForHandle(format);
    if (volumeContext == nullptr)
        return QS_StorageError_InvalidParameter;
    // Held until the function returns, so the context stays locked for the whole copy. The
    // reference is declared before the lock and thus outlives it.
    CommonMutexLock lock(VolumeContext::GetMutex(volumeContext));
    if (volumeContext->state == kVolumeStateNone || !volumeContext->volume)
        return QS_StorageError_InvalidOperation;
    // Only -1 has a special meaning, the end of the track; 0 and anything lower are refused.
    if (length < -1 || length == 0)
        return QS_StorageError_InvalidParameter;
    // Declared outside the body so that it is destroyed last: by then the writer is gone and the
    // channels are closed.
    NewAudioTarget made(QsString::ToString(target));
    return AudioBodyStatus([&] {
        Check(made.Prepare());
        std::string trackName;
        std::string pregapName;
        StreamFS::FormatTrackFileNames(track, &trackName, &pregapName);
        StreamVolume& volume = *volumeContext->volume;
        // The volume keeps its open channels until they are closed.
        ClosingChannel trackChannel{OpenTrackFile(volume, trackName)};
        ClosingChannel pregapChannel;
        if (start < 0)
            pregapChannel.channel = OpenTrackFile(volume, pregapName);
        const int64_t size = static_cast<int64_t>(trackChannel.channel.GetSize());
        int64_t end = size;
        // A start right at the end is refused too, as no byte would be left. Start 0 passes even
        // for an empty track.
        if (start > 0 && start >= size)
            return static_cast<int32_t>(QS_StorageError_InvalidParameter);
        if (length > 0) {
            // Widened first, since two large 32-bit values can overflow: 2000000000 + 2000000000
            // does not fit in int32_t. An end of 0 or less, as for start -4704 and length 2352,
            // stays within the pregap.
            end = int64_t{start} + length;
            if (end > 0 && end > size)
                return static_cast<int32_t>(QS_StorageError_InvalidParameter);
        }
        return ExtractToWriter(trackChannel.channel, start, end, made, target, tags, encoder, callback, context,
                               start < 0 ? &pregapChannel.channel : nullptr);
    });
}

} // namespace Api

using Api::Peek;
using Api::PointerArg;

extern "C" int32_t QS_Format_GetSupportedTags(int32_t* kind, uint64_t* readMask, uint64_t* writeMask)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_Format_GetSupportedTags(%d)", Peek(kind));
        return Api::GetSupportedTags(kind, readMask, writeMask);
    });
}

extern "C" int32_t QS_Format_GetEncoderPresetCount(int32_t* kind, uint32_t* count)
{
    return Api::RunLazyExport([&] {
        Api::ApiCallTrace("QS_Format_GetEncoderPresetCount(%d)", Peek(kind));
        return Api::GetEncoderPresetCount(kind, count);
    });
}

extern "C" int32_t QS_Format_GetEncoderPreset(int32_t* kind, uint32_t index, void* preset)
{
    return Api::RunLazyExport([&] {
        Api::ApiCallTrace("QS_Format_GetEncoderPreset(%d, %u)", Peek(kind), index);
        return Api::GetEncoderPreset(kind, index, preset);
    });
}

extern "C" int32_t QS_Format_VerifyEncoderSettings(int32_t* kind, void* first, void* second, void* third)
{
    return Api::RunLazyExport([&] {
        Api::ApiCallTrace("QS_Format_VerifyEncoderSettings(%d)", Peek(kind));
        return Api::VerifyEncoderSettings(kind, first, second, third);
    });
}

extern "C" int32_t QS_Format_ExtractAudioTrackToFile(QS_Format* format, uint32_t track, QS_String* target,
                                                     uint32_t unused, int32_t start, int32_t length, void* tags,
                                                     uint32_t* encoder, QS_ProgressCallback callback, void* context,
                                                     void* unused2)
{
    // The trace comes before any check, so refused calls are logged as well. The two unused
    // arguments appear only there.
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_Format_ExtractAudioTrackToFile(0x%08x, %u, 0x%08x, 0x%08x, %d, %d, 0x%08x, 0x%08x, "
                          "0x%08x, 0x%08x, 0x%08x)",
                          PointerArg(format), track, PointerArg(target), unused, start, length, PointerArg(tags),
                          PointerArg(encoder), PointerArg(reinterpret_cast<const void*>(callback)),
                          PointerArg(context), PointerArg(unused2));
        return Api::ExtractAudioTrackToFile(format, track, target, start, length,
                                            static_cast<const AudioTagRecord*>(tags),
                                            reinterpret_cast<const Api::AudioEncoderRecord*>(encoder), callback,
                                            context);
    });
}
