// cp: chooses the target of each source and hands it to copy_tree.
#include "core/omnibin.h"
#include "files/copy_file.h"

namespace {

// Works out the final name for each source and passes it to copy_tree, which does the copying. The
// option word is turned into COPY_ flags once and used for every source. One source without -t may
// be given a new name, so both paths are examined first; otherwise the target must be an existing
// directory. copy_reset runs before the first copy and not between sources, so what copy_tree
// remembers spans all operands.
constexpr char CP_OPTS[] = "^pdRfinlsLHarPvuTt:\0-1:l--s:s--l:Pd:rRd:Rd:apdR";

enum : uint32_t {
    OPT_p = opt_bit(CP_OPTS, 'p'),
    OPT_d = opt_bit(CP_OPTS, 'd'),
    OPT_R = opt_bit(CP_OPTS, 'R'),
    OPT_f = opt_bit(CP_OPTS, 'f'),
    OPT_i = opt_bit(CP_OPTS, 'i'),
    OPT_n = opt_bit(CP_OPTS, 'n'),
    OPT_l = opt_bit(CP_OPTS, 'l'),
    OPT_s = opt_bit(CP_OPTS, 's'),
    OPT_L = opt_bit(CP_OPTS, 'L'),
    OPT_H = opt_bit(CP_OPTS, 'H'),
    OPT_a = opt_bit(CP_OPTS, 'a'),
    OPT_r = opt_bit(CP_OPTS, 'r'),
    OPT_P = opt_bit(CP_OPTS, 'P'),
    OPT_v = opt_bit(CP_OPTS, 'v'),
    OPT_u = opt_bit(CP_OPTS, 'u'),
    OPT_T = opt_bit(CP_OPTS, 'T'),
    OPT_t = opt_bit(CP_OPTS, 't'),
};

// -L beats -d: with neither or both, COPY_DEREFERENCE is set; -d alone leaves it out.
unsigned copy_flags(uint32_t o) {
    unsigned flags = 0;
    if (o & OPT_p) flags |= COPY_PRESERVE;
    if (!(o & OPT_d) || (o & OPT_L)) flags |= COPY_DEREFERENCE;
    if (o & OPT_H) flags |= COPY_DEREFERENCE_TOP;
    if (o & OPT_R) flags |= COPY_RECURSE;
    if (o & OPT_f) flags |= COPY_FORCE;
    if (o & OPT_i) flags |= COPY_INTERACTIVE;
    if (o & OPT_n) flags |= COPY_NO_CLOBBER;
    if (o & OPT_l) flags |= COPY_HARD_LINKS;
    if (o & OPT_s) flags |= COPY_SYM_LINKS;
    if (o & OPT_u) flags |= COPY_UPDATE;
    return flags;
}

// Copies source into the directory dir under its own last name.
int copy_into(const char* source, const char* dir, unsigned flags) {
    char* name = last_component(source);
    char* target = concat_path(dir, name);
    int ok = copy_tree(source, target, flags);
    free(target);
    free(name);
    return ok;
}

}  // namespace

int cp_main(int, char** argv) {
    const char* target_dir = nullptr;
    uint32_t o = opt_parse(argv, CP_OPTS, &target_dir);
    copy_reset();
    unsigned flags = copy_flags(o);
    argv += optind;
    const char* dest;
    int sources = split_copy_operands(argv, target_dir, &dest);

    int ok = 1;
    if (sources == 1 && !target_dir) {
        const char* source = argv[0];
        struct stat s, d;
        // With -d alone a link to a directory is examined by lstat and so counts as a
        // non-directory.
        bool follow = flags & (COPY_DEREFERENCE | COPY_DEREFERENCE_TOP);
        bool s_ok = (follow ? stat(source, &s) : lstat(source, &s)) == 0;
        // A missing source goes on with s_dir false and is left to the copy call; other stat
        // errors end the run.
        if (!s_ok && errno != ENOENT) {
            warn_errno("can't stat '%s'", source);
            return 1;
        }
        bool d_ok = stat(dest, &d) == 0;
        if (!d_ok && errno != ENOENT) {
            warn_errno("can't stat '%s'", dest);
            return 1;
        }
        bool s_dir = s_ok && S_ISDIR(s.st_mode);
        bool d_dir = d_ok && S_ISDIR(d.st_mode);
        if ((o & OPT_T) && d_dir && !s_dir) {
            warn_msg("'%s' is a directory", dest);
            return 1;
        }
        // With -R, copying directory a to b creates b if it is missing, but b/a if b is a
        // directory. -T takes b as the exact name in both cases.
        if ((!s_dir && !d_dir) || (s_dir && (o & OPT_R) && !d_ok) || (o & OPT_T))
            ok = copy_tree(source, dest, flags);
        else
            ok = copy_into(source, dest, flags);
    } else {
        if (o & OPT_T) print_usage_and_exit();
        struct stat d;
        if (stat(dest, &d) != 0 || !S_ISDIR(d.st_mode)) {
            warn_msg("target '%s' is not a directory", dest);
            return 1;
        }
        // A failed source only sets the exit status; the remaining sources are still copied.
        for (int i = 0; i < sources; i++)
            if (!copy_into(argv[i], dest, flags)) ok = 0;
    }
    copy_reset();
    return ok ? 0 : 1;
}
