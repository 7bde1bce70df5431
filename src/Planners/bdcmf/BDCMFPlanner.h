// Blu-ray cutting-master sets: the files a replication plant cuts a BD (or BD9: BD content on
// DVD media) master from. The disc's volume is laid out by the inner BD planner; this planner adds
// the BD geometry (physical sector numbers, layer capacities), the settings the set's information
// document states, and the writing of the set: PIC and PAC blocks (or BD9 control data), the user
// data and user control data, the file address information, the information document, its digest
// and the checksum file, each framed as every file of a pre-master set.
#pragma once

#include "Planners/bdcmf/BdCmfFields.h"
#include "Planners/bdcmf/IntegrityPlanner.h"
#include "Planners/premaster/PreMasterPlanner.h"
#include "core/CountedPtr.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class StreamFileSpec;
class FileSpec;

namespace DOM {
class Document;
class Element;
} // namespace DOM

namespace bdcmf {

// Format property identifiers of the cutting-master settings.
namespace Property {
inline constexpr std::uint32_t kGeneralType = 0xA01;
inline constexpr std::uint32_t kHybridType = 0xA02;
inline constexpr std::uint32_t kBdType = 0xA03;
inline constexpr std::uint32_t kPackageNote = 0xA04;
inline constexpr std::uint32_t kBdiUsage = 0xA05;
inline constexpr std::uint32_t kBcaIdSnUsage = 0xA07;
inline constexpr std::uint32_t kBcaIdUdUsage = 0xA08;
inline constexpr std::uint32_t kBcaUsed = 0xA09;
inline constexpr std::uint32_t kDiscNote = 0xA0A;
inline constexpr std::uint32_t kTitleName = 0xA0B;
inline constexpr std::uint32_t kCopyrightNotice = 0xA0C;
inline constexpr std::uint32_t kBdjUsed = 0xA0D;
inline constexpr std::uint32_t kBdLiveUsed = 0xA0E;
inline constexpr std::uint32_t kRegionState = 0xA0F;
inline constexpr std::uint32_t kContentOwnerNote = 0xA10;
inline constexpr std::uint32_t kContentNote = 0xA11;
inline constexpr std::uint32_t kFacilityName = 0xA17;
inline constexpr std::uint32_t kFacilityLocation = 0xA18;
inline constexpr std::uint32_t kWorkId = 0xA19;
inline constexpr std::uint32_t kOperatorName = 0xA1A;
inline constexpr std::uint32_t kToolName = 0xA1B;
inline constexpr std::uint32_t kToolVersion = 0xA1C;
inline constexpr std::uint32_t kProcessNote = 0xA1D;
inline constexpr std::uint32_t kPlayingTime = 0xA1E;
inline constexpr std::uint32_t kVisan = 0xA21;
inline constexpr std::uint32_t kRevision = 0xA22;
inline constexpr std::uint32_t kDiscNumber = 0xA23;
inline constexpr std::uint32_t kPrivateInfo1 = 0xA24;
inline constexpr std::uint32_t kPrivateInfo2 = 0xA25;
inline constexpr std::uint32_t kDistributor = 0xA26;
inline constexpr std::uint32_t kContentOwner = 0xA27;
inline constexpr std::uint32_t kSsifUsage = 0xA28;
} // namespace Property

inline constexpr std::uint32_t kFormatType = 16;
inline constexpr std::uint32_t kBdFirstPhysicalSector = 0x100000;
inline constexpr std::uint32_t kBd9FirstPhysicalSector = 0x30000;
inline constexpr std::uint32_t kBd9ControlZoneSector = 0x2F200;
inline constexpr std::uint32_t kBdLayerCapacity12cm = 12219392;
inline constexpr std::uint32_t kBdLayerCapacity8cm = 3673216;
inline constexpr std::uint32_t kIntegrityDiscType = 4;

// The client's settings of the set, as the properties stored them (texts are UTF-8).
struct CmfSettings
{
    std::string visan;
    std::string revision;
    std::string discNumber;
    std::string privateInfo1;
    std::string privateInfo2;
    std::string distributor;
    std::string contentOwner;
    std::string packageNote;
    std::uint32_t bdType = kMovieMedia;
    std::uint32_t generalType = kGeneralBd;
    std::uint32_t hybridType = kNoHybrid;
    std::uint32_t bcaIdSnUsage = kBcaNone;
    std::uint32_t bcaIdUdUsage = kBcaNone;
    bool bdiUsage = false;
    bool bcaUsed = false;
    std::string discNote;
    std::string titleName;
    std::string copyrightNotice;
    std::vector<PlayingTimeRecord> playingTimes;
    // Empty, or one state per region.
    std::vector<std::uint32_t> regionStates;
    std::string contentOwnerNote;
    std::string contentNote;
    std::uint32_t ssifUsage = kSsifNotStated;
    bool bdjUsed = false;
    bool bdLiveUsed = false;
    std::string facilityName;
    std::string facilityLocation;
    std::string workId;
    std::string operatorName;
    std::string toolName;
    std::string toolVersion;
    std::string processNote;
};

// The digest of one written member file.
struct FileDigestEntry
{
    std::string fileName;
    std::string digest; // 20 bytes
};

// Bytes of a member file by its exact name, for a set of `sectors` user sectors whose file
// address information text is `faiBytes` long; 0 for a name the set does not size.
std::uint64_t CutFileSize(const std::string& name, std::uint32_t sectors, bool bd9, std::uint64_t faiBytes);

// The bytes of a file in each of its extents, given each extent's whole sectors in bytes: those
// for every extent but the last, and for the last what the earlier ones leave of the file (none
// when they cover it already).
std::vector<std::uint64_t> ExtentByteCounts(const std::vector<std::uint64_t>& extentBytes,
                                            std::uint64_t fileSize);

// The planner that lays out the disc's BD volume for a cutting-master set. Until the BD movie
// planner is part of the library a data planner laying out UDF 2.50 on 32-sector clusters serves.
std::unique_ptr<Planner> CreateBdInnerPlanner(FormatTarget* target);

class BDCMFPlanner : public premaster::PreMasterPlanner, public IntegrityPlannerQueries
{
public:
    explicit BDCMFPlanner(FormatTarget* target);
    ~BDCMFPlanner() override;

    StreamFS::VolumeParms& GetVolumeParms(StreamFS::VolumeParms& parms, std::uint32_t creationFlags) override;
    std::int32_t SetProperty(Api::VolumeContext& context, std::uint32_t id, std::uint32_t size,
                             const void* value, std::uint32_t extra1, std::uint32_t extra2,
                             std::uint64_t extra3) override;
    // On a tape the volume is laid out as on the disc the set masters (one recorded track from
    // sector 0), not on the tape's own track.
    std::int32_t PlanVolume(Api::VolumeContext& context, Tickler* progress, std::uint32_t closeMode,
                            std::uint32_t writeFlags) override;
    std::uint32_t GetFormatType() override { return kFormatType; }
    // A hybrid disc has one BD layer whatever the layer-count property says.
    std::uint32_t GetLayerCount() override;
    std::uint32_t GetTrackPath() override;
    std::uint32_t GetLayerStartAddress(std::uint32_t layer) override;
    std::uint32_t ToPhysicalSector(std::uint32_t sector) override;
    std::uint32_t GetLayerCapacity(std::uint32_t layer) override;
    void CreateInnerPlanner(FormatTarget* target) override;
    void WriteLayer(StreamVolume& volume, Tickler* progress, CountedPtr<rt_stream> setStream) override;
    std::string GetImageFileName(std::uint32_t layer) override;
    std::string GetControlFileName(std::uint32_t layer) override;
    bool WritesLayersInOnePass() override { return GetLayerCount() > 1; }
    bool PositionsRangeWrites() override { return GetLayerCount() > 1; }

    // The disc-tag writer's disc type code.
    std::uint32_t GetIntegrityDiscType() override { return kIntegrityDiscType; }
    // The volume's files a replication signature registers: the clip stream files of
    // /BDMV/STREAM, then every entry of /AACS and of /AACS/DUPLICATE; nothing for a data disc.
    void GetSignatureFiles(StreamVolume& volume, std::vector<StreamFileSpec>& list);
    std::vector<SignatureFile> GetSignatureFiles(StreamVolume& volume) override;
    // The master identifier, "DEFAULT MASTERID" when none was set.
    std::string GetMasterId() const;
    // The layer-count property itself, which the information document states beside the BD
    // layers.
    std::uint32_t GetLayerCountSetting() { return PreMasterPlanner::GetLayerCount(); }

    const CmfSettings& GetSettings() const { return settings; }
    bool HasPackageInfo() const;
    bool IsVisanRevisionPaired() const;

    // Bytes of a member file by its exact name; 0 for a name the set does not size.
    std::uint64_t GetCutFileSize(const std::string& name);
    // Digest restart and record on a SHA-1 stream; any other stream is left alone.
    void BeginDigest(rt_stream& stream);
    void RecordDigest(const std::string& fileName, rt_stream& stream);
    // The first recorded digest of the name (compared as a path, without regard to case), as 40
    // upper-case hexadecimal characters; "Hash value not found" without one.
    std::u16string GetDigestText(const std::string& fileName) const;
    const std::vector<FileDigestEntry>& GetFileDigests() const { return fileDigests; }

    // The `File` element of a member file under `parent`.
    void AppendCutFileElement(CountedPtr<DOM::Document>& document, const CountedPtr<DOM::Element>& parent,
                              const std::string& type, const std::string& name, std::uint64_t size,
                              std::uint32_t startPsn);
    // "FAI.DAT": every file of the volume with its extents.
    void BuildFileAddressInfo(StreamVolume& volume);
    // "BDCMF.CMF": the set's settings, member files and process history. May note the volume's
    // stereoscopic interleaved files in the SSIF setting.
    void BuildCmfInfo(StreamVolume& volume);
    const std::string& GetFileAddressInfoText() const { return fileAddressInfoText; }
    const std::string& GetCmfInfoText() const { return cmfInfoText; }

protected:
    // The three outputs of one member file: where it is stored, its CRC and its digest.
    struct FileStreams
    {
        CountedPtr<rt_stream> file;
        CountedPtr<rt_stream> crc;
        CountedPtr<rt_stream> digest;
    };
    // On a folder target the file's own host file behind a CRC and a digest stream; elsewhere
    // the work stream for all three.
    FileStreams OpenFileStreams(const std::string& name, const CountedPtr<rt_stream>& work);
    // Records the file's checksum and digest and makes sure a host file's bytes are on disk.
    void EndFileStreams(const std::string& name, FileStreams& streams);
    void WriteFileData(const std::string& name, const CountedPtr<rt_stream>& work, const void* data,
                       std::uint64_t size);
    void WritePicFile(const CountedPtr<rt_stream>& work);
    void WritePacFile(const CountedPtr<rt_stream>& work, std::uint32_t layer);
    void WriteUserDataFile(const CountedPtr<rt_stream>& work, StreamVolume& volume, Tickler* progress);
    virtual void WriteUserControlDataFile(const CountedPtr<rt_stream>& work, Tickler* progress);
    void WriteControlDataFile(const CountedPtr<rt_stream>& work);
    void WriteTextFile(const CountedPtr<rt_stream>& work, const std::string& name, const std::string& text);
    void WriteDigestFile(const CountedPtr<rt_stream>& setStream);
    void WriteSetChecksumFile(const CountedPtr<rt_stream>& work);
    // Zero bytes of a member file, in pieces.
    void WriteZeroFile(const std::string& name, const CountedPtr<rt_stream>& work, std::uint64_t size,
                       Tickler* progress);
    void CheckXmlLibrary();
    void BeginFraming(rt_stream& work, const std::string& name, std::uint32_t blockLength);
    void EndFraming(rt_stream& work, const std::string& name, std::uint32_t blockLength);

private:
    void AppendFileAddresses(StreamVolume& volume, const FileSpec& folder,
                             const CountedPtr<DOM::Element>& parent, CountedPtr<DOM::Document>& document);

    CmfSettings settings;
    std::vector<FileDigestEntry> fileDigests;
    std::string cmfInfoText;
    std::string fileAddressInfoText;
    // The CRC stream under the work stream of a write pass off a folder: each file's checksum.
    CountedPtr<rt_stream> workCrc;
};

} // namespace bdcmf
