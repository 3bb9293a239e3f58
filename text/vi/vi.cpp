// vi's entry: options, the start-up commands from EXINIT or ~/.exrc, the
// alternate screen, and the loop over the files of the command line with
// the edit loop of one file.
#include "text/vi/vi.h"

// Runs an editing session on the single EditorState that vi points to, which the functions here
// share with the other stages. Start-up commands run once, before a file is loaded, while the -c
// commands run again for each file after its text is in the buffer. Each pass of the edit loop
// takes one key, saves the current line if it is a new one, starts or ends the recording for '.',
// and redraws. Control returns to vi_main when editing turns false, and next_index then picks the
// next file.
const char vi_features[] =
    "These features are available:\n\tPattern searches with / and ?\n\tLast command repeat with .\n\tLine marking "
    "with 'x\n\tNamed buffers with \"x\n\tSome colon mode commands with :\n\tSettable options with \":set\"\n\tSignal "
    "catching- ^C\n\tJob suspend and resume with ^Z\n\tAdapt to window re-sizes";

namespace {

constexpr char change_keys[] = "aAcCdDiIJoOpPrRsxX<>~";

// Ex command text split at newlines; lines of 128 bytes or more are skipped.
void run_command_text(const char* text) {
    while (*text) {
        const char* nl = strchr(text, '\n');
        size_t n = nl ? static_cast<size_t>(nl - text) : strlen(text);
        if (n < 128) run_ex_command(std::string(text, n).c_str());
        // The last line may lack a newline, and stepping over one there would pass the terminator.
        // "set ai\nset ts=4" advances by 7, then by 8, and stops on the NUL.
        text += n + (nl ? 1 : 0);
    }
}

void run_start_up_commands() {
    const char* exinit = getenv("EXINIT");
    // EXINIT replaces .exrc even when it is set but empty.
    if (exinit) {
        run_command_text(exinit);
        return;
    }
    const char* home = getenv("HOME");
    if (!home || !*home) return;
    std::string path = std::string(home) + "/.exrc";
    UniqueFd fd(open(path.c_str(), O_RDONLY));
    if (!fd) return;
    struct stat st;
    // Checked on the open descriptor, so the owner and mode belong to the very file that is read.
    if (fstat(fd.get(), &st) != 0) return;
    // Someone else's start-up file, or one others may change, would run
    // their commands as this user.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) || st.st_uid != getuid()) {
        set_alert(".exrc: permission denied");
        return;
    }
    std::string text(static_cast<size_t>(st.st_size), '\0');
    ssize_t n = read_fully(fd.get(), text.data(), text.size());
    if (n < 0) return;
    text.resize(static_cast<size_t>(n));
    if (text.find('\0') != std::string::npos) text.resize(text.find('\0'));
    run_command_text(text.c_str());
}

void edit_file(const char* name) {
    raw_mode_on();
    query_terminal_size();
    free(vi->file_name);
    vi->file_name = name ? strdup_or_fail(name) : nullptr;
    buffer_reset();
    vi->read_only = vi->readonly_option;
    if (name) load_into(name, 0, true);
    vi->top_of_screen = vi->cursor = 0;
    vi->h_scroll = 0;
    install_signals();
    vi->replay.clear();
    vi->replay_pos = 0;
    vi->recording = false;
    vi->input_mode = MODE_COMMAND;
    vi->line_seen = NO_POS;
    vi->editing = true;
    // editing is already true here, so a command that clears it ends this file before a key is
    // read.
    for (ListNode* c = vi->init_commands; c; c = c->next) run_ex_command(c->str);
    repaint_screen(true);

    // The direct call returns 0 and skips the block; a jump back returns nonzero, with the signal
    // mask restored because of the 1.
    if (sigsetjmp(vi->restart, 1)) {
        // Interrupted: back to command mode at the start of the text.
        flush_pending_insert();
        vi->cursor = vi->top_of_screen = 0;
        vi->input_mode = MODE_COMMAND;
        vi->replay.clear();
        vi->replay_pos = 0;
        vi->recording = false;
        vi->repeat_count = 0;
        repaint_screen(true);
    }
    vi->restart_set = true;
    while (vi->editing) {
        int k = next_key();
        size_t ls = line_start(vi->cursor);
        // Done before the key acts, so the register holds the line as it was on arrival. NO_POS
        // matches no offset, which makes the first key always copy.
        if (ls != vi->line_seen) {
            copy_to_register(ls, line_end(ls) + 1, REG_LINE, true);
            vi->line_seen = ls;
        }
        // strchr would match the terminator for 0, hence k > 0. Replayed keys must not overwrite
        // the recording they come from.
        if (vi->input_mode == MODE_COMMAND && !vi->key_from_replay && k > 0 && k < 128 && strchr(change_keys, k)) {
            vi->recording = true;
            vi->record_overflow = false;
            vi->repeat_len = 0;
            vi->repeat_keys[vi->repeat_len++] = k;
            vi->repeat_count_rec = vi->repeat_count ? vi->repeat_count : 1;
        }
        do_key(k);
        // A change that stays in command mode ends its recording at once; one that enters insert
        // mode keeps recording until the mode returns.
        if (vi->recording && vi->input_mode == MODE_COMMAND) stop_recording();
        // With keys still waiting, drawing is put off until the last of them.
        if (!vi->editing || !key_waiting()) refresh_screen();
    }
    // The jump buffer is dead once this function returns.
    vi->restart_set = false;
    out_fmt("\033[%u;1H\033[K", vi->rows);
    raw_mode_off();
}

constexpr char VI_OPTS[] = "c:*HhR";
enum : uint32_t {
    OPT_FEATURES = opt_bit(VI_OPTS, 'H'),
    OPT_HELP = opt_bit(VI_OPTS, 'h'),
    OPT_READONLY = opt_bit(VI_OPTS, 'R'),
};

}  // namespace

int vi_main(int, char** argv) {
    // The parentheses zero the plain fields, so only nonzero defaults are set below.
    vi = new EditorState();
    vi->tabstop = 8;
    vi->active_register = REG_DEFAULT;
    vi->autoindent_at = NO_POS;
    vi->rows = 24;
    vi->columns = 80;
    buffer_reset();

    uint32_t opts = opt_parse(argv, VI_OPTS, &vi->init_commands);
    if (opts & OPT_READONLY) vi->readonly_option = true;
    if (opts & OPT_FEATURES) {
        write_fully(1, vi_features, strlen(vi_features));
        write_fully(1, "\n", 1);
    }
    if (opts & (OPT_FEATURES | OPT_HELP)) print_usage_and_exit();
    char** files = argv + optind;
    vi->files = files;
    while (files[vi->file_count]) vi->file_count++;

    exit_hook = restore_terminal;
    run_start_up_commands();

    write_fully(1, "\033[?1049h", 8);
    vi->alt_screen = true;
    if (vi->file_count == 0) {
        vi->file_index = 0;
        edit_file(nullptr);
    } else {
        int idx = 0;
        while (idx >= 0 && idx < vi->file_count) {
            vi->file_index = idx;
            // Set before editing, so a command can still choose another file; a negative index or
            // one past the end leaves the loop.
            vi->next_index = idx + 1;
            edit_file(vi->files[idx]);
            idx = vi->next_index;
        }
    }
    restore_terminal();
    return 0;
}
