// The file system of an unfinalised DVD-R video disc: no finished file system yet, only the
// temporary video manager information (TMP_VMGI) that the recorder keeps up to date. The
// translator finds it (through the anchor, in its search area or at the end of the last recorded
// track), and presents the title sets' files, the TMP_VMGI and its space bitmap and the extra files
// of the temporary extended information as a read-only tree of extents of the disc.
//
// Every address the disc gives is checked against the recorded end of the medium before anything
// is read there, file names from the disc against path escapes, and the category blocks against
// each other, so a damaged or crafted disc costs at most one pass over what is recorded.
#pragma once

#include "streamfs/Translators/FileSystemTranslator.h"

#include <cstdint>
#include <string>
#include <vector>

namespace DvdBitPacker::SD_TMP_VMGI {
class TMP_VMGI_MAT;
} // namespace DvdBitPacker::SD_TMP_VMGI

namespace StreamFS {

class TrackList;

// The volume name an unfinalised video disc is reported and mounted with.
inline constexpr char16_t kTmpVmgVolumeName[] = u"VRT VOLUME";

class TmpVMGTranslator : public FileSystemTranslator
{
public:
    explicit TmpVMGTranslator(StreamVolume_Impl* volume);

    TranslatorKind GetKind() const override { return TranslatorKind::TmpVmg; }
    // True, or the exception of the check or read that failed (-69000 for what the disc gives).
    bool Mount(Tickler* progress) override;
    void Format(Tickler*) override {}
    void PlanVolumeMetadata() override {}
    void PlanFileMetadata() override {}
    void PrePlan() override {}

    // Recognises the session by a trial mount: flag 0x80 and "VRT VOLUME" when it mounts, nothing
    // changed otherwise. Always 0.
    static uint32_t ReadVolumeName(CountedPtr<rt_stream> medium, const TrackList& tracks, uint32_t& flags,
                                   std::u16string& name, uint32_t session);

private:
    struct ByteRange
    {
        uint64_t start = 0;
        uint64_t end = 0;
    };

    uint32_t FindTmpVmgi(DvdBitPacker::SD_TMP_VMGI::TMP_VMGI_MAT& mat, const TrackList& tracks);
    uint32_t ReadThroughAnchor(DvdBitPacker::SD_TMP_VMGI::TMP_VMGI_MAT& mat);
    uint32_t SearchTmpVmgiArea(DvdBitPacker::SD_TMP_VMGI::TMP_VMGI_MAT& mat);
    uint32_t LocateIncrementalWrite(DvdBitPacker::SD_TMP_VMGI::TMP_VMGI_MAT& mat, const TrackList& tracks);
    // Whether the sector lies within the recorded end and opens with the TMP_VMGI identifier.
    bool OpensWithIdentifier(uint64_t sector);
    void ReadManagementTable(DvdBitPacker::SD_TMP_VMGI::TMP_VMGI_MAT& mat, uint64_t sector, const char* field);
    void ReadTitleSets(DvdBitPacker::SD_TMP_VMGI::TMP_VMGI_MAT& mat, uint32_t tmpVmgiSector);
    void ReadExtendedInformation(uint32_t sector);
    // Refuses (-69000, naming the field) bytes [position, position + length) that reach past the
    // recorded end.
    void RequireRecorded(uint64_t position, uint64_t length, const char* field) const;
    void Seek(uint64_t position);
    // A file of the tree; a path already there keeps its first entry.
    void AddFile(const std::vector<std::string>& components, uint64_t size, uint32_t start, bool realtime,
                 const char* field);
    void AddFolder(const std::string& name);

    StreamVolume_Impl* volume;
    rt_stream* medium = nullptr;
    uint64_t recordedEnd = 0; // bytes
    std::vector<ByteRange> categoryBlocks;
};

TranslatorRegistration TmpVmgTranslatorRegistration();

} // namespace StreamFS
