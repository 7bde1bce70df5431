/*
 * Loads the disc-tag library, binds its exports and turns each later request into one call on it.
 * The constructor does all the checking, so the other methods use the function pointers without
 * testing them. A nonzero status from a call becomes an exception in Check. The library gets no
 * handle or context from these calls, so what it gathers between them is its own state: a layer is
 * started, fed with data and then finished, in that order.
 */
#include "Planners/bdcmf/DiscTagWriter.h"

#include "Planners/FormatTarget.h"
#include "Planners/bdcmf/IntegrityPlanner.h"
#include "Planners/premaster/PreMasterPlanner.h"
#include "core/DateTime.h"
#include "core/Messages.h"
#include "core/TextConversion.h"
#include "core/TovinException.h"
#include "filesystem/FileSpec.h"

namespace bdcmf {
namespace {

[[noreturn]] void FailLoad()
{
    throw TovinException(Messages::VolDllFailedToLoad).SetDetail("Dll Failed to load");
}

void Check(std::int32_t status)
{
    if (status != 0)
        throw TovinException(Messages::VolFatalError).SetDetail("Error returned from DiscTagWriterDll.dll");
}

// The cast keeps a missing export as null, so the constructor can test all the pointers together
// after the lookups.
template <typename Function>
Function Lookup(const IntegrityLibrary& library, const char* name)
{
    return reinterpret_cast<Function>(library.Find(name));
}

} // namespace

std::uint32_t DiscTagFormatCode(std::uint32_t formatType)
{
    // The accepted values are not one run: 13 lies between 12 and 14 but is refused like any
    // unlisted number.
    switch (formatType) {
    case 12:
        return 0;
    case 14:
        return 1;
    case 15:
        return 2;
    case 16:
        return 3;
    default:
        throw TovinException(Messages::VolInternalError).SetDetail("Invalid QS_Format type for DiscTagWriter");
    }
}

std::string DiscTagDateText(const DateTime& date)
{
    return WideToUtf8(FormatDateTimeIso8601(date));
}

DiscTagWriter::DiscTagWriter(premaster::PreMasterPlanner& planner)
    : planner(planner), library(QS_DISCTAG_LIBRARY_NAME)
{
    // Every throw below leaves through the library member, which unloads it.
    if (!library.IsLoaded())
        FailLoad();
    initialize = Lookup<QsDiscTagInitializeFn>(library, QS_DISCTAG_EXPORT_INITIALIZE);
    controlData = Lookup<QsDiscTagControlDataFn>(library, QS_DISCTAG_EXPORT_CONTROL_DATA);
    startLayer = Lookup<QsDiscTagStartLayerFn>(library, QS_DISCTAG_EXPORT_START_LAYER);
    addData = Lookup<QsDiscTagAddDataFn>(library, QS_DISCTAG_EXPORT_ADD_DATA);
    finishLayer = Lookup<QsDiscTagFinishLayerFn>(library, QS_DISCTAG_EXPORT_FINISH_LAYER);
    metadata = Lookup<QsDiscTagMetadataFn>(library, QS_DISCTAG_EXPORT_METADATA);
    // One missing export refuses the whole library, before anything is created in the target and
    // before any export is called.
    if (initialize == nullptr || controlData == nullptr || startLayer == nullptr || addData == nullptr ||
        finishLayer == nullptr || metadata == nullptr)
        FailLoad();

    FormatTarget* target = planner.GetTarget();
    if (target == nullptr || target->GetTargetKind() != kTargetFolder)
        throw TovinException(Messages::VolInternalError).SetDetail("DiscTagWriter can only be used on Folder targets");
    metadataFolder = target->GetPath() + "/Metadata";
    FileSpec folder(metadataFolder);
    if (!folder.Exists())
        folder.CreateFolder();
    // Catches both a folder that could not be made and a plain file already bearing the name, for
    // which Exists() is true and no folder is created.
    if (!folder.IsFolder())
        throw TovinException(Messages::VolFolderNotFound).SetDetail("Metadata folder cannot be made");

    std::uint32_t formatCode = DiscTagFormatCode(planner.GetFormatType());
    // A cross-cast: the query interface is a separate base that a planner may or may not have, so
    // the answer is known only at run time.
    auto* queries = dynamic_cast<IntegrityPlannerQueries*>(&planner);
    if (queries == nullptr)
        throw TovinException(Messages::VolNotImplemented).SetDetail("Disc tags not supported");
    std::uint32_t discType = queries->GetIntegrityDiscType();
    // Comes last, since it needs the finished folder and both codes. The codes are passed by
    // address, as locals that end with the constructor.
    Check(initialize(metadataFolder.c_str(), planner.GetLayerCount(), &discType, &formatCode));
}

DiscTagWriter::~DiscTagWriter() = default;

void DiscTagWriter::StartNewCrcLayer(std::uint32_t sector)
{
    Check(startLayer(planner.ToPhysicalSector(sector)));
}

void DiscTagWriter::AddDataToCrcPacket(const std::uint8_t* data, std::uint32_t count)
{
    Check(addData(data, count));
}

void DiscTagWriter::FinishCrcLayer(std::uint32_t layer)
{
    Check(finishLayer(layer));
}

void DiscTagWriter::WriteDiscTagInControlData(const std::string& name0, const std::string& name1)
{
    // An empty name still gives a non-empty path, the metadata folder with a trailing slash.
    const std::string path0 = metadataFolder + "/" + name0;
    const std::string path1 = metadataFolder + "/" + name1;
    Check(controlData(path0.c_str(), path1.c_str()));
}

void DiscTagWriter::WriteMetadataFiles(const std::array<std::string, 6>& texts, const DateTime& date)
{
    // The record holds bare pointers into this string and into the caller's texts, so the date
    // needs a named local that outlives the call below.
    const std::string dateText = DiscTagDateText(date);
    QsDiscTagMetadata record{};
    for (size_t i = 0; i < texts.size(); ++i)
        record.texts[i] = texts[i].c_str();
    record.date = dateText.c_str();
    Check(metadata(&record));
}

} // namespace bdcmf
