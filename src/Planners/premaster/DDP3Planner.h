// HD DVD replication sets in DDP 3.00 form. The set is the description file "DDPID" (identifier
// record, then the disc information, control data and image map streams of every layer), the disc
// information file "DISCINFO.XML", the control data files, the image data and the checksum file.
// Every layer of a multi-layer disc goes into the one set: a DDP 3.00 set keeps all layers back to
// back in one "IMAGE.DAT", each layer's map stream giving its byte offset there.
#pragma once

#include "Planners/premaster/DDP2Planner.h"
#include "Planners/premaster/DdpRecords.h"

#include <string>

namespace premaster {

namespace Property {
inline constexpr std::uint32_t kTitle = 0x901;
inline constexpr std::uint32_t kAuthor = 0x902;
inline constexpr std::uint32_t kCopyrightNotice = 0x903;
inline constexpr std::uint32_t kAbstract = 0x904;
inline constexpr std::uint32_t kDiscId = 0x905;
inline constexpr std::uint32_t kDdpType = 0x906;
} // namespace Property

class DDP3Planner : public DDP2Planner
{
public:
    // The physical start of the HD DVD control data zone (DDP types 0 and 1).
    static constexpr std::uint32_t kHdDvdControlZoneSector = 0x1E400;

    explicit DDP3Planner(FormatTarget* target);
    ~DDP3Planner() override;

    StreamFS::VolumeParms& GetVolumeParms(StreamFS::VolumeParms& parms, std::uint32_t creationFlags) override;
    std::int32_t PlanVolume(Api::VolumeContext& context, Tickler* progress, std::uint32_t closeMode,
                            std::uint32_t writeFlags) override;
    std::int32_t SetProperty(Api::VolumeContext& context, std::uint32_t id, std::uint32_t size, const void* value,
                             std::uint32_t extra1, std::uint32_t extra2, std::uint64_t extra3) override;
    std::uint32_t GetFormatType() override { return 14; }
    // The HD DVD volume's enhanced video objects, advanced content and AACS entries.
    std::vector<bdcmf::SignatureFile> GetSignatureFiles(StreamVolume& volume) override;
    std::uint32_t GetIntegrityDiscType() override;
    void CreateInnerPlanner(FormatTarget* target) override;
    std::string GetImageFileName(std::uint32_t layer) override;
    std::string GetControlFileName(std::uint32_t layer) override;
    bool WritesLayersInOnePass() override { return GetLayerCount() > 1; }
    bool PositionsRangeWrites() override { return GetLayerCount() > 1; }
    void WriteDdpSet(StreamVolume& volume, Tickler* progress, CountedPtr<rt_stream> setStream) override;
    void WriteDdpIdRecord(rt_stream& stream) override;
    void WriteMapStreamRecords(rt_stream& stream) override;
    std::string GetDdpIdFileName() override { return "DDPID"; }
    // With the positioned range write, layer 0's call writes every layer into the one file.
    void WriteImageFile(CountedPtr<rt_stream> setStream, StreamVolume& volume, Tickler* progress,
                        std::uint32_t layer) override;
    // 11 (12 for two layers on the opposite track path); 13 and 14 for DDP type 2.
    std::int32_t GetControlDataType() override;
    std::uint32_t GetControlSectorCount() override { return ddpType == 2 ? 16 : 32; }
    std::uint32_t GetControlSectorSize() override { return 2048; }

    virtual std::string GetDdpIdString() { return "DDP 3.00"; }
    virtual std::string GetDiscInfoFileName() { return "DISCINFO.XML"; }
    std::uint32_t GetDdpType() const { return ddpType; }
    // The disc information text of the last writing pass (UTF-8).
    const std::string& GetDiscInformationText() const { return discInformation; }
    const std::string& GetTitle() const { return title; }
    const std::string& GetAuthor() const { return author; }
    const std::string& GetCopyrightNotice() const { return copyrightNotice; }
    const std::string& GetAbstract() const { return abstractText; }
    const std::string& GetDiscId() const { return discId; }

    virtual void BuildDiscInformation(StreamVolume& volume);
    virtual void WriteDiscInformationFile(CountedPtr<rt_stream> setStream);

private:
    DDPBitPacker::Set3 SetKind();
    void CheckDdpType(const char* detail);

    std::string discInformation;
    std::uint32_t ddpType = 0;
    std::string title = "HDDVDVIDEO";
    std::string author = "HDDVDVIDEOAUTHOR";
    std::string copyrightNotice = "VIDEOOWNER";
    std::string abstractText = "EXAMPLE";
    std::string discId = "00000001-0001-0001-0001-000000000001";
};

} // namespace premaster
