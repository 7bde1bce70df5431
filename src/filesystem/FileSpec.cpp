/*
 * Forwards handle calls to the counted implementation object: lenient queries go through Ask and
 * Text, the other calls through Check, which throws on an empty handle. FolderSpec keeps a second
 * reference to the same object, typed as a folder, and its constructors set both references or
 * clear both. Folder listing starts in Begin, which wraps an enumeration in an Iterator that
 * always holds the entry it has already fetched; an empty entry marks the end.
 */
#include "filesystem/FileSpec.h"

#include "filesystem/FileException.h"

using FileSystem::FileSpec_IF;
using FileSystem::FolderSpec_IF;
using FileSystem::FolderSpec_Iterator;

namespace {
const char kFileSpecSource[] = "Private\\FileSpec";
const char kFolderSpecSource[] = "Private\\FolderSpec";

// The lenient queries: false or an empty string for an empty handle.
bool Ask(const CountedPtr<FileSpec_IF>& impl, bool (FileSpec_IF::*query)())
{
    // The query is a pointer to member, called on the raw pointer from Get, so one helper serves
    // all the yes/no queries.
    return !impl.IsNull() && (impl.Get()->*query)();
}

std::string Text(const CountedPtr<FileSpec_IF>& impl, std::string& (FileSpec_IF::*query)(std::string&))
{
    std::string text;
    if (!impl.IsNull())
        (impl.Get()->*query)(text);
    return text;
}
} // namespace

FileSpec::FileSpec(const std::string& path)
{
    // The null volume goes to the factory with the path. Even an empty path needs a registered
    // factory, because CreateFileSpec checks for one first and throws.
    impl.Reset(FileSystem::ClassFactory_IF::CreateFileSpec(path, CountedPtr<FileSystem::Volume_IF>()));
}

FileSpec::FileSpec(CountedPtr<FileSpec_IF> implementation) : impl(std::move(implementation)) {}

void FileSpec::Check(uint32_t line) const
{
    if (impl.IsNull())
        FileException::ThrowInternalError(kFileSpecSource, line);
}

bool FileSpec::IsFile() const
{
    return Ask(impl, &FileSpec_IF::FileSpec_IsFile);
}

bool FileSpec::IsFolder() const
{
    return Ask(impl, &FileSpec_IF::FileSpec_IsFolder);
}

bool FileSpec::Exists() const
{
    return Ask(impl, &FileSpec_IF::FileSpec_Exists);
}

bool FileSpec::IsRoot() const
{
    return Ask(impl, &FileSpec_IF::FileSpec_IsRoot);
}

bool FileSpec::IsAlias() const
{
    return Ask(impl, &FileSpec_IF::FileSpec_IsAlias);
}

bool FileSpec::TestEntryFlag() const
{
    return Ask(impl, &FileSpec_IF::FileSpec_TestEntryFlag);
}

std::string FileSpec::GetExtension() const
{
    return Text(impl, &FileSpec_IF::FileSpec_GetExtension);
}

std::string FileSpec::GetName() const
{
    return Text(impl, &FileSpec_IF::FileSpec_GetName);
}

std::string FileSpec::GetPath() const
{
    return Text(impl, &FileSpec_IF::FileSpec_GetPath);
}

void FileSpec::CreateFile()
{
    Check(57);
    impl->FileSpec_CreateFile();
}

void FileSpec::CreateFolder()
{
    Check(81);
    impl->FileSpec_CreateFolder();
}

// Not virtual: called through a FileSpec reference this runs FileSpec_Delete even on a FolderSpec,
// whose own Delete removes the whole tree.
void FileSpec::Delete()
{
    Check(87);
    impl->FileSpec_Delete();
}

uint32_t FileSpec::GetAttributes() const
{
    Check(99);
    return impl->FileSpec_GetAttributes();
}

DateTime& FileSpec::GetCreateTime(DateTime& time) const
{
    Check(115);
    return impl->FileSpec_GetCreateTime(time);
}

uint64_t FileSpec::GetSize() const
{
    Check(126);
    return impl->FileSpec_GetSize();
}

DateTime& FileSpec::GetModifyTime(DateTime& time) const
{
    Check(132);
    return impl->FileSpec_GetModifyTime(time);
}

FileSpec FileSpec::GetChild(const std::string& name) const
{
    Check(208);
    CountedPtr<FileSpec_IF> child;
    // If the implementation leaves `child` null, the caller gets an empty handle and no exception
    // is thrown here.
    impl->FileSpec_GetChild(child, name);
    return FileSpec(std::move(child));
}

FileChannel FileSpec::OpenFileChannel(uint32_t mode) const
{
    Check(215);
    CountedPtr<FileSystem::FileChannel_IF> channel;
    // The last argument is this handle's own reference, which gives the implementation a counted
    // pointer to itself.
    impl->FileSpec_OpenFileChannel(channel, mode, impl);
    return FileChannel(std::move(channel));
}

FileSpec FileSpec::GetParent() const
{
    Check(221);
    CountedPtr<FileSpec_IF> parent;
    impl->FileSpec_GetParent(parent);
    return FileSpec(std::move(parent));
}

void FileSpec::Rename(const FileSpec& target)
{
    Check(228);
    // The target must hold an implementation too; its separate number tells this failure from an
    // empty source handle. Neither handle is pointed at another object by the call.
    if (target.impl.IsNull())
        FileException::ThrowInternalError(kFileSpecSource, 229);
    impl->FileSpec_Rename(target.impl);
}

void FileSpec::SetAttributes(uint32_t attributes)
{
    Check(249);
    impl->FileSpec_SetAttributes(attributes);
}

void FileSpec::SetCreateTime(const DateTime& time)
{
    Check(256);
    impl->FileSpec_SetCreateTime(time);
}

void FileSpec::SetModifyTime(const DateTime& time)
{
    Check(263);
    impl->FileSpec_SetModifyTime(time);
}

void FileSpec::SetSize(uint64_t size)
{
    Check(270);
    impl->FileSpec_SetSize(size);
}

FolderSpec::FolderSpec(const std::string& path) : FileSpec(path)
{
    CastToFolder();
}

FolderSpec::FolderSpec(const FileSpec& spec) : FileSpec(spec)
{
    CastToFolder();
}

FolderSpec& FolderSpec::operator=(const FolderSpec& other)
{
    // Both references have to be assigned together, or the path queries and the folder calls would
    // act on different objects.
    FileSpec::operator=(other);
    folder = other.folder;
    return *this;
}

FolderSpec::~FolderSpec()
{
    folder.Release();
}

void FolderSpec::CastToFolder()
{
    // Asks only whether the implementation object offers the folder interface, not whether the
    // folder exists. If it does not, impl is dropped as well, so a FolderSpec made from such a
    // spec reports IsNull; the spec it was made from keeps its own reference.
    folder = impl.DynamicCast<FolderSpec_IF>();
    if (folder.IsNull())
        impl.Release();
}

void FolderSpec::CheckFolder(uint32_t line) const
{
    if (folder.IsNull())
        FileException::ThrowInternalError(kFolderSpecSource, line);
}

FolderSpec::Iterator FolderSpec::Begin() const
{
    CheckFolder(64);
    CountedPtr<FolderSpec_Iterator> iterator;
    // Each Begin asks the folder for an enumeration, and the folder's own counted reference goes
    // along with the request.
    folder->FolderSpec_GetIterator(iterator, folder);
    return Iterator(std::move(iterator));
}

FolderSpec::Iterator FolderSpec::End() const
{
    CheckFolder(83);
    // A default Iterator has no entry, and that is what a finished one is compared with. An empty
    // handle still throws, as in Begin.
    return Iterator();
}

void FolderSpec::DeleteTree()
{
    CheckFolder(70);
    folder->FolderSpec_DeleteTree(folder);
}

void FolderSpec::DeleteContents(bool recursive)
{
    CheckFolder(77);
    folder->FolderSpec_DeleteContents(recursive, folder);
}

FolderSpec::Iterator::Iterator(CountedPtr<FolderSpec_Iterator> iterator) : iterator(std::move(iterator))
{
    // The parameter hides the member and has just been moved from, so `this->` is needed to reach
    // the enumeration.
    if (this->iterator.IsNull())
        return;
    CountedPtr<FileSpec_IF> first;
    this->iterator->FolderSpec_Iterator_Next(first);
    // For an empty folder this leaves `current` empty, so Begin equals End at once and a loop body
    // never runs.
    current = FileSpec(std::move(first));
}

FolderSpec::Iterator::~Iterator()
{
    current = FileSpec();
    iterator.Release();
}

FolderSpec::Iterator& FolderSpec::Iterator::operator++()
{
    // Stepping on from the end does nothing.
    if (iterator.IsNull())
        return *this;
    CountedPtr<FileSpec_IF> next;
    iterator->FolderSpec_Iterator_Next(next);
    current = FileSpec(std::move(next));
    // The enumeration is let go as soon as it runs out, not only when the Iterator is destroyed.
    if (current.IsNull())
        iterator.Release();
    return *this;
}

bool FolderSpec::Iterator::operator==(const Iterator& other) const
{
    // Equal when both hold the same enumeration or both are at the end. The second test is needed
    // for an empty folder, where the Iterator from Begin still holds its enumeration while End has
    // none.
    return iterator.Get() == other.iterator.Get() || (current.IsNull() && other.current.IsNull());
}
