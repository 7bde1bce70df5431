// Folder operations and the folder listing of the host spec.
#include "core/TextConversion.h"
#include "core/TovinException.h"
#include "filesystem/host/FileSpec_Win32.h"
#include "filesystem/host/Volume_Win32.h"

namespace FileSystem {
namespace {

bool IsDotEntry(const std::u16string& name)
{
    return name == u"." || name == u"..";
}

} // namespace

void FileSpec_Win32::FolderSpec_DeleteTree(CountedPtr<FolderSpec_IF> self)
{
    Forget(); // removals look afresh
    if (!FileSpec_Exists())
        return;
    // A tree that is itself a link is removed as the link; what it points to is not its content.
    if ((GetAttributesRaw() & platform::kHostAttributeReparsePoint) == 0)
        FolderSpec_DeleteContents(true, self);
    FileSpec_Delete();
}

void FileSpec_Win32::FolderSpec_DeleteContents(bool recursive, CountedPtr<FolderSpec_IF> self)
{
    CountedPtr<FolderSpec_Iterator> iterator;
    FolderSpec_GetIterator(iterator, self);
    CountedPtr<FileSpec_IF> entry;
    for (iterator->FolderSpec_Iterator_Next(entry); !entry.IsNull();
         iterator->FolderSpec_Iterator_Next(entry)) {
        CountedPtr<FileSpec_Win32> host = entry.DynamicCast<FileSpec_Win32>();
        const uint32_t attributes = host->GetAttributesRaw();
        if ((attributes & platform::kHostAttributeDirectory) == 0) {
            host->FileSpec_Delete();
        } else if (recursive) {
            // A link to a folder is removed as a link: deletion never leaves the tree it deletes.
            if ((attributes & platform::kHostAttributeReparsePoint) != 0)
                host->FileSpec_Delete();
            else
                host->FolderSpec_DeleteTree(entry.DynamicCast<FolderSpec_IF>());
        }
    }
}

CountedPtr<FolderSpec_Iterator>&
FileSpec_Win32::FolderSpec_GetIterator(CountedPtr<FolderSpec_Iterator>& iterator,
                                       CountedPtr<FolderSpec_IF> self)
{
    CountedPtr<FileSpec_Win32> folder = self.DynamicCast<FileSpec_Win32>();
    if (folder.Get() != this)
        throw TovinException::TovinExceptionInternalError(".\\Private\\Windows\\FileSystem_FileSpec_Win32",
                                                          2);
    iterator.Reset(new Iterator(folder));
    return iterator;
}

FileSpec_Win32::Iterator::Iterator(CountedPtr<FileSpec_Win32> folder, bool checkReadable)
    : folder(std::move(folder))
{
    const std::u16string osPath = this->folder->GetOsPath();
    const std::u16string pattern = this->folder->FileSpec_IsRoot() ? osPath + u"*.*" : osPath + u"/*.*";
    currentChanges = HostChangeCount();
    search = checkReadable ? HostApi().FindFirstFileEx(pattern, current, true)
                           : HostApi().FindFirstFile(pattern, current);
    if (search == nullptr)
        this->folder->ThrowError(platform::LastHostError());
    // Hosts list "." and ".." wherever they like, not only first.
    if (IsDotEntry(current.name))
        Advance();
}

FileSpec_Win32::Iterator::~Iterator()
{
    Finish();
}

void FileSpec_Win32::Iterator::Finish()
{
    if (search != nullptr) {
        platform::CloseHostFolderSearch(search);
        search = nullptr;
    }
}

void FileSpec_Win32::Iterator::Advance()
{
    do {
        currentChanges = HostChangeCount();
        if (!HostApi().FindNextFile(search, current)) {
            Finish();
            return;
        }
    } while (IsDotEntry(current.name));
}

CountedPtr<FileSpec_IF>& FileSpec_Win32::Iterator::FolderSpec_Iterator_Next(CountedPtr<FileSpec_IF>& entry)
{
    entry.Release();
    if (search == nullptr)
        return entry;
    // Advance first, so that a name the child spec refuses is reported once and then passed over.
    const std::string name = platform::Utf16ToHostPath(current.name);
    const platform::HostAttributeData listed = current.data;
    const uint64_t listedChanges = currentChanges;
    Advance();
    // The listing looked at the entry already; one that vanished before it could be described
    // has no facts (no attribute bit at all) and is looked at again when asked.
    if (listed.attributes == 0)
        folder->FileSpec_GetChild(entry, name);
    else if (FileSpec_Win32::IsPlainChildName(name))
        entry.Reset(new FileSpec_Win32(*folder, name, listed, listedChanges));
    else
        entry.Reset(new FileSpec_Win32(folder->ChildPath(name), folder->volume, listed, listedChanges));
    return entry;
}

} // namespace FileSystem
