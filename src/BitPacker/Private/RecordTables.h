// The operations of a record, each a pass over its member table. Alignment members get their width
// for the position at which the pass meets them (also when sizing, so a record is sized exactly as
// it packs); counts taken from the data are applied, within the bytes that remain, just before the
// table they size.
#pragma once

#include "BitPacker/BitPtr.h"
#include "BitPacker/FieldTable.h"

#include <cstdint>
#include <string>
#include <vector>

class rt_stream;

namespace bitpacker::tables {

class Declarer : public FieldTable
{
public:
    explicit Declarer(AggregateBitField& self);

protected:
    void Visit(Member& m) override;
    void VisitKept(const KeptMember* begin, const KeptMember* end, char* base) override;

private:
    AggregateBitField& self;
    BitPacker* owner;
};

class Sizer : public FieldTable
{
public:
    explicit Sizer(std::uint64_t& counter) : counter(counter), start(counter) {}

protected:
    void Visit(Member& m) override;
    void VisitKept(const KeptMember* begin, const KeptMember* end, char* base) override;

private:
    std::uint64_t& counter;
    std::uint64_t start;
};

class Finder : public FieldTable
{
public:
    Finder(std::uint64_t& counter, const BitField* target) : counter(counter), start(counter), target(target)
    {
    }
    bool Found() const { return found; }

protected:
    void Visit(Member& m) override;

private:
    std::uint64_t& counter;
    std::uint64_t start;
    const BitField* target;
    bool found = false;
};

class Unpacker : public FieldTable
{
public:
    Unpacker(AggregateBitField& self, ConstBitPtr& cursor) : self(self), cursor(cursor), entry(cursor) {}

protected:
    void Visit(Member& m) override;
    void VisitKept(const KeptMember* begin, const KeptMember* end, char* base) override;

private:
    AggregateBitField& self;
    ConstBitPtr& cursor;
    const ConstBitPtr entry;
};

class Packer : public FieldTable
{
public:
    explicit Packer(BitPtr& cursor) : cursor(cursor), entry(cursor) {}

protected:
    void Visit(Member& m) override;
    void VisitKept(const KeptMember* begin, const KeptMember* end, char* base) override;

private:
    BitPtr& cursor;
    const BitPtr entry;
};

class Reader : public FieldTable
{
public:
    Reader(AggregateBitField& self, rt_stream& stream, std::uint64_t& position)
        : self(self), stream(stream), position(position), start(position)
    {
    }

protected:
    void Visit(Member& m) override;

private:
    AggregateBitField& self;
    rt_stream& stream;
    std::uint64_t& position;
    std::uint64_t start;
};

class Dumper : public FieldTable
{
public:
    Dumper(BitPacker& self, rt_stream& stream, std::uint32_t level) : self(self), stream(stream), level(level)
    {
    }

protected:
    void Visit(Member& m) override;

private:
    BitPacker& self;
    rt_stream& stream;
    std::uint32_t level;
};

class DefaultsSetter : public FieldTable
{
protected:
    void Visit(Member& m) override;
};

class Validator : public FieldTable
{
public:
    explicit Validator(rt_stream& stream) : stream(stream) {}

protected:
    void Visit(Member& m) override;

private:
    rt_stream& stream;
};

class CountStorer : public FieldTable
{
public:
    CountStorer(std::uint64_t memberId, std::uint64_t count) : memberId(memberId), count(count) {}

protected:
    void Visit(Member& m) override;

private:
    std::uint64_t memberId;
    std::uint64_t count;
};

// Empties every resizable table and text of a scratch record, nested records included.
class Shrinker : public FieldTable {
protected:
    void Visit(Member& m) override;
};

// Assignment pairs the members of two records of one class by their place in the table.
class Collector : public FieldTable
{
public:
    std::vector<Member> members;

protected:
    void Visit(Member& m) override;
};

class Assigner : public FieldTable
{
public:
    explicit Assigner(const std::vector<Member>& source) : source(source) {}
    void Finish() const;

protected:
    void Visit(Member& m) override;

private:
    const std::vector<Member>& source;
    std::size_t next = 0;
};

} // namespace bitpacker::tables
