// The id-to-name tables of /etc/iproute2 (protocols, scopes, realms,
// dsfield, tables), each loaded at first use over its built-in names, and
// the rate of the kernel's clock_t values.
#include "net/ip/ip.h"

// Turns numeric ids into names and back, with one heap table per kind of id. Both rt_name and
// rt_lookup go through get_table, which builds a table at its first use: load_table puts in the
// built-in names, then lets the lines of the rt_ file replace them. rt_names_reset frees the
// tables, so the next call loads them again from the directory it set. The tables and the
// directory are static and unlocked.
enum { RT_SLOTS = 1024 };

struct RtNameTable {
    bool loaded;
    char* slot[RT_SLOTS];
    // Borrowed from slot and not freed on its own; slots change only before the first lookup or
    // when the whole table goes.
    const char* cache_name;
    uint32_t cache_id;
};

struct BuiltinName {
    uint16_t id;
    const char* name;
};

static const char* const table_file_words[RT_TABLE_COUNT] = {"protos", "scopes", "realms", "dsfield", "tables"};
static const char* const table_titles[RT_TABLE_COUNT] = {"protocols", "scopes", "realms", "dsfield", "tables"};
static const BuiltinName builtin_protos[] = {{0, "none"}, {1, "redirect"}, {2, "kernel"}, {3, "boot"}, {4, "static"},
                                             {8, "gated"}, {9, "ra"}, {10, "mrt"}, {11, "zebra"}, {12, "bird"}, {0, nullptr}};
static const BuiltinName builtin_scopes[] = {{0, "global"}, {200, "site"}, {253, "link"}, {254, "host"}, {255, "nowhere"}, {0, nullptr}};
static const BuiltinName builtin_realms[] = {{0, "unknown"}, {0, nullptr}};
static const BuiltinName builtin_dsfield[] = {{0, "0"}, {0, nullptr}};
static const BuiltinName builtin_tables[] = {{0, "unspec"}, {253, "default"}, {254, "main"}, {255, "local"}, {0, nullptr}};
static const BuiltinName* const table_builtins[RT_TABLE_COUNT] = {builtin_protos, builtin_scopes, builtin_realms,
                                                                  builtin_dsfield, builtin_tables};

static RtNameTable* tables[RT_TABLE_COUNT];
static const char* table_dir = "/etc/iproute2";

static void load_table(RtTable which, RtNameTable* t)
{
    // The null name ends the list, as id 0 is a real entry.
    for (const BuiltinName* b = table_builtins[which]; b->name; b++)
        t->slot[b->id] = strdup_or_fail(b->name);
    char* path = asprintf_or_fail("%s/rt_%s", table_dir, table_file_words[which]);
    FILE* f = fopen(path, "r");
    free(path);
    if (!f)
        return;
    char* line;
    int lineno = 0;
    while ((line = fetch_line_chomp(f)) != nullptr) {
        lineno++;
        char* hash = strchr(line, '#');
        if (hash)
            *hash = '\0';
        char* save = nullptr;
        char* id_text = strtok_r(line, " \t", &save);
        char* name = id_text ? strtok_r(nullptr, " \t", &save) : nullptr;
        uint32_t id;
        // Only a line of exactly two words with a numeric id counts; others are skipped without a
        // message.
        if (!name || strtok_r(nullptr, " \t", &save) || !ip_parse_u32(id_text, &id)) {
            free(line);
            continue;
        }
        // An id of 1024 or more ends the reading, but the names stored so far stay.
        if (id >= RT_SLOTS) {
            warn_msg("database %s is corrupted at line %d", table_titles[which], lineno);
            free(line);
            break;
        }
        // Frees a built-in or earlier name, so the last line for an id wins.
        free(t->slot[id]);
        t->slot[id] = strdup_or_fail(name);
        free(line);
    }
    fclose(f);
}

static RtNameTable* get_table(RtTable which)
{
    RtNameTable* t = tables[which];
    if (!t) {
        t = tables[which] = static_cast<RtNameTable*>(zalloc_or_fail(sizeof(RtNameTable)));
    }
    if (!t->loaded) {
        // Set even when the file can't be opened, so it is not tried again until a reset.
        t->loaded = true;
        load_table(which, t);
    }
    return t;
}

void rt_names_reset(const char* dir)
{
    for (auto& t : tables) {
        if (!t)
            continue;
        for (char*& s : t->slot) {
            free(s);
            s = nullptr;
        }
        free(t);
        t = nullptr;
    }
    // Keeps the pointer, so dir must outlive its use here.
    table_dir = dir ? dir : "/etc/iproute2";
}

// Returns the table's own string or buf, so callers must use the result and not free it: id 2000
// skips the table and is written to buf as digits.
const char* rt_name(RtTable which, unsigned id, char* buf, size_t size)
{
    if (id < RT_SLOTS) {
        RtNameTable* t = get_table(which);
        if (t->slot[id])
            return t->slot[id];
    }
    snprintf(buf, size, "%u", id);
    return buf;
}

// Names come before numbers, and the lowest id wins a shared name. With no such name, "1000" gives
// 1000, while "5000" is past the table and gives -1, leaving *id alone.
int rt_lookup(RtTable which, const char* name, uint32_t* id, int base)
{
    RtNameTable* t = get_table(which);
    if (t->cache_name && strcmp(t->cache_name, name) == 0) {
        *id = t->cache_id;
        return 0;
    }
    for (uint32_t i = 0; i < RT_SLOTS; i++) {
        if (t->slot[i] && strcmp(t->slot[i], name) == 0) {
            t->cache_name = t->slot[i];
            t->cache_id = i;
            *id = i;
            return 0;
        }
    }
    uint32_t v;
    if (!ip_parse_u32(name, &v, base) || v >= RT_SLOTS)
        return -1;
    *id = v;
    return 0;
}

// The kernel reports cache ages and expiry times in clock_t units, the
// system's clock-tick rate (the packet scheduler's rate in /proc/net/psched
// is a nanosecond clock on current kernels and would make them all 0).
unsigned kernel_clock_hz()
{
    long hz = sysconf(_SC_CLK_TCK);
    // sysconf gives -1 when it fails.
    return hz > 0 ? static_cast<unsigned>(hz) : 100;
}
