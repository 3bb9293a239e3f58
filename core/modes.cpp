// File-mode texts of chmod, mkdir -m, mkfifo -m and the shell's umask: an
// octal number, or comma-separated clauses such as "u+x,g-w", "a=r", "g=u".
#include "core/omnibin.h"

// Text that starts with an octal digit is read as one number; other text is walked clause by
// clause, each operation changing the running mode that the next one sees. operation_bits gives
// the right-hand bits for all classes, and parse_mode cuts them down to the classes named, or by
// the umask when none is. Invalid text gives -1.
static constexpr char class_letters[] = "augo";
static constexpr mode_t class_masks[] = {07777, 04700, 02070, 00007};
static constexpr char perm_letters[] = "rwxXst";
static constexpr mode_t perm_bits[] = {0444, 0222, 0111, 0111, 06000, 01000};
static constexpr mode_t kind_bits[] = {0444, 0222, 0111};  // read, write, execute of all classes

static long parse_octal_mode(const char* text) {
    char* end;
    errno = 0;
    unsigned long v = strtoul(text, &end, 8);
    if (errno || *end || v > 07777) return -1;
    return static_cast<long>(v);
}

// The bits of one operation's right-hand side: a class to copy or letters.
static mode_t operation_bits(const char** sp, mode_t mode) {
    const char* s = *sp;
    mode_t bits = 0;
    if (*s && strchr(class_letters + 1, *s)) {
        // For "g=u" on 0750, present is 0700; the kinds found there spread over all classes as
        // 0777, which parse_mode narrows to 0070 for a result of 0770.
        mode_t present = mode & class_masks[strchr(class_letters, *s) - class_letters] & 0777;
        for (mode_t kind : kind_bits)
            if (present & kind) bits |= kind;
        *sp = s + 1;
        return bits;
    }
    for (; *s; s++) {
        const char* p = strchr(perm_letters, *s);
        if (!p) break;
        size_t i = static_cast<size_t>(p - perm_letters);
        if (*p == 'X' && !S_ISDIR(mode) && !(mode & 0111)) continue;
        bits |= perm_bits[i];
    }
    *sp = s;
    return bits;
}

long parse_mode(const char* text, mode_t mode) {
    if (*text >= '0' && *text <= '7') return parse_octal_mode(text);

    const char* s = text;
    for (;;) {
        mode_t classes = 0;
        for (const char* p; *s && (p = strchr(class_letters, *s)); s++) classes |= class_masks[p - class_letters];
        do {
            char op = *s;
            if (op != '+' && op != '-' && op != '=') return -1;
            s++;
            mode_t bits = operation_bits(&s, mode);
            // The old bits go only after operation_bits has read them; cleared earlier, "g=g"
            // would lose the group's permissions.
            if (op == '=') mode &= ~(classes ? classes : 07777);
            if (classes) {
                bits &= classes;
            } else {
                // umask() tells the old mask only by setting a new one, hence the second call to
                // restore it. Under 022, "+w" adds just 0200.
                mode_t mask = umask(0);
                umask(mask);
                bits &= ~mask;
            }
            if (op == '-') mode &= ~bits;
            else mode |= bits;
        } while (*s && *s != ',');
        if (!*s) break;
        s++;
    }
    return static_cast<long>(mode);
}
