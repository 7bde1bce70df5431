// The medium of the file device: a host file that stands in for an optical disc. It keeps the
// open file, the sector layout of the file and the image object that understands its format,
// chosen through media property 31 (and detected from the content when asked), and routes the
// engine's media operations to that object.
#pragma once

#include "engine/cdtext/CdTextStore.h"
#include "engine/optical/Optical.h"
#include "imagefiles/FileIoDispatch.h"

#include <cstdint>
#include <memory>
#include <string>

class CommonFile;

class QorFile : public Optical
{
public:
    // The path may be null: the medium then has no file, and every operation fails as a medium
    // without one does.
    QorFile(uint32_t* outHandle, QorDevice* device, uint32_t accessMode, const char16_t* path);
    ~QorFile() override;

    // Resets the media record and rebuilds it from the file through the image object.
    void ResetMediaState();
    EngineStatus RefreshMedia(uint32_t how) override;

    EngineStatus GetMediaPropertyEx(uint32_t id, uint32_t size, void* buffer, uint32_t* outLength,
                                    uint32_t value32, uint64_t value64) override;
    EngineStatus SetMediaPropertyEx(uint32_t id, uint32_t length, const void* data, uint32_t value32,
                                    uint64_t value64) override;
    EngineStatus Format(const uint64_t* words) override;
    EngineStatus Erase(const uint64_t* words) override;
    EngineStatus Read(uint32_t flags, uint32_t block, uint32_t count, void* buffer, uint32_t mode,
                      uint32_t* resultWord, uint32_t raw) override;
    EngineStatus CloseSection(const uint64_t* words) override;
    EngineStatus OpenWrite(const uint64_t* words) override;
    EngineStatus ReserveTrack(const uint64_t* words) override;
    // Words: flags, first block, length in bytes, data.
    EngineStatus Write(const uint64_t* words) override;
    EngineStatus CloseWrite(const uint64_t* words) override;
    uint32_t ImageKind() const override { return imageFormat; }

    EngineStatus ReadCdText(uint32_t size, uint8_t* buffer);
    // The medium's CD-TEXT comes from the image (its CD-TEXT record or sheet), never from a drive.
    EngineStatus ReadCdTextPacks(uint32_t size, uint8_t* buffer) override { return ReadCdText(size, buffer); }
    // The block after the medium's last layer, or after its last track without a layer table.
    uint32_t MediumEndAddress() const;
    // Fills the emulated sense data for medium errors and records the status as the last error.
    EngineStatus RecordMediaError(EngineStatus status, uint32_t operation, uint32_t point);

    // The file, in the forms the image classes use. Each fails without a file.
    bool HasFile() const;
    bool FileLength(uint64_t& length);
    bool ReadAt(uint64_t offset, void* buffer, uint32_t count, uint32_t& done);
    bool WriteAt(uint64_t offset, const void* buffer, uint32_t count);
    bool FlushFile();
    void CloseFile();
    // Closes the file and opens it again empty; false (and no file) when that fails.
    bool ReopenTruncated();

    // Format detection; each leaves the file where it likes.
    bool IsGiImage();
    bool IsCueSheet();
    bool IsKzdImage();
    void DetectRawLayout();
    void DetectRaw2352Layout();

    const std::u16string& ImagePath() const { return imagePath; }
    bool HasPath() const { return hasPath; }
    // An emulated recorder's image and the files beside it open only as regular files, never
    // through a symbolic link: they live in a folder others can write to.
    bool RefusesLinks() const { return refuseLinks; }
    // Where the engine's planned tracks begin: the first track that can still be written.
    void SetPlanningStart();
    // Grows with every write to the image file, so that copies of its records know when to go.
    uint64_t WriteCount() const { return writeCount; }

    std::u16string imagePath;
    bool hasPath = false;
    uint32_t imageFormat = ImageFormat::Bytes;
    std::unique_ptr<FileIoDispatch> image;
    std::unique_ptr<CommonFile> file;
    bool fileWritable = false;
    bool refuseLinks = false;
    uint64_t writeCount = 0;
    uint32_t accessMode = 0;
    uint32_t fileSectorSize = 1;
    uint32_t fileDataOffset = 0;
    uint32_t fileDataMode = 1;
    uint8_t lastCommandByte = 0;
    uint8_t sense[18] = {};

    void SetLayout(uint32_t sectorSize, uint32_t offset, uint32_t mode);

private:
    // Keeps errno's reason for the failed write of the image file for the operation that wrote
    // it; false.
    bool NoteWriteFailure() const;
    EngineStatus ChangeImageFormat(uint32_t length, const void* data);
    // The image object detection chooses (the format code set to match), and the ".gi" object
    // for format 6 when the file is empty or passes the ".gi" check; null when refused.
    std::unique_ptr<FileIoDispatch> DetectImage();
    std::unique_ptr<FileIoDispatch> MakeGiImage();
};

// The factory the file device opens its media with: a QorFile over the path.
QorMedia* OpenImageFileMedium(QorDevice* device, uint32_t mode, const char16_t* path, uint32_t* outHandle);
// Puts that factory in place on the file device (it is also there from start-up of the library).
void InstallImageFileMedia();
