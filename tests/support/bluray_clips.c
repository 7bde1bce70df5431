/* Prints libbluray's view of one playlist of a BD folder or image: "angles N" (the angle count of
 * its play items), then "clips" and the clip names its play items play, in order. */
#include <libbluray/bluray.h>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s disc playlist-number\n", argv[0]);
        return 2;
    }
    BLURAY* bd = bd_open(argv[1], NULL);
    if (bd == NULL)
        return 1;
    BLURAY_TITLE_INFO* info = bd_get_playlist_info(bd, (uint32_t)strtoul(argv[2], NULL, 10), 0);
    if (info == NULL) {
        bd_close(bd);
        return 1;
    }
    printf("angles %u\nclips", (unsigned)info->angle_count);
    for (uint32_t clip = 0; clip < info->clip_count; ++clip)
        printf(" %s", info->clips[clip].clip_id);
    printf("\n");
    bd_free_title_info(info);
    bd_close(bd);
    return 0;
}
