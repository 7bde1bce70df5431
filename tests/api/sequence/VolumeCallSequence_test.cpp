// Seeded sequences of entry and file calls on Joliet, UDF 2.01 and bridge volumes, checked against
// the model after every call and, after every flush, in the image as our mount, xorriso and
// libudfread read it. Each seed runs in a child process whose files are capped, so that a crash is
// a finding like any other and a fault that writes far never fills the disk; a failing sequence is
// cut down to the shortest that still fails the same way, and printed with its seed. Seeds that
// found faults run again from a table of their own.
//
// QS_SEQUENCE_SEEDS=first:count runs those seeds (in the first block of each tree, the other blocks
// then run nothing), QS_SEQUENCE_CALLS=n makes each sequence n calls long, QS_SEQUENCE_DISABLE
// leaves call kinds and path spellings out and QS_SEQUENCE_ENABLE turns on those that are off by
// default (VolumeSequence.h names them), QS_SEQUENCE_SHRINK_SECONDS bounds the cutting of a test's
// failures (120 s).

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <tuple>

#include "VolumeSequence.h"
#include "api/volumes/VolumeTestSupport.h"

namespace {

using namespace voltest;
using seqtest::Call;
using seqtest::Outcome;
using seqtest::Tree;

constexpr uint64_t kSeedsPerBlock = 8;
constexpr size_t kBlocks = 5;
constexpr size_t kCalls = 300;
// The largest file a run may write: images and host files are a few MiB.
constexpr rlim_t kFileCap = rlim_t{256} << 20;

uint64_t EnvNumber(const char* name, uint64_t fallback)
{
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

// Runs sequences in child processes and cuts failing ones down; the tree and start of the seed in
// hand are members, which the suites below set.
class SequenceRunner : public VolumeTest
{
protected:
    // Runs a sequence in a child process; a child that dies is a failure of its own kind.
    Outcome RunInChild(const std::vector<Call>& calls, bool quiet, bool fieldReaders = true)
    {
        const fs::path folder = root / ("run" + std::to_string(++runs));
        fs::create_directories(folder);
        int pipes[2];
        if (pipe(pipes) != 0)
            return Outcome{false, 0, "pipe", "no pipe", {}};
        const pid_t child = fork();
        if (child == 0) {
            close(pipes[0]);
            alarm(240);
            // A fault that writes far past the data fails its write; it never fills the disk.
            signal(SIGXFSZ, SIG_IGN);
            const rlimit cap{kFileCap, kFileCap};
            setrlimit(RLIMIT_FSIZE, &cap);
            if (quiet) {
                const int null = open("/dev/null", O_WRONLY);
                dup2(null, 2);
            }
            auto send = [&](const std::string& text) {
                for (size_t done = 0; done < text.size();) {
                    const ssize_t wrote = write(pipes[1], text.data() + done, text.size() - done);
                    if (wrote <= 0)
                        break;
                    done += static_cast<size_t>(wrote);
                }
            };
            seqtest::Options options;
            options.tree = tree;
            options.start = start;
            options.folder = folder;
            options.fieldReaders = fieldReaders;
            options.openDevice = [this](const fs::path& path) -> QS_StorageDevice& {
                return OpenDevice(path, QS_DeviceKind_ImageFile);
            };
            options.onTrace = [&](const std::string& line) { send("T " + line + "\n"); };
            Outcome outcome;
            try {
                outcome = seqtest::Run(options, calls);
            } catch (const std::exception& error) {
                std::fprintf(stderr, "the run threw: %s\n", error.what());
                _exit(3);
            } catch (...) {
                _exit(3);
            }
            std::ostringstream out;
            out << "R " << (outcome.passed ? 1 : 0) << '\n' << "R " << outcome.failedCall << '\n' << "R "
                << outcome.signature << '\n' << "R " << outcome.message << '\n';
            send(out.str());
            _exit(0);
        }
        close(pipes[1]);
        std::string text;
        char chunk[4096];
        ssize_t got = 0;
        while ((got = read(pipes[0], chunk, sizeof chunk)) > 0)
            text.append(chunk, static_cast<size_t>(got));
        close(pipes[0]);
        int status = 0;
        waitpid(child, &status, 0);
        std::error_code error;
        fs::remove_all(folder, error);
        Outcome outcome;
        std::vector<std::string> results;
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("T ", 0) == 0)
                outcome.trace.push_back(line.substr(2));
            else if (line.rfind("R ", 0) == 0)
                results.push_back(line.substr(2));
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || results.size() < 4) {
            outcome.passed = false;
            outcome.failedCall = calls.size();
            outcome.signature = "crash";
            outcome.message = WIFSIGNALED(status) ? "the run ended by signal " + std::to_string(WTERMSIG(status))
                                                  : "the run ended with exit status " +
                                                        std::to_string(WEXITSTATUS(status));
            return outcome;
        }
        outcome.passed = results[0] == "1";
        outcome.failedCall = std::strtoull(results[1].c_str(), nullptr, 10);
        outcome.signature = results[2];
        outcome.message = results[3];
        return outcome;
    }

    // The shortest sequence found that fails as `calls` does: calls after the failing one dropped,
    // then runs of calls, then single calls, deleted while it still fails the same way.
    std::vector<Call> Shrink(std::vector<Call> calls, const Outcome& first)
    {
        // The field's readers take a process each flush: they join the cut only when they found it.
        const bool readers = first.signature.find("xorriso") != std::string::npos ||
                             first.signature.find("libudfread") != std::string::npos ||
                             first.signature == "crash";
        auto failsAlike = [&](const std::vector<Call>& candidate, size_t& failedAt) {
            const Outcome o = RunInChild(candidate, true, readers);
            failedAt = o.failedCall;
            return !o.passed && o.signature == first.signature;
        };
        if (first.failedCall + 1 < calls.size())
            calls.resize(first.failedCall + 1);
        for (size_t chunk = std::max<size_t>(calls.size() / 2, 1);; chunk = std::max<size_t>(chunk / 2, 1)) {
            bool changed = false;
            for (size_t at = 0; at < calls.size() && std::chrono::steady_clock::now() < deadline;) {
                std::vector<Call> candidate = calls;
                candidate.erase(candidate.begin() + static_cast<long>(at),
                                candidate.begin() + static_cast<long>(std::min(at + chunk, calls.size())));
                size_t failedAt = 0;
                if (!candidate.empty() && failsAlike(candidate, failedAt)) {
                    if (failedAt + 1 < candidate.size())
                        candidate.resize(failedAt + 1);
                    calls = candidate;
                    changed = true;
                } else {
                    at += chunk;
                }
            }
            if (std::chrono::steady_clock::now() >= deadline || (chunk == 1 && !changed))
                break;
        }
        return calls;
    }

    // Runs the seeds on the tree, each `length` calls of the first `kinds` kinds; every failure
    // of a new signature is cut down and reported with its seed. The calls made.
    size_t RunSeeds(uint64_t first, uint64_t count, size_t length, size_t kinds)
    {
        std::set<std::string> reported;
        size_t made = 0;
        for (uint64_t seed = first; seed < first + count; ++seed) {
            const std::vector<Call> calls = seqtest::Generate(seed, length, kinds);
            start = seqtest::StartFor(seed);
            const Outcome outcome = RunInChild(calls, false);
            made += outcome.passed ? calls.size() : outcome.failedCall + 1;
            if (outcome.passed || !reported.insert(outcome.signature).second)
                continue;
            const std::vector<Call> shortest = Shrink(calls, outcome);
            const Outcome again = RunInChild(shortest, true);
            const Outcome& shown = again.passed || again.signature != outcome.signature ? outcome : again;
            std::string sequence;
            for (const std::string& line : shown.trace)
                sequence += "    " + line + "\n";
            ADD_FAILURE() << seqtest::TreeName(tree) << " seed " << seed << " (QS_SEQUENCE_SEEDS=" << seed
                          << ":1, start " << seqtest::StartName(start) << "): " << shown.signature << ": "
                          << shown.message << "\n  shortest sequence (" << shortest.size() << " of " << calls.size()
                          << " generated calls):\n"
                          << sequence;
        }
        return made;
    }

    unsigned runs = 0;
    Tree tree = Tree::Joliet;
    // The start state of the seed in hand.
    seqtest::Start start = seqtest::Start::Empty;
    // The time all the cuts of one test may take together; a failure found after it is shown
    // cut only after its failing call.
    std::chrono::steady_clock::time_point deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(EnvNumber("QS_SEQUENCE_SHRINK_SECONDS", 120));
};

class VolumeCallSequence : public SequenceRunner, public ::testing::WithParamInterface<std::tuple<Tree, size_t>>
{
};

TEST_P(VolumeCallSequence, ModelHolds)
{
    const auto [paramTree, block] = GetParam();
    tree = paramTree;
    uint64_t first = block * kSeedsPerBlock + 1000 * static_cast<uint64_t>(tree);
    uint64_t count = kSeedsPerBlock;
    if (const char* chosen = std::getenv("QS_SEQUENCE_SEEDS")) {
        if (block != 0)
            return;
        std::string text = chosen;
        const size_t colon = text.find(':');
        first = std::strtoull(text.substr(0, colon).c_str(), nullptr, 10);
        count = colon == std::string::npos ? 1 : std::strtoull(text.substr(colon + 1).c_str(), nullptr, 10);
    }
    const size_t length = EnvNumber("QS_SEQUENCE_CALLS", kCalls);
    const size_t made = RunSeeds(first, count, length, static_cast<size_t>(seqtest::Kind::Count));
    RecordProperty("calls", static_cast<int>(made));
    std::printf("%s: seeds %llu to %llu, %zu calls made\n", seqtest::TreeName(tree),
                static_cast<unsigned long long>(first), static_cast<unsigned long long>(first + count - 1), made);
}

std::string Name(const ::testing::TestParamInfo<std::tuple<Tree, size_t>>& info)
{
    return std::string(seqtest::TreeName(std::get<0>(info.param))) + "_Seeds" + std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Trees, VolumeCallSequence,
                         ::testing::Combine(::testing::Values(Tree::Joliet, Tree::Udf201, Tree::Bridge),
                                            ::testing::Range<size_t>(0, kBlocks)),
                         Name);

// Seeds that found a fault, with the table they were found with (its first kinds), so that CI
// makes those calls again. One whose fault is not mended yet is off until QS_SEQUENCE_ENABLE names
// its switch.
struct KnownSeed
{
    const char* name; // the switch, and the test's name
    Tree tree;
    uint64_t seed;
    size_t kinds;
    bool mended;
};

// The first 22 kinds: the table of the round before placements, unbinds and mirrors came.
constexpr size_t kEarlierKinds = 22;
const KnownSeed kKnownSeeds[] = {
    // A delete frees an extent the next open still maps: a use-after-free in the open.
    {"Seed90024", Tree::Joliet, 90024, kEarlierKinds, false},
    // The same use-after-free, found by the long run of this table.
    {"Seed200033", Tree::Joliet, 200033, static_cast<size_t>(seqtest::Kind::Count), false},
    // A file laid again at kept sectors was refused: a stream file made after the delete slid into
    // them (Joliet), or two failed flushes had marked them written (UDF 2.01).
    {"Seed300002", Tree::Joliet, 300002, static_cast<size_t>(seqtest::Kind::Count), false},
    {"Seed310202", Tree::Udf201, 310202, static_cast<size_t>(seqtest::Kind::Count), false},
    // A file placed over kept sectors and deleted before a flush let them go to a writer.
    {"Seed320075", Tree::Udf201, 320075, static_cast<size_t>(seqtest::Kind::Count), false},
    // A cancel after the last sector left files reading the put-back image instead of their sources.
    {"Seed7001", Tree::Udf201, 7001, static_cast<size_t>(seqtest::Kind::Count), false},
    {"Seed300012", Tree::Bridge, 300012, static_cast<size_t>(seqtest::Kind::Count), false},
    // A writer on a fresh mount of a rewritten peer image took the sectors of its structures.
    {"Seed310243", Tree::Joliet, 310243, static_cast<size_t>(seqtest::Kind::Count), false},
    // A writer after a prepare, or after a cancelled flush, of a rewritten peer image took the sectors
    // of the structures the image on the medium still used.
    {"Seed330279", Tree::Udf201, 330279, static_cast<size_t>(seqtest::Kind::Count), false},
    {"Seed300051", Tree::Udf201, 300051, static_cast<size_t>(seqtest::Kind::Count), false},
    // A file laid in more than one run (grown past another file's blocks, laid over kept sectors in
    // pieces) was taken for one run from its first block: a placement at its real blocks elsewhere
    // was expected to succeed, one at blocks it never held to be refused.
    {"Seed350114", Tree::Joliet, 350114, static_cast<size_t>(seqtest::Kind::Count), false},
    {"Seed361328", Tree::Udf201, 361328, static_cast<size_t>(seqtest::Kind::Count), false},
    {"Seed361694", Tree::Bridge, 361694, static_cast<size_t>(seqtest::Kind::Count), false},
    // A cut of part of a shared run, allowed once the other name was deleted, was taken for a cut of
    // the whole run: the name's block left was expected free.
    {"Seed360167", Tree::Udf201, 360167, static_cast<size_t>(seqtest::Kind::Count), false},
    // Free space past the files was reckoned from the image and the placed files only: after a flush
    // that failed on a new UDF volume, the plan's files lay past both, where the placement went.
    {"Seed380212", Tree::Udf201, 380212, static_cast<size_t>(seqtest::Kind::Count), false},
    // A cut of a flushed file's blocks, with a file not yet written right behind them, let that
    // file slide into them before they were kept; once it went, a writer wrote over the flushed
    // file.
    {"Seed360437", Tree::Udf201, 360437, static_cast<size_t>(seqtest::Kind::Count), false},
    // A file laid at a deleted file's kept block after a plan laid its structures there, or
    // pushing unwritten files into a stale plan's structures behind it.
    {"Seed391018", Tree::Udf201, 391018, static_cast<size_t>(seqtest::Kind::Count), false},
    {"Seed360914", Tree::Bridge, 360914, static_cast<size_t>(seqtest::Kind::Count), false},
    // A writer after a cancelled flush of a peer UDF image grew its file over the unwritten plan's
    // structures, pushing them off the sectors of the structures the image on the medium still used.
    {"Seed403995", Tree::Udf201, 403995, static_cast<size_t>(seqtest::Kind::Count), false},
    {"Seed403995Bridge", Tree::Bridge, 403995, static_cast<size_t>(seqtest::Kind::Count), false},
    // A mirror of a file written in pieces out of address order was recorded in address order.
    {"Seed405477", Tree::Udf201, 405477, static_cast<size_t>(seqtest::Kind::Count), false},
    // A file laid again at a deleted file's block after a second plan, or after a plan the volume
    // dropped (a read of the capacity), or running on past the block into sectors the medium's
    // image leaves free where the plan that stood had laid its reserve sequence.
    {"Seed401087", Tree::Udf201, 401087, static_cast<size_t>(seqtest::Kind::Count), false},
    {"Seed407836", Tree::Bridge, 407836, static_cast<size_t>(seqtest::Kind::Count), false},
    {"Seed407192", Tree::Udf201, 407192, static_cast<size_t>(seqtest::Kind::Count), false},
    // A writer after a cancelled flush of a peer image mounted again must not take the structures
    // the image on the medium holds: the put-back of the next cancelled flush found it torn.
    {"Seed407083", Tree::Udf201, 407083, static_cast<size_t>(seqtest::Kind::Count), false},
    // After a remount that keeps the layout, the last image's structures lay in free space in front
    // of the new plan's aligned ones: no sector of them was held, and writers took them.
    {"Seed412279", Tree::Udf201, 412279, static_cast<size_t>(seqtest::Kind::Count), false},
    {"Seed412279Bridge", Tree::Bridge, 412279, static_cast<size_t>(seqtest::Kind::Count), false},
    // A read of the capacity planned new host files over a remounted peer image's folders; a
    // writer grew its file there, pushing the unwritten plan's data aside.
    {"Seed429807", Tree::Joliet, 429807, static_cast<size_t>(seqtest::Kind::Count), false},
    // After flushes of a remounted peer image, an unwritten plan laid new data over the image's
    // folders and gave part of them up again: a new file's writer took that free run.
    {"Seed433219", Tree::Joliet, 433219, static_cast<size_t>(seqtest::Kind::Count), false},
    // A deleted file's sector that a cancelled plan laid a new file's data over was not kept again,
    // and data not yet written slid into kept sectors as a dropped plan's extents went: a file laid
    // again at the deleted file's block was refused.
    {"Seed432903", Tree::Joliet, 432903, static_cast<size_t>(seqtest::Kind::Count), false},
};

class KnownSequenceSeeds : public SequenceRunner, public ::testing::WithParamInterface<KnownSeed>
{
};

TEST_P(KnownSequenceSeeds, PassAgain)
{
    const KnownSeed& known = GetParam();
    if (!known.mended && !seqtest::SwitchOn(known.name))
        GTEST_SKIP() << known.name << " is off until its fault is mended (QS_SEQUENCE_ENABLE=" << known.name << ")";
    tree = known.tree;
    RunSeeds(known.seed, 1, kCalls, known.kinds);
}

INSTANTIATE_TEST_SUITE_P(Seeds, KnownSequenceSeeds, ::testing::ValuesIn(kKnownSeeds),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
