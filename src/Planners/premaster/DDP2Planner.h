// DVD replication sets in DDP 2.00 form. Each layer's set is the description file "DDPID" (the
// identifier record and the layer's map-stream records), the control data file, the main data
// file with the layer's user sectors and the checksum file; on a folder target each is a host
// file of the layer's folder.
#pragma once

#include "Planners/bdcmf/IntegrityPlanner.h"
#include "Planners/premaster/PreMasterPlanner.h"

namespace premaster {

class DDP2Planner : public PreMasterPlanner, public bdcmf::IntegrityPlannerQueries
{
public:
    static constexpr std::uint32_t kFirstPhysicalSector = 0x30000;
    // The physical start of the control data zone.
    static constexpr std::uint32_t kControlZoneSector = 0x2F200;
    static constexpr std::uint32_t kControlWorkBytes = 65728;

    explicit DDP2Planner(FormatTarget* target);
    ~DDP2Planner() override;

    StreamFS::VolumeParms& GetVolumeParms(StreamFS::VolumeParms& parms, std::uint32_t creationFlags) override;
    std::uint32_t GetFormatType() override { return 12; }
    std::uint32_t GetLayerStartAddress(std::uint32_t layer) override;
    std::uint32_t ToPhysicalSector(std::uint32_t sector) override;
    // The disc-tag writer's disc type code.
    std::uint32_t GetIntegrityDiscType() override { return 0; }
    // DDP 2.00 sets carry no replication signature: there is no list of files to sign, so asking
    // for one throws "Not Implemented" and a signed DDP 2.00 set fails before its first file.
    std::vector<bdcmf::SignatureFile> GetSignatureFiles(StreamVolume& volume) override;
    std::uint32_t GetLayerCapacity(std::uint32_t layer) override;
    void CreateInnerPlanner(FormatTarget* target) override;
    void WriteLayer(StreamVolume& volume, Tickler* progress, CountedPtr<rt_stream> setStream) override;
    std::string GetImageFileName(std::uint32_t) override { return "MAIN.DAT"; }
    std::string GetControlFileName(std::uint32_t) override { return "CONTROL.DAT"; }

    virtual void WriteDdpSet(StreamVolume& volume, Tickler* progress, CountedPtr<rt_stream> setStream);
    virtual void WriteVolumeLabel(rt_stream& setStream);
    virtual void WriteDdpIdFile(CountedPtr<rt_stream> setStream);
    virtual void WriteDdpIdRecord(rt_stream& stream);
    virtual void WriteMapStreamRecords(rt_stream& stream);
    virtual std::string GetDdpIdFileName() { return "DDPID"; }
    virtual void WriteControlFile(CountedPtr<rt_stream> setStream, StreamVolume& volume, std::uint32_t layer);
    virtual void WriteImageFile(CountedPtr<rt_stream> setStream, StreamVolume& volume, Tickler* progress,
                                std::uint32_t layer);
    // The image file `name` of the volume's sectors first to first + count - 1, framed and checked
    // as every file of the set.
    void WriteImageSectors(CountedPtr<rt_stream> setStream, StreamVolume& volume, Tickler* progress,
                           const std::string& name, std::uint32_t first, std::uint32_t count);
    virtual void WriteControlDataArea(StreamVolume& volume, std::uint32_t layer, std::uint8_t* buffer,
                                      std::uint32_t size);
    // The control data builder's type: 3 single layer or parallel, 4 two layers opposite.
    virtual std::int32_t GetControlDataType();
    virtual std::uint32_t GetControlSectorCount() { return 16; }
    virtual std::uint32_t GetControlSectorSize() { return 2048; }
    // The checksum file of the layer's set.
    virtual void WriteChecksumFile(CountedPtr<rt_stream> setStream);

protected:
    // The output of one set file: on a folder target its host file (the current file), else the
    // set stream; its checksum starts.
    CountedPtr<rt_stream> BeginFile(CountedPtr<rt_stream> setStream, const std::string& name,
                                    std::uint32_t blockLength, std::uint32_t recordLength);
    // The file's checksum, a file mark, the set stream back at 0 and the trailer labels.
    void EndFile(rt_stream& output, rt_stream& setStream, const std::string& name, std::uint32_t blockLength,
                 std::uint32_t recordLength);
    void WriteFileMark();

    CountedPtr<rt_stream> currentFile;
};

} // namespace premaster
