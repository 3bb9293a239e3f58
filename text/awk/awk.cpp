// awk: the command line, start-up (special variables, ENVIRON, ARGV), the
// open-stream table with files and pipes, the input file sequence and the
// exit path.
#include <sys/resource.h>

#include "text/awk/awk.h"

// ---- streams ----

AwkStream* stream_lookup(const char* name) {
    // Only the name is compared, so a file and a command with the same text share one entry,
    // whatever direction it was opened for.
    for (AwkStream* s : *awk.streams)
        if (strcmp(s->name, name) == 0) return s;
    return nullptr;
}

static AwkStream* stream_add(const char* name) {
    // Zeroed memory leaves fp null, eof clear and the buffer empty. The descriptor needs its own
    // "none" value, -1, because 0 is standard input.
    AwkStream* s = static_cast<AwkStream*>(zalloc_or_fail(sizeof(AwkStream)));
    s->name = strdup_or_fail(name);
    s->fd = -1;
    awk.streams->push_back(s);
    return s;
}

// Runs before a command is started, so that text already printed comes out ahead of whatever the
// command writes. Entries with a null fp are skipped.
void flush_all_streams() {
    fflush(stdout);
    for (AwkStream* s : *awk.streams)
        if (s->fp && s->is_output) fflush(s->fp);
}

// A failed write ends the run with the stream's name and the error.
void write_or_fail_stream(FILE* f, const char* name) {
    if (f == stdout || !name) {
        fatal_exit_code = 1;
        common_exit();
    }
    // Clearing errno first keeps a stale value out of the message. If the flush succeeds or leaves
    // no error code, EIO is reported instead.
    errno = 0;
    if (fflush(f) == 0 || errno == 0) errno = EIO;
    clearerr(f);
    fail_errno("%s", name);
}

AwkStream* output_stream(const char* name, int mode) {
    AwkStream* s = stream_lookup(name);
    // An open stream is returned whatever the mode, so a second print with > goes on after the
    // first and does not truncate the file again.
    if (s && s->fp) return s;
    if (!s) s = stream_add(name);
    s->is_output = true;
    if (mode == '|') {
        flush_all_streams();
        s->fp = popen(name, "w");
        if (!s->fp) fail_errno("popen");
        s->is_pipe = true;
    } else {
        s->fp = fopen(name, mode == 'a' ? "a" : "w");
        if (!s->fp) fail_msg("can't open '%s'", name);
    }
    return s;
}

// Opens a file (no message on failure: the caller gets -1) or a command.
AwkStream* input_stream(const char* name, bool pipe) {
    AwkStream* s = stream_lookup(name);
    // An entry at end of file is returned as it is, so further reads keep seeing the end until
    // close_stream drops the entry and the name can be opened afresh.
    if (s && (s->fd >= 0 || s->eof)) return s;
    int fd;
    FILE* fp = nullptr;
    if (pipe) {
        flush_all_streams();
        fp = popen(name, "r");
        if (!fp) return nullptr;
        // The descriptor is stored as the input side of the stream. The FILE must be kept too,
        // because stream_close needs it for pclose.
        fd = fileno(fp);
    } else if (strcmp(name, "-") == 0 || strcmp(name, "/dev/stdin") == 0) {
        fd = 0;
    } else {
        fd = open(name, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return nullptr;
    }
    // The entry is added only once the open has worked, so a failed getline leaves nothing in the
    // table.
    if (!s) s = stream_add(name);
    s->fd = fd;
    s->fp = fp;
    s->is_pipe = pipe;
    return s;
}

// For a pipe the result is the raw wait status from pclose, otherwise that of fclose or close.
// Descriptor 0 is never closed here.
static int stream_close(AwkStream* s) {
    int r = 0;
    if (s->fp) {
        if (s->is_pipe) {
            if (s->is_output) fflush(s->fp);
            r = pclose(s->fp);
        } else if (s->fp != stdout && s->fp != stderr) {
            r = fclose(s->fp);
        }
    } else if (s->fd > 0) {
        r = close(s->fd);
    }
    s->fp = nullptr;
    s->fd = -1;
    return r;
}

// Closes and frees the first entry of that name and returns stream_close's result. A name not in
// the table gives 0.
int close_stream(const char* name) {
    for (size_t i = 0; i < awk.streams->size(); i++) {
        AwkStream* s = (*awk.streams)[i];
        if (strcmp(s->name, name) != 0) continue;
        if (s->fp == stdout || s->fp == stderr || (s->fd == 0 && !s->fp)) {
            // The standard streams stay: closing them only flushes.
            return s->fp ? (fflush(s->fp) == 0 ? 0 : -1) : 0;
        }
        int r = stream_close(s);
        if (r != 0) val_set_num(awk.v_errno, errno);
        if (s == awk.main_input) awk.main_input = nullptr;
        awk.streams->erase(awk.streams->begin() + static_cast<ptrdiff_t>(i));
        free(s->buf);
        free(s->name);
        free(s);
        return r;
    }
    return 0;
}

// ---- input files ----

static bool is_assignment(const char* arg) {
    const char* p = arg;
    // The operand must start like a variable name: "x=1" and "x=" are assignments, while "1x=2"
    // and "./x=1" are file names.
    if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || *p == '_')) return false;
    while ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '_') p++;
    return *p == '=';
}

// Turns backslash escapes into characters. When decode_escape uses no characters, the backslash is
// dropped and the next character kept; a lone backslash at the end stays.
static std::string decode_value(const char* s) {
    std::string out;
    while (*s) {
        if (*s == '\\' && s[1]) {
            size_t used;
            unsigned char c = decode_escape(s + 1, &used);
            if (used) {
                out += static_cast<char>(c);
                s += 1 + used;
            } else {
                out += s[1];
                s += 2;
            }
        } else {
            out += *s++;
        }
    }
    return out;
}

// The caller must have checked the text with is_assignment, since the '=' is taken for granted.
// The first one splits, so "x=a=b" gives x the value "a=b". The value is stored as user text, so
// "10" may count as a number.
static void assign_from_text(const char* arg) {
    const char* eq = strchr(arg, '=');
    std::string name(arg, static_cast<size_t>(eq - arg));
    std::string value = decode_value(eq + 1);
    AwkValue* v = global_var(name.c_str());
    val_set_user(v, value.data(), value.size());
    after_assign(v);
}

// This stream is not put in the table, so close_stream cannot find it by name. awk.main_input owns
// it and close_main_input frees it.
static AwkStream* main_stream(int fd, const char* name) {
    AwkStream* s = static_cast<AwkStream*>(zalloc_or_fail(sizeof(AwkStream)));
    s->name = strdup_or_fail(name);
    s->fd = fd;
    return s;
}

static void close_main_input() {
    AwkStream* s = awk.main_input;
    if (!s) return;
    if (s->fd > 0) close(s->fd);
    free(s->buf);
    free(s->name);
    free(s);
    awk.main_input = nullptr;
}

// Closes the current file, then walks ARGV until an operand opens. ARGIND and ARGC are read again
// on each round, because the program or an assignment operand may have changed them.
AwkStream* next_input_file() {
    close_main_input();
    for (;;) {
        double argind = val_num(awk.v_argind);
        double argc = val_num(awk.v_argc);
        // Files sit at ARGV[1] to ARGV[ARGC-1]. With ARGC 3, ARGIND goes 0, 1, 2 and then 2 + 1 >=
        // 3 ends the list. Standard input is used once, and only if no operand was opened as a
        // file.
        if (argind + 1 >= argc) {
            if (awk.input_opened || awk.used_stdin) return nullptr;
            awk.used_stdin = true;
            val_set_str(awk.v_filename, "-", 1);
            val_set_num(awk.v_fnr, 0);
            awk.main_input = main_stream(0, "-");
            return awk.main_input;
        }
        // Stored before the operand is looked at, so the skips below still move forward.
        val_set_num(awk.v_argind, argind + 1);
        char key[32];
        int kl = snprintf(key, sizeof(key), "%lld", static_cast<long long>(argind + 1));
        // table_find creates a missing element, so an entry the program deleted from ARGV reads as
        // empty and is skipped.
        AwkValue* a = &table_find(val_table(awk.v_argv), key, static_cast<size_t>(kl))->value;
        const char* arg = val_str(a);
        if (!*arg) continue;
        if (is_assignment(arg)) {
            std::string copy(arg);
            assign_from_text(copy.c_str());
            continue;
        }
        int fd = strcmp(arg, "-") == 0 ? 0 : open(arg, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            warn_errno("%s", arg);
            // An operand that can't be opened requests an exit with status 1 instead of moving on
            // to the next one.
            awk.exit_status = 1;
            awk.stop = STOP_EXIT;
            return nullptr;
        }
        awk.input_opened = true;
        val_set_str(awk.v_filename, arg, strlen(arg));
        val_set_num(awk.v_fnr, 0);
        awk.main_input = main_stream(fd, arg);
        return awk.main_input;
    }
}

// ---- start-up ----

struct SpecialInit {
    const char* name;
    const char* text;  // initial string, or null for the number 0
    // Sets V_SPECIAL on the variable, so later assignments get special handling.
    bool special;
};

// The order must match slots in create_specials entry for entry, since one index walks both
// arrays.
static const SpecialInit special_vars[] = {
    {"CONVFMT", "%.6g", true}, {"OFMT", "%.6g", false}, {"FS", " ", true},      {"OFS", " ", false},
    {"ORS", "\n", false},      {"RS", "\n", true},      {"RT", "", false},      {"FILENAME", "", false},
    {"SUBSEP", "\034", false}, {"ARGIND", nullptr, false}, {"ARGC", nullptr, false}, {"ARGV", nullptr, false},
    {"ERRNO", nullptr, false}, {"FNR", nullptr, false}, {"NR", nullptr, false}, {"NF", nullptr, true},
    {"IGNORECASE", nullptr, true}, {"ENVIRON", nullptr, false}, {"RSTART", nullptr, false},
    {"RLENGTH", nullptr, false},
};

static void create_specials() {
    AwkValue** slots[] = {&awk.v_convfmt, &awk.v_ofmt,   &awk.v_fs,  &awk.v_ofs,        &awk.v_ors,
                          &awk.v_rs,      &awk.v_rt,     &awk.v_filename, &awk.v_subsep, &awk.v_argind,
                          &awk.v_argc,    &awk.v_argv,   &awk.v_errno, &awk.v_fnr,     &awk.v_nr,
                          &awk.v_nf,      &awk.v_ignorecase, &awk.v_environ, &awk.v_rstart, &awk.v_rlength};
    for (size_t i = 0; i < sizeof(special_vars) / sizeof(special_vars[0]); i++) {
        AwkValue* v = global_var(special_vars[i].name);
        if (special_vars[i].text)
            val_set_str(v, special_vars[i].text, strlen(special_vars[i].text));
        else
            val_set_num(v, 0);
        // V_SPECIAL is one of KEEP_FLAGS, so it survives later stores and needs setting only once.
        if (special_vars[i].special) v->flags |= V_SPECIAL;
        *slots[i] = v;
    }
    awk.record.flags = V_SPECIAL;
    // The splitters are built by hand to match the starting FS and RS, because the stores above do
    // not call after_assign.
    build_splitter(&awk.fs_split, " ", 1);
    build_splitter(&awk.rs_split, "\n", 1);
}

static char* read_program_file(const char* path) {
    int fd = strcmp(path, "-") == 0 ? 0 : open_or_fail(path, O_RDONLY);
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t r = read_retry(fd, buf, sizeof(buf));
        if (r < 0) fail_errno("%s", path);
        if (r == 0) break;
        text.append(buf, static_cast<size_t>(r));
    }
    if (fd > 0) close(fd);
    return strndup_or_fail(text.data(), text.size());
}

// Runs the END actions unless they are done already, then flushes the output and settles the exit
// status. end_done is set first so they cannot be started twice.
static int exit_path() {
    if (!awk.end_done) {
        awk.end_done = true;
        awk.stop = STOP_NONE;
        run_seq(awk.end_seq.first);
    }
    // Read after the END actions, since an exit there may change it. A failed flush below raises
    // it to 1, but the remaining streams are still handled.
    int status = awk.exit_status;
    if (check_stdout()) status = 1;
    for (AwkStream* s : *awk.streams) {
        if (!s->fp || !s->is_output || s->fp == stdout) continue;
        bool bad = fflush(s->fp) != 0 || ferror(s->fp);
        if (bad) {
            if (errno == 0) errno = EIO;
            warn_errno("%s", s->name);
            status = 1;
        }
        if (s->is_pipe) {
            // pclose waits for the command, so its output is complete before awk itself ends.
            pclose(s->fp);
            s->fp = nullptr;
        }
    }
    return status;
}

// Options stop at the program text: -F SEP, -v VAR=VAL..., -f FILE...,
// -e TEXT..., -W (ignored).
constexpr char AWK_OPTS[] = "+F:v:*f:*e:*W:";
enum : uint32_t { OPT_W = opt_bit(AWK_OPTS, 'W') };

// The order matters: tables and special variables must exist before -F and -v assign to them, and
// the program is parsed before ARGV is filled and run.
int awk_main(int, char** argv) {
    awk = AwkState{};
    awk.globals = table_new();
    awk.functions = table_new();
    awk.params = table_new();
    awk.streams = new std::vector<AwkStream*>();
    awk.seed = 1;
    // Deep recursion in the program must end with a message, not by
    // running off the end of the stack.
    struct rlimit rl;
    size_t room = 8u << 20;
    if (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) room = rl.rlim_cur;
    else if (getrlimit(RLIMIT_STACK, &rl) == 0) room = 256u << 20;
    awk.stack_base = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    // Keeps 512 KB back for libc and messages: an 8 MB limit leaves 7.5 MB. With 1 MB or less,
    // half is kept back.
    awk.stack_room = room > (1u << 20) ? room - (512u << 10) : room / 2;
    // Starts at 1 because a cached number text with generation 0 is valid for any CONVFMT.
    awk.convfmt_gen = 1;
    srand(1);
    create_specials();

    extern char** environ;
    AwkTable* env = val_table(awk.v_environ);
    for (char** e = environ; e && *e; e++) {
        const char* eq = strchr(*e, '=');
        if (!eq) continue;
        AwkItem* it = table_find(env, *e, static_cast<size_t>(eq - *e));
        val_set_user(&it->value, eq + 1, strlen(eq + 1));
    }

    const char* fs = nullptr;
    const char* wopt = nullptr;
    ListNode* vars = nullptr;
    ListNode* files = nullptr;
    ListNode* texts = nullptr;
    // The result pointers follow the order of the letters in AWK_OPTS; a new option with an
    // argument needs its pointer at the matching place.
    uint32_t opts = opt_parse(argv, AWK_OPTS, &fs, &vars, &files, &texts, &wopt);
    char** args = argv + optind;
    if (opts & OPT_W) warn_msg("warning: option -W is ignored");
    if (fs) {
        std::string v = decode_value(fs);
        // -F is applied before the -v list, so -v FS=... wins over -F wherever it stands on the
        // command line.
        val_set_str(awk.v_fs, v.data(), v.size());
        after_assign(awk.v_fs);
    }
    for (ListNode* n = vars; n; n = n->next) {
        if (!is_assignment(n->str)) print_usage_and_exit();
        assign_from_text(n->str);
    }
    if (!files && !texts) {
        if (!*args) print_usage_and_exit();
        parse_source(*args++, "cmd. line");
    }
    // All -f files are parsed before any -e text, whatever their order on the command line.
    for (ListNode* n = files; n; n = n->next) parse_source(read_program_file(n->str), n->str);
    for (ListNode* n = texts; n; n = n->next) parse_source(n->str, "cmd. line");
    table_free(awk.functions);
    awk.functions = nullptr;

    AwkTable* av = val_table(awk.v_argv);
    val_set_str(&table_find(av, "0", 1)->value, "awk", 3);
    int n = 0;
    for (; args[n]; n++) {
        char key[24];
        int kl = snprintf(key, sizeof(key), "%d", n + 1);
        val_set_user(&table_find(av, key, static_cast<size_t>(kl))->value, args[n], strlen(args[n]));
    }
    // ARGC counts ARGV[0] as well: two operands leave n at 2 and ARGC at 3.
    val_set_num(awk.v_argc, n + 1);

    // Entries for the standard streams make their /dev names resolve to the descriptors already
    // open, with no new open.
    AwkStream* in = stream_add("/dev/stdin");
    in->fd = 0;
    AwkStream* out = stream_add("/dev/stdout");
    out->fp = stdout;
    out->is_output = true;
    AwkStream* err = stream_add("/dev/stderr");
    err->fp = stderr;
    err->is_output = true;

    awk.source = "cmd. line";
    run_program();
    return exit_path();
}
