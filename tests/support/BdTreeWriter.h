// Small BD trees for tests, written from the public layouts of the BD management files: an index,
// a movie object that plays playlist 0, playlists with angles, a stereoscopic sub-path (type 8,
// extension 2/2) and multi-clip sub-play-items, clip information with extent start points
// (extension 2/4), transport streams of 192-byte source packets, and the interleaved file of a
// stereoscopic pair (dependent and base view alternating in 32-packet extents). Every writer
// returns the file's bytes; the tree writers put them on disk under a root folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace bdtest {

using Bytes = std::vector<uint8_t>;

struct PlayItem
{
    std::string clip;                // five digits
    std::vector<std::string> angles; // the further angles' clips (multi-angle when not empty)
};

struct SubPlayItem
{
    std::string clip;
    std::vector<std::string> moreClips; // further clips (multi-clip when not empty)
};

struct Playlist
{
    std::vector<PlayItem> items;
    // The sub-play-items of the stereoscopic sub-path; none writes no extension 2/2 at all.
    std::vector<SubPlayItem> stereo;
    // A sub-path of another type (5) ahead of the stereoscopic one in the extension.
    bool otherSubPathFirst = false;
    // The type written for the stereoscopic sub-path (8; another value hides it).
    uint8_t stereoType = 8;
};

Bytes IndexBdmv();
Bytes MovieObjectBdmv();
Bytes Mpls(const Playlist& playlist);

struct ClipInfo
{
    uint32_t sourcePackets = 0;
    // Extent start points (extension 2/4); none writes no extension.
    std::vector<uint32_t> extentStarts;
};
Bytes Clpi(const ClipInfo& clip);

// `packets` source packets: a 4-byte arrival stamp, then a 188-byte packet with its sync byte and
// a payload that differs with `seed` and the packet number.
Bytes TransportStream(uint32_t packets, uint8_t seed);

struct Interleaved
{
    Bytes ssif;
    std::vector<uint32_t> baseStarts;
    std::vector<uint32_t> dependentStarts;
};
// Dependent then base, `unit` packets of each in turn; both streams hold the same number of units.
Interleaved Interleave(const Bytes& base, const Bytes& dependent, uint32_t unit = 32);

// A tree on disk: its root folder and each file's bytes by volume path ("/BDMV/index.bdmv").
struct BdTree
{
    std::filesystem::path root;
    std::map<std::string, Bytes> files;
};

void WriteTree(BdTree& tree);

// A stereoscopic movie: playlist 00000 plays clip 00001 (base) with 00002 (dependent) through an
// interleaved 00001.ssif of `units` extent pairs; BACKUP copies of the management files; an AACS
// folder with a unit key and a file at the root. `playlist` replaces the playlist when given.
BdTree StereoMovieTree(const std::filesystem::path& root, uint32_t units = 4, const Playlist* playlist = nullptr);

// A recordable-video tree: info.bdav, a menu index, rpls and vpls playlists, clip information,
// a thumbnail file, two m2ts streams and BACKUP copies.
BdTree RecordableVideoTree(const std::filesystem::path& root);

// libudfread's view of an image, through the udfread_lba helper: each file's first sector and
// size by path, and the sector of every block of one file. Throws when the helper fails.
struct UdfFile
{
    uint32_t sector = 0;
    uint64_t size = 0;
};
std::map<std::string, UdfFile> UdfFiles(const std::filesystem::path& image);
std::vector<uint32_t> UdfFileBlocks(const std::filesystem::path& image, const std::string& path);
Bytes UdfFileContent(const std::filesystem::path& image, const std::string& path);

// libbluray's view of a playlist of a BD folder or image, through the bluray_clips helper: the
// angle count of its play items and the clips they play. Throws when libbluray refuses the disc or
// the playlist.
struct BlurayPlaylist
{
    unsigned angles = 0;
    std::vector<std::string> clips;
};
BlurayPlaylist BlurayPlaylistInfo(const std::filesystem::path& disc, uint32_t playlist);

// Runs a shell command: its standard output and exit status.
std::string RunStatus(const std::string& command, int& status);

} // namespace bdtest
