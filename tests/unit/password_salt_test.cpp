// Salts, hashes and the policy defaults of the password functions.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <set>

#include "core/omnibin.h"
#include "admin/password/password.h"
#include "tests/unit/capture.h"

namespace {

bool salt_alphabet(const char* s) {
    for (; *s; s++)
        if (!(*s == '.' || *s == '/' || (*s >= '0' && *s <= '9') || (*s >= 'A' && *s <= 'Z') || (*s >= 'a' && *s <= 'z')))
            return false;
    return true;
}

// Cross builds run their tests under emulation with the target's C
// library from this machine's cross sysroot, which may lack crypt.
bool have_crypt() {
    return dlsym(RTLD_DEFAULT, "crypt_r") || dlopen("libcrypt.so.1", RTLD_NOW) || dlopen("libcrypt.so.2", RTLD_NOW);
}

}  // namespace

TEST(MakeSalt, PrefixAndLengthByAlgorithm) {
    struct Case {
        const char* algorithm;
        const char* prefix;
        size_t chars;
    } cases[] = {
        {"des", "", 2}, {"DES", "", 2}, {"md5", "$1$", 8}, {"anything", "$1$", 8},
        {"sha256", "$5$", 16}, {"sha512", "$6$", 16}, {"SHA512", "$6$", 16}, {"ShA512", "$6$", 16}, {"sha", "$5$", 16},
    };
    for (const Case& c : cases) {
        char buf[SALT_BUF_SIZE];
        char* salt = make_salt(buf, c.algorithm);
        EXPECT_EQ(std::string(buf, salt - buf), c.prefix) << c.algorithm;
        EXPECT_EQ(strlen(salt), c.chars) << c.algorithm;
        EXPECT_TRUE(salt_alphabet(salt)) << salt;
    }
}

TEST(MakeSalt, EverySaltIsNew) {
    // Drawn from the kernel's generator: no two alike, and every character
    // of the alphabet turns up.
    std::set<std::string> seen;
    std::set<char> chars;
    for (int i = 0; i < 200; i++) {
        char buf[SALT_BUF_SIZE];
        char* salt = make_salt(buf, "sha512");
        EXPECT_TRUE(seen.insert(salt).second) << salt;
        chars.insert(salt, salt + strlen(salt));
    }
    EXPECT_EQ(chars.size(), 64u);
}

TEST(EncryptPassword, HashesWithTheSaltsAlgorithm) {
    if (!have_crypt()) GTEST_SKIP() << "no crypt library on this platform";
    char* h = encrypt_password("hello", "ab");
    EXPECT_STREQ(h, "abl0JrMf6tlhw");
    free(h);
    h = encrypt_password("hello", "$1$saltsalt");
    EXPECT_STREQ(h, "$1$saltsalt$fFhQNRZ9A4AYLdo7vOe8a0");
    free(h);
    // Checking against a stored hash: the hash is its own salt.
    char buf[SALT_BUF_SIZE];
    make_salt(buf, "sha512");
    char* stored = encrypt_password("Secret-1", buf);
    char* again = encrypt_password("Secret-1", stored);
    EXPECT_STREQ(again, stored);
    char* other = encrypt_password("Secret-2", stored);
    EXPECT_STRNE(other, stored);
    free(stored);
    free(again);
    free(other);
}

TEST(StoredHash, FieldShadowOrUnusable) {
    struct passwd pw = {};
    char name[] = "no_such_user_for_stored_hash", field[] = "$1$abc$def";
    pw.pw_name = name;
    pw.pw_passwd = field;
    char buf[SHADOW_BUF_SIZE];
    EXPECT_STREQ(stored_hash(&pw, buf), "$1$abc$def");
    char x[] = "x";
    pw.pw_passwd = x;
    EXPECT_STREQ(stored_hash(&pw, buf), "aa");
    EXPECT_STREQ(stored_hash(nullptr, buf), "aa");
}

TEST(Policy, DefaultsWithoutAStore) {
    EXPECT_EQ(policy_int(nullptr, "password_length", 8), 8);
    EXPECT_EQ(policy_bool(nullptr, "require_special", 0), 0);
}
