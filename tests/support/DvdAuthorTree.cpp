/*
 * Runs the external DVD tools through the shell and turns their output into trees, strings and
 * maps that tests can compare. Authoring flows from AuthorDvdTree to MakeClip to dvdauthor, with
 * RunCapture starting each program and turning a failed exit into an exception. Finished trees and
 * folder paths live in one process-wide record, Cache(), whose destructor deletes the folders at
 * exit. The reading half runs inspection programs on a tree or image and parses their text line by
 * line.
 */
#include "support/DvdAuthorTree.h"

#include "support/UniqueTempPath.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace dvdtest {

namespace {

// Makes one shell word of any text. Inside single quotes only the quote itself is special, so each
// one closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string Quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Folders made by this process, removed when it ends, with the image a test may make of a tree
// beside its folder ("<folder>.iso").
struct Made
{
    std::map<std::string, DvdTree> trees;
    std::vector<std::filesystem::path> folders;
    // Uses the error_code overloads because an exception leaving a destructor would end the
    // process; a missing .iso is therefore no problem. The image lies beside the folder, so
    // remove_all on the folder doesn't reach it.
    ~Made()
    {
        for (const auto& folder : folders) {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
            std::filesystem::remove(folder.string() + ".iso", ignored);
        }
    }
};

Made& Cache()
{
    static Made made;
    return made;
}

// The test pattern is generated at the frame size and rate that the -target preset demands, so the
// size, rate and preset must change together. Error output is merged into standard output, which
// puts ffmpeg's message into the exception RunCapture throws.
void MakeClip(const std::filesystem::path& folder, const Clip& clip)
{
    const std::string rate = clip.pal ? "25" : "30000/1001";
    const std::string size = clip.pal ? "720x576" : "720x480";
    const std::string seconds = std::to_string(clip.seconds);
    RunCapture("ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i testsrc=duration=" + seconds +
               ":size=" + size + ":rate=" + rate +
               " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" + seconds + " -target " +
               (clip.pal ? "pal-dvd" : "ntsc-dvd") + " -y " + Quote((folder / clip.file).string()) + " 2>&1");
}

} // namespace

std::string RunCapture(const std::string& command)
{
    // The deleter closes the pipe if collecting the output throws.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        throw std::runtime_error("cannot run: " + command);
    std::string output;
    std::array<char, 4096> buffer{};
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0;)
        output.append(buffer.data(), n);
    // release() gives up ownership so that the pipe is closed just once, here, where the status
    // can be read. It is the raw wait status: on Linux, exit code 1 shows up as 256.
    const int status = pclose(pipe.release());
    if (status != 0)
        throw std::runtime_error("failed (" + std::to_string(status) + "): " + command + "\n" + output);
    return output;
}

std::vector<std::uint8_t> DvdTree::ReadFile(const std::string& name) const
{
    std::ifstream in(videoTs / name, std::ios::binary);
    if (!in)
        throw std::runtime_error("no " + (videoTs / name).string());
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The name alone is the cache key: a later call with the same name gets the first tree, whatever
// clips and XML it passes. The returned reference stays valid while further trees are added, since
// std::map doesn't move its elements.
const DvdTree& AuthorDvdTree(const std::string& name, const std::vector<Clip>& clips, const std::string& xml)
{
    static std::mutex lock;
    // Held for the whole build, so a second thread asking for the same name waits and then finds
    // the finished tree instead of authoring it again.
    const std::lock_guard<std::mutex> guard(lock);
    Made& made = Cache();
    if (auto found = made.trees.find(name); found != made.trees.end())
        return found->second;

    const std::filesystem::path folder = testsupport::MakeUniqueTempFolder("qs_dvd_" + name);
    // Recorded before any tool runs, so the folder is removed at exit even when authoring fails
    // halfway.
    made.folders.push_back(folder);
    for (const Clip& clip : clips)
        MakeClip(folder, clip);
    const std::filesystem::path out = folder / "dvd";
    std::string withDest = xml;
    const std::size_t open = withDest.find("<dvdauthor");
    if (open == std::string::npos)
        throw std::runtime_error("dvdauthor XML without <dvdauthor>");
    // "<dvdauthor" is 10 characters long, so the attribute lands right behind the element's name:
    // <dvdauthor> becomes <dvdauthor dest="...">.
    withDest.insert(open + 10, " dest=\"" + out.string() + "\"");
    {
        // The enclosing block closes the file, and so flushes it, before dvdauthor reads it.
        std::ofstream file(folder / "dvd.xml");
        file << withDest;
    }
    // The first clip decides the format for the whole tree, so clips of one tree should share it;
    // an empty list counts as NTSC.
    const bool pal = !clips.empty() && clips.front().pal;
    RunCapture("cd " + Quote(folder.string()) + " && VIDEO_FORMAT=" + (pal ? "PAL" : "NTSC") +
               " dvdauthor -x dvd.xml 2>&1");
    DvdTree tree{out, out / "VIDEO_TS"};
    // Reached only after dvdauthor succeeded. A failed build leaves no entry, and the next call
    // starts over in a new folder.
    return made.trees.emplace(name, tree).first->second;
}

// The command lists set registers of their own, g0 in the root menu, g1 and g2 before title 1, g3
// in its cell and so on, so a value traces back to one place. Cells with chapter="0" start no
// chapter: title 2 has three cells but two chapters, at 0 and 0.6.
const DvdTree& NtscMenuTree()
{
    static const char* const xml = R"(<dvdauthor>
  <vmgm>
    <menus>
      <pgc entry="title">
        <vob file="menu.mpg"/>
        <post>jump titleset 1 menu;</post>
      </pgc>
    </menus>
  </vmgm>
  <titleset>
    <menus>
      <audio lang="en"/>
      <pgc entry="root">
        <pre>g0 = 1;</pre>
        <vob file="menu.mpg"/>
        <post>jump title 1;</post>
      </pgc>
    </menus>
    <titles>
      <audio lang="en"/>
      <pgc>
        <pre>g1 = 5; g2 = 7;</pre>
        <vob file="a.mpg" chapters="0,1.2"/>
        <vob file="b.mpg">
          <cell start="0" end="1.2" chapter="1">g3 = 1;</cell>
          <cell start="1.2" chapter="0"/>
        </vob>
        <post>jump title 2;</post>
      </pgc>
      <pgc>
        <pre>g4 = 2;</pre>
        <vob file="b.mpg">
          <cell start="0" end="0.6" chapter="1"/>
          <cell start="0.6" end="1.8" chapter="1">g5 = 9;</cell>
          <cell start="1.8" chapter="0">g6 = 4;</cell>
        </vob>
        <post>call vmgm menu 1;</post>
      </pgc>
    </titles>
  </titleset>
</dvdauthor>
)";
    return AuthorDvdTree("ntsc_menus",
                         {{"menu.mpg", false, 2.0}, {"a.mpg", false, 3.0}, {"b.mpg", false, 3.0}}, xml);
}

const DvdTree& PalTitleTree()
{
    static const char* const xml = R"(<dvdauthor>
  <vmgm/>
  <titleset>
    <titles>
      <pgc>
        <vob file="p.mpg" chapters="0,1.2"/>
      </pgc>
    </titles>
  </titleset>
</dvdauthor>
)";
    return AuthorDvdTree("pal_title", {{"p.mpg", true, 3.0}}, xml);
}

// Both menu languages set g1, to 1 or 2, which tells them apart. Chapter times must stay inside
// the one-second a.mpg.
const DvdTree& VideoManagerTree()
{
    static const char* const xml = R"(<dvdauthor>
  <vmgm>
    <fpc>g0 = 3; jump menu 1;</fpc>
    <menus lang="en">
      <pgc entry="title">
        <pre>g1 = 1;</pre>
        <vob file="menu.mpg"/>
        <post>jump title 1;</post>
      </pgc>
    </menus>
    <menus lang="fr">
      <pgc entry="title">
        <pre>g1 = 2;</pre>
        <vob file="menu.mpg"/>
        <post>jump title 2;</post>
      </pgc>
    </menus>
  </vmgm>
  <titleset>
    <titles>
      <pgc>
        <vob file="a.mpg" chapters="0,0.5"/>
      </pgc>
      <pgc>
        <vob file="a.mpg" chapters="0,0.3,0.6"/>
        <post>call vmgm menu 1;</post>
      </pgc>
    </titles>
  </titleset>
  <titleset>
    <titles>
      <pgc>
        <vob file="a.mpg"/>
      </pgc>
    </titles>
  </titleset>
  <titleset>
    <titles>
      <pgc>
        <vob file="a.mpg"/>
      </pgc>
    </titles>
  </titleset>
</dvdauthor>
)";
    return AuthorDvdTree("video_manager", {{"menu.mpg", false, 1.0}, {"a.mpg", false, 1.0}}, xml);
}

// Unlike AuthorDvdTree, each call makes a fresh folder. Names in replaced that the source lacks
// are added as new files. VIDEO_TS must be flat, as copy_file throws on a subfolder.
DvdTree CopyDvdTreeWith(const DvdTree& tree, const std::map<std::string, std::vector<std::uint8_t>>& replaced)
{
    static std::mutex lock;
    const std::lock_guard<std::mutex> guard(lock);
    const std::filesystem::path folder = testsupport::MakeUniqueTempFolder("qs_dvd_copy");
    Cache().folders.push_back(folder);
    DvdTree copy{folder, folder / "VIDEO_TS"};
    std::filesystem::create_directories(copy.videoTs);
    for (const auto& entry : std::filesystem::directory_iterator(tree.videoTs))
        std::filesystem::copy_file(entry.path(), copy.videoTs / entry.path().filename());
    for (const auto& [name, bytes] : replaced) {
        std::ofstream file(copy.videoTs / name, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!file)
            throw std::runtime_error("cannot write " + (copy.videoTs / name).string());
    }
    return copy;
}

// A path compiled in takes precedence; the environment variable is consulted only in builds
// without it.
std::string DvdReadDumpProgram()
{
#ifdef QS_DVDREAD_DUMP
    return QS_DVDREAD_DUMP;
#else
    if (const char* path = std::getenv("QS_DVDREAD_DUMP"))
        return path;
    throw std::runtime_error("dvdread_dump helper not built (libdvdread missing?)");
#endif
}

std::map<std::string, std::string> DvdReadDump(const std::filesystem::path& root, int number)
{
    std::map<std::string, std::string> values;
    std::string output;
    try {
        output = RunCapture(Quote(DvdReadDumpProgram()) + " " + Quote(root.string()) + " " +
                            std::to_string(number) + " 2>/dev/null");
    } catch (const std::runtime_error&) {
        return values;
    }
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // Splits at the first equals sign, so a=b=c gives key a with value b=c. Lines without one
        // are skipped.
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

std::string Titles(const std::filesystem::path& path)
{
    const std::string out = RunCapture("lsdvd -x -Oy '" + path.string() + "' 2>/dev/null");
    std::string kept;
    std::istringstream lines(out);
    // The closing quote in each pattern matters: 'title' doesn't match longer keys that merely
    // begin with that word.
    for (std::string text; std::getline(lines, text);)
        if (text.find("'device'") == std::string::npos && text.find("'vmg_id'") == std::string::npos &&
            text.find("'provider_id'") == std::string::npos && text.find("'title'") == std::string::npos)
            kept += text + "\n";
    return kept;
}

namespace {

std::map<std::string, std::uint32_t> IsoinfoExtents(const std::filesystem::path& image, bool byPath)
{
    const std::string out = RunCapture("isoinfo -l -i '" + image.string() + "' 2>&1");
    std::map<std::string, std::uint32_t> extents;
    const std::regex heading(R"(^Directory listing of (\S+)\s*$)");
    // Requires a leading dash, so directory entries, which start with d, are passed over. A line
    // holding "[ 281 00]  VIDEO_TS.IFO;1" yields extent 281 and the name without its version,
    // because the lazy name group leaves ;1 to the optional group.
    const std::regex line(R"(^-.*\[\s*(\d+)\s+\d+\]\s+(\S+?)(;1)?\s*$)");
    std::string folder;
    std::istringstream lines(out);
    for (std::string text; std::getline(lines, text);) {
        std::smatch match;
        // A heading applies to the file lines after it, so the folder is remembered: "/VIDEO_TS/"
        // plus "VIDEO_TS.IFO" forms the full path. By bare name, a later equal name overwrites the
        // earlier one.
        if (std::regex_search(text, match, heading))
            folder = match[1].str();
        else if (std::regex_search(text, match, line))
            extents[(byPath ? folder : std::string()) + match[2].str()] =
                static_cast<std::uint32_t>(std::stoul(match[1].str()));
    }
    return extents;
}

} // namespace

std::map<std::string, std::uint32_t> IsoExtents(const std::filesystem::path& image)
{
    return IsoinfoExtents(image, false);
}

std::map<std::string, std::uint32_t> IsoPathExtents(const std::filesystem::path& image)
{
    return IsoinfoExtents(image, true);
}

} // namespace dvdtest
