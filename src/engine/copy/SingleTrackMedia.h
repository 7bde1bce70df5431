// A read-only medium that shows another medium as one track from block 0 to the end of its last
// readable data. A disc copy puts it in front of a multi-track source when every target is a
// single-track image file, so that the whole disc lands in one track; the gaps between the
// source's tracks read as zeros. Everything that would change the medium answers 0x20002.
#pragma once

#include "engine/QorMedia.h"

class SingleTrackMedia final : public QorMedia
{
public:
    // Registers the view (a read-only media handle on the source's device) and builds its state
    // from `source`, which must outlive it.
    SingleTrackMedia(uint32_t* outHandle, QorMedia* source);

    QorMedia* Source() const { return source_; }

    void Hook() override {}
    EngineStatus WaitUntilReady(uint32_t, uint32_t, uint32_t, uint32_t) override { return QorStatus::Success; }
    EngineStatus RefreshMedia(uint32_t how) override;
    EngineStatus GetMediaError(uint32_t, uint32_t, void*, uint32_t*) override { return Refused(); }
    EngineStatus SetMediaPropertyEx(uint32_t, uint32_t, const void*, uint32_t, uint64_t) override
    {
        return Refused();
    }
    EngineStatus SetTrackPropertyEx(uint32_t, uint32_t, uint32_t, const void*, uint32_t, uint64_t) override
    {
        return Refused();
    }
    EngineStatus Format(const uint64_t*) override { return Refused(); }
    EngineStatus Erase(const uint64_t*) override { return Refused(); }
    EngineStatus Read(uint32_t flags, uint32_t block, uint32_t count, void* buffer, uint32_t mode,
                      uint32_t* resultWord, uint32_t raw) override;
    EngineStatus CloseSection(const uint64_t*) override { return Refused(); }
    EngineStatus OpenWrite(const uint64_t*) override { return Refused(); }
    EngineStatus ReserveTrack(const uint64_t*) override { return Refused(); }
    EngineStatus Write(const uint64_t*) override { return Refused(); }
    EngineStatus CloseWrite(const uint64_t*) override { return Refused(); }
    EngineStatus PlayAudio(uint32_t, uint32_t, uint32_t) override { return Refused(); }
    EngineStatus ControlAudio(uint32_t) override { return Refused(); }
    EngineStatus GetAudioPosition(int32_t*, int32_t*) override { return Refused(); }

private:
    static EngineStatus Refused() { return QorStatus::NotImplemented; }
    void Rebuild();

    QorMedia* source_;
};
