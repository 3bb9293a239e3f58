// The password functions shared by login, passwd, pwage and the account
// tools: the no-echo prompt, salts and hashing, the stored-hash lookup, the
// safe rewrite of the password, shadow and group files, and the password
// policy of the configuration store.
#pragma once

#include <pwd.h>

#include "platform/platform.h"

// Reads a password from fd without echo after printing prompt; the text
// (new memory, at most 4095 characters) or null at end of input, on an
// error or on an interrupt. Wipe and free it after use.
char* read_password(int fd, const char* prompt);

// Room for any salt make_salt writes, and for a longer salt given by hand
// ("$6$" and 34 characters).
constexpr size_t SALT_BUF_SIZE = 40;
// Writes the hash prefix and fresh random salt characters for the algorithm
// (des, md5, sha256, sha512) into buf; returns where the salt characters
// begin.
char* make_salt(char* buf, const char* algorithm);
// crypt(key, salt) in new memory; "bad salt" is fatal.
char* encrypt_password(const char* key, const char* salt);

// Size of the shadow lookup buffer of stored_hash.
constexpr size_t SHADOW_BUF_SIZE = 256;
// The hash to check a password of pw against: its shadow entry's hash when
// the password field is "x" or "*", else the field; "aa" (a hash no password
// gives) for a missing entry. The text may live in buf; wipe buf after use.
const char* stored_hash(const struct passwd* pw, char* buf);

enum PasswdUpdate { PASSWD_REPLACE, PASSWD_REMOVE, PASSWD_ADD };
// Rewrites the entry "name:" of a password, shadow or group file: replaces
// its password field with value, removes it, or adds "name:value" when it is
// missing. Returns the number of entries changed or added, 0 when there was
// none (or a shadow file is absent), -1 after a warning. A null name copies
// the file unchanged. The old file stays whole until the new one replaces it.
int update_passwd_file(const char* path, const char* name, const char* value, PasswdUpdate mode);

// A policy value of the configuration store
// ("password_policy.@policy[0].KEY"), or def when the store, the key or a
// valid number is missing. policy_bool accepts only 0 and 1.
int policy_int(ConfigStore* store, const char* key, int def);
int policy_bool(ConfigStore* store, const char* key, int def);
