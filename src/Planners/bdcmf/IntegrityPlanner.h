// What the integrity writers ask of a replication planner beyond the pre-master base: the volume
// files to register for signing and the disc type the disc-tag library is told. A planner that
// offers signatures or disc tags derives from this as well as from the pre-master planner.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class StreamVolume;

namespace bdcmf {

struct SignatureFileExtent
{
    std::uint32_t firstSector = 0; // logical
    std::uint64_t length = 0;      // bytes
};

// A file of the volume to sign: its volume path ('/' separators, from the root, UTF-8) and its
// extents in the file's order.
struct SignatureFile
{
    std::string path;
    std::vector<SignatureFileExtent> extents;
};

class IntegrityPlannerQueries
{
public:
    virtual ~IntegrityPlannerQueries() = default;

    virtual std::vector<SignatureFile> GetSignatureFiles(StreamVolume& volume) = 0;
    virtual std::uint32_t GetIntegrityDiscType() = 0;
};

} // namespace bdcmf
