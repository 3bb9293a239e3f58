// The applet tables, produced at compile time from the declaration lists
// (FOLDER/GROUP.def): the declarations are filtered by the build's applet set,
// sorted by name, and packed into the name, entry, flag and usage tables.
// The build stops when the result is not strictly sorted (a name declared
// twice) or when a run-in-process applet lacks the fork bit.
#include <algorithm>
#include <array>
#include <string_view>

#include "core/applet.h"

#ifndef OB_APPLET_SET
#define OB_APPLET_SET "all"
#endif
#ifndef OB_VERSION
#define OB_VERSION "0.0"
#endif
#ifndef OB_BUILD_TIME
#define OB_BUILD_TIME "1970-01-01 00:00:00"
#endif

#define APPLET(name, entry, flags, dir, usage) int entry(int, char**);
#include "core/applets_all.def"
#undef APPLET

namespace {

struct Decl {
    std::string_view name;
    AppletMain main;
    unsigned flags;
    std::string_view dir;
    std::string_view usage;
};

constexpr Decl all_decls[] = {
#define APPLET(name, entry, flags, dir, usage) {name, entry, flags, dir, usage},
#include "core/applets_all.def"
#undef APPLET
};

// The applet set is "all" or a list of names separated by blanks or commas.
constexpr bool in_applet_set(std::string_view name) {
    std::string_view set = OB_APPLET_SET;
    if (set == "all") return true;
    size_t i = 0;
    while (i < set.size()) {
        while (i < set.size() && (set[i] == ' ' || set[i] == ',' || set[i] == ';')) i++;
        size_t j = i;
        while (j < set.size() && set[j] != ' ' && set[j] != ',' && set[j] != ';') j++;
        if (j > i && set.substr(i, j - i) == name) return true;
        i = j;
    }
    return false;
}

constexpr size_t count_selected() {
    size_t n = 0;
    for (const Decl& d : all_decls) n += in_applet_set(d.name);
    return n;
}

constexpr size_t N = count_selected();

constexpr bool name_less(std::string_view a, std::string_view b) {
    // Ascending unsigned byte order, as the lookup walk compares.
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; i++) {
        unsigned char x = a[i], y = b[i];
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

constexpr std::array<Decl, N> sorted_decls() {
    std::array<Decl, N> out{};
    size_t n = 0;
    for (const Decl& d : all_decls)
        if (in_applet_set(d.name)) out[n++] = d;
    std::sort(out.begin(), out.end(), [](const Decl& a, const Decl& b) { return name_less(a.name, b.name); });
    return out;
}

constexpr auto table = sorted_decls();

constexpr bool strictly_sorted() {
    for (size_t i = 1; i < N; i++)
        if (!name_less(table[i - 1].name, table[i].name)) return false;
    return true;
}
static_assert(strictly_sorted(), "applet table is not strictly sorted (a name is declared twice?)");

constexpr bool flags_consistent() {
    for (const Decl& d : table)
        if ((d.flags & APPLET_INPROC) && !(d.flags & APPLET_FORK)) return false;
    return true;
}
static_assert(flags_consistent(), "a run-in-process applet lacks the fork bit");

template <class Field>
constexpr size_t joined_size(Field f) {
    size_t n = 1;  // final empty entry
    for (const Decl& d : table) n += f(d).size() + 1;
    return n;
}

constexpr auto name_of = [](const Decl& d) { return d.name; };
constexpr auto usage_of = [](const Decl& d) { return d.usage; };
// Install directories without their leading slash ("bin", "usr/sbin").
constexpr auto dir_of = [](const Decl& d) { return d.dir.substr(d.dir.starts_with('/') ? 1 : 0); };

template <size_t Size, class Field>
constexpr std::array<char, Size> joined(Field f) {
    std::array<char, Size> out{};
    size_t k = 0;
    for (const Decl& d : table) {
        for (char c : f(d)) out[k++] = c;
        out[k++] = '\0';
    }
    out[k] = '\0';
    return out;
}

constexpr auto names = joined<joined_size(name_of)>(name_of);
constexpr auto usages = joined<joined_size(usage_of)>(usage_of);
constexpr auto dirs = joined<joined_size(dir_of)>(dir_of);

constexpr bool dirs_known() {
    for (const Decl& d : table)
        if (d.dir != "/bin" && d.dir != "/sbin" && d.dir != "/usr/bin" && d.dir != "/usr/sbin") return false;
    return true;
}
static_assert(dirs_known(), "an applet's install directory is not /bin, /sbin, /usr/bin or /usr/sbin");

// Where each name starts in the name table, so a lookup reaches its sample
// entries without walking the names before them.
constexpr std::array<uint16_t, N + 1> name_offsets() {
    std::array<uint16_t, N + 1> out{};
    size_t k = 0;
    for (size_t i = 0; i < N; i++) {
        out[i] = static_cast<uint16_t>(k);
        k += table[i].name.size() + 1;
    }
    out[N] = static_cast<uint16_t>(k);
    return out;
}
static_assert(joined_size(name_of) < 65536, "the name table outgrew its 16-bit offsets");

constexpr std::array<AppletMain, N + 1> mains() {
    std::array<AppletMain, N + 1> out{};
    for (size_t i = 0; i < N; i++) out[i] = table[i].main;
    return out;
}

constexpr std::array<unsigned char, (N + 3) / 4 + 1> packed_flags() {
    std::array<unsigned char, (N + 3) / 4 + 1> out{};
    for (size_t i = 0; i < N; i++) out[i / 4] |= (table[i].flags & 3u) << (2 * (i % 4));
    return out;
}

constexpr auto main_arr = mains();
constexpr auto offset_arr = name_offsets();

}  // namespace

// What every start reads (the lookup and the entry tables) sits in one
// section beside the loader's own data, so a start maps no extra page of
// read-only data for it; usage texts and install directories stay apart.
#define HOT_TABLE [[gnu::section(".data.rel.ro.applets")]]
HOT_TABLE constexpr auto hot_names = names;
HOT_TABLE constexpr auto hot_offsets = offset_arr;
HOT_TABLE constexpr auto hot_mains = main_arr;
HOT_TABLE constexpr auto hot_flags = packed_flags();

HOT_TABLE const char* const applet_name_table = hot_names.data();
HOT_TABLE const uint16_t* const applet_name_offsets = hot_offsets.data();
HOT_TABLE const AppletMain* const applet_main_table = hot_mains.data();
HOT_TABLE const unsigned char* const applet_flags_table = hot_flags.data();
HOT_TABLE const int applet_count = static_cast<int>(N);
const char* const applet_usage_texts = usages.data();
const char* const applet_dir_table = dirs.data();
const char build_banner[] = "Omnibin v" OB_VERSION " (" OB_BUILD_TIME " UTC)";
