// The content extent of a file whose bytes come from a client's stream. It is copied into the
// output like a host file, but in full on every volume write (a stream cannot be asked again for
// content it already gave), and a source that fails ends the write.
#pragma once

#include "core/CountedPtr.h"
#include "streamfs/StreamFS_HDFileExtent.h"

namespace StreamFS {

class StreamContentExtent : public FileExtent
{
public:
    // An empty source leaves the extent's sectors untouched in the output.
    StreamContentExtent(CountedPtr<rt_stream> source, const SourceSectorInfo& info, uint64_t dataOffset,
                        uint64_t bytesPerSector, uint32_t start);
    ~StreamContentExtent() override;

    std::string describe() const override;
    void write(rt_stream& out, uint32_t writeFlags) override;
    Extent* splitAt(uint32_t sectors) override;

    const CountedPtr<rt_stream>& GetSource() const { return source; }

    CountedPtr<rt_stream> source;
};

} // namespace StreamFS
