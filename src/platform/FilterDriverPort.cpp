#include "platform/FilterDriverPort.h"

#include <mutex>

namespace platform {
namespace {

// No filter driver exists on this platform: nothing is registered and no device opens.
class AbsentFilterDriver : public FilterDriverPort
{
public:
    std::optional<RegistryValue> ReadRegistryValue(RegistryRoot, const std::string&, const std::string&) override
    {
        return std::nullopt;
    }
    uint32_t SystemMajorVersion() override { return 0; }
    std::unique_ptr<FilterDriverDevice> OpenControlDevice(const std::string&) override { return nullptr; }
};

struct PortHolder
{
    std::mutex mutex;
    std::shared_ptr<FilterDriverPort> installed;
};

PortHolder& Holder()
{
    static PortHolder* holder = new PortHolder(); // outlives every static that may ask for it
    return *holder;
}

} // namespace

std::shared_ptr<FilterDriverPort> CurrentFilterDriverPort()
{
    PortHolder& holder = Holder();
    std::lock_guard<std::mutex> lock(holder.mutex);
    if (!holder.installed)
        holder.installed = std::make_shared<AbsentFilterDriver>();
    return holder.installed;
}

void InstallFilterDriverPort(std::shared_ptr<FilterDriverPort> port)
{
    PortHolder& holder = Holder();
    std::lock_guard<std::mutex> lock(holder.mutex);
    holder.installed = std::move(port);
}

} // namespace platform
