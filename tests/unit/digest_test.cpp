// MD5 and SHA-256 against the published test vectors, around the padding
// boundaries, fed in one piece and in odd-sized pieces.
#include <gtest/gtest.h>

#include <string>

#include "core/omnibin.h"
#include "files/digest.h"

namespace {

// Gives the n bytes at d as hex text. The terminator is stored through the pointer hex_encode
// returns, so that pointer has to be the end of the written digits.
std::string hex_of(const unsigned char* d, size_t n) {
    // 64 digits and the terminator: room for a 32-byte SHA-256 digest, so n must not exceed 32.
    char buf[65];
    *hex_encode(buf, d, n) = '\0';
    return buf;
}

// Digest of text, fed in pieces of the given size (0: all at once).
std::string md5_of(const std::string& text, size_t piece = 0) {
    Md5Ctx c;
    md5_init(&c);
    // A step longer than the text makes the loop run once with everything. Empty text never enters
    // the loop, so its digest comes from init and final alone, with no update call.
    if (!piece) piece = text.size() + 1;
    // The last piece is cut to what is left: 65 bytes in pieces of 64 go in as 64 and then 1.
    for (size_t i = 0; i < text.size(); i += piece) md5_update(&c, text.data() + i, std::min(piece, text.size() - i));
    unsigned char out[16];
    md5_final(&c, out);
    return hex_of(out, 16);
}

// Same feeding scheme as md5_of, so one piece size cuts the text at the same places for both
// digests.
std::string sha256_of(const std::string& text, size_t piece = 0) {
    Sha256Ctx c;
    sha256_init(&c);
    if (!piece) piece = text.size() + 1;
    for (size_t i = 0; i < text.size(); i += piece)
        sha256_update(&c, text.data() + i, std::min(piece, text.size() - i));
    unsigned char out[32];
    sha256_final(&c, out);
    return hex_of(out, 32);
}

struct Vector {
    // A std::string rather than a pointer, so that entries can be built by length, as the runs of
    // 'a' are.
    std::string text;
    const char* md5;
    const char* sha256;
};

// RFC 1321 appendix A.5 and FIPS 180-2 appendix B; the boundary lengths
// (55, 56, 63, 64, 65 bytes of 'a') were computed with independent tools.
const Vector vectors[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"a", "0cc175b9c0f1b6a831c399e269772661", "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0",
     "f7846f55cf23e14eebeab5b4e1550cad5b509e3348fbc4efa3a1413d393cb650"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b",
     "71c480df93d6ae2f1efad1447c66c9525e316218cf51fc8d9ed832f2daf18b73"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a", "f371bc4a311f2b009eef952dd83ca80e2b60026c8e935592d0f9c308453c813e"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "8215ef0796a20bcaaae116d3876c664a",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65",
     "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
    {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218",
     "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
    {std::string(63, 'a'), "b06521f39153d618550606be297466d5",
     "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
    {std::string(64, 'a'), "014842d480b571495a4a0363793f7367",
     "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435",
     "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
};

}  // namespace

// Padding adds one marker byte and an 8-byte length, so 55 bytes just fill a 64-byte block (55 + 1
// + 8) while 56 need a second one. The comparisons are of std::string with const char*, hence by
// content.
TEST(Digest, KnownVectors) {
    for (const Vector& v : vectors) {
        EXPECT_EQ(md5_of(v.text), v.md5) << "md5, length " << v.text.size();
        EXPECT_EQ(sha256_of(v.text), v.sha256) << "sha256, length " << v.text.size();
    }
}

TEST(Digest, PiecesGiveTheSameDigest) {
    // Pieces that straddle block boundaries in every way must not change the result.
    for (const Vector& v : vectors)
        for (size_t piece : {1, 3, 7, 63, 64, 65}) {
            // With the 80-byte text, pieces of 63 leave the first block one byte short; the next
            // call brings 17 bytes, one to complete that block and 16 to keep for later.
            EXPECT_EQ(md5_of(v.text, piece), v.md5) << "md5, length " << v.text.size() << ", piece " << piece;
            EXPECT_EQ(sha256_of(v.text, piece), v.sha256) << "sha256, length " << v.text.size() << ", piece " << piece;
        }
}

TEST(Digest, MillionA) {
    std::string a(1000000, 'a');
    // 1000000 is 244 pieces of 4096 and one of 576. It is also exactly 15625 blocks of 64, so the
    // padding gets a block of its own.
    EXPECT_EQ(md5_of(a, 4096), "7707d6ae4e027c70eea2a935c2296f21");
    EXPECT_EQ(sha256_of(a, 4096), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Digest, UnalignedInput) {
    // The same bytes at every alignment of the source buffer.
    std::string buf(200 + 8, 'x');
    // The 8 spare bytes in buf keep the furthest read, offset 7 plus 200, inside the string.
    for (size_t off = 0; off < 8; off++) {
        Sha256Ctx c;
        sha256_init(&c);
        sha256_update(&c, buf.data() + off, 200);
        unsigned char out[32];
        sha256_final(&c, out);
        // The expected value comes from the same code run on a fresh string, so this checks that
        // alignment makes no difference, not that the digest is right; KnownVectors does that. 200
        // bytes are three whole blocks and 8 bytes over.
        EXPECT_EQ(hex_of(out, 32), sha256_of(std::string(200, 'x'))) << off;
        Md5Ctx m;
        md5_init(&m);
        md5_update(&m, buf.data() + off, 200);
        unsigned char mo[16];
        md5_final(&m, mo);
        EXPECT_EQ(hex_of(mo, 16), md5_of(std::string(200, 'x'))) << off;
    }
}
