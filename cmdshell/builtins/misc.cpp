// alias, unalias, type, hash, umask, times, getopts and ulimit.
#include <sys/resource.h>
#include <sys/times.h>

#include "cmdshell/builtins/builtins.h"

namespace {

// Shows and changes settings of the shell and its process, such as aliases, the umask and resource
// limits, and looks up what a command name stands for. unalias, hash and umask take their options
// from builtin_getopt and their operands from bopt_index on, while ulimit and type read argv
// themselves. Results go through out_write, and messages are written directly to descriptor 2.
// getopts keeps its place in pos between calls, so repeated calls walk through the same words.
void print_alias(Alias* a) { out_write(std::string(a->name) + "=" + single_quote(a->value) + "\n"); }

}  // namespace

int alias_builtin(int argc, char** argv) {
    if (argc == 1) {
        for_each_alias(print_alias);
        return 0;
    }
    int status = 0;
    for (int i = 1; i < argc; i++) {
        char* eq = strchr(argv[i], '=');
        // An = in first place leaves no name to define, so =x is looked up as an alias instead.
        if (eq && eq != argv[i]) {
            std::string name(argv[i], eq - argv[i]);
            alias_set(name.c_str(), eq + 1);
            continue;
        }
        Alias* a = alias_lookup(argv[i]);
        if (a) {
            print_alias(a);
        } else {
            // Flushing first keeps aliases already printed ahead of this message, which bypasses
            // the output buffer.
            out_flush();
            std::string msg = std::string("alias: ") + argv[i] + " not found\n";
            write_fully(2, msg.data(), msg.size());
            status = 1;
        }
    }
    return status;
}

int unalias_builtin(int argc, char** argv) {
    int c;
    while ((c = builtin_getopt(argv, "a")) != 0) {
        // With -a everything goes at once and names that follow are not looked at.
        alias_remove_all();
        return 0;
    }
    int status = 0;
    for (int i = bopt_index; i < argc; i++) {
        // A nonzero result means there was no such alias. The loop goes on, and the failure stays
        // in status.
        if (alias_remove(argv[i])) {
            std::string msg = std::string("unalias: ") + argv[i] + " not found\n";
            write_fully(2, msg.data(), msg.size());
            status = 1;
        }
    }
    return status;
}

// The order of the checks sets what is reported: a keyword hides an alias of the same name, and an
// alias hides a function, builtin or program. The result is 0 when the name is found and 127 when
// not.
int describe_command(const char* name, bool long_form, const char* path) {
    std::string line;
    if (is_keyword(name)) {
        line = long_form ? std::string(name) + " is a shell keyword\n" : std::string(name) + "\n";
        out_write(line);
        return 0;
    }
    if (Alias* a = alias_lookup(name)) {
        line = long_form ? std::string(name) + " is an alias for " + a->value + "\n"
                         : "alias " + std::string(name) + "=" + single_quote(a->value) + "\n";
        out_write(line);
        return 0;
    }
    CommandEntry e;
    locate_command(name, &e, LOOK_STAT, path);
    switch (e.kind) {
    case CMD_EXTERNAL: {
        std::string full = path_for(name, e.index, path);
        line = long_form ? std::string(name) + " is " + full + "\n" : full + "\n";
        break;
    }
    case CMD_FUNCTION:
        line = long_form ? std::string(name) + " is a function\n" : std::string(name) + "\n";
        break;
    case CMD_BUILTIN:
        line = long_form ? std::string(name) + " is a " + ((e.builtin->flags & BF_SPECIAL) ? "special " : "") + "shell builtin\n"
                         : std::string(name) + "\n";
        break;
    default:
        // The short form stays silent about an unknown name and tells it by the status alone.
        if (long_form) out_write(std::string(name) + ": not found\n");
        return 127;
    }
    out_write(line);
    return 0;
}

int type_builtin(int argc, char** argv) {
    int i = 1;
    bool long_form = true;
    // A first word starting with - selects the short form, whatever letters follow it.
    if (argv[1] && argv[1][0] == '-') {
        long_form = false;
        i++;
    }
    const char* path = var_value_of("PATH");
    int status = 0;
    for (; i < argc; i++) status = describe_command(argv[i], long_form, path ? path : "");
    return status;
}

int hash_builtin(int argc, char** argv) {
    int c;
    while ((c = builtin_getopt(argv, "r")) != 0) hash_clear_programs();
    if (bopt_index >= argc) {
        hash_print();
        return 0;
    }
    int status = 0;
    // Combining with |= keeps the failure of an earlier name, where plain assignment would let a
    // later success hide it.
    for (int i = bopt_index; i < argc; i++) status |= hash_forget(argv[i]);
    return status;
}

int umask_builtin(int argc, char** argv) {
    bool symbolic = false;
    int c;
    while ((c = builtin_getopt(argv, "S")) != 0) symbolic = true;
    // The mask can be read only by setting it, so the old value is put back at once.
    mode_t mask = umask(0);
    umask(mask);
    if (bopt_index >= argc) {
        if (!symbolic) {
            char buf[16];
            snprintf(buf, sizeof buf, "%04o\n", static_cast<unsigned>(mask));
            out_write(buf);
            return 0;
        }
        std::string s;
        const char* cls = "ugo";
        for (int k = 0; k < 3; k++) {
            // The mask lists denied bits, hence the inversion. For 022 the three rounds give 7, 5
            // and 5, printed as u=rwx,g=rx,o=rx.
            unsigned allowed = (~mask >> (6 - 3 * k)) & 7;
            if (k) s += ',';
            s += cls[k];
            s += '=';
            if (allowed & 4) s += 'r';
            if (allowed & 2) s += 'w';
            if (allowed & 1) s += 'x';
        }
        out_write(s + "\n");
        return 0;
    }
    const char* m = argv[bopt_index];
    long newmask;
    if (*m >= '0' && *m <= '9') {
        char* end;
        newmask = strtol(m, &end, 8);
        // A character that is not an octal digit, such as the 8 in 0189, stops strtol early and is
        // refused here.
        if (*end || newmask > 0777) sh_error("illegal mode: %s", m);
    } else {
        // A clause without a who part means all of u, g and o here; unlike
        // chmod, the current umask does not limit it.
        std::string text;
        // Copies one clause at a time, with its comma: g-w,+x becomes g-w,a+x.
        for (const char* p = m; *p;) {
            if (!strchr("ugoa", *p)) text += 'a';
            const char* e = strchr(p, ',');
            size_t len = e ? static_cast<size_t>(e - p) + 1 : strlen(p);
            text.append(p, len);
            p += len;
        }
        // Symbolic modes speak of allowed bits, so the mask is inverted before parsing and again
        // after. With mask 022, g+w turns 0755 into 0775 and the new mask is 002.
        long allowed = parse_mode(text.c_str(), static_cast<mode_t>(~mask & 0777));
        if (allowed < 0 || allowed > 07777) sh_error("illegal mode: %s", m);
        newmask = ~allowed & 0777;
    }
    umask(static_cast<mode_t>(newmask));
    (void)argc;
    return 0;
}

int times_builtin(int, char**) {
    struct tms t;
    times(&t);
    long hz = sysconf(_SC_CLK_TCK);
    auto fmt = [hz](clock_t ticks, char end) {
        // With 100 ticks a second, 6150 ticks make 61500 ms, shown as 1m1.500s.
        unsigned long ms = static_cast<unsigned long>(ticks) * 1000 / hz;
        char buf[48];
        snprintf(buf, sizeof buf, "%um%u.%03us%c", static_cast<unsigned>(ms / 60000),
                 static_cast<unsigned>(ms / 1000 % 60), static_cast<unsigned>(ms % 1000), end);
        return std::string(buf);
    };
    // The first line gives the user and system time of the shell itself, the second that of
    // children it has waited for.
    out_write(fmt(t.tms_utime, ' ') + fmt(t.tms_stime, '\n') + fmt(t.tms_cutime, ' ') + fmt(t.tms_cstime, '\n'));
    return 0;
}

int getopts_builtin(int argc, char** argv) {
    if (argc < 3) sh_error("usage: getopts optstring var [arg]");
    const char* optstring = argv[1];
    const char* var = argv[2];
    std::vector<std::string> list;
    if (argc > 3) list.assign(argv + 3, argv + argc);
    else list = pos->args;
    bool silent = optstring[0] == ':';
    const char* opterr = var_value_of("OPTERR");
    if (opterr && strcmp(opterr, "0") == 0) silent = true;
    // References, so the position survives in pos until the next call. ind counts words from 1,
    // and off is the place of the next letter within the word, or -1 when a new word is to be
    // started.
    int& ind = pos->optind;
    int& off = pos->optoff;
    auto set_optind = [&]() { assign_var_text(("OPTIND=" + std::to_string(ind)).c_str(), VAR_NO_CALLBACK); };
    // size + 1 is still valid, as it means that all words are used up. An index beyond that does
    // not fit this list, so the scan starts afresh.
    if (ind < 1 || static_cast<size_t>(ind) > list.size() + 1) {
        ind = 1;
        off = -1;
    }
    if (off < 0) {
        if (static_cast<size_t>(ind) > list.size()) goto end_opts;
        const std::string& a = list[ind - 1];
        // A word without a leading -, or a lone -, ends the options and stays the next word to
        // read.
        if (a.size() < 2 || a[0] != '-') goto end_opts;
        if (a == "--") {
            // Moves past --, which belongs to the options, so ind then names the first operand.
            ind++;
            goto end_opts;
        }
        off = 1;
    }
    {
        // The block keeps these locals out of scope at end_opts, because a goto may not jump past
        // initialised variables into their scope.
        const std::string& a = list[ind - 1];
        char c = a[off++];
        // A leading colon asks for silence and is not an option letter, so the search starts after
        // it. A colon typed as an option is refused outright, since in optstring it marks
        // arguments.
        const char* spec = c == ':' ? nullptr : strchr(optstring + (silent && optstring[0] == ':'), c);
        char letter[2] = {c, 0};
        // At the last letter the position moves to the next word. For -ab the first call reads a
        // and leaves off at 2; the second reads b, and then ind goes up and off becomes -1.
        if (static_cast<size_t>(off) >= a.size()) {
            ind++;
            off = -1;
        }
        if (!spec) {
            assign_var(var, "?", 0);
            // In silent mode the script learns the offending letter from OPTARG, as no message is
            // written.
            if (silent) assign_var("OPTARG", letter, 0);
            else {
                out_flush();
                std::string msg = std::string("Illegal option -") + c + "\n";
                write_fully(2, msg.data(), msg.size());
                remove_var("OPTARG");
            }
            set_optind();
            return 0;
        }
        if (spec[1] == ':') {
            // Letters left in the word are the argument: with f: in optstring, -fout gives out.
            if (off > 0) {
                assign_var("OPTARG", a.c_str() + off, 0);
                ind++;
                off = -1;
            } else if (static_cast<size_t>(ind) <= list.size()) {
                // The option letter ended its word, so ind has already moved on and names the word
                // holding the argument.
                assign_var("OPTARG", list[ind - 1].c_str(), 0);
                ind++;
            } else {
                // In silent mode a : in var tells a missing argument apart from an unknown option,
                // which gives ?.
                if (silent) {
                    assign_var(var, ":", 0);
                    assign_var("OPTARG", letter, 0);
                } else {
                    out_flush();
                    std::string msg = std::string("No arg for -") + c + " option\n";
                    write_fully(2, msg.data(), msg.size());
                    remove_var("OPTARG");
                    assign_var(var, "?", 0);
                }
                set_optind();
                return 0;
            }
        } else {
            assign_var("OPTARG", "", 0);
        }
        assign_var(var, letter, 0);
        set_optind();
        return 0;
    }
end_opts:
    // Clears what an earlier option left in OPTARG; the status of 1 then ends a while loop around
    // getopts.
    remove_var("OPTARG");
    assign_var(var, "?", 0);
    set_optind();
    return 1;
}

namespace {

struct LimitInfo {
    char letter;
    int resource;
    // Divides the system's value for display and multiplies the user's number on setting: with
    // 1024, a stack limit of 8388608 bytes shows as 8192.
    unsigned unit;
    const char* label;
};
// ulimit_builtin takes entry 3, the file size limit, as its default by index, so a new row must
// not be put before it.
constexpr LimitInfo limit_table[] = {
    {'c', RLIMIT_CORE, 512, "core file size (blocks)"},
    {'d', RLIMIT_DATA, 1024, "data seg size (kb)"},
    {'e', RLIMIT_NICE, 1, "scheduling priority"},
    {'f', RLIMIT_FSIZE, 512, "file size (blocks)"},
    {'i', RLIMIT_SIGPENDING, 1, "pending signals"},
    {'l', RLIMIT_MEMLOCK, 1024, "max locked memory (kb)"},
    {'m', RLIMIT_RSS, 1024, "max memory size (kb)"},
    {'n', RLIMIT_NOFILE, 1, "open files"},
    {'q', RLIMIT_MSGQUEUE, 1, "POSIX message queues (bytes)"},
    {'r', RLIMIT_RTPRIO, 1, "real-time priority"},
    {'s', RLIMIT_STACK, 1024, "stack size (kb)"},
    {'t', RLIMIT_CPU, 1, "cpu time (seconds)"},
    {'u', RLIMIT_NPROC, 1, "max user processes"},
    {'v', RLIMIT_AS, 1024, "virtual memory (kb)"},
    {'x', RLIMIT_LOCKS, 1, "file locks"},
};

std::string limit_text(rlim_t v, unsigned unit) {
    // Must be tested before dividing, since RLIM_INFINITY is itself a number and would print as
    // one.
    if (v == RLIM_INFINITY) return "unlimited\n";
    return std::to_string(static_cast<unsigned long long>(v / unit)) + "\n";
}

}  // namespace

int ulimit_builtin(int argc, char** argv) {
    bool hard = false, soft = false, all = false;
    struct Req {
        const LimitInfo* info;
        const char* value;
    };
    std::vector<Req> reqs;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (a[0] != '-') {
            // A bare word is the value for the latest limit letter if that has none yet. Before
            // any limit letter it applies to the file size limit.
            if (!reqs.empty() && !reqs.back().value) reqs.back().value = a;
            else if (reqs.empty()) reqs.push_back({&limit_table[3], a});
            else sh_error("too many arguments");
            continue;
        }
        for (const char* p = a + 1; *p; p++) {
            if (*p == 'H') hard = true;
            else if (*p == 'S') soft = true;
            else if (*p == 'a') all = true;
            else {
                const LimitInfo* li = nullptr;
                for (const auto& l : limit_table)
                    if (l.letter == *p) li = &l;
                if (!li) sh_error("illegal option -%c", *p);
                // The rest of the word after a limit letter is its value, so -n64 means 64. H and
                // S must therefore come before that letter, as in -Hn64.
                const char* val = p[1] ? p + 1 : nullptr;
                reqs.push_back({li, val});
                if (val) break;
            }
        }
    }
    // Listing all limits takes no values, so one given beside -a is an error.
    if (all) {
        for (auto& rq : reqs)
            if (rq.value) sh_error("too many arguments");
        for (const auto& l : limit_table) {
            struct rlimit r;
            getrlimit(l.resource, &r);
            char head[64];
            snprintf(head, sizeof head, "%-32s(-%c) ", l.label, l.letter);
            out_write(head + limit_text(hard ? r.rlim_max : r.rlim_cur, l.unit));
        }
        return 0;
    }
    if (reqs.empty()) reqs.push_back({&limit_table[3], nullptr});
    int status = 0;
    for (auto& rq : reqs) {
        struct rlimit r;
        getrlimit(rq.info->resource, &r);
        if (!rq.value) {
            std::string s;
            // Labels appear when several limits are asked for; a single one prints as a bare value
            // that scripts can read.
            if (reqs.size() > 1) {
                char head[64];
                snprintf(head, sizeof head, "%-32s(-%c) ", rq.info->label, rq.info->letter);
                s = head;
            }
            out_write(s + limit_text(hard ? r.rlim_max : r.rlim_cur, rq.info->unit));
            continue;
        }
        rlim_t v;
        if (strcmp(rq.value, "unlimited") == 0) {
            v = RLIM_INFINITY;
        } else {
            char* end;
            errno = 0;
            unsigned long long n = strtoull(rq.value, &end, 10);
            // Refuses an empty value, trailing characters as in 12k, and numbers that overflow,
            // then goes on with the next request.
            if (*end || !*rq.value || errno) {
                warn_msg("ulimit: invalid number '%s'", rq.value);
                status = 1;
                continue;
            }
            v = static_cast<rlim_t>(n) * rq.info->unit;
        }
        // Without -H or -S, or with both, both limits change. With one of them, the other limit
        // keeps the value getrlimit returned, which matters because setrlimit writes the pair.
        if (hard || !soft) r.rlim_max = v;
        if (soft || !hard) r.rlim_cur = v;
        if (setrlimit(rq.info->resource, &r) < 0) {
            warn_errno("ulimit: error setting limit");
            status = 1;
        }
    }
    return status;
}
