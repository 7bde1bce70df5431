// DVD-Video trees authored at test time: ffmpeg test-pattern clips, seconds long, put together by
// dvdauthor from an XML description (menus, titles, chapters, cells, pre, post and cell
// commands). Each tree is made once per test process, in a private temporary folder, and stays
// until the process ends. A missing tool fails the test (std::runtime_error), it never skips.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace dvdtest {

struct Clip
{
    std::string file; // the name the XML refers to
    bool pal = false; // -target pal-dvd, else ntsc-dvd
    double seconds = 2.0;
};

struct DvdTree
{
    std::filesystem::path root;                                        // holds VIDEO_TS
    std::filesystem::path videoTs;                                     // root / "VIDEO_TS"
    std::vector<std::uint8_t> ReadFile(const std::string& name) const; // a file of VIDEO_TS
};

// The tree `name` made from `clips` and the dvdauthor XML `xml`, whose <dvdauthor> element
// carries no dest (the maker adds it); clip paths in the XML are the clips' file names.
const DvdTree& AuthorDvdTree(const std::string& name, const std::vector<Clip>& clips, const std::string& xml);

// NTSC: video manager and title set menus (menu audio with a language), two titles of several
// cells and chapters, pre, post and cell commands.
const DvdTree& NtscMenuTree();
// PAL: one title of two chapters, no menus.
const DvdTree& PalTitleTree();
// NTSC video manager: a first-play command, video manager menus in two languages with pre and post
// commands, three title sets, the first with two titles of chapters.
const DvdTree& VideoManagerTree();
// A copy of `tree` in a new folder of this process, the files of VIDEO_TS named in `replaced`
// holding the given bytes instead.
DvdTree CopyDvdTreeWith(const DvdTree& tree, const std::map<std::string, std::vector<std::uint8_t>>& replaced);

// Runs a shell command; its standard output (redirect standard error in the command to keep it), or
// std::runtime_error naming the command.
std::string RunCapture(const std::string& command);

// libdvdread's view of information file `number` of a tree (0: the video manager) as key=value
// pairs, from the dvdread_dump helper; an empty map when libdvdread refuses the file.
std::map<std::string, std::string> DvdReadDump(const std::filesystem::path& root, int number);
// The path of the dvdread_dump helper program.
std::string DvdReadDumpProgram();

// lsdvd's titles, chapters and cells of an image or tree, without the lines that name the medium.
std::string Titles(const std::filesystem::path& path);
// isoinfo's extent of every file of an image, by bare name without the version (the last of
// equal names wins).
std::map<std::string, std::uint32_t> IsoExtents(const std::filesystem::path& image);
// The same by full ISO 9660 path ("/VIDEO_TS/VIDEO_TS.IFO").
std::map<std::string, std::uint32_t> IsoPathExtents(const std::filesystem::path& image);

} // namespace dvdtest
