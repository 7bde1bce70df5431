// A record class's member table taken once for the class instead of once per operation. A record
// class whose DeclareFields always offers the same members in the same order (nothing in it depends
// on a value, a flag, a constructor argument or the operation running) states so with
// BITPACKER_FIXED_LAYOUT(Name) in its body; every operation then walks the kept table, its members
// found at their distance from the start of the record, so copies and moved records find their own.
// Counts kept in a member (CountIn) stay in the record and are read anew each time; a table with a
// count computed by a callable (CountBy), or a member outside the record's object, is not kept, and
// the class goes on declaring its table for every operation. A class derived from one with a fixed
// layout and declaring members of its own says so again, or it is walked by its DeclareFields.
// BITPACKER_FIXED_LAYOUT ends in `public:`; put it first in the class body or after
// BITPACKER_RECORD.
#pragma once

#include "BitPacker/FieldTable.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <typeinfo>
#include <vector>

namespace bitpacker {

class BitPacker;

class RecordLayout
{
public:
    RecordLayout(const std::type_info& type, std::size_t objectBytes);
    RecordLayout(const RecordLayout&) = delete;
    RecordLayout& operator=(const RecordLayout&) = delete;
    ~RecordLayout();

    using Entry = KeptMember;

    // The kept table for `record`, taken from it on first use; null when `record` is not of the
    // class this layout was declared for, or when its table cannot be kept.
    const std::vector<Entry>* For(BitPacker& record) const;

    // Offers the kept members of `record` to `table`, each with its parts at their place in `record`.
    static void Walk(const std::vector<Entry>& entries, BitPacker& record, FieldTable& table);
    // Every member of `target` takes the state of the same member of `source`, a record of the same
    // class; false, with nothing done, when the table holds member groups (their members are
    // declared by the groups).
    static bool Assign(const std::vector<Entry>& entries, BitPacker& target, const BitPacker& source);

private:
    class Taker;
    void Take(BitPacker& record) const;

    const std::type_info& type;
    std::size_t objectBytes;
    mutable std::mutex taking;
    mutable std::atomic<int> state{0}; // 0: not taken yet, 1: kept, 2: not keepable
    mutable std::vector<Entry> entries;
};

} // namespace bitpacker

// In the body of a record class whose member table never changes (see above).
#define BITPACKER_FIXED_LAYOUT(Name)                                                                        \
public:                                                                                                     \
    const bitpacker::RecordLayout* FixedLayout() const override                                             \
    {                                                                                                       \
        static const bitpacker::RecordLayout layout(typeid(Name), sizeof(Name));                            \
        return &layout;                                                                                     \
    }
