// The audio playlists of a format. A playlist has no body in this library: a registered format
// answers that it is not implemented, any other handle that it names no format.
#include "api/ExportFrame.h"
#include "api/VolumeContext.h"
#include "qs_storage.h"

namespace Api {

namespace {

int32_t RefusePlaylist(const QS_Format* format)
{
    return FindVolumeContextForHandle(format) != nullptr ? QS_StorageError_NotImplemented
                                                         : QS_StorageError_InvalidParameter;
}

} // namespace

} // namespace Api

using Api::PointerArg;

extern "C" int32_t QS_Format_CreateAudioPlaylist(QS_Format* format)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_Format_CreateAudioPlaylist(0x%x)", PointerArg(format));
        return Api::RefusePlaylist(format);
    });
}

extern "C" int32_t QS_Format_CheckAudioPlaylist(QS_Format* format, uint32_t entry, int32_t* result)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_Format_CheckAudioPlaylist(0x%x, %u, 0x%x)", PointerArg(format), entry,
                          PointerArg(result));
        return Api::RefusePlaylist(format);
    });
}

extern "C" int32_t QS_Format_CloseAudioPlaylist(QS_Format* format)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_Format_CloseAudioPlaylist(0x%x)", PointerArg(format));
        return Api::RefusePlaylist(format);
    });
}
