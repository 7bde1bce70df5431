// What a planner receives as the content of one file or one audio track: a size in bytes and a
// counted stream that delivers those bytes. Planners never open host files or client callbacks
// themselves; they ask a source for its size while laying out the disc and for its stream while
// writing.
#pragma once

#include <cstdint>
#include <string>

#include "core/CountedPtr.h"
#include "streams/callback_rt_stream.h"
#include "streams/rt_stream.h"

class DataSource
{
public:
    DataSource() = default;
    DataSource(const DataSource&) = delete;
    DataSource& operator=(const DataSource&) = delete;
    virtual ~DataSource();

    // Bytes of content.
    virtual uint64_t GetSize() = 0;
    // A new reference to the content's stream; empty when the source has none.
    virtual CountedPtr<rt_stream> GetStream() = 0;
};

// The one body of GetSize and GetStream for sources that store both.
class StoredDataSource : public DataSource
{
public:
    uint64_t GetSize() override { return size; }
    CountedPtr<rt_stream> GetStream() override { return stream; }

protected:
    StoredDataSource() = default;
    StoredDataSource(CountedPtr<rt_stream> stream, uint64_t size) : stream(std::move(stream)), size(size) {}

    CountedPtr<rt_stream> stream;
    uint64_t size = 0;
};

// The content of a host file, opened for reading only. A missing path or a folder gives size 0
// and no stream without an exception: the planner sees an empty stream reference. A host failure
// on an existing file (no read access) is raised as the file layer's exception.
class DataSourceFile : public StoredDataSource
{
public:
    explicit DataSourceFile(const std::string& utf8Path);
};

// Content read through a client's callback; the client names the size.
class DataSourceStream : public StoredDataSource
{
public:
    DataSourceStream(uint64_t size, callback_rt_stream::ReadCallback callback, void* context);
};

// A copy of another source's content in memory, for a planner that must read a file while
// planning (to inspect it) and write the same bytes later. Only the origin's stream is kept, so the
// origin object may go right after this one is made. The buffer of the whole size is allocated at
// construction; the copy is made by the first successful Load.
class DataSourceCached : public StoredDataSource
{
public:
    DataSourceCached(DataSource& origin, std::string name);

    // Copies the content on the first successful call, then in every call sets the read position
    // of the copy back to its first byte. Raises the origin stream's failure, or "File Read Error"
    // when the origin delivers fewer bytes than its size; a later call tries the copy again from
    // the start.
    void Load();
    bool IsLoaded() const { return loaded; }
    virtual std::string GetName() const;

private:
    void Copy();

    CountedPtr<rt_stream> origin;
    std::string name;
    bool loaded = false;
};
