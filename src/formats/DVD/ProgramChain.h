// DVD-Video program chain information (DVD Specifications for Read-Only Disc, Video Specifications,
// PGCI): general information, command table, program map, cell playback and cell position tables.
// Each table lies at the start address its general information gives (bytes from the chain's first
// byte; 0: absent) and is read and written there, so chains whose tables are in another order or
// apart pack back to their own bytes. The program map and the cell tables keep their counts in the
// chain's PGC_CNT.
#pragma once

#include "formats/DVD/Attributes.h"

#include <cstdint>
#include <vector>

namespace DvdBitPacker {

class SD_PGCI : public bitpacker::BitPacker
{
public:
    using Value = bitpacker::IntField<unsigned int, 0, 1>;
    using BCD = bitpacker::BCDIntField<unsigned int>;

    // Playback time: BCD hours, minutes and seconds, frame rate (1: 25, 3: 30 frames a second)
    // and BCD frames.
    class C_PBTM : public bitpacker::BitPacker
    {
        BITPACKER_RECORD(C_PBTM)
        BITPACKER_FIXED_LAYOUT(C_PBTM)
        BCD mhour;
        BCD mminute;
        BCD msecond;
        Value mtc_flag;
        BCD mframe;

        void DeclareFields(bitpacker::FieldTable& t) override;
        void SetDefaults() override;
        void Validate(rt_stream& stream) override;
    };

    class PGC_GI : public bitpacker::BitPacker
    {
    public:
        class PGC_CNT : public bitpacker::BitPacker
        {
            BITPACKER_RECORD(PGC_CNT)
            BITPACKER_FIXED_LAYOUT(PGC_CNT)
            bitpacker::preserved m_padding0;
            Value mnumber_of_programs;
            Value mnumber_of_cells;

            void DeclareFields(bitpacker::FieldTable& t) override;
            void Validate(rt_stream& stream) override;
        };
        // Bit n of the big-endian word prohibits user operation n.
        class PGC_UOP_CTL : public bitpacker::BitPacker
        {
            BITPACKER_RECORD(PGC_UOP_CTL)
            BITPACKER_FIXED_LAYOUT(PGC_UOP_CTL)
            bitpacker::preserved m_padding1;
            Value mUOP24, mUOP23, mUOP22, mUOP21, mUOP20, mUOP19, mUOP18, mUOP17, mUOP16, mUOP15, mUOP14,
                mUOP13, mUOP12, mUOP11, mUOP10, mUOP9, mUOP8, mUOP7, mUOP6, mUOP5, mUOP4, mUOP3, mUOP2, mUOP1,
                mUOP0;

            void DeclareFields(bitpacker::FieldTable& t) override;
        };
        class PGC_AST_CTLT : public bitpacker::BitPacker
        {
            BITPACKER_RECORD(PGC_AST_CTLT)
            BITPACKER_FIXED_LAYOUT(PGC_AST_CTLT)
            Value mavailability_flag;
            bitpacker::preserved m_padding2;
            Value mdecoding_audio_stream_number;
            bitpacker::preserved m_padding3;

            void DeclareFields(bitpacker::FieldTable& t) override;
        };
        class PGC_SPST_CTLT : public bitpacker::BitPacker
        {
            BITPACKER_RECORD(PGC_SPST_CTLT)
            BITPACKER_FIXED_LAYOUT(PGC_SPST_CTLT)
            Value mavailability_flag;
            bitpacker::preserved m_padding4;
            Value mdecoding_SP_stream_number_43;
            bitpacker::preserved m_padding5;
            Value mdecoding_SP_stream_number_wide;
            bitpacker::preserved m_padding6;
            Value mdecoding_SP_stream_number_letterbox;
            bitpacker::preserved m_padding7;
            Value mdecoding_SP_stream_number_panscan;

            void DeclareFields(bitpacker::FieldTable& t) override;
        };
        class PGC_NV_CTL : public bitpacker::BitPacker
        {
            BITPACKER_RECORD(PGC_NV_CTL)
            BITPACKER_FIXED_LAYOUT(PGC_NV_CTL)
            bitpacker::preserved m_padding8;
            Value mnext_PGCN;
            bitpacker::preserved m_padding9;
            Value mprevious_PGCN;
            Value mgoup_PGCN;
            Value mPG_playback_mode;
            Value mstill_time_value;

            void DeclareFields(bitpacker::FieldTable& t) override;
        };
        class PGC_SP_PLT : public bitpacker::BitPacker
        {
            BITPACKER_RECORD(PGC_SP_PLT)
            BITPACKER_FIXED_LAYOUT(PGC_SP_PLT)
            bitpacker::preserved m_padding10;
            Value mluminance_signal;
            Value mcolor_diff_cr;
            Value mcolor_diff_cb;

            void DeclareFields(bitpacker::FieldTable& t) override;
        };

        BITPACKER_RECORD(PGC_GI)
        BITPACKER_FIXED_LAYOUT(PGC_GI)
        PGC_CNT mPGC_CNT;
        C_PBTM mPGC_PB_TM;
        PGC_UOP_CTL mPGC_UOP_CTL;
        bitpacker::array<PGC_AST_CTLT> mPGC_AST_CTLT;
        bitpacker::array<PGC_SPST_CTLT> mPGC_SPST_CTLT;
        PGC_NV_CTL mPGC_NV_CTL;
        bitpacker::array<PGC_SP_PLT> mPGC_SP_PLT;
        Value mPGC_CMDT_SA;
        Value mPGC_PGMAP_SA;
        Value mC_PBIT_SA;
        Value mC_POSIT_SA;

        void DeclareFields(bitpacker::FieldTable& t) override;
    };

    class PGC_CMDT : public bitpacker::BitPacker
    {
    public:
        class PGC_CMDTI : public bitpacker::BitPacker
        {
            BITPACKER_RECORD(PGC_CMDTI)
            BITPACKER_FIXED_LAYOUT(PGC_CMDTI)
            Value mPRE_CMD_N;
            Value mPOST_CMD_N;
            Value mC_CMD_N;
            Value mPGC_CMDT_EA;

            void DeclareFields(bitpacker::FieldTable& t) override;
        };
        // A navigation command, carried as one opaque big-endian 64-bit value.
        class Command : public bitpacker::BitPacker
        {
        public:
            BITPACKER_FIXED_LAYOUT(Command)
            bitpacker::UInt64BE mcmd;
            void DeclareFields(bitpacker::FieldTable& t) override;

        protected:
            Command() = default;
            Command(const Command& other) : BitPacker(other) {}
        };
        class PRE_CMD : public Command
        {
            BITPACKER_RECORD(PRE_CMD)
        };
        class POST_CMD : public Command
        {
            BITPACKER_RECORD(POST_CMD)
        };
        class C_CMD : public Command
        {
            BITPACKER_RECORD(C_CMD)
        };

        BITPACKER_RECORD(PGC_CMDT)
        BITPACKER_FIXED_LAYOUT(PGC_CMDT)
        PGC_CMDTI mPGC_CMDTI;
        bitpacker::array<PRE_CMD> mPRE_CMD;
        bitpacker::array<POST_CMD> mPOST_CMD;
        bitpacker::array<C_CMD> mC_CMD;

        void DeclareFields(bitpacker::FieldTable& t) override;
        // The end address of the table as it stands: 7 + 8 x all commands.
        std::uint32_t ComputeEndAddress();
    };

    // The tables that take their count from the chain: refused outside a chain (there is no
    // count to read or write).
    class ChainTable : public bitpacker::BitPacker
    {
    public:
        void SetCount(std::uint64_t memberId, std::uint64_t count) override;

    protected:
        ChainTable() = default;
        ChainTable(const ChainTable& other) : BitPacker(other) {}
        // The chain's PGC_CNT, or nullptr outside a chain.
        PGC_GI::PGC_CNT* Counts();
        template <class T>
        void DeclareCountedArray(bitpacker::FieldTable& t, bitpacker::array<T>& table, const char* name,
                                 std::uint64_t memberId, Value PGC_GI::PGC_CNT::*count);
    };

    class EN_CN : public bitpacker::BitPacker
    {
        BITPACKER_RECORD(EN_CN)
        BITPACKER_FIXED_LAYOUT(EN_CN)
        Value mentry_cell_number;

        void DeclareFields(bitpacker::FieldTable& t) override;
    };

    class PGC_PGMAP : public ChainTable
    {
        BITPACKER_RECORD(PGC_PGMAP)
        bitpacker::array<EN_CN> mEN_CN;
        bitpacker::align m_padding11;

        void DeclareFields(bitpacker::FieldTable& t) override;
    };

    class C_PBI : public bitpacker::BitPacker
    {
    public:
        class C_CAT : public bitpacker::BitPacker
        {
            BITPACKER_RECORD(C_CAT)
            BITPACKER_FIXED_LAYOUT(C_CAT)
            Value mcell_block_mode;
            Value mcell_block_type;
            Value mseamless_play_flag;
            Value minterleaved_allocation_flag;
            Value mSTC_discontinuity_flag;
            Value mseamless_angle_change_flag;
            bitpacker::preserved m_padding12;
            Value mcell_playback_mode;
            Value maccess_restriction_flag;
            Value mcell_type;
            Value mcell_still_time;
            Value mcell_command_number;

            void DeclareFields(bitpacker::FieldTable& t) override;
        };

        BITPACKER_RECORD(C_PBI)
        BITPACKER_FIXED_LAYOUT(C_PBI)
        C_CAT mC_CAT;
        C_PBTM mC_PBTM;
        Value mC_FVOBU_SA;
        Value mC_FILVU_EA;
        Value mC_LVOBU_SA;
        Value mC_LVOBU_EA;

        void DeclareFields(bitpacker::FieldTable& t) override;
    };

    class C_PBIT : public ChainTable
    {
        BITPACKER_RECORD(C_PBIT)
        bitpacker::array<C_PBI> mC_PBI;

        void DeclareFields(bitpacker::FieldTable& t) override;
    };

    class C_POSI : public bitpacker::BitPacker
    {
        BITPACKER_RECORD(C_POSI)
        BITPACKER_FIXED_LAYOUT(C_POSI)
        Value mC_VOB_IDN;
        bitpacker::preserved m_padding13;
        Value mC_IDN;

        void DeclareFields(bitpacker::FieldTable& t) override;
    };

    class C_POSIT : public ChainTable
    {
        BITPACKER_RECORD(C_POSIT)
        bitpacker::array<C_POSI> mC_POSI;

        void DeclareFields(bitpacker::FieldTable& t) override;
    };

    BITPACKER_RECORD(SD_PGCI)
    BITPACKER_FIXED_LAYOUT(SD_PGCI)
    PGC_GI mPGC_GI;
    PGC_CMDT mPGC_CMDT;
    PGC_PGMAP mPGC_PGMAP;
    C_PBIT mC_PBIT;
    C_POSIT mC_POSIT;

    void DeclareFields(bitpacker::FieldTable& t) override;

    // The general information, then each present table at its start address; the chain's size
    // reaches to the end of whichever of them ends last.
    void Unpack(bitpacker::ConstBitPtr& cursor) override;
    std::uint64_t AddBitSize(std::uint64_t& counter) override;
    bool FindMemberOffset(std::uint64_t& counter, const bitpacker::BitField* member) override;
    void Pack(bitpacker::BitPtr& cursor) override;
    // From a stream standing on the chain's first byte; it is left behind the chain's last byte.
    void Read(rt_stream& stream, std::uint64_t& position) override;
    // The general information and the present tables.
    void Validate(rt_stream& stream) override;

    // Gives the tables that hold entries (commands, programs, cells) start addresses one after
    // another behind the general information, absent tables 0, and the command table its end
    // address: the layout a writer of a chain built or changed in memory wants.
    void PlaceTablesContiguously();

    struct PlacedTable
    {
        bitpacker::BitPacker* table;
        std::uint64_t startBits; // from the chain's first bit
    };
    // The present tables in member order, each with its start; a start inside the general
    // information is refused (bitpacker::OutOfBounds).
    std::vector<PlacedTable> PresentTables();

private:
    std::uint64_t ChainBits();
};

} // namespace DvdBitPacker
