// The integrity writers of one volume write of a replication planner, and the four places where
// the write meets them: made before the first file, in front of every range of the image, after
// each layer's pass, and after the last layer.
#pragma once

#include "Planners/bdcmf/DiscTagWriter.h"
#include "Planners/bdcmf/IntegrityStream.h"
#include "Planners/bdcmf/SignatureWriter.h"
#include "core/CountedPtr.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

class DateTime;
class StreamVolume;
class rt_stream;

namespace premaster {
class PreMasterPlanner;
}

namespace bdcmf {

class IntegrityWriters
{
public:
    // Only a set written to a folder carries integrity data, and never in the verify pass: a
    // signature writer when signatures are asked, otherwise a disc-tag writer when disc tags are.
    // Throws what the writer's construction throws.
    IntegrityWriters(premaster::PreMasterPlanner& planner, StreamVolume& volume, bool signature, bool discTags);
    ~IntegrityWriters();

    bool HasWriter() const { return signer || tagger; }
    SignatureWriter* GetSignatureWriter() const { return signer.get(); }
    DiscTagWriter* GetDiscTagWriter() const { return tagger.get(); }

    // The stream a range of the image starting at `firstSector` goes through on its way into
    // `output` (which the caller keeps alive for as long): an integrity stream feeding the writer,
    // or null when there is none. A failure of the writer during the range is thrown again by
    // the stream's RethrowFailure.
    CountedPtr<integrity_rt_stream> MakeRangeStream(rt_stream& output, std::uint32_t firstSector);
    // After a layer's pass: the signature goes into the layer's folder.
    void LayerWritten(const std::string& layerFolder);
    // After the last layer: the control files of layer 0 and 1 (an empty name without a second)
    // are tagged and the metadata files written.
    void Finish(const std::string& controlFile0, const std::string& controlFile1,
                const std::array<std::string, 6>& metadataTexts, const DateTime& metadataDate);

private:
    premaster::PreMasterPlanner& planner;
    std::unique_ptr<SignatureWriter> signer;
    std::unique_ptr<DiscTagWriter> tagger;
};

} // namespace bdcmf
