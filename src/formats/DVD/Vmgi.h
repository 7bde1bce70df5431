// DVD-Video video manager information (DVD Specifications for Read-Only Disc, Part 3: Video, 4.2:
// VIDEO_TS.IFO and VIDEO_TS.BUP): the management table with its first-play program chain, the
// title search pointers, the menu program chain units, the parental masks, the title set
// attributes and the text data, with the menu cell address table and VOBU map.
//
// Every table of the file lies at the sector its start field gives, and inside a table every
// language unit, program chain, country, attribute record and text unit lies at the address its
// search pointer gives; they are read there, so files with gaps, another order or shared elements
// read as they are. Pointers naming one element give equal elements. Writing puts each table or
// element at its held address when that lies at or after the end of what precedes it (zeros
// between), else right after it (the next sector for tables) with the address updated; an element
// equal to an earlier one at the same address is written once. A file read this way packs back
// to its own bytes.
//
// Every count from the file is bounded by the bytes behind it, and the bytes one read takes (a
// shared element counted at every use) are capped far above any real information file, so damaged
// data ends in bitpacker::OutOfBounds rather than in a large allocation.
#pragma once

#include "formats/DVD/Attributes.h"
#include "formats/DVD/ProgramChain.h"
#include "formats/DVD/TitleSet.h"

#include <cstdint>

class rt_stream;

namespace DvdBitPacker {

// Records whose layout walk leaves out the members it places itself: the framework walks the
// rest (the whole table when `placing` is false, for dumps, defaults and copies).
class PlacedRecord : public bitpacker::BitPacker
{
public:
    // While one lives, the framework's walk of the record leaves out the placed members.
    class Placing
    {
    public:
        explicit Placing(PlacedRecord& record) : owner(record), before(record.placing) { owner.placing = true; }
        ~Placing() { owner.placing = before; }
        Placing(const Placing&) = delete;
        Placing& operator=(const Placing&) = delete;

    private:
        PlacedRecord& owner;
        bool before;
    };

    // The bits of the members the framework walks while placing.
    std::uint64_t HeadBits()
    {
        Placing head(*this);
        std::uint64_t counter = 0;
        BitPacker::AddBitSize(counter);
        return counter;
    }

protected:
    PlacedRecord() = default;
    PlacedRecord(const PlacedRecord& other) : BitPacker(other) {}
    bool placing = false;
};

class SD_VMGI_Base : public bitpacker::BitPacker, public SD_VMGM_Tables
{
public:
    BITPACKER_FIXED_LAYOUT(SD_VMGI_Base)
    using Value = bitpacker::IntField<unsigned int, 0, 1>;

    class VTS_Ns : public bitpacker::BitPacker
    {
        BITPACKER_RECORD(VTS_Ns)
        BITPACKER_FIXED_LAYOUT(VTS_Ns)
        bitpacker::reserved m_padding33;
        Value mNumber_Video_Title_Sets;

        void DeclareFields(bitpacker::FieldTable& t) override;
        void Validate(rt_stream& stream) override;
    };

    class VMGI_MAT : public PlacedRecord
    {
    public:
        class VMG_CAT : public bitpacker::BitPacker
        {
            BITPACKER_RECORD(VMG_CAT)
            BITPACKER_FIXED_LAYOUT(VMG_CAT)
            bitpacker::reserved m_padding35;
            Value mRMA8, mRMA7, mRMA6, mRMA5, mRMA4, mRMA3, mRMA2, mRMA1;
            bitpacker::reserved m_padding36;

            void DeclareFields(bitpacker::FieldTable& t) override;
        };
        class VLMS_ID : public bitpacker::BitPacker
        {
            BITPACKER_RECORD(VLMS_ID)
            BITPACKER_FIXED_LAYOUT(VLMS_ID)
            Value mNumber_of_Volumes;
            Value mVolume_number;
            bitpacker::reserved m_padding37;
            Value mDisc_side_identifier;
            bitpacker::reserved m_padding38;

            void DeclareFields(bitpacker::FieldTable& t) override;
            void SetDefaults() override;
            void Validate(rt_stream& stream) override;
        };
        class ADP_ID : public bitpacker::BitPacker
        {
            BITPACKER_RECORD(ADP_ID)
            BITPACKER_FIXED_LAYOUT(ADP_ID)
            bitpacker::reserved m_padding39;
            Value mAdapted_disc_type;

            void DeclareFields(bitpacker::FieldTable& t) override;
            void Validate(rt_stream& stream) override;
        };

        BITPACKER_RECORD(VMGI_MAT)
        bitpacker::str mVMG_ID;
        Value mVMG_EA;
        bitpacker::reserved m_padding34;
        Value mVMGI_EA;
        SD_VTS_Common::VERN mVERN;
        VMG_CAT mVMG_CAT;
        VLMS_ID mVLMS_ID;
        ADP_ID mADP_ID;
        bitpacker::reserved m_padding40;
        VTS_Ns mVTS_Ns;
        bitpacker::array<Value> mPVR_ID;
        bitpacker::UInt64BE mPOS_CD;
        bitpacker::reserved m_padding41;
        Value mVMGI_MAT_EA;
        Value mFP_PGCI_SA;
        bitpacker::reserved m_padding42;
        Value mVMGM_VOBS_SA;
        Value mTT_SRPT_SA;
        Value mVMGM_PGCI_UT_SA;
        Value mPTL_MAIT_SA;
        Value mVTS_ATRT_SA;
        Value mTXTDT_MG_SA;
        Value mVMGM_C_ADT_SA;
        Value mVMGM_VOBU_ADMAP_SA;
        bitpacker::reserved m_padding43;
        SD_VTS_Common::VTSM_V_ATR mVMGM_V_ATR;
        SD_VTS_Common::VTSM_AST_Ns mVMGM_AST_Ns;
        SD_VTS_Common::VTSM_AST_ATR mVMGM_AST_ATR;
        bitpacker::reserved m_padding44;
        bitpacker::reserved m_padding45;
        SD_VTS_Common::VTSM_SPST_Ns mVMGM_SPST_Ns;
        SD_VTS_Common::VTSM_SPST_ATR mVMGM_SPST_ATR;
        bitpacker::reserved m_padding46;
        // Present when mFP_PGCI_SA is not 0, at that byte of the table (never inside its first
        // 1024 bytes).
        SD_PGCI mFP_PGCI;

        void DeclareFields(bitpacker::FieldTable& t) override;
        void Unpack(bitpacker::ConstBitPtr& cursor) override;
        std::uint64_t AddBitSize(std::uint64_t& counter) override;
        bool FindMemberOffset(std::uint64_t& counter, const bitpacker::BitField* member) override;
        void Pack(bitpacker::BitPtr& cursor) override;
        void Read(rt_stream& stream, std::uint64_t& position) override;
        void Validate(rt_stream& stream) override;

    private:
        // Where the first-play chain goes (0: absent); with `update`, a start inside the first
        // 1024 bytes becomes 1024.
        std::uint64_t ChainStartBits(bool update);
    };

    class TT_SRPT : public bitpacker::BitPacker
    {
    public:
        class TT_SRPTI : public bitpacker::BitPacker
        {
            BITPACKER_RECORD(TT_SRPTI)
            BITPACKER_FIXED_LAYOUT(TT_SRPTI)
            Value mTT_SRP_Ns;
            bitpacker::reserved m_padding48;
            Value mTT_SRPT_EA;

            void DeclareFields(bitpacker::FieldTable& t) override;
        };
        class TT_SRP : public bitpacker::BitPacker
        {
        public:
            class TT_PB_TY : public bitpacker::BitPacker
            {
                BITPACKER_RECORD(TT_PB_TY)
                BITPACKER_FIXED_LAYOUT(TT_PB_TY)
                bitpacker::reserved m_padding49;
                Value mTT_TY, mTT_PB_TY1, mTT_PB_TY2, mTT_PB_TY3, mTT_PB_TY4, mUOP1, mUOP0;

                void DeclareFields(bitpacker::FieldTable& t) override;
            };

            BITPACKER_RECORD(TT_SRP)
            BITPACKER_FIXED_LAYOUT(TT_SRP)
            TT_PB_TY mTT_PB_TY;
            Value mAGL_Ns;
            Value mPTT_Ns;
            Value mTT_PTL_ID_FLD;
            Value mVTSN;
            Value mVTS_TTN;
            Value mVTS_SA;

            void DeclareFields(bitpacker::FieldTable& t) override;
            void SetDefaults() override;
            void Validate(rt_stream& stream) override;
        };

        BITPACKER_RECORD(TT_SRPT)
        BITPACKER_FIXED_LAYOUT(TT_SRPT)
        TT_SRPTI mTT_SRPTI;
        bitpacker::array<TT_SRP> mTT_SRP;

        void DeclareFields(bitpacker::FieldTable& t) override;
    };

    class VMGM_PGCI_UT : public PlacedRecord
    {
    public:
        class VMGM_PGCI_UTI : public bitpacker::BitPacker
        {
            BITPACKER_RECORD(VMGM_PGCI_UTI)
            BITPACKER_FIXED_LAYOUT(VMGM_PGCI_UTI)
            Value mVMGM_LU_Ns;
            bitpacker::reserved m_padding51;
            Value mVMGM_PGCI_UT_EA;

            void DeclareFields(bitpacker::FieldTable& t) override;
        };
        class VMGM_LU_SRP : public bitpacker::BitPacker
        {
        public:
            class VMGM_EXST : public bitpacker::BitPacker
            {
                BITPACKER_RECORD(VMGM_EXST)
                BITPACKER_FIXED_LAYOUT(VMGM_EXST)
                Value mTTM_EXST;
                bitpacker::reserved m_padding53;

                void DeclareFields(bitpacker::FieldTable& t) override;
            };

            BITPACKER_RECORD(VMGM_LU_SRP)
            BITPACKER_FIXED_LAYOUT(VMGM_LU_SRP)
            Value mVMGM_LCD;
            bitpacker::reserved m_padding52;
            VMGM_EXST mVMGM_EXST;
            Value mVMGM_LU_SA;

            void DeclareFields(bitpacker::FieldTable& t) override;
        };
        class VMGM_LU : public PlacedRecord
        {
        public:
            class VMGM_LUI : public bitpacker::BitPacker
            {
                BITPACKER_RECORD(VMGM_LUI)
                BITPACKER_FIXED_LAYOUT(VMGM_LUI)
                Value mVMGM_PGCI_SRP_Ns;
                bitpacker::reserved m_padding54;
                Value mVMGM_LU_EA;

                void DeclareFields(bitpacker::FieldTable& t) override;
            };
            class VMGM_PGCI_SRP : public bitpacker::BitPacker
            {
            public:
                class VMGM_PGC_CAT : public bitpacker::BitPacker
                {
                    BITPACKER_RECORD(VMGM_PGC_CAT)
                    BITPACKER_FIXED_LAYOUT(VMGM_PGC_CAT)
                    Value mEntry_type;
                    bitpacker::reserved m_padding55;
                    Value mMenu_ID;
                    Value mBlock_mode;
                    Value mBlock_type;
                    bitpacker::reserved m_padding56;
                    Value mPTL_ID_FLD;

                    void DeclareFields(bitpacker::FieldTable& t) override;
                };

                BITPACKER_RECORD(VMGM_PGCI_SRP)
                BITPACKER_FIXED_LAYOUT(VMGM_PGCI_SRP)
                VMGM_PGC_CAT mVMGM_PGC_CAT;
                Value mVMGM_PGCI_SA;

                void DeclareFields(bitpacker::FieldTable& t) override;
            };

            BITPACKER_RECORD(VMGM_LU)
            VMGM_LUI mVMGM_LUI;
            bitpacker::array<VMGM_PGCI_SRP> mVMGM_PGCI_SRP;
            // Program chain j at mVMGM_PGCI_SA of search pointer j (bytes from the unit's start).
            bitpacker::array<SD_PGCI> mVMGM_PGCI;

            void DeclareFields(bitpacker::FieldTable& t) override;
            void Unpack(bitpacker::ConstBitPtr& cursor) override;
            std::uint64_t AddBitSize(std::uint64_t& counter) override;
            bool FindMemberOffset(std::uint64_t& counter, const bitpacker::BitField* member) override;
            void Pack(bitpacker::BitPtr& cursor) override;
            void Read(rt_stream& stream, std::uint64_t& position) override;
        };

        BITPACKER_RECORD(VMGM_PGCI_UT)
        VMGM_PGCI_UTI mVMGM_PGCI_UTI;
        bitpacker::array<VMGM_LU_SRP> mVMGM_LU_SRP;
        // Language unit k at mVMGM_LU_SA of search pointer k (bytes from the table's start).
        bitpacker::array<VMGM_LU> mVMGM_LU;

        void DeclareFields(bitpacker::FieldTable& t) override;
        void Unpack(bitpacker::ConstBitPtr& cursor) override;
        std::uint64_t AddBitSize(std::uint64_t& counter) override;
        bool FindMemberOffset(std::uint64_t& counter, const bitpacker::BitField* member) override;
        void Pack(bitpacker::BitPtr& cursor) override;
        void Read(rt_stream& stream, std::uint64_t& position) override;
    };

    class PTL_MAIT : public PlacedRecord
    {
    public:
        class PTL_MAITI : public bitpacker::BitPacker
        {
            BITPACKER_RECORD(PTL_MAITI)
            BITPACKER_FIXED_LAYOUT(PTL_MAITI)
            Value mCTY_Ns;
            VTS_Ns mVTS_Ns;
            Value mPTL_MAIT_EA;

            void DeclareFields(bitpacker::FieldTable& t) override;
            void SetDefaults() override;
            void Validate(rt_stream& stream) override;
        };
        class PTL_MAI_SRP : public bitpacker::BitPacker
        {
            BITPACKER_RECORD(PTL_MAI_SRP)
            BITPACKER_FIXED_LAYOUT(PTL_MAI_SRP)
            Value mCTY_CD;
            bitpacker::reserved m_padding58;
            Value mPTL_MAI_SA;
            bitpacker::reserved m_padding59;

            void DeclareFields(bitpacker::FieldTable& t) override;
        };
        class PTL_MAI : public bitpacker::BitPacker
        {
        public:
            class PTL_LVLI : public bitpacker::BitPacker
            {
            public:
                class PTL_ID_FLD_VTS : public bitpacker::BitPacker
                {
                    BITPACKER_RECORD(PTL_ID_FLD_VTS)
                    BITPACKER_FIXED_LAYOUT(PTL_ID_FLD_VTS)
                    Value mvts_mask;

                    void DeclareFields(bitpacker::FieldTable& t) override;
                };

                BITPACKER_RECORD(PTL_LVLI)
                BITPACKER_FIXED_LAYOUT(PTL_LVLI)
                Value mPTL_ID_FLD_VMG;
                // One mask per title set; the table's header gives how many.
                bitpacker::array<PTL_ID_FLD_VTS> mPTL_ID_FLD_VTS;

                void DeclareFields(bitpacker::FieldTable& t) override;
            };

            BITPACKER_RECORD(PTL_MAI)
            BITPACKER_FIXED_LAYOUT(PTL_MAI)
            // Levels 1 to 8 in file order.
            bitpacker::array<PTL_LVLI> mPTL_LVLI;

            void DeclareFields(bitpacker::FieldTable& t) override;
            // Every level with `titleSets` masks (a mask array bound by an earlier unpack keeps its
            // length).
            void UnpackWithMasks(bitpacker::ConstBitPtr& cursor, std::uint64_t titleSets);
        };

        BITPACKER_RECORD(PTL_MAIT)
        PTL_MAITI mPTL_MAITI;
        bitpacker::array<PTL_MAI_SRP> mPTL_MAI_SRP;
        // Country k at mPTL_MAI_SA of search pointer k (bytes from the table's start), each level
        // with as many title-set masks as the header's title-set count.
        bitpacker::array<PTL_MAI> mPTL_MAI;

        void DeclareFields(bitpacker::FieldTable& t) override;
        void Unpack(bitpacker::ConstBitPtr& cursor) override;
        std::uint64_t AddBitSize(std::uint64_t& counter) override;
        bool FindMemberOffset(std::uint64_t& counter, const bitpacker::BitField* member) override;
        void Pack(bitpacker::BitPtr& cursor) override;
        void Read(rt_stream& stream, std::uint64_t& position) override;
    };

    class VTS_ATRT : public PlacedRecord
    {
    public:
        class VTS_ATRTI : public bitpacker::BitPacker
        {
            BITPACKER_RECORD(VTS_ATRTI)
            BITPACKER_FIXED_LAYOUT(VTS_ATRTI)
            VTS_Ns mVTS_Ns;
            bitpacker::reserved m_padding61;
            Value mVTS_ATRT_EA;

            void DeclareFields(bitpacker::FieldTable& t) override;
        };
        class VTS_ATR_SRP : public bitpacker::BitPacker
        {
            BITPACKER_RECORD(VTS_ATR_SRP)
            BITPACKER_FIXED_LAYOUT(VTS_ATR_SRP)
            Value mVTS_ATR_SA;

            void DeclareFields(bitpacker::FieldTable& t) override;
        };
        class VTS_ATR : public bitpacker::BitPacker
        {
        public:
            class VTS_ATRI : public bitpacker::BitPacker
            {
                BITPACKER_RECORD(VTS_ATRI)
                BITPACKER_FIXED_LAYOUT(VTS_ATRI)
                SD_VTS_Common::VTSM_V_ATR mVTSM_V_ATR;
                SD_VTS_Common::VTSM_AST_Ns mVTSM_AST_Ns;
                SD_VTS_Common::VTSM_AST_ATR mVTSM_AST_ATR;
                bitpacker::reserved m_padding62;
                bitpacker::reserved m_padding63;
                SD_VTS_Common::VTSM_SPST_Ns mVTSM_SPST_Ns;
                SD_VTS_Common::VTSM_SPST_ATR mVTSM_SPST_ATR;
                bitpacker::reserved m_padding64;
                SD_VTS_Common::VTS_V_ATR mVTS_V_ATR;
                SD_VTS_Common::VTS_AST_Ns mVTS_AST_Ns;
                SD_VTS_Common::VTS_AST_ATRT mVTS_AST_ATRT;
                bitpacker::reserved m_padding65;
                SD_VTS_Common::VTS_SPST_Ns mVTS_SPST_Ns;
                SD_VTS_Common::VTS_SPST_ATRT mVTS_SPST_ATRT;
                bitpacker::reserved m_padding66;
                SD_VTS_Common::VTS_MU_AST_ATRT mVTS_MU_AST_ATRT;
                bitpacker::reserved m_padding67;

                void DeclareFields(bitpacker::FieldTable& t) override;
            };

            BITPACKER_RECORD(VTS_ATR)
            BITPACKER_FIXED_LAYOUT(VTS_ATR)
            Value mVTS_ATR_EA;
            SD_VTS_Common::VTS_CAT mVTS_CAT;
            VTS_ATRI mVTS_ATRI;

            void DeclareFields(bitpacker::FieldTable& t) override;
        };

        BITPACKER_RECORD(VTS_ATRT)
        VTS_ATRTI mVTS_ATRTI;
        bitpacker::array<VTS_ATR_SRP> mVTS_ATR_SRP;
        // Attribute record t at mVTS_ATR_SA of search pointer t (bytes from the table's start).
        bitpacker::array<VTS_ATR> mVTS_ATR;

        void DeclareFields(bitpacker::FieldTable& t) override;
        void Unpack(bitpacker::ConstBitPtr& cursor) override;
        std::uint64_t AddBitSize(std::uint64_t& counter) override;
        bool FindMemberOffset(std::uint64_t& counter, const bitpacker::BitField* member) override;
        void Pack(bitpacker::BitPtr& cursor) override;
        void Read(rt_stream& stream, std::uint64_t& position) override;
    };

    class TXTDT_MG : public PlacedRecord
    {
    public:
        class TXTDT_MGI : public bitpacker::BitPacker
        {
            BITPACKER_RECORD(TXTDT_MGI)
            BITPACKER_FIXED_LAYOUT(TXTDT_MGI)
            bitpacker::array<Value> mTXTDT_ID;
            bitpacker::reserved m_padding69;
            Value mTXTDT_LU_Ns;
            Value mTXTDT_MG_EA;

            void DeclareFields(bitpacker::FieldTable& t) override;
        };
        class TXTDT_LU_SRP : public bitpacker::BitPacker
        {
            BITPACKER_RECORD(TXTDT_LU_SRP)
            BITPACKER_FIXED_LAYOUT(TXTDT_LU_SRP)
            Value mTXTDT_LCD;
            bitpacker::reserved m_padding70;
            Value mCHRS;
            Value mTXTDT_LU_SA;

            void DeclareFields(bitpacker::FieldTable& t) override;
        };
        class TXTDT_LU : public bitpacker::BitPacker
        {
        public:
            class TXTDT_LUI : public bitpacker::BitPacker
            {
                BITPACKER_RECORD(TXTDT_LUI)
                BITPACKER_FIXED_LAYOUT(TXTDT_LUI)
                bitpacker::reserved m_padding71;
                Value mTXTDT_LU_EA;

                void DeclareFields(bitpacker::FieldTable& t) override;
            };
            class TXTDTI : public bitpacker::BitPacker
            {
                BITPACKER_RECORD(TXTDTI)
                BITPACKER_FIXED_LAYOUT(TXTDTI)
                Value mIT_TXTDT_SRP_Ns;
                bitpacker::reserved m_padding72;

                void DeclareFields(bitpacker::FieldTable& t) override;
            };
            class IT_TXTDT_SRP : public bitpacker::BitPacker
            {
                BITPACKER_RECORD(IT_TXTDT_SRP)
                BITPACKER_FIXED_LAYOUT(IT_TXTDT_SRP)
                Value mIT_TXT_IDCD;
                bitpacker::reserved m_padding73;
                Value mIT_TXT_SA;

                void DeclareFields(bitpacker::FieldTable& t) override;
            };
            class IT_TXT : public bitpacker::BitPacker
            {
                BITPACKER_RECORD(IT_TXT)
                BITPACKER_FIXED_LAYOUT(IT_TXT)
                Value mtxt;

                void DeclareFields(bitpacker::FieldTable& t) override;
            };

            BITPACKER_RECORD(TXTDT_LU)
            TXTDT_LUI mTXTDT_LUI;
            Value mIT_TXTDT_SRP_SA_VLM;
            bitpacker::array<Value> mIT_TXTDT_SRP_SRP_TT;
            TXTDTI mTXTDTI;
            bitpacker::array<IT_TXTDT_SRP> mIT_TXTDT_SRP;
            // The bytes from the last search pointer to the unit's end address; none when the end
            // address is 0 or lies inside the unit's header.
            bitpacker::array<IT_TXT> mIT_TXT;

            void DeclareFields(bitpacker::FieldTable& t) override;
        };

        BITPACKER_RECORD(TXTDT_MG)
        TXTDT_MGI mTXTDT_MGI;
        bitpacker::array<TXTDT_LU_SRP> mTXTDT_LU_SRP;
        // Language unit k at mTXTDT_LU_SA of search pointer k (bytes from the manager's start).
        bitpacker::array<TXTDT_LU> mTXTDT_LU;

        void DeclareFields(bitpacker::FieldTable& t) override;
        void Unpack(bitpacker::ConstBitPtr& cursor) override;
        std::uint64_t AddBitSize(std::uint64_t& counter) override;
        bool FindMemberOffset(std::uint64_t& counter, const bitpacker::BitField* member) override;
        void Pack(bitpacker::BitPtr& cursor) override;
        void Read(rt_stream& stream, std::uint64_t& position) override;
    };

    SD_VMGI_Base();
    SD_VMGI_Base(const SD_VMGI_Base& other) : SD_VMGI_Base() { AssignRecord(other); }
    SD_VMGI_Base& operator=(const SD_VMGI_Base& other)
    {
        AssignRecord(other);
        return *this;
    }

    VMGI_MAT mVMGI_MAT;
    bitpacker::align m_padding47;
    TT_SRPT mTT_SRPT;
    bitpacker::align m_padding50;
    VMGM_PGCI_UT mVMGM_PGCI_UT;
    bitpacker::align m_padding57;
    PTL_MAIT mPTL_MAIT;
    bitpacker::align m_padding60;
    VTS_ATRT mVTS_ATRT;
    bitpacker::align m_padding68;
    TXTDT_MG mTXTDT_MG;
    bitpacker::align m_padding74;
    VMGM_C_ADT mVMGM_C_ADT;
    bitpacker::align m_padding77;
    VMGM_VOBU_ADMAP mVMGM_VOBU_ADMAP;
    bitpacker::align m_padding78;

    void DeclareFields(bitpacker::FieldTable& t) override;
    // The whole file from the cursor's byte (the file's byte 0): each present table at its start
    // sector; a zero start of the title search pointers or of the title set attributes reads them
    // at the sector after the table before.
    void Unpack(bitpacker::ConstBitPtr& cursor) override;
    std::uint64_t AddBitSize(std::uint64_t& counter) override;
    bool FindMemberOffset(std::uint64_t& counter, const bitpacker::BitField* member) override;
    void Pack(bitpacker::BitPtr& cursor) override;
    // From a stream standing on the file's first byte; it is left behind the file's last sector.
    void Read(rt_stream& stream, std::uint64_t& position) override;
    // Every table's defaults, then the start sectors of the layout.
    void SetDefaults() override;
    // The start sectors of the layout, then every present table's checks.
    void Validate(rt_stream& stream) override;

    // Brings the seven start sectors to where Pack puts the tables (absent tables keep 0).
    void PlaceTables();

private:
    struct PlacedTable
    {
        bitpacker::BitPacker* table;
        Value* start;
        bitpacker::align* padding;
        std::uint64_t startBits;
    };
    // The present tables in file order with where Pack puts them; with `update` their start
    // sectors are set to that. `totalBits` is the file's size, whole sectors.
    std::vector<PlacedTable> LayOut(bool update, std::uint64_t& totalBits);
};

// The form readers use. The parental masks are read by ReadPTL_MAIT, which reads them as the
// table's own readers do: as many title-set masks per level as the table's header declares.
class SD_VMGI : public SD_VMGI_Base
{
public:
    SD_VMGI() = default;
    SD_VMGI(const SD_VMGI& other) = default;
    SD_VMGI& operator=(const SD_VMGI& other) = default;

    void Read(rt_stream& stream, std::uint64_t& position) override;
    virtual void ReadPTL_MAIT(rt_stream& stream, std::uint64_t& position);
};

// The number of video title sets of the video manager information file the stream stands on
// (read whole from its first byte); a failed read throws.
unsigned int GetVideoTitleSetCount(rt_stream& videoManagerInformation);

} // namespace DvdBitPacker
