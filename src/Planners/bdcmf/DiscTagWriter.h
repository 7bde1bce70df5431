// Disc tags of a set written to a folder: an outside disc-tag library, loaded per writer, gets a
// CRC layer per disc layer over the image sectors (fed by a disc-tag stream while the set is
// written), tags the set's control data and writes metadata files into the "Metadata" folder of
// the target.
#pragma once

#include "Planners/IntegrityPlugins.h"
#include "Planners/bdcmf/IntegrityLibraries.h"

#include <array>
#include <cstdint>
#include <string>

class DateTime;

namespace premaster {
class PreMasterPlanner;
}

namespace bdcmf {

// The library's code of a format type; another type throws Internal Error "Invalid QS_Format type
// for DiscTagWriter".
std::uint32_t DiscTagFormatCode(std::uint32_t formatType);
// The metadata date as the library takes it, "2024-05-06T07:08:09+01:00".
std::string DiscTagDateText(const DateTime& date);

class DiscTagWriter
{
public:
    // Loads the library, checks the target, makes the metadata folder and initialises the
    // library. Every failure throws, with the library unloaded again.
    explicit DiscTagWriter(premaster::PreMasterPlanner& planner);
    virtual ~DiscTagWriter();
    DiscTagWriter(const DiscTagWriter&) = delete;
    DiscTagWriter& operator=(const DiscTagWriter&) = delete;

    virtual void WriteMetadataFiles(const std::array<std::string, 6>& texts, const DateTime& date);
    // `sector` is logical; the library is given its physical number.
    virtual void StartNewCrcLayer(std::uint32_t sector);
    virtual void AddDataToCrcPacket(const std::uint8_t* data, std::uint32_t count);
    virtual void FinishCrcLayer(std::uint32_t layer);
    // Tags the control data files of layer 0 and layer 1 (an empty name where the set has no
    // second one). The library is told them as paths in the metadata folder, as it expects.
    void WriteDiscTagInControlData(const std::string& name0, const std::string& name1);

    const std::string& GetMetadataFolder() const { return metadataFolder; }

private:
    premaster::PreMasterPlanner& planner;
    std::string metadataFolder;
    IntegrityLibrary library;
    // The entry points of this writer's own library: a second writer loads its own.
    QsDiscTagInitializeFn initialize = nullptr;
    QsDiscTagControlDataFn controlData = nullptr;
    QsDiscTagStartLayerFn startLayer = nullptr;
    QsDiscTagAddDataFn addData = nullptr;
    QsDiscTagFinishLayerFn finishLayer = nullptr;
    QsDiscTagMetadataFn metadata = nullptr;
};

} // namespace bdcmf
