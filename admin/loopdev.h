// Loop devices for mount and umount: attach an image file to a free loop
// device, and detach one again.
#pragma once

#include <cstdint>

// Attaches file (read-only when *readonly, or when it cannot be opened for
// writing; *readonly then tells which it became) from offset, at most
// sizelimit bytes (0: to the end), with autoclear. Returns the device's
// path in new memory, or null with errno set. *dev_fd is the device, held
// open: with autoclear the kernel frees the device at its last close, so
// the caller closes it only once the device is mounted (or given up).
char* loop_attach(const char* file, uint64_t offset, uint64_t sizelimit, bool* readonly, int* dev_fd);
// Detaches the loop device at path; returns 0 or -1 with errno set.
int loop_detach(const char* path);
