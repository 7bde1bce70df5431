// The recognition fuzz input: a disc of the simulated drive's model and a script of drive answers
// (fuzz_engine_recognition.cpp describes the bytes). Run opens the medium through the engine and, when
// it opens, runs the medium readers over the same answers; the outcome says how far it got.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>

namespace enginefuzz {

// The steps of one input, in the order they run.
enum class Step : std::uint8_t {
    Open,              // the engine's open of the medium: its refresh and the table of contents
    McnIsrc,           // catalogue number and ISRCs
    Capacity,          // writable capacity for two write modes
    WriteParameters,   // CD and DVD write parameters (mode page 5)
    Pregaps,           // measured pregaps
    TrackEnds,         // variable-packet track ends
    WriteTypes,        // CD track write types
    SpareAreas,        // spare information
    Speeds,            // speed table and 1x unit
    BookType,          // book type
    Count
};

struct Outcome
{
    bool opened = false;
    std::size_t tracks = 0; // track table entries after the open
    std::string mcn;        // the catalogue number the reader found, empty when none
    std::uint32_t pregapsLoaded = 0;
    std::uint32_t speedsLoaded = 0;
    std::uint32_t spareInformationLoaded = 0;
    // The operation codes the drive received during each step.
    std::array<std::bitset<256>, static_cast<std::size_t>(Step::Count)> opcodes{};

    bool Sent(Step step, std::uint8_t opcode) const { return opcodes[static_cast<std::size_t>(step)][opcode]; }
    std::size_t Commands(Step step) const { return opcodes[static_cast<std::size_t>(step)].count(); }
};

// One input through the engine. The target's own checks (a track table within bounds, extents within
// their array) abort the process, as libFuzzer expects of a finding.
Outcome Run(const std::uint8_t* data, std::size_t size);

} // namespace enginefuzz
