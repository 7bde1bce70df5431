// Linked only into the test build of the shared library: at load it puts two simulated recorders
// on the SCSI bus the engine's pass-through transport scans, so that a C client sees drives
// without hardware. /dev/sr0 holds a blank DVD+RW for raw writes, /dev/sr1 a blank CD-RW to erase.
#include "support/SimulatedDrive.h"

namespace {

struct SimulatedDrivesAtLoad
{
    sim::ScopedSimulatedBus bus;

    SimulatedDrivesAtLoad()
    {
        bus.bus().AddDrive("/dev/sr0",
                           std::make_shared<sim::SimulatedDrive>(sim::RecorderConfig({0x1A, 0x08}, 0x1A),
                                                                 sim::BlankDisc(0x1A, 2295104)),
                           0, 0, 0);
        bus.bus().AddDrive("/dev/sr1",
                           std::make_shared<sim::SimulatedDrive>(sim::RecorderConfig({0x0A, 0x09, 0x08}, 0x0A),
                                                                 sim::BlankDisc(0x0A, 359849)),
                           0, 1, 0);
    }
};

// Built before the library's own load entry, which is linked last.
SimulatedDrivesAtLoad drives;

} // namespace
