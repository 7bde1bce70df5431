#include "xml/JobDescription.h"

#include "core/ApiLog.h"
#include "core/StatusTranslation.h"
#include "core/CountedPtr.h"
#include "core/Identifiers.h"
#include "core/TextConversion.h"
#include "core/TovinException.h"
#include "qs_storage.h"
#include "xml/JobXmlReader.h"

namespace {

constexpr uint32_t kRegionLimit = 255;

bool IsCWhiteSpace(char16_t c)
{
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

// Base-10 reading of a 32-bit unsigned long as the C library does it: white space skipped, an
// optional sign, the digits up to the first non-digit, the largest value on overflow, a minus
// sign negating modulo 2^32.
uint32_t ParseUnsignedLong32(const std::u16string& text)
{
    size_t position = 0;
    while (position < text.size() && IsCWhiteSpace(text[position]))
        ++position;
    bool negative = false;
    if (position < text.size() && (text[position] == u'-' || text[position] == u'+')) {
        negative = text[position] == u'-';
        ++position;
    }
    uint64_t value = 0;
    for (; position < text.size() && text[position] >= u'0' && text[position] <= u'9'; ++position) {
        value = value * 10 + static_cast<uint64_t>(text[position] - u'0');
        if (value > UINT32_MAX)
            return UINT32_MAX;
    }
    const auto result = static_cast<uint32_t>(value);
    return negative ? static_cast<uint32_t>(0u - result) : result;
}

} // namespace

void ResetJobRecord(JobDescription** holder)
{
    if (holder == nullptr)
        return;
    auto* fresh = new JobDescription();
    if (*holder != fresh)
        delete *holder;
    *holder = fresh;
}

JobElementKind ClassifyJobElement(const std::u16string& name)
{
    if (name == JobSourcePath)
        return JobElementKind::SourcePath;
    if (name == JobBurnMethod)
        return JobElementKind::BurnMethod;
    if (name == JobFormatFlags)
        return JobElementKind::FormatFlags;
    if (name == JobPlaybackRegion)
        return JobElementKind::PlaybackRegion;
    if (name == JobSourceLayerZeroBlocks)
        return JobElementKind::SourceLayerZeroBlocks;
    return JobElementKind::None;
}

uint32_t MapWriteMethod(const std::u16string& text)
{
    if (text == JobProduction)
        return JobFlag_Write;
    if (text == JobSimulateWrite)
        return JobFlag_Write | JobFlag_Simulate;
    return 0;
}

int32_t HandleJobElement(const std::u16string& name, const std::u16string& text, const std::u16string&,
                         uint32_t, void* context)
{
    auto** holder = static_cast<JobDescription**>(context);
    if (holder == nullptr || *holder == nullptr)
        return QS_StorageError_InvalidParameter;
    JobDescription& record = **holder;
    switch (ClassifyJobElement(name)) {
    case JobElementKind::SourcePath:
        record.sourcePath = WideToUtf8(text);
        break;
    case JobElementKind::BurnMethod:
    case JobElementKind::FormatFlags:
        record.jobFlags |= MapWriteMethod(text);
        break;
    case JobElementKind::PlaybackRegion: {
        const uint32_t region = ParseUnsignedLong32(text);
        if (region >= kRegionLimit) {
            Api::ApiLogError(Api::LogCategory::Always, "Invalid region code in Job XML: %u", region);
            return QS_StorageError_InvalidMetadata;
        }
        record.regionCode = static_cast<uint8_t>(region);
        break;
    }
    case JobElementKind::SourceLayerZeroBlocks:
        record.layerZeroBlocks = WideStringToUInt(text, 0, 0);
        break;
    case JobElementKind::None:
        break;
    }
    return 0;
}

int32_t ReadJobSection(const std::u16string& path, const std::u16string& sourceMarker,
                       const std::u16string& outputMarker, const std::u16string& sectionPath,
                       JobDescription** holder)
{
    CountedPtr<JobXmlReader> reader(new JobXmlReader());
    int32_t status = reader->Load(path);
    if (status != 0)
        return status;
    std::u16string text;
    status = reader->GetPathText(sourceMarker, text);
    if (status != 0)
        return status;
    status = reader->GetPathText(outputMarker, text);
    if (status != 0)
        return status;
    return reader->WalkSection(sectionPath, &HandleJobElement, holder);
}

int32_t ReadJobDescription(const std::u16string& path, const JobRequestHeader* request,
                           JobDescription** holder)
{
    if (request == nullptr || holder == nullptr || *holder == nullptr)
        return QS_StorageError_InvalidParameter;
    try {
        const std::u16string file = path;
        for (const char16_t* section : {JobSourceSection, JobIsoSection, JobOutputSection}) {
            const int32_t status = ReadJobSection(file, JobSourceSection, JobOutputSection, section, holder);
            if (status != 0)
                return status;
        }
        if (request->JobKind == JobKind_Device || request->JobKind == JobKind_Project)
            return 0;
        return QS_StorageError_InvalidParameter;
    } catch (const TovinException& exception) {
        Api::ApiLogError(Api::LogCategory::Always, "Failed to parse XML (is the XML library missing?): [%s]",
                         Utf8ToAnsi(exception.GetMessage()).c_str());
        return Api::LogAndTranslateTovinException(exception);
    }
}
