// libFuzzer target: vi's keys and colon commands on a text, without a
// terminal. The input is a text, a 0xff byte, then keys (bytes 0xe0-0xea
// stand for the cursor and editing keys). The keys are fed as replayed
// input, so every key, motion, operator, ex command and the screen refresh
// run; the text must keep its final newline and the cursor must stay in it.
// Files are not read or written here and shell commands are not run.
#include <csetjmp>
#include <cstdint>
#include <poll.h>

#include "text/vi/vi.h"

const char vi_features[] = "These features are available:";

namespace {

sigjmp_buf fuzz_escape;

constexpr int key_codes[] = {KC_UP,   KC_DOWN,   KC_RIGHT,   KC_LEFT,     KC_HOME,  KC_END,
                             KC_INSERT, KC_DELETE, KC_PAGE_UP, KC_PAGE_DOWN, KC_CURSOR_POS};

}  // namespace

// ---- what the editor needs from the rest of the program ----
void (*exit_hook)() = nullptr;
const char build_banner[] = "Omnibin fuzz";
extern "C" int system(const char*) { return 0; }
// No waiting: a beep with flash or showmatch would otherwise pause.
extern "C" int poll(struct pollfd* fds, nfds_t n, int) {
    struct timespec zero = {0, 0};
    return ppoll(fds, n, &zero, nullptr);
}
extern "C" int __lsan_is_turned_off() { return 1; }

void* alloc_or_fail(size_t n) {
    void* p = malloc(n ? n : 1);
    if (!p) abort();
    return p;
}
void* zalloc_or_fail(size_t n) {
    void* p = calloc(1, n ? n : 1);
    if (!p) abort();
    return p;
}
void* realloc_or_fail(void* p, size_t n) {
    p = realloc(p, n ? n : 1);
    if (!p) abort();
    return p;
}
char* strdup_or_fail(const char* s) { return static_cast<char*>(memdup_or_fail(s, strlen(s) + 1)); }
void* memdup_or_fail(const void* p, size_t n) {
    void* q = alloc_or_fail(n);
    if (n) memcpy(q, p, n);
    return q;
}
ssize_t write_fully(int, const void*, size_t n) { return static_cast<ssize_t>(n); }
ssize_t read_fully(int, void*, size_t) { return 0; }
void fail_msg(const char*, ...) { siglongjmp(fuzz_escape, 1); }
void print_usage_and_exit() { abort(); }

long long load_into(const char* name, size_t, bool) {
    set_alert("'%s' not read", name);
    return -1;
}
long long save_range(const char*, size_t, size_t) {
    errno = EROFS;
    return -1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* sep = static_cast<const uint8_t*>(memchr(data, 0xff, size));
    size_t text_len = sep ? static_cast<size_t>(sep - data) : 0;
    const uint8_t* keys = sep ? sep + 1 : data;
    size_t nkeys = size - static_cast<size_t>(keys - data);

    static int devnull = -1;
    if (devnull < 0) {
        devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
    }
    vi = new EditorState();
    vi->tabstop = 8;
    vi->active_register = REG_DEFAULT;
    vi->autoindent_at = NO_POS;
    vi->rows = 12;
    vi->columns = 30;
    vi->editing = true;
    buffer_reset();
    insert_text(0, reinterpret_cast<const char*>(data), text_len, false);
    undo_clear();
    for (size_t i = 0; i < nkeys; i++) {
        int k = keys[i];
        if (k >= 0xe0 && k < 0xe0 + static_cast<int>(sizeof key_codes / sizeof key_codes[0])) k = key_codes[k - 0xe0];
        vi->replay.push_back(k);
    }
    // Whatever the keys leave open is closed by these.
    for (int i = 0; i < 16; i++) vi->replay.push_back(27);

    if (sigsetjmp(fuzz_escape, 1) == 0) {
        while (vi->editing && vi->replay_pos < vi->replay.size()) {
            int k = next_key();
            do_key(k);
            if (vi->len == 0 || vi->text[vi->len - 1] != '\n' || vi->cursor >= vi->len) abort();
            // Counts can make a text of hundreds of megabytes, legitimately
            // slow to work on; such a run has shown what it can.
            if (vi->len > (size_t(1) << 20)) break;
            refresh_screen();
            vi->out.clear();
        }
    }
    undo_clear();
    for (int r = 0; r < REG_TOTAL; r++) register_clear(r);
    free(vi->text);
    free(vi->screen_image);
    free(vi->file_name);
    delete vi;
    vi = nullptr;
    return 0;
}
