// Everything a record declaration needs: fields, records, tables, texts and the output helpers.
#pragma once

#include "BitPacker/BCDIntField.h"
#include "BitPacker/BitField.h"
#include "BitPacker/BitFieldPointer.h"
#include "BitPacker/BitPackerException.h"
#include "BitPacker/BitPackerRecord.h"
#include "BitPacker/BitPtr.h"
#include "BitPacker/FieldTable.h"
#include "BitPacker/IntField.h"
#include "BitPacker/Output.h"
#include "BitPacker/Preserved.h"
#include "BitPacker/TableCounts.h"
#include "BitPacker/array.h"
#include "BitPacker/str.h"
