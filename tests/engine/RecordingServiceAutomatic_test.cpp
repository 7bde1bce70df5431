// Automatic transport selection with the filter driver and the recording service both stood in
// by fakes, installed through the transport factories.
#include "FilterDriverFake.h"
#include "RecordingServiceFake.h"
#include "SimulatedDriveFixture.h"

#include "engine/DeviceList.h"
#include "engine/Transport.h"
#include "engine/devices/QorDevice.h"
#include "engine/transports/Darirer.h"
#include "engine/transports/Imapi2.h"

#include <gtest/gtest.h>

using namespace enginetest;

namespace {

std::shared_ptr<fdtest::FakeFilterDriver> g_driver;
std::shared_ptr<rstest::FakeRecordingService> g_service;

std::unique_ptr<TransportFunctions> DriverTransport()
{
    platform::InstallFilterDriverPort(g_driver);
    return std::make_unique<Darirer>();
}

std::unique_ptr<TransportFunctions> ServiceTransport()
{
    platform::InstallRecordingServicePort(g_service);
    return std::make_unique<Imapi2>();
}

std::u16string OnlyDriveName()
{
    DeviceListLock lock;
    std::u16string name = u"(none)";
    for (uint32_t i = 0; QorDevice* device = DeviceAt(i); ++i) {
        if (device->IsTransported())
            name = device->name;
    }
    return name;
}

} // namespace

TEST(RecordingServiceAutomatic, TheFirstTransportThatStartsServesTheDrives)
{
    const struct
    {
        const char* what;
        bool driverRegistered, serviceStarts;
        uint32_t inUse;
        const char16_t* name;
    } cases[] = {
        {"both there: the filter driver", true, true, 2, u"D"},
        {"no filter driver: the recording service", false, true, 92, u"S"},
        {"neither: the pass-through", false, false, 86, u"/dev/sr0"},
    };
    EngineGuard guard;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EngineGuard::Release();
        sim::ScopedSimulatedBus bus;
        auto drive = bus.bus().AddDrive("/dev/sr0", std::make_shared<sim::SimulatedDrive>(CdWriterConfig()));

        g_driver = std::make_shared<fdtest::FakeFilterDriver>();
        if (!c.driverRegistered)
            g_driver->lowerFilters = fdtest::MultiString({"PartMgr"});
        fdtest::DriverEntry entry;
        entry.letter = 'D';
        entry.drive = drive;
        g_driver->entries.push_back(entry);

        g_service = std::make_shared<rstest::FakeRecordingService>();
        g_service->starts = c.serviceStarts;
        rstest::RecorderModel recorder;
        recorder.paths = {u"S:\\"};
        recorder.drive = drive;
        g_service->Add(recorder);

        SetTransportFactory(TransportMode::FilterDriver, &DriverTransport);
        SetTransportFactory(TransportMode::RecordingService, &ServiceTransport);
        ASSERT_EQ(Engine::Start(TransportMode::Automatic, 0), 0u);
        uint32_t inUse = 0;
        Engine::GetEngineProperty(6, sizeof(inUse), &inUse, nullptr);
        EXPECT_EQ(inUse, c.inUse);
        uint32_t count = 0;
        EXPECT_EQ(Engine::RefreshDevices(&count), 0u);
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(OnlyDriveName(), c.name);
        // The service is tried only when the filter driver does not start.
        EXPECT_EQ(g_service->startThread != 0, !c.driverRegistered);

        EngineGuard::Release();
        platform::InstallFilterDriverPort(nullptr);
        platform::InstallRecordingServicePort(nullptr);
    }
    g_driver.reset();
    g_service.reset();
}
