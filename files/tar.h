// Shared pieces of the tar applet: the header codec (pure functions over a
// 512-byte block, no I/O), the session record, member selection and path
// sanitizing. tar.cpp holds the entry, tar_create.cpp and tar_extract.cpp
// the two directions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "core/options.h"

// ---- header codec (tar_header.cpp) ----
enum : unsigned { TAR_BLOCK = 512, TAR_NAME_LEN = 100, TAR_LONG_NAME_MAX = 4095, TAR_PAX_MAX = 1048575 };

enum : int {
    TAR_HEADER_OK = 0,
    TAR_HEADER_BAD_MAGIC,     // "invalid tar magic"
    TAR_HEADER_BAD_CHECKSUM,  // "invalid tar header checksum"
    TAR_HEADER_BAD_NUMBER,    // "corrupted octal value in tar header"
};

// The fields of one header block as read.
struct TarHeaderFields {
    std::string name;      // prefix + "/" + name when the prefix is set
    std::string linkname;  // empty when the field is empty
    char typeflag;         // NUL is given as '0'
    uint32_t mode;         // permission bits only
    uint64_t uid, gid;
    int64_t size;
    int64_t mtime;
    bool has_device;
    uint64_t devmajor, devminor;
};

// True when the name and prefix fields both start with NUL (an end block
// unless a long name is pending).
bool tar_is_end_block(const uint8_t* block);
int tar_decode_header(const uint8_t* block, TarHeaderFields* f);
// A numeric field: octal text ending at NUL or a space, else base-256.
bool tar_parse_number(const uint8_t* field, size_t width, int64_t* value);
// Writes value into a numeric field: octal when it fits, else base-256.
void tar_put_number(uint8_t* field, size_t width, uint64_t value);
// Writes the magic and the checksum of a filled block.
void tar_seal_header(uint8_t* block);

// Walks the records of an extended (pax) header. Calls record for each
// KEY=VALUE; returns false at a record that does not parse.
bool tar_parse_pax(const char* data, size_t len, void (*record)(void* user, std::string_view key, std::string_view value),
                   void* user);

// ---- session (tar.cpp) ----
struct TarPattern {
    std::string text;
    bool matched;  // an include that selected a member
};

struct TarSession {
    uint32_t opts;
    int verbose;       // 1: names, 2: long listing
    int archive_fd;
    const char* archive_name;  // null for standard input/output
    std::vector<TarPattern> includes;
    std::vector<TarPattern> excludes;
    bool warned_leading;  // the "removing leading" message was given
    int errors;
    pid_t child;          // compressor or decompressor, 0 when none
};

// The option string of tar_main; the bits below are read from it.
constexpr char TAR_OPTS[] = "^txC:f:OopvkchT:*X:*za\0tt:vv:c:t:x:c--tx:t--cx:x--ct";

enum : uint32_t {
    TAR_OPT_LIST = opt_bit(TAR_OPTS, 't'),
    TAR_OPT_EXTRACT = opt_bit(TAR_OPTS, 'x'),
    TAR_OPT_DIR = opt_bit(TAR_OPTS, 'C'),
    TAR_OPT_FILE = opt_bit(TAR_OPTS, 'f'),
    TAR_OPT_TO_STDOUT = opt_bit(TAR_OPTS, 'O'),
    TAR_OPT_NO_OWNER = opt_bit(TAR_OPTS, 'o'),
    TAR_OPT_P = opt_bit(TAR_OPTS, 'p'),
    TAR_OPT_VERBOSE = opt_bit(TAR_OPTS, 'v'),
    TAR_OPT_KEEP = opt_bit(TAR_OPTS, 'k'),
    TAR_OPT_CREATE = opt_bit(TAR_OPTS, 'c'),
    TAR_OPT_DEREFERENCE = opt_bit(TAR_OPTS, 'h'),
    TAR_OPT_INCLUDE_FILE = opt_bit(TAR_OPTS, 'T'),
    TAR_OPT_EXCLUDE_FILE = opt_bit(TAR_OPTS, 'X'),
    TAR_OPT_GZIP = opt_bit(TAR_OPTS, 'z'),
    TAR_OPT_AUTO = opt_bit(TAR_OPTS, 'a'),
};

// Cuts leading "/" and "../" and everything up to the last ".." component;
// prints the removal message once per run. Returns the kept tail of path.
const char* sanitize_member_path(TarSession* s, const char* path);
// Selection when reading: exclude patterns reject, includes (if any) must match.
bool member_selected(TarSession* s, const std::string& path);
bool pattern_matches_leading_components(const std::string& pattern, const std::string& path);

int tar_create(TarSession* s);
int tar_extract(TarSession* s);
