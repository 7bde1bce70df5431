// The BD recordable-video planner: a /BDAV tree laid out in its own order with the BD movie
// planner's machinery (stream files real-time on 32-sector blocks, splits at layer boundaries);
// it takes no explicit layer break.
#pragma once

#include "Planners/bd/BDMVPlanner.h"

class BDAVPlanner : public BDMVPlanner
{
public:
    // `formatType`: 9 or 18.
    BDAVPlanner(FormatTarget* target, uint32_t formatType);
    ~BDAVPlanner() override;

    int32_t SetProperty(Api::VolumeContext& context, uint32_t id, uint32_t size, const void* value, uint32_t extra1,
                        uint32_t extra2, uint64_t extra3) override;
    int32_t PlaceFiles(Api::VolumeContext& context) override;
    std::vector<std::string> GetSourceTreeFolders() override;
    std::vector<std::string> GetSourceFileExtensions() override;
    bool IsStreamFile(const std::string& path) override;
    bool IsBackupManagementFile(const std::string& path) override;
    bool IsManagementFile(const std::string& path) override;
};
