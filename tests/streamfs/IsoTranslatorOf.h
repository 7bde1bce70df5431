// The ISO 9660 translator of a volume, for the tests that plan or write its trees directly.
#pragma once

#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "streamfs/Translators/IsoTranslator.h"

#include <stdexcept>

namespace StreamFS::Testing {

inline IsoTranslator& IsoOf(StreamVolume_Impl& volume)
{
    for (const auto& translator : volume.GetTranslators())
        if (translator->GetKind() == TranslatorKind::Iso9660)
            return static_cast<IsoTranslator&>(*translator);
    throw std::runtime_error("the volume has no ISO 9660 translator");
}

} // namespace StreamFS::Testing
