// A model-checked sequence of a client's entry and file calls on one volume: the call kinds (one
// table), a seeded generator and a decoder of fuzz input that make the same calls, and a runner that
// makes them through the C interface, keeps a small model of the tree and the open files, and checks
// the volume against it after every call (and the flushed image, in ours and in the field's readers,
// after every flush). The GoogleTest program and the fuzz target share it whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "qs_storage.h"

namespace seqtest {

namespace fs = std::filesystem;

enum class Tree : uint8_t { Joliet, Udf201, Bridge };
const char* TreeName(Tree tree);

// The call kinds and their weights in generated sequences: a weight of 0 leaves the kind out. For
// bisecting, QS_SEQUENCE_DISABLE=Name,Name leaves out kinds of this table and these switches:
// Backslashes, DoubledSeparators, Utf16, DotComponents (path spellings), UnwrittenReads (checking
// the bytes of files not yet flushed), BadRenames (into the entry's own subtree or below a file),
// ColonSeparator, BelowFiles (making entries whose parent is a file), DeadHandles (deleting entries
// with files open below them).
//
// Kinds and switches the volume does not yet meet soundly are off by default (kDefaultOff below);
// QS_SEQUENCE_ENABLE=Name,Name (or "all") turns them on, QS_SEQUENCE_DISABLE still wins. Once the volume
// meets one, it leaves that list. These have left it and are on: AtBlockLast (a file placed at the last
// block of the capacity, deleted again at once), AtBlockDotPaths (a "." component in a placed file's
// path), AtBlockStructures (placing a file over the volume's descriptors, anchors and directories),
// AtBlockOtherFile (over another file's blocks, refused), HugeSizes (2^45-byte files and 0-byte
// placements), RefusalsLeaveNothing (a refused placement or replace leaves its entry, folders and the old
// file as they were), ReadOnlyRefusals (the placing, mirroring, binding and unbinding calls on a volume
// mounted read only), UnbindUnbound (unbinding what no bind made: files, folders, the root),
// UnbindKeepsEntries (unbinding a file bound over an entry that was there gives that entry back),
// EdgeImageFiles (start states over image files at their edges, below), SharedExtents (start states whose
// files share one extent: peer images with hard links, the volume's own image with two definitions over
// one extent), MirrorFiles (mirror files on a UDF volume, which share their source's blocks; elsewhere the
// kind Mirror is refused and stays on), MirrorPieces (a short piece before another, a mirror onto its own
// source: both refused), SharedCuts (cutting blocks out of one name of a shared extent: refused with
// -97038 unless the cut takes the whole shared run, which the other name keeps), AtBlockPastEnd (past the
// medium's end, not the free blocks the volume reports as its capacity: refused), DeletePartKeeps (a
// mount of the last flushed image after blocks were cut out of a flushed file: the cut keeps them until
// the next flush, as a delete does), MirrorSourceChanges (deleting or replacing a file a mirror reads is
// refused and closes nothing, a rename is followed), AtBlockKept (a file laid at the first block of
// sectors kept for a deleted file, accepted within them), FailingStream (a file whose stream fails, so
// that no flush writes the volume until it goes) and CancelFlush (a progress callback that cancels a
// flush at one of its reports), and the known seeds of VolumeCallSequence_test.cpp.
// Still off: AtBlockKept (at the first block of sectors kept for a deleted file: accepted, as a
// recording laid again where it was), and the kinds FailingStream and CancelFlush (a flush that fails on
// a stream's error or a cancel leaves the volume as it was, the image as it was or refused with -97037,
// and the next flush writes it).
#define QS_SEQUENCE_CALL_KINDS(X)                                                                                      \
    X(CreateFolder, 6)                                                                                                 \
    X(CreateFile, 3)                                                                                                   \
    X(AddHostFile, 4)                                                                                                  \
    X(AddHostFolder, 2)                                                                                                \
    X(StreamFile, 4)                                                                                                   \
    X(DefineFile, 1)                                                                                                   \
    X(Delete, 3)                                                                                                       \
    X(DeleteTree, 2)                                                                                                   \
    X(Rename, 4)                                                                                                       \
    X(RenameOpen, 2)                                                                                                   \
    X(OpenRead, 4)                                                                                                     \
    X(OpenWrite, 5)                                                                                                    \
    X(Read, 5)                                                                                                         \
    X(Write, 7)                                                                                                        \
    X(Seek, 2)                                                                                                         \
    X(Close, 4)                                                                                                        \
    X(Bind, 2)                                                                                                         \
    X(Separator, 2)                                                                                                    \
    X(Prepare, 1)                                                                                                      \
    X(Flush, 3)                                                                                                        \
    X(Remount, 1)                                                                                                      \
    X(RemountReadOnly, 1)                                                                                              \
    X(CreateAtBlock, 3)                                                                                                \
    X(DeletePart, 2)                                                                                                   \
    X(Unbind, 2)                                                                                                       \
    X(Mirror, 2)                                                                                                       \
    X(ReplaceRefused, 1)                                                                                               \
    X(FailingStream, 1)                                                                                                \
    X(CancelFlush, 1)

// The kinds and switches off unless QS_SEQUENCE_ENABLE names them: what the volume does not yet do
// soundly.
inline constexpr const char* kDefaultOff = "";
// Whether a kind or switch of that list (or any name) is on for this run.
bool SwitchOn(const char* name);

enum class Kind : uint8_t {
#define QS_SEQUENCE_KIND_ENUM(name, weight) name,
    QS_SEQUENCE_CALL_KINDS(QS_SEQUENCE_KIND_ENUM)
#undef QS_SEQUENCE_KIND_ENUM
        Count
};
const char* KindName(Kind kind);

// One call: its kind and raw choices, read against the model when the call is made (which entry,
// which name, which spelling of the path), so that a sequence with calls left out still means
// something.
struct Call
{
    Kind kind;
    uint32_t a, b, c, d;
};

// A seeded sequence of enabled calls, of the first `kinds` kinds of the table only: a seed found
// with an earlier table, whose kinds are the first of this one, makes the same calls again.
std::vector<Call> Generate(uint64_t seed, size_t count, size_t kinds = static_cast<size_t>(Kind::Count));
// A sequence read from fuzz input: a tree byte, then five bytes a call.
Tree DecodeTree(const uint8_t* data, size_t size);
std::vector<Call> Decode(const uint8_t* data, size_t size, size_t maxCalls);

// What the volume holds before the first call: a new empty volume, or an image mounted for
// writing: genisoimage's and xorriso's of a folder with hard links (when the tool is installed;
// else a new volume), or the volume's own with two files defined over one extent. Or a new empty
// volume over an image file at its edges: a file already there of 1,000 or 1,049,576 bytes (not
// whole 2,048-byte sectors), a file of 0 bytes, or a path that names the image with "//".
enum class Start : uint8_t {
    Empty,
    Genisoimage,
    Xorriso,
    OwnSharedExtent,
    OverPartSectors,
    OverPartSectorsMiB,
    OverZeroBytes,
    DoubledSeparatorPath,
    Count
};
const char* StartName(Start start);
// The start of a seed or of a fuzz input's first byte: mostly empty volumes; the shared-extent
// starts only while SharedExtents is on, the image-file edges while EdgeImageFiles is.
Start StartFor(uint64_t choice);

struct Options
{
    Tree tree = Tree::Joliet;
    Start start = Start::Empty;
    // A private folder for host files, the image and copies of it.
    fs::path folder;
    // Registers an image-file device over a path (the test fixture's or the fuzz target's own).
    std::function<QS_StorageDevice&(const fs::path&)> openDevice;
    // xorriso's extract and libudfread's walk of every flushed image.
    bool fieldReaders = true;
    // Told each line of the trace as the call is made, so that a run that crashes leaves it.
    std::function<void(const std::string&)> onTrace;
};

struct Outcome
{
    bool passed = true;
    size_t failedCall = 0;  // index of the call after which the check failed
    std::string signature;  // the call kind and what disagreed, to keep a shrink on one fault
    std::string message;
    std::vector<std::string> trace;  // one line per call made: the C call, its status, the model's
};

Outcome Run(const Options& options, const std::vector<Call>& calls);

} // namespace seqtest
