// Every ISO 9660 and El Torito on-disc record, for the ISO translator and the tools that read or
// write ISO 9660 volumes.
#pragma once

#include "formats/ISO9660/BothEndianAndDates.h"
#include "formats/ISO9660/DirectoryRecords.h"
#include "formats/ISO9660/ElTorito.h"
#include "formats/ISO9660/VolumeDescriptors.h"
