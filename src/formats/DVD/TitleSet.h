// DVD-Video title set information (DVD Specifications for Read-Only Disc, Video Specifications:
// VTSI_MAT, VTS_PGCIT and VTS_C_ADT of VTS_nn_0.IFO) and the video manager's menu cell address
// table and VOBU address map, which share the cell tables' layout. Counts that the file gives as
// end addresses are bounded by the bytes behind them; the program chains of VTS_PGCIT are read and
// written at their start addresses.
#pragma once

#include "formats/DVD/Attributes.h"
#include "formats/DVD/ProgramChain.h"

#include <cstdint>

class rt_stream;

namespace DvdBitPacker {

class SD_VTSI
{
public:
    using Value = bitpacker::IntField<unsigned int, 0, 1>;

    class VTSI_MAT : public bitpacker::BitPacker
    {
        BITPACKER_RECORD(VTSI_MAT)
        BITPACKER_FIXED_LAYOUT(VTSI_MAT)
        bitpacker::str mVTS_ID;
        Value mVTS_EA;
        bitpacker::preserved m_padding33;
        Value mVTSI_EA;
        SD_VTS_Common::VERN mVERN;
        SD_VTS_Common::VTS_CAT mVTS_CAT;
        bitpacker::preserved m_padding34;
        Value mVTSI_MAT_EA;
        bitpacker::preserved m_padding35;
        Value mVTSM_VOBS_SA;
        Value mVTSTT_VOBS_SA;
        Value mVTS_PTT_SRPT_SA;
        Value mVTS_PGCIT_SA;
        Value mVTSM_PGCI_UT_SA;
        Value mVTS_TMAPT_SA;
        Value mVTSM_C_ADT_SA;
        Value mVTSM_VOBU_ADMAP_SA;
        Value mVTS_C_ADT_SA;
        Value mVTS_VOBU_ADMAP_SA;
        bitpacker::preserved m_padding36;
        SD_VTS_Common::VTSM_V_ATR mVTSM_V_ATR;
        SD_VTS_Common::VTSM_AST_Ns mVTSM_AST_Ns;
        SD_VTS_Common::VTSM_AST_ATR mVTSM_AST_ATR;
        bitpacker::preserved m_padding37;
        bitpacker::preserved m_padding38;
        SD_VTS_Common::VTSM_SPST_Ns mVTSM_SPST_Ns;
        SD_VTS_Common::VTSM_SPST_ATR mVTSM_SPST_ATR;
        bitpacker::preserved m_padding39;
        SD_VTS_Common::VTS_V_ATR mVTS_V_ATR;
        SD_VTS_Common::VTS_AST_Ns mVTS_AST_Ns;
        SD_VTS_Common::VTS_AST_ATRT mVTS_AST_ATRT;
        bitpacker::preserved m_padding40;
        SD_VTS_Common::VTS_SPST_Ns mVTS_SPST_Ns;
        SD_VTS_Common::VTS_SPST_ATRT mVTS_SPST_ATRT;
        bitpacker::preserved m_padding41;
        SD_VTS_Common::VTS_MU_AST_ATRT mVTS_MU_AST_ATRT;
        bitpacker::preserved m_padding42;
        bitpacker::preserved m_padding43;

        void DeclareFields(bitpacker::FieldTable& t) override;
    };

    class VTS_PGCIT : public bitpacker::BitPacker
    {
    public:
        class VTS_PGCITI : public bitpacker::BitPacker
        {
            BITPACKER_RECORD(VTS_PGCITI)
            BITPACKER_FIXED_LAYOUT(VTS_PGCITI)
            Value mVTS_PGCI_SRP_Ns;
            bitpacker::preserved m_padding48;
            Value mVTS_PGCIT_EA;

            void DeclareFields(bitpacker::FieldTable& t) override;
            void Validate(rt_stream& stream) override;
        };
        class VTS_PGCI_SRP : public bitpacker::BitPacker
        {
        public:
            class VTS_PGC_CAT : public bitpacker::BitPacker
            {
                BITPACKER_RECORD(VTS_PGC_CAT)
                BITPACKER_FIXED_LAYOUT(VTS_PGC_CAT)
                Value mEntry_type;
                Value mVTS_TTN;
                Value mBlock_mode;
                Value mBlock_type;
                bitpacker::preserved m_padding49;
                Value mPTL_ID_FLD;

                void DeclareFields(bitpacker::FieldTable& t) override;
                void SetDefaults() override;
                void Validate(rt_stream& stream) override;
            };

            BITPACKER_RECORD(VTS_PGCI_SRP)
            BITPACKER_FIXED_LAYOUT(VTS_PGCI_SRP)
            VTS_PGC_CAT mVTS_PGC_CAT;
            Value mVTS_PGCI_SA;

            void DeclareFields(bitpacker::FieldTable& t) override;
        };

        BITPACKER_RECORD(VTS_PGCIT)
        BITPACKER_FIXED_LAYOUT(VTS_PGCIT)
        VTS_PGCITI mVTS_PGCITI;
        bitpacker::array<VTS_PGCI_SRP> mVTS_PGCI_SRP;
        bitpacker::array<SD_PGCI> mVTS_PGCI;

        void DeclareFields(bitpacker::FieldTable& t) override;

        // The header and the search pointers one after the other, then program chain i at its
        // search pointer's mVTS_PGCI_SA (bytes from the table's first byte); a chain that starts
        // inside the search pointers or past the bytes there is refused (bitpacker::OutOfBounds).
        void Unpack(bitpacker::ConstBitPtr& cursor) override;
        std::uint64_t AddBitSize(std::uint64_t& counter) override;
        bool FindMemberOffset(std::uint64_t& counter, const bitpacker::BitField* member) override;
        void Pack(bitpacker::BitPtr& cursor) override;
        // From a stream standing on the table's first byte; it is left behind the table's last byte.
        void Read(rt_stream& stream, std::uint64_t& position) override;

        // Gives the chains start addresses one after another behind the search pointers and the
        // table its end address.
        void PlaceChainsContiguously();

    private:
        std::uint64_t HeadBits();
        std::uint64_t ChainStartBits(std::uint64_t number);
        std::uint64_t TableBits();
    };

    class VTS_C_ADT : public bitpacker::BitPacker
    {
    public:
        class VTS_C_ADTI : public bitpacker::BitPacker
        {
            BITPACKER_RECORD(VTS_C_ADTI)
            BITPACKER_FIXED_LAYOUT(VTS_C_ADTI)
            Value mVTS_VOB_Ns;
            bitpacker::preserved m_padding65;
            Value mVTS_C_ADT_EA;

            void DeclareFields(bitpacker::FieldTable& t) override;
        };
        class VTS_CPI : public bitpacker::BitPacker
        {
            BITPACKER_RECORD(VTS_CPI)
            BITPACKER_FIXED_LAYOUT(VTS_CPI)
            Value mVTS_VOB_IDN;
            Value mVTS_C_IDN;
            bitpacker::preserved m_padding66;
            Value mVTS_CP_SA;
            Value mVTS_CP_EA;

            void DeclareFields(bitpacker::FieldTable& t) override;
        };

        BITPACKER_RECORD(VTS_C_ADT)
        VTS_C_ADTI mVTS_C_ADTI;
        bitpacker::array<VTS_CPI> mVTS_CPI;

        void DeclareFields(bitpacker::FieldTable& t) override;
    };

    SD_VTSI() = default;
    SD_VTSI(const SD_VTSI&) = default;
    SD_VTSI& operator=(const SD_VTSI&) = default;

    VTSI_MAT mVTSI_MAT;
    VTS_PGCIT mVTS_PGCIT;
    VTS_C_ADT mVTS_C_ADT;

    // A title set information file (or its backup) from a positioned stream whose byte 0 is the
    // file's first byte: VTSI_MAT at 0, VTS_PGCIT at mVTS_PGCIT_SA x 2048 and VTS_C_ADT at
    // mVTS_C_ADT_SA x 2048. A table that would start past the end of the stream is refused
    // (bitpacker::OutOfBounds); a short file ends in the stream's failure.
    void Read(rt_stream& stream);
};

// Tables of the video manager information file that share the title set's cell table layout.
// The video manager's records derive this to have them as their own nested classes.
class SD_VMGM_Tables
{
public:
    using Value = bitpacker::IntField<unsigned int, 0, 1>;

    class VMGM_C_ADT : public bitpacker::BitPacker
    {
    public:
        class VMGM_C_ADTI : public bitpacker::BitPacker
        {
            BITPACKER_RECORD(VMGM_C_ADTI)
            BITPACKER_FIXED_LAYOUT(VMGM_C_ADTI)
            Value mVMGM_VOB_Ns;
            bitpacker::preserved m_padding75;
            Value mVMGM_C_ADT_EA;

            void DeclareFields(bitpacker::FieldTable& t) override;
        };
        class VMGM_CPI : public bitpacker::BitPacker
        {
            BITPACKER_RECORD(VMGM_CPI)
            BITPACKER_FIXED_LAYOUT(VMGM_CPI)
            Value mVMGM_VOB_IDN;
            Value mVMGM_C_IDN;
            bitpacker::preserved m_padding76;
            Value mVMGM_CP_SA;
            Value mVMGM_CP_EA;

            void DeclareFields(bitpacker::FieldTable& t) override;
        };

        BITPACKER_RECORD(VMGM_C_ADT)
        VMGM_C_ADTI mVMGM_C_ADTI;
        bitpacker::array<VMGM_CPI> mVMGM_CPI;

        void DeclareFields(bitpacker::FieldTable& t) override;
    };

    class VMGM_VOBU_ADMAP : public bitpacker::BitPacker
    {
    public:
        class VMGM_VOBU_ADMAPI : public bitpacker::BitPacker
        {
            BITPACKER_RECORD(VMGM_VOBU_ADMAPI)
            BITPACKER_FIXED_LAYOUT(VMGM_VOBU_ADMAPI)
            Value mVMGM_VOBU_ADMAP_EA;

            void DeclareFields(bitpacker::FieldTable& t) override;
        };
        class VMGM_VOBU_AD : public bitpacker::BitPacker
        {
            BITPACKER_RECORD(VMGM_VOBU_AD)
            BITPACKER_FIXED_LAYOUT(VMGM_VOBU_AD)
            Value mVMGM_VOBU_SA;

            void DeclareFields(bitpacker::FieldTable& t) override;
        };

        BITPACKER_RECORD(VMGM_VOBU_ADMAP)
        VMGM_VOBU_ADMAPI mVMGM_VOBU_ADMAPI;
        bitpacker::array<VMGM_VOBU_AD> mVMGM_VOBU_AD;

        void DeclareFields(bitpacker::FieldTable& t) override;
    };
};

} // namespace DvdBitPacker
