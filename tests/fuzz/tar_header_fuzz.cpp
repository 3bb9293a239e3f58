// libFuzzer target: the tar header block decoder and the pax record parser.
// A header that decodes must give numbers that encode back to themselves.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "files/tar.h"

namespace {

void ignore_record(void*, std::string_view, std::string_view) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t block[TAR_BLOCK] = {};
    memcpy(block, data, size < TAR_BLOCK ? size : TAR_BLOCK);
    (void)tar_is_end_block(block);
    TarHeaderFields f;
    if (tar_decode_header(block, &f) == TAR_HEADER_OK) {
        if (f.name.size() > 256 || f.linkname.size() > 100) abort();
        uint8_t field[12];
        int64_t back;
        tar_put_number(field, 12, static_cast<uint64_t>(f.size));
        if (!tar_parse_number(field, 12, &back) || back != f.size) abort();
    }
    if (size > TAR_BLOCK)
        tar_parse_pax(reinterpret_cast<const char*>(data) + TAR_BLOCK, size - TAR_BLOCK, ignore_record, nullptr);
    return 0;
}
