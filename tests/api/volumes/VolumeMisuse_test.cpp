// The refusals of the volume, entry and file exports, each on a fresh context, and the context
// still working afterwards; the time values the properties accept and refuse.

#include <functional>

#include "VolumeTestSupport.h"

#include "api/VolumeBody.h"
#include "core/TovinException.h"

namespace {

using namespace voltest;

// Drives the C exports with bad arguments, wrong states and stale handles, and compares the status
// codes they return. Most of it is a table: Cases() builds rows of a name, an expected status and
// a call, and one parameterized test builds a volume, wraps it in Prepared, runs the row's call
// and then looks up /a.txt to see that the volume still answers. A call that closes the volume
// sets the shared handle to 0, which skips that lookup. The remaining tests stand alone and cover
// a volume before Create, time values with their zone, and a host folder with a cyclic link.
struct Prepared
{
    // Points at the fixture's own volume rather than a copy, so a case that zeroes the handle is
    // seen by the test body after the call.
    QS_Volume* volume;
    // A 10-byte file directly under root, outside the tree folder that is added to the volume. Its
    // parent folder also serves to build a path that does not exist.
    fs::path host;
};

struct MisuseCase
{
    // Becomes the last part of the GoogleTest name, so it must be unique in the table and hold
    // only letters, digits and underscores.
    const char* name;
    int32_t expected;
    // Takes the base fixture because VolumeMisuse is declared further down. The cases cast it back
    // to reach the helpers that VolumeMisuse re-exports as public; the cast holds because
    // RefusedAndStillWorking, the one caller, passes itself.
    std::function<int32_t(VolumeTest&, Prepared&)> call;
};

// Each case gets an image volume created with ISO 9660 and Joliet, mode 0x2 (no file writes), with
// /a.txt (3000 bytes), /dir/inner.txt and a host file next to it.
class VolumeMisuse : public VolumeTest, public ::testing::WithParamInterface<MisuseCase>
{
public:
    using VolumeTest::AddHost;
    using VolumeTest::Create;
    using VolumeTest::CreateEntry;
    using VolumeTest::Mount;
    using VolumeTest::OpenFile;
};

// Runs while the suite is being registered, before a fixture exists. The lambdas therefore capture
// nothing and get the volume and the host path through their arguments.
std::vector<MisuseCase> Cases()
{
    return {
        {"CloseTwice", QS_StorageError_InvalidParameter,
         [](VolumeTest&, Prepared& p) {
             // Close zeroes the handle in the struct it is given. Working on a copy leaves the old
             // number in p.volume, which has to be cleared by hand below.
             QS_Volume copy = *p.volume;
             EXPECT_EQ(QS_Volume_Close(&copy), 0);
             EXPECT_EQ(copy.handle, 0u);
             // This call passes handle 0, since the first close cleared it. FileCloseTwice covers
             // the other variant, a copy that still carries the old number.
             const int32_t second = QS_Volume_Close(&copy);
             p.volume->handle = 0; // nothing left to check
             return second;
         }},
        {"UnknownHandle", QS_StorageError_InvalidParameter,
         [](VolumeTest&, Prepared&) {
             QS_Volume none{0x7777777};
             // Access 2 gets past Mount's access check: on the created volume, 2 yields
             // InvalidOperation and 3 yields InvalidAccess. So the unknown handle is what gets
             // refused here.
             uint32_t access = 2;
             return QS_Volume_Mount(&none, &access, nullptr, nullptr);
         }},
        {"CreateAccess6", QS_StorageError_InvalidAccess,
         [](VolumeTest& t, Prepared& p) { return static_cast<VolumeMisuse&>(t).Create(*p.volume, 0x22, "X", 0x6); }},
        {"CreateFileSystemsOne", QS_StorageError_InvalidParameter,
         [](VolumeTest& t, Prepared& p) { return static_cast<VolumeMisuse&>(t).Create(*p.volume, 0x1, "X"); }},
        {"CreateFileSystemsZero", QS_StorageError_InvalidParameter,
         [](VolumeTest& t, Prepared& p) { return static_cast<VolumeMisuse&>(t).Create(*p.volume, 0x0, "X"); }},
        {"MountAfterCreate", QS_StorageError_InvalidOperation,
         [](VolumeTest& t, Prepared& p) { return static_cast<VolumeMisuse&>(t).Mount(*p.volume, 0x2); }},
        {"MountAccess3", QS_StorageError_InvalidAccess,
         [](VolumeTest& t, Prepared& p) { return static_cast<VolumeMisuse&>(t).Mount(*p.volume, 0x3); }},
        {"PrepareCloseMode4", QS_StorageError_InvalidParameter,
         [](VolumeTest&, Prepared& p) {
             // The refusal must leave the volume open and its tree in place, because the lookup of
             // /a.txt follows this case too.
             uint32_t mode = 4;
             uint32_t flags = 0;
             return QS_Volume_Prepare(p.volume, nullptr, nullptr, &mode, &flags);
         }},
        {"OpenForWritingWithoutWriteAccess", QS_StorageError_InvalidAccess,
         [](VolumeTest& t, Prepared& p) {
             // The volume was created without file writes, and that decides the answer:
             // InvalidAccess, not FileNotFound, although /new.bin does not exist.
             QS_File file{0};
             return static_cast<VolumeMisuse&>(t).OpenFile(*p.volume, "/new.bin", 2, file);
         }},
        {"OpenMode0", QS_StorageError_InvalidParameter,
         [](VolumeTest& t, Prepared& p) {
             QS_File file{0};
             return static_cast<VolumeMisuse&>(t).OpenFile(*p.volume, "/a.txt", 0, file);
         }},
        {"OpenMode3", QS_StorageError_InvalidParameter,
         [](VolumeTest& t, Prepared& p) {
             // Reading is 1 and writing is 2, but 3 does not mean both; the modes are separate
             // values, not bits to combine.
             QS_File file{0};
             return static_cast<VolumeMisuse&>(t).OpenFile(*p.volume, "/a.txt", 3, file);
         }},
        {"OpenMissingForReading", QS_StorageError_FileNotFound,
         [](VolumeTest& t, Prepared& p) {
             QS_File file{0};
             return static_cast<VolumeMisuse&>(t).OpenFile(*p.volume, "/missing.txt", 1, file);
         }},
        {"OpenNullOut", QS_StorageError_InvalidParameter,
         [](VolumeTest&, Prepared& p) {
             QS_String path = Text("/a.txt");
             // The path exists and the mode is valid, so the null out pointer is the one thing
             // wrong: an opened handle would have nowhere to go.
             uint32_t mode = 1;
             return QS_Volume_OpenFile(p.volume, &path, &mode, nullptr);
         }},
        {"DotDotPath", QS_StorageError_InvalidParameter,
         [](VolumeTest& t, Prepared& p) {
             // From /dir, two steps up lead above the root. The path is rejected outright instead
             // of being clamped to /escape.
             return static_cast<VolumeMisuse&>(t).CreateEntry(*p.volume, "/dir/../../escape", 1, 0x1);
         }},
        {"DotPathOnHostAdd", QS_StorageError_InvalidParameter,
         [](VolumeTest& t, Prepared& p) {
             // A "." part is refused as well, even though dropping it would give the harmless
             // /x.txt; paths are not normalized on the way in.
             return static_cast<VolumeMisuse&>(t).AddHost(*p.volume, "/./x.txt", p.host);
         }},
        {"CreateExisting", QS_StorageError_FileExists,
         [](VolumeTest& t, Prepared& p) { return static_cast<VolumeMisuse&>(t).CreateEntry(*p.volume, "/a.txt", 1); }},
        {"CreateMissingParent", QS_StorageError_InvalidOperation,
         [](VolumeTest& t, Prepared& p) {
             // A missing parent gives InvalidOperation here, while adding a host file or a stream
             // under a missing folder gives FolderNotFound. Callers that tell these apart depend
             // on the difference.
             return static_cast<VolumeMisuse&>(t).CreateEntry(*p.volume, "/nowhere/x.txt", 1);
         }},
        {"CreateEntryTypeZero", QS_StorageError_InvalidParameter,
         [](VolumeTest& t, Prepared& p) { return static_cast<VolumeMisuse&>(t).CreateEntry(*p.volume, "/t0", 0); }},
        {"HostPathMissing", QS_StorageError_InvalidParameter,
         [](VolumeTest& t, Prepared& p) {
             // Nothing creates "absent" under root. A missing host path counts as a bad argument;
             // FileNotFound is what the cases expect for paths missing inside the volume.
             return static_cast<VolumeMisuse&>(t).AddHost(*p.volume, "/x.txt", p.host.parent_path() / "absent");
         }},
        {"HostFileOntoFolder", QS_StorageError_FolderExists,
         [](VolumeTest& t, Prepared& p) { return static_cast<VolumeMisuse&>(t).AddHost(*p.volume, "/dir", p.host); }},
        {"HostFileOntoFileNoReplace", QS_StorageError_FileExists,
         [](VolumeTest& t, Prepared& p) {
             // Without a replace option the existing entry wins. The size check afterwards would
             // catch a silent replacement, as the host file has 10 bytes and /a.txt has 3000.
             return static_cast<VolumeMisuse&>(t).AddHost(*p.volume, "/a.txt", p.host);
         }},
        {"HostFileMissingParent", QS_StorageError_FolderNotFound,
         [](VolumeTest& t, Prepared& p) {
             return static_cast<VolumeMisuse&>(t).AddHost(*p.volume, "/nowhere/x.txt", p.host);
         }},
        {"DeleteNonEmptyFolder", QS_StorageError_InvalidOperation,
         [](VolumeTest&, Prepared& p) {
             QS_String path = Text("/dir");
             // Options 0 do not ask for the contents to go too, so inner.txt keeps /dir from being
             // deleted.
             uint32_t options = 0;
             return QS_Volume_DeleteEntry(p.volume, &path, &options);
         }},
        {"DeleteMissing", QS_StorageError_FileNotFound,
         [](VolumeTest&, Prepared& p) {
             QS_String path = Text("/gone");
             uint32_t options = 0;
             return QS_Volume_DeleteEntry(p.volume, &path, &options);
         }},
        {"DeletePartPastEnd", QS_StorageError_InvalidParameter,
         [](VolumeTest&, Prepared& p) {
             QS_String path = Text("/a.txt"); // 3000 bytes: two blocks
             // With 2048-byte blocks, 3000 bytes fill one block and 952 bytes of a second, so 3
             // reaches past the end. The range is refused, not cut down to fit.
             return QS_Volume_DeletePartOfEntry(p.volume, &path, 0, 3);
         }},
        {"DeletePartReversed", QS_StorageError_InvalidParameter,
         [](VolumeTest&, Prepared& p) {
             QS_String path = Text("/a.txt");
             return QS_Volume_DeletePartOfEntry(p.volume, &path, 2, 1);
         }},
        {"DefineExisting", QS_StorageError_FileExists,
         [](VolumeTest&, Prepared& p) {
             QS_String path = Text("x/a.txt"); // the leaf rule: "a.txt" in the root
             // The answer is FileExists and not a missing folder, which shows that x is never
             // looked up: the last part alone is matched, and a.txt is already taken in the root.
             return QS_Volume_DefineFile(p.volume, &path, 4096, 100);
         }},
        {"StreamSizeZero", QS_StorageError_InvalidParameter,
         [](VolumeTest&, Prepared& p) {
             QS_String path = Text("/s.bin");
             // The callback is a real function, so the size of 0 is what the call objects to.
             uint64_t size = 0;
             uint32_t flags = 0;
             return QS_Volume_CreateFileFromStream(
                 p.volume, &path, &size, [](uint64_t, void*, uint32_t, int32_t*, void*) { return 0; }, nullptr,
                 &flags);
         }},
        {"StreamMissingParent", QS_StorageError_FolderNotFound,
         [](VolumeTest&, Prepared& p) {
             QS_String path = Text("/a/b.dat"); // b.dat in folder a, which does not exist
             // A valid size, which leaves the missing folder as the reason. Unlike DefineFile,
             // this export does look up the folder part of the path.
             uint64_t size = 10;
             uint32_t flags = 0;
             return QS_Volume_CreateFileFromStream(
                 p.volume, &path, &size, [](uint64_t, void*, uint32_t, int32_t*, void*) { return 0; }, nullptr,
                 &flags);
         }},
        {"GetEntryPastEnd", QS_StorageError_InvalidIndex,
         [](VolumeTest&, Prepared& p) {
             QS_String path = Text("/dir");
             char buffer[64];
             QS_String name{QS_StringType_Utf8, 0, sizeof buffer, buffer};
             uint32_t length = 0;
             // /dir holds one entry, at index 0, so index 1 is the first one past the end. The
             // 64-byte buffer rules out a BufferOverflow answer.
             return QS_Volume_GetEntry(p.volume, &path, 1, &length, &name);
         }},
        {"GetEntryShortBuffer", QS_StorageError_BufferOverflow,
         [](VolumeTest&, Prepared& p) {
             QS_String path = Text("/dir");
             // Too short for the 14 characters of "/dir/inner.txt"; the name handed back is the
             // full path, not just the leaf.
             char buffer[4];
             QS_String name{QS_StringType_Utf8, 0, sizeof buffer, buffer};
             uint32_t length = 0;
             const int32_t status = QS_Volume_GetEntry(p.volume, &path, 0, &length, &name);
             // The needed length is reported even though the call fails, so a caller can size a
             // second try. It is 14 here, without a terminator, whereas the volume name property
             // counts its terminator.
             EXPECT_EQ(length, std::string("/dir/inner.txt").size());
             return status;
         }},
        {"GetEntryOfFile", QS_StorageError_FolderNotFound,
         [](VolumeTest&, Prepared& p) {
             // The path exists but names a file; asked for as a folder to list, it counts as not
             // found.
             QS_String path = Text("/a.txt");
             char buffer[64];
             QS_String name{QS_StringType_Utf8, 0, sizeof buffer, buffer};
             uint32_t length = 0;
             return QS_Volume_GetEntry(p.volume, &path, 0, &length, &name);
         }},
        {"EntryInfoNullOut", QS_StorageError_InvalidParameter,
         [](VolumeTest&, Prepared& p) {
             QS_String path = Text("/a.txt");
             uint16_t type = 0;
             return QS_Volume_GetEntryInfo(p.volume, &path, &type, nullptr);
         }},
        {"MirrorOnIso", QS_StorageError_InvalidOperation,
         [](VolumeTest&, Prepared& p) {
             // The source exists, so the refusal comes from the volume's file systems, ISO 9660
             // and Joliet, and is InvalidOperation rather than a complaint about an argument.
             QS_String mirror = Text("/m");
             QS_String source = Text("/a.txt");
             QS_MirrorExtent extent{0, 0, 100};
             uint32_t flags = 0;
             return QS_Volume_CreateMirrorFile(p.volume, &mirror, &source, 1, &extent, &flags);
         }},
        {"BootType8", QS_StorageError_InvalidParameter,
         [](VolumeTest&, Prepared& p) {
             // QS_String carries a pointer to its characters, so the path is kept in a named local
             // that outlives the call instead of being passed as a temporary.
             const std::string host = p.host.string();
             QS_String image = Text(host);
             uint32_t type = 8;
             return QS_Volume_SetBootable(p.volume, &image, &type, 512);
         }},
        {"BindFolder", QS_StorageError_InvalidOperation,
         [](VolumeTest&, Prepared& p) {
             QS_String path = Text("/dir");
             const std::string host = p.host.string();
             QS_String hostPath = Text(host);
             return QS_Volume_BindFileToPath(p.volume, &path, &hostPath, nullptr);
         }},
        {"BindOpenFile", QS_StorageError_InvalidOperation,
         [](VolumeTest& t, Prepared& p) {
             QS_File file{0};
             // The open reader is what blocks the bind; the entry is a file and the host path
             // exists.
             EXPECT_EQ(static_cast<VolumeMisuse&>(t).OpenFile(*p.volume, "/a.txt", 1, file), 0);
             QS_String path = Text("/a.txt");
             const std::string host = p.host.string();
             QS_String hostPath = Text(host);
             const int32_t status = QS_Volume_BindFileToPath(p.volume, &path, &hostPath, nullptr);
             // The status is saved first so that the reader can be closed before returning, and
             // the lookup that follows runs with no file open.
             EXPECT_EQ(QS_File_Close(&file), 0);
             return status;
         }},
        {"EntryPropertyOfMissing", QS_StorageError_FileNotFound,
         [](VolumeTest&, Prepared& p) {
             QS_String path = Text("/absent");
             uint32_t id = 2;
             uint64_t size = 0;
             uint32_t length = 0;
             return QS_Volume_GetEntryProperty(p.volume, &path, &id, 8, &size, &length, 0, 0, nullptr, nullptr);
         }},
        {"VolumePropertyUnknownId", QS_StorageError_InvalidParameter,
         [](VolumeTest&, Prepared& p) {
             // An id the volume does not know gives InvalidParameter. A known id asked for too
             // early gives InvalidOperation, as id 6 does before Create.
             uint32_t id = 22;
             uint32_t value = 0;
             uint32_t length = 0;
             return QS_Volume_GetProperty(p.volume, &id, 4, &value, &length, 0, 0, nullptr, nullptr);
         }},
        {"VolumePropertyShortTime", QS_StorageError_BufferOverflow,
         [](VolumeTest&, Prepared& p) {
             uint32_t id = 7;
             // Id 7 is a time value of 8 bytes, and this buffer offers 4. The call fails instead
             // of returning half a value, and length still tells the size needed.
             uint32_t value = 0;
             uint32_t length = 0;
             const int32_t status = QS_Volume_GetProperty(p.volume, &id, 4, &value, &length, 0, 0, nullptr, nullptr);
             EXPECT_EQ(length, 8u);
             return status;
         }},
        {"VolumePropertySeparatorSizeZero", QS_StorageError_BufferOverflow,
         [](VolumeTest&, Prepared& p) {
             // The separator is a single character, so even the smallest shortfall, size 0, is an
             // overflow with a needed length of 1.
             uint32_t id = 9;
             char value = 0;
             uint32_t length = 0;
             const int32_t status = QS_Volume_GetProperty(p.volume, &id, 0, &value, &length, 0, 0, nullptr, nullptr);
             EXPECT_EQ(length, 1u);
             return status;
         }},
        {"SetSeparatorPipe", QS_StorageError_InvalidParameter,
         [](VolumeTest&, Prepared& p) {
             uint32_t id = 9;
             const char value = '|';
             return QS_Volume_SetProperty(p.volume, &id, 1, &value, 0, 0, nullptr);
         }},
        {"SetWriteFlagTwo", QS_StorageError_InvalidParameter,
         [](VolumeTest&, Prepared& p) {
             uint32_t id = 11;
             const uint32_t value = 2;
             return QS_Volume_SetProperty(p.volume, &id, 4, &value, 0, 0, nullptr);
         }},
        {"SetPropertySizeZero", QS_StorageError_InvalidParameter,
         [](VolumeTest&, Prepared& p) {
             // The same id and value are accepted with size 4 in StateNoneRefusesEntryWork, so
             // size 0 is what fails here.
             uint32_t id = 17;
             const uint32_t value = 1;
             return QS_Volume_SetProperty(p.volume, &id, 0, &value, 0, 0, nullptr);
         }},
        {"FileHandleZero", QS_StorageError_InvalidParameter,
         [](VolumeTest&, Prepared&) {
             // 0 is also what QS_File_Close leaves in the struct, so this equals reading through a
             // file that has been closed.
             QS_File file{0};
             uint32_t count = 4;
             char buffer[4];
             uint32_t got = 0;
             return QS_File_Read(&file, &count, buffer, &got);
         }},
        {"ReadNullBuffer", QS_StorageError_InvalidParameter,
         [](VolumeTest& t, Prepared& p) {
             QS_File file{0};
             EXPECT_EQ(static_cast<VolumeMisuse&>(t).OpenFile(*p.volume, "/a.txt", 1, file), 0);
             uint32_t count = 4;
             uint32_t got = 0;
             // The status is kept so that the file can be closed before returning; otherwise the
             // reader would still be open during the lookup of /a.txt.
             const int32_t status = QS_File_Read(&file, &count, nullptr, &got);
             QS_File_Close(&file);
             return status;
         }},
        {"WriteOnReader", QS_StorageError_InvalidOperation,
         [](VolumeTest& t, Prepared& p) {
             QS_File file{0};
             EXPECT_EQ(static_cast<VolumeMisuse&>(t).OpenFile(*p.volume, "/a.txt", 1, file), 0);
             uint32_t count = 4;
             uint32_t done = 0;
             // The volume's access was judged when the file was opened; here the handle itself is
             // a reader, hence InvalidOperation and not InvalidAccess.
             const int32_t status = QS_File_Write(&file, &count, "abcd", &done);
             QS_File_Close(&file);
             return status;
         }},
        {"FileCloseTwice", QS_StorageError_InvalidParameter,
         [](VolumeTest& t, Prepared& p) {
             QS_File file{0};
             EXPECT_EQ(static_cast<VolumeMisuse&>(t).OpenFile(*p.volume, "/a.txt", 1, file), 0);
             // Close clears only the struct it is given, so the copy keeps the old number. Closing
             // through it must fail because that number is no longer registered.
             QS_File copy = file;
             EXPECT_EQ(QS_File_Close(&file), 0);
             EXPECT_EQ(file.handle, 0u);
             return QS_File_Close(&copy);
         }},
        {"UdfPermissionsOnIso", QS_StorageError_InvalidOperation,
         [](VolumeTest& t, Prepared& p) {
             QS_File file{0};
             EXPECT_EQ(static_cast<VolumeMisuse&>(t).OpenFile(*p.volume, "/a.txt", 1, file), 0);
             uint32_t id = 23;
             uint32_t value = 0;
             // A marker value: this refusal must leave length alone, unlike the BufferOverflow
             // cases, where the needed size is written to it.
             uint32_t length = 0xABCD;
             const int32_t status = QS_File_GetProperty(&file, &id, 4, &value, &length, 0, 0, nullptr, nullptr);
             EXPECT_EQ(length, 0xABCDu);
             QS_File_Close(&file);
             return status;
         }},
        {"ContiguousWritesTwo", QS_StorageError_InvalidParameter,
         [](VolumeTest& t, Prepared& p) {
             QS_File file{0};
             EXPECT_EQ(static_cast<VolumeMisuse&>(t).OpenFile(*p.volume, "/a.txt", 1, file), 0);
             uint32_t id = 30;
             const uint32_t value = 2;
             const int32_t status = QS_File_SetProperty(&file, &id, 4, &value, 0, 0, nullptr);
             QS_File_Close(&file);
             return status;
         }},
        {"CellSectorsOnCreatedVolume", QS_StorageError_InvalidOperation,
         [](VolumeTest& t, Prepared& p) {
             QS_File file{0};
             EXPECT_EQ(static_cast<VolumeMisuse&>(t).OpenFile(*p.volume, "/a.txt", 1, file), 0);
             // Id 28 depends on how the volume came about: on this created one it is an invalid
             // operation, while a mounted one answers InvalidFile for files without readable cell
             // records.
             uint32_t id = 28;
             uint32_t value[4];
             uint32_t length = 0;
             const int32_t status = QS_File_GetProperty(&file, &id, sizeof value, value, &length, 0, 0, nullptr, nullptr);
             QS_File_Close(&file);
             return status;
         }},
    };
}

// Runs once per row, with a new image and volume each time, so a case may damage or close its
// volume without affecting the others.
TEST_P(VolumeMisuse, RefusedAndStillWorking)
{
    const MisuseCase& row = GetParam();
    // Kept beside the tree folder and not in it; otherwise it would be added to the volume along
    // with the rest.
    const fs::path host = root / "host.txt";
    WriteFile(host, "host bytes");
    WriteFile(root / "tree" / "a.txt", Pattern(3000, 3));
    WriteFile(root / "tree" / "dir" / "inner.txt", "inner");
    QS_StorageDevice& device = OpenDevice(root / "misuse.iso", QS_DeviceKind_ImageFile);
    QS_Volume& volume = OpenVolume(device);
    ASSERT_EQ(Create(volume, 0x22, "MISUSE"), 0);
    // Adding a folder to "/" puts its contents in the root, not the folder itself: tree/a.txt
    // becomes /a.txt, the path the cases rely on.
    ASSERT_EQ(AddHost(volume, "/", root / "tree"), 0);
    Prepared prepared{&volume, host};
    // EXPECT and not ASSERT, so a wrong status still lets the lookup below show whether the volume
    // survived.
    EXPECT_EQ(row.call(*this, prepared), row.expected);
    // CloseTwice sets this to 0 after closing the volume; there is nothing left to query then.
    if (volume.handle == 0)
        return;
    // The context still answers.
    QS_String path = Text("/a.txt");
    uint16_t type = 0;
    uint64_t size = 0;
    EXPECT_EQ(QS_Volume_GetEntryInfo(&volume, &path, &type, &size), 0);
    EXPECT_EQ(type, 1);
    // Also shows that refused edits changed nothing, such as the block deletions on /a.txt or the
    // host file that was not allowed to replace it.
    EXPECT_EQ(size, 3000u);
}

INSTANTIATE_TEST_SUITE_P(Table, VolumeMisuse, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<MisuseCase>& info) { return info.param.name; });

// The order matters: everything up to the Create call needs a volume that has been opened but
// neither created nor mounted.
TEST_F(VolumeTest, StateNoneRefusesEntryWork)
{
    QS_StorageDevice& device = OpenDevice(root / "none.iso", QS_DeviceKind_ImageFile);
    QS_Volume& volume = OpenVolume(device);
    QS_String path = Text("/a");
    uint16_t type = 1;
    uint32_t flags = 0;
    uint64_t size = 0;
    EXPECT_EQ(QS_Volume_CreateEntry(&volume, &path, &type, &flags), QS_StorageError_InvalidOperation);
    // /a does not exist either, yet the answer is InvalidOperation and not FileNotFound: the state
    // is checked before the path.
    EXPECT_EQ(QS_Volume_GetEntryInfo(&volume, &path, &type, &size), QS_StorageError_InvalidOperation);
    QS_File file{0};
    EXPECT_EQ(OpenFile(volume, "/a", 1, file), QS_StorageError_InvalidOperation);
    uint32_t id = 6;
    uint32_t value = 0;
    uint32_t length = 0;
    EXPECT_EQ(QS_Volume_GetProperty(&volume, &id, 4, &value, &length, 0, 0, nullptr, nullptr),
              QS_StorageError_InvalidOperation);
    // Properties without state: name found (none on a blank image), and the session to load.
    id = 4;
    // Starts with 'x' so that the terminator written for an empty name can be told from an
    // untouched buffer. The length of 1 counts that terminator.
    char name[8] = {'x'};
    EXPECT_EQ(QS_Volume_GetProperty(&volume, &id, sizeof name, name, &length, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(name[0], '\0');
    id = 17;
    value = 1;
    EXPECT_EQ(QS_Volume_SetProperty(&volume, &id, 4, &value, 0, 0, nullptr), 0);
    // Mounting twice: the second is refused.
    ASSERT_EQ(Create(volume, 0x22, "N"), 0);
    // Create already gave the volume its state, so it counts as the first mount.
    EXPECT_EQ(Mount(volume, 0x2), QS_StorageError_InvalidOperation);
}

struct TimeCase
{
    // Filled in the order year, month, day, hour, minute, second, zone, with the zone in signed
    // half hours.
    QS_TimeValue value;
    bool accepted;
};

TEST_F(VolumeTest, TimeValuesAcceptedAndRefused)
{
    // Each refused row breaks one limit: 2001 is no leap year, April has 30 days, hour 24, minute
    // 60 and second 60 are one too far, and year, month and day start at 1. The zone may reach 27
    // half hours, 13:30, either way; 28, or 14:00, is refused.
    const std::vector<TimeCase> cases = {
        {{2004, 2, 29, 12, 0, 0, 0}, true},   {{2001, 2, 29, 12, 0, 0, 0}, false},
        {{2020, 4, 31, 0, 0, 0, 0}, false},   {{2020, 4, 30, 24, 0, 0, 0}, false},
        {{2020, 4, 30, 23, 60, 0, 0}, false}, {{2020, 4, 30, 23, 59, 60, 0}, false},
        {{2020, 13, 1, 0, 0, 0, 0}, false},   {{2020, 0, 1, 0, 0, 0, 0}, false},
        {{0, 1, 1, 0, 0, 0, 0}, false},       {{2020, 1, 0, 0, 0, 0, 0}, false},
        {{2020, 6, 1, 0, 0, 0, 27}, true},    {{2020, 6, 1, 0, 0, 0, -27}, true},
        {{2020, 6, 1, 0, 0, 0, 28}, false},   {{2020, 6, 1, 0, 0, 0, -28}, false},
    };
    QS_StorageDevice& device = OpenDevice(root / "t.iso", QS_DeviceKind_ImageFile);
    QS_Volume& volume = OpenVolume(device);
    ASSERT_EQ(Create(volume, 0x22, "T"), 0);
    for (const TimeCase& row : cases) {
        uint32_t id = 7;
        const int32_t status = QS_Volume_SetProperty(&volume, &id, 8, &row.value, 0, 0, nullptr);
        // EXPECT lets the remaining rows run after a failure, and the message names the row. The
        // int() casts keep the one-byte fields from printing as characters.
        EXPECT_EQ(status, row.accepted ? 0 : QS_StorageError_InvalidParameter)
            << row.value.year << "-" << int(row.value.month) << "-" << int(row.value.day) << " "
            << int(row.value.hour) << ":" << int(row.value.minute) << ":" << int(row.value.second) << " zone "
            << int(row.value.zone);
        if (!row.accepted)
            continue;
        QS_TimeValue back{};
        uint32_t length = 0;
        ASSERT_EQ(QS_Volume_GetProperty(&volume, &id, 8, &back, &length, 0, 0, nullptr, nullptr), 0);
        // Compares all 8 bytes, so the zone has to come back as it was set, sign included, not
        // converted to another zone.
        EXPECT_EQ(std::memcmp(&back, &row.value, 8), 0);
    }
    // The zone in half hours: -3 is 1:30 west, 1 is 0:30 east.
    DateTime time;
    const QS_TimeValue west{2020, 6, 1, 0, 0, 0, -3};
    // Calls the conversion directly, without a volume. Three half hours are 90 minutes, so 1 hour
    // and 30 minutes, with the sign held apart from both numbers.
    Api::ConvertTimeValue(time, &west);
    EXPECT_EQ(time.GetZone().GetHours(), 1);
    EXPECT_EQ(time.GetZone().GetMinutes(), 30);
    EXPECT_TRUE(time.GetZone().IsNegative());
    const QS_TimeValue east{2020, 6, 1, 0, 0, 0, 1};
    Api::ConvertTimeValue(time, &east);
    // With 0 hours the hour could not carry a sign, which is why direction has its own flag.
    EXPECT_EQ(time.GetZone().GetHours(), 0);
    EXPECT_EQ(time.GetZone().GetMinutes(), 30);
    EXPECT_FALSE(time.GetZone().IsNegative());
}

} // namespace

namespace {

using namespace voltest;

// A host folder holding a link back to its ancestor is added without walking the cycle forever.
TEST_F(VolumeTest, HostTreeWithALinkToItsAncestor)
{
    const fs::path tree = root / "loop";
    WriteFile(tree / "inner" / "file.txt", "bytes");
    // The target is relative to the folder holding the link, so inner/up leads back to loop, and
    // following it would give inner/up/inner/up without end. The folder inner must exist first,
    // which writing file.txt sees to.
    fs::create_directory_symlink("..", tree / "inner" / "up");
    QS_StorageDevice& device = OpenDevice(root / "loop.iso", QS_DeviceKind_ImageFile);
    QS_Volume& volume = OpenVolume(device);
    ASSERT_EQ(Create(volume, 0x22, "LOOP"), 0);
    // The walk ends: a linked folder is never walked, and a Joliet tree, which holds no links,
    // leaves it out; the volume still works.
    EXPECT_EQ(AddHost(volume, "/", tree), 0);
    QS_String top = Text("/");
    uint16_t type = 0;
    uint64_t size = 0;
    EXPECT_EQ(QS_Volume_GetEntryInfo(&volume, &top, &type, &size), 0);
    EXPECT_EQ(type, QS_EntryType_Folder);
    QS_String file = Text("/inner/file.txt");
    EXPECT_EQ(QS_Volume_GetEntryInfo(&volume, &file, &type, &size), 0);
    // The five characters of "bytes": the real file next to the link was added in full.
    EXPECT_EQ(size, 5u);
    QS_String link = Text("/inner/up");
    // The link is absent as an entry of any kind, and leaving it out did not turn the add into an
    // error.
    EXPECT_EQ(QS_Volume_GetEntryInfo(&volume, &link, &type, &size), QS_StorageError_FileNotFound);
    EXPECT_EQ(Flush(volume), 0);
}

} // namespace
