// The device context behind a handle: a body's counted reference outlives a close on another
// thread, and the raw-access stream is that of image-file devices only.
#include <gtest/gtest.h>

#include <memory>

#include "api/DeviceContext.h"
#include "api/HandleRegistry.h"
#include "support/FakeMediaStream.h"

namespace {

// A context whose destructor sets a flag owned by the test shows exactly when the registry and the
// counted references have let go of it. The other tests use a plain context, first for its
// starting values and then for how its kind decides whether the stream is handed out.
struct Watched : Api::DeviceContext
{
    explicit Watched(bool* destroyed) : destroyed(destroyed) {}
    ~Watched() override { *destroyed = true; }
    bool* destroyed;
};

} // namespace

TEST(DeviceContext, ReferenceKeepsAClosedContextAlive)
{
    Api::HandleRegistries registries;
    bool destroyed = false;
    auto context = std::make_unique<Watched>(&destroyed);
    QS_StorageDevice record{};
    // The record and the context must carry the same number before registration, as the record is
    // what the lookup and the close are given.
    record.handle = context->handleNumber = registries.AllocateDeviceHandleId();
    registries.RegisterDeviceContext(std::move(context));

    Api::DeviceContextRef held = registries.FindDeviceContextForHandle(&record);
    ASSERT_NE(held.get(), nullptr);
    EXPECT_TRUE(registries.UnregisterHandle(&record));
    EXPECT_EQ(record.handle, 0xFFFFFFFFu);
    EXPECT_EQ(registries.DeviceCount(), 0u);
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(held->handleNumber, 1u);
    // Assigning an empty reference drops the last one, and only now does the destructor run.
    held = Api::DeviceContextRef();
    EXPECT_TRUE(destroyed);
}

TEST(DeviceContext, FieldsStartEmpty)
{
    Api::DeviceContext context;
    EXPECT_EQ(context.engineDeviceHandle, 0xFFFFFFFFu);
    EXPECT_EQ(context.mediaHandle, 0xFFFFFFFFu);
    EXPECT_EQ(context.kind, Api::DeviceKind::Drive);
    // The OR is zero only if all three options are zero.
    EXPECT_EQ(context.copyOptions[0] | context.copyOptions[1] | context.copyOptions[2], 0u);
    EXPECT_TRUE(context.path.empty());
    EXPECT_FALSE(context.deviceRecord);
}

TEST(DeviceContext, RawAccessStreamOnlyForImageFiles)
{
    Api::DeviceContext context;
    // The stream is set for every case below, so an empty result can come only from the kind.
    context.rawAccessStream = CountedPtr<DeviceManager::media_rt_stream>(new FakeMediaStream);
    EXPECT_FALSE(Api::GetRawAccessStream(nullptr));
    struct Case
    {
        uint32_t kind;
        bool hasStream;
    };
    for (const Case& c : {Case{Api::DeviceKind::Drive, false}, Case{Api::DeviceKind::ImageFile, true},
                          Case{Api::DeviceKind::Folder, false}}) {
        context.kind = c.kind;
        EXPECT_EQ(static_cast<bool>(Api::GetRawAccessStream(&context)), c.hasStream) << c.kind;
    }
}
