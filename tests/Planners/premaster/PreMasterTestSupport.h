// Packing the replication records as the set writers do (one whole-field write) and comparing
// them with tables of expected fields.
#pragma once

#include "BitPacker/BitPacker.h"
#include "support/MemoryStream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace premastertest {

inline std::string Packed(bitpacker::BitField& record)
{
    MemoryStream out;
    WriteBitField(record, out);
    return std::string(out.data.begin(), out.data.end());
}

// One field of a packed record: where it starts and the bytes it must hold.
struct FieldBytes
{
    const char* name;
    std::size_t offset;
    std::string bytes;
};

inline std::string Nuls(std::size_t count)
{
    return std::string(count, '\0');
}

inline std::string Blanks(std::size_t count)
{
    return std::string(count, ' ');
}

// The fields must tile the record from byte 0 to its end, so that a table is also the record's
// layout; then each must hold its bytes.
inline void ExpectFields(const std::string& packed, const std::vector<FieldBytes>& fields,
                         std::size_t recordBytes)
{
    ASSERT_EQ(packed.size(), recordBytes);
    std::size_t next = 0;
    for (const FieldBytes& field : fields) {
        ASSERT_EQ(field.offset, next) << field.name << " does not follow the field before it";
        next += field.bytes.size();
        ASSERT_LE(next, packed.size()) << field.name;
        EXPECT_EQ(packed.substr(field.offset, field.bytes.size()), field.bytes) << field.name;
    }
    EXPECT_EQ(next, recordBytes);
}

inline std::string DumpOf(bitpacker::BitField& record)
{
    MemoryStream out;
    record.Dump(out, 0);
    return std::string(out.data.begin(), out.data.end());
}

} // namespace premastertest
