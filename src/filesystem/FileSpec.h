// Handles of files and folders: small values that own a counted reference to a FileSpec_IF
// implementation (a host path or a stream-volume entry) and forward each method to it. Methods on
// an empty handle throw the layer's internal-error FileException, except the lenient queries,
// which answer false or an empty string.
#pragma once

#include "filesystem/FileSystemInterfaces.h"

#include <string>

class FileChannel;

class FileSpec
{
public:
    FileSpec() = default;
    // Through the registered class factory; an empty path gives an empty handle.
    explicit FileSpec(const std::string& path);
    explicit FileSpec(CountedPtr<FileSystem::FileSpec_IF> implementation);
    FileSpec(const FileSpec& other) = default;
    FileSpec& operator=(const FileSpec& other) = default;
    virtual ~FileSpec() = default;

    bool IsNull() const { return impl.IsNull(); }

    // Lenient queries.
    bool IsFile() const;
    bool IsFolder() const;
    bool Exists() const;
    bool IsRoot() const;
    bool IsAlias() const;
    bool TestEntryFlag() const;
    std::string GetExtension() const;
    std::string GetName() const;
    std::string GetPath() const;

    void CreateFile();
    void Create() { CreateFile(); }
    void CreateFolder();
    void Delete();
    uint32_t GetAttributes() const;
    DateTime& GetCreateTime(DateTime& time) const;
    uint64_t GetSize() const;
    DateTime& GetModifyTime(DateTime& time) const;
    FileSpec GetChild(const std::string& name) const;
    FileChannel OpenFileChannel(uint32_t mode) const;
    // Empty for a root.
    FileSpec GetParent() const;
    void Rename(const FileSpec& target);
    void SetAttributes(uint32_t attributes);
    void SetCreateTime(const DateTime& time);
    void SetModifyTime(const DateTime& time);
    void SetSize(uint64_t size);

    const CountedPtr<FileSystem::FileSpec_IF>& GetImplementation() const { return impl; }

protected:
    // Throws the internal-error exception naming this handle's source and the line when empty.
    void Check(uint32_t line) const;

    CountedPtr<FileSystem::FileSpec_IF> impl;
};

class FolderSpec : public FileSpec
{
public:
    class Iterator
    {
    public:
        Iterator() = default;
        // Fetches the first entry.
        explicit Iterator(CountedPtr<FileSystem::FolderSpec_Iterator> iterator);
        Iterator(const Iterator& other) = default;
        Iterator& operator=(const Iterator& other) = default;
        ~Iterator();

        Iterator& operator++();
        const FileSpec* operator->() const { return &current; }
        const FileSpec& operator*() const { return current; }
        bool operator==(const Iterator& other) const;
        bool operator!=(const Iterator& other) const { return !(*this == other); }

    private:
        CountedPtr<FileSystem::FolderSpec_Iterator> iterator;
        FileSpec current;
    };

    FolderSpec() = default;
    explicit FolderSpec(const std::string& path);
    explicit FolderSpec(const FileSpec& spec);
    FolderSpec(const FolderSpec& other) = default;
    FolderSpec& operator=(const FolderSpec& other);
    ~FolderSpec() override;

    Iterator Begin() const;
    Iterator End() const;
    void DeleteTree();
    // A folder handle deletes the folder with everything in it.
    void Delete() { DeleteTree(); }
    void DeleteContents(bool recursive);

private:
    void CastToFolder();
    void CheckFolder(uint32_t line) const;

    CountedPtr<FileSystem::FolderSpec_IF> folder;
};

#include "filesystem/FileChannel.h"
