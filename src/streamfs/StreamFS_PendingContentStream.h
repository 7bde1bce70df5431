// The volume's filter stream for reads: the sectors of a content extent not yet written (a file
// added from a host file or a stream since the last flush) are read from the extent's source, as
// the next write would put them there; every other sector is read from the medium. Without this a
// read before the flush gave whatever the medium held at those sectors: another file's bytes, or
// a failure past the medium's end. Writes pass straight through.
#pragma once

#include "streams/filter_rt_stream.h"

#include <cstdint>
#include <vector>

namespace StreamFS {

class Extent;
class FileExtent;
class StreamVolume_Impl;

class PendingContentStream : public filter_rt_stream
{
public:
    PendingContentStream(rt_stream* inner, StreamVolume_Impl& volume);

    std::int32_t ReadAt(std::uint64_t position, void* buffer, std::uint64_t length,
                        std::uint64_t* count = nullptr) override;
    std::int32_t Read(void* buffer, std::uint64_t length, std::uint64_t* count = nullptr) override;
    std::int32_t CopyTo(rt_stream* target, std::uint64_t length, std::uint64_t* count = nullptr) override;

    // The extents of the one file a read channel reads while the hint is set: a read that lies
    // within one of them that the volume's main list holds is answered from that extent alone (the
    // list's extents never overlap), so that its cost does not grow with the volume's files. Any
    // other read walks the list. The channel sets it around its read and clears it (nullptr).
    void SetReadHint(const std::vector<Extent*>* extents) { hint = extents; }

    // Sets the hint of the volume's filter, when it is one, for the life of the scope.
    class HintScope
    {
    public:
        HintScope(rt_stream* target, const std::vector<Extent*>& extents);
        ~HintScope();
        HintScope(const HintScope&) = delete;
        HintScope& operator=(const HintScope&) = delete;

    private:
        PendingContentStream* filter;
    };

private:
    // The first extent not yet written that holds a byte of [from, to) of the volume, as the
    // volume's walk finds it.
    const FileExtent* FindPending(std::uint64_t from, std::uint64_t to) const;
    // Bytes of the extent's content from `offset` (from the extent's first byte) into the buffer:
    // the source's bytes, zeros past the file's end. A status when the source cannot give them.
    std::int32_t ReadContent(const FileExtent& extent, std::uint64_t offset, std::uint8_t* buffer,
                             std::uint64_t length);

    StreamVolume_Impl& volume;
    const std::vector<Extent*>* hint = nullptr;
};

} // namespace StreamFS
