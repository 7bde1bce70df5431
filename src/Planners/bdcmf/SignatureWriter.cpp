/*
 * Drives the outside signature library through a table of function slots on an object the library
 * allocates. The constructor does the whole set-up in a fixed order: load, allocate, initialize
 * with the disc's geometry, register the files, select layer 0. After that the signature stream
 * calls SetLayer and AccumSigSectors while the image is written, and SaveComputedSig stores the
 * result after a layer's pass. A missing slot or a non-zero answer from it becomes an exception.
 */
#include "Planners/bdcmf/SignatureWriter.h"

#include "Planners/bdcmf/IntegrityPlanner.h"
#include "Planners/premaster/PreMasterPlanner.h"
#include "core/Messages.h"
#include "core/TextConversion.h"
#include "core/TovinException.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace bdcmf {
namespace {

// The record is handed over as raw memory, so its integers reach the library in the byte order of
// the machine.
static_assert(std::endian::native == std::endian::little, "the parameter record is little-endian as laid out");

// Extents are given as a start in sectors and a length in bytes; this converts between the two.
constexpr std::uint64_t kSectorBytes = 2048;
// The largest run of whole sectors under 4 GiB.
constexpr std::uint64_t kLargestPiece = 0x100000000ull - kSectorBytes;

[[noreturn]] void FailLoad()
{
    throw TovinException(Messages::VolDllFailedToLoad).SetDetail("Dll Failed to load");
}

[[noreturn]] void Fail(const char* detail)
{
    throw TovinException(Messages::VolFatalError).SetDetail(detail);
}

// A volume with no files to sign still registers one.
constexpr char kDummyPath[] = "/dummy";
// Starts at sector 10016 and is 2048 bytes long, which is one sector.
constexpr QsSignatureExtent kDummyExtent{10016, 2048};

std::string VolumePathForSigning(const std::string& path)
{
    // The separators are changed while the text is still UTF-8, where the byte of '/' cannot be
    // part of a longer character. "/AACS/a.inf" becomes "\AACS\a.inf" and is converted after that.
    std::string converted = path;
    std::replace(converted.begin(), converted.end(), '/', '\\');
    return Utf8ToAnsi(converted);
}

} // namespace

// Types 14 and 15 share code 2. The default branch needs no return because Fail never comes back.
std::uint32_t SignatureFormatCode(std::uint32_t formatType)
{
    switch (formatType) {
    case 12:
        return 1;
    case 14:
    case 15:
        return 2;
    case 16:
        return 3;
    default:
        Fail("Unsupported format type passed into SignatureWriter");
    }
}

std::uint32_t SignatureTrackPathCode(std::uint32_t trackPath)
{
    // The codes are the reverse of the planner's values: 0 becomes 1 and 1 becomes 0.
    switch (trackPath) {
    case 0:
        return 1;
    case 1:
        return 0;
    default:
        Fail("Unsupported track path passed into SignatureWriter");
    }
}

std::uint32_t SignatureDiscSizeCode(std::uint32_t discSize)
{
    switch (discSize) {
    case 8:
        return 0;
    case 12:
        return 1;
    default:
        Fail("Unsupported disc size passed into SignatureWriter");
    }
}

QsSignatureParameters BuildSignatureParameters(premaster::PreMasterPlanner& planner)
{
    QsSignatureParameters record;
    // Clears the padding and every field that is not set below, so the library sees no leftover
    // stack bytes. It has to come before the first assignment.
    std::memset(&record, 0, sizeof record);
    record.recordSize = sizeof record;
    record.version = 2;
    record.formatCode = SignatureFormatCode(planner.GetFormatType());
    const std::uint32_t layers = planner.GetLayerCount();
    record.layerCount = static_cast<std::uint8_t>(layers);
    record.trackPathCode = SignatureTrackPathCode(planner.GetTrackPath());
    record.discSizeCode = SignatureDiscSizeCode(planner.GetDiscSize());
    record.layer0Start = planner.GetLayerStartAddress(0);
    record.layer0Length = planner.GetLayerLength(0);
    // With one layer the planner is not asked about layer 1, and both of its fields stay zero.
    if (layers >= 2) {
        record.layer1Start = planner.GetLayerStartAddress(1);
        record.layer1Length = planner.GetLayerLength(1);
    }
    return record;
}

std::vector<QsSignatureExtent> SignatureExtentPairs(const std::vector<SignatureFileExtent>& extents)
{
    std::vector<QsSignatureExtent> pairs;
    pairs.reserve(extents.size());
    for (const SignatureFileExtent& extent : extents) {
        std::uint64_t first = extent.firstSector;
        std::uint64_t left = extent.length;
        // An extent of exactly 4 GiB (4294967296 bytes) at sector 1000 gives a piece of 4294965248
        // bytes at 1000 and one of 2048 bytes at 2098151, since the first piece covers 2097151
        // sectors. Pieces are whole sectors so that the next start is a whole sector number. The
        // loop ends with at least one byte left, so no empty pair follows a split; an extent of
        // length zero still gives one pair.
        while (left > 0xFFFFFFFFull) {
            pairs.push_back({static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(kLargestPiece)});
            first += kLargestPiece / kSectorBytes;
            left -= kLargestPiece;
        }
        pairs.push_back({static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(left)});
    }
    return pairs;
}

template <typename Function>
Function SignatureWriter::Slot(int index) const
{
    // Callers get null for a missing object too, so their one null check covers both cases. The
    // index is not checked against the table's size and must be one of the library's slot
    // constants.
    if (object == nullptr || object->operations == nullptr)
        return nullptr;
    return reinterpret_cast<Function>(object->operations[index]);
}

SignatureWriter::SignatureWriter(premaster::PreMasterPlanner& planner, StreamVolume& volume)
    : planner(planner), library(QS_SIGNATURE_LIBRARY_NAME)
{
    // Failures up to the try block have no library object to give back; the library member unloads
    // by itself.
    if (!library.IsLoaded())
        FailLoad();
    allocate = reinterpret_cast<QsServerAllocSigFn>(library.Find(QS_SIG_EXPORT_ALLOC));
    release = reinterpret_cast<QsServerRelSigFn>(library.Find(QS_SIG_EXPORT_RELEASE));
    debugFile = library.Find(QS_SIG_EXPORT_DEBUG_FILE);
    if (allocate == nullptr || release == nullptr || debugFile == nullptr)
        FailLoad();
    // The library stays loaded by its member until the object it made is released.
    try {
        if (allocate(library.GetHandle(), &object) != 0 || object == nullptr)
            FailLoad();

        const QsSignatureParameters record = BuildSignatureParameters(planner);
        auto initialize = Slot<QsSigInitializeFn>(QS_SIG_SLOT_INITIALIZE);
        if (initialize == nullptr || initialize(object, &record) != 0)
            Fail("Error initializing SignatureWriter");

        // The file list comes through a separate interface. A planner that does not implement it
        // cannot be signed, and the write fails here before any sector is fed.
        auto* queries = dynamic_cast<IntegrityPlannerQueries*>(&planner);
        if (queries == nullptr)
            throw TovinException(Messages::VolNotImplemented).SetDetail("Signature File not supported");
        const std::vector<SignatureFile> files = queries->GetSignatureFiles(volume);
        auto registerFile = Slot<QsSigRegisterFileFn>(QS_SIG_SLOT_REGISTER_FILE);
        if (registerFile == nullptr)
            Fail("Error initializing SignatureWriter");
        if (files.empty()) {
            if (registerFile(object, kDummyPath, 1, &kDummyExtent) != 0)
                Fail("Error initializing SignatureWriter");
        }
        for (const SignatureFile& file : files) {
            const std::string path = VolumePathForSigning(file.path);
            const std::vector<QsSignatureExtent> pairs = SignatureExtentPairs(file.extents);
            // The count travels as 32 bits, so a larger one must fail rather than be cut short by
            // the cast.
            if (pairs.size() > 0xFFFFFFFFull)
                Fail("Error initializing SignatureWriter");
            if (registerFile(object, path.c_str(), static_cast<std::uint32_t>(pairs.size()), pairs.data()) != 0)
                Fail("Error initializing SignatureWriter");
        }
        // In a constructor this virtual call reaches SignatureWriter's own SetLayer, even if the
        // object is part of a derived class.
        SetLayer(0);
    } catch (...) {
        // A constructor that throws gets no destructor call, so the object is released here, while
        // the library is still loaded.
        Release();
        throw;
    }
}

SignatureWriter::~SignatureWriter()
{
    Release();
}

void SignatureWriter::Release()
{
    // The library takes the address of the pointer. Clearing it afterwards makes a second call do
    // nothing.
    if (object != nullptr && release != nullptr)
        release(&object);
    object = nullptr;
}

void SignatureWriter::SetLayer(std::uint32_t layer)
{
    auto setLayer = Slot<QsSigSetLayerFn>(QS_SIG_SLOT_SET_LAYER);
    if (setLayer == nullptr || setLayer(object, layer) != 0)
        Fail("Error returned from SetLayer in SignatureWriter");
}

void SignatureWriter::AccumSigSectors(const std::uint8_t* data, std::uint32_t firstSector, std::uint32_t count)
{
    // Only the first sector is converted, so the whole run must be consecutive in physical
    // numbers. The integrity stream sees to that by ending a batch at the end of layer 0.
    const std::uint32_t physical = planner.ToPhysicalSector(firstSector);
    auto accumulate = Slot<QsSigAccumulateFn>(QS_SIG_SLOT_ACCUMULATE);
    if (accumulate == nullptr || accumulate(object, data, count, physical) != 0)
        Fail("Error returned from AccumSigSectors");
}

void SignatureWriter::SaveComputedSig(const std::string& folder)
{
    // The name is joined in UTF-8 and converted as a whole, so a folder name outside ASCII goes
    // through the same conversion as the paths registered earlier.
    const std::string path = Utf8ToAnsi(folder + "/signature");
    auto save = Slot<QsSigSaveFn>(QS_SIG_SLOT_SAVE);
    if (save == nullptr || save(object, path.c_str(), 0, 0xFFFFFFFFu) != 0)
        Fail("Error returned from SaveComputedSig in SignatureWriter");
}

} // namespace bdcmf
