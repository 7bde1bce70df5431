/*
 * Builds small Blu-ray folder trees byte by byte and reads finished images back through helper
 * programs. The Put functions append big-endian values to a byte vector; the Set functions go back
 * and fill in lengths and offsets once these are known. On these rest the builders for index,
 * movie object, playlist, clip info and stream files, which the two tree functions combine under
 * paths and hand to WriteTree. The reading side runs a helper by shell command, throws if it
 * fails, and parses the text it prints.
 */
#include "support/BdTreeWriter.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>

namespace bdtest {
namespace {

void Put8(Bytes& b, uint32_t v)
{
    // Keeps the low eight bits only, which is what lets Put16 and Put32 pass on shifted values
    // without masking them.
    b.push_back(static_cast<uint8_t>(v));
}
void Put16(Bytes& b, uint32_t v)
{
    // High byte first, so 0x1001 is stored as 10 01.
    Put8(b, v >> 8);
    Put8(b, v);
}
void Put32(Bytes& b, uint32_t v)
{
    Put16(b, v >> 16);
    Put16(b, v);
}
void PutText(Bytes& b, const std::string& text)
{
    b.insert(b.end(), text.begin(), text.end());
}
void PutZeros(Bytes& b, size_t count)
{
    b.insert(b.end(), count, 0);
}
void Set32(Bytes& b, size_t at, uint32_t v)
{
    // Overwrites four bytes that must already be there; nothing is appended. The shifts run 24,
    // 16, 8, 0, the same order as Put32.
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
void Set16(Bytes& b, size_t at, uint32_t v)
{
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

// A length-prefixed block: `fill` appends the body, the 32-bit length before it counts the body.
template <typename Fill> void Block32(Bytes& b, Fill fill)
{
    // The place is kept as an index and not as a pointer, because the body may make the vector
    // move. That also lets blocks nest: an inner block is finished before the outer length is
    // counted.
    const size_t at = b.size();
    Put32(b, 0);
    fill();
    // The length leaves out its own four bytes: a body of one 16-bit value gives 2, an empty body
    // 0.
    Set32(b, at, static_cast<uint32_t>(b.size() - at - 4));
}
template <typename Fill> void Block16(Bytes& b, Fill fill)
{
    const size_t at = b.size();
    Put16(b, 0);
    fill();
    // Only 16 bits are stored, so the body has to stay below 65,536 bytes.
    Set16(b, at, static_cast<uint32_t>(b.size() - at - 2));
}

// Extension data of one entry (id1, id2) whose body `fill` appends.
template <typename Fill> void Extension(Bytes& b, uint32_t id1, uint32_t id2, Fill fill)
{
    // Offsets in this block count from start. The fixed part takes 24 bytes: 4 length, 4 data
    // start, 3 zeros, 1 entry count, 4 for the two ids, and 8 for the entry's own offset and
    // length.
    const size_t start = b.size();
    Put32(b, 0); // length
    Put32(b, 0); // data block start
    PutZeros(b, 3);
    Put8(b, 1);
    Put16(b, id1);
    Put16(b, id2);
    const size_t entry = b.size();
    Put32(b, 0);
    Put32(b, 0);
    const size_t data = b.size();
    fill();
    Set32(b, start, static_cast<uint32_t>(b.size() - start - 4));
    // The data start is written twice, here and in the entry, and with a single entry both are 24.
    Set32(b, start + 4, static_cast<uint32_t>(data - start));
    Set32(b, entry, static_cast<uint32_t>(data - start));
    Set32(b, entry + 4, static_cast<uint32_t>(b.size() - data));
}

void PutClip(Bytes& b, const std::string& clip)
{
    // The name sits in a field of fixed width, nine bytes with the type after it. Another length
    // would shift all that follows, so it is refused.
    if (clip.size() != 5)
        throw std::invalid_argument("clip names have five characters: " + clip);
    PutText(b, clip);
    PutText(b, "M2TS");
}

// The HDMV navigation command "PlayPL 0".
void PutPlayPlaylist0(Bytes& b)
{
    // The command takes 12 bytes: four for the instruction and two operands of four. Operand 0 is
    // the playlist number, which matches the 00000.mpls that StereoMovieTree writes.
    Put8(b, 0x22);
    Put8(b, 0x80);
    Put16(b, 0);
    Put32(b, 0);
    Put32(b, 0);
}

void PutHdmvObject(Bytes& b, uint32_t objectId)
{
    Put16(b, 0x4000); // playback type 1 (movie), reserved
    Put16(b, objectId);
    Put32(b, 0);
}

} // namespace

Bytes IndexBdmv()
{
    Bytes b;
    PutText(b, "INDX0200");
    Put32(b, 0); // indexes
    Put32(b, 0); // extension data
    PutZeros(b, 24);
    Block32(b, [&] {
        Put8(b, 0x20); // stereoscopic content exists
        Put8(b, 0x61); // 1080i, 29.97
        PutZeros(b, 32);
    });
    // Offsets in the header count from the start of the file. The header is 40 bytes and the block
    // above 4 + 34, so this stores 78. The extension offset stays 0, as no such data follows.
    Set32(b, 8, static_cast<uint32_t>(b.size()));
    Block32(b, [&] {
        Put32(b, 0x40000000); // first playback: a movie object
        PutHdmvObject(b, 0);
        Put32(b, 0x40000000); // top menu
        PutHdmvObject(b, 0);
        // The number of titles; it has to agree with the entries written after it.
        Put16(b, 1);
        Put32(b, 0x40000000); // title 1
        PutHdmvObject(b, 0);
    });
    return b;
}

Bytes MovieObjectBdmv()
{
    Bytes b;
    PutText(b, "MOBJ0200");
    Put32(b, 0);
    PutZeros(b, 28);
    Block32(b, [&] {
        Put32(b, 0);
        // One object, then its flags, then its one command. Both counts have to follow if objects
        // or commands are added.
        Put16(b, 1);
        Put16(b, 0x8000); // resume intention
        Put16(b, 1);
        PutPlayPlaylist0(b);
    });
    return b;
}

Bytes Mpls(const Playlist& playlist)
{
    Bytes b;
    PutText(b, "MPLS0200");
    PutZeros(b, 12); // play list, marks, extension data
    PutZeros(b, 20);
    Block32(b, [&] {
        Put8(b, 0);
        Put8(b, 1); // sequential playback
        Put16(b, 0);
        PutZeros(b, 8); // user operation mask
        Put16(b, 0x4000); // audio mix
    });
    // The header's 40 bytes and the 18 of the block above put the play list at 58. The three
    // offsets at 8, 12 and 16 are each filled in just before the block they point to is appended.
    Set32(b, 8, static_cast<uint32_t>(b.size()));
    Block32(b, [&] {
        Put16(b, 0);
        Put16(b, static_cast<uint32_t>(playlist.items.size()));
        Put16(b, 0); // sub-paths of the main data
        for (const PlayItem& item : playlist.items)
            Block16(b, [&] {
                PutClip(b, item.clip);
                // The connection takes the low four bits and the multi-angle flag the bit above
                // them, so 1 becomes 0x11 when angles follow.
                Put16(b, item.angles.empty() ? 0x0001 : 0x0011); // multi-angle bit, connection 1
                Put8(b, 0);          // STC id
                Put32(b, 0);         // in time
                // The same end time stands in the stereo sub-items below and in Clpi; change them
                // together so that playlist and clip agree.
                Put32(b, 90000 * 2); // out time
                PutZeros(b, 8);
                Put8(b, 0);
                Put8(b, 0);
                Put16(b, 0);
                if (!item.angles.empty()) {
                    // The item's own clip counts as the first angle, so two extra angles give 3
                    // while only two names follow.
                    Put8(b, static_cast<uint32_t>(item.angles.size() + 1));
                    Put8(b, 0);
                    for (const std::string& angle : item.angles) {
                        PutClip(b, angle);
                        Put8(b, 0);
                    }
                }
                Block16(b, [&] { PutZeros(b, 14); }); // stream table without streams
            });
    });
    Set32(b, 12, static_cast<uint32_t>(b.size()));
    Block32(b, [&] { Put16(b, 0); });
    // Without stereo items the file ends here, and the extension offset at 16 keeps its 0.
    if (playlist.stereo.empty())
        return b;
    Set32(b, 16, static_cast<uint32_t>(b.size()));
    Extension(b, 2, 2, [&] {
        Block32(b, [&] {
            // The count has to match the blocks below. The optional first sub-path has another
            // type and no items, so a reader finds the stereo one only by its type, not by taking
            // the first.
            Put16(b, playlist.otherSubPathFirst ? 2 : 1);
            if (playlist.otherSubPathFirst)
                Block32(b, [&] {
                    Put8(b, 0);
                    Put8(b, 5);
                    Put16(b, 0);
                    Put8(b, 0);
                    Put8(b, 0);
                });
            Block32(b, [&] {
                Put8(b, 0);
                Put8(b, playlist.stereoType);
                Put16(b, 0);
                Put8(b, 0);
                // Stored in one byte, so at most 255 items can be counted.
                Put8(b, static_cast<uint32_t>(playlist.stereo.size()));
                for (const SubPlayItem& item : playlist.stereo)
                    Block16(b, [&] {
                        PutClip(b, item.clip);
                        // The connection sits one bit above the flag here: 8 << 1 is 0x10, and
                        // more clips add the 1.
                        Put32(b, item.moreClips.empty() ? 0x10 : 0x11); // connection 8, multi-clip bit
                        Put8(b, 0);
                        Put32(b, 0);
                        Put32(b, 90000 * 2);
                        Put16(b, 0);
                        Put32(b, 0);
                        if (!item.moreClips.empty()) {
                            // Counts the item's own clip too, as with the angles above.
                            Put8(b, static_cast<uint32_t>(item.moreClips.size() + 1));
                            Put8(b, 0);
                            for (const std::string& clip : item.moreClips) {
                                PutClip(b, clip);
                                Put8(b, 0);
                            }
                        }
                    });
            });
        });
    });
    return b;
}

Bytes Clpi(const ClipInfo& clip)
{
    Bytes b;
    PutText(b, "HDMV0200");
    PutZeros(b, 20); // sequence, program, CPI, clip mark, extension data
    PutZeros(b, 12);
    Block32(b, [&] {
        Put16(b, 0);
        Put8(b, 1); // AV clip
        Put8(b, 1); // movie application
        Put32(b, 0);
        Put32(b, 6000000);
        Put32(b, clip.sourcePackets);
        PutZeros(b, 128);
        Block16(b, [&] {});
    });
    // The header fills up in file order. The block sizes are fixed, so the offsets are 190 for the
    // sequences, 216 for the program, 230 for the CPI, 234 for the marks and, if present, 238 for
    // the extension.
    Set32(b, 8, static_cast<uint32_t>(b.size()));
    Block32(b, [&] {
        Put8(b, 0);
        Put8(b, 1); // one ATC sequence
        Put32(b, 0);
        Put8(b, 1); // one STC sequence
        Put8(b, 0);
        Put16(b, 0x1001);
        Put32(b, 0);
        Put32(b, 0);
        Put32(b, 90000 * 2);
    });
    Set32(b, 12, static_cast<uint32_t>(b.size()));
    Block32(b, [&] {
        Put8(b, 0);
        Put8(b, 1);
        Put32(b, 0);
        Put16(b, 0x100);
        Put8(b, 0); // no streams
        Put8(b, 0);
    });
    Set32(b, 16, static_cast<uint32_t>(b.size()));
    // Empty, yet its zero length is still written, so the header offset points at a real block.
    Block32(b, [&] {});
    Set32(b, 20, static_cast<uint32_t>(b.size()));
    Block32(b, [&] {});
    // No extent starts means a plain clip: the offset at 24 stays 0 and no extension is written.
    if (clip.extentStarts.empty())
        return b;
    Set32(b, 24, static_cast<uint32_t>(b.size()));
    Extension(b, 2, 4, [&] {
        Block32(b, [&] {
            // The count comes before the points, so three starts make a body of 16 bytes.
            Put32(b, static_cast<uint32_t>(clip.extentStarts.size()));
            for (uint32_t point : clip.extentStarts)
                Put32(b, point);
        });
    });
    return b;
}

Bytes TransportStream(uint32_t packets, uint8_t seed)
{
    Bytes b;
    b.reserve(size_t{packets} * 192);
    for (uint32_t p = 0; p < packets; ++p) {
        // Each packet is 192 bytes: this 4-byte prefix rising by 300, a 4-byte packet header and
        // 184 bytes of payload.
        Put32(b, p * 300);
        Put8(b, 0x47);
        Put16(b, 0x1FFF); // null packets
        Put8(b, 0x10);
        // The payload depends on seed, packet and index, so a misplaced packet can be noticed. For
        // seed 1 the first packet starts with 31 and the second with 38; seed 2 adds 31 to every
        // byte. The packet's share repeats after 256 packets.
        for (int i = 0; i < 184; ++i)
            Put8(b, static_cast<uint8_t>(seed * 31 + p * 7 + i));
    }
    return b;
}

Interleaved Interleave(const Bytes& base, const Bytes& dependent, uint32_t unit)
{
    const size_t unitBytes = size_t{unit} * 192;
    // Pairs are cut in step, so both views must have the same length and end on a unit. Empty
    // input is refused as well.
    if (base.size() != dependent.size() || base.size() % unitBytes != 0 || base.empty())
        throw std::invalid_argument("both views need the same whole number of units");
    Interleaved out;
    for (size_t at = 0; at < base.size(); at += unitBytes) {
        // Starts are packet numbers within each view's own file and not within the interleaved
        // one, so both lists are equal. With units of 32 packets the second start is 32, while in
        // the interleaved data the second dependent unit begins at packet 64.
        out.dependentStarts.push_back(static_cast<uint32_t>(at / 192));
        out.baseStarts.push_back(static_cast<uint32_t>(at / 192));
        // The dependent unit goes before the base unit of the same pair.
        out.ssif.insert(out.ssif.end(), dependent.begin() + at, dependent.begin() + at + unitBytes);
        out.ssif.insert(out.ssif.end(), base.begin() + at, base.begin() + at + unitBytes);
    }
    return out;
}

void WriteTree(BdTree& tree)
{
    for (const auto& [path, bytes] : tree.files) {
        // The leading slash has to go: joining root with an absolute path would drop root and
        // write outside the tree.
        const std::filesystem::path host = tree.root / path.substr(1);
        std::filesystem::create_directories(host.parent_path());
        std::ofstream out(host, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out)
            throw std::runtime_error("cannot write " + host.string());
    }
}

BdTree StereoMovieTree(const std::filesystem::path& root, uint32_t units, const Playlist* playlist)
{
    BdTree tree{root, {}};
    // Different seeds keep the two views apart in comparisons. With units at 0 both are empty, and
    // Interleave throws.
    const Bytes base = TransportStream(units * 32, 1), dependent = TransportStream(units * 32, 2);
    const Interleaved interleaved = Interleave(base, dependent);
    Playlist stereo;
    stereo.items = {{"00001", {}}};
    stereo.stereo = {{"00002", {}}};
    // A caller's playlist replaces only the .mpls content. The clips written are still 00001 and
    // 00002, so it has to name those if its clips are to be found.
    const Bytes mpls = Mpls(playlist != nullptr ? *playlist : stereo);
    const Bytes baseClip = Clpi({units * 32, interleaved.baseStarts});
    const Bytes dependentClip = Clpi({units * 32, interleaved.dependentStarts});
    // The backup folder gets the same bytes for these files; the streams below are stored once.
    for (const std::string folder : {"/BDMV", "/BDMV/BACKUP"}) {
        tree.files[folder + "/index.bdmv"] = IndexBdmv();
        tree.files[folder + "/MovieObject.bdmv"] = MovieObjectBdmv();
        tree.files[folder + "/PLAYLIST/00000.mpls"] = mpls;
        tree.files[folder + "/CLIPINF/00001.clpi"] = baseClip;
        tree.files[folder + "/CLIPINF/00002.clpi"] = dependentClip;
    }
    tree.files["/BDMV/STREAM/00001.m2ts"] = base;
    tree.files["/BDMV/STREAM/00002.m2ts"] = dependent;
    tree.files["/BDMV/STREAM/SSIF/00001.ssif"] = interleaved.ssif;
    // Plain filler from here on: only the names, places and sizes of these files count, not what
    // is in them.
    tree.files["/AACS/MKB_RO.inf"] = Bytes(5000, 0x11);
    tree.files["/AACS/Unit_Key_RO.inf"] = Bytes(300, 0x22);
    tree.files["/CERTIFICATE/id.bdmv"] = Bytes(100, 0x33);
    tree.files["/README.TXT"] = Bytes(10, 'r');
    WriteTree(tree);
    return tree;
}

BdTree RecordableVideoTree(const std::filesystem::path& root)
{
    BdTree tree{root, {}};
    for (const std::string folder : {"/BDAV", "/BDAV/BACKUP"}) {
        tree.files[folder + "/info.bdav"] = Bytes(3000, 0x44);
        tree.files[folder + "/menu.tidx"] = Bytes(200, 0x45);
        tree.files[folder + "/PLAYLIST/00001.vpls"] = Bytes(400, 0x46);
        tree.files[folder + "/PLAYLIST/00002.rpls"] = Bytes(400, 0x47);
        // No extent starts, so this clip info carries no extension data, unlike the stereo clips.
        tree.files[folder + "/CLIPINF/00001.clpi"] = Clpi({64, {}});
    }
    tree.files["/BDAV/menu.tdt1"] = Bytes(9000, 0x48);
    tree.files["/BDAV/STREAM/00001.m2ts"] = TransportStream(70, 3);
    tree.files["/BDAV/STREAM/00002.m2ts"] = TransportStream(20, 4);
    tree.files["/EXTRA/notes.txt"] = Bytes(10, 'n');
    WriteTree(tree);
    return tree;
}

std::string RunStatus(const std::string& command, int& status)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        throw std::runtime_error("cannot run " + command);
    std::string out;
    char buffer[4096];
    // The output is read to its end before pclose, since a child facing a full pipe would wait for
    // ever. Appending by count keeps zero bytes, which UdfFileContent depends on.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    const int raw = pclose(pipe);
    // pclose gives a wait status and not the exit code. A command ended by a signal has no exit
    // code and is reported as -1.
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

namespace {

std::string UdfReadLba(const std::filesystem::path& image, const std::string& arguments)
{
#ifdef QS_UDFREAD_LBA
    const std::string program = QS_UDFREAD_LBA;
#else
    // Without a path set at build time, the helper is looked up in the environment at run time.
    const char* env = std::getenv("QS_UDFREAD_LBA");
    if (env == nullptr)
        throw std::runtime_error("udfread_lba helper not built (libudfread missing?)");
    const std::string program = env;
#endif
    int status = 0;
    // The arguments are joined on as they are, so a caller has to begin them with a space and
    // quote any path in them.
    const std::string out = RunStatus("'" + program + "' '" + image.string() + "'" + arguments, status);
    if (status != 0)
        throw std::runtime_error("udfread_lba failed on " + image.string() + ": " + out);
    return out;
}

} // namespace

BlurayPlaylist BlurayPlaylistInfo(const std::filesystem::path& disc, uint32_t playlist)
{
#ifdef QS_BLURAY_CLIPS
    const std::string program = QS_BLURAY_CLIPS;
#else
    const char* env = std::getenv("QS_BLURAY_CLIPS");
    if (env == nullptr)
        throw std::runtime_error("bluray_clips helper not built (libbluray missing?)");
    const std::string program = env;
#endif
    int status = 0;
    const std::string out =
        RunStatus("'" + program + "' '" + disc.string() + "' " + std::to_string(playlist) + " 2>/dev/null", status);
    if (status != 0)
        throw std::runtime_error("bluray_clips failed on " + disc.string() + ": " + out);
    BlurayPlaylist info;
    std::istringstream words(out);
    std::string word;
    // The first word is skipped, the second is the angle count, and the third is skipped in turn;
    // whatever is left is the list of clips. The command sends error output away so that stray
    // messages are not shown among the test's own.
    words >> word >> info.angles >> word;
    for (std::string clip; words >> clip;)
        info.clips.push_back(clip);
    return info;
}

std::map<std::string, UdfFile> UdfFiles(const std::filesystem::path& image)
{
    std::map<std::string, UdfFile> files;
    std::istringstream lines(UdfReadLba(image, ""));
    std::string path;
    UdfFile file;
    // Fields are split at white space, so a path with a space in it would not parse, and the loop
    // would end there with the files found so far.
    while (lines >> path >> file.sector >> file.size)
        files[path] = file;
    return files;
}

std::vector<uint32_t> UdfFileBlocks(const std::filesystem::path& image, const std::string& path)
{
    std::vector<uint32_t> blocks;
    std::istringstream lines(UdfReadLba(image, " -b '" + path + "'"));
    // Keeps the order in which the helper prints the sectors and stops at the first word that is
    // not a number.
    for (uint32_t sector; lines >> sector;)
        blocks.push_back(sector);
    return blocks;
}

Bytes UdfFileContent(const std::filesystem::path& image, const std::string& path)
{
    const std::string out = UdfReadLba(image, " -c '" + path + "'");
    // The output is taken over byte for byte, with no parsing, so binary files come back
    // unchanged.
    return Bytes(out.begin(), out.end());
}

} // namespace bdtest
