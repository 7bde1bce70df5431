// The record a job description fills, and the reader that fills it from an XML file.
#pragma once

#include <cstdint>
#include <string>

struct JobDescription
{
    // UTF-8.
    std::string sourcePath;
    uint32_t layerZeroBlocks = 0;
    uint32_t jobFlags = 0;
    // 0xFF: no region code was given.
    uint8_t regionCode = 0xFF;
};

inline constexpr uint32_t JobFlag_Write = 0x02;
inline constexpr uint32_t JobFlag_Simulate = 0x20;

// Destroys the held record, if any, and holds a fresh one.
void ResetJobRecord(JobDescription** holder);

// The start of every request record; callers follow it with their own data.
struct JobRequestHeader
{
    // 1 a device job, 3 a project.
    uint32_t JobKind = 0;
};

inline constexpr uint32_t JobKind_Device = 1;
inline constexpr uint32_t JobKind_Project = 3;

// Reads the "//source", "//ISO" and "//output" sections of the file into the held record, which
// must exist. 0 or a negative status of the C interface; a failed read may leave some entries
// stored.
int32_t ReadJobDescription(const std::u16string& path, const JobRequestHeader* request,
                           JobDescription** holder);

// One section read: loads the file, checks that both markers exist and walks the section.
int32_t ReadJobSection(const std::u16string& path, const std::u16string& sourceMarker,
                       const std::u16string& outputMarker, const std::u16string& sectionPath,
                       JobDescription** holder);

// What an entry of a section sets.
enum class JobElementKind {
    None,
    SourcePath,
    BurnMethod,
    FormatFlags,
    PlaybackRegion,
    SourceLayerZeroBlocks,
};

JobElementKind ClassifyJobElement(const std::u16string& name);
// The flag bits of a write method: "production" 0x02, "simulate_write" 0x22, anything else 0.
uint32_t MapWriteMethod(const std::u16string& text);
// The element handler of the section walk; the context is the record holder.
int32_t HandleJobElement(const std::u16string& name, const std::u16string& text, const std::u16string& key,
                         uint32_t number, void* context);
