// The replication signature of a set written to a folder: an outside signature library, loaded
// per writer, is told the disc's geometry and the volume's files, sees every sector of the image
// through a signature stream while the set is written, and saves a "signature" file into the
// layer folder after each pass.
#pragma once

#include "Planners/IntegrityPlugins.h"
#include "Planners/bdcmf/IntegrityLibraries.h"

#include <cstdint>
#include <string>
#include <vector>

class StreamVolume;

namespace premaster {
class PreMasterPlanner;
}

namespace bdcmf {

struct SignatureFileExtent;

// The codes of the parameter record; a value without a code throws Fatal Error with the
// detail naming it.
std::uint32_t SignatureFormatCode(std::uint32_t formatType);
std::uint32_t SignatureTrackPathCode(std::uint32_t trackPath);
std::uint32_t SignatureDiscSizeCode(std::uint32_t discSize);

// The parameter record of the planner's disc.
QsSignatureParameters BuildSignatureParameters(premaster::PreMasterPlanner& planner);

// The extent pairs of one file. The library takes 32-bit byte lengths, so an extent of 4 GiB or
// more goes as consecutive pieces of whole sectors, each under 4 GiB.
std::vector<QsSignatureExtent> SignatureExtentPairs(const std::vector<SignatureFileExtent>& extents);

class SignatureWriter
{
public:
    // Loads the library, creates its object, hands it the parameter record and the volume's files
    // and selects layer 0. Every failure throws; whatever was made by then is released and the
    // library unloaded.
    SignatureWriter(premaster::PreMasterPlanner& planner, StreamVolume& volume);
    virtual ~SignatureWriter();
    SignatureWriter(const SignatureWriter&) = delete;
    SignatureWriter& operator=(const SignatureWriter&) = delete;

    virtual void SetLayer(std::uint32_t layer);
    // `firstSector` is logical; the library is given its physical number.
    virtual void AccumSigSectors(const std::uint8_t* data, std::uint32_t firstSector, std::uint32_t count);
    // Saves the signature of what was accumulated as "signature" in the host folder.
    virtual void SaveComputedSig(const std::string& folder);

private:
    void Release();
    // The slot of the object's table as its type; null when the table has no such slot.
    template <typename Function>
    Function Slot(int index) const;

    premaster::PreMasterPlanner& planner;
    IntegrityLibrary library;
    // The entry points of this writer's own library: a second writer loads its own.
    QsServerAllocSigFn allocate = nullptr;
    QsServerRelSigFn release = nullptr;
    void* debugFile = nullptr; // looked up, never called
    QsSignatureObject* object = nullptr;
};

} // namespace bdcmf
