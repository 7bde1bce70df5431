/*
 * Supplies the image tests with scratch folders, shell tools, raw blocks and decoded names. A test
 * makes an image in a ScratchFolder through RunTool, takes udfinfo's view of it from UdfInfo, and
 * loads the same file with ReadWholeFile into a UdfImage, whose Read hands out 2048-byte blocks.
 * DecodeOsta turns the compressed names found in those blocks into UTF-8, so they compare directly
 * with the tools' text.
 */
#include "support/UniqueTempPath.h"
#include "formats/UdfImageFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

namespace udftest {

ScratchFolder::ScratchFolder(const std::string& name)
{
    path = testsupport::MakeUniqueTempFolder("qs_udf_" + name);
}

ScratchFolder::~ScratchFolder()
{
    // The error_code overload reports failure through its argument, so a failed removal cannot
    // throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

bool RunTool(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::map<std::string, std::string> UdfInfo(const std::filesystem::path& image)
{
    // The output file lies beside the image, so it goes away with the image's scratch folder.
    const std::filesystem::path out = image.string() + ".udfinfo";
    std::map<std::string, std::string> info;
    if (std::system(("udfinfo '" + image.string() + "' >'" + out.string() + "' 2>/dev/null").c_str()) != 0)
        return info;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        // Splitting at the first '=' keeps any later one in the value. A key printed twice keeps
        // its last value.
        if (eq != std::string::npos && line.compare(0, 6, "start=") != 0)
            info[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return info;
}

std::vector<std::uint8_t> UdfImage::Read(std::uint32_t block, std::uint32_t count) const
{
    // Widened before multiplying: block 2097152 starts at byte 4294967296, which 32 bits would
    // wrap to 0.
    const std::uint64_t first = std::uint64_t{block} * 2048;
    const std::uint64_t length = std::uint64_t{count} * 2048;
    if (first > bytes.size() || length > bytes.size() - first)
        throw std::out_of_range("block outside the image");
    return std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(first),
                                     bytes.begin() + static_cast<std::ptrdiff_t>(first + length));
}

std::string DecodeOsta(const std::string& compressed)
{
    if (compressed.empty())
        return "";
    const unsigned id = static_cast<unsigned char>(compressed[0]);
    // Any identifier other than 16 is read as one byte per character. An odd last byte of a 16-bit
    // string is dropped by the loop condition.
    const std::size_t step = id == 16 ? 2 : 1;
    std::string text;
    for (std::size_t i = 1; i + step <= compressed.size(); i += step) {
        unsigned code = static_cast<unsigned char>(compressed[i]);
        if (step == 2)
            code = code << 8 | static_cast<unsigned char>(compressed[i + 1]);
        // Characters of the Basic Multilingual Plane as UTF-8.
        if (code < 0x80) {
            text += static_cast<char>(code);
        } else if (code < 0x800) {
            // U+00FC becomes C3 BC.
            text += static_cast<char>(0xC0 | code >> 6);
            text += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            // U+20AC becomes E2 82 AC.
            text += static_cast<char>(0xE0 | code >> 12);
            text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            text += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return text;
}

} // namespace udftest
