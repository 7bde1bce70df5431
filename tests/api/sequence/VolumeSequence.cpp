// The model, the generator and the checker of the call-sequence test.
#include "VolumeSequence.h"

#include <udfread/udfread.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include "api/volumes/VolumeTestSupport.h"
#include "platform/Text.h"

namespace seqtest {

namespace {

using voltest::Pattern;
using voltest::ReadFile;
using voltest::RunTool;
using voltest::WriteFile;

// What a call should give: the model's answer. Either means the sound behaviour allows both; the
// model then follows what the volume did.
enum class Expect { Success, Failure, Either };

// The sound behaviours where two forms are allowed: the one place to align the model with what the
// fixes build.
namespace Sound {
// A path with repeated or trailing separators names what POSIX names ("//c" is "/c"); false: every
// call refuses such a path.
constexpr bool kCollapseRepeatedSeparators = true;
// A flush is refused while any file is open for writing (a deleted file's handle writes nothing and
// holds nothing back).
constexpr bool kFlushRefusedWhileWriting = true;
// A handle below a deleted entry fails every read and write; its close may succeed or tell it is
// gone.
constexpr Expect kCloseOfDeletedHandle = Expect::Either;
// A rename whose destination names a direct child of the entry itself ("/a" to "/a/b") only gives
// the entry the new name where it stands (it becomes "/b"); deeper into its own subtree is refused.
constexpr bool kDirectChildRenamesInPlace = true;
// A rename onto an existing entry is refused (nothing is replaced by a rename).
constexpr Expect kRenameOntoExisting = Expect::Failure;
// A rename whose destination folder is missing: refused, or the folders are made.
constexpr Expect kRenameIntoMissingFolder = Expect::Either;
// A file whose bytes are not on the medium yet (from a host file, a stream, a bind, a definition)
// may give a status when read before the next flush; never other bytes.
constexpr bool kReadBeforeFlushMayFail = true;
// A file defined over the volume's own descriptors is accepted; the volume, which must write its
// descriptors there again, may refuse to prepare or flush from then on (-97064 no room; on UDF,
// once the file is deleted again, -97011 for the sectors kept for it) until a flush succeeds.
constexpr Expect kFlushWithDefinitionOverDescriptors = Expect::Either;
// The size and bytes of a file open for writing are checked once its writer is closed.
constexpr bool kCheckFilesWhileWriting = false;
} // namespace Sound

using Path = std::vector<std::string>;

struct Entry
{
    bool folder = false;
    std::string bytes;
    uint64_t size = 0;
    bool known = true;      // DefineFile's bytes are the medium's
    bool sized = true;      // a bound file's image holds its own bytes or the host file's
    bool bound = false;
    bool unwritten = false; // a read before the next flush may give a status instead
    // Where its data lies: the first block and the blocks from there, as the volume answered
    // after the last flush (onMedium), or where the client placed it.
    uint32_t block = 0;
    uint32_t blocks = 0;
    bool onMedium = false;
    bool placed = false;
    bool failing = false;    // its stream fails every read: no flush can write it
    bool mirrored = false;   // a mirror file or the source of one: the two share extents
    // Which file this is, once a mirror reads it; and which file a mirror reads, while the volume
    // links the two (until the next mount, which finds two files sharing extents).
    uint64_t id = 0;
    uint64_t mirrorOf = 0;
    // Once blocks were cut out of it since the last flush: the block on the medium of each of
    // its blocks left (else they run from `block`).
    std::vector<uint32_t> layout;
    // Another name lists its extent (a hard link of the start image): a cut of part of the shared
    // run is refused, a cut of all of it drops it from this name alone.
    bool sharesExtent = false;
    bool madeByBind = false; // no entry was at its path before the bind
    bool boundFlushed = false; // a flush wrote the bound entry
    // A bound entry's own content, which an unbind gives back (none: the bind made the entry).
    std::shared_ptr<const Entry> unboundAs;

    static Entry Folder()
    {
        Entry e;
        e.folder = true;
        return e;
    }
};

// The reference tree: every entry by its path of names, the root as the empty path.
struct Model
{
    std::map<Path, Entry> entries{{Path{}, Entry::Folder()}};

    bool Has(const Path& p) const { return entries.count(p) != 0; }
    bool IsFolder(const Path& p) const
    {
        auto it = entries.find(p);
        return it != entries.end() && it->second.folder;
    }
    static bool Below(const Path& p, const Path& folder)
    {
        return p.size() > folder.size() && std::equal(folder.begin(), folder.end(), p.begin());
    }
    std::vector<Path> Children(const Path& folder) const
    {
        std::vector<Path> out;
        for (const auto& [p, e] : entries)
            if (p.size() == folder.size() + 1 && Below(p, folder))
                out.push_back(p);
        return out;
    }
    // Removes `p` and all below it (the root too: the caller puts an empty one back).
    void RemoveTree(const Path& p)
    {
        for (auto it = entries.begin(); it != entries.end();)
            it = (it->first == p || Below(it->first, p)) ? entries.erase(it) : std::next(it);
    }
    void MoveTree(const Path& from, const Path& to)
    {
        std::map<Path, Entry> moved;
        for (auto it = entries.begin(); it != entries.end();) {
            if (it->first == from || Below(it->first, from)) {
                Path target = to;
                target.insert(target.end(), it->first.begin() + static_cast<long>(from.size()), it->first.end());
                moved[target] = it->second;
                it = entries.erase(it);
            } else {
                ++it;
            }
        }
        entries.insert(moved.begin(), moved.end());
    }
    // The first existing entry on the way to `p` that is a file, or the first missing folder.
    enum class Way { Clear, MissingParent, ThroughFile };
    Way WayTo(const Path& p) const
    {
        for (size_t n = 0; n + 1 <= p.size(); ++n) {
            const Path prefix(p.begin(), p.begin() + static_cast<long>(n));
            auto it = entries.find(prefix);
            if (it == entries.end())
                return Way::MissingParent;
            if (!it->second.folder)
                return Way::ThroughFile;
        }
        return Way::Clear;
    }
    void MakeParents(const Path& p)
    {
        for (size_t n = 1; n < p.size(); ++n)
            entries.emplace(Path(p.begin(), p.begin() + static_cast<long>(n)), Entry::Folder());
    }
};

// How a client's path text names an entry, by the header's rule: a path that holds "/" is split at
// "/" only, else at "\\" too; ":" never separates; a "." or ".." component is refused. The leaf
// rule of the stream and define calls first drops everything up to the first separator (of the
// kind that splits the path).
std::optional<Path> ParsePath(std::string text, bool leafRule)
{
    // Which characters separate is decided on the client's whole path, so that the leaf rule
    // reads "/\\x" as the root's entry "\\x", as every other call does.
    const bool slash = text.find('/') != std::string::npos;
    if (leafRule) {
        const size_t first = text.find_first_of(slash ? "/" : "\\");
        if (first != std::string::npos)
            text = text.substr(first + 1);
    }
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == '/' || (!slash && c == '\\'))
            parts.emplace_back();
        else
            parts.back() += c;
    }
    Path out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].empty()) {
            // A leading separator, and "/" alone, name the root; any other empty name is a repeated
            // or trailing separator.
            const bool rootAlone = parts.size() == 2 && i == 1;
            if (i != 0 && !rootAlone && !Sound::kCollapseRepeatedSeparators)
                return std::nullopt;
            continue;
        }
        if (parts[i] == "." || parts[i] == "..")
            return std::nullopt;
        out.push_back(parts[i]);
    }
    return out;
}

// The path the volume hands out for an entry under separator `sep`: built with "/" where a name on
// it holds the separator.
std::string Display(const Path& p, char sep)
{
    char used = sep;
    for (const std::string& name : p)
        if (name.find(sep) != std::string::npos)
            used = '/';
    if (p.empty())
        return std::string(1, used);
    std::string out;
    for (const std::string& name : p)
        out += used + name;
    return out;
}

std::string Canonical(const Path& p) { return Display(p, '/'); }

// The spellings of a path a run may use; QS_SEQUENCE_DISABLE names the ones to leave out, as it
// names call kinds.
enum Spelling : uint32_t {
    kBackslashes = 1,
    kDoubledSeparator = 2,
    kUtf16 = 8,
    kDotComponent = 1u << 12,
    // Not spellings but the same kind of switch: reads of files not yet flushed are checked;
    // renames into their own subtree or below a file are made; ':' is chosen as the separator.
    kUnwrittenReads = 1u << 24,
    kBadRenames = 1u << 25,
    kColonSeparator = 1u << 26,
    kBelowFiles = 1u << 27, // paths to make whose parent is a file
    kDeadHandles = 1u << 28 // deletes of entries with files open below them
};
uint32_t Spellings()
{
    static const uint32_t allowed = [] {
        uint32_t bits = ~0u;
        const std::pair<const char*, uint32_t> names[] = {{"Backslashes", kBackslashes},
                                                          {"DoubledSeparators", kDoubledSeparator},
                                                          {"Utf16", kUtf16},
                                                          {"DotComponents", kDotComponent},
                                                          {"UnwrittenReads", kUnwrittenReads},
                                                          {"BadRenames", kBadRenames},
                                                          {"ColonSeparator", kColonSeparator},
                                                          {"BelowFiles", kBelowFiles},
                                                          {"DeadHandles", kDeadHandles}};
        if (const char* off = std::getenv("QS_SEQUENCE_DISABLE"))
            for (const auto& [name, bit] : names)
                if (std::strstr(off, name) != nullptr)
                    bits &= ~bit;
        return bits;
    }();
    return allowed;
}

// A path spelled as a client may spell it, by the style bits: "\\" separators where no name holds
// one, one separator doubled, a "." component.
std::string Spell(const Path& p, uint32_t style)
{
    bool back = (style & Spellings() & kBackslashes) != 0;
    for (const std::string& name : p)
        if (name.find('\\') != std::string::npos)
            back = false;
    const char sep = back ? '\\' : '/';
    std::string out;
    if (p.empty())
        out = std::string(1, sep);
    std::vector<size_t> seps;
    for (const std::string& name : p) {
        seps.push_back(out.size());
        out += sep + name;
    }
    // Each insertion lands at a separator of the plain spelling; the later place is filled first, so
    // that the earlier insertion moves no place still to come (else it would cut into a name).
    std::vector<std::pair<size_t, std::string>> inserts;
    // Rarer than the other spellings, so that a fault of its own leaves room for the others.
    if ((style & Spellings() & kDoubledSeparator) != 0 && (style >> 4) % 4 == 0 && !seps.empty())
        inserts.emplace_back(seps[(style >> 8) % seps.size()], std::string(1, sep));
    if ((Spellings() & kDotComponent) != 0 && (style >> 12) % 16 == 0 && !seps.empty())
        inserts.emplace_back(seps[(style >> 16) % seps.size()],
                             std::string(1, sep) + ((style >> 20) % 2 ? "." : ".."));
    std::stable_sort(inserts.begin(), inserts.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [at, text] : inserts)
        out.insert(at, text);
    return out;
}

std::u16string ToUtf16(const std::string& text)
{
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        uint32_t code = c;
        size_t extra = 0;
        if (c >= 0xF0) {
            code = c & 0x07;
            extra = 3;
        } else if (c >= 0xE0) {
            code = c & 0x0F;
            extra = 2;
        } else if (c >= 0xC0) {
            code = c & 0x1F;
            extra = 1;
        }
        for (size_t k = 1; k <= extra && i + k < text.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += extra + 1;
        if (code >= 0x10000) {
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
    }
    return out;
}

// A text argument in UTF-8 or UTF-16 that lives as long as it.
struct Text
{
    Text(const std::string& text, bool wide) : narrow(text), utf16(ToUtf16(text))
    {
        record.type = wide ? QS_StringType_Utf16 : QS_StringType_Utf8;
        record.size = wide ? utf16.size() : narrow.size();
        record.buffer = wide ? static_cast<void*>(utf16.data()) : static_cast<void*>(narrow.data());
    }
    Text(const Text&) = delete;
    std::string narrow;
    std::u16string utf16;
    QS_String record{};
};

// Names that have broken paths before: separators of the other style, dots, spaces, non-ASCII.
const std::vector<std::string> kNames = {"a", "b c", "x.", "..x", "d..", " lead", "trail ", "é", "日本語", "n.txt",
                                         "a\\b", "\\x", "y\\", "k", "m.n.o", "Zz"};

const char* const kKindNames[] = {
#define QS_SEQUENCE_KIND_NAME(name, weight) #name,
    QS_SEQUENCE_CALL_KINDS(QS_SEQUENCE_KIND_NAME)
#undef QS_SEQUENCE_KIND_NAME
};
const unsigned kKindWeights[] = {
#define QS_SEQUENCE_KIND_WEIGHT(name, weight) weight,
    QS_SEQUENCE_CALL_KINDS(QS_SEQUENCE_KIND_WEIGHT)
#undef QS_SEQUENCE_KIND_WEIGHT
};

// The weights after QS_SEQUENCE_DISABLE.
std::set<std::string> NameList(const char* text)
{
    std::set<std::string> names;
    std::stringstream list(text != nullptr ? text : "");
    std::string name;
    while (std::getline(list, name, ','))
        if (!name.empty())
            names.insert(name);
    return names;
}

std::vector<unsigned> Weights()
{
    std::vector<unsigned> weights(std::begin(kKindWeights), std::end(kKindWeights));
    for (size_t k = 0; k < weights.size(); ++k)
        if (!SwitchOn(kKindNames[k]))
            weights[k] = 0;
    return weights;
}

bool Enabled(Kind kind) { return Weights()[static_cast<size_t>(kind)] != 0; }


uint32_t FileSystemsOf(Tree tree)
{
    switch (tree) {
    case Tree::Joliet:
        return 0x22;
    case Tree::Udf201:
        return 0x8000;
    case Tree::Bridge:
        return 0x8022;
    }
    return 0x22;
}

bool HasIso(Tree tree) { return tree != Tree::Udf201; }

bool IsEdgeStart(Start start) { return start >= Start::OverPartSectors && start < Start::Count; }
bool HasUdf(Tree tree) { return tree != Tree::Joliet; }

// Where each file of a flushed image lies, read from the image itself (not asked of the volume):
// for every file by its path of names, the block on the medium of each of its blocks in turn. A
// block the reader cannot place (data held in a UDF file entry) is left out.
using Layouts = std::map<Path, std::vector<uint32_t>>;

// The Joliet tree of an ISO 9660 image, walked through its directory records; a file of several
// extents (records flagged as continued) takes them in order.
class JolietLayouts
{
public:
    explicit JolietLayouts(const fs::path& image) : in(image, std::ios::binary)
    {
        std::error_code error;
        sectors = fs::file_size(image, error) / 2048;
        if (error)
            sectors = 0;
    }

    Layouts Read()
    {
        Layouts out;
        std::string sector;
        for (uint64_t at = 16; at < 16 + 64 && ReadSector(at, sector); ++at) {
            const auto type = static_cast<unsigned char>(sector[0]);
            if (type == 255 || sector.compare(1, 5, "CD001") != 0)
                break;
            // A supplementary descriptor with a UCS-2 escape sequence is the Joliet one.
            if (type == 2 && sector[88] == '%' && sector[89] == '/' &&
                (sector[90] == '@' || sector[90] == 'C' || sector[90] == 'E')) {
                Walk(Le32(sector, 156 + 2), Le32(sector, 156 + 10), Path{}, out, 0);
                break;
            }
        }
        return out;
    }

private:
    static uint32_t Le32(const std::string& s, size_t at)
    {
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k)
            v |= uint32_t{static_cast<unsigned char>(s[at + k])} << (8 * k);
        return v;
    }

    bool ReadSector(uint64_t lba, std::string& sector)
    {
        if (lba >= sectors)
            return false;
        sector.assign(2048, '\0');
        in.seekg(static_cast<std::streamoff>(lba * 2048));
        return static_cast<bool>(in.read(sector.data(), 2048));
    }

    // A Joliet name in UTF-8, without its version (";1").
    static std::string Name(const std::string& ucs2)
    {
        std::u16string units;
        for (size_t i = 0; i + 1 < ucs2.size(); i += 2)
            units += static_cast<char16_t>((static_cast<unsigned char>(ucs2[i]) << 8) |
                                           static_cast<unsigned char>(ucs2[i + 1]));
        std::string out;
        if (!platform::Utf16ToUtf8(units, out))
            out = "<a name that is not UTF-16>";
        const size_t semi = out.rfind(';');
        if (semi != std::string::npos && semi + 1 < out.size() &&
            out.find_first_not_of("0123456789", semi + 1) == std::string::npos)
            out.erase(semi);
        return out;
    }

    void Walk(uint32_t extent, uint32_t length, const Path& at, Layouts& out, int depth)
    {
        if (depth > 32 || !visited.insert(extent).second)
            return;
        std::string sector;
        std::string continued; // the name of a file whose next record goes on with it
        for (uint32_t k = 0; k < (uint64_t{length} + 2047) / 2048; ++k) {
            if (!ReadSector(uint64_t{extent} + k, sector))
                return;
            for (size_t pos = 0; pos + 34 <= 2048;) {
                const auto size = static_cast<unsigned char>(sector[pos]);
                if (size == 0)
                    break;
                if (size < 34 || pos + size > 2048)
                    return;
                const auto nameLength = static_cast<unsigned char>(sector[pos + 32]);
                const auto flags = static_cast<unsigned char>(sector[pos + 25]);
                const uint32_t first = Le32(sector, pos + 2);
                const uint32_t bytes = Le32(sector, pos + 10);
                const std::string raw = sector.substr(pos + 33, std::min<size_t>(nameLength, size - 33));
                pos += size;
                if (raw.size() == 1 && (raw[0] == '\0' || raw[0] == '\1'))
                    continue;
                Path p = at;
                p.push_back(Name(raw));
                if ((flags & 0x02) != 0) {
                    Walk(first, bytes, p, out, depth + 1);
                    continue;
                }
                std::vector<uint32_t>& blocks = out[p];
                if (continued != p.back())
                    blocks.clear();
                for (uint32_t b = 0; b < (uint64_t{bytes} + 2047) / 2048; ++b)
                    blocks.push_back(first + b);
                continued = (flags & 0x80) != 0 ? p.back() : std::string();
            }
        }
    }

    std::ifstream in;
    uint64_t sectors = 0;
    std::set<uint32_t> visited;
};

// Every entry below a UDF folder, by its path: a folder with no file, a file open (or null where
// libudfread cannot open it).
void ForEachUdfEntry(UDFDIR* dir, const Path& at, int depth,
                     const std::function<void(const Path&, bool folder, UDFFILE* file)>& visit)
{
    if (depth > 32)
        return;
    udfread_dirent entry;
    while (udfread_readdir(dir, &entry) != nullptr) {
        const std::string name = entry.d_name;
        if (name == "." || name == "..")
            continue;
        Path p = at;
        p.push_back(name);
        if (entry.d_type == UDF_DT_DIR) {
            visit(p, true, nullptr);
            if (UDFDIR* inner = udfread_opendir_at(dir, name.c_str())) {
                ForEachUdfEntry(inner, p, depth + 1, visit);
                udfread_closedir(inner);
            }
        } else {
            UDFFILE* file = udfread_file_openat(dir, name.c_str());
            visit(p, false, file);
            if (file != nullptr)
                udfread_file_close(file);
        }
    }
}

// The UDF tree of an image, by libudfread.
Layouts UdfLayouts(const fs::path& image)
{
    Layouts out;
    udfread* udf = udfread_init();
    if (udf == nullptr)
        return out;
    if (udfread_open(udf, image.string().c_str()) >= 0)
        if (UDFDIR* root = udfread_opendir(udf, "/")) {
            ForEachUdfEntry(root, Path{}, 0, [&](const Path& p, bool folder, UDFFILE* file) {
                if (folder || file == nullptr)
                    return;
                const int64_t size = udfread_file_size(file);
                std::vector<uint32_t>& blocks = out[p];
                for (uint64_t b = 0; size > 0 && b < (static_cast<uint64_t>(size) + 2047) / 2048; ++b)
                    if (const uint32_t lba = udfread_file_lba(file, static_cast<uint32_t>(b)); lba != 0)
                        blocks.push_back(lba);
            });
            udfread_closedir(root);
        }
    udfread_close(udf);
    return out;
}

struct HostFile
{
    fs::path path;
    std::string bytes;
};

struct Handle
{
    QS_File file{0};
    Path path;
    bool write = false;
    uint64_t position = 0;
    bool dead = false;
    bool openedUnwritten = false; // opened on a file whose bytes were not flushed yet
    unsigned id = 0;
};

struct StreamSource
{
    std::string bytes;
    bool fail = false; // every read fails, as a source that lost its data
};

// The status a failing stream gives for every read.
constexpr int32_t kStreamFailure = -97071;

int32_t FeedStream(uint64_t position, void* buffer, uint32_t length, int32_t* bytesRead, void* context)
{
    const auto& source = *static_cast<const StreamSource*>(context);
    if (source.fail) {
        *bytesRead = 0;
        return kStreamFailure;
    }
    const uint64_t start = std::min<uint64_t>(position, source.bytes.size());
    const uint64_t count = std::min<uint64_t>(length, source.bytes.size() - start);
    std::memcpy(buffer, source.bytes.data() + start, count);
    *bytesRead = static_cast<int32_t>(count);
    return 0;
}

// A flush's progress callback that cancels at its report `at`.
struct CancelAt
{
    unsigned at;
    std::atomic<unsigned> seen{0};
};

int32_t CancelProgress(uint32_t*, uint32_t, void*, void* context)
{
    auto& cancel = *static_cast<CancelAt*>(context);
    return ++cancel.seen >= cancel.at ? QS_StorageError_CancelledByUser : 0;
}

const char* ExpectName(Expect e)
{
    return e == Expect::Success ? "success" : e == Expect::Failure ? "failure" : "either";
}

// A check that failed: what disagreed, and how.
struct Mismatch
{
    std::string what;
    std::string detail;
};

class Runner
{
public:
    explicit Runner(const Options& options) : options(options) {}

    Outcome Go(const std::vector<Call>& calls)
    {
        Outcome outcome;
        MakeHostFiles();
        const uint32_t accessChoices[] = {0x4, 0x4, 0x8, 0x2};
        access = calls.empty() ? 0x4 : accessChoices[calls.front().d % 4];
        if (std::optional<std::string> failed = MakeStart()) {
            outcome.passed = false;
            outcome.signature = "setup";
            outcome.message = *failed;
            outcome.trace = trace;
            return outcome;
        }
        for (size_t i = 0; i < calls.size(); ++i) {
            refused = false;
            std::optional<Mismatch> found = Apply(calls[i]);
            // A call that was refused changed nothing: not the tree, not its bytes (the check
            // below), not the files open on it.
            if (!found && refused)
                found = ChangedBy();
            if (!found)
                found = CheckVolume(volume, model, separator, "volume", Writing());
            if (found) {
                outcome.passed = false;
                outcome.failedCall = i;
                outcome.signature = std::string(KindName(calls[i].kind)) + ":" + found->what;
                outcome.message = found->what + ": " + found->detail;
                break;
            }
        }
        if (volume.handle != 0)
            QS_Volume_Close(&volume);
        outcome.trace = trace;
        return outcome;
    }

private:
    // The volume the first call finds: a new one (over an image file at its edges, maybe), or an
    // image made here and mounted with the run's access. A start whose tool is missing is a new
    // volume.
    std::optional<std::string> MakeStart()
    {
        Start start = options.start;
        const fs::path& image = imageFile;
        const bool udf = HasUdf(options.tree);
        if (start == Start::Xorriso && (udf || !ToolInstalled("xorriso")))
            start = Start::Genisoimage;
        if (start == Start::Genisoimage && !ToolInstalled("genisoimage"))
            start = Start::OwnSharedExtent;
        uint32_t fileSystems = FileSystemsOf(options.tree);
        Text label("SEQUENCE", false);
        uint32_t bits = 0xFFFFFFFF;
        if (start == Start::Empty || IsEdgeStart(start)) {
            // Whatever the file held before, a new volume is written over it whole.
            const std::pair<Start, size_t> before[] = {
                {Start::OverPartSectors, 1000}, {Start::OverPartSectorsMiB, 1049576}, {Start::OverZeroBytes, 0}};
            for (const auto& [edge, size] : before)
                if (start == edge) {
                    WriteFile(image, Pattern(size, 64));
                    Note("start: an image file of " + std::to_string(size) + " bytes");
                }
            // The same file, named with a doubled separator.
            const fs::path opened = start == Start::DoubledSeparatorPath
                                        ? fs::path(options.folder.string() + "/" + "/" + image.filename().string())
                                        : image;
            if (start == Start::DoubledSeparatorPath)
                Note("start: the image named " + opened.string());
            device = &options.openDevice(opened);
            volume = QS_Volume{0};
            if (QS_StorageDevice_OpenVolume(device, &bits, nullptr, nullptr, &volume) != 0 ||
                QS_Volume_Create(&volume, &fileSystems, &label.record, &access, nullptr, nullptr) != 0)
                return "the volume could not be created";
            Note(std::string("QS_Volume_Create(") + TreeName(options.tree) + ", access " + std::to_string(access) +
                 ")");
            return std::nullopt;
        }
        // Two names of one extent, a folder with a file of its own, and a file of another size.
        const std::string shared = Pattern(6000, 61);
        const std::string inner = Pattern(100, 62);
        const std::string other = Pattern(2048, 63);
        if (start == Start::OwnSharedExtent) {
            // The volume's own image: a flushed file and a definition over its extent, flushed.
            QS_StorageDevice& maker = options.openDevice(image);
            QS_Volume made{0};
            uint32_t makeAccess = 0x4;
            if (QS_StorageDevice_OpenVolume(&maker, &bits, nullptr, nullptr, &made) != 0 ||
                QS_Volume_Create(&made, &fileSystems, &label.record, &makeAccess, nullptr, nullptr) != 0)
                return "the start volume could not be created";
            sources.push_back(std::make_unique<StreamSource>(StreamSource{shared}));
            sources.push_back(std::make_unique<StreamSource>(StreamSource{inner}));
            sources.push_back(std::make_unique<StreamSource>(StreamSource{other}));
            Text a("/a.bin", false), c("/sub/c.txt", false), o("/other.bin", false), b("/b.bin", false);
            uint64_t sizes[] = {shared.size(), inner.size(), other.size()};
            uint32_t flags = QS_Create_MakeParents;
            uint16_t folder = QS_EntryType_Folder;
            Text sub("/sub", false);
            uint32_t mode = 1, flushFlags = 0, none = 0;
            int32_t status = QS_Volume_CreateFileFromStream(&made, &a.record, &sizes[0], FeedStream,
                                                            sources[0].get(), &none);
            if (status == 0)
                status = QS_Volume_CreateEntry(&made, &sub.record, &folder, &flags);
            if (status == 0)
                status = QS_Volume_CreateFileFromStream(&made, &c.record, &sizes[1], FeedStream, sources[1].get(),
                                                        &none);
            if (status == 0)
                status = QS_Volume_CreateFileFromStream(&made, &o.record, &sizes[2], FeedStream, sources[2].get(),
                                                        &none);
            if (status == 0)
                status = QS_Volume_Flush(&made, nullptr, nullptr, &mode, &flushFlags);
            uint32_t block = 0;
            if (status == 0)
                status = FirstBlockOf(made, "/a.bin", block);
            if (status == 0)
                status = QS_Volume_DefineFile(&made, &b.record, shared.size(), block);
            if (status == 0)
                status = QS_Volume_Flush(&made, nullptr, nullptr, &mode, &flushFlags);
            QS_Volume_Close(&made);
            if (status != 0)
                return "the start image with two definitions over one extent could not be made: " +
                       std::to_string(status);
            Note("start: the volume's own image of /a.bin, /sub/c.txt, /other.bin and /b.bin defined over /a.bin's "
                 "block " + std::to_string(block));
        } else {
            const fs::path peer = options.folder / "peer";
            fs::create_directories(peer / "sub");
            WriteFile(peer / "a.bin", shared);
            fs::create_hard_link(peer / "a.bin", peer / "b.bin");
            WriteFile(peer / "sub" / "c.txt", inner);
            WriteFile(peer / "other.bin", other);
            std::string command =
                start == Start::Xorriso
                    ? "xorriso -abort_on FAILURE -hardlinks on -joliet on -rockridge on -outdev '" + image.string() +
                          "' -map '" + peer.string() + "' / -commit"
                    : std::string("genisoimage -quiet -J -R -cache-inodes ") + (udf ? "-udf " : "") + "-o '" +
                          image.string() + "' '" + peer.string() + "'";
            int status = 0;
            const std::string output = RunTool(command + " 2>&1", &status);
            if (status != 0)
                return "the peer image could not be made: " + output.substr(0, 500);
            Note("start: " + command);
            // genisoimage's UDF image holds ISO 9660 and Joliet trees too: a bridge.
            peerImage = true;
        }
        device = &options.openDevice(image);
        volume = QS_Volume{0};
        int32_t status = QS_StorageDevice_OpenVolume(device, &bits, nullptr, nullptr, &volume);
        if (status == 0)
            status = QS_Volume_Mount(&volume, &access, nullptr, nullptr);
        Note("QS_StorageDevice_OpenVolume(), QS_Volume_Mount(access " + std::to_string(access) + ") -> " +
             std::to_string(status));
        if (status != 0)
            return "the start image does not mount: " + std::to_string(status);
        auto file = [](const std::string& bytes) {
            Entry e;
            e.bytes = bytes;
            e.size = bytes.size();
            return e;
        };
        model.entries[{"a.bin"}] = file(shared);
        model.entries[{"b.bin"}] = file(shared);
        model.entries[{"a.bin"}].sharesExtent = model.entries[{"b.bin"}].sharesExtent = true;
        model.entries[{"sub"}] = Entry::Folder();
        model.entries[{"sub", "c.txt"}] = file(inner);
        model.entries[{"other.bin"}] = file(other);
        flushed = model;
        haveFlush = true;
        RecordBlocks();
        return std::nullopt;
    }

    static bool ToolInstalled(const char* tool)
    {
        int status = 0;
        RunTool(std::string("command -v ") + tool + " >/dev/null 2>&1", &status);
        return status == 0;
    }

    static int32_t FirstBlockOf(QS_Volume& v, const std::string& path, uint32_t& block)
    {
        Text text(path, false);
        uint32_t id = QS_FileProperty_FirstBlock;
        uint32_t length = 0;
        block = 0;
        return QS_Volume_GetEntryProperty(&v, &text.record, &id, sizeof block, &block, &length, 0, 0, nullptr,
                                          nullptr);
    }

    static std::string FirstOf(const std::vector<uint32_t>& layout)
    {
        return layout.empty() ? std::string("none") : std::to_string(layout.front());
    }

    // After a flush or at the start: where each file's data lies, read from the image by the
    // tree's own reader (libudfread for UDF and the bridge, the Joliet directory records else), so
    // that a file laid in several runs owns each of them and nothing else. A file placed at a block
    // must lie there, by the volume's answer and the image's.
    std::optional<Mismatch> RecordBlocks()
    {
        const Layouts found = HasUdf(options.tree) ? UdfLayouts(imageFile) : JolietLayouts(imageFile).Read();
        const Layouts iso =
            HasUdf(options.tree) && HasIso(options.tree) ? JolietLayouts(imageFile).Read() : Layouts{};
        for (auto& [p, e] : model.entries) {
            if (e.folder)
                continue;
            // A bound or empty placed file keeps its place in the model: what the volume tells of
            // it then is the host file's, or nothing.
            if (e.placed && (e.bound || e.size == 0))
                continue;
            uint32_t block = 0;
            const int32_t status = FirstBlockOf(volume, Canonical(p), block);
            if (e.placed && e.size > 0 && (status != 0 || block != e.block))
                return Mismatch{"placement", Canonical(p) + " was placed at block " + std::to_string(e.block) +
                                                 " and lies at " + std::to_string(block) + " (status " +
                                                 std::to_string(status) + ")"};
            // A file of a size the model does not know (a bound file's image, once mounted) takes
            // the blocks of the size the volume tells.
            uint64_t size = e.size;
            if (!e.sized && !e.bound) {
                Text text(Canonical(p), false);
                uint16_t type = 0;
                if (QS_Volume_GetEntryInfo(&volume, &text.record, &type, &size) != 0)
                    size = 0;
            }
            e.blocks = static_cast<uint32_t>((size + 2047) / 2048);
            // A bound file's blocks hold its own content, not the host file's: of the entry it was
            // bound over, or (made by the bind) of a length the model does not know.
            if (e.bound && e.unboundAs)
                e.blocks = static_cast<uint32_t>((e.unboundAs->size + 2047) / 2048);
            e.layout.clear();
            const auto it = found.find(p);
            if (it != found.end()) {
                e.layout = it->second;
            } else if (status == 0 && e.blocks > 0 && block != 0) {
                // Not in the image's tree (the byte checks tell why): where the volume says.
                Note("  (" + Canonical(p) + " is not in the image's tree; the volume places it at block " +
                     std::to_string(block) + ")");
                for (uint32_t k = 0; k < e.blocks; ++k)
                    e.layout.push_back(block + k);
            }
            // A bridge's two trees name the same data.
            const auto other = iso.find(p);
            if (other != iso.end() && it != found.end() && other->second != it->second)
                return Mismatch{"bridge layout", Canonical(p) + " lies at block " + FirstOf(other->second) +
                                                     " in the Joliet tree and at " + FirstOf(it->second) +
                                                     " in the UDF tree, or in other runs"};
            if (e.placed && e.size > 0 && (e.layout.empty() || e.layout.front() != e.block))
                return Mismatch{"placement", Canonical(p) + " was placed at block " + std::to_string(e.block) +
                                                 " and the image lays it at " + FirstOf(e.layout)};
            e.onMedium = !e.layout.empty() && !(e.bound && !e.unboundAs);
            e.block = e.onMedium ? e.layout.front() : 0;
            if (!e.onMedium)
                e.layout.clear();
        }
        kept.clear();
        cutKept.clear();
        return std::nullopt;
    }

    // What a refused call changed among the open files (the caller then checks the listing and
    // the bytes against the model, which a refused call leaves as it was): each reader still
    // answers, at the place it stood.
    std::optional<Mismatch> ChangedBy()
    {
        for (const Handle& h : handles) {
            if (h.dead || h.write)
                continue;
            uint32_t id = QS_FileProperty_Position;
            uint64_t position = 0;
            uint32_t length = 0;
            QS_File file = h.file;
            const int32_t status = QS_File_GetProperty(&file, &id, sizeof position, &position, &length, 0, 0,
                                                       nullptr, nullptr);
            if (status != 0)
                return Mismatch{"refused call", "after a refused call handle " + std::to_string(h.id) + " (" +
                                                    Canonical(h.path) + ") gives " + std::to_string(status)};
            // Seeking past the end may leave the position at the end (the model does not say).
            const Entry* e = model.Has(h.path) ? &model.entries.at(h.path) : nullptr;
            if (e != nullptr && e->sized && h.position <= e->size && position != h.position)
                return Mismatch{"refused call", "after a refused call handle " + std::to_string(h.id) + " (" +
                                                    Canonical(h.path) + ") stands at " + std::to_string(position) +
                                                    ", the model " + std::to_string(h.position)};
        }
        return std::nullopt;
    }

    void MakeHostFiles()
    {
        const fs::path host = options.folder / "host";
        const std::vector<std::pair<std::string, size_t>> files = {
            {"empty", 0}, {"one", 1}, {"HOST", 4}, {"hundred", 100}, {"block", 2048}, {"five k", 5000}};
        uint32_t seed = 100;
        for (const auto& [name, size] : files) {
            HostFile file{host / name, name == "HOST" ? std::string("HOST") : Pattern(size, seed++)};
            WriteFile(file.path, file.bytes);
            hostFiles.push_back(file);
        }
        // Folders whose names hold what a Linux name may.
        const std::vector<std::vector<std::string>> folders = {
            {"plain.txt", "a\\b", "sub dir/é.txt", "x."}, {"日本", "deep/er/f", "two\\\\slashes"}};
        for (size_t f = 0; f < folders.size(); ++f) {
            const fs::path top = host / ("folder" + std::to_string(f));
            fs::create_directories(top);
            for (const std::string& relative : folders[f])
            {
                WriteFile(top / relative, Pattern(50 + 700 * (seed % 5), seed));
                ++seed;
            }
            hostFolders.push_back(top);
        }
    }

    // The model of a host folder added at `at`.
    void AddHostTree(const fs::path& host, const Path& at)
    {
        model.entries[at] = Entry::Folder();
        for (const auto& item : fs::directory_iterator(host)) {
            Path child = at;
            child.push_back(item.path().filename().string());
            if (item.is_directory()) {
                AddHostTree(item.path(), child);
            } else {
                Entry e;
                e.bytes = ReadFile(item.path());
                e.size = e.bytes.size();
                e.unwritten = Sound::kReadBeforeFlushMayFail;
                model.entries[child] = e;
            }
        }
    }

    std::vector<Path> Existing(bool files, bool folders, bool root) const
    {
        std::vector<Path> out;
        for (const auto& [p, e] : model.entries)
            if ((p.empty() ? root : true) && ((e.folder && folders) || (!e.folder && files)))
                out.push_back(p);
        return out;
    }

    // An existing entry chosen by `choice`, or the root when there is none of the kind.
    Path PickExisting(uint32_t choice, bool files, bool folders, bool root = false) const
    {
        const std::vector<Path> all = Existing(files, folders, root);
        return all.empty() ? Path{} : all[choice % all.size()];
    }

    // A path to make: a name from the pool in an existing folder (at times a file, or a folder
    // that is missing).
    Path PickNew(uint32_t a, uint32_t b) const
    {
        Path p = PickExisting(a, (Spellings() & kBelowFiles) != 0 && (b >> 12) % 8 == 0, true, true);
        if ((b >> 16) % 8 == 0)
            p.push_back("new");
        p.push_back(kNames[b % kNames.size()]);
        return p;
    }

    bool HasHandleAt(const Path& p, bool below) const
    {
        for (const Handle& h : handles)
            if (!h.dead && (h.path == p || (below && Model::Below(h.path, p))))
                return true;
        return false;
    }

    // Mirror files and their sources share extents: what would change them is left out unless
    // the switch asks for it.
    bool Frozen(const std::optional<Path>& p) const
    {
        if (!p || SwitchOn("MirrorSourceChanges"))
            return false;
        for (const auto& [q, e] : model.entries)
            if (e.mirrored && (q == *p || Model::Below(q, *p)))
                return true;
        return false;
    }

    // A mirror or the source of one, with or without the switch: what writing into it or cutting
    // it does to the other is not said, so neither is made.
    bool SharesWithMirror(const std::optional<Path>& p) const
    {
        if (!p || !model.Has(*p))
            return false;
        const Entry& e = model.entries.at(*p);
        if (e.mirrored)
            return true;
        // A mirror of the other name of a shared run cuts that run where its range ends: each
        // piece is then an extent of its own, which a cut may take whole.
        if (e.sharesExtent)
            for (const auto& [q, other] : model.entries)
                if (q != *p && other.sharesExtent && other.mirrored)
                    return true;
        return false;
    }

    // A mirror outside `p`'s subtree reads a file in it: deleting or replacing `p` is refused.
    bool ReadByMirror(const std::optional<Path>& p) const
    {
        if (!p)
            return false;
        std::set<uint64_t> inside;
        for (const auto& [q, e] : model.entries)
            if (e.id != 0 && (q == *p || Model::Below(q, *p)))
                inside.insert(e.id);
        for (const auto& [q, e] : model.entries)
            if (e.mirrorOf != 0 && inside.count(e.mirrorOf) != 0 && q != *p && !Model::Below(q, *p))
                return true;
        return false;
    }

    // A handle left on a deleted entry at the path: a bind or unbind there may be refused while
    // it is open.
    bool HasDeadHandleAt(const std::optional<Path>& p) const
    {
        for (const Handle& h : handles)
            if (h.dead && p && h.path == *p)
                return true;
        return false;
    }

    std::set<Path> Writing() const
    {
        std::set<Path> out;
        for (const Handle& h : handles)
            if (!h.dead && h.write)
                out.insert(h.path);
        return out;
    }

    bool WritersOpen() const
    {
        for (const Handle& h : handles)
            if (!h.dead && h.write)
                return true;
        return false;
    }

    bool ReadOnly() const { return (access & 0x1) != 0; }

    // A file whose stream fails is in the tree: no flush can write the volume.
    bool AnyFailing() const
    {
        for (const auto& [p, e] : model.entries)
            if (e.failing)
                return true;
        return false;
    }

    bool DefinedOverDescriptors() const { return definedOverDescriptors; }

    // Compares a status with the model's answer; the trace gets the call.
    std::optional<Mismatch> Judge(const std::string& call, int32_t status, Expect expect)
    {
        Note(call + " -> " + std::to_string(status) + " (model: " + ExpectName(expect) + ")");
        if (status != 0)
            refused = true;
        if (expect == Expect::Success && status != 0)
            return Mismatch{"refused", call + " gave " + std::to_string(status) + ", the model expects success"};
        if (expect == Expect::Failure && status == 0)
            return Mismatch{"accepted", call + " gave 0, the model expects a refusal"};
        return std::nullopt;
    }

    static Expect Refuse(bool refused, Expect otherwise) { return refused ? Expect::Failure : otherwise; }

    // The handles below a deleted entry are dead.
    void KillBelow(const Path& p)
    {
        for (Handle& h : handles)
            if (h.path == p || Model::Below(h.path, p))
                h.dead = true;
    }

    void MoveHandles(const Path& from, const Path& to)
    {
        for (Handle& h : handles)
            if (!h.dead && (h.path == from || Model::Below(h.path, from))) {
                Path moved = to;
                moved.insert(moved.end(), h.path.begin() + static_cast<long>(from.size()), h.path.end());
                h.path = moved;
            }
    }

    // The answer for making an entry at `target` (nullopt: the path is refused).
    Expect ExpectCreate(const std::optional<Path>& target, bool makeParents, bool replace)
    {
        if (!target || ReadOnly() || target->empty())
            return Expect::Failure;
        if (model.Has(*target))
            return replace && !model.IsFolder(*target) ? Expect::Success : Expect::Failure;
        switch (model.WayTo(*target)) {
        case Model::Way::ThroughFile:
            return Expect::Failure;
        case Model::Way::MissingParent:
            return makeParents ? Expect::Success : Expect::Failure;
        case Model::Way::Clear:
            break;
        }
        return Expect::Success;
    }

    // The runs of blocks a flushed file's data takes on the medium: first block and count.
    static std::vector<std::pair<uint32_t, uint32_t>> MediumRuns(const Entry& e)
    {
        std::vector<std::pair<uint32_t, uint32_t>> runs;
        if (!e.onMedium)
            return runs;
        for (uint32_t b : e.layout)
            if (!runs.empty() && runs.back().first + runs.back().second == b)
                ++runs.back().second;
            else
                runs.emplace_back(b, 1);
        return runs;
    }

    // Removes an entry and all below it; the flushed image keeps the blocks of their data until
    // the next flush.
    void RemoveKeeping(const Path& p)
    {
        for (const auto& [q, e] : model.entries)
            if (q == p || Model::Below(q, p))
                for (const auto& run : MediumRuns(e))
                    kept.push_back(run);
        model.RemoveTree(p);
    }

    void Place(const Path& target, const Entry& entry)
    {
        RemoveKeeping(target);
        model.MakeParents(target);
        model.entries[target] = entry;
    }

    std::optional<Mismatch> Apply(const Call& call)
    {
        const bool wide = (call.c & Spellings() & kUtf16) != 0;
        switch (call.kind) {
        case Kind::CreateFolder:
        case Kind::CreateFile: {
            const Path target = PickNew(call.a, call.b);
            const std::string text = Spell(target, call.c);
            const std::optional<Path> parsed = ParsePath(text, false);
            uint32_t flags = call.d % 4;
            if (parsed && model.Has(*parsed) &&
                (model.IsFolder(*parsed) || HasHandleAt(*parsed, true) || Frozen(parsed)))
                flags &= ~QS_Create_Replace;
            uint16_t type = call.kind == Kind::CreateFolder ? QS_EntryType_Folder : QS_EntryType_File;
            const Expect expect = Refuse((flags & QS_Create_Replace) && ReadByMirror(parsed),
                                         ExpectCreate(parsed, flags & 1, flags & 2));
            Text path(text, wide);
            const int32_t status = QS_Volume_CreateEntry(&volume, &path.record, &type, &flags);
            auto bad = Judge(Describe("CreateEntry", text, wide) + ", " + (type == 2 ? "folder" : "file") +
                                 ", flags " + std::to_string(flags) + ")",
                             status, expect);
            if (!bad && status == 0)
                Place(*parsed, (type == QS_EntryType_Folder ? Entry::Folder() : Entry{}));
            return bad;
        }
        case Kind::AddHostFile:
        case Kind::Bind: {
            const bool bind = call.kind == Kind::Bind;
            const HostFile& host = hostFiles[call.d % hostFiles.size()];
            Path target = (call.a % 2 == 0) ? PickExisting(call.b, true, false) : PickNew(call.a, call.b);
            if (target.empty())
                target = PickNew(call.a, call.b);
            const std::string text = Spell(target, call.c);
            const std::optional<Path> parsed = ParsePath(text, false);
            uint32_t flags = (call.d >> 8) % 4;
            if (parsed && HasHandleAt(*parsed, true)) {
                if (!bind)
                    return std::nullopt;
            }
            if (bind && ReadOnly() && !SwitchOn("ReadOnlyRefusals"))
                return std::nullopt;
            if (Frozen(parsed) || (bind && (HasDeadHandleAt(parsed) || SharesWithMirror(parsed))))
                return std::nullopt;
            Expect expect;
            if (bind) {
                if (!parsed || parsed->empty() || model.IsFolder(*parsed) || HasHandleAt(*parsed, false) || ReadOnly())
                    expect = Expect::Failure;
                else if (model.Has(*parsed))
                    // A file placed at its block may keep its place and refuse a host file.
                    expect = model.entries.at(*parsed).placed ? Expect::Either : Expect::Success;
                else
                    expect = model.WayTo(*parsed) == Model::Way::ThroughFile ? Expect::Failure
                             : model.WayTo(*parsed) == Model::Way::MissingParent ? Expect::Either
                                                                                   : Expect::Success;
            } else {
                expect = Refuse((flags & QS_Create_Replace) && ReadByMirror(parsed),
                                ExpectCreate(parsed, flags & 1, flags & 2));
            }
            Text path(text, wide);
            const std::string hostText = host.path.string();
            Text hostPath(hostText, false);
            const int32_t status = bind ? QS_Volume_BindFileToPath(&volume, &path.record, &hostPath.record, nullptr)
                                        : QS_Volume_CreateEntryFromHD(&volume, &path.record, &hostPath.record, &flags);
            auto bad = Judge(Describe(bind ? "BindFileToPath" : "CreateEntryFromHD", text, wide) + ", host " +
                                 host.path.filename().string() + (bind ? "" : ", flags " + std::to_string(flags)) + ")",
                             status, expect);
            if (!bad && status == 0) {
                Entry e;
                e.bytes = host.bytes;
                e.size = e.bytes.size();
                // A bound entry reads the host file at once.
                e.unwritten = !bind && Sound::kReadBeforeFlushMayFail;
                e.bound = bind;
                if (bind && model.Has(*parsed)) {
                    // The entry keeps its own content (and its blocks) beneath the host file's.
                    const Entry& old = model.entries.at(*parsed);
                    e.unboundAs = old.bound ? old.unboundAs : std::make_shared<const Entry>(old);
                    e.madeByBind = old.bound && old.madeByBind;
                    e.boundFlushed = old.bound && old.boundFlushed;
                    e.block = old.block;
                    e.blocks = old.blocks;
                    e.layout = old.layout;
                    e.onMedium = old.onMedium;
                    e.placed = old.placed;
                    // A flush writes the entry's own content: a stream that fails still fails it.
                    e.failing = old.failing;
                    model.entries[*parsed] = e;
                } else {
                    e.madeByBind = bind;
                    Place(*parsed, e);
                }
            }
            if (!bind)
                NotePending(status == 0);
            return bad;
        }
        case Kind::AddHostFolder: {
            const fs::path& host = hostFolders[call.d % hostFolders.size()];
            const Path target = PickNew(call.a, call.b);
            const std::string text = Spell(target, call.c);
            const std::optional<Path> parsed = ParsePath(text, false);
            if (parsed && model.Has(*parsed))
                return std::nullopt;
            uint32_t flags = (call.d >> 8) % 2;
            const Expect expect = ExpectCreate(parsed, flags & 1, false);
            Text path(text, wide);
            const std::string hostText = host.string();
            Text hostPath(hostText, false);
            const int32_t status = QS_Volume_CreateEntryFromHD(&volume, &path.record, &hostPath.record, &flags);
            auto bad = Judge(Describe("CreateEntryFromHD", text, wide) + ", host folder " +
                                 host.filename().string() + ", flags " + std::to_string(flags) + ")",
                             status, expect);
            if (!bad && status == 0) {
                model.MakeParents(*parsed);
                AddHostTree(host, *parsed);
            }
            NotePending(status == 0);
            return bad;
        }
        case Kind::StreamFile:
        case Kind::FailingStream:
        case Kind::DefineFile: {
            const bool define = call.kind == Kind::DefineFile;
            const bool failing = call.kind == Kind::FailingStream;
            const Path target = PickNew(call.a, call.b);
            const std::string text = Spell(target, call.c);
            const std::optional<Path> parsed = ParsePath(text, true);
            uint32_t flags = (call.d >> 8) % 4;
            if (parsed && model.Has(*parsed) && HasHandleAt(*parsed, true))
                return std::nullopt;
            if (Frozen(parsed))
                return std::nullopt;
            // A definition lays a file over an area that is on the medium: after a flush.
            if (define && !haveFlush)
                return std::nullopt;
            const uint64_t sizes[] = {1, 100, 2048, 4096, 5000};
            uint64_t size = sizes[call.d % 5];
            Expect expect;
            if (define) {
                // How a definition over an area the volume already uses is met is the volume's
                // choice: the model asks only that one refused where no entry may be made.
                expect = (!parsed || parsed->empty() || ReadOnly() || model.Has(*parsed) ||
                          model.WayTo(*parsed) == Model::Way::ThroughFile)
                             ? Expect::Failure
                             : Expect::Either;
            } else {
                expect = Refuse((flags & QS_Create_Replace) && ReadByMirror(parsed),
                                ExpectCreate(parsed, flags & 1, flags & 2));
            }
            Text path(text, wide);
            int32_t status = 0;
            std::string call_text;
            if (define) {
                // Blocks of the volume descriptors, which every flushed image holds.
                const uint32_t block = 16 + (call.d >> 4) % 4;
                status = QS_Volume_DefineFile(&volume, &path.record, size, block);
                call_text = Describe("DefineFile", text, wide) + ", " + std::to_string(size) + ", block " +
                            std::to_string(block) + ")";
            } else {
                sources.push_back(std::make_unique<StreamSource>(
                    StreamSource{Pattern(static_cast<size_t>(size), call.d + 7), failing}));
                status = QS_Volume_CreateFileFromStream(&volume, &path.record, &size, FeedStream,
                                                        sources.back().get(), &flags);
                call_text = Describe("CreateFileFromStream", text, wide) + ", " + std::to_string(size) +
                            ", flags " + std::to_string(flags) + (failing ? ", a stream that fails)" : ")");
            }
            auto bad = Judge(call_text, status, expect);
            if (!bad && status == 0) {
                Entry e;
                e.size = size;
                e.unwritten = Sound::kReadBeforeFlushMayFail;
                if (define) {
                    e.known = false;
                    definedOverDescriptors = true;
                } else if (failing) {
                    e.known = false;
                    e.failing = true;
                } else
                    e.bytes = sources.back()->bytes;
                Place(*parsed, e);
            }
            NotePending(status == 0);
            return bad;
        }
        case Kind::Delete:
        case Kind::DeleteTree: {
            const bool tree = call.kind == Kind::DeleteTree;
            const Path target = PickExisting(call.a, true, true, call.b % 16 == 0);
            const std::string text = Spell(target, call.c);
            const std::optional<Path> parsed = ParsePath(text, false);
            Expect expect = Expect::Success;
            if (!parsed || ReadOnly() || !model.Has(*parsed))
                expect = Expect::Failure;
            else if (model.IsFolder(*parsed) && !tree && !model.Children(*parsed).empty())
                expect = Expect::Failure;
            else if (ReadByMirror(parsed))
                expect = Expect::Failure;
            else if (parsed->empty())
                expect = Expect::Either;
            if ((Spellings() & kDeadHandles) == 0 && parsed && HasHandleAt(*parsed, true))
                return std::nullopt;
            if (Frozen(parsed))
                return std::nullopt;
            uint32_t options_ = tree ? 1 : 0;
            Text path(text, wide);
            const int32_t status = QS_Volume_DeleteEntry(&volume, &path.record, &options_);
            auto bad = Judge(Describe("DeleteEntry", text, wide) + (tree ? ", with contents)" : ")"), status, expect);
            if (!bad && status == 0) {
                KillBelow(*parsed);
                RemoveKeeping(*parsed);
                if (parsed->empty())
                    model.entries[Path{}] = Entry::Folder();
            }
            return bad;
        }
        case Kind::Rename:
        case Kind::RenameOpen: {
            Path from;
            Handle* handle = nullptr;
            if (call.kind == Kind::RenameOpen) {
                if (handles.empty())
                    return std::nullopt;
                handle = &handles[call.a % handles.size()];
                from = handle->path;
            } else {
                from = PickExisting(call.a, true, true, call.b % 32 == 0);
            }
            Path to = (call.d % 4 == 0 && !from.empty()) ? from : PickNew(call.d, call.b);
            if (call.d % 4 == 0 && !from.empty()) {
                // Into its own subtree.
                to.push_back(kNames[call.b % kNames.size()]);
            }
            if (to == from)
                return std::nullopt;
            const std::string fromText = Spell(from, call.c);
            const std::string toText = Spell(to, call.c >> 1);
            const std::optional<Path> parsedFrom = ParsePath(fromText, false);
            const std::optional<Path> parsedTo = ParsePath(toText, false);
            if (Frozen(from) || Frozen(parsedTo))
                return std::nullopt;
            Expect expect = Expect::Success;
            // Where the entry goes: the destination, or its new name in place.
            std::optional<Path> target = parsedTo;
            if (handle != nullptr && handle->dead)
                expect = Expect::Failure;
            else if (!parsedTo || (handle == nullptr && !parsedFrom) || ReadOnly())
                expect = Expect::Failure;
            else {
                const Path& source = handle != nullptr ? handle->path : *parsedFrom;
                if (Sound::kDirectChildRenamesInPlace && !source.empty() && parsedTo->size() == source.size() + 1 &&
                    Model::Below(*parsedTo, source)) {
                    target = Path(source.begin(), source.end() - 1);
                    target->push_back(parsedTo->back());
                }
                const bool intoItself = Model::Below(*target, source);
                const bool belowFile = model.WayTo(*target) == Model::Way::ThroughFile;
                if ((Spellings() & kBadRenames) == 0 && (intoItself || belowFile))
                    return std::nullopt;
                if (!model.Has(source) || source.empty() || target->empty() || intoItself)
                    expect = Expect::Failure;
                else if (*target == source)
                    return std::nullopt;
                else if (model.Has(*target))
                    expect = Sound::kRenameOntoExisting;
                else if (model.WayTo(*target) == Model::Way::ThroughFile)
                    expect = Expect::Failure;
                else if (model.WayTo(*target) == Model::Way::MissingParent)
                    expect = Sound::kRenameIntoMissingFolder;
            }
            const bool wideTo = (call.c & 16) != 0 && (Spellings() & kUtf16) != 0;
            Text value(toText, wideTo);
            uint32_t id = QS_FileProperty_Path;
            int32_t status = 0;
            std::string described;
            if (handle != nullptr) {
                status = QS_File_SetProperty(&handle->file, &id, sizeof value.record, &value.record, 0, 0, nullptr);
                described = "QS_File_SetProperty(handle " + std::to_string(handle->id) + " (" +
                            Canonical(handle->path) + "), path, " +
                            Quote(toText, wideTo) + ")";
            } else {
                Text path(fromText, wide);
                status = QS_Volume_SetEntryProperty(&volume, &path.record, &id, sizeof value.record, &value.record, 0,
                                                    0, nullptr);
                described = Describe("SetEntryProperty", fromText, wide) + ", path, " +
                            Quote(toText, wideTo) + ")";
            }
            auto bad = Judge(described, status, expect);
            if (!bad && status == 0) {
                const Path source = handle != nullptr ? handle->path : *parsedFrom;
                model.MakeParents(*target);
                model.MoveTree(source, *target);
                MoveHandles(source, *target);
            }
            return bad;
        }
        case Kind::OpenRead:
        case Kind::OpenWrite: {
            const bool write = call.kind == Kind::OpenWrite;
            const Path target = (write && call.b % 3 == 0) ? PickNew(call.a, call.b) : PickExisting(call.a, true, false);
            if (target.empty())
                return std::nullopt;
            const std::string text = Spell(target, call.c);
            const std::optional<Path> parsed = ParsePath(text, false);
            if (parsed && (write ? HasHandleAt(*parsed, false) : HasWriterAt(*parsed)))
                return std::nullopt;
            if (write && SharesWithMirror(parsed))
                return std::nullopt;
            // Where a write to a definition or a bound file goes is not said: none is made.
            if (parsed && write && model.Has(*parsed) &&
                (!model.entries.at(*parsed).known || model.entries.at(*parsed).bound))
                return std::nullopt;
            Expect expect = Expect::Success;
            if (!parsed || parsed->empty())
                expect = Expect::Failure;
            else if (write) {
                if (ReadOnly() || (access & 0xC) == 0)
                    expect = Expect::Failure;
                else if (model.Has(*parsed))
                    expect = Refuse(model.IsFolder(*parsed) || model.entries.at(*parsed).size % 2048 != 0,
                                    Expect::Success);
                else
                    expect = Refuse(model.WayTo(*parsed) == Model::Way::ThroughFile, Expect::Success);
                if (expect == Expect::Success && pending != Pending::No)
                    expect = pending == Pending::Yes ? Expect::Failure : Expect::Either;
            } else if (!model.Has(*parsed) || model.IsFolder(*parsed)) {
                expect = Expect::Failure;
            }
            Text path(text, wide);
            uint32_t mode = write ? QS_FileMode_Write : QS_FileMode_Read;
            Handle h;
            const int32_t status = QS_Volume_OpenFile(&volume, &path.record, &mode, &h.file);
            auto bad = Judge(Describe("OpenFile", text, wide) + (write ? ", write)" : ", read)") + " = handle " +
                                 std::to_string(nextHandle),
                             status, expect);
            if (!bad && status == 0) {
                if (!model.Has(*parsed)) {
                    model.MakeParents(*parsed);
                    model.entries[*parsed] = Entry{};
                }
                h.path = *parsed;
                h.write = write;
                h.openedUnwritten = model.entries.at(*parsed).unwritten;
                h.id = nextHandle;
                handles.push_back(h);
            } else if (status == 0) {
                QS_File_Close(&h.file);
            }
            ++nextHandle;
            return bad;
        }
        case Kind::Read:
        case Kind::Write:
        case Kind::Seek:
        case Kind::Close: {
            if (handles.empty())
                return std::nullopt;
            const size_t index = call.a % handles.size();
            Handle& h = handles[index];
            const std::string who = "handle " + std::to_string(h.id) + " (" + Canonical(h.path) + ")";
            if (call.kind == Kind::Close) {
                const Expect expect = h.dead ? Sound::kCloseOfDeletedHandle : Expect::Success;
                const int32_t status = QS_File_Close(&h.file);
                auto bad = Judge("QS_File_Close(" + who + ")", status, expect);
                handles.erase(handles.begin() + static_cast<long>(index));
                return bad;
            }
            if (call.kind == Kind::Seek) {
                const uint64_t size = h.dead ? 0 : model.entries.at(h.path).size;
                uint64_t position = call.b % (size + 3);
                // A deleted file's handle must not read or write; where it may be moved is not said.
                const Expect expect = h.write ? Expect::Failure : h.dead ? Expect::Either : Expect::Success;
                const int32_t status = QS_File_Seek(&h.file, &position);
                auto bad = Judge("QS_File_Seek(" + who + ", " + std::to_string(position) + ")", status, expect);
                if (!bad && status == 0)
                    h.position = position;
                return bad;
            }
            if (call.kind == Kind::Write) {
                const uint32_t sizes[] = {1, 10, 100, 2047, 2048, 2049, 5000};
                const std::string bytes = Pattern(sizes[call.b % 7], call.d);
                uint32_t count = static_cast<uint32_t>(bytes.size());
                uint32_t done = 0;
                const Expect expect = (h.dead || !h.write) ? Expect::Failure : Expect::Success;
                const int32_t status = QS_File_Write(&h.file, &count, bytes.data(), &done);
                auto bad = Judge("QS_File_Write(" + who + ", " + std::to_string(bytes.size()) + " bytes)", status,
                                 expect);
                if (!bad && status == 0) {
                    if (done != bytes.size())
                        return Mismatch{"write", "wrote " + std::to_string(done) + " of " + std::to_string(count)};
                    Entry& e = model.entries.at(h.path);
                    e.bytes += bytes;
                    e.size = e.bytes.size();
                }
                return bad;
            }
            // Read.
            const uint32_t counts[] = {1, 10, 2048, 3000, 7000};
            uint32_t count = counts[call.b % 5];
            std::string buffer(count, '\0');
            uint32_t got = 0;
            Expect expect = (h.dead || h.write) ? Expect::Failure : Expect::Success;
            const Entry* e = h.dead ? nullptr : &model.entries.at(h.path);
            // A file not flushed when its handle was opened may give a status, also after a flush.
            if (e != nullptr && expect == Expect::Success && (e->unwritten || h.openedUnwritten) &&
                Sound::kReadBeforeFlushMayFail)
                expect = Expect::Either;
            const int32_t status = QS_File_Read(&h.file, &count, buffer.data(), &got);
            auto bad = Judge("QS_File_Read(" + who + ", " + std::to_string(count) + ") at " +
                                 std::to_string(h.position) + " got " + std::to_string(got),
                             status, expect);
            if (bad || status != 0 || e == nullptr)
                return bad;
            if ((Spellings() & kUnwrittenReads) == 0 && (e->unwritten || h.openedUnwritten))
                return std::nullopt;
            const uint64_t left = h.position >= e->size ? 0 : e->size - h.position;
            // A bound file's flushed image holds its own content, whose size the model does not know.
            if (got > count || (e->sized && (got > left || (got == 0 && left > 0))))
                return Mismatch{"read", who + " read " + std::to_string(got) + " bytes at " +
                                            std::to_string(h.position) + " of " + std::to_string(e->size)};
            if (got > 0 && e->known && buffer.compare(0, got, e->bytes, h.position, got) != 0)
                return Mismatch{"read", who + " read other bytes at " + std::to_string(h.position)};
            h.position += got;
            return std::nullopt;
        }
        case Kind::Separator: {
            const char choices[] = {'/', '\\', ':'};
            const char sep = choices[call.b % ((Spellings() & kColonSeparator) != 0 ? 3 : 2)];
            uint32_t id = QS_VolumeProperty_PathSeparator;
            const int32_t status = QS_Volume_SetProperty(&volume, &id, 1, &sep, 0, 0, nullptr);
            // How paths are shown may or may not be set on a read-only volume.
            auto bad = Judge(std::string("QS_Volume_SetProperty(separator '") + sep + "')", status,
                             ReadOnly() ? Expect::Either : Expect::Success);
            if (!bad && status == 0)
                separator = sep;
            return bad;
        }
        case Kind::Prepare: {
            uint32_t mode = 1;
            uint32_t flags = 0;
            const Expect expect = (ReadOnly() || WritersOpen()) ? Expect::Either
                                  : DefinedOverDescriptors()  ? Sound::kFlushWithDefinitionOverDescriptors
                                                              : Expect::Success;
            const int32_t status = QS_Volume_Prepare(&volume, nullptr, nullptr, &mode, &flags);
            return Judge("QS_Volume_Prepare()", status, expect);
        }
        case Kind::Flush:
        case Kind::CancelFlush: {
            const bool cancel = call.kind == Kind::CancelFlush;
            const uint32_t rounds = cancel ? 1 : call.b % 3 + 1;
            for (uint32_t round = 0; round < rounds; ++round) {
                if (round > 0)
                    if (auto bad = CheckVolume(volume, model, separator, "volume", Writing()))
                        return bad;
                uint32_t mode = 1;
                uint32_t flags = 0;
                Expect expect = Expect::Success;
                if (ReadOnly())
                    expect = Expect::Either;
                else if (WritersOpen() && Sound::kFlushRefusedWhileWriting)
                    expect = Expect::Failure;
                else if (AnyFailing())
                    expect = Expect::Failure;
                else if (DefinedOverDescriptors())
                    expect = Sound::kFlushWithDefinitionOverDescriptors;
                // The cancel may come after the last report: the flush then succeeds.
                if (cancel && expect != Expect::Failure)
                    expect = Expect::Either;
                CancelAt cancelAt{1 + call.c % 12};
                const int32_t status = QS_Volume_Flush(&volume, cancel ? CancelProgress : nullptr,
                                                       cancel ? &cancelAt : nullptr, &mode, &flags);
                if (auto bad = Judge(cancel ? "QS_Volume_Flush(a progress callback that cancels at its report " +
                                                  std::to_string(cancelAt.at) + ")"
                                            : std::string("QS_Volume_Flush()"),
                                     status, expect))
                    return bad;
                if (status != 0 && !ReadOnly() && haveFlush && (cancel || AnyFailing())) {
                    // A flush that stopped while it wrote leaves the image it found, or one that
                    // our mount refuses; the volume is mounted again only after one succeeds.
                    // (Blocks cut since the last flush are not kept unless DeletePartKeeps is on:
                    // a write after the cut may have changed the old image.)
                    mayBeTorn = true;
                    if (!partCutSinceFlush || SwitchOn("DeletePartKeeps"))
                        if (auto bad = CheckImage(true))
                            return bad;
                }
                if (status != 0 || ReadOnly())
                    continue;
                for (auto& [p, e] : model.entries) {
                    e.unwritten = false;
                    if (e.bound)
                        e.boundFlushed = true;
                }
                if (auto bad = RecordBlocks())
                    return bad;
                definedOverDescriptors = false;
                partCutSinceFlush = false;
                mayBeTorn = false;
                pending = Pending::No;
                flushed = model;
                // A bind changes what the volume reads, not what a flush is asked to write.
                for (auto& [p, e] : flushed.entries)
                    if (e.bound) {
                        e.known = e.sized = e.bound = false;
                    }
                haveFlush = true;
                if (auto bad = CheckImage())
                    return bad;
            }
            return std::nullopt;
        }
        case Kind::Remount:
        case Kind::RemountReadOnly: {
            if (!haveFlush)
                return std::nullopt;
            if ((partCutSinceFlush && !SwitchOn("DeletePartKeeps")) || mayBeTorn)
                return std::nullopt;
            const uint32_t choices[] = {0x4, 0x2, 0x8, 0x4};
            uint32_t mountAccess = call.kind == Kind::RemountReadOnly ? 0x1 : choices[call.b % 4];
            QS_Volume_Close(&volume);
            handles.clear();
            uint32_t bits = 0xFFFFFFFF;
            int32_t status = QS_StorageDevice_OpenVolume(device, &bits, nullptr, nullptr, &volume);
            if (status == 0)
                status = QS_Volume_Mount(&volume, &mountAccess, nullptr, nullptr);
            auto bad = Judge("QS_Volume_Close(), QS_StorageDevice_OpenVolume(), QS_Volume_Mount(access " +
                                 std::to_string(mountAccess) + ")",
                             status, Expect::Success);
            access = mountAccess;
            model = flushed;
            separator = '/';
            pending = Pending::No;
            kept.clear();
            cutKept.clear();
            // A mounted file lies where the image has it; a later flush may lay it elsewhere. A
            // mount finds a mirror as a file that shares its source's extents, no longer a mirror.
            for (auto& [p, e] : model.entries) {
                e.placed = false;
                e.mirrorOf = 0;
            }
            return bad;
        }
        case Kind::CreateAtBlock:
            return CreateAtBlock(call, wide);
        case Kind::DeletePart:
            return DeletePart(call, wide);
        case Kind::Unbind:
            return Unbind(call, wide);
        case Kind::Mirror:
            return Mirror(call, wide);
        case Kind::ReplaceRefused:
            return ReplaceRefused(call, wide);
        case Kind::Count:
            break;
        }
        return std::nullopt;
    }

    bool Exists(const std::string& path)
    {
        Text text(path, false);
        uint16_t type = 0;
        uint64_t value = 0;
        return QS_Volume_GetEntryInfo(&volume, &text.record, &type, &value) == 0;
    }

    // The capacity the volume reports, in blocks.
    uint64_t Capacity()
    {
        uint32_t id = QS_VolumeProperty_Capacity;
        uint64_t value = 0;
        uint32_t length = 0;
        if (QS_Volume_GetProperty(&volume, &id, sizeof value, &value, &length, 0, 0, nullptr, nullptr) != 0)
            return 0;
        return length == 4 ? static_cast<uint32_t>(value) : value;
    }

    // Where the medium ends, in sectors: the image-file device the runs open keeps its default
    // medium, a DVD of 2,295,104 sectors (its media type cannot be read back). The capacity the
    // volume reports is its free blocks, which end earlier.
    static constexpr uint64_t kImageMediumSectors = 2295104;

    // Whether [block, block + blocks) meets the data of a file of the model, or of a file deleted
    // since the flush (kept) only, or blocks cut out of a file since the flush only.
    // Whether a file not written yet lies, where the volume laid it, over [block, block + blocks).
    bool UnwrittenFileMeets(uint64_t block, uint64_t blocks)
    {
        for (const auto& [p, e] : model.entries) {
            uint32_t at = 0;
            const uint64_t count = (e.size + 2047) / 2048;
            if (!e.folder && !e.onMedium && !e.placed && count > 0 && FirstBlockOf(volume, Canonical(p), at) == 0 &&
                at != 0 && at < block + std::max<uint64_t>(blocks, 1) && block < at + count)
                return true;
        }
        return false;
    }

    enum class Meets { Nothing, KeptOnly, CutOnly, File };
    Meets WhatLiesAt(uint64_t block, uint64_t blocks) const
    {
        auto overlaps = [&](uint64_t first, uint64_t count) {
            return count > 0 && first < block + std::max<uint64_t>(blocks, 1) && block < first + count;
        };
        for (const auto& [p, e] : model.entries) {
            if (e.folder)
                continue;
            if (e.placed && overlaps(e.block, e.blocks))
                return Meets::File;
            for (const auto& [first, count] : MediumRuns(e))
                if (overlaps(first, count))
                    return Meets::File;
        }
        for (const auto& [first, count] : kept)
            if (overlaps(first, count))
                return Meets::KeptOnly;
        for (const auto& [first, count] : cutKept)
            if (overlaps(first, count))
                return Meets::CutOnly;
        return Meets::Nothing;
    }

    // A file placed at a block: where the client says, over free space far past the image, over
    // the volume's own structures, over another file or sectors kept for a deleted one, at the last
    // block, past the end; of sizes that are and are not whole blocks, 0 and 2^45 bytes.
    std::optional<Mismatch> CreateAtBlock(const Call& call, bool wide)
    {
        if (ReadOnly() && !SwitchOn("ReadOnlyRefusals"))
            return std::nullopt;
        const Path target = PickNew(call.a, call.b);
        // Bits 12-15 not all zero: no "." component.
        const uint32_t style = SwitchOn("AtBlockDotPaths") ? call.c : call.c | (1u << 12);
        const std::string text = Spell(target, style);
        const std::optional<Path> parsed = ParsePath(text, true);
        if (Frozen(parsed))
            return std::nullopt;
        const bool huge = SwitchOn("HugeSizes");
        const uint64_t sizes[] = {1, 100, 2047, 2048, 4096, 5000, 0, uint64_t{1} << 45};
        const uint64_t size = sizes[(call.d >> 8) % (huge ? 8 : 6)];
        const uint64_t blocks = (size + 2047) / 2048;
        std::error_code error;
        const uint64_t imageBlocks = fs::file_size(imageFile, error) / 2048;
        // Past the image and every file's data, by more than a UDF volume's tail of descriptors
        // and what a plan lays of the files not yet written.
        uint64_t highest = error ? 0 : imageBlocks;
        for (const auto& [p, e] : model.entries) {
            if (!e.folder && e.placed)
                highest = std::max<uint64_t>(highest, uint64_t{e.block} + e.blocks);
            for (const auto& [first, count] : MediumRuns(e))
                highest = std::max<uint64_t>(highest, uint64_t{first} + count);
            // A file not written yet lies where the last plan (a prepare, a flush that failed) laid
            // it, which on a new UDF volume is past the image's end and a placed file's blocks.
            uint32_t planned = 0;
            if (!e.folder && !e.onMedium && !e.placed && FirstBlockOf(volume, Canonical(p), planned) == 0)
                highest = std::max<uint64_t>(highest, uint64_t{planned} + (e.size + 2047) / 2048);
        }
        uint64_t block = highest + 600 + (call.b % 64) * 4;
        std::string where = "free space";
        bool lastBlock = false;
        switch (call.d % 10) {
        case 5:
            if (SwitchOn("AtBlockStructures")) {
                const uint32_t structures[] = {16, 17, 18, 19, 20, 256};
                block = structures[call.b % (HasUdf(options.tree) ? 6 : 5)];
                where = "the volume's structures";
            }
            break;
        case 6:
            if (SwitchOn("AtBlockOtherFile")) {
                for (size_t k = 0; k < model.entries.size(); ++k) {
                    const auto& [p, e] = *std::next(model.entries.begin(), static_cast<long>((call.b + k) %
                                                                                               model.entries.size()));
                    const auto runs = MediumRuns(e);
                    if (!e.folder && !runs.empty()) {
                        const auto& [first, count] = runs[(call.b >> 8) % runs.size()];
                        block = first + (call.b >> 12) % count;
                        where = "another file, " + Canonical(p);
                        break;
                    }
                }
            }
            break;
        case 7:
            if (!kept.empty() && SwitchOn("AtBlockKept")) {
                block = kept[call.b % kept.size()].first;
                where = "sectors kept for a deleted file";
            }
            break;
        case 8:
            // Only where the volume told its capacity, and it lies past the files.
            if (const uint64_t capacity = Capacity(); SwitchOn("AtBlockLast") && size <= 2048 && capacity > block) {
                block = capacity - 1;
                where = "the last block";
                lastBlock = true;
            }
            break;
        case 9:
            // The medium's end, not the free blocks the volume reports as its capacity.
            if (const uint64_t end = kImageMediumSectors; SwitchOn("AtBlockPastEnd") && end > block) {
                block = std::min<uint64_t>(end + call.b % 3, 0xFFFFFFFFu);
                where = "past the end";
            }
            break;
        default:
            break;
        }
        Expect expect = Expect::Success;
        const Meets meets = WhatLiesAt(block, blocks);
        if (!parsed || parsed->empty() || ReadOnly() || model.Has(*parsed) ||
            model.WayTo(*parsed) == Model::Way::ThroughFile || size == 0 || size > (uint64_t{1} << 40) ||
            where == "the volume's structures" || where == "past the end" || meets == Meets::File)
            expect = Expect::Failure;
        else if (meets == Meets::KeptOnly || (meets == Meets::CutOnly && SwitchOn("DeletePartKeeps"))) {
            // Laid again at the first block of a deleted file's kept sectors, within them: accepted;
            // over part of them, or past them (where the volume may have laid its own structures
            // among a peer's files), it may be refused.
            // A file not written yet that the last plan (a flush that failed) laid over them is
            // another file's data there: pushed along, or refused.
            const auto& runs = meets == Meets::KeptOnly ? kept : cutKept;
            expect = std::any_of(runs.begin(), runs.end(),
                                 [&](const auto& k) { return k.first == block && blocks <= k.second; }) &&
                             !UnwrittenFileMeets(block, blocks)
                         ? Expect::Success
                         : Expect::Either;
        } else if (meets == Meets::CutOnly)
            // A cut that gives its blocks back at once may have let another file take them.
            expect = Expect::Either;
        else if (model.WayTo(*parsed) == Model::Way::MissingParent) {
            // It may make the folders, or be refused.
            if (!SwitchOn("RefusalsLeaveNothing"))
                return std::nullopt;
            expect = Expect::Either;
        }
        if (meets == Meets::File && !SwitchOn("AtBlockOtherFile"))
            return std::nullopt;
        const bool modest = size <= (uint64_t{1} << 20);
        sources.push_back(std::make_unique<StreamSource>(
            StreamSource{modest ? Pattern(static_cast<size_t>(size), call.d + 11) : std::string()}));
        Text path(text, wide);
        const int32_t status = QS_Volume_CreateFileAtBlock(&volume, &path.record, static_cast<uint32_t>(block), size,
                                                           FeedStream, sources.back().get());
        auto bad = Judge(Describe("CreateFileAtBlock", text, wide) + ", block " + std::to_string(block) + " (" +
                             where + "), " + std::to_string(size) + ")",
                         status, expect);
        if (bad || status != 0)
            return bad;
        Entry e;
        e.bytes = sources.back()->bytes;
        e.size = size;
        e.unwritten = Sound::kReadBeforeFlushMayFail;
        e.placed = true;
        e.block = static_cast<uint32_t>(block);
        e.blocks = static_cast<uint32_t>(blocks);
        model.MakeParents(*parsed);
        model.entries[*parsed] = e;
        if (pending == Pending::No)
            pending = Pending::Maybe;
        if (lastBlock) {
            // Its flush would write an image of the capacity's size: it goes again at once.
            uint32_t none = 0;
            Text again(Canonical(*parsed), false);
            const int32_t deleted = QS_Volume_DeleteEntry(&volume, &again.record, &none);
            if (auto gone = Judge("QS_Volume_DeleteEntry(\"" + Canonical(*parsed) + "\")", deleted, Expect::Success))
                return gone;
            model.RemoveTree(*parsed);
        }
        return std::nullopt;
    }

    // Blocks cut out of a flushed file: within it, up to the block after its last (which holds
    // nothing and is accepted), one past that, in the wrong order; of a folder or a missing path.
    std::optional<Mismatch> DeletePart(const Call& call, bool wide)
    {
        Path target = PickExisting(call.a, true, call.a % 8 == 0);
        if (call.a % 16 == 1)
            target = PickNew(call.a, call.b);
        const std::string text = Spell(target, call.c);
        const std::optional<Path> parsed = ParsePath(text, false);
        if (parsed && (HasHandleAt(*parsed, true) || Frozen(parsed) || SharesWithMirror(parsed)))
            return std::nullopt;
        const Entry* e = parsed && model.Has(*parsed) ? &model.entries.at(*parsed) : nullptr;
        // Only a file whose bytes the model knows and whose data is on the medium.
        if (e != nullptr && !e->folder && (e->unwritten || !e->known || !e->sized || e->bound))
            return std::nullopt;
        // Whether another name still lists this file's extent: both names of the start's shared run
        // (which is each name's whole file), unless one of them was deleted or cut whole. A name
        // deleted since the last flush may still hold the run until that flush writes.
        Expect shared = Expect::Failure;
        if (e != nullptr && e->sharesExtent) {
            if (!SwitchOn("SharedCuts"))
                return std::nullopt;
            // A bound name keeps its own content beneath the host file's, for an unbind to give
            // back: until a flush writes the bound entry, that content still lists the run.
            for (const auto& [p, other] : model.entries)
                if (p != *parsed && other.sharesExtent)
                    shared = Expect::Success;
                else if (p != *parsed && other.unboundAs && other.unboundAs->sharesExtent && shared != Expect::Success)
                    shared = other.boundFlushed ? Expect::Either : Expect::Success;
            if (shared == Expect::Failure)
                for (const auto& [p, other] : flushed.entries)
                    if (p != *parsed && other.sharesExtent && !model.Has(p))
                        shared = Expect::Either;
        }
        const uint64_t blocks = e != nullptr && !e->folder ? (e->size + 2047) / 2048 : 1;
        uint32_t first = static_cast<uint32_t>(call.b % (blocks + 1));
        uint32_t last = first + call.d % 3;
        // In the wrong order.
        if (call.d % 7 == 0 && first > 0)
            last = first - 1;
        Expect expect = Expect::Success;
        if (!parsed || e == nullptr || e->folder || ReadOnly() || first > last || last > blocks)
            expect = Expect::Failure;
        // A cut into the shared run that leaves part of it is refused (-97038); one that takes all
        // of it, or only the block after the file's last, is not.
        const bool partOfRun = first < blocks && !(first == 0 && uint64_t{last} + 1 >= blocks);
        const bool refusedAsShared = expect == Expect::Success && partOfRun && shared == Expect::Success;
        if (expect == Expect::Success && partOfRun && shared != Expect::Failure)
            expect = shared == Expect::Success ? Expect::Failure : Expect::Either;
        Text path(text, wide);
        const int32_t status = QS_Volume_DeletePartOfEntry(&volume, &path.record, first, last);
        auto bad = Judge(Describe("DeletePartOfEntry", text, wide) + ", " + std::to_string(first) + ", " +
                             std::to_string(last) + ")",
                         status, expect);
        if (!bad && refusedAsShared && status != -97038)
            return Mismatch{"shared cut", "a cut into a shared run gave " + std::to_string(status) + ", not -97038"};
        if (bad || status != 0)
            return bad;
        partCutSinceFlush = true;
        Entry& changed = model.entries.at(*parsed);
        // Cut whole, the shared run stays the other name's: none of its blocks are freed or kept.
        // Cut in part (allowed once the other name is gone or bound), this name holds the run alone
        // and keeps the blocks the cut leaves.
        if (changed.sharesExtent && shared != Expect::Failure && first < blocks) {
            changed.sharesExtent = false;
            if (!partOfRun) {
                changed.onMedium = false;
                changed.layout.clear();
            }
        }
        // The cut blocks are kept, as a deleted file's are, until the next flush.
        if (changed.onMedium) {
            if (changed.layout.empty())
                for (uint32_t k = 0; k < changed.blocks; ++k)
                    changed.layout.push_back(changed.block + k);
            const size_t from = std::min<size_t>(first, changed.layout.size());
            const size_t to = std::min<size_t>(uint64_t{last} + 1, changed.layout.size());
            Entry cut;
            cut.onMedium = true;
            cut.layout.assign(changed.layout.begin() + static_cast<long>(from),
                              changed.layout.begin() + static_cast<long>(to));
            if (!cut.layout.empty())
                for (const auto& run : MediumRuns(cut))
                    cutKept.push_back(run);
            changed.layout.erase(changed.layout.begin() + static_cast<long>(from),
                                 changed.layout.begin() + static_cast<long>(to));
            changed.onMedium = !changed.layout.empty();
        }
        // Cut at its start, a placed file begins further on.
        changed.placed = false;
        const uint64_t from = std::min<uint64_t>(uint64_t{first} * 2048, changed.size);
        const uint64_t to = std::min<uint64_t>((uint64_t{last} + 1) * 2048, changed.size);
        changed.bytes.erase(from, to - from);
        changed.size = changed.bytes.size();
        return std::nullopt;
    }

    // Unbinding a bound file gives back the entry's own content (the entry goes where the bind
    // made it and no flush wrote it); unbinding anything else leaves it as it is.
    std::optional<Mismatch> Unbind(const Call& call, bool wide)
    {
        if (ReadOnly() && !SwitchOn("ReadOnlyRefusals"))
            return std::nullopt;
        std::vector<Path> bound;
        for (const auto& [p, e] : model.entries)
            if (e.bound)
                bound.push_back(p);
        Path target;
        if (call.a % 2 == 0 && !bound.empty())
            target = bound[call.b % bound.size()];
        else if (call.a % 8 == 1)
            target = PickNew(call.a, call.b);
        else
            target = PickExisting(call.b, true, true, call.b % 16 == 0);
        const std::string text = Spell(target, call.c);
        const std::optional<Path> parsed = ParsePath(text, false);
        if (parsed && (HasHandleAt(*parsed, true) || Frozen(parsed) || HasDeadHandleAt(parsed)))
            return std::nullopt;
        const bool isBound = parsed && model.Has(*parsed) && model.entries.at(*parsed).bound;
        if (parsed && model.Has(*parsed) && !isBound && !SwitchOn("UnbindUnbound"))
            return std::nullopt;
        if (isBound && model.entries.at(*parsed).unboundAs && !SwitchOn("UnbindKeepsEntries"))
            return std::nullopt;
        // Where nothing is bound, nothing changes: 0 or a status.
        Expect expect = Expect::Either;
        if (!parsed || ReadOnly())
            expect = Expect::Failure;
        else if (isBound)
            expect = Expect::Success;
        Text path(text, wide);
        const int32_t status = QS_Volume_UnbindFile(&volume, &path.record, nullptr);
        auto bad = Judge(Describe("UnbindFile", text, wide) + ")", status, expect);
        if (bad || status != 0 || !isBound)
            return bad;
        const Entry e = model.entries.at(*parsed);
        if (e.unboundAs) {
            // Its own content, where the last flush laid it.
            Entry own = *e.unboundAs;
            own.block = e.block;
            own.blocks = e.blocks;
            own.layout = e.layout;
            own.onMedium = e.onMedium;
            model.entries[*parsed] = own;
        } else if (!e.boundFlushed || !Exists(Canonical(*parsed))) {
            // The bind made it: it goes (once a flush wrote it, it may also stay with what that
            // flush wrote).
            model.RemoveTree(*parsed);
        } else {
            Entry left = e;
            left.bound = false;
            left.known = left.sized = false;
            left.unboundAs.reset();
            model.entries[*parsed] = left;
        }
        return std::nullopt;
    }

    // A UDF mirror file over pieces of a flushed file: whole blocks, the last piece ending inside
    // the source; refused pieces (past the source's end), a replace of an existing file.
    std::optional<Mismatch> Mirror(const Call& call, bool wide)
    {
        if (ReadOnly() && !SwitchOn("ReadOnlyRefusals"))
            return std::nullopt;
        std::vector<Path> sourcesOk;
        for (const auto& [p, e] : model.entries)
            if (!e.folder && e.known && e.sized && !e.unwritten && !e.bound && e.size > 0 && !HasWriterAt(p) &&
                e.mirrorOf == 0)
                sourcesOk.push_back(p);
        if (sourcesOk.empty())
            return std::nullopt;
        const Path source = sourcesOk[call.a % sourcesOk.size()];
        const Entry& src = model.entries.at(source);
        Path target = call.b % 4 == 0 ? PickExisting(call.d, true, false) : PickNew(call.a >> 4, call.b);
        if (target.empty())
            target = PickNew(call.a >> 4, call.b);
        if (target == source && !SwitchOn("MirrorPieces"))
            return std::nullopt;
        const std::string text = Spell(target, call.c);
        const std::optional<Path> parsed = ParsePath(text, false);
        if (parsed && (HasHandleAt(*parsed, true) || (*parsed != source && Frozen(parsed))))
            return std::nullopt;
        uint32_t flags = (call.d >> 4) % 4;
        const uint64_t blocks = (src.size + 2047) / 2048;
        // One or two pieces: whole blocks but the last, which ends inside the source.
        std::vector<QS_MirrorExtent> pieces;
        std::string bytes;
        const uint32_t count = 1 + call.c % 2;
        uint64_t at = call.b % blocks;
        bool beyond = false;
        for (uint32_t k = 0; k < count && at < blocks; ++k) {
            const bool lastPiece = k + 1 == count || at + 1 >= blocks;
            const uint64_t rest = src.size - at * 2048;
            uint64_t length = lastPiece ? rest - (call.d >> 8) % std::max<uint64_t>(rest, 1)
                                        : 2048 * (1 + (call.d >> 12) % std::max<uint64_t>(blocks - at - 1, 1));
            if (length == 0)
                length = 1;
            if (lastPiece && call.d % 8 == 0) {
                length = rest + 1 + call.d % 3000;
                beyond = true;
            }
            if (!lastPiece && SwitchOn("MirrorPieces") && call.d % 5 == 0)
                length = 100; // a short piece followed by another
            QS_MirrorExtent piece{};
            piece.startBlock = static_cast<uint32_t>(at);
            piece.length = length;
            pieces.push_back(piece);
            if (!beyond)
                bytes += src.bytes.substr(at * 2048, length);
            at += (length + 2047) / 2048 + (call.d >> 16) % 2;
            if (lastPiece)
                break;
        }
        // Only the last piece may end inside a block.
        bool partBlock = false;
        for (size_t k = 0; k + 1 < pieces.size(); ++k)
            partBlock = partBlock || pieces[k].length % 2048 != 0;
        const bool udfOnly = options.tree == Tree::Udf201 && !peerImage;
        if (udfOnly && !SwitchOn("MirrorFiles"))
            return std::nullopt;
        // The folders on the way may be made or the call refused.
        Expect expect = ExpectCreate(parsed, false, flags & QS_Create_Replace);
        if (expect == Expect::Failure && parsed && !parsed->empty() && !model.Has(*parsed) &&
            model.WayTo(*parsed) == Model::Way::MissingParent)
            expect = Expect::Either;
        // Onto its own source, or over a file another mirror reads: refused.
        if (!udfOnly || beyond || partBlock || ReadOnly() || (parsed && *parsed == source) ||
            ((flags & QS_Create_Replace) && ReadByMirror(parsed)))
            expect = Expect::Failure;
        if (expect == Expect::Failure && (flags & QS_Create_Replace) && parsed && model.Has(*parsed) &&
            !SwitchOn("RefusalsLeaveNothing"))
            return std::nullopt;
        Text mirrorPath(text, wide);
        Text sourcePath(Canonical(source), false);
        const int32_t status = QS_Volume_CreateMirrorFile(&volume, &mirrorPath.record, &sourcePath.record,
                                                          static_cast<uint32_t>(pieces.size()), pieces.data(), &flags);
        std::string described = Describe("CreateMirrorFile", text, wide) + ", \"" + Canonical(source) + "\",";
        for (const QS_MirrorExtent& piece : pieces)
            described += " {" + std::to_string(piece.startBlock) + ", " + std::to_string(piece.length) + "}";
        auto bad = Judge(described + ", flags " + std::to_string(flags) + ")", status, expect);
        if (bad || status != 0)
            return bad;
        Entry& read = model.entries.at(source);
        read.mirrored = true;
        if (read.id == 0)
            read.id = nextId++;
        Entry e;
        e.bytes = bytes;
        e.size = bytes.size();
        e.unwritten = Sound::kReadBeforeFlushMayFail;
        e.mirrored = true;
        e.mirrorOf = read.id;
        Place(*parsed, e);
        return std::nullopt;
    }

    // A replace the volume refuses keeps the file it was to replace: a missing host file, or a
    // stream of 2^45 bytes.
    std::optional<Mismatch> ReplaceRefused(const Call& call, bool wide)
    {
        const Path target = PickExisting(call.a, true, false);
        if (target.empty())
            return std::nullopt;
        const std::string text = Spell(target, call.c);
        const std::optional<Path> parsed = ParsePath(text, call.b % 2 == 1);
        if (!parsed || HasHandleAt(*parsed, true) || Frozen(parsed))
            return std::nullopt;
        uint32_t flags = QS_Create_Replace | (call.d % 2);
        Text path(text, wide);
        int32_t status = 0;
        std::string described;
        if (call.b % 2 == 0) {
            const std::string missing = (options.folder / "host" / "missing").string();
            Text host(missing, false);
            status = QS_Volume_CreateEntryFromHD(&volume, &path.record, &host.record, &flags);
            described = Describe("CreateEntryFromHD", text, wide) + ", a missing host file, flags " +
                        std::to_string(flags) + ")";
        } else {
            if (!SwitchOn("RefusalsLeaveNothing"))
                return std::nullopt;
            uint64_t size = uint64_t{1} << 45;
            sources.push_back(std::make_unique<StreamSource>());
            status = QS_Volume_CreateFileFromStream(&volume, &path.record, &size, FeedStream, sources.back().get(),
                                                    &flags);
            described = Describe("CreateFileFromStream", text, wide) + ", 2^45 bytes, flags " +
                        std::to_string(flags) + ")";
        }
        return Judge(described, status, Expect::Failure);
    }

    void Note(const std::string& line)
    {
        trace.push_back(line);
        if (options.onTrace)
            options.onTrace(line);
    }

    bool HasWriterAt(const Path& p) const
    {
        for (const Handle& h : handles)
            if (!h.dead && h.write && h.path == p)
                return true;
        return false;
    }

    // A call that adds host or client content: no file opens for writing until the next flush.
    // One that is refused should change nothing, but a leftover mark is no loss of data: the model
    // then accepts either answer to a write open.
    void NotePending(bool made)
    {
        if (made)
            pending = Pending::Yes;
        else if (pending == Pending::No)
            pending = Pending::Maybe;
    }

    static std::string Quote(const std::string& text, bool wide)
    {
        return std::string(wide ? "u\"" : "\"") + text + "\"";
    }
    static std::string Describe(const char* call, const std::string& text, bool wide)
    {
        return std::string("QS_Volume_") + call + "(" + Quote(text, wide);
    }

    // The paths a volume lists in a folder.
    static std::optional<std::vector<std::string>> List(QS_Volume& v, const std::string& folder)
    {
        std::vector<std::string> listed;
        Text path(folder, false);
        for (int32_t index = 0; index < 1000; ++index) {
            char buffer[4096];
            QS_String name{QS_StringType_Utf8, 0, sizeof buffer, buffer};
            uint32_t length = 0;
            const int32_t status = QS_Volume_GetEntry(&v, &path.record, index, &length, &name);
            if (status == QS_StorageError_InvalidIndex)
                return listed;
            if (status != 0 || length >= sizeof buffer)
                return std::nullopt;
            listed.emplace_back(buffer, length);
        }
        return listed;
    }

    static std::optional<std::string> ReadWhole(QS_Volume& v, const std::string& path, int32_t& status)
    {
        Text text(path, false);
        QS_File file{0};
        uint32_t mode = QS_FileMode_Read;
        status = QS_Volume_OpenFile(&v, &text.record, &mode, &file);
        if (status != 0)
            return std::nullopt;
        std::string bytes;
        for (int guard = 0; guard < 10000; ++guard) {
            char chunk[8192];
            uint32_t count = sizeof chunk;
            uint32_t got = 0;
            status = QS_File_Read(&file, &count, chunk, &got);
            if (status != 0 || got == 0)
                break;
            bytes.append(chunk, got);
        }
        QS_File_Close(&file);
        if (status != 0)
            return std::nullopt;
        return bytes;
    }

    // The volume agrees with the model: each folder lists its entries, each listed path finds its
    // entry, each file reads its bytes.
    static std::optional<Mismatch> CheckVolume(QS_Volume& v, const Model& m, char sep, const std::string& where,
                                               const std::set<Path>& writing = {})
    {
        for (const auto& [folder, entry] : m.entries) {
            if (!entry.folder)
                continue;
            const auto listed = List(v, Canonical(folder));
            if (!listed)
                return Mismatch{where + " listing", "GetEntry(" + Canonical(folder) + ") failed"};
            std::multiset<std::string> got(listed->begin(), listed->end());
            std::multiset<std::string> want;
            const std::vector<Path> children = m.Children(folder);
            for (const Path& child : children)
                want.insert(Display(child, sep));
            if (got != want) {
                std::string detail = "folder " + Canonical(folder) + " lists";
                for (const std::string& s : got)
                    detail += " [" + s + "]";
                detail += ", the model holds";
                for (const std::string& s : want)
                    detail += " [" + s + "]";
                return Mismatch{where + " listing", detail};
            }
            for (const Path& child : children) {
                const Entry& e = m.entries.at(child);
                const std::string asked = sep == ':' ? Canonical(child) : Display(child, sep);
                Text path(asked, false);
                uint16_t type = 0;
                uint64_t value = 0;
                const int32_t status = QS_Volume_GetEntryInfo(&v, &path.record, &type, &value);
                const uint64_t wantValue = e.folder ? m.Children(child).size() : e.size;
                const bool sizeMatters = e.folder || e.sized;
                if (!Sound::kCheckFilesWhileWriting && writing.count(child) != 0) {
                    if (status != 0 || type != 1)
                        return Mismatch{where + " info", "GetEntryInfo(" + asked + ") of a file open for writing gave "
                                                             "status " + std::to_string(status) + ", type " +
                                                             std::to_string(type)};
                    continue;
                }
                if (status != 0 || type != (e.folder ? 2 : 1) || (sizeMatters && value != wantValue))
                    return Mismatch{where + " info", "GetEntryInfo(" + asked + ") gave status " +
                                                         std::to_string(status) + ", type " + std::to_string(type) +
                                                         ", " + std::to_string(value) + "; the model: type " +
                                                         (e.folder ? "2, " : "1, ") + std::to_string(wantValue)};
                if (e.folder)
                    continue;
                int32_t readStatus = 0;
                const auto bytes = ReadWhole(v, Canonical(child), readStatus);
                if (e.unwritten && (Spellings() & kUnwrittenReads) == 0)
                    continue;
                if (!bytes) {
                    if (e.unwritten)
                        continue;
                    return Mismatch{where + " read", Canonical(child) + " does not read: " +
                                                         std::to_string(readStatus)};
                }
                if ((e.sized && bytes->size() != e.size) || (e.known && *bytes != e.bytes))
                    return Mismatch{where + " bytes", Canonical(child) + " reads " + std::to_string(bytes->size()) +
                                                          " bytes" + (bytes->size() == e.size ? " that differ" : "") +
                                                          ", the model holds " + std::to_string(e.size) +
                                                          FirstBytes(*bytes)};
            }
        }
        return std::nullopt;
    }

    static std::string FirstBytes(const std::string& bytes)
    {
        static const char digits[] = "0123456789abcdef";
        std::string out = " (read:";
        for (size_t i = 0; i < bytes.size() && i < 8; ++i) {
            out += ' ';
            out += digits[static_cast<unsigned char>(bytes[i]) >> 4];
            out += digits[static_cast<unsigned char>(bytes[i]) & 15];
        }
        return out + ")";
    }

    // The flushed image, as our mount and the field's readers see it. After a flush that failed:
    // the image of the last flush that succeeded, unless our mount refuses it.
    std::optional<Mismatch> CheckImage(bool afterFailure = false)
    {
        ++images;
        const fs::path copy = options.folder / ("flushed" + std::to_string(images) + ".img");
        std::error_code error;
        fs::copy_file(imageFile, copy, fs::copy_options::overwrite_existing, error);
        if (error)
            return Mismatch{"image", "no image file: " + error.message()};
        Model known = flushed;
        {
            QS_StorageDevice& other = options.openDevice(copy);
            QS_Volume mounted{0};
            uint32_t bits = 0xFFFFFFFF;
            uint32_t readOnly = 0x1;
            int32_t status = QS_StorageDevice_OpenVolume(&other, &bits, nullptr, nullptr, &mounted);
            if (status == 0)
                status = QS_Volume_Mount(&mounted, &readOnly, nullptr, nullptr);
            std::optional<Mismatch> bad;
            if (status != 0 && !afterFailure)
                bad = Mismatch{"mount", "the flushed image does not mount: " + std::to_string(status)};
            else if (status != 0 && status != QS_StorageError_InvalidOperation)
                bad = Mismatch{"mount", "the image after a failed flush is refused with " + std::to_string(status) +
                                            ", not -97037"};
            else if (status == 0)
                bad = CheckVolume(mounted, known, '/', afterFailure ? "image after a failed flush" : "mounted image");
            if (mounted.handle != 0)
                QS_Volume_Close(&mounted);
            if (bad)
                return bad;
        }
        if (options.fieldReaders && !afterFailure) {
            if (HasIso(options.tree))
                if (auto bad = CheckXorriso(copy, known))
                    return bad;
            if (HasUdf(options.tree))
                if (auto bad = CheckUdfread(copy, known))
                    return bad;
        }
        fs::remove(copy, error);
        return std::nullopt;
    }

    static std::optional<Mismatch> CompareTrees(const std::map<Path, Entry>& got, const Model& want,
                                                const std::string& reader)
    {
        for (const auto& [p, e] : want.entries) {
            auto it = got.find(p);
            if (it == got.end())
                return Mismatch{reader, Canonical(p) + " is missing"};
            if (it->second.folder != e.folder)
                return Mismatch{reader, Canonical(p) + " is of another kind"};
            if (!e.folder &&
                ((e.sized && it->second.bytes.size() != e.size) || (e.known && it->second.bytes != e.bytes)))
                return Mismatch{reader, Canonical(p) + " holds " + std::to_string(it->second.bytes.size()) +
                                            " bytes" + (it->second.bytes.size() == e.size ? " that differ" : "") +
                                            ", the model " + std::to_string(e.size) + FirstBytes(it->second.bytes)};
        }
        for (const auto& [p, e] : got)
            if (!want.Has(p))
                return Mismatch{reader, Canonical(p) + " is not in the model"};
        return std::nullopt;
    }

    std::optional<Mismatch> CheckXorriso(const fs::path& image, const Model& want)
    {
        // The target lies two folders down, so that a name that climbs out of it shows.
        const fs::path place = options.folder / "xorriso";
        const fs::path out = place / "inner" / "out";
        std::error_code error;
        fs::remove_all(place, error);
        fs::create_directories(out);
        int status = 0;
        const std::string output = RunTool("xorriso -abort_on NEVER -return_with FAILURE 32 -osirrox on -joliet on "
                                           "-indev '" + image.string() + "' -extract / '" + out.string() + "'",
                                           &status);
        if (status != 0)
            return Mismatch{"xorriso", "the extract failed: " + output.substr(0, 2000)};
        for (const fs::path& level : {place, place / "inner"})
            for (const auto& item : fs::directory_iterator(level))
                if (item.path() != place / "inner" && item.path() != out)
                    return Mismatch{"xorriso", "the extract wrote " + item.path().string() + " outside its target"};
        std::map<Path, Entry> got{{Path{}, Entry::Folder()}};
        for (auto it = fs::recursive_directory_iterator(out); it != fs::recursive_directory_iterator(); ++it) {
            Path p;
            for (const auto& part : fs::relative(it->path(), out))
                p.push_back(part.string());
            Entry e;
            e.folder = it->is_directory();
            if (!e.folder)
                e.bytes = ReadFile(it->path());
            got[p] = e;
        }
        fs::remove_all(place, error);
        return CompareTrees(got, want, "xorriso");
    }

    static std::optional<Mismatch> CheckUdfread(const fs::path& image, const Model& want)
    {
        udfread* udf = udfread_init();
        if (udf == nullptr || udfread_open(udf, image.string().c_str()) < 0) {
            if (udf != nullptr)
                udfread_close(udf);
            return Mismatch{"libudfread", "the image does not open"};
        }
        std::map<Path, Entry> got{{Path{}, Entry::Folder()}};
        if (UDFDIR* root = udfread_opendir(udf, "/")) {
            ForEachUdfEntry(root, Path{}, 0, [&](const Path& p, bool folder, UDFFILE* file) {
                Entry e;
                e.folder = folder;
                if (!folder && file != nullptr) {
                    const int64_t size = udfread_file_size(file);
                    e.bytes.resize(size > 0 ? static_cast<size_t>(size) : 0);
                    const ssize_t read = udfread_file_read(file, e.bytes.data(), e.bytes.size());
                    e.bytes.resize(read > 0 ? static_cast<size_t>(read) : 0);
                } else if (!folder) {
                    e.bytes = "<libudfread cannot open it>";
                }
                got[p] = e;
            });
            udfread_closedir(root);
        }
        udfread_close(udf);
        return CompareTrees(got, want, "libudfread");
    }

    enum class Pending { No, Maybe, Yes };

    Options options;
    // The start was another tool's image, whatever trees the run asked for.
    bool peerImage = false;
    // The image file, by its plain path.
    const fs::path imageFile = options.folder / "volume.img";
    QS_StorageDevice* device = nullptr;
    QS_Volume volume{0};
    uint32_t access = 0x4;
    char separator = '/';
    Pending pending = Pending::No;
    Model model;
    Model flushed;
    bool haveFlush = false;
    // A file was defined over the descriptors since the last flush that succeeded.
    bool definedOverDescriptors = false;
    // The last call judged gave a status.
    bool refused = false;
    // Blocks were cut out of a file since the last flush that succeeded.
    bool partCutSinceFlush = false;
    // A flush failed while it wrote since the last that succeeded: the image may hold no volume.
    bool mayBeTorn = false;
    // The blocks of flushed files deleted since the last flush, which the flushed image still
    // holds: first block and count.
    std::vector<std::pair<uint32_t, uint32_t>> kept;
    // The blocks cut out of flushed files since the last flush, as `kept`.
    std::vector<std::pair<uint32_t, uint32_t>> cutKept;
    unsigned images = 0;
    std::vector<Handle> handles;
    unsigned nextHandle = 0;
    // The next id of a file a mirror reads.
    uint64_t nextId = 1;
    std::vector<HostFile> hostFiles;
    std::vector<fs::path> hostFolders;
    std::deque<std::unique_ptr<StreamSource>> sources;
    std::vector<std::string> trace;
};

} // namespace

const char* TreeName(Tree tree)
{
    switch (tree) {
    case Tree::Joliet:
        return "Joliet";
    case Tree::Udf201:
        return "Udf201";
    case Tree::Bridge:
        return "Bridge";
    }
    return "?";
}

bool SwitchOn(const char* name)
{
    static const std::set<std::string> off = NameList(std::getenv("QS_SEQUENCE_DISABLE"));
    static const std::set<std::string> on = NameList(std::getenv("QS_SEQUENCE_ENABLE"));
    static const std::set<std::string> defaultOff = NameList(kDefaultOff);
    if (off.count(name) != 0)
        return false;
    return defaultOff.count(name) == 0 || on.count(name) != 0 || on.count("all") != 0;
}

const char* StartName(Start start)
{
    switch (start) {
    case Start::Empty:
        return "empty";
    case Start::Genisoimage:
        return "genisoimage";
    case Start::Xorriso:
        return "xorriso";
    case Start::OwnSharedExtent:
        return "own shared extent";
    case Start::OverPartSectors:
        return "over a file of 1,000 bytes";
    case Start::OverPartSectorsMiB:
        return "over a file of 1,049,576 bytes";
    case Start::OverZeroBytes:
        return "over a file of 0 bytes";
    case Start::DoubledSeparatorPath:
        return "an image path with //";
    case Start::Count:
        break;
    }
    return "?";
}

Start StartFor(uint64_t choice)
{
    // One sequence in four starts from an image, one in four over an image file at its edges,
    // when such starts are on.
    if (choice % 4 == 3 && SwitchOn("SharedExtents"))
        return static_cast<Start>(static_cast<size_t>(Start::Genisoimage) + (choice / 4) % 3);
    if (choice % 4 == 1 && SwitchOn("EdgeImageFiles"))
        return static_cast<Start>(static_cast<size_t>(Start::OverPartSectors) + (choice / 4) % 4);
    return Start::Empty;
}

const char* KindName(Kind kind)
{
    return kind < Kind::Count ? kKindNames[static_cast<size_t>(kind)] : "?";
}

std::vector<Call> Generate(uint64_t seed, size_t count, size_t kinds)
{
    std::mt19937_64 random(seed * 0x9E3779B97F4A7C15ull + 1);
    std::vector<unsigned> weights = Weights();
    // Kinds past the first get no weight: the distribution of the others is the earlier table's.
    for (size_t k = kinds; k < weights.size(); ++k)
        weights[k] = 0;
    std::discrete_distribution<size_t> pick(weights.begin(), weights.end());
    std::vector<Call> calls;
    for (size_t i = 0; i < count; ++i) {
        Call call{static_cast<Kind>(pick(random)), static_cast<uint32_t>(random()), static_cast<uint32_t>(random()),
                  static_cast<uint32_t>(random()), static_cast<uint32_t>(random())};
        calls.push_back(call);
    }
    return calls;
}

Tree DecodeTree(const uint8_t* data, size_t size) { return size == 0 ? Tree::Joliet : static_cast<Tree>(data[0] % 3); }

std::vector<Call> Decode(const uint8_t* data, size_t size, size_t maxCalls)
{
    std::vector<Call> calls;
    const size_t kinds = static_cast<size_t>(Kind::Count);
    for (size_t at = 1; at + 5 <= size && calls.size() < maxCalls; at += 5) {
        const auto kind = static_cast<Kind>(data[at] % kinds);
        if (!Enabled(kind))
            continue;
        // Each choice byte spread over the bits the runner reads.
        auto spread = [](uint8_t byte) { return uint32_t(byte) * 0x01010101u ^ (uint32_t(byte) << 13); };
        calls.push_back(Call{kind, spread(data[at + 1]), spread(data[at + 2]), spread(data[at + 3]),
                             spread(data[at + 4])});
    }
    return calls;
}

Outcome Run(const Options& options, const std::vector<Call>& calls)
{
    Runner runner(options);
    return runner.Go(calls);
}

} // namespace seqtest
