// The mode text of long listings: the type letter, then rwx for user, group
// and others, with s/S for set-user-ID and set-group-ID and t/T for the
// sticky bit (lower case when the execute bit is set as well).
#include "core/omnibin.h"
#include "files/mode_string.h"

char* format_mode_string(mode_t mode, char out[11]) {
    static const char type_letters[] = "?pc?d?b?-?l?s???";
    out[0] = type_letters[(mode >> 12) & 15];
    static const char rwx[] = "rwx";
    for (int i = 0; i < 9; i++) out[1 + i] = (mode & (0400 >> i)) ? rwx[i % 3] : '-';
    struct Special {
        mode_t bit;
        int pos;
        char letter;
    };
    static const Special specials[] = {{S_ISUID, 3, 's'}, {S_ISGID, 6, 's'}, {S_ISVTX, 9, 't'}};
    for (const Special& s : specials) {
        if (!(mode & s.bit)) continue;
        bool exec = out[s.pos] != '-';
        out[s.pos] = exec ? s.letter : static_cast<char>(s.letter - 'a' + 'A');
    }
    out[10] = '\0';
    return out;
}
