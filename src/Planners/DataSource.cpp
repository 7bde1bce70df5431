#include "Planners/DataSource.h"

#include <string>
#include <utility>

#include "streams/StreamStatusException.h"
#include "core/Messages.h"
#include "core/TovinException.h"
#include "filesystem/FileSpec.h"
#include "streams/ring_rt_stream.h"
#include "streams/universal_file_rt_stream.h"

DataSource::~DataSource() = default;

DataSourceFile::DataSourceFile(const std::string& utf8Path)
{
    const FileSpec file(utf8Path);
    if (!file.Exists() || file.IsFolder())
        return;
    // The size is taken before the stream exists, so a failing open leaves neither behind.
    const uint64_t bytes = file.GetSize();
    stream.Reset(new universal_file_rt_stream(file, universal_file_rt_stream::kRead));
    size = bytes;
}

DataSourceStream::DataSourceStream(uint64_t size, callback_rt_stream::ReadCallback callback, void* context)
    : StoredDataSource(CountedPtr<rt_stream>(new callback_rt_stream(callback, context)), size)
{
}

DataSourceCached::DataSourceCached(DataSource& source, std::string name)
    : origin(source.GetStream()), name(std::move(name))
{
    size = source.GetSize();
    stream.Reset(new ring_rt_stream(size));
}

std::string DataSourceCached::GetName() const
{
    return name;
}

void DataSourceCached::Load()
{
    if (!loaded) {
        Copy();
        loaded = true;
    }
    stream->SetReadPosition(0);
}

// A client's callback may deliver less than asked for in one call, so the copy goes on while bytes
// come. Each attempt starts over at the first byte of both streams: a failed earlier attempt may
// have left part of the content in the copy and the origin's read position anywhere.
void DataSourceCached::Copy()
{
    if (size == 0)
        return;
    if (origin.IsNull()) {
        throw TovinException(Messages::VolFileReadError)
            .SetDetail("DataSourceCached::Load: no stream for \"" + name + "\"");
    }
    stream->Rewind();
    origin->SetReadPosition(0);
    uint64_t copied = 0;
    while (copied < size) {
        uint64_t moved = 0;
        const int32_t result = origin->CopyTo(stream.Get(), size - copied, &moved);
        // The copy reports an origin that delivers nothing as the end of its file.
        if (result != 0 && result != rt_stream::EndOfFileStatus())
            throw MakeStreamStatusException(*origin);
        if (result != 0 || moved == 0) {
            throw TovinException(Messages::VolFileReadError)
                .SetDetail("DataSourceCached::Load: \"" + name + "\" delivered " + std::to_string(copied) +
                           " of " + std::to_string(size) + " bytes");
        }
        copied += moved;
    }
}
