// How device calls tell a drive's medium object that the disc may have changed. The media
// classes install the handlers; until they do, nothing is marked.
#pragma once

class QorHandle;

namespace MediaHooks {

using Handler = void (*)(QorHandle* media);

// After a tray movement: the medium must be read again before its next use.
void SetNeedsRefreshHandler(Handler handler);
// After a client's own command that may change the disc.
void SetMediumChangedHandler(Handler handler);

void MarkNeedsRefresh(QorHandle* media);
void MarkMediumChanged(QorHandle* media);

} // namespace MediaHooks
