#include "streamfs/Translators/TmpVMGTranslator.h"

#include "core/Tickler.h"
#include "core/Messages.h"
#include "core/TextConversion.h"
#include "core/TovinException.h"
#include "formats/DVD/TmpVmgi.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "streamfs/StreamFS_Utilities.h"
#include "streams/rt_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace StreamFS {
namespace {

using namespace DvdBitPacker;

constexpr const char* kSource = "streamfs/Translators/TmpVMGTranslator";
constexpr uint64_t kSectorBytes = 2048;
constexpr char kIdentifier[] = "DVDV-TMPVMGI";
constexpr size_t kIdentifierBytes = 12;
constexpr uint64_t kAnchorPositions[] = {0x160000, 0x170000};
constexpr uint32_t kSearchBases[] = {768, 1280};
constexpr uint32_t kSearchHighestOffset = 480;
constexpr uint32_t kSearchStep = 32;
constexpr uint64_t kMaxTitlePartSectors = 0x80000;
constexpr uint64_t kManagementTableBytes = 512;
constexpr uint64_t kTitleSetRecordBytes = 128;
constexpr uint64_t kExtendedHeaderBytes = 20;
constexpr uint64_t kCategoryPointerBytes = 12;
constexpr uint64_t kCategoryTableBytes = 60;
constexpr uint64_t kExtraFileBytes = 28;
constexpr uint32_t kCategoryOfFiles = 1;

[[noreturn]] void Invalid(const char* method, const std::string& text)
{
    ThrowStreamFsException(method, kSource, __LINE__, TovinException(Messages::VolInvalidFileSystem), text.c_str());
}

// Collects what a record's validation reports.
class ValidationReport : public rt_stream
{
public:
    std::int32_t Write(const void* buffer, std::uint64_t length, std::uint64_t* count) override
    {
        text.append(static_cast<const char*>(buffer), static_cast<size_t>(length));
        if (count != nullptr)
            *count = length;
        status = 0;
        return 0;
    }
    std::string text;
};

// A record that fails a check is a damaged file system: the first failed check is the detail.
void Validate(bitpacker::BitPacker& record, const char* method)
{
    ValidationReport report;
    record.Validate(report);
    if (!report.text.empty())
        Invalid(method, report.text.substr(0, report.text.find('\n')));
}

// Reads the record at the stream's position.
void ReadRecord(rt_stream& medium, bitpacker::BitPacker& record)
{
    std::uint64_t bits = 0;
    record.Read(medium, bits);
}

// The bytes of a fixed text up to its first NUL.
std::string UpToNul(const bitpacker::str& text)
{
    const std::string bytes = text.GetText();
    return bytes.substr(0, bytes.find('\0'));
}

// A name from the disc as one path component in UTF-8: never empty, never a step up or aside.
std::string DiscName(const std::string& ansi, const char* method)
{
    const std::string name = AnsiToUtf8(ansi);
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos)
        Invalid(method, "Invalid file name");
    return name;
}

std::string Numbered(const char* format, uint32_t titleSet, uint32_t part = 0)
{
    char name[50];
    std::snprintf(name, sizeof name, format, titleSet, part);
    return name;
}

// The first byte past the recorded data of the medium, from the track list; the stream's capacity
// when no track records data, and no limit when that is not known either.
uint64_t RecordedEndBytes(const TrackList& tracks, rt_stream& medium)
{
    uint64_t end = 0;
    for (const TrackRecord& track : tracks)
        if (track.recordedLength != 0)
            end = std::max(end, (uint64_t{track.start} + track.recordedLength) * kSectorBytes);
    if (end != 0)
        return end;
    const uint64_t capacity = medium.GetCapacity();
    return capacity != 0 ? capacity : std::numeric_limits<uint64_t>::max();
}

} // namespace

TmpVMGTranslator::TmpVMGTranslator(StreamVolume_Impl* volume) : volume(volume) {}

void TmpVMGTranslator::RequireRecorded(uint64_t position, uint64_t length, const char* field) const
{
    if (position > recordedEnd || length > recordedEnd - position)
        Invalid("TmpVMGTranslator::Mount", std::string(field) + " lies past the recorded end");
}

void TmpVMGTranslator::Seek(uint64_t position)
{
    if (medium->SetReadPosition(position) != 0)
        throw TovinException(medium->GetStatus());
}

bool TmpVMGTranslator::OpensWithIdentifier(uint64_t sector)
{
    if (sector >= recordedEnd / kSectorBytes)
        return false;
    char block[kSectorBytes];
    uint64_t count = 0;
    if (medium->SetReadPosition(sector * kSectorBytes) != 0 || medium->Read(block, sizeof block, &count) != 0 ||
        count != sizeof block)
        return false;
    return std::memcmp(block, kIdentifier, kIdentifierBytes) == 0;
}

void TmpVMGTranslator::ReadManagementTable(SD_TMP_VMGI::TMP_VMGI_MAT& mat, uint64_t sector, const char* field)
{
    RequireRecorded(sector * kSectorBytes, kManagementTableBytes, field);
    Seek(sector * kSectorBytes);
    ReadRecord(*medium, mat);
    Validate(mat, "TmpVMGTranslator::Mount");
}

bool TmpVMGTranslator::Mount(Tickler* progress)
{
    CountedPtr<rt_stream>* filter = volume->GetFilterStream();
    const CountedPtr<rt_stream> held = filter != nullptr && !filter->IsNull() ? *filter : volume->GetCountedStream();
    if (held.IsNull())
        Invalid("TmpVMGTranslator::Mount", "No TMP_VMGI_MAT found!");
    medium = held.Get();
    struct Release
    {
        rt_stream*& medium;
        ~Release() { medium = nullptr; }
    } release{medium};
    categoryBlocks.clear();
    if (progress != nullptr)
        progress->ReportFraction(0.0);
    const TrackList tracks = volume->GetVolumeParmsPtr()->trackList;
    recordedEnd = RecordedEndBytes(tracks, *medium);

    SD_TMP_VMGI::TMP_VMGI_MAT mat;
    const uint32_t sector = FindTmpVmgi(mat, tracks);
    AddFolder("VIDEO_TS");
    AddFile({"VMGI.TMP"}, uint64_t{mat.mTMP_VMGI_EA.GetValue()} + 1, sector, false, "mTMP_VMGI_EA");
    if (mat.mTMP_SBM_SA.GetValue() != 0 && mat.mTMP_SBM_SZ.GetValue() != 0)
        AddFile({"SBM.TMP"}, mat.mTMP_SBM_SZ.GetValue(), mat.mTMP_SBM_SA.GetValue(), false, "mTMP_SBM_SA");
    ReadTitleSets(mat, sector);
    if (mat.mTMP_EXTI_SA.GetValue() != 0)
        ReadExtendedInformation(mat.mTMP_EXTI_SA.GetValue());
    // The name the probe reported stays the mounted volume's.
    volume->GetVolumeInfoPtr()->volumeName = kTmpVmgVolumeName;
    if (progress != nullptr)
        progress->ReportFraction(1.0);
    return true;
}

uint32_t TmpVMGTranslator::FindTmpVmgi(SD_TMP_VMGI::TMP_VMGI_MAT& mat, const TrackList& tracks)
{
    if (tracks.size() < 2)
        return ReadThroughAnchor(mat);
    return LocateIncrementalWrite(mat, tracks);
}

uint32_t TmpVMGTranslator::ReadThroughAnchor(SD_TMP_VMGI::TMP_VMGI_MAT& mat)
{
    for (uint64_t position : kAnchorPositions) {
        SD_TMP_VMGI_ANCP anchor;
        try {
            RequireRecorded(position, kSectorBytes, "TMPVMGI-ANCP");
            Seek(position);
            ReadRecord(*medium, anchor);
            Validate(anchor, "TmpVMGTranslator::ReadThroughAnchor");
        } catch (const TovinException&) {
            continue;
        }
        const uint32_t main = anchor.mMAIN_TMP_VMGI_SA.GetValue();
        try {
            ReadManagementTable(mat, main, "mMAIN_TMP_VMGI_SA");
            return main;
        } catch (const TovinException&) {
            // The reserve copy stands in; its failure is the mount's.
        }
        const uint32_t reserve = anchor.mRSV_TMP_VMGI_SA.GetValue();
        ReadManagementTable(mat, reserve, "mRSV_TMP_VMGI_SA");
        return reserve;
    }
    return SearchTmpVmgiArea(mat);
}

uint32_t TmpVMGTranslator::SearchTmpVmgiArea(SD_TMP_VMGI::TMP_VMGI_MAT& mat)
{
    const char* method = "TmpVMGTranslator::SearchTmpVmgiArea";
    for (uint32_t step = 0; step <= kSearchHighestOffset / kSearchStep; ++step) {
        const uint32_t k = kSearchHighestOffset - step * kSearchStep;
        uint32_t candidate = kSearchBases[0] + k;
        if (!OpensWithIdentifier(candidate)) {
            candidate = kSearchBases[1] + k;
            if (!OpensWithIdentifier(candidate))
                continue;
        }
        try {
            ReadManagementTable(mat, candidate, "TMP_VMGI_MAT");
        } catch (const TovinException&) {
            Invalid(method, "Invalid TMP_VMGI_MAT found!");
        }
        return candidate;
    }
    Invalid(method, "No TMP_VMGI_MAT found!");
}

uint32_t TmpVMGTranslator::LocateIncrementalWrite(SD_TMP_VMGI::TMP_VMGI_MAT& mat, const TrackList& tracks)
{
    const char* method = "TmpVMGTranslator::LocateIncrementalWrite";
    if (tracks.size() < 3)
        Invalid(method, "No TMP_VMGI_MAT found!");
    for (size_t i = tracks.size() - 1; i > 0; --i) {
        const TrackRecord& track = tracks[i];
        if (track.recordedLength == 0)
            continue;
        const uint64_t last = uint64_t{track.start} + track.recordedLength - 1;
        const uint64_t candidate = last & ~uint64_t{15};
        if (candidate > std::numeric_limits<uint32_t>::max() || !OpensWithIdentifier(candidate))
            continue;
        try {
            ReadManagementTable(mat, candidate, "TMP_VMGI_MAT");
        } catch (const TovinException&) {
            Invalid(method, "Invalid TMP_VMGI_MAT found!");
        }
        return static_cast<uint32_t>(candidate);
    }
    Invalid(method, "No TMP_VMGI_MAT found!");
}

void TmpVMGTranslator::ReadTitleSets(SD_TMP_VMGI::TMP_VMGI_MAT& table, uint32_t tmpVmgiSector)
{
    const uint32_t count = table.mVTS_Ns.GetValue();
    const uint64_t first = uint64_t{tmpVmgiSector} * kSectorBytes + table.mVTS_VOBS_INFT_SA.GetValue();
    RequireRecorded(first, kTitleSetRecordBytes * count, "mVTS_VOBS_INFT_SA");
    Seek(first);
    for (uint32_t n = 1; n <= count; ++n) {
        SD_TMP_VMGI::VTS_VOBS_INFT set;
        ReadRecord(*medium, set);
        Validate(set, "TmpVMGTranslator::Mount");
        const uint64_t ifoBytes = uint64_t{set.mVTSI_SZ.GetValue()} * kSectorBytes;
        if (set.mVTSM_EXT.mVTSM_VOBS_EXST.GetValue() != 0)
            AddFile({"VIDEO_TS", Numbered("VTS_%02u_0.VOB", n)}, uint64_t{set.mVTSM_VOBS_SZ.GetValue()} * kSectorBytes,
                    set.mVTSM_VOBS_SA.GetValue(), false, "mVTSM_VOBS_SA");
        AddFile({"VIDEO_TS", Numbered("VTS_%02u_0.IFO", n)}, ifoBytes, set.mVTSI_SA.GetValue(), false, "mVTSI_SA");
        AddFile({"VIDEO_TS", Numbered("VTS_%02u_0.BUP", n)}, ifoBytes, set.mVTSI_BUP_SA.GetValue(), false,
                "mVTSI_BUP_SA");
        uint64_t left = set.mVTSTT_VOBS_SZ.GetValue();
        uint64_t at = set.mVTSTT_VOBS_SA.GetValue();
        for (uint32_t part = 1; left != 0; ++part) {
            const uint64_t sectors = std::min(left, kMaxTitlePartSectors);
            if (at > std::numeric_limits<uint32_t>::max())
                Invalid("TmpVMGTranslator::Mount", "mVTSTT_VOBS_SA lies past the recorded end");
            AddFile({"VIDEO_TS", Numbered("VTS_%02u_%1u.VOB", n, part)}, sectors * kSectorBytes,
                    static_cast<uint32_t>(at), true, "mVTSTT_VOBS_SA");
            at += sectors;
            left -= sectors;
        }
    }
}

void TmpVMGTranslator::ReadExtendedInformation(uint32_t sector)
{
    const char* method = "TmpVMGTranslator::ReadExtendedInformation";
    RequireRecorded(uint64_t{sector} * kSectorBytes, kExtendedHeaderBytes, "mTMP_EXTI_SA");
    Seek(uint64_t{sector} * kSectorBytes);
    SD_TMP_EXTI::TMP_EXTI_MAT header;
    ReadRecord(*medium, header);
    Validate(header, method);
    const uint32_t count = header.mCAT_INF_Ns.GetValue();
    RequireRecorded(uint64_t{sector} * kSectorBytes + kExtendedHeaderBytes, kCategoryPointerBytes * count,
                    "mCAT_INF_Ns");
    std::vector<SD_TMP_EXTI::CAT_INF_SRPT::CAT_INF_SRP> pointers(count);
    for (auto& pointer : pointers)
        ReadRecord(*medium, pointer);

    for (auto& pointer : pointers) {
        if (pointer.mCAT_INF_TYPE.GetValue() != kCategoryOfFiles)
            continue;
        const uint64_t start = uint64_t{pointer.mCAT_INF_SA.GetValue()} * kSectorBytes;
        RequireRecorded(start, kCategoryTableBytes, "mCAT_INF_SA");
        const auto overlaps = [&](uint64_t end) {
            return std::any_of(categoryBlocks.begin(), categoryBlocks.end(),
                               [&](const ByteRange& r) { return start < r.end && r.start < end; });
        };
        // Each block is read once: a pointer into a block already read would only repeat it.
        if (overlaps(start + kCategoryTableBytes))
            Invalid(method, "mCAT_INF_SA overlaps another category block");
        Seek(start);
        SD_CAT_INF::CAT_INF_MAT table;
        ReadRecord(*medium, table);
        Validate(table, method);
        const uint32_t files = table.mEXF_INF_Ns.GetValue();
        const uint64_t end = start + kCategoryTableBytes + kExtraFileBytes * files;
        RequireRecorded(start, end - start, "mEXF_INF_Ns");
        if (overlaps(end))
            Invalid(method, "mEXF_INF_Ns overlaps another category block");
        categoryBlocks.push_back({start, end});

        std::vector<std::string> folders;
        for (bitpacker::str* name : {&table.mDIR_NAME1, &table.mDIR_NAME2})
            if (name->size() != 0 && name->GetText()[0] != '\0')
                folders.push_back(DiscName(UpToNul(*name), method));
        for (uint32_t f = 0; f < files; ++f) {
            SD_CAT_INF::EXF_INF file;
            ReadRecord(*medium, file);
            Validate(file, method);
            std::vector<std::string> path = folders;
            path.push_back(DiscName(UpToNul(file.mFILE_NAME), method));
            AddFile(path, file.mEXF_SZ.GetValue(), file.mEXF_SA.GetValue(), false, "mEXF_SA");
        }
    }
}

void TmpVMGTranslator::AddFolder(const std::string& name)
{
    StreamFileInfo description;
    description.path = "\\" + name;
    description.folder = 1;
    volume->CreateEntry(description);
}

void TmpVMGTranslator::AddFile(const std::vector<std::string>& components, uint64_t size, uint32_t start,
                               bool realtime, const char* field)
{
    RequireRecorded(uint64_t{start} * kSectorBytes, BytesToSectors(size) * kSectorBytes, field);
    // The first entry of a path stands; a later one neither replaces it nor adds to its extents.
    DirEntry* at = volume->GetRootEntry();
    for (const std::string& component : components) {
        const DirEntry::ChildSearch found = at->FindChild(Utf8ToWide(component));
        if (!found.found)
            break;
        if (&component == &components.back() || !found.child->IsFolder())
            return;
        at = found.child;
    }
    StreamFileInfo description;
    for (const std::string& component : components)
        description.path += "\\" + component;
    description.size = size;
    description.recordedSize = size;
    description.realtime = realtime ? 1 : 0;
    description.recordedExtents.push_back({start, size});
    volume->CreateEntry(description);
}

uint32_t TmpVMGTranslator::ReadVolumeName(CountedPtr<rt_stream> medium, const TrackList& tracks, uint32_t& flags,
                                          std::u16string& name, uint32_t session)
{
    const CountedPtr<rt_stream> held = std::move(medium);
    if (held.IsNull() || tracks.empty())
        return 0;
    try {
        if (session != 0 && session != GetLastRecordedSession(tracks))
            return 0;
        const uint64_t capacity = uint64_t{tracks.back().start} + tracks.back().size;
        VolumeParms parms;
        parms.readOnly = 1;
        StreamVolume_Impl trial(
            static_cast<uint32_t>(std::min<uint64_t>(capacity, std::numeric_limits<uint32_t>::max())), kVolumeTmpVmg,
            parms);
        trial.SV_SetStream(held);
        trial.SV_SetTrackList(tracks);
        if (trial.Volume_Mount()) {
            flags |= kVolumeTmpVmg;
            name = kTmpVmgVolumeName;
        }
    } catch (...) {
        // Not an unfinalised video disc: nothing is reported.
    }
    return 0;
}

namespace {

FileSystemTranslator* CreateTmpVmgTranslator(StreamVolume_Impl& volume, ExtentList&)
{
    return new TmpVMGTranslator(&volume);
}

} // namespace

TranslatorRegistration TmpVmgTranslatorRegistration()
{
    return TranslatorRegistration{&CreateTmpVmgTranslator, &TmpVMGTranslator::ReadVolumeName};
}

} // namespace StreamFS
