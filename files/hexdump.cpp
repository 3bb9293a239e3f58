// hexdump: display data through format strings of units ("16/1 "%02x "),
// with the usual canned formats, duplicate folding and the final offset.
#include <getopt.h>

#include "core/omnibin.h"

namespace {

// The kind decides which argument type print_conv hands to printf, so it must agree with the
// format built in compile_unit. K_ADDR and K_END_ADDR are the two kinds that take no input bytes
// and keep size 0.
enum ConvKind : unsigned char {
    K_SIGNED, K_UNSIGNED, K_FLOAT, K_CHAR, K_STRING, K_ADDR, K_END_ADDR, K_ESC_CHAR, K_PRINTABLE, K_NAME,
};

// One conversion and the text that follows it up to the next one.
struct Conv {
    ConvKind kind;
    std::string fmt;   // printf format of the value (64-bit integer, double, char or string argument)
    int width = 0;     // field width, for blanks past the end of the input
    bool left = false;
    size_t size = 0;   // bytes taken from the input
    std::string trail; // text after the conversion
};

// One item of a format string. For 8/2 "%04x " reps is 8, byte_count is 2, the lead is empty and
// there is one conversion whose trail is a blank.
struct Unit {
    unsigned reps = 1;
    bool explicit_reps = false;
    size_t byte_count = 0;  // 0 when not given
    std::string lead;       // text before the first conversion
    std::vector<Conv> convs;
    bool has_end_addr = false;
    // Bytes taken by a single repetition. The unit as a whole takes reps times this, so 8/2 "%04x
    // " gives 2 here and 16 in the block.
    size_t size() const {
        size_t n = 0;
        for (const Conv& c : convs) n += c.size;
        return n;
    }
};

using FormatString = std::vector<Unit>;

struct HexState {
    std::vector<FormatString> formats;
    size_t block = 0;
    // Points into formats, so no format string may be added or moved once finish_formats has set
    // it.
    const Unit* end_unit = nullptr;  // the unit that prints the final offset
    int status = 0;
};

StateRecord<HexState> hs;

[[noreturn]] void bad_format(const char* text) { fail_msg("bad format {%s}", text); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string decode_text(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        // A backslash that ends the text, or one for which decode_escape reports no used
        // characters, stays in the output as it is.
        if (s[i] == '\\' && i + 1 < s.size()) {
            std::string tmp(s.substr(i + 1, 4));
            size_t used;
            unsigned char c = decode_escape(tmp.c_str(), &used);
            if (used) {
                out += static_cast<char>(c);
                // Skips only the characters after the backslash; the loop's own i++ accounts for
                // the backslash itself.
                i += used;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// Splits a unit's decoded text into the lead text and its conversions.
void compile_unit(Unit* u, const std::string& text) {
    // Plain text goes to the lead until a conversion is stored, then to that conversion's trail.
    // The pointer is set again after each push_back, because growing the vector may move the
    // earlier elements.
    std::string* pending = &u->lead;
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '%') {
            *pending += text[i++];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '%') {
            *pending += '%';
            i += 2;
            continue;
        }
        i++;
        std::string flags;
        while (i < text.size() && strchr("#-+ 0123456789", text[i])) flags += text[i++];
        std::string prec;
        bool has_prec = false;
        if (i < text.size() && text[i] == '.') {
            has_prec = true;
            i++;
            while (i < text.size() && text[i] >= '0' && text[i] <= '9') prec += text[i++];
        }
        // A length modifier in the text is dropped, since integer formats get their own "ll" to
        // match the 64-bit arguments print_conv passes.
        if (i < text.size() && text[i] == 'l') i++;
        if (i >= text.size()) fail_msg("bad conversion character %%%s", "");
        Conv c;
        size_t letter_at = i;
        char letter = text[i++];
        char sub = 0;
        // The conversion's own letters, for messages.
        auto conv_name = [&]() { return text.substr(letter_at, letter == '_' ? 2 + (sub == 'a' || sub == 'A') : 1); };
        if (letter == '_') {
            if (i >= text.size()) fail_msg("bad conversion character %%%s", "_");
            sub = text[i++];
            if ((sub == 'a' || sub == 'A') && (i >= text.size() || !strchr("dox", text[i])))
                fail_msg("bad conversion character %%%s", conv_name().c_str());
        }
        size_t bc = u->byte_count;
        // Picks the input size of a conversion: the default when the unit has no byte count,
        // otherwise the byte count if the conversion allows it. With %d, /2 gives 2, no count
        // gives 4 and /3 is an error.
        auto check = [&](std::initializer_list<size_t> allowed, size_t dflt) {
            if (!bc) return dflt;
            for (size_t a : allowed)
                if (a == bc) return bc;
            fail_msg("bad byte count for conversion character %s", conv_name().c_str());
        };
        // Flags and precision are kept and only the letter is replaced later, so %07.7_ax ends up
        // as %07.7llx.
        std::string base = "%" + flags + (has_prec ? "." + prec : "");
        switch (letter) {
        case 'c':
            c.kind = K_CHAR, c.size = check({1}, 1), c.fmt = base + "c";
            break;
        case 'd':
        case 'i':
            c.kind = K_SIGNED, c.size = check({4, 2, 1}, 4), c.fmt = base + "lld";
            break;
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            c.kind = K_UNSIGNED, c.size = check({4, 2, 1}, 4), c.fmt = base + "ll" + letter;
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G':
            c.kind = K_FLOAT, c.size = check({8, 4}, 8), c.fmt = base + letter;
            break;
        case 's':
            // The input carries no length for a string, so one must come from the format: %.4s
            // asks for four bytes, a plain %s relies on the unit's byte count, and having neither
            // is an error.
            c.kind = K_STRING;
            if (has_prec && !prec.empty() && atoi(prec.c_str()) > 0)
                c.size = static_cast<size_t>(atoi(prec.c_str()));
            else if (bc)
                c.size = bc;
            else
                fail_msg("%%s needs precision or byte count");
            c.fmt = "%" + flags + "." + std::to_string(c.size) + "s";
            break;
        case '_':
            switch (sub) {
            case 'a':
            case 'A':
                c.kind = sub == 'a' ? K_ADDR : K_END_ADDR;
                // The letter is known to be there and to be d, o or x, because it was checked when
                // the sub-letter was read.
                c.fmt = base + "ll" + text[i++];
                if (sub == 'A') u->has_end_addr = true;
                break;
            case 'c':
                // The format is left without a final letter here and for K_NAME: print_conv adds
                // c, s or x once it has seen the byte.
                c.kind = K_ESC_CHAR, c.size = check({1}, 1), c.fmt = base;
                break;
            case 'p':
                c.kind = K_PRINTABLE, c.size = check({1}, 1), c.fmt = base + "c";
                break;
            case 'u':
                c.kind = K_NAME, c.size = check({1}, 1), c.fmt = base;
                break;
            default:
                fail_msg("bad conversion character %%%s", conv_name().c_str());
            }
            break;
        default:
            fail_msg("bad conversion character %%%s", conv_name().c_str());
        }
        // Field width from the flags, for the blanks printed past the end.
        for (char f : flags) {
            // Zeros before the first other digit are the padding flag, not part of the width: 07
            // gives 7, while 10 gives 10. No digit is added once the width has reached 100000000,
            // which keeps it within an int.
            if (f == '-') c.left = true;
            else if (f >= '0' && f <= '9' && (f != '0' || c.width) && c.width < 100000000) c.width = c.width * 10 + (f - '0');
        }
        u->convs.push_back(std::move(c));
        pending = &u->convs.back().trail;
    }
    if (u->byte_count) {
        size_t n = 0;
        for (Conv& c : u->convs)
            if (c.kind != K_ADDR && c.kind != K_END_ADDR) {
                n++;
                c.size = u->byte_count;
            }
        // A byte count describes one value, so it can't be shared between conversions. Address
        // conversions are not counted, as they take no input.
        if (n > 1) fail_msg("byte count with multiple conversion characters");
    }
}

// Parses one format string, a run of units of the form reps/bytes "text" where both numbers are
// optional, and appends it to hs->formats. Text without any unit still adds an empty format
// string, which finish_formats has to step over.
void add_format(const char* text) {
    FormatString fs;
    const char* p = text;
    for (;;) {
        while (is_space(*p)) p++;
        if (!*p) break;
        Unit u;
        if (*p >= '0' && *p <= '9') {
            unsigned long reps = strtoul(p, const_cast<char**>(&p), 10);
            // Capped rather than cut down to 32 bits, so that a huge count can't wrap round to a
            // small one. If the unit takes input, finish_formats then rejects it as too large a
            // block.
            u.reps = reps > 0xffffffffu ? 0xffffffffu : static_cast<unsigned>(reps);
            u.explicit_reps = true;
            // A count must be set off from the quote by a blank or followed by a slash, so 8"%d"
            // is an error.
            if (!is_space(*p) && *p != '/') bad_format(text);
            while (is_space(*p)) p++;
        }
        if (*p == '/') {
            p++;
            while (is_space(*p)) p++;
            if (*p < '0' || *p > '9') bad_format(text);
            u.byte_count = strtoul(p, const_cast<char**>(&p), 10);
            if (!is_space(*p)) bad_format(text);
            while (is_space(*p)) p++;
        }
        if (*p != '"') bad_format(text);
        // Finds the closing quote in the raw text, stepping over a backslash together with the
        // character after it, so \" does not end the unit. Escapes are decoded only afterwards.
        const char* start = ++p;
        while (*p && *p != '"') p += (*p == '\\' && p[1]) ? 2 : 1;
        if (*p != '"') bad_format(text);
        compile_unit(&u, decode_text(std::string_view(start, static_cast<size_t>(p - start))));
        p++;
        fs.push_back(std::move(u));
    }
    hs->formats.push_back(std::move(fs));
}

// Block size, the extra repetitions of short format strings, the end unit.
void finish_formats() {
    constexpr uint64_t max_block = 64 * 1024 * 1024;
    for (const FormatString& fs : hs->formats) {
        uint64_t n = 0;
        for (const Unit& u : fs) {
            n += static_cast<uint64_t>(u.reps) * u.size();
            // The unit's size is tested on its own as well as in the sum: a repetition count of 0
            // would hide a huge size, and so could a product that wraps.
            if (u.size() > max_block || n > max_block) fail_msg("format block larger than %llu bytes", static_cast<unsigned long long>(max_block));
        }
        // The longest format string sets the block size, and every format string is then applied
        // to that same block.
        hs->block = std::max(hs->block, static_cast<size_t>(n));
    }
    for (FormatString& fs : hs->formats) {
        // back() below needs at least one unit.
        if (fs.empty()) continue;  // only blanks: prints nothing
        size_t n = 0;
        for (const Unit& u : fs) n += u.reps * u.size();
        // Only the last unit is stretched. With a 16-byte block, a lone "%d" takes 4 bytes, so (16
        // - 4) / 4 = 3 repetitions are added to make 4. A count written in the format, even 1, is
        // left alone.
        Unit& last = fs.back();
        // A unit that takes no bytes cannot fill the block: it prints once.
        if (!last.explicit_reps && last.size() && n < hs->block)
            last.reps += static_cast<unsigned>((hs->block - n) / last.size());
        for (const Unit& u : fs)
            if (u.has_end_addr) hs->end_unit = &u;
    }
}

// ---- input: the files as one stream ----

struct Stream {
    char** names;
    FILE* f = nullptr;
    const char* name = nullptr;
    uint64_t skip = 0;
    bool limited = false;
    uint64_t left = 0;

    // Moves to the next input that can be opened and applies what is left of the skip to it.
    // Inputs that fail to open set the exit status and are passed over; false means the list is
    // used up.
    bool open_next() {
        while (*names) {
            const char* n = *names++;
            FILE* nf = file_or_stdin(n);
            if (!nf) {
                hs->status = 1;
                continue;
            }
            f = nf;
            name = n;
            if (skip) skip_in_file();
            return true;
        }
        return false;
    }

    // Takes the skip out of the inputs as if they were joined. With a skip of 150 and regular
    // files of 100 and 80 bytes, the first is used up whole, leaving 50, and the second is read
    // from offset 50.
    void skip_in_file() {
        int fd = fileno(f);
        const char* label = f == stdin ? "stdin" : name;
        struct stat sb;
        if (fstat(fd, &sb) != 0) fail_errno_str(label);
        if (S_ISREG(sb.st_mode) && static_cast<uint64_t>(sb.st_size) <= skip) {
            skip -= static_cast<uint64_t>(sb.st_size);
            // The file stays open at its end, so the next read gets nothing from it, closes it and
            // moves on.
            fseeko(f, 0, SEEK_END);
            return;
        }
        if (lseek(fd, 0, SEEK_CUR) < 0 && errno == ESPIPE) {
            // A pipe: read past the offset.
            char tmp[4096];
            while (skip) {
                size_t n = fread_unlocked(tmp, 1, std::min<uint64_t>(skip, sizeof tmp), f);
                // A pipe shorter than the skip leaves the rest of it for the next input.
                if (!n) break;
                skip -= n;
            }
            return;
        }
        if (fseeko(f, static_cast<off_t>(skip), SEEK_SET) != 0) fail_errno_str(label);
        skip = 0;
    }

    void close_current() {
        if (ferror(f)) {
            warn_errno_str(name);
            hs->status = 1;
        }
        if (f != stdin) fclose(f);
        f = nullptr;
    }

    // Fills up to n bytes; fewer only at the end of all input.
    size_t read(unsigned char* buf, size_t n) {
        // Once the limit is used up n becomes 0 and the loop is not entered, so no further input
        // is opened.
        if (limited && left < n) n = static_cast<size_t>(left);
        size_t got = 0;
        while (got < n) {
            if (!f && !open_next()) break;
            size_t r = fread_unlocked(buf + got, 1, n - got, f);
            got += r;
            // A short count means this input has ended or failed. The loop then goes on with the
            // next one, so a block can hold the end of one file and the start of another.
            if (got < n) close_current();
        }
        if (limited) left -= got;
        return got;
    }
};

// ---- output ----

const char* const control_names[32] = {"nul", "soh", "stx", "etx", "eot", "enq", "ack", "bel", "bs", "ht", "lf",
                                       "vt",  "ff",  "cr",  "so",  "si",  "dle", "dc1", "dc2", "dc3", "dc4", "nak",
                                       "syn", "etb", "can", "em",  "sub", "esc", "fs",  "gs",  "rs",  "us"};

// Copied with memcpy because a value may start at any offset in the block, where a direct load
// could be misaligned. The bytes are taken in the host's order.
uint64_t load_unsigned(const unsigned char* p, size_t n) {
    switch (n) {
    case 1: return *p;
    case 2: { uint16_t v; memcpy(&v, p, 2); return v; }
    case 4: { uint32_t v; memcpy(&v, p, 4); return v; }
    default: { uint64_t v; memcpy(&v, p, 8); return v; }
    }
}

// The signed types extend the sign to 64 bits: the single byte 0xff gives -1 here and 255 in
// load_unsigned.
int64_t load_signed(const unsigned char* p, size_t n) {
    switch (n) {
    case 1: return static_cast<int8_t>(*p);
    case 2: { int16_t v; memcpy(&v, p, 2); return v; }
    case 4: { int32_t v; memcpy(&v, p, 4); return v; }
    default: { int64_t v; memcpy(&v, p, 8); return v; }
    }
}

void print_string_field(const Conv& c, const char* s) {
    std::string f = c.fmt + "s";
    printf(f.c_str(), s);
}

// p may be null for the two address kinds, which use only address; the other kinds read from p.
void print_conv(const Conv& c, const unsigned char* p, uint64_t address) {
    switch (c.kind) {
    case K_SIGNED: printf(c.fmt.c_str(), static_cast<long long>(load_signed(p, c.size))); break;
    case K_UNSIGNED: printf(c.fmt.c_str(), static_cast<unsigned long long>(load_unsigned(p, c.size))); break;
    case K_FLOAT: {
        double v;
        if (c.size == 4) {
            float fl;
            memcpy(&fl, p, 4);
            v = fl;
        } else {
            memcpy(&v, p, 8);
        }
        printf(c.fmt.c_str(), v);
        break;
    }
    case K_CHAR: printf(c.fmt.c_str(), *p); break;
    case K_STRING: printf(c.fmt.c_str(), reinterpret_cast<const char*>(p)); break;
    case K_ADDR:
    case K_END_ADDR: printf(c.fmt.c_str(), static_cast<unsigned long long>(address)); break;
    case K_PRINTABLE: printf(c.fmt.c_str(), *p >= 32 && *p < 127 ? *p : '.'); break;
    case K_ESC_CHAR: {
        static const char esc_from[] = "\0\a\b\f\n\r\t\v";
        static const char* const esc_to[] = {"\\0", "\\a", "\\b", "\\f", "\\n", "\\r", "\\t", "\\v"};
        if (*p >= 32 && *p < 127) {
            printf((c.fmt + "c").c_str(), *p);
            break;
        }
        // The table starts with a NUL byte, so it is searched by length instead of as a string.
        // The position found is also the index into esc_to, and the two lists must keep the same
        // order.
        const void* hit = memchr(esc_from, *p, 8);
        if (hit) {
            print_string_field(c, esc_to[static_cast<const char*>(hit) - esc_from]);
        } else {
            char oct[8];
            snprintf(oct, sizeof oct, "%03o", *p);
            print_string_field(c, oct);
        }
        break;
    }
    case K_NAME:
        if (*p < 32)
            print_string_field(c, control_names[*p]);
        else if (*p == 127)
            print_string_field(c, "del");
        else if (*p < 128)
            printf((c.fmt + "c").c_str(), *p);
        else
            printf((c.fmt + "x").c_str(), *p);
        break;
    }
}

// Stands in for a value past the end of the input, so that the columns after it stay aligned: %04x
// gives four blanks, and a conversion without a width gives nothing.
void print_blank(const Conv& c) { printf(c.left ? "%-*s" : "%*s", c.width, ""); }

void print_text_trimmed(const std::string& s, bool trim) {
    size_t n = s.size();
    if (trim)
        while (n && is_space(s[n - 1])) n--;
    fwrite_unlocked(s.data(), 1, n, stdout);
}

// Applies every format string to one block (valid bytes of it: have).
void display_block(const unsigned char* block, size_t have, uint64_t address) {
    for (const FormatString& fs : hs->formats) {
        size_t off = 0;
        for (const Unit& u : fs) {
            // This leaves the whole format string, so units after this one are not printed either.
            // The canned formats therefore keep the final offset in a format string of its own.
            if (u.has_end_addr) break;  // printed once, after the input
            for (unsigned r = 0; r < u.reps; r++) {
                // Blanks at the end of a repeated unit separate the repetitions, so they are
                // dropped after the last one: 16/1 "%03o " leaves no blank before the newline. A
                // unit printed once keeps its text whole.
                bool last_rep = u.reps > 1 && r + 1 == u.reps;
                fputs_unlocked(u.lead.c_str(), stdout);
                for (size_t i = 0; i < u.convs.size(); i++) {
                    const Conv& c = u.convs[i];
                    // Addresses are printed even past the end of the data. The other conversions
                    // print a value if at least their first byte is present.
                    if (c.kind == K_ADDR)
                        print_conv(c, nullptr, address + off);
                    else if (off < have)
                        print_conv(c, block + off, address + off);
                    else
                        print_blank(c);
                    // Advances for blanks too, so later units see the same offsets as in a full
                    // block.
                    off += c.size;
                    print_text_trimmed(c.trail, last_rep && i + 1 == u.convs.size());
                }
            }
        }
    }
}

// Prints the end unit once, after the input. Conversions that would take input print no value, but
// their trailing text is kept. The caller must have checked that end_unit is set.
void display_end(uint64_t address) {
    const Unit& u = *hs->end_unit;
    fputs_unlocked(u.lead.c_str(), stdout);
    for (const Conv& c : u.convs) {
        if (c.kind == K_ADDR || c.kind == K_END_ADDR) print_conv(c, nullptr, address);
        fputs_unlocked(c.trail.c_str(), stdout);
    }
}

}  // namespace

int hexdump_main(int argc, char** argv) {
    hs.reset();
    bool all = false;
    int length = -1;
    uint64_t skip = 0;
    static const char addr_end[] = "\"%07.7_Ax\n\"";
    // Zero makes getopt start a fresh scan, dropping any state left by an earlier one.
    optind = 0;
    int opt;
    while ((opt = getopt(argc, argv, "bcdoxCe:f:n:s:v")) != -1) {
        switch (opt) {
        case 'b': add_format(addr_end), add_format("\"%07.7_ax \"16/1 \"%03o \"\"\n\""); break;
        case 'c': add_format(addr_end), add_format("\"%07.7_ax \"16/1 \"%3_c \"\"\n\""); break;
        case 'd': add_format(addr_end), add_format("\"%07.7_ax \"8/2 \"  %05u \"\"\n\""); break;
        case 'o': add_format(addr_end), add_format("\"%07.7_ax \"8/2 \" %06o \"\"\n\""); break;
        case 'x': add_format(addr_end), add_format("\"%07.7_ax \"8/2 \"   %04x \"\"\n\""); break;
        case 'C':
            // Three format strings cover the same 16 bytes, each starting again at offset 0: the
            // final offset, the hex columns and the text column.
            add_format("\"%08.8_Ax\n\"");
            add_format("\"%08.8_ax  \"8/1 \"%02x \"\"  \"8/1 \"%02x \"");
            add_format("\"  |\"16/1 \"%_p\"\"|\n\"");
            break;
        case 'e': add_format(optarg); break;
        case 'f': {
            FILE* f = fopen_read_or_fail(optarg);
            for (char* line; (line = fetch_line_chomp(f)) != nullptr; free(line)) {
                const char* p = line;
                while (*p == ' ' || *p == '\t') p++;
                // Each line of the file is a format string of its own; blank lines and lines
                // starting with # are skipped.
                if (*p && *p != '#') add_format(line);
            }
            fclose(f);
            break;
        }
        case 'n': length = parse_nonneg_int(optarg); break;
        case 's': skip = parse_u64(optarg, 0, INT64_MAX, block_suffixes); break;
        case 'v': all = true; break;
        default: print_usage_and_exit();
        }
    }
    if (hs->formats.empty()) {
        add_format(addr_end);
        add_format("\"%07.7_ax \"8/2 \"%04x \"\"\n\"");
    }
    finish_formats();

    static char dash[] = "-";
    static char* stdin_only[] = {dash, nullptr};
    Stream in;
    in.names = argv[optind] ? argv + optind : stdin_only;
    in.skip = skip;
    in.limited = length >= 0;
    in.left = static_cast<uint64_t>(length >= 0 ? length : 0);

    // Offsets count from the start of the joined input, so the first one shown is the skip itself.
    uint64_t address = skip;
    bool any = false;
    // With a block size of 0 the loop below would stop at once, so the input is read here just to
    // count its bytes for the final offset.
    if (hs->block == 0) {
        // Formats that take no bytes print once for the whole input.
        unsigned char tmp[4096];
        for (size_t n; (n = in.read(tmp, sizeof tmp)) > 0;) address += n, any = true;
        if (any) display_block(tmp, 0, skip);
    } else {
        std::vector<unsigned char> cur(hs->block + 8), prev(hs->block);
        bool have_prev = false, starred = false;
        for (;;) {
            size_t n = in.read(cur.data(), hs->block);
            if (n == 0) break;
            any = true;
            // Clears what the previous block left behind. A value cut off by the end of the input
            // is then completed with zeros: a last byte 0x63 shown with /2 "%04x" prints 0063 on a
            // little-endian host.
            memset(cur.data() + n, 0, cur.size() - n);
            // Only full blocks are folded, so a short last block is always shown. A run of equal
            // blocks prints one block and a single star, and address still moves on for the hidden
            // ones.
            if (!all && n == hs->block && have_prev && memcmp(cur.data(), prev.data(), n) == 0) {
                if (!starred) fputs_unlocked("*\n", stdout);
                starred = true;
            } else {
                display_block(cur.data(), n, address);
                starred = false;
                memcpy(prev.data(), cur.data(), hs->block);
                have_prev = n == hs->block;
            }
            address += n;
            // A short read happens only when the input or the length limit is exhausted.
            if (n < hs->block) break;
        }
    }
    // A length limit can stop in the middle of a file, which is then still open; closing it here
    // also reports a read error.
    if (in.f) in.close_current();
    // Without any input bytes nothing is printed, not even the final offset.
    if (any && hs->end_unit) display_end(address);
    return hs->status;
}
