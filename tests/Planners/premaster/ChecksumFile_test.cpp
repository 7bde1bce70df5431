/*
 * Checks how checksum entries are gathered from a CRC stream and turned into the text of a
 * checksum file. Bytes pass through the stream into a memory sink while its register runs;
 * RecordChecksum takes the register as a named entry, and ResetCrc puts it back to its start value
 * so that bytes written between files do not count. ChecksumFileText then formats the entries in
 * the order they were recorded. Known values pin the register and the layout, and an external
 * Python script supplies the expected text for a larger group of files.
 */
#include "Planners/premaster/ChecksumFile.h"

#include "streams/Crc32.h"
#include "streams/crc_rt_stream.h"
#include "support/MemoryStream.h"
#include "support/UniqueTempPath.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using premaster::ChecksumEntry;
using premaster::ChecksumFileText;
using premaster::RecordChecksum;
using premaster::ResetCrc;

namespace {

// Passes name and path pairs to the script as quoted arguments and returns what it prints. The
// quoting needs names and paths without a single quote. An empty result means that the pipe could
// not be opened or nothing was printed, which the caller has to check.
std::string RunReference(const std::vector<std::pair<std::string, std::filesystem::path>>& files)
{
    std::string command = std::string(QS_PYTHON3) + " " + QS_PREMASTER_TEST_DIR + "/crc_reference.py";
    for (const auto& [name, path] : files)
        command += " '" + name + "' '" + path.string() + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {};
    std::string out;
    char buffer[4096];
    std::size_t n;
    // Reads to the end before closing, so that the script can finish its output and its exit
    // status means something.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(pclose(pipe), 0) << command;
    return out;
}

// Writes in pieces of at most 40000 bytes, so 70001 bytes go as 40000 and 30001, and empty input
// makes no call. A failed write ends this helper but not the test that called it.
void WriteAll(rt_stream& stream, const std::vector<std::uint8_t>& bytes, bool positioned, std::uint64_t at)
{
    // Large files go in several writes, as the set writers' sector runs do.
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t piece = std::min<std::size_t>(bytes.size() - done, 40000);
        const std::int32_t status = positioned ? stream.WriteAt(at + done, bytes.data() + done, piece)
                                               : stream.Write(bytes.data() + done, piece);
        ASSERT_EQ(status, 0);
        done += piece;
    }
}

} // namespace

TEST(ChecksumFile, RegisterOfKnownInputs)
{
    MemoryStream sink;
    crc_rt_stream crc(&sink);
    std::vector<ChecksumEntry> entries;
    RecordChecksum(entries, "EMPTY", crc, false);
    ASSERT_EQ(crc.Write("abc", 3), 0);
    RecordChecksum(entries, "ABC", crc, false);
    ASSERT_EQ(entries.size(), 2u);
    // With no bytes written the register still has its start value. A final inversion would have
    // made this 0.
    EXPECT_EQ(entries[0].crc, 0xFFFFFFFFu);
    EXPECT_EQ(entries[1].crc, 0xB7051F63u);
    // Neither the zip CRC nor CRC-32/MPEG-2 of "abc".
    EXPECT_NE(entries[1].crc, 0x352441C2u);
    EXPECT_NE(entries[1].crc, 0x9B73448Cu);
    EXPECT_EQ(std::string(sink.data.begin(), sink.data.end()), "abc");
}

TEST(ChecksumFile, TextOfEntries)
{
    // The header is there even without entries.
    EXPECT_EQ(ChecksumFileText({}), "[Checksum]\r\nVersion=1.00\r\n");
    // Values are padded to eight upper-case hex digits, and each line ends in CR LF, the last one
    // too.
    EXPECT_EQ(ChecksumFileText({{"DDPID", 0x0000ABCD}, {"MAIN.DAT", 0xFFFFFFFF}}),
              "[Checksum]\r\nVersion=1.00\r\nDDPID=0000ABCD\r\nMAIN.DAT=FFFFFFFF\r\n");
}

// Every file of a layer, of assorted sizes, through one CRC stream with labels and marks in
// between (which the checksums leave out), against the bit-serial reference.
TEST(ChecksumFile, EveryFileAgainstBitSerialReference)
{
    const std::filesystem::path folder = testsupport::MakeUniqueTempFolder("ChecksumReference");
    struct File
    {
        std::string name;
        std::vector<std::uint8_t> bytes;
        bool positioned;
    };
    // The sizes reach the edges: nothing at all, a single byte, and 70001 bytes, which takes two
    // writes and leaves one byte over after 4375 blocks of 16.
    std::vector<File> files = {
        {"DDPID", Pattern(384, 1), false},
        {"CONTROL.DAT", std::vector<std::uint8_t>(32768, 0), true},
        {"EMPTY.DAT", {}, false},
        {"ONE.DAT", {0x80}, false},
        {"MAIN.DAT", Pattern(70001, 7), true},
        {"ABC", {'a', 'b', 'c'}, false},
        {"FF.DAT", std::vector<std::uint8_t>(4096, 0xFF), false},
    };

    std::vector<std::pair<std::string, std::filesystem::path>> reference;
    for (const File& file : files) {
        const std::filesystem::path path = folder / file.name;
        // The temporary stream is destroyed at the end of this statement, which closes the file
        // before the script reads it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.bytes.data()),
                   static_cast<std::streamsize>(file.bytes.size()));
        reference.emplace_back(file.name, path);
    }
    const std::string expected = RunReference(reference);
    ASSERT_FALSE(expected.empty());

    // Both ways of running the register: the long files take the processor's where it has one.
    struct EngineRestore
    {
        Crc32::Engine initial = Crc32::CurrentEngine();
        // Runs on an early return from a failed assertion as well, so the chosen engine does not
        // leak into other tests.
        ~EngineRestore() { Crc32::SelectEngine(initial); }
    } restore;
    for (Crc32::Engine engine : {Crc32::Engine::Portable, Crc32::Engine::Processor}) {
        // This line also makes the switch, so it cannot be dropped as mere tracing. The label
        // names the engine that SelectEngine reports back, which need not be the one asked for.
        SCOPED_TRACE(Crc32::SelectEngine(engine) == Crc32::Engine::Portable ? "portable" : "processor");
        MemoryStream tape;
        crc_rt_stream crc(&tape);
        std::vector<ChecksumEntry> entries;
        const std::vector<std::uint8_t> label = Pattern(80, 99);
        for (const File& file : files) {
            WriteAll(crc, label, false, 0);
            // Drops the label just written from the register. Without it the file's checksum would
            // cover the label too.
            ResetCrc(crc);
            // The position is the tape's size after the label, so a positioned file is appended:
            // CONTROL.DAT starts at 80 + 384 + 80 + 80 = 624.
            WriteAll(crc, file.bytes, file.positioned, tape.data.size());
            RecordChecksum(entries, file.name, crc, false);
            WriteAll(crc, label, false, 0);
        }
        ASSERT_EQ(entries.size(), files.size());
        EXPECT_EQ(ChecksumFileText(entries), expected);
    }
    std::filesystem::remove_all(folder);
}

TEST(ChecksumFile, VerifyPassAndOtherStreamsRecordNothing)
{
    MemoryStream sink;
    crc_rt_stream crc(&sink);
    std::vector<ChecksumEntry> entries;
    ASSERT_EQ(crc.Write("abc", 3), 0);
    // The last argument marks a verify pass.
    RecordChecksum(entries, "MAIN.DAT", crc, true);
    EXPECT_TRUE(entries.empty());
    // The register runs on: the verify pass leaves it alone.
    EXPECT_EQ(crc.GetChecksum(), 0xB7051F63u);

    // A stream that keeps no CRC is accepted by both calls and adds no entry.
    MemoryStream plain;
    RecordChecksum(entries, "MAIN.DAT", plain, false);
    ResetCrc(plain);
    EXPECT_TRUE(entries.empty());

    ResetCrc(crc);
    EXPECT_EQ(crc.GetChecksum(), 0xFFFFFFFFu);
}
