// Salts, hashing and the stored-hash lookup.
#include <dlfcn.h>
#if __has_include(<crypt.h>)
#include <crypt.h>
#endif
#include <shadow.h>
#include <strings.h>
#include <sys/random.h>

#include "core/omnibin.h"
#include "admin/password/password.h"

namespace {

// Salt alphabet: value 0 is '.', 1 '/', 2-11 the digits, 12-37 upper case,
// 38-63 lower case.
char salt_char(unsigned v) {
    v &= 63;
    if (v < 2) return static_cast<char>('.' + v);
    if (v < 12) return static_cast<char>('0' + v - 2);
    if (v < 38) return static_cast<char>('A' + v - 12);
    return static_cast<char>('a' + v - 38);
}

// Random bytes from the kernel: getrandom, or /dev/urandom on kernels
// without it. A salt must never come from a guessable source.
void random_bytes(unsigned char* out, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = getrandom(out + got, n - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    if (got == n) return;
    UniqueFd fd(open("/dev/urandom", O_RDONLY | O_CLOEXEC));
    if (!fd || read_fully(fd.get(), out + got, n - got) != static_cast<ssize_t>(n - got))
        fail_errno("can't read random data for the salt");
}

// The work area of crypt_r; without the header, room for the largest one
// a C library uses.
#if __has_include(<crypt.h>)
constexpr size_t CRYPT_DATA_SIZE = sizeof(struct crypt_data);
#else
struct crypt_data;
constexpr size_t CRYPT_DATA_SIZE = 256 * 1024;
#endif

// crypt_r, looked up on first use: where the C library does not carry it,
// it lives in libcrypt, which only the password applets need to map.
using CryptFn = char* (*)(const char*, const char*, struct crypt_data*);
CryptFn crypt_function() {
    static CryptFn fn;
    if (fn) return fn;
    void* f = dlsym(RTLD_DEFAULT, "crypt_r");
    static constexpr const char* libraries[] = {"libcrypt.so.1", "libcrypt.so.2", "libcrypt.so"};
    for (size_t i = 0; !f && i < sizeof libraries / sizeof *libraries; i++) {
        void* lib = dlopen(libraries[i], RTLD_NOW | RTLD_LOCAL);
        if (lib) f = dlsym(lib, "crypt_r");
    }
    if (!f) fail_msg("can't load the crypt library");
    return fn = reinterpret_cast<CryptFn>(f);
}

}  // namespace

char* make_salt(char* buf, const char* algorithm) {
    const char* prefix = "$1$";
    size_t len = 8;
    char first = static_cast<char>(algorithm[0] | 0x20);
    if (first == 'd') {
        prefix = "";
        len = 2;
    } else if (first == 's') {
        prefix = strcasecmp(algorithm, "sha512") == 0 ? "$6$" : "$5$";
        len = 16;
    }
    size_t plen = strlen(prefix);
    memcpy(buf, prefix, plen);
    char* salt = buf + plen;
    unsigned char raw[16];
    random_bytes(raw, len);
    for (size_t i = 0; i < len; i++) salt[i] = salt_char(raw[i]);
    salt[len] = '\0';
    explicit_bzero(raw, sizeof raw);
    return salt;
}

char* encrypt_password(const char* key, const char* salt) {
    // crypt_r with our own work area, wiped afterwards: crypt's static area
    // would keep the hash and the key's state for the rest of the process.
    auto* data = static_cast<struct crypt_data*>(zalloc_or_fail(CRYPT_DATA_SIZE));
    const char* hash = crypt_function()(key, salt, data);
    char* result = hash && *hash ? strdup_or_fail(hash) : nullptr;
    explicit_bzero(data, CRYPT_DATA_SIZE);
    free(data);
    if (!result) fail_msg("bad salt");
    return result;
}

const char* stored_hash(const struct passwd* pw, char* buf) {
    if (!pw) return "aa";
    const char* field = pw->pw_passwd;
    if (strcmp(field, "x") != 0 && strcmp(field, "*") != 0) return field;
    struct spwd sp, *found = nullptr;
    if (getspnam_r(pw->pw_name, &sp, buf, SHADOW_BUF_SIZE, &found) != 0 || !found) return "aa";
    return found->sp_pwdp;
}
