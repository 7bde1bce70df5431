// Typed tables: a contiguous sequence of fields of one class (records, scalars or field pointers),
// in disc order, numbered from the index base. With an element width every scalar element has that
// width and the table's size is count x width. A table always starts on a byte boundary.
#pragma once

#include "BitPacker/BitPackerException.h"
#include "BitPacker/BitPackerRecord.h"
#include "BitPacker/Output.h"
#include "BitPacker/Private/Protected/BitFieldArray.h"
#include "BitPacker/ScalarBitField.h"
#include "BitPacker/StreamIo.h"

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

namespace bitpacker {

template <class T> class array : public BitFieldArray
{
    static_assert(std::is_base_of_v<BitField, T>, "bitpacker::array holds fields");
    static constexpr bool kScalar = std::is_base_of_v<ScalarBitField, T>;

public:
    array() = default;
    array(const array& other)
        : BitFieldArray(other), elementWidth(other.elementWidth), elements(other.elements)
    {
    }
    array& operator=(const array& other)
    {
        if (this != &other) {
            BitFieldArray::operator=(other);
            elementWidth = other.elementWidth;
            elements = other.elements;
        }
        return *this;
    }
    ~array() override = default;

    std::size_t size() const { return elements.size(); }
    void resize(std::uint64_t count)
    {
        CheckResize(elements.size(), count);
        if (count < elements.size())
            elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(count), elements.end());
        else
            Grow(count);
        NotifyOwner(count);
    }
    // Fixed tables with a maximum are brought to exactly that many elements, silently.
    void SetSizeLimits(std::uint64_t newIndexBase, std::uint64_t newMaximum, bool newFixed) override
    {
        BitFieldArray::SetSizeLimits(newIndexBase, newMaximum, newFixed);
        if (maximum != 0 && fixed) {
            if (elements.size() > maximum)
                elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(maximum), elements.end());
            Grow(maximum);
        }
    }

    // Element `number`, counted from the index base.
    T& operator[](std::uint64_t number) { return elements[Index(number)]; }
    const T& operator[](std::uint64_t number) const { return elements[Index(number)]; }
    auto begin() { return elements.begin(); }
    auto end() { return elements.end(); }
    auto begin() const { return elements.begin(); }
    auto end() const { return elements.end(); }

    void Unpack(ConstBitPtr& cursor) override
    {
        fixed = true;
        cursor.AlignToByte();
        for (T& element : elements)
            element.Unpack(cursor);
    }
    void Pack(BitPtr& cursor) override
    {
        cursor.PadToByte();
        for (T& element : elements)
            element.Pack(cursor);
    }
    void Read(rt_stream& stream, std::uint64_t& position) override
    {
        ReadFromByte(stream, position);
        for (T& element : elements)
            element.Read(stream, position);
    }
    void ReadCounted(rt_stream& stream, std::uint64_t& position, std::uint64_t count,
                     AggregateBitField* elementParent) override
    {
        CheckResize(elements.size(), count);
        if (count < elements.size())
            elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(count), elements.end());
        ReadFromByte(stream, position);
        std::size_t done = 0;
        while (true) {
            for (; done < elements.size(); ++done) {
                SetParentOf(elements[done], elementParent);
                elements[done].Read(stream, position);
            }
            if (done == count)
                break;
            // Doubling keeps the copies linear while never holding more than twice what was read.
            const std::uint64_t step = std::max<std::uint64_t>(done, kFirstReadBatch);
            Grow(done + std::min<std::uint64_t>(step, count - done));
        }
        NotifyOwner(count);
    }
    std::uint64_t AddBitSize(std::uint64_t& counter) override
    {
        const std::uint64_t before = counter;
        counter = (counter + 7) / 8 * 8;
        if (elementWidth != 0) {
            counter += elementWidth * elements.size();
        } else {
            for (T& element : elements)
                element.AddBitSize(counter);
        }
        return counter - before;
    }
    bool FindMemberOffset(std::uint64_t& counter, const BitField* member) override
    {
        if (member == this)
            return true;
        counter = (counter + 7) / 8 * 8;
        for (T& element : elements)
            if (element.FindMemberOffset(counter, member))
                return true;
        return false;
    }
    void Dump(rt_stream& stream, std::uint32_t level) override
    {
        const std::uint32_t braces = level > 1 ? level - 1 : 0;
        PrintIndentedText(stream, braces, "{\n");
        for (T& element : elements)
            element.Dump(stream, level);
        PrintIndentedText(stream, braces, "}\n");
    }

    // Record assignment: the same count as the source, then element by element.
    void AssignElements(const array& source)
    {
        resize(source.size());
        for (std::size_t i = 0; i < elements.size(); ++i)
            elements[i] = source.elements[i];
    }
    std::uint64_t GetElementWidth() const { return elementWidth; }

    std::uint64_t GetCount() const override { return elements.size(); }
    void ResizeTo(std::uint64_t count) override { resize(count); }
    std::uint64_t MinimumElementBits() override
    {
        if (elementWidth != 0)
            return elementWidth;
        static const std::uint64_t bits = [] {
            T prototype;
            return MinimumBitSize(prototype);
        }();
        return bits;
    }
    void SetElementWidth(std::uint64_t bits) override
    {
        elementWidth = bits;
        if constexpr (kScalar)
            for (T& element : elements)
                if (element.BitSize() != bits)
                    element.SetWidth(bits);
    }
    void SetElementParents(AggregateBitField* newParent) override
    {
        for (T& element : elements)
            SetParentOf(element, newParent);
    }
    void SetElementDefaults() override
    {
        if constexpr (std::is_base_of_v<BitPacker, T>)
            for (T& element : elements)
                element.SetDefaults();
    }
    void ValidateElements(rt_stream& stream) override
    {
        if constexpr (std::is_base_of_v<BitPacker, T>)
            for (T& element : elements)
                element.Validate(stream);
    }

private:
    static constexpr std::uint64_t kFirstReadBatch = 64;

    static void SetParentOf(T& element, AggregateBitField* newParent)
    {
        if constexpr (std::is_base_of_v<AggregateBitField, T>)
            element.SetParent(newParent);
    }
    // Tables start on a byte boundary: the rest of a partly read byte is skipped.
    static void ReadFromByte(rt_stream& stream, std::uint64_t& position)
    {
        if (position % 8 != 0) {
            io::SkipBytes(stream, 1);
            position += 8 - position % 8;
        }
    }
    // Appends default elements up to `count` into storage reserved once (copying record elements
    // is costly, and a fixed table of a thousand entries must not be copied over and over). When
    // an element cannot be made, the ones appended here are destroyed again.
    void Grow(std::uint64_t count)
    {
        const std::size_t before = elements.size();
        if (count <= before)
            return;
        const T prototype = MakeElement();
        elements.reserve(static_cast<std::size_t>(count));
        try {
            while (elements.size() < count)
                elements.push_back(prototype);
        } catch (...) {
            elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(before), elements.end());
            throw;
        }
    }
    T MakeElement() const
    {
        T element;
        if (elementWidth != 0 && element.BitSize() != elementWidth)
            element.SetWidth(elementWidth);
        return element;
    }
    std::size_t Index(std::uint64_t number) const
    {
        if (number < indexBase || number - indexBase >= elements.size())
            BITPACKER_OUT_OF_BOUNDS("bitpacker::array index out of range");
        return static_cast<std::size_t>(number - indexBase);
    }

    std::uint64_t elementWidth = 0;
    std::vector<T> elements;
};

} // namespace bitpacker
