// CUE sheets, read only: a text file of keyword lines that cuts a CD's tracks out of one or more
// data files. Opening parses the sheet into the media record and a table of data-file segments;
// reads are served from the data files, converting sector sizes and filling the gaps between the
// files (pregaps and postgaps) with synthesised blocks.
#pragma once

#include "core/CommonFile.h"
#include "imagefiles/FileIoDispatch.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The sheet is read through a buffer of this size; a longer line is refused.
inline constexpr uint32_t kCueBufferBytes = 16384;

class CueFile : public ReadOnlyFileIoDispatch
{
public:
    explicit CueFile(QorFile& owner);
    ~CueFile() override;

    void Open() override;
    EngineStatus ReadCdText(uint32_t size, uint8_t* buffer) override;
    EngineStatus SetMediaProperty(uint32_t id, uint32_t size, const void* value, uint32_t value32,
                                  uint64_t value64) override;
    EngineStatus ReadBlocks(uint32_t flags, uint32_t start, uint32_t count, uint8_t* buffer) override;

    // The next line of the sheet from the present position: 0 tokens at the end, or the keyword
    // and its arguments; InvalidFile when the line is refused.
    EngineStatus NextLine(std::vector<std::string>& tokens);
    // Puts the tokenizer back to the start of the sheet.
    void Rewind();

    struct Segment
    {
        std::string path;
        uint32_t type = 0; // 0 binary, 2 wave
        uint64_t offset = 0;
        uint64_t length = 0;
        uint32_t start = 0;
        uint32_t count = 0;
        uint32_t blockSize = 2352;
        uint32_t End() const { return start + count; }
    };
    const std::vector<Segment>& Segments() const { return segments; }

private:
    bool Fill(uint64_t position);
    bool AddDataFile(const std::string& name, const std::string& type, uint32_t fileLines);
    void AddWaveFile(const std::string& path, uint64_t length);
    std::string FindDataFile(const std::string& written, uint32_t fileLines) const;
    // Reads blocks of `blockSize` bytes from the disc's address space, gaps included; `track` is
    // the index of the track whose pregap markers fill gap blocks before its start.
    EngineStatus ReadDisc(uint32_t start, uint32_t count, uint32_t blockSize, uint8_t* buffer, uint32_t track);
    EngineStatus ReadRun(const Segment& segment, size_t index, uint32_t block, uint32_t count, uint32_t blockSize,
                         uint8_t* buffer);
    // Splits the segment that holds `block` so that a segment begins there; the index of that one.
    size_t SplitAt(uint32_t block);
    void CloseDataFile();

    std::vector<char> text;
    uint64_t textPosition = 0; // file position of text[0]
    uint32_t textValid = 0;
    uint32_t parse = 0;
    uint64_t sheetSize = 0;
    std::string sheetFolder;
    std::string sheetName;
    std::vector<Segment> segments;
    int64_t openSegment = -1;
    std::unique_ptr<CommonFile> dataFile;
};
