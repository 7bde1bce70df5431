// The DVD-Video planner: a VIDEO_TS tree in an ISO 9660 + UDF 1.02 volume, whose information files
// the planner keeps in memory so that the layout can read them and patch what it moves. It is the
// base of the other video-disc planners, which replace the operations marked as theirs below.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Planners/DataPlanner.h"
#include "Planners/dvdvideo/PlacementEntry.h"
#include "Planners/premaster/InnerPlanner.h"
#include "qs_storage.h"

class DataSourceCached;
class LayerBreakTarget;

// Creates the volume file from an existing file (a host file or a file of another volume) with its
// data at `sector`: -97081 without the source, -97080 when the volume file exists; a creation that
// fails, or lands elsewhere, leaves nothing and passes its exception on.
int32_t CopyFileToVolumeAt(const FileSpec& source, const std::string& volumePath, uint32_t sector,
                           StreamVolume& volume);

class DVDPlanner : public DefaultDataPlanner, public premaster::InnerPlannerQueries
{
public:
    explicit DVDPlanner(FormatTarget* target);
    ~DVDPlanner() override;

    // Planner operations the DVD-Video planner answers itself.
    StreamFS::VolumeParms& GetVolumeParms(StreamFS::VolumeParms& parms, uint32_t creationFlags) override;
    int32_t PlanVolume(Api::VolumeContext& context, Tickler* progress, uint32_t closeMode,
                       uint32_t writeFlags) override;
    int32_t SetProperty(Api::VolumeContext& context, uint32_t id, uint32_t size, const void* value, uint32_t extra1,
                        uint32_t extra2, uint64_t extra3) override;
    int32_t GetProperty(Api::VolumeContext& context, uint32_t id, uint32_t size, void* buffer, uint32_t* length,
                        uint32_t extra1, uint32_t extra2, uint64_t extra3) override;
    bool AllowsCreationMode4() override;
    bool AllowsCreationMode8() override;
    bool AllowsCreationMode2() override;
    uint32_t GetFormatType() override;
    uint32_t GetFileSystemFlags() override;
    int32_t AddFileFromHostFile(const FileSpec& hostFile, StreamFileSpec& volumeFile, StreamVolume& volume,
                                uint8_t flags, uint32_t attributes) override;
    int32_t AddFileFromDataSource(DataSource& source, StreamFileSpec& volumeFile, StreamVolume& volume,
                                  uint32_t attributes) override;
    // A host folder whose entries would put a link, a special file or a folder where one of the
    // disc's files belongs into the source tree is refused (-97030) before anything is added.
    int32_t AddFolderFromHostFolder(const FileSpec& hostFolder, StreamFileSpec& volumeFolder, StreamVolume& volume,
                                    uint8_t flags, uint32_t attributes) override;

    // The source tree: the volume folders whose files a player reads. Every entry there must be
    // a folder or a file with content; a file of the format's own names must be a file. Empty:
    // the planner checks nothing (the formats that are not this planner's own).
    virtual std::vector<std::string> GetSourceTreeFolders();
    // The extensions (lower case, without the dot) of the format's information and stream files.
    virtual std::vector<std::string> GetSourceFileExtensions();
    // Whether the volume path lies in the source tree, and names one of the format's files there.
    bool IsInSourceTree(const std::string& volumePath);
    bool IsSourceFilePath(const std::string& volumePath);
    // -97030, the entry named in the log, when the volume's source tree holds a link, or a folder
    // where a file of the format belongs; else 0.
    int32_t CheckSourceTree(StreamVolume& volume);

    // What a replication set asks of the planner that lays its disc out, answered from the
    // planner's own operations so that the derived planners answer with their own.
    std::vector<premaster::LayerBreakFile> GetLayerBreakList() override;
    uint32_t GetEccBlockLength() override;
    DataSource* FindFileDataSource(const std::string& name) override;

    // The video planners' own operations, in the order the derived planners count them.
    // The layer-break requests as {volume path, sector offset inside the file}; while the client
    // requested none, the break the last layout chose.
    virtual PlacementList GetLayerBreakFiles();
    // The region mask byte; throws the internal error while it was never set (0xFF).
    virtual uint8_t GetPlayableRegions();
    // The newest cached copy of the information file at `path` (a volume path, or a bare name);
    // null without one. Names compare exactly.
    virtual DataSourceCached* FindCachedSource(const std::string& path);
    // Copies every cached file's origin into memory once and rewinds every copy.
    virtual void LoadCachedSources();
    // The earliest and latest break a client may request, as paths and byte offsets.
    virtual int32_t GetLayerBreakRange(StreamVolume& volume, QS_String* earliestFile, uint32_t* earliestOffset,
                                       QS_String* latestFile, uint32_t* latestOffset);
    // Sectors of one ECC block.
    virtual uint32_t GetEccBlockSize();
    virtual std::string GetVideoFolderPath();
    // Makes the volume file from a host file at a fixed sector: -97081 without the host file,
    // -97080 when the volume file exists and `replace` is false; a failed creation leaves nothing.
    virtual int32_t AddHostFileAt(const std::string& hostPath, const std::string& volumePath, uint32_t sector,
                                  StreamVolume& volume, bool replace);
    // Appends an existing volume file at `offset` and advances the offset by its sectors.
    virtual bool QueueFile(const std::string& volumePath, uint32_t& offset, PlacementList& list,
                           StreamVolume& volume);
    virtual void PlaceQueuedFiles(const PlacementList& list, StreamVolume& volume, uint32_t base);
    // -97081 without the file; throws when the volume leaves it elsewhere.
    virtual int32_t MoveTo(const std::string& volumePath, uint32_t sector, StreamVolume& volume);
    // Bytes of one sector of the planner's sources.
    virtual uint32_t GetSourceSectorSize();
    virtual uint32_t ComputeLayoutBase(const PlacementList& list, StreamVolume& volume);
    // Hands a recorder whose medium takes a break the last sector of the first layer.
    virtual void SetLayerBreak(uint32_t layerBreak);
    virtual int32_t ChooseLayerBreak(const PlacementList& list, StreamVolume& volume);
    // Keeps an in-memory copy of the source and makes the volume file from it.
    virtual int32_t AddCachedFile(DataSource& source, StreamFileSpec& volumeFile, StreamVolume& volume,
                                  uint32_t attributes);
    virtual int32_t ListVideoFiles(StreamVolume& volume, PlacementList& list);
    virtual int32_t PlaceFiles(Api::VolumeContext& context);
    virtual void BalanceLayers(StreamVolume& volume, uint32_t& layerBreak, uint32_t& base);

    static bool IsIfoOrBupFile(const std::string& path);
    // The files the planner holds in memory for its layout; the others are added as any file.
    virtual bool IsCachedInformationFile(const std::string& path) { return IsIfoOrBupFile(path); }

    // The source disc (property 2) and the title set put in place of one of its own (4097).
    // Builds and mounts the planner's own volume over the registered volume the handle names:
    // -97038 when it names none, or the format of `context` itself.
    virtual int32_t MountSourceVolume(Api::VolumeContext& context);
    // Copies the source volume's files below `folder`, depth first, each at its own sector plus
    // the source sector offset, where the format's volume has no file of that path yet; -97083
    // without the folder. A copy that fails ends the walk with its status.
    virtual int32_t CopySourceVolumeFiles(StreamVolume& volume, const std::string& folder);
    // Puts the host folder's title set in place of the source's title set `titleSet` (negative:
    // counted from the last): -97081 without the folder, -97038 when the number names no title
    // set of the source.
    virtual int32_t InsertTitleSet(int32_t titleSet, const std::string& hostFolder, StreamVolume& volume);
    // Creates the title set's files from the host folder (names matched ignoring case) in
    // `folder`, from sector `start` on where its information file puts them, in place of every
    // file of that title set there; -97081 without its IFO or BUP, -97030 for an unreadable IFO.
    virtual int32_t AddTitleSetFiles(uint32_t titleSet, const std::string& hostFolder, const std::string& folder,
                                     StreamVolume& volume, uint32_t start);
    // An information file of an inserted title set: made at `sector` from an in-memory copy of
    // the host file, which becomes the file's cached copy in place of any earlier one.
    int32_t AddCachedHostFileAt(const std::string& hostPath, const std::string& volumePath, uint32_t sector,
                                StreamVolume& volume);

    // The settings the properties carry.
    uint32_t GetSourceVolumeHandle() const { return sourceVolumeHandle; }
    uint32_t GetSourceSectorOffset() const { return sourceSectorOffset; }
    bool GetEccAlignment() const { return eccAlignment; }
    int32_t GetTitleSetNumber() const { return titleSetNumber; }
    const std::string& GetTitleSetFolder() const { return titleSetFolder; }
    size_t GetCachedSourceCount() const { return cachedSources.size(); }
    // The break the layout chose where the client requested none; it never counts as a request.
    void SetChosenLayerBreak(std::optional<PlacementEntry> chosen) { chosenBreak = std::move(chosen); }

protected:
    // The host side of the source tree's rules, for a host file (or link, or folder) that is to
    // become the volume path: 0, -97030 for an entry that is no usable file, -97081 for a link
    // that names nothing. `addedFolder` bounds the links of a folder add; a file the client names
    // itself may be a link to a regular file, which is followed.
    int32_t CheckHostSourceEntry(const std::string& hostPath, const std::string& volumePath,
                                 const std::string* addedFolder);
    // The same for every entry of a host folder that would enter the source tree, the folder
    // (links on its own path resolved) becoming `volumeFolder`; folders outside the tree and not
    // on the way to it are not looked into.
    int32_t CheckHostSourceFolder(const std::string& hostFolder, const std::string& volumeFolder);
    // The requests the layout honours: the client's, else the chosen break.
    PlacementList EffectiveLayerBreaks() const;
    // The write target as the layer-break rules see it; a break goes to the recorder through
    // SetLayerBreak.
    std::unique_ptr<LayerBreakTarget> MakeLayerTarget();

    struct CachedFile
    {
        std::string volumePath;
        std::unique_ptr<DataSourceCached> source;
    };

    PlacementList layerBreakRequests;
    std::optional<PlacementEntry> chosenBreak;
    int32_t titleSetNumber = 0;
    std::string titleSetFolder;
    uint32_t sourceVolumeHandle = 0;
    uint32_t sourceSectorOffset = 0;
    uint32_t sourceStorageMode = 0;
    uint8_t playableRegions = 0xFF;
    std::unique_ptr<StreamVolume> sourceVolume;
    bool eccAlignment = false;
    std::vector<CachedFile> cachedSources;

private:
    int32_t SetPropertyBody(Api::VolumeContext& context, uint32_t id, uint32_t size, const void* value,
                            uint32_t extra1, uint32_t extra2, uint64_t extra3);
    int32_t GetPropertyBody(Api::VolumeContext& context, uint32_t id, uint32_t size, void* buffer,
                            uint32_t* length, uint32_t extra1, uint32_t extra2, uint64_t extra3);
};
