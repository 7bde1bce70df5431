/* Prints what libdvdread reads from a DVD-Video tree or image as key=value lines, one per field,
 * so tests can hold our records against an independent reader.
 *
 *   dvdread_dump PATH N          information file N (0: VIDEO_TS.IFO, else VTS_N_0.IFO)
 *   dvdread_dump PATH udf FILE.. the start sector and size of each file inside a UDF image
 *
 * Keys use libdvdread's own member names; tables are numbered from 1 as the format numbers them
 * (pgc.2.cell.3.first_sector); commands are their eight bytes in hex. Bit fields come as libdvdread
 * names and cuts them, which is not always where the format puts its fields: compare those by the
 * file's bytes. Exit status 2 when libdvdread refuses the input. */
#include <dvdread/dvd_reader.h>
#include <dvdread/dvd_udf.h>
#include <dvdread/ifo_read.h>
#include <dvdread/ifo_types.h>

#include <fcntl.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* libdvdread prints a banner on standard output when it opens a disc without a CSS library. */
static dvd_reader_t* OpenQuietly(const char* path)
{
    /* Text already waiting in the stdio buffer must leave now, while descriptor 1 still leads to
       the real output; flushed later, it would go to /dev/null with the banner. */
    fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    /* The redirect happens only when both descriptors were obtained. Without the saved copy there
       would be no way back to the real output, so in that case the disc is opened with the output
       left as it is. */
    if (saved >= 0 && null >= 0)
        dup2(null, STDOUT_FILENO);
    dvd_reader_t* dvd = DVDOpen(path);
    /* This flush has to come before the descriptor is restored. When standard output is a pipe or
       a file, the banner is still in the stdio buffer here, and a flush after the restore would
       put it among the key=value lines. */
    fflush(stdout);
    if (saved >= 0) {
        dup2(saved, STDOUT_FILENO);
        close(saved);
    }
    if (null >= 0)
        close(null);
    return dvd;
}

/* Writes one line of two lower-case hex digits per byte with no separator: the bytes 0x30 and 0x02
   give "key=3002". A length of zero still gives the line, with nothing after the equals sign. */
static void PrintBytes(const char* key, const void* data, size_t length)
{
    const uint8_t* bytes = (const uint8_t*)data;
    printf("%s=", key);
    for (size_t i = 0; i < length; ++i)
        printf("%02x", bytes[i]);
    printf("\n");
}

/* Prints the four stored bytes as decimal numbers without decoding them. libdvdread keeps hours,
   minutes and seconds in BCD, so 59 minutes is stored as 0x59 and comes out as 89. frame_u holds
   the frame rate in its top two bits and the BCD frame count below them, so 0x65 comes out as 101. */
static void PrintTime(const char* prefix, const dvd_time_t* time)
{
    printf("%s.hour=%u\n%s.minute=%u\n%s.second=%u\n%s.frame_u=%u\n", prefix, time->hour, prefix,
           time->minute, prefix, time->second, prefix, time->frame_u);
}

static void PrintVideo(const char* prefix, const video_attr_t* v)
{
    /* Each key takes its own copy of the prefix, so the arguments run in pairs of prefix and
       value. A new field needs both the format part and the pair at the same position. */
    printf("%s.mpeg_version=%u\n%s.video_format=%u\n%s.display_aspect_ratio=%u\n%s.permitted_df=%u\n", prefix,
           v->mpeg_version, prefix, v->video_format, prefix, v->display_aspect_ratio, prefix,
           v->permitted_df);
    printf("%s.line21_cc_1=%u\n%s.line21_cc_2=%u\n%s.picture_size=%u\n%s.letterboxed=%u\n%s.film_mode=%u\n",
           prefix, v->line21_cc_1, prefix, v->line21_cc_2, prefix, v->picture_size, prefix, v->letterboxed,
           prefix, v->film_mode);
}

/* Works on one stream's record and prints the same ten keys whatever lang_type says, so a reader
   of the output finds language keys for a stream without a language too. The language code is one
   number: "en" with its first letter in the high byte is 0x656e, printed as 25966. */
static void PrintAudio(const char* prefix, const audio_attr_t* a)
{
    printf("%s.audio_format=%u\n%s.multichannel_extension=%u\n%s.lang_type=%u\n%s.application_mode=%u\n",
           prefix, a->audio_format, prefix, a->multichannel_extension, prefix, a->lang_type, prefix,
           a->application_mode);
    printf("%s.quantization=%u\n%s.sample_frequency=%u\n%s.channels=%u\n%s.lang_code=%u\n", prefix,
           a->quantization, prefix, a->sample_frequency, prefix, a->channels, prefix, a->lang_code);
    printf("%s.lang_extension=%u\n%s.code_extension=%u\n", prefix, a->lang_extension, prefix,
           a->code_extension);
}

/* As with audio, the language keys are printed whatever type holds, and the code is a decimal
   number rather than letters. */
static void PrintSubpicture(const char* prefix, const subp_attr_t* s)
{
    printf("%s.code_mode=%u\n%s.type=%u\n%s.lang_code=%u\n%s.lang_extension=%u\n%s.code_extension=%u\n",
           prefix, s->code_mode, prefix, s->type, prefix, s->lang_code, prefix, s->lang_extension, prefix,
           s->code_extension);
}

/* Prints one line per command through PrintBytes, so prefix "pgc.2" and kind "pre" give
   "pgc.2.pre.1=" and sixteen hex digits for the first one. With a count of zero the commands
   pointer is not touched and may be NULL. */
static void PrintCommands(const char* prefix, const char* kind, const vm_cmd_t* commands, unsigned count)
{
    for (unsigned i = 0; i < count; ++i) {
        char key[128];
        snprintf(key, sizeof key, "%s.%s.%u", prefix, kind, i + 1);
        PrintBytes(key, commands[i].bytes, 8);
    }
}

/* Prints one program chain under the caller's prefix, which makes it usable for title, menu and
   first-play chains alike. The chain itself must not be NULL; its four tables may be, and each is
   tested before use. A missing table leaves its keys out instead of printing zeros. */
static void PrintPgc(const char* prefix, const pgc_t* pgc)
{
    printf("%s.nr_of_programs=%u\n%s.nr_of_cells=%u\n", prefix, pgc->nr_of_programs, prefix,
           pgc->nr_of_cells);
    /* The buffer is used again below for the playback time of each cell. Its size fits that use: a
       cell prefix of at most 179 characters, the 14 of ".playback_time" and the final zero make
       194. */
    char key[200];
    snprintf(key, sizeof key, "%s.playback_time", prefix);
    PrintTime(key, &pgc->playback_time);
    printf("%s.prohibited_ops.title_or_time_play=%u\n%s.prohibited_ops.video_pres_mode_change=%u\n", prefix,
           pgc->prohibited_ops.title_or_time_play, prefix, pgc->prohibited_ops.video_pres_mode_change);
    /* The audio and subpicture controls are numbered from 0, as stream numbers are, unlike the
       palette below, where palette.1 is palette[0]. All slots are printed, in use or not. */
    for (int i = 0; i < 8; ++i)
        printf("%s.audio_control.%d=%u\n", prefix, i, pgc->audio_control[i]);
    for (int i = 0; i < 32; ++i)
        printf("%s.subp_control.%d=%" PRIu32 "\n", prefix, i, pgc->subp_control[i]);
    printf(
        "%s.next_pgc_nr=%u\n%s.prev_pgc_nr=%u\n%s.goup_pgc_nr=%u\n%s.pg_playback_mode=%u\n%s.still_time=%u\n",
        prefix, pgc->next_pgc_nr, prefix, pgc->prev_pgc_nr, prefix, pgc->goup_pgc_nr, prefix,
        pgc->pg_playback_mode, prefix, pgc->still_time);
    for (int i = 0; i < 16; ++i)
        printf("%s.palette.%d=%" PRIu32 "\n", prefix, i + 1, pgc->palette[i]);
    /* These are the byte offsets stored in the chain. They are printed even when libdvdread gave
       no table for one, so the offset can be compared on its own. */
    printf("%s.command_tbl_offset=%u\n%s.program_map_offset=%u\n%s.cell_playback_offset=%u\n"
           "%s.cell_position_offset=%u\n",
           prefix, pgc->command_tbl_offset, prefix, pgc->program_map_offset, prefix,
           pgc->cell_playback_offset, prefix, pgc->cell_position_offset);
    /* The counts belong to the command table, so without a table there are no nr_of_pre,
       nr_of_post or nr_of_cell lines at all. */
    if (pgc->command_tbl != NULL) {
        const pgc_command_tbl_t* t = pgc->command_tbl;
        printf("%s.nr_of_pre=%u\n%s.nr_of_post=%u\n%s.nr_of_cell=%u\n%s.command_last_byte=%u\n", prefix,
               t->nr_of_pre, prefix, t->nr_of_post, prefix, t->nr_of_cell, prefix, t->last_byte);
        PrintCommands(prefix, "pre", t->pre_cmds, t->nr_of_pre);
        PrintCommands(prefix, "post", t->post_cmds, t->nr_of_post);
        PrintCommands(prefix, "cell_cmd", t->cell_cmds, t->nr_of_cell);
    }
    /* The map has one entry per program, holding the number of the program's first cell; a chain
       of two programs with the map 1, 4 gives program.1=1 and program.2=4. */
    if (pgc->program_map != NULL)
        for (unsigned i = 0; i < pgc->nr_of_programs; ++i)
            printf("%s.program.%u=%u\n", prefix, i + 1, pgc->program_map[i]);
    if (pgc->cell_playback != NULL)
        for (unsigned i = 0; i < pgc->nr_of_cells; ++i) {
            const cell_playback_t* c = &pgc->cell_playback[i];
            char cell[180];
            /* The cell prefix extends the chain's own, as in "pgc.2.cell.3", and the fields below
               hang from it. */
            snprintf(cell, sizeof cell, "%s.cell.%u", prefix, i + 1);
            printf("%s.block_mode=%u\n%s.block_type=%u\n%s.seamless_play=%u\n%s.interleaved=%u\n", cell,
                   c->block_mode, cell, c->block_type, cell, c->seamless_play, cell, c->interleaved);
            printf("%s.stc_discontinuity=%u\n%s.seamless_angle=%u\n%s.playback_mode=%u\n%s.restricted=%u\n",
                   cell, c->stc_discontinuity, cell, c->seamless_angle, cell, c->playback_mode, cell,
                   c->restricted);
            printf("%s.cell_type=%u\n%s.still_time=%u\n%s.cell_cmd_nr=%u\n", cell, c->cell_type, cell,
                   c->still_time, cell, c->cell_cmd_nr);
            snprintf(key, sizeof key, "%s.playback_time", cell);
            PrintTime(key, &c->playback_time);
            printf("%s.first_sector=%" PRIu32 "\n%s.first_ilvu_end_sector=%" PRIu32 "\n"
                   "%s.last_vobu_start_sector=%" PRIu32 "\n%s.last_sector=%" PRIu32 "\n",
                   cell, c->first_sector, cell, c->first_ilvu_end_sector, cell, c->last_vobu_start_sector,
                   cell, c->last_sector);
        }
    /* Positions lie in a second array that runs parallel to cell_playback. They use the same cell
       numbers in their keys, so cell.3.vob_id_nr belongs with cell.3.first_sector although it is
       printed after the playback lines of the whole chain. */
    if (pgc->cell_position != NULL)
        for (unsigned i = 0; i < pgc->nr_of_cells; ++i)
            printf("%s.cell.%u.vob_id_nr=%u\n%s.cell.%u.cell_nr=%u\n", prefix, i + 1,
                   pgc->cell_position[i].vob_id_nr, prefix, i + 1, pgc->cell_position[i].cell_nr);
}

/* Prints a cell address table, for a title set's titles or for the manager's menus depending on
   the caller. A NULL table prints nothing. */
static void PrintCellAddresses(const char* prefix, const c_adt_t* table)
{
    if (table == NULL)
        return;
    printf("%s.nr_of_vobs=%u\n%s.last_byte=%" PRIu32 "\n", prefix, table->nr_of_vobs, prefix,
           table->last_byte);
    /* The entry count is worked out from the table's size, because nr_of_vobs counts VOBs and one
       VOB can have several cells. last_byte is the offset of the final byte, so the size is one
       more: 31 means 32 bytes, less the 8-byte header leaves 24, which is two entries of 12. The
       comparison comes first because the subtraction is unsigned and would wrap to a huge count
       for a size below the header's. */
    const unsigned entries = table->last_byte + 1 < C_ADT_SIZE ? 0 : (table->last_byte + 1 - C_ADT_SIZE) / 12;
    printf("%s.entries=%u\n", prefix, entries);
    for (unsigned i = 0; i < entries; ++i) {
        const cell_adr_t* c = &table->cell_adr_table[i];
        printf("%s.%u.vob_id=%u\n%s.%u.cell_id=%u\n%s.%u.start_sector=%" PRIu32 "\n%s.%u.last_sector=%" PRIu32
               "\n",
               prefix, i + 1, c->vob_id, prefix, i + 1, c->cell_id, prefix, i + 1, c->start_sector, prefix,
               i + 1, c->last_sector);
    }
}

/* Prints the title chains of a title set. Only the two table totals carry the prefix; entries and
   chains use the fixed keys "srp.N" and "pgc.N", so a second table printed this way in the same
   run would repeat keys. Menu chains therefore have their own loop in PrintMenuUnits. */
static void PrintPgcit(const char* prefix, const pgcit_t* pgcit)
{
    if (pgcit == NULL)
        return;
    printf("%s.nr_of_pgci_srp=%u\n%s.last_byte=%" PRIu32 "\n", prefix, pgcit->nr_of_pgci_srp, prefix,
           pgcit->last_byte);
    for (unsigned i = 0; i < pgcit->nr_of_pgci_srp; ++i) {
        const pgci_srp_t* srp = &pgcit->pgci_srp[i];
        printf("srp.%u.entry_id=%u\nsrp.%u.block_mode=%u\nsrp.%u.block_type=%u\nsrp.%u.ptl_id_mask=%u\n"
               "srp.%u.pgc_start_byte=%" PRIu32 "\n",
               i + 1, srp->entry_id, i + 1, srp->block_mode, i + 1, srp->block_type, i + 1, srp->ptl_id_mask,
               i + 1, srp->pgc_start_byte);
        char key[64];
        snprintf(key, sizeof key, "pgc.%u", i + 1);
        PrintPgc(key, srp->pgc);
    }
}

/* Needs a handle opened for a title set, since it reads vtsi_mat at once. It prints the header
   first and then the chain and cell address tables, which hang from the handle and not from the
   header. */
static void PrintTitleSet(const ifo_handle_t* ifo)
{
    const vtsi_mat_t* m = ifo->vtsi_mat;
    /* The identifier is twelve characters with no terminating zero, so the precision is what stops
       printf from reading on into the next field. */
    printf("vts_identifier=%.12s\n", m->vts_identifier);
    printf("vts_last_sector=%" PRIu32 "\nvtsi_last_sector=%" PRIu32 "\nspecification_version=%u\n"
           "vts_category=%" PRIu32 "\nvtsi_last_byte=%" PRIu32 "\n",
           m->vts_last_sector, m->vtsi_last_sector, m->specification_version, m->vts_category,
           m->vtsi_last_byte);
    /* These are the start sectors as the header stores them. The key "vts_pgcit" is such a sector,
       while "vts_pgcit.nr_of_pgci_srp" comes from the loaded table. */
    printf("vtsm_vobs=%" PRIu32 "\nvtstt_vobs=%" PRIu32 "\nvts_ptt_srpt=%" PRIu32 "\nvts_pgcit=%" PRIu32 "\n"
           "vtsm_pgci_ut=%" PRIu32 "\nvts_tmapt=%" PRIu32 "\nvtsm_c_adt=%" PRIu32 "\nvtsm_vobu_admap=%" PRIu32
           "\n"
           "vts_c_adt=%" PRIu32 "\nvts_vobu_admap=%" PRIu32 "\n",
           m->vtsm_vobs, m->vtstt_vobs, m->vts_ptt_srpt, m->vts_pgcit, m->vtsm_pgci_ut, m->vts_tmapt,
           m->vtsm_c_adt, m->vtsm_vobu_admap, m->vts_c_adt, m->vts_vobu_admap);
    PrintVideo("vtsm_video_attr", &m->vtsm_video_attr);
    printf("nr_of_vtsm_audio_streams=%u\n", m->nr_of_vtsm_audio_streams);
    PrintAudio("vtsm_audio_attr", &m->vtsm_audio_attr);
    printf("nr_of_vtsm_subp_streams=%u\n", m->nr_of_vtsm_subp_streams);
    PrintSubpicture("vtsm_subp_attr", &m->vtsm_subp_attr);
    PrintVideo("vts_video_attr", &m->vts_video_attr);
    printf("nr_of_vts_audio_streams=%u\n", m->nr_of_vts_audio_streams);
    /* All eight slots are printed, not just the number given by nr_of_vts_audio_streams, so the
       contents of unused slots can be compared as well. The same goes for the 32 subpicture slots
       below. */
    for (int i = 0; i < 8; ++i) {
        char key[64];
        snprintf(key, sizeof key, "vts_audio_attr.%d", i);
        PrintAudio(key, &m->vts_audio_attr[i]);
    }
    printf("nr_of_vts_subp_streams=%u\n", m->nr_of_vts_subp_streams);
    for (int i = 0; i < 32; ++i) {
        char key[64];
        snprintf(key, sizeof key, "vts_subp_attr.%d", i);
        PrintSubpicture(key, &m->vts_subp_attr[i]);
    }
    PrintPgcit("vts_pgcit", ifo->vts_pgcit);
    PrintCellAddresses("vts_c_adt", ifo->vts_c_adt);
}

static void PrintTitleSearchPointers(const tt_srpt_t* t)
{
    if (t == NULL)
        return;
    printf("tt_srpt.nr_of_srpts=%u\ntt_srpt.last_byte=%" PRIu32 "\n", t->nr_of_srpts, t->last_byte);
    for (unsigned i = 0; i < t->nr_of_srpts; ++i) {
        const title_info_t* ti = &t->title[i];
        /* pb_ty is a structure of bit fields. Reading its first byte gives them together as one
           number; which bit holds which field follows the compiler's layout. */
        printf("tt_srpt.%u.pb_ty=%u\n", i + 1, *(const uint8_t*)&ti->pb_ty);
        /* title_set_nr and vts_ttn together lead from a title of the disc to its title set and to
           its number within that set. */
        printf("tt_srpt.%u.nr_of_angles=%u\ntt_srpt.%u.nr_of_ptts=%u\ntt_srpt.%u.parental_id=%u\n"
               "tt_srpt.%u.title_set_nr=%u\ntt_srpt.%u.vts_ttn=%u\ntt_srpt.%u.title_set_sector=%" PRIu32 "\n",
               i + 1, ti->nr_of_angles, i + 1, ti->nr_of_ptts, i + 1, ti->parental_id, i + 1, ti->title_set_nr,
               i + 1, ti->vts_ttn, i + 1, ti->title_set_sector);
    }
}

/* Prints the menu chains, grouped by language unit. The keys nest, as in
   "pgci_ut.1.srp.2.entry_id" and "pgci_ut.1.pgc.2.nr_of_cells", so the same chain number in two
   languages stays apart. */
static void PrintMenuUnits(const pgci_ut_t* ut)
{
    if (ut == NULL)
        return;
    printf("pgci_ut.nr_of_lus=%u\npgci_ut.last_byte=%" PRIu32 "\n", ut->nr_of_lus, ut->last_byte);
    for (unsigned i = 0; i < ut->nr_of_lus; ++i) {
        const pgci_lu_t* lu = &ut->lu[i];
        char prefix[64];
        snprintf(prefix, sizeof prefix, "pgci_ut.%u", i + 1);
        printf("%s.lang_code=%u\n%s.lang_extension=%u\n%s.exists=%u\n%s.lang_start_byte=%" PRIu32 "\n", prefix,
               lu->lang_code, prefix, lu->lang_extension, prefix, lu->exists, prefix, lu->lang_start_byte);
        /* A unit without a chain table has shown its own four lines by now; the loop goes on, so
           later units are still printed. */
        if (lu->pgcit == NULL)
            continue;
        printf("%s.nr_of_pgci_srp=%u\n%s.last_byte=%" PRIu32 "\n", prefix, lu->pgcit->nr_of_pgci_srp, prefix,
               lu->pgcit->last_byte);
        for (unsigned j = 0; j < lu->pgcit->nr_of_pgci_srp; ++j) {
            const pgci_srp_t* srp = &lu->pgcit->pgci_srp[j];
            char key[96];
            snprintf(key, sizeof key, "%s.srp.%u", prefix, j + 1);
            printf("%s.entry_id=%u\n%s.block_mode=%u\n%s.block_type=%u\n%s.ptl_id_mask=%u\n"
                   "%s.pgc_start_byte=%" PRIu32 "\n",
                   key, srp->entry_id, key, srp->block_mode, key, srp->block_type, key, srp->ptl_id_mask, key,
                   srp->pgc_start_byte);
            /* The buffer held the "srp" key until here and can be overwritten, as its lines are
               already out. An entry with no chain keeps those lines and gets no "pgc" ones. */
            snprintf(key, sizeof key, "%s.pgc.%u", prefix, j + 1);
            if (srp->pgc != NULL)
                PrintPgc(key, srp->pgc);
        }
    }
}

/* Masks as libdvdread keeps them: ptl_mait.COUNTRY.mask.T.L, T 0 the video manager, L libdvdread's
 * level index (format level 8 - L). */
static void PrintParentalMasks(const ptl_mait_t* p)
{
    if (p == NULL)
        return;
    printf("ptl_mait.nr_of_countries=%u\nptl_mait.nr_of_vtss=%u\nptl_mait.last_byte=%" PRIu32 "\n",
           p->nr_of_countries, p->nr_of_vtss, p->last_byte);
    for (unsigned i = 0; i < p->nr_of_countries; ++i) {
        const ptl_mait_country_t* c = &p->countries[i];
        printf("ptl_mait.%u.country_code=%u\nptl_mait.%u.pf_ptl_mai_start_byte=%u\n", i + 1, c->country_code, i + 1,
               c->pf_ptl_mai_start_byte);
        /* A country without masks shows only its code and offset, and the next country follows. */
        if (c->pf_ptl_mai == NULL)
            continue;
        /* The bound is inclusive because row 0 belongs to the manager and the title sets follow
           from row 1: three title sets make four rows. */
        for (unsigned t = 0; t <= p->nr_of_vtss; ++t)
            for (unsigned l = 0; l < PTL_MAIT_NUM_LEVEL; ++l)
                printf("ptl_mait.%u.mask.%u.%u=%u\n", i + 1, t, l, c->pf_ptl_mai[t][l]);
    }
}

static void PrintTitleSetAttributes(const vts_atrt_t* a)
{
    if (a == NULL)
        return;
    printf("vts_atrt.nr_of_vtss=%u\nvts_atrt.last_byte=%" PRIu32 "\n", a->nr_of_vtss, a->last_byte);
    for (unsigned i = 0; i < a->nr_of_vtss; ++i) {
        const vts_attributes_t* v = &a->vts[i];
        char prefix[64];
        snprintf(prefix, sizeof prefix, "vts_atrt.%u", i + 1);
        /* The offsets are in an array of their own, parallel to the records, so both must be read
           with the same index. */
        printf("%s.offset=%" PRIu32 "\n%s.last_byte=%" PRIu32 "\n%s.vts_cat=%" PRIu32 "\n", prefix,
               a->vts_atrt_offsets[i], prefix, v->last_byte, prefix, v->vts_cat);
        char key[96];
        /* One buffer serves the attribute keys in turn; each key has to be printed before the next
           snprintf replaces it. */
        snprintf(key, sizeof key, "%s.vtsm_vobs_attr", prefix);
        PrintVideo(key, &v->vtsm_vobs_attr);
        printf("%s.nr_of_vtsm_audio_streams=%u\n%s.nr_of_vtsm_subp_streams=%u\n", prefix,
               v->nr_of_vtsm_audio_streams, prefix, v->nr_of_vtsm_subp_streams);
        snprintf(key, sizeof key, "%s.vtsm_audio_attr", prefix);
        PrintAudio(key, &v->vtsm_audio_attr);
        snprintf(key, sizeof key, "%s.vtstt_vobs_video_attr", prefix);
        PrintVideo(key, &v->vtstt_vobs_video_attr);
        printf("%s.nr_of_vtstt_audio_streams=%u\n%s.nr_of_vtstt_subp_streams=%u\n", prefix,
               v->nr_of_vtstt_audio_streams, prefix, v->nr_of_vtstt_subp_streams);
        /* Only the first audio slot is printed, hence the fixed 0 in the key, even when the stream
           count above is larger. */
        snprintf(key, sizeof key, "%s.vtstt_audio_attr.0", prefix);
        PrintAudio(key, &v->vtstt_audio_attr[0]);
    }
}

/* libdvdread keeps the manager's 20-byte header as the file's bytes, without byte order conversion. */
static void PrintTextData(const txtdt_mgi_t* t)
{
    if (t == NULL)
        return;
    /* Only the header at the start of the structure is dumped, 40 hex digits for its 20 bytes;
       members after it are left out. */
    PrintBytes("txtdt_mgi.header", t, TXTDT_MGI_SIZE);
}

/* Needs the handle of information file 0, the one that has vmgi_mat. The tables at the end are
   passed on without a test, because each of those printers returns on NULL. */
static void PrintVideoManager(const ifo_handle_t* ifo)
{
    const vmgi_mat_t* m = ifo->vmgi_mat;
    printf("vmg_identifier=%.12s\n", m->vmg_identifier);
    printf("vmg_last_sector=%" PRIu32 "\nvmgi_last_sector=%" PRIu32 "\nspecification_version=%u\n"
           "vmg_category=%" PRIu32 "\nvmg_nr_of_volumes=%u\nvmg_this_volume_nr=%u\ndisc_side=%u\n"
           "vmg_nr_of_title_sets=%u\nvmgi_last_byte=%" PRIu32 "\nfirst_play_pgc=%" PRIu32 "\n"
           "vmgm_vobs=%" PRIu32 "\ntt_srpt=%" PRIu32 "\nvmgm_pgci_ut=%" PRIu32 "\nptl_mait=%" PRIu32 "\n"
           "vts_atrt=%" PRIu32 "\ntxtdt_mgi=%" PRIu32 "\nvmgm_c_adt=%" PRIu32 "\nvmgm_vobu_admap=%" PRIu32
           "\n",
           m->vmg_last_sector, m->vmgi_last_sector, m->specification_version, m->vmg_category,
           m->vmg_nr_of_volumes, m->vmg_this_volume_nr, m->disc_side, m->vmg_nr_of_title_sets,
           m->vmgi_last_byte, m->first_play_pgc, m->vmgm_vobs, m->tt_srpt, m->vmgm_pgci_ut, m->ptl_mait,
           m->vts_atrt, m->txtdt_mgi, m->vmgm_c_adt, m->vmgm_vobu_admap);
    PrintVideo("vmgm_video_attr", &m->vmgm_video_attr);
    printf("nr_of_vmgm_audio_streams=%u\n", m->nr_of_vmgm_audio_streams);
    PrintAudio("vmgm_audio_attr", &m->vmgm_audio_attr);
    printf("nr_of_vmgm_subp_streams=%u\n", m->nr_of_vmgm_subp_streams);
    PrintSubpicture("vmgm_subp_attr", &m->vmgm_subp_attr);
    /* The header's first_play_pgc, printed above, is a byte offset; the handle's member of the
       same name is the loaded chain, which PrintPgc must not get as NULL. */
    if (ifo->first_play_pgc != NULL)
        PrintPgc("fp_pgc", ifo->first_play_pgc);
    /* The handle keeps menu cell addresses under one general name, menu_c_adt. The key uses the
       manager's name, to go with the sector printed as vmgm_c_adt. */
    PrintCellAddresses("vmgm_c_adt", ifo->menu_c_adt);
    PrintTitleSearchPointers(ifo->tt_srpt);
    PrintMenuUnits(ifo->pgci_ut);
    PrintParentalMasks(ifo->ptl_mait);
    PrintTitleSetAttributes(ifo->vts_atrt);
    PrintTextData(ifo->txtdt_mgi);
}

int main(int argc, char** argv)
{
    /* A wrong call exits with 1, which keeps it apart from the 2 of a refused input. */
    if (argc < 3) {
        fprintf(stderr, "usage: %s PATH N | PATH udf FILE...\n", argv[0]);
        return 1;
    }
    dvd_reader_t* dvd = OpenQuietly(argv[1]);
    if (dvd == NULL) {
        fprintf(stderr, "dvdread_dump: cannot open %s\n", argv[1]);
        return 2;
    }
    int status = 0;
    if (strcmp(argv[2], "udf") == 0) {
        for (int i = 3; i < argc; ++i) {
            /* A file that is not found gives sector 0 and size 0 and leaves the exit status at 0,
               so a test has to look at the values. With no names after "udf" nothing is printed. */
            uint32_t size = 0;
            const uint32_t sector = UDFFindFile(dvd, argv[i], &size);
            printf("udf.%s.sector=%" PRIu32 "\nudf.%s.size=%" PRIu32 "\n", argv[i], sector, argv[i], size);
        }
    } else {
        /* Text that does not start with a number reads as 0 and so selects the video manager's
           file. */
        const int number = atoi(argv[2]);
        ifo_handle_t* ifo = ifoOpen(dvd, number);
        if (ifo == NULL) {
            fprintf(stderr, "dvdread_dump: libdvdread refuses information file %d\n", number);
            /* The status is kept instead of returning here, so that the disc is still closed
               below. */
            status = 2;
        } else {
            /* The choice must follow the number given to ifoOpen: only file 0 fills vmgi_mat, and
               the others fill vtsi_mat. */
            if (number == 0)
                PrintVideoManager(ifo);
            else
                PrintTitleSet(ifo);
            /* This frees the tables the printers have been reading, so it comes after them and
               before the reader is closed. */
            ifoClose(ifo);
        }
    }
    DVDClose(dvd);
    return status;
}
