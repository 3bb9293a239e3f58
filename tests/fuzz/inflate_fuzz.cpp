// libFuzzer target: the inflater on arbitrary raw DEFLATE input. Any result
// is fine; crashes, sanitizer reports and output beyond what the format can
// produce are not.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "files/deflate.h"

namespace {

struct Sink {
    uint64_t bytes;
};

bool no_more_input(InflateContext* c) {
    c->in_eof = true;
    return true;
}

bool count_output(InflateContext* c, const uint8_t*, size_t n) {
    static_cast<Sink*>(c->user)->bytes += n;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto c = std::make_unique<InflateContext>();
    Sink sink{0};
    c->in = data;
    c->in_len = size;
    c->in_eof = true;
    c->fill = no_more_input;
    c->flush = count_output;
    c->user = &sink;
    inflate_reset_member(c.get());
    int r = inflate_member_body(c.get());
    if (r == INFLATE_OK && c->in_pos > size) abort();
    // Each input bit yields at most 258 bytes (a match of 258 in one bit).
    if (sink.bytes > (uint64_t(size) * 8 + 1) * 258 + 65536) abort();
    return 0;
}
