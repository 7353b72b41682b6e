#include "kxc_globals.h"

int kxc_stdout = 1;
FILE *kxc_statsfp = nullptr;
int kxx_debug = 0;
int kxc_use_bio = 1;
int kxc_is_guest = 0;

#define KXC_LOWER(c) ((c) >= 'A' && (c) <= 'Z' ? (c) + ('a' - 'A') : (c))
#define KXC_UPPER(c) ((c) >= 'a' && (c) <= 'z' ? (c) - ('a' - 'A') : (c))
#define KXC_ROW(map, b)                                                                       \
    map((b) + 0), map((b) + 1), map((b) + 2), map((b) + 3), map((b) + 4), map((b) + 5),       \
        map((b) + 6), map((b) + 7), map((b) + 8), map((b) + 9), map((b) + 10), map((b) + 11), \
        map((b) + 12), map((b) + 13), map((b) + 14), map((b) + 15)
#define KXC_TABLE(map)                                                                          \
    {KXC_ROW(map, 0),   KXC_ROW(map, 16),  KXC_ROW(map, 32),  KXC_ROW(map, 48),  KXC_ROW(map, 64),  \
     KXC_ROW(map, 80),  KXC_ROW(map, 96),  KXC_ROW(map, 112), KXC_ROW(map, 128), KXC_ROW(map, 144), \
     KXC_ROW(map, 160), KXC_ROW(map, 176), KXC_ROW(map, 192), KXC_ROW(map, 208), KXC_ROW(map, 224), \
     KXC_ROW(map, 240)}

extern "C" const unsigned char trlower[256] = KXC_TABLE(KXC_LOWER);
extern "C" const unsigned char trupper[256] = KXC_TABLE(KXC_UPPER);
