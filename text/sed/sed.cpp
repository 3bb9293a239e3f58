// sed entry: options, script assembly, and the passes over the inputs,
// including in-place editing through a temporary file that replaces the
// original only once all of the new contents are safely written.
#include "text/sed/sed.h"

SedState* sed;

namespace {

constexpr char SED_OPTS[] = "^i::rEne:*f:*\0nn";

enum : uint32_t {
    OPT_i = opt_bit(SED_OPTS, 'i'),
    OPT_r = opt_bit(SED_OPTS, 'r'),
    OPT_E = opt_bit(SED_OPTS, 'E'),
};

constexpr char sed_longopts[] =
    "in-place\0\2i"
    "regexp-extended\0\0r"
    "quiet\0\0n"
    "silent\0\0n"
    "expression\0\1e"
    "file\0\1f";

constexpr size_t out_buffer_size = 64 * 1024;

void remove_temp_file() {
    if (sed && sed->temp_name) {
        unlink(sed->temp_name);
        free(sed->temp_name);
        sed->temp_name = nullptr;
    }
}

// Adds a script text cut at its newlines.
void add_script_text(const char* text) {
    for (;;) {
        const char* nl = strchr(text, '\n');
        if (!nl) {
            sed_add_line(text);
            return;
        }
        SedText piece(strndup_or_fail(text, static_cast<size_t>(nl - text)));
        sed_add_line(piece.get());
        text = nl + 1;
    }
}

void add_script_file(const char* name) {
    FILE* f = file_or_stdin(name);
    if (!f) flush_stdout_and_exit(1);
    ScopeExit closer([f] {
        if (f != stdin) fclose(f);
    });
    while (SedText line{fetch_line_chomp(f)}) sed_add_line(line.get());
}

void run_pass(size_t first, size_t last) {
    sed->input_index = first;
    sed->pass_last = last;
    sed_process_inputs();
}

void rearm_addresses() {
    for (SedCommand* c = sed->head; c; c = c->next) {
        c->first_line = c->first_line_orig;
        c->last_line = c->last_line_orig;
        c->zero_used = false;
    }
}

// Moves the finished temporary file over name, keeping the old contents
// under name+suffix first when a suffix was given.
void install_temp_file(const char* name, const char* suffix) {
    SedText backup_name;
    const char* backup = nullptr;
    bool moved_away = false;
    if (suffix && *suffix) {
        backup_name.reset(asprintf_or_fail("%s%s", name, suffix));
        backup = backup_name.get();
        // A hard link keeps name in place until the new contents replace it.
        if (unlink(backup) != 0 && errno != ENOENT) fail_errno("can't move '%s' to '%s'", name, backup);
        if (link(name, backup) != 0) {
            if (rename(name, backup) != 0) fail_errno("can't move '%s' to '%s'", name, backup);
            moved_away = true;
        }
    }
    if (rename(sed->temp_name, name) != 0) {
        int err = errno;
        if (moved_away) rename(backup, name);
        errno = err;
        fail_errno("can't move '%s' to '%s'", sed->temp_name, name);
    }
    free(sed->temp_name);
    sed->temp_name = nullptr;
}

void edit_in_place(const char* name, const char* suffix) {
    SedState& s = *sed;
    struct stat st;
    if (stat(name, &st) != 0) {
        warn_errno("%s", name);
        s.sed_status = 1;
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        warn_msg("can't edit '%s': not a regular file", name);
        s.sed_status = 1;
        return;
    }
    UniqueFd in(open(name, O_RDONLY));
    if (!in) {
        warn_errno("%s", name);
        s.sed_status = 1;
        return;
    }
    SedText temp_name(asprintf_or_fail("%sXXXXXX", name));
    char* temp = temp_name.get();
    int fd = mkstemp(temp);
    if (fd < 0) {
        // mkstemp may leave its last try in the template: name the pattern.
        int err = errno;
        snprintf(temp, strlen(name) + 7, "%sXXXXXX", name);
        errno = err;
        fail_errno("can't create temp file '%s'", temp);
    }
    s.temp_name = temp_name.release();
    // Owner first: changing it may clear set-id bits that fchmod then restores.
    if (fchown(fd, st.st_uid, st.st_gid) != 0) {
        // Not the owner's to give away: the file stays ours.
    }
    fchmod(fd, st.st_mode & 07777);
    FILE* f = fdopen(fd, "w");
    if (!f) fail_errno("can't create temp file '%s'", temp);
    setvbuf(f, nullptr, _IOFBF, out_buffer_size);
    s.temp_out = {f, '\n'};
    s.output = &s.temp_out;
    s.read_failed = false;
    s.reader.fd = in.release();
    s.reader_open = true;
    s.reader_name = name;
    s.inputs.assign(1, name);
    run_pass(0, 0);
    s.output = &s.stdout_out;
    bool bad = fflush(f) != 0 || ferror(f) != 0 || fsync(fd) != 0;
    if (fclose(f) != 0) bad = true;
    if (bad) {
        fatal_exit_code = 4;
        fail_msg("write error");
    }
    if (s.read_failed) {
        // Part of the file could not be read: the original stays.
        remove_temp_file();
        return;
    }
    install_temp_file(name, suffix);
    rearm_addresses();
}

// Frees the state of the run; also reached while a fatal error inside a
// run in process unwinds, after exit_hook has removed any temporary file.
void free_state() {
    SedState* s = sed;
    if (!s) return;
    sed = nullptr;
    for (SedCommand* c = s->head; c;) {
        SedCommand* next = c->next;
        free(c->text);
        free(c);
        c = next;
    }
    for (SedRegex* r : s->regexes) {
        regfree(&r->re);
        delete r;
    }
    for (SedWriteFile& w : s->write_files) {
        // Flushed and checked already by sed_flush_outputs on the way out.
        fclose(w.out->f);
        delete w.out;
        free(w.name);
    }
    if (s->reader_open && s->reader.fd > 0) close(s->reader.fd);
    // A fatal error while -i wrote a file left its temporary stream open.
    if (s->output == &s->temp_out) fclose(s->temp_out.f);
    free(s->reader.buf);
    free(s->hold.data);
    free(s->subst.data);
    free(s->pattern.data);
    free(s->ahead.data);
    free(s->fold);
    free(s->pending_line);
    free(s->temp_name);
    delete s;
}

void free_list(ListNode* list) {
    while (list) list_pop(&list);
}

}  // namespace

int sed_main(int /*argc*/, char** argv) {
    if (argv[1] && strcmp(argv[1], "--version") == 0) {
        print_str("This is not GNU sed version 4.0\n");
        return 0;
    }
    sed = new SedState{};
    ScopeExit guard(free_state);
    SedState& s = *sed;
    s.tail = &s.head;
    s.stdout_out = {stdout, '\n'};
    s.stderr_out = {stderr, '\n'};
    s.output = &s.stdout_out;
    if (!isatty(1)) setvbuf(stdout, nullptr, _IOFBF, out_buffer_size);

    char* suffix = nullptr;
    ListNode* scripts = nullptr;
    ListNode* files = nullptr;
    int quiet = 0;
    uint32_t opts = opt_parse_long(argv, SED_OPTS, sed_longopts, &suffix, &scripts, &files, &quiet);
    bool in_place = opts & OPT_i;
    s.quiet_count = quiet;
    if (opts & (OPT_r | OPT_E)) s.regex_flags = REG_EXTENDED;
    if (in_place) exit_hook = remove_temp_file;

    char** args = argv + optind;
    if (!scripts && !files) {
        if (!*args) print_usage_and_exit();
        add_script_text(*args++);
    }
    for (ListNode* n = scripts; n; n = n->next) add_script_text(n->str);
    for (ListNode* n = files; n; n = n->next) add_script_file(n->str);
    free_list(scripts);
    free_list(files);
    sed_add_line("");

    if (in_place) {
        if (!*args) fail_msg("%s requires an argument", "-i");
        for (; *args && !s.quit; args++) edit_in_place(*args, suffix);
    } else {
        for (; *args; args++) s.inputs.push_back(strcmp(*args, "-") == 0 ? sed_stdin_marker : *args);
        if (s.inputs.empty()) s.inputs.push_back(sed_stdin_marker);
        size_t first = 0;
        for (size_t i = 0; i < s.inputs.size() && !s.quit; i++) {
            if (s.inputs[i] == sed_stdin_marker && i + 1 < s.inputs.size()) {
                run_pass(first, i);
                first = i + 1;
            }
        }
        if (!s.quit) run_pass(first, s.inputs.size() - 1);
    }
    sed_flush_outputs();
    return s.sed_status;
}
