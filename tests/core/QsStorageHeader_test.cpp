// The public header must compile as C and agree with C++ on every layout and value.
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "qs_storage.h"
#include "support/UniqueTempPath.h"

namespace fs = std::filesystem;

namespace {

// The same report, printed by a C program and built here by C++.
#define QS_LAYOUT_REPORT(EMIT)                                                                               \
    EMIT("QS_String", sizeof(QS_String))                                                                     \
    EMIT("QS_String.type", offsetof(QS_String, type))                                                        \
    EMIT("QS_String.size", offsetof(QS_String, size))                                                        \
    EMIT("QS_String.buffer", offsetof(QS_String, buffer))                                                    \
    EMIT("QS_StorageDevice", sizeof(QS_StorageDevice))                                                       \
    EMIT("QS_StorageDevice.name", offsetof(QS_StorageDevice, name))                                          \
    EMIT("QS_StorageDevice.jobPath", offsetof(QS_StorageDevice, jobPath))                                    \
    EMIT("QS_StorageDevice.kind", offsetof(QS_StorageDevice, kind))                                          \
    EMIT("QS_Volume", sizeof(QS_Volume))                                                                     \
    EMIT("QS_Format", sizeof(QS_Format))                                                                     \
    EMIT("QS_File", sizeof(QS_File))                                                                         \
    EMIT("QS_VolumeProgress", sizeof(QS_VolumeProgress))                                                     \
    EMIT("QS_VolumeProgress.track", offsetof(QS_VolumeProgress, track))                                      \
    EMIT("QS_DeviceProgress", sizeof(QS_DeviceProgress))                                                     \
    EMIT("QS_DeviceProgress.operation", offsetof(QS_DeviceProgress, operation))                              \
    EMIT("QS_DeviceProgress.extra", offsetof(QS_DeviceProgress, extra))                                      \
    EMIT("ProgressEvent", QS_ProgressEvent_NextMedium)                                                       \
    EMIT("TransportMode", QS_StorageProperty_TransportMode)                                                  \
    EMIT("FatalError", QS_StorageError_FatalError)                                                           \
    EMIT("InvalidParameter", QS_StorageError_InvalidParameter)                                               \
    EMIT("CancelledByUser", QS_StorageError_CancelledByUser)                                                 \
    EMIT("CompareError", QS_StorageError_CompareError)

// The # operator does not expand its operand, so QS_STR expands the report first and QS_STR2 then
// quotes the result. With QS_STR2 alone the C program would receive the bare name
// QS_LAYOUT_REPORT, which it does not define. The expanded report still counts as one macro
// argument because its commas all lie inside the parentheses of the EMIT_C calls.
#define QS_STR2(x) #x
#define QS_STR(x) QS_STR2(x)

// Builds one name=value line per report entry. The result is compared with the C program's output
// as text, so the format here and the printf format in EMIT_C must change together.
std::string CppReport()
{
    std::ostringstream out;
// The cast matches the (long long) and %lld on the C side, so sizes, offsets and enum values print
// alike whatever type each language gives them.
#define EMIT_CPP(name, value) out << name << "=" << static_cast<long long>(value) << "\n";
    QS_LAYOUT_REPORT(EMIT_CPP)
#undef EMIT_CPP
    return out.str();
}

// EMIT_C is not a macro on the C++ side, so it survives the expansion as text and is resolved by
// the #define inside the program. That #define ends in a semicolon, which turns the report into a
// row of printf statements.
const char* const kCProgram =
    "#include <stddef.h>\n"
    "#include <stdio.h>\n"
    "#include \"qs_storage.h\"\n"
    "#define EMIT_C(name, value) printf(\"%s=%lld\\n\", name, (long long)(value));\n"
    "int main(void) {\n"
    "    " QS_STR(QS_LAYOUT_REPORT(EMIT_C)) "\n"
                                            "    return 0;\n"
                                            "}\n";

TEST(QsStorageHeaderTest, CompilesAsCWithTheSameLayoutAndValues)
{
    // The variable must be set by whoever runs the test. The assertion has to stop here, since a
    // null pointer cannot be joined to the command string below.
    const char* source = std::getenv("QS_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "QS_SOURCE_DIR names the source tree";
    const fs::path work = testsupport::MakeUniqueTempFolder("qs_header_c_test");
    // The unnamed stream is destroyed at the end of this statement, so the source is flushed and
    // closed before the compiler reads it.
    std::ofstream(work / "layout.c") << kCProgram;

    for (const char* standard : {"c99", "c11"}) {
        SCOPED_TRACE(standard);
        // With -pedantic and -Werror, a construct that the chosen C standard does not allow fails
        // the build instead of giving a warning. The && runs the program only after a successful
        // compile, so out.txt is not filled by a program left from the round before.
        const std::string command = std::string("cc -std=") + standard +
                                    " -Wall -Wextra -pedantic -Werror -I" + source + "/include " +
                                    (work / "layout.c").string() + " -o " + (work / "layout").string() +
                                    " && " + (work / "layout").string() + " > " + (work / "out.txt").string();
        // A nonzero status stands for a failed compile as well as a failed run. The assertion
        // returns before remove_all, so layout.c is still there to repeat the printed command.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream in(work / "out.txt");
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str(), CppReport());
    }
    fs::remove_all(work);
}

TEST(QsStorageHeaderTest, DeviceRecordLayout)
{
    // Fixed numbers catch a change that moves C and C++ alike, which the comparison of the two
    // reports cannot notice.
    EXPECT_EQ(sizeof(QS_String), 24u);
    EXPECT_EQ(offsetof(QS_String, size), 8u);
    EXPECT_EQ(offsetof(QS_String, buffer), 16u);
    // The offsets add up: 8 bytes, then 24 up to jobPath at 32, then 24 up to kind at 56, where 24
    // is the size of a QS_String. The last 8 bytes hold kind and any padding.
    EXPECT_EQ(sizeof(QS_StorageDevice), 64u);
    EXPECT_EQ(offsetof(QS_StorageDevice, name), 8u);
    EXPECT_EQ(offsetof(QS_StorageDevice, jobPath), 32u);
    EXPECT_EQ(offsetof(QS_StorageDevice, kind), 56u);
    EXPECT_EQ(offsetof(QS_File, handle), 0u);
    EXPECT_EQ(sizeof(QS_VolumeProgress), 24u);
    EXPECT_EQ(offsetof(QS_VolumeProgress, track), 20u);
    // 36 is not a multiple of 8, so the record has at most 4-byte alignment; a member that needs 8
    // would change the size and maybe the offsets.
    EXPECT_EQ(sizeof(QS_DeviceProgress), 36u);
    EXPECT_EQ(offsetof(QS_DeviceProgress, operation), 20u);
    EXPECT_EQ(offsetof(QS_DeviceProgress, extra), 24u);
}

} // namespace
