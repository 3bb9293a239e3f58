// The tree copy and tree removal shared by cp, mv and rm.
#pragma once

#include <string>

// Copy flags for copy_tree.
enum : unsigned {
    COPY_PRESERVE = 1,         // mode, owner and times
    COPY_DEREFERENCE = 2,      // examine sources with stat
    COPY_DEREFERENCE_TOP = 4,  // only the starting path
    COPY_RECURSE = 8,
    COPY_FORCE = 16,
    COPY_INTERACTIVE = 32,
    COPY_NO_CLOBBER = 64,
    COPY_HARD_LINKS = 128,
    COPY_SYM_LINKS = 256,
    COPY_UPDATE = 512,
};

// Removal flags for remove_tree.
enum : unsigned {
    REMOVE_RECURSE = 1,
    REMOVE_FORCE = 2,
    REMOVE_INTERACTIVE = 4,
};

// Both return 1 on success and 0 after reporting a failure.
int copy_tree(const char* source, const char* dest, unsigned flags);
int remove_tree(const char* path, unsigned flags);
// Forgets the copied inodes and directories of an earlier run.
void copy_reset();
// The operands of cp and mv after the options: the destination (the -t
// directory, else the last operand; fewer than two without -t is a usage
// error) and the number of sources before it.
int split_copy_operands(char** operands, const char* target_dir, const char** dest);
// The last path component without trailing slashes, in new memory.
char* last_component(const char* path);
// A template for mkstemp/mkdtemp beside path: DIR/.NAME.XXXXXX.
std::string temp_name_beside(const char* path);
