/*
 * Supplies the two sides a planning or writing test needs: data that can be recognised in the
 * output and translators that do what the test tells them. The fixture publishes its script
 * through a global pointer and registers factories for scripted translators, so volumes created
 * during the test get them. Those translators log each planning, mount or format call in the
 * script and then run the hook set for their kind, which typically allocates extents or throws.
 * The script pointer is valid only between SetUp and TearDown, so no scripted translator may be
 * called outside that span.
 */
#pragma once

// Helpers of the planning, writing and mounting tests: an extent whose bytes tell where on the
// medium they belong, and translators whose every answer a test scripts.

#include "VolumeTestSupport.h"
#include "streamfs/Extent.h"
#include "streamfs/ExtentList.h"
#include "streams/rt_stream.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace StreamFS::Testing {

// The byte at offset i of sector s of the medium.
inline uint8_t PlacedDataByte(uint32_t sector, uint32_t offset)
{
    // The sum wraps to one byte: sector 10, offset 252 gives 70 + 1 + 1 = 72. Neighbouring sectors
    // differ by 7 at each offset, so misplaced data shows; only sectors a multiple of 256 apart
    // look the same.
    return static_cast<uint8_t>(sector * 7 + offset % 251 + 1);
}

// File data whose every byte depends on its place, fixed where it is made, splittable anywhere.
class PlacedDataExtent : public Extent
{
public:
    PlacedDataExtent(uint32_t start, uint32_t size, bool isFixed = true) : Extent(start, size, 2048) { fixed = isFixed; }
    std::string describe() const override { return "Pattern"; }
    // Computes the bytes from the start the extent has at this moment, so one that planning has
    // moved writes the pattern of its final place. Progress is reported only while a list owns it.
    void write(rt_stream& out, uint32_t) override
    {
        std::vector<uint8_t> sector(2048);
        for (uint32_t s = 0; s < getSize(); ++s) {
            for (uint32_t i = 0; i < 2048; ++i)
                sector[i] = PlacedDataByte(getStart() + s, i);
            out.Write(sector.data(), sector.size());
        }
        if (owner != nullptr)
            owner->advanceProgress(getSize());
    }
    // Cuts the extent in two and returns the new tail, or null if a part would be empty or no list
    // owns it. Splitting [100, 110) at 4 leaves [100, 104) here and puts [104, 110) into the list.
    // The total is saved and the extent shrunk first, because the tail needs the sectors this
    // frees.
    Extent* splitAt(uint32_t sectors) override
    {
        if (sectors == 0 || sectors >= getSize() || owner == nullptr)
            return nullptr;
        const uint32_t total = getSize();
        ExtentList* list = owner;
        list->resize(this, sectors);
        auto* tail = new PlacedDataExtent(getStart() + sectors, total - sectors, true);
        list->allocate(tail, 0);
        return tail;
    }
};

struct Script
{
    std::vector<std::string> calls;
    std::map<TranslatorKind, std::function<void(StreamVolume_Impl&)>> prePlan;
    std::map<TranslatorKind, std::function<void(StreamVolume_Impl&)>> planFile;
    std::map<TranslatorKind, std::function<bool(StreamVolume_Impl&)>> mount;
    std::map<TranslatorKind, uint32_t> bootType;
};

// Returns a reference so that the fixture can set and clear the pointer. The factories are plain
// functions and carry no state of their own, so this is how a translator finds its test.
inline Script*& CurrentScript()
{
    static Script* script = nullptr;
    return script;
}

// The kind is a template parameter, so each kind has a factory function of its own to register.
template <TranslatorKind Kind> class ScriptedTranslator : public FileSystemTranslator
{
public:
    explicit ScriptedTranslator(StreamVolume_Impl& volume) : volume(volume) {}
    TranslatorKind GetKind() const override { return Kind; }
    bool Mount(Tickler*) override
    {
        Note("Mount");
        auto& hooks = CurrentScript()->mount;
        // The count is checked first because operator[] would insert an empty function, and
        // calling that throws. Without a hook the mount fails.
        return hooks.count(Kind) != 0 && hooks[Kind](volume);
    }
    void Format(Tickler* progress) override
    {
        Note("Format");
        if (progress != nullptr)
            progress->ReportFraction(1.0);
    }
    void PlanVolumeMetadata() override { Note("PlanVolumeMetadata"); }
    void PlanFileMetadata() override
    {
        Note("PlanFileMetadata");
        auto& hooks = CurrentScript()->planFile;
        if (hooks.count(Kind) != 0)
            hooks[Kind](volume);
    }
    void PrePlan() override
    {
        Note("PrePlan");
        auto& hooks = CurrentScript()->prePlan;
        if (hooks.count(Kind) != 0)
            hooks[Kind](volume);
    }
    bool IsBootable() override { return Kind == TranslatorKind::Iso9660; }
    uint32_t GetBootType() override
    {
        auto& types = CurrentScript()->bootType;
        return types.count(Kind) != 0 ? types[Kind] : 0;
    }

    static FileSystemTranslator* Create(StreamVolume_Impl& volume, ExtentList&) { return new ScriptedTranslator(volume); }

private:
    void Note(const char* what) { CurrentScript()->calls.push_back(std::string(KindName(Kind)) + ":" + what); }
    StreamVolume_Impl& volume;
};

// Scripted ISO 9660 and UDF translators for the life of a test; readers of volume names are the
// test's to register.
class ScriptedTranslatorsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CurrentScript() = &script;
        // Has to come before the registrations below, which would otherwise be saved as the ones
        // to restore.
        for (TranslatorKind kind : {TranslatorKind::Iso9660, TranslatorKind::Udf, TranslatorKind::TmpVmg})
            saved[kind] = GetTranslatorRegistration(kind);
        RegisterTranslator(TranslatorKind::Iso9660, {&ScriptedTranslator<TranslatorKind::Iso9660>::Create, nullptr});
        RegisterTranslator(TranslatorKind::Udf, {&ScriptedTranslator<TranslatorKind::Udf>::Create, nullptr});
        RegisterTranslator(TranslatorKind::TmpVmg, {});
    }
    void TearDown() override
    {
        for (const auto& [kind, registration] : saved)
            RegisterTranslator(kind, registration);
        CurrentScript() = nullptr;
    }
    // Gives the kinds that received a call, in call order: for "PrePlan", the entry
    // "Iso9660:PrePlan" yields "Iso9660". It matches the end of the entry, so pass the full method
    // name; "Plan" would match too much.
    std::vector<std::string> Calls(const std::string& what) const
    {
        std::vector<std::string> out;
        for (const std::string& call : script.calls)
            if (call.size() > what.size() && call.compare(call.size() - what.size(), what.size(), what) == 0)
                out.push_back(call.substr(0, call.size() - what.size() - 1));
        return out;
    }

    Script script;
    std::map<TranslatorKind, TranslatorRegistration> saved;
};

} // namespace StreamFS::Testing
