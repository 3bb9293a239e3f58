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

enum : uint32_t {
    TAR_OPT_LIST = 1 << 0,
    TAR_OPT_EXTRACT = 1 << 1,
    TAR_OPT_DIR = 1 << 2,
    TAR_OPT_FILE = 1 << 3,
    TAR_OPT_TO_STDOUT = 1 << 4,
    TAR_OPT_NO_OWNER = 1 << 5,
    TAR_OPT_P = 1 << 6,
    TAR_OPT_VERBOSE = 1 << 7,
    TAR_OPT_KEEP = 1 << 8,
    TAR_OPT_CREATE = 1 << 9,
    TAR_OPT_DEREFERENCE = 1 << 10,
    TAR_OPT_INCLUDE_FILE = 1 << 11,
    TAR_OPT_EXCLUDE_FILE = 1 << 12,
    TAR_OPT_GZIP = 1 << 13,
    TAR_OPT_AUTO = 1 << 14,
};

// Cuts leading "/" and "../" and everything up to the last ".." component;
// prints the removal message once per run. Returns the kept tail of path.
const char* sanitize_member_path(TarSession* s, const char* path);
// Selection when reading: exclude patterns reject, includes (if any) must match.
bool member_selected(TarSession* s, const std::string& path);
bool pattern_matches_leading_components(const std::string& pattern, const std::string& path);

int tar_create(TarSession* s);
int tar_extract(TarSession* s);
