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
    X(RemountReadOnly, 1)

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

// A seeded sequence of enabled calls.
std::vector<Call> Generate(uint64_t seed, size_t count);
// A sequence read from fuzz input: a tree byte, then five bytes a call.
Tree DecodeTree(const uint8_t* data, size_t size);
std::vector<Call> Decode(const uint8_t* data, size_t size, size_t maxCalls);

struct Options
{
    Tree tree = Tree::Joliet;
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
