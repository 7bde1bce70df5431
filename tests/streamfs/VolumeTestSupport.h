/*
 * Turns plain numbers into track records and volume parameters, and collects what fake translators
 * do in one journal. The fixture points a global pointer at its own journal and registers the
 * fakes; a volume built afterwards creates them through Create, and their calls add entries such
 * as "Udf:Mount". Scripted answers and hooks travel the other way, from the journal into the
 * translators. Because that pointer is shared, only one fixture can be active at a time, and a
 * volume must be gone before TearDown if its destruction is to be recorded.
 */
#pragma once

// Helpers of the stream-volume tests: track records and lists in one line, volumes with chosen
// parameters, counting translators with scripted answers that the tests register through the
// translator seam, and a progress recorder.

#include "core/Tickler.h"
#include "core/TovinException.h"
#include "streamfs/ExtentList.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "streamfs/Translators/FileSystemTranslator.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace StreamFS::Testing {

// One fragment [start, start + size).
inline TrackRecord Track(uint32_t number, uint32_t session, uint32_t start, uint32_t size, uint32_t recorded,
                         uint32_t kind = 2, uint32_t flags = 0x2A, uint32_t nextWritable = 0)
{
    TrackRecord t;
    t.trackNumber = number;
    t.blockSize = 2048;
    t.sectorSize = 2048;
    t.trackMode = 32;
    t.session = session;
    t.start = start;
    t.size = size;
    t.recordedLength = recorded;
    t.nextWritableAddress = nextWritable;
    t.mediaValueC = 1;
    t.kind = kind;
    t.flags = flags;
    // The fragment lists repeat start and size, so a test that changes one of these fields later
    // has to change its list entry too.
    t.fragmentStarts = {start};
    t.fragmentLengths = {size};
    return t;
}

// Only the media type and the track list are set. Tests that need a mount path or a read-only
// volume change the returned copy before they build the volume.
inline VolumeParms ParmsWith(TrackList tracks, uint32_t mediaType = kMediaDvdMinusRw)
{
    VolumeParms parms;
    parms.mediaType = mediaType;
    parms.trackList = std::move(tracks);
    return parms;
}

// The exception's number, or 0 when the call does not throw; the detail goes to `detail`.
inline int32_t ThrownNumber(const std::function<void()>& call, std::string* detail = nullptr)
{
    // Only TovinException is turned into a number; other exceptions pass through to the test
    // framework. Without a throw, `detail` keeps its old content.
    try {
        call();
    } catch (const TovinException& e) {
        if (detail != nullptr)
            *detail = e.GetDetail();
        return e.GetNumber();
    }
    return 0;
}

// What the fake translators did, by kind, in call order.
struct TranslatorJournal
{
    std::vector<std::string> calls; // "Iso9660:PlanVolumeMetadata", ...
    // A kind without an entry answers false, because operator[] inserts a false value on first
    // use. The same holds for `bootable`.
    std::map<TranslatorKind, bool> mountAnswer;
    std::map<TranslatorKind, bool> bootable;
    std::function<void(StreamVolume_Impl&, TranslatorKind)> onPlanVolumeMetadata;
    // Runs inside the translator's destructor, so the volume must still be usable while it lets
    // its translators go.
    std::function<void(StreamVolume_Impl&, TranslatorKind)> onDestroy;
    std::string bootImage;
    uint32_t bootArgs[3] = {0, 0, 0};
};

// Returns a reference to the pointer so that the fixture can assign through the call. The static
// inside an inline function is one object for all test sources; it is null outside a fixture,
// which is why the fakes check it.
inline TranslatorJournal*& Journal()
{
    static TranslatorJournal* journal = nullptr;
    return journal;
}

inline const char* KindName(TranslatorKind kind)
{
    switch (kind) {
    case TranslatorKind::Iso9660:
        return "Iso9660";
    case TranslatorKind::Udf:
        return "Udf";
    case TranslatorKind::TmpVmg:
        return "TmpVmg";
    case TranslatorKind::AudioCd:
        return "AudioCd";
    }
    return "?";
}

// The kind is a template argument so that each kind gets its own Create function, whose plain
// address can be registered without extra state.
template <TranslatorKind Kind> class CountingTranslator : public FileSystemTranslator
{
public:
    explicit CountingTranslator(StreamVolume_Impl& volume) : volume(volume) { Note("create"); }
    ~CountingTranslator() override
    {
        // The entry is written before the hook runs, so a hook that reads the journal already
        // finds its own destruction there.
        Note("destroy");
        if (Journal() != nullptr && Journal()->onDestroy)
            Journal()->onDestroy(volume, Kind);
    }
    TranslatorKind GetKind() const override { return Kind; }
    bool Mount(Tickler*) override
    {
        Note("Mount");
        return Journal() != nullptr && Journal()->mountAnswer[Kind];
    }
    void Format(Tickler*) override { Note("Format"); }
    void PlanVolumeMetadata() override
    {
        Note("PlanVolumeMetadata");
        if (Journal() != nullptr && Journal()->onPlanVolumeMetadata)
            Journal()->onPlanVolumeMetadata(volume, Kind);
    }
    void PlanFileMetadata() override { Note("PlanFileMetadata"); }
    void PrePlan() override { Note("PrePlan"); }
    bool IsBootable() override { return Journal() != nullptr && Journal()->bootable[Kind]; }
    void SetBootImage(FileSpec image, uint32_t emulation, uint32_t sectors, uint32_t segment) override
    {
        Note("SetBootImage");
        if (Journal() != nullptr) {
            Journal()->bootImage = image.GetPath();
            Journal()->bootArgs[0] = emulation;
            Journal()->bootArgs[1] = sectors;
            Journal()->bootArgs[2] = segment;
        }
    }
    // The number tells which translator answered: the tests expect 41 from ISO 9660 and 42 from
    // UDF.
    uint32_t GetBootType() override { return 40 + static_cast<uint32_t>(Kind); }

    // The caller takes over the new object; the extent list is not used.
    static FileSystemTranslator* Create(StreamVolume_Impl& volume, ExtentList&)
    {
        return new CountingTranslator(volume);
    }

private:
    void Note(const char* what)
    {
        if (Journal() != nullptr)
            Journal()->calls.push_back(std::string(KindName(Kind)) + ":" + what);
    }
    StreamVolume_Impl& volume;
};

// Registers counting translators for ISO 9660 and UDF for the life of a test and puts the former
// registrations back afterwards.
class FakeTranslatorsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Has to be set before a test builds a volume, or the "create" entries would be lost.
        Journal() = &journal;
        // RegisterTranslator hands back the former registration, which TearDown needs. Only ISO
        // 9660 and UDF are replaced; a test that changes another kind must restore it itself.
        savedIso = RegisterTranslator(TranslatorKind::Iso9660,
                                      {&CountingTranslator<TranslatorKind::Iso9660>::Create, nullptr});
        savedUdf = RegisterTranslator(TranslatorKind::Udf, {&CountingTranslator<TranslatorKind::Udf>::Create, nullptr});
    }
    void TearDown() override
    {
        RegisterTranslator(TranslatorKind::Iso9660, savedIso);
        RegisterTranslator(TranslatorKind::Udf, savedUdf);
        Journal() = nullptr;
    }
    // Gives the kinds that made the call, in order. The end of each entry is compared, so `what`
    // must be the full call name. For "Iso9660:create" and "create", 14 - 6 - 1 leaves the first 7
    // characters, "Iso9660".
    std::vector<std::string> Calls(const std::string& what) const
    {
        std::vector<std::string> out;
        for (const std::string& call : journal.calls)
            if (call.size() > what.size() && call.compare(call.size() - what.size(), what.size(), what) == 0)
                out.push_back(call.substr(0, call.size() - what.size() - 1));
        return out;
    }
    // Asks the volume and not the journal, so it also lists kinds that have no fake.
    static std::vector<std::string> Kinds(const StreamVolume_Impl& volume)
    {
        std::vector<std::string> out;
        for (const auto& translator : volume.GetTranslators())
            out.push_back(KindName(translator->GetKind()));
        return out;
    }

    TranslatorJournal journal;
    TranslatorRegistration savedIso;
    TranslatorRegistration savedUdf;
};

// Keeps every fraction reported to it.
class ProgressRecorder : public TickleImplBase
{
public:
    void Report(double fraction) override { fractions.push_back(fraction); }
    std::vector<double> fractions;
};

} // namespace StreamFS::Testing
