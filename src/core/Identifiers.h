// Read-only values shared across the library: the identification texts a new UDF volume carries,
// the entity identifier strings of the UDF standard and ECMA-167, the names of the XML job
// description, the line end of record dumps and two date values. All are fixed at compile time,
// so they are usable before any global object is constructed and are read without a lock.
#pragma once

#include "core/CountedPtr.h"
#include "core/DateTime.h"

// Identification texts of a new volume. The implementation identifier also goes into the UDF
// partition descriptor and the implementation-use area of the logical volume integrity
// descriptor. Both narrow texts are 16 characters and fit the 23-byte identifier field of an
// entity identifier (ECMA-167 1/7.4).
inline constexpr char DefaultImplementationIdentifier[] = "*Tovin Solutions";
inline constexpr char DefaultApplicationIdentifier[] = "*Tovin Solutions";
inline constexpr char16_t DefaultFileSetIdentifier[] = u"Tovin UDF";
inline constexpr char16_t DefaultLVInfo1[] = u"Tovin Solutions";
inline constexpr char16_t DefaultLVInfo2[] = u""; // empty, not absent
inline constexpr char16_t DefaultLVInfo3[] = u"2.0";

// Entity identifiers of ECMA-167 and OSTA UDF.
inline constexpr char NSR02Identifier[] = "+NSR02"; // partition contents, ECMA-167 2nd edition (UDF < 2.00)
inline constexpr char NSR03Identifier[] = "+NSR03"; // partition contents, ECMA-167 3rd edition (UDF >= 2.00)
inline constexpr char OstaCompressedUnicode[] = "OSTA Compressed Unicode"; // CS0 character set
inline constexpr char OstaUdfCompliant[] = "*OSTA UDF Compliant";          // domain identifier
inline constexpr char UdfLVInfo[] = "*UDF LV Info";
inline constexpr char UdfVirtualPartition[] = "*UDF Virtual Partition";
inline constexpr char UdfSparablePartition[] = "*UDF Sparable Partition";
inline constexpr char UdfMetadataPartition[] = "*UDF Metadata Partition";
inline constexpr char UdfSparingTable[] = "*UDF Sparing Table";
inline constexpr char UdfVirtualAllocTbl[] = "*UDF Virtual Alloc Tbl";
inline constexpr char UdfNonAllocatableSpace[] = "*UDF Non-Allocatable Space";
inline constexpr char UdfFreeEASpace[] = "*UDF FreeEASpace";
inline constexpr char UdfDvdCgmsInfo[] = "*UDF DVD CGMS Info";

// Section paths, entry names and method tokens of the XML job description.
inline constexpr char16_t JobSourceSection[] = u"//source";
inline constexpr char16_t JobIsoSection[] = u"//ISO";
inline constexpr char16_t JobOutputSection[] = u"//output";
inline constexpr char16_t JobSourcePath[] = u"source_path";
inline constexpr char16_t JobBurnMethod[] = u"burn_method";
inline constexpr char16_t JobFormatFlags[] = u"format_flags";
inline constexpr char16_t JobPlaybackRegion[] = u"playbackregion";
inline constexpr char16_t JobSourceLayerZeroBlocks[] = u"source_layer_zero_blocks";
inline constexpr char16_t JobProduction[] = u"production";
inline constexpr char16_t JobSimulateWrite[] = u"simulate_write";

// Written after each field by the text dumps of fixed-layout records.
inline constexpr char DumpLineEnd[] = "\n";

// Results of the day-number conversion when the year leaves the range of -32767 to 32767: both
// are the default date, 1 January of year 1.
inline constexpr Date OverflowDate{};
inline constexpr Date UnderflowDate{};

// The process-wide audio library through which the audio data sources decode and convert audio
// (core/AudioLibrary.h). It lives outside this library: the start-up fills the holder from the
// audio plug-in beside the library when there is one, and every audio operation tests it before
// each call and answers as absent (-97015) while it is empty.
class AudioLibrary_IF;
extern constinit CountedPtr<AudioLibrary_IF> AudioLibrary;
