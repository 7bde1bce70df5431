// The one way engine code tells a drive's medium object that the disc may have changed: the
// executor on a medium-change sense, tray movements and the client's own commands all mark the
// medium's needs-refresh flag through it. The media classes install the handler that sets the
// flag; until they do, nothing is marked.
#pragma once

class QorDevice;
class QorHandle;

namespace MediaHooks {

using Handler = void (*)(QorHandle* media);

// Null removes the handler.
void SetNeedsRefreshHandler(Handler handler);

// Looks the device's medium up (an unforced lookup, so nothing after the last Stop) and marks it;
// nothing happens for a device without a medium.
void MarkDeviceMediumNeedsRefresh(const QorDevice& device);

} // namespace MediaHooks
