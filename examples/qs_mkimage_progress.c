/* qs_mkimage: the progress lines on standard error and the texts of the library's statuses. */
#define _GNU_SOURCE /* O_TMPFILE and AT_EMPTY_PATH beside POSIX 2008 */

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "qs_mkimage.h"

/* Shows an operation's phases as lines on standard error and turns the library's statuses into
   texts. OnProgress picks phase and percent out of an event and, when the phase changes, has
   EndPhase finish the former line. No event follows the last phase, so whoever runs the operation
   must end that line with EndPhase. SyncImage writes its own phase straight into this shared
   state, so the line before it has to be ended by then. A negative phase or lastPercent means that
   no line is open. */
Progress progressState = {0, -1, -1};

/* Returns string literals, which the caller must not free. The longest, "formatting", just fills
   the ten columns of the terminal format, so a rewritten line covers the one before it. */
const char* PhaseName(int phase)
{
    switch (phase) {
    case 1: return "formatting";
    case 2: return "mounting";
    case 3: return "planning";
    case 4: return "writing";
    case 5: return "closing";
    case 6: return "verifying";
    case kSyncPhase: return "syncing";
    /* A phase number without a name still gets a progress line. */
    default: return "working";
    }
}

/* Ends the line of the current phase, if it has one: at 100% when the phase is complete (the next
 * one began, or the operation succeeded), at its last percent when the operation failed. */
void EndPhase(Progress* progress, int complete)
{
    /* Makes a second call for the same line harmless, and the first phase change too, when no
       phase came before. */
    if (progress->phase < 0 || progress->lastPercent < 0)
        return;
    /* The last percent reported may be lower: a phase last seen at 97 ends as 100% when complete,
       but as 97% when it failed. */
    if (complete)
        progress->lastPercent = 100;
    if (progress->terminal)
        fprintf(stderr, "\r%-10s %3d%%\n", PhaseName(progress->phase), progress->lastPercent);
    else
        fprintf(stderr, "%s %d%%\n", PhaseName(progress->phase), progress->lastPercent);
    fflush(stderr);
    /* The phase itself stays set, so a later event of the same phase opens its line again. */
    progress->lastPercent = -1;
}

/* Follows the phase and its percent; a Ctrl-C makes the library cancel the operation. */
int32_t OnProgress(uint32_t* event, uint32_t percent, void* record, void* context)
{
    Progress* progress = (Progress*)context;
    const QS_VolumeProgress* volumeRecord = (const QS_VolumeProgress*)record;
    int phase = 0;
    /* Tested before the event is looked at, so that a call of any kind can carry the cancellation. */
    if (interrupted)
        return QS_StorageError_CancelledByUser;
    if (event == NULL || *event != QS_ProgressEvent_Progress)
        return 0;
    /* The record is trusted only when its size matches; otherwise phase stays 0 and the call shows
       nothing. */
    if (volumeRecord != NULL && volumeRecord->size == sizeof(QS_VolumeProgress)) {
        /* A done of 3 and a total of 8 give 37, rounded down. The product is taken in 64 bits, so
           large counts do not wrap. With a total of 0, or done above total, the callback's own
           percent stands. */
        phase = (int)volumeRecord->phase;
        /* The callback's percent is the whole operation's; the record counts the phase's units. */
        if (volumeRecord->total != 0 && volumeRecord->done <= volumeRecord->total)
            percent = (uint32_t)((uint64_t)volumeRecord->done * 100 / volumeRecord->total);
    }
    /* Between two tasks the volume is idle: nothing to show. */
    if (phase == 0)
        return 0;
    if (phase != progress->phase) {
        /* Must run before the new phase is stored, since it prints the old one's name. It also
           resets lastPercent, so that the new phase's 0% counts as a change. */
        EndPhase(progress, 1);
        progress->phase = phase;
    }
    if (percent <= 100 && (int)percent != progress->lastPercent) {
        /* Kept without a terminal too: EndPhase then writes the phase's only line and needs this
           value. */
        progress->lastPercent = (int)percent;
        if (progress->terminal) {
            fprintf(stderr, "\r%-10s %3u%%", PhaseName(phase), (unsigned)percent);
            fflush(stderr);
        }
    }
    return 0;
}

/* A text for every status of the header: the client names what it meets, never a bare number. */
const char* StatusText(int32_t status)
{
    switch (status) {
    case QS_StorageError_BufferOverflow: return "buffer too small";
    case QS_StorageError_FatalError: return "internal error";
    case QS_StorageError_ItemNotFound: return "item not found";
    case QS_StorageError_NotImplemented: return "not implemented";
    case QS_StorageError_NotInitialized: return "the library is not started";
    case QS_StorageError_NotSupported: return "not supported";
    case QS_StorageError_InvalidAccess: return "access refused";
    case QS_StorageError_ReentrantCall: return "call made from inside another call";
    case QS_StorageError_ComponentUnavailable: return "a component the library needs is missing";
    case QS_StorageError_ComError: return "component error";
    case QS_StorageError_InvalidFile: return "invalid file";
    case QS_StorageError_InvalidFolder: return "invalid folder";
    case QS_StorageError_InvalidIndex: return "index out of range";
    case QS_StorageError_InvalidLanguageCode: return "invalid language code";
    case QS_StorageError_InvalidMediaType: return "unsuitable medium";
    case QS_StorageError_InvalidMetadata: return "invalid file system";
    case QS_StorageError_InvalidMetadataName: return "invalid metadata name";
    case QS_StorageError_InvalidOperation: return "operation not possible now";
    case QS_StorageError_InvalidParameter: return "invalid argument";
    case QS_StorageError_InvalidProjectType: return "invalid project type";
    case QS_StorageError_InvalidStringType: return "invalid text type";
    case QS_StorageError_InvalidTimeSpecification: return "invalid time";
    case QS_StorageError_InvalidTimeUnit: return "invalid time unit";
    case QS_StorageError_InvalidTrackType: return "invalid track type";
    case QS_StorageError_InvalidHandle: return "invalid handle";
    case QS_StorageError_FileDefinitionPending: return "a file definition is pending";
    case QS_StorageError_InvalidLayerBreak: return "invalid layer break";
    case QS_StorageError_DeviceError: return "device error";
    case QS_StorageError_DeviceNotReady: return "device not ready";
    case QS_StorageError_DeviceAlreadySelected: return "device already in use";
    case QS_StorageError_MediaFull: return "image full";
    case QS_StorageError_NotEnoughFreeStorage: return "not enough space";
    case QS_StorageError_DeviceLocked: return "device locked";
    case QS_StorageError_TrackCountOverflow: return "too many tracks";
    case QS_StorageError_ReadWriteError: return "read or write error";
    case -97072: return "medium in the wrong state";
    case QS_StorageError_MediaError: return "medium error";
    case QS_StorageError_FileExists: return "file exists";
    case QS_StorageError_FileNotFound: return "file not found";
    case QS_StorageError_FolderExists: return "folder exists";
    case QS_StorageError_FolderNotFound: return "folder not found";
    case QS_StorageError_MetadataNotFound: return "metadata not found";
    case QS_StorageError_MetadataTypeMismatch: return "metadata of another type";
    /* The same status that OnProgress returns after an interrupt. */
    case QS_StorageError_CancelledByUser: return "cancelled";
    case QS_StorageError_StreamCallbackError: return "a data callback failed";
    case QS_StorageError_CompareError: return "the image read back differs from what was written";
    /* The number is not part of the text, so a status added to the header needs a case here to be
       told apart. */
    default: return "unknown status";
    }
}
