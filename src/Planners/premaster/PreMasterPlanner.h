// The base of the replication-set planners. It lays out no file system of its own: an inner
// planner builds the disc's volume from the client's files, and this class turns the planned
// volume into a replication set, layer by layer, on a folder target one folder per layer (or one
// folder for the whole disc). It keeps the disc settings that every set describes (sides, layers,
// track path, disc size, master identifier, layer breaks), the order of a write (per layer: wait
// for the medium, write the layer's files, verify; then the next medium) and the services the
// file writers of the subclasses use: layer files, checksum entries and sector ranges.
#pragma once

#include "Planners/DataPlanner.h"
#include "Planners/premaster/ChecksumFile.h"
#include "Planners/premaster/InnerPlanner.h"
#include "core/CountedPtr.h"
#include "core/DateTime.h"
#include "qs_storage.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class rt_stream;

namespace bdcmf {
class IntegrityWriters;
}

namespace premaster {

// Format property identifiers of the replication formats.
namespace Property {
inline constexpr std::uint32_t kMasterId = 0x701;
inline constexpr std::uint32_t kLayerCount = 0x702;
inline constexpr std::uint32_t kSideCount = 0x703;
inline constexpr std::uint32_t kSide = 0x704;
inline constexpr std::uint32_t kTrackPath = 0x705;
inline constexpr std::uint32_t kDiscSize = 0x706;
inline constexpr std::uint32_t kSpanningDevice = 0x708;
inline constexpr std::uint32_t kChecksumFile = 0x709;
inline constexpr std::uint32_t kSourceImage = 0x70A;
inline constexpr std::uint32_t kMetadata = 0x70B;
inline constexpr std::uint32_t kSignature = 0x70C;
} // namespace Property

inline constexpr std::uint32_t kSetSectorBytes = 2048;
inline constexpr std::uint32_t kMediaWaitChecks = 120;
inline constexpr std::uint32_t kMediaWaitMilliseconds = 1000;

// The breaks of an even split of `endOfData` sectors over `layers` layers: each layer's share
// rounded up to whole ECC blocks.
std::vector<std::uint32_t> EvenLayerBreaks(std::uint32_t endOfData, std::uint32_t layers, std::uint32_t eccBlock);

class PreMasterPlanner : public DefaultDataPlanner
{
public:
    explicit PreMasterPlanner(FormatTarget* target);
    ~PreMasterPlanner() override;

    FormatTarget* GetTarget() override;
    StreamFS::VolumeParms& GetVolumeParms(StreamFS::VolumeParms& parms, std::uint32_t creationFlags) override;
    // The inner planner lays the volume out as it would on a disc of its own, so it meets the
    // volume as it would there (the BD planners reserve their management areas then).
    void OnVolumeAttached(StreamVolume& volume) override;
    std::int32_t PlanVolume(Api::VolumeContext& context, Tickler* progress, std::uint32_t closeMode,
                            std::uint32_t writeFlags) override;
    std::int32_t WriteVolume(StreamVolume& volume, Tickler* progress, std::uint32_t closeMode,
                             std::uint32_t writeFlags, std::uint32_t creationFlags) override;
    std::int32_t SetProperty(Api::VolumeContext& context, std::uint32_t id, std::uint32_t size, const void* value,
                             std::uint32_t extra1, std::uint32_t extra2, std::uint64_t extra3) override;
    bool AllowsCreationMode4() override { return false; }
    bool AllowsCreationMode8() override { return false; }
    std::uint32_t GetFileSystemFlags() override;
    std::int32_t AddFolderFromHostFolder(const FileSpec& hostFolder, StreamFileSpec& volumeFolder,
                                         StreamVolume& volume, std::uint8_t flags,
                                         std::uint32_t attributes) override;
    std::int32_t AddFileFromDataSource(DataSource& source, StreamFileSpec& volumeFile, StreamVolume& volume,
                                       std::uint32_t attributes) override;

    virtual std::uint32_t GetLayerCount() { return layerCount; }
    virtual std::uint32_t GetTrackPath() { return trackPath; }
    virtual std::uint32_t GetDiscSize() { return discSize; }
    // Physical start sector of a layer.
    virtual std::uint32_t GetLayerStartAddress(std::uint32_t layer) = 0;
    // First logical sector of layer n: 0, then the breaks. A layer beyond the breaks throws
    // "Invalid layer break number".
    virtual std::uint32_t GetLayerStart(std::uint32_t layer);
    virtual std::uint32_t GetLayerLength(std::uint32_t layer);
    virtual std::uint32_t ToPhysicalSector(std::uint32_t sector) = 0;
    virtual std::uint32_t GetLayerCapacity(std::uint32_t layer) = 0;
    // Must end in SetInnerPlanner.
    virtual void CreateInnerPlanner(FormatTarget* target) = 0;
    // One layer's files, in their order, through `setStream` (the target's stream behind a CRC
    // stream) or, on a folder target, as host files of the layer folder.
    virtual void WriteLayer(StreamVolume& volume, Tickler* progress, CountedPtr<rt_stream> setStream) = 0;
    virtual std::string GetImageFileName(std::uint32_t layer) = 0;
    virtual std::string GetControlFileName(std::uint32_t layer) = 0;
    virtual bool WritesLayersInOnePass() { return false; }
    // Writes sectors [first, first + count) of the image into `stream`.
    virtual void WriteRange(StreamVolume& volume, std::uint32_t first, std::uint32_t count, Tickler* progress,
                            CountedPtr<rt_stream> stream);
    virtual void VerifyLayer(StreamVolume& volume, Tickler* progress, CountedPtr<rt_stream> stream);
    // The file's host file in the layer folder, for writing or, in the verify pass, for comparing;
    // null when the target is not a folder.
    virtual CountedPtr<rt_stream> OpenLayerFile(const std::string& name);
    // The target's folder, with "/layerN" when the layers are written as sets of their own;
    // empty when the target is not a folder.
    virtual std::string GetLayerFolder();

    Planner* GetInnerPlanner();
    void SetInnerPlanner(std::unique_ptr<Planner> planner);
    std::string GetMasterId() const { return masterId; }
    std::uint32_t GetSideCount() const { return sideCount; }
    std::uint32_t GetSide() const { return side; }
    std::uint32_t GetCurrentLayer() const { return currentLayer; }
    void SetCurrentLayer(std::uint32_t layer) { currentLayer = layer; }
    void SetTrackPath(std::uint32_t path) { trackPath = path; }
    void SetDiscSize(std::uint32_t size) { discSize = size; }
    std::uint32_t GetTotalSectors() const { return totalSectors; }
    const std::vector<std::uint32_t>& GetLayerBreaks() const { return layerBreaks; }
    virtual bool PositionsRangeWrites() { return false; }
    // The breaks of the planned volume: at the inner planner's break files, or an even split on
    // ECC blocks when it names none. Needs one break file per boundary.
    void ComputeLayerBreaks(StreamVolume& volume);
    bool IsVerifying() const { return verifying; }
    virtual std::uint32_t GetSourceSectorSize() { return kSetSectorBytes; }
    std::string GetSourceImagePath() const { return sourceImagePath; }
    // Ends a file's checksum (nothing in the verify pass).
    void RecordChecksum(const std::string& fileName, rt_stream& stream);
    const std::vector<ChecksumEntry>& GetChecksumEntries() const { return checksumEntries; }
    bool IsChecksumFileEnabled() const { return checksumFile; }
    bool IsDiscTagEnabled() const { return discTag; }
    bool IsSignatureEnabled() const { return signature; }
    const std::array<std::string, 6>& GetMetadataTexts() const { return metadataTexts; }
    const DateTime& GetMetadataDate() const { return metadataDate; }
    const DateTime& GetCreationTime() const { return creationTime; }
    std::uint32_t GetFileSequenceNumber() const { return fileSequenceNumber; }

    // The source image's volume while one is open (see OpenSourceImage), otherwise `volume`.
    StreamVolume& GetSourceVolume(StreamVolume& volume);
    // The first sector and byte size of the file at `path` of GetSourceVolume(volume); false,
    // with the outputs untouched, when there is no such file.
    bool GetFileLocation(StreamVolume& volume, const std::string& path, std::uint32_t& firstSector,
                         std::uint64_t& size);
    // A stream on the content of the file at `path`, read from its first byte: with a source
    // image, the file of the image's volume; otherwise the copy the video planner keeps of the
    // file of that name. Null when there is no such file; "Error getting destination planner"
    // when the inner planner keeps no copies.
    CountedPtr<rt_stream> OpenSourceFile(StreamVolume& volume, const std::string& path);
    // Opens the source image (read only, mounted when it holds a file system) as a volume of its
    // own, closing the one an earlier call opened; "Error opening source image" when it cannot.
    void OpenSourceImage();
    // Closes the source image's volume, if one is open.
    void CloseSourceImage();
    // Copies sectors [first, first + count) of the source image into `stream`; every write must
    // succeed (a full disk, a verify difference fail the copy with the stream's error).
    virtual void CopySourceImage(std::uint32_t first, std::uint32_t count, Tickler* progress,
                                 CountedPtr<rt_stream> stream);

protected:
    // The labelled-tape framing of a set file: on a tape target HDR1, HDR2 and a tape mark
    // before the data (EOF1, EOF2 and a mark after it); on every other target nothing. In the
    // verify pass the labels go through `stream` (which compares) and marks are spaced over.
    virtual void WriteTapeLabels(rt_stream& stream, const std::string& fileName, std::uint32_t blockLength,
                                 std::uint32_t recordLength);
    virtual void WriteEndLabels(rt_stream& stream, const std::string& fileName, std::uint32_t blockLength,
                                std::uint32_t recordLength);
    // `count` tape marks (spaced over in the verify pass); 0, or -97060 when the tape refuses.
    // Nothing happens on a target that is no tape.
    virtual std::int32_t WriteFileMarks(std::uint32_t count);
    // The tape block size of the writes that follow; nothing on other targets.
    virtual void SetBlockSize(std::uint32_t bytes);
    virtual void RequestNextMedium(Tickler* progress);
    virtual void WaitForMedia(StreamVolume& volume);
    // Whether the current target holds a tape.
    bool IsTapeTarget();
    // Ends the current pass on a tape: what the media stream still holds is written (or
    // compared) and its medium closed, so that the next pass opens it afresh for writing or for
    // reading. Nothing on other targets.
    void EndTapePass();
    // The signature or disc-tag writer of the write under way (null outside a write, on targets
    // other than folders and when neither is asked). A subclass that writes its ranges or ends
    // its layers in its own way meets the writers through this.
    bdcmf::IntegrityWriters* GetIntegrityWriters() const { return integrityWriters.get(); }

private:
    // The write's parts of the reporter: write 0, verify 0, write 1, verify 1 (null where none).
    std::vector<Tickler> SplitProgress(Tickler* progress, bool verify);
    void WriteOneLayer(StreamVolume& volume, Tickler* write, Tickler* verify, bool verifyPass);
    // The signature or disc-tag writer of a write, made before its first file: a missing or
    // failing library fails the write before anything is written.
    void CreateIntegrityWriters(StreamVolume& volume);
    void WriteFileLabels(rt_stream& stream, const std::string& fileName, std::uint32_t blockLength,
                         std::uint32_t recordLength, bool trailer);
    // The source image's whole sectors; "Source image file not found" when it does not exist,
    // "Source image file size incorrect" when it ends in a partial sector.
    std::uint32_t SourceImageSectors();

    std::unique_ptr<Planner> innerPlanner;
    std::string masterId;
    std::uint32_t sideCount = 1;
    std::uint32_t side = 0;
    std::uint32_t layerCount = 1;
    std::uint32_t currentLayer = 0;
    std::uint32_t trackPath = 1;
    std::uint32_t discSize = 12;
    std::unique_ptr<QS_StorageDevice> spanningDevice;
    std::uint32_t totalSectors = 0;
    std::vector<std::uint32_t> layerBreaks;
    std::uint32_t fileSequenceNumber = 1;
    DateTime creationTime;
    std::unique_ptr<FormatTarget> spanningTarget;
    bool verifying = false;
    std::string sourceImagePath;
    // The source image's volume handle; 0 while none is open.
    std::uint32_t sourceVolumeHandle = 0;
    bool checksumFile = true;
    bool discTag = false;
    bool signature = false;
    std::array<std::string, 6> metadataTexts;
    DateTime metadataDate;
    std::unique_ptr<bdcmf::IntegrityWriters> integrityWriters;
    std::vector<ChecksumEntry> checksumEntries;
};

} // namespace premaster
