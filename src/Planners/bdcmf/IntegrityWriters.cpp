/*
 * Picks the integrity writer of a volume write once, at construction, and routes the later steps
 * of the write to it. At most one of signer and tagger exists: both feed on the range streams, but
 * only the signer acts in LayerWritten and only the tagger in Finish. The streams hold a reference
 * to the writer, so this object must outlive them.
 */
#include "Planners/bdcmf/IntegrityWriters.h"

#include "Planners/FormatTarget.h"
#include "Planners/premaster/PreMasterPlanner.h"
#include "core/DateTime.h"

namespace bdcmf {

IntegrityWriters::IntegrityWriters(premaster::PreMasterPlanner& planner, StreamVolume& volume, bool signature,
                                   bool discTags)
    : planner(planner)
{
    FormatTarget* target = planner.GetTarget();
    // Returning here leaves both pointers null, which makes MakeRangeStream answer null and the
    // two later steps do nothing.
    if (planner.IsVerifying() || target == nullptr || target->GetTargetKind() != kTargetFolder)
        return;
    if (signature)
        signer = std::make_unique<SignatureWriter>(planner, volume);
    else if (discTags)
        tagger = std::make_unique<DiscTagWriter>(planner);
}

IntegrityWriters::~IntegrityWriters() = default;

CountedPtr<integrity_rt_stream> IntegrityWriters::MakeRangeStream(rt_stream& output, std::uint32_t firstSector)
{
    // Asked again on each call, because a planner that was writing at construction may be
    // verifying by now.
    if (planner.IsVerifying())
        return {};
    const std::uint32_t total = planner.GetTotalSectors();
    const std::uint32_t layers = planner.GetLayerCount();
    const std::uint32_t layer0 = planner.GetLayerLength(0);
    if (signer)
        return CountedPtr<integrity_rt_stream>(
            new signature_rt_stream(&output, *signer, firstSector, total, layer0, layers));
    if (tagger)
        return CountedPtr<integrity_rt_stream>(
            new disctag_rt_stream(&output, *tagger, firstSector, total, layer0, layers));
    return {};
}

void IntegrityWriters::LayerWritten(const std::string& layerFolder)
{
    if (signer && !planner.IsVerifying())
        signer->SaveComputedSig(layerFolder);
}

void IntegrityWriters::Finish(const std::string& controlFile0, const std::string& controlFile1,
                              const std::array<std::string, 6>& metadataTexts, const DateTime& metadataDate)
{
    if (!tagger || planner.IsVerifying())
        return;
    tagger->WriteDiscTagInControlData(controlFile0, controlFile1);
    tagger->WriteMetadataFiles(metadataTexts, metadataDate);
}

} // namespace bdcmf
