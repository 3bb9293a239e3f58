// free: total, used and free memory and swap, in KiB.
#include <sys/sysinfo.h>

#include "core/omnibin.h"

// The value of one /proc/meminfo line in KiB; false when it is missing.
static bool meminfo_value(const char* text, const char* key, unsigned long long* kib) {
    size_t len = strlen(key);
    // Steps to the character after each newline; a missing newline makes p null and ends the loop.
    for (const char* p = text; p && *p; p = strchr(p, '\n'), p = p ? p + 1 : nullptr) {
        // Matching from the line start up to the colon keeps "Cached" from accepting the
        // "SwapCached:" line.
        if (strncmp(p, key, len) == 0 && p[len] == ':') {
            *kib = strtoull(p + len + 1, nullptr, 10);
            return true;
        }
    }
    return false;
}

// Combines two sources: sysinfo counts in mem_unit units and /proc/meminfo in KiB. The latter are
// converted to mem_unit units before they are added up, and kib turns each sum into KiB for
// printing.
int free_main(int, char** argv) {
    opt_parse(argv, "");
    printf("       %12s%12s%12s%12s%12s%12s\nMem:   ", "total", "used", "free", "shared", "buff/cache", "available");
    struct sysinfo si;
    sysinfo(&si);
    // A unit of 0 would break the divisions below.
    unsigned long long unit = si.mem_unit ? si.mem_unit : 1;
    char text[8192];
    ssize_t n = read_small_file("/proc/meminfo", text, sizeof text - 1);
    // A failed read leaves an empty text, so the lookups fail and their values stay 0.
    text[n > 0 ? n : 0] = '\0';
    unsigned long long cached = 0, available = 0, reclaimable = 0;
    bool complete = meminfo_value(text, "Cached", &cached);
    // &= runs each lookup even after an earlier one failed.
    complete &= meminfo_value(text, "MemAvailable", &available);
    complete &= meminfo_value(text, "SReclaimable", &reclaimable);
    // KiB to memory units.
    cached = cached * 1024 / unit;
    // For example, 2048 KiB with a unit of 4096 becomes 512.
    available = available * 1024 / unit;
    reclaimable = reclaimable * 1024 / unit;

    unsigned long long total = si.totalram, free_mem = si.freeram;
    unsigned long long cache = si.bufferram + cached + reclaimable;
    unsigned long long used = total - (free_mem + cache);
    auto kib = [unit](unsigned long long v) { return format_human_size(v, unit, 1024); };
    printf("%12s%12s%12s", kib(total), kib(used), kib(free_mem));
    printf("%12s%12s%12s\n", kib(si.sharedram), kib(cache), kib(available));
    if (!complete) printf("-/+ buffers/cache: %12s%12s\n", kib(used), kib(free_mem + cache));
    printf("Swap:  %12s%12s%12s\n", kib(si.totalswap), kib(si.totalswap - si.freeswap), kib(si.freeswap));
    return 0;
}
