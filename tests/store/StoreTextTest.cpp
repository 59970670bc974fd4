// The text and digest helpers of the store's files: UTF-8 as records have always written it,
// and SHA-256 against the standard's test vectors.

#include "store/Sha256.h"
#include "store/Utf8Text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string R = "\xEF\xBF\xBD"; // U+FFFD

} // namespace

TEST(Utf8Text, EachByteOutsideAWellFormedSequenceBecomesOneReplacement) {
    const std::pair<std::string, std::string> Cases[] = {
        {"", ""},
        {"plain", "plain"},
        {std::string("nul\0in", 6), std::string("nul\0in", 6)},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", //
         "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"},
        {"\xEF\xBB\xBF"
         "bom",
         "\xEF\xBB\xBF"
         "bom"}, // a byte-order mark is text like any other
        {"pan\xE9l", "pan" + R + "l"},
        {"\xC3", R},         // cut short at the end
        {"\xE2\x82", R + R}, // each byte of a cut sequence
        {"\xE2\x82"
         "A",
         R + R + "A"},                       // cut short before another character
        {"\xC0\xAF", R + R},                 // overlong
        {"\xE0\x80\xAF", R + R + R},         // overlong
        {"\xED\xA0\x80", R + R + R},         // a surrogate
        {"\xF4\x90\x80\x80", R + R + R + R}, // past U+10FFFF
        {"\xF5\x80", R + R},                 // no lead byte
        {"\x80\xBF", R + R},                 // continuation bytes alone
        {"\xFF\xFE", R + R},
        {"a\xC3\xA9\xC3", "a\xC3\xA9" + R},
    };
    for (const auto& [Raw, Valid] : Cases) {
        SCOPED_TRACE(Raw);
        EXPECT_EQ(ValidUtf8(Raw), Valid);
        EXPECT_EQ(IsValidUtf8(Raw), Raw == Valid);
    }
}

TEST(Utf8Text, Latin1BytesAreOneCharacterEach) {
    EXPECT_EQ(Latin1AsUtf8(std::string("V\xE9r\xC3\xA9.\x80\xFF\0", 9)),
              std::string("V\xC3\xA9r\xC3\x83\xC2\xA9.\xC2\x80\xC3\xBF\0", 14));
}

TEST(Sha256, StandardVectorsWholeAndInPieces) {
    EXPECT_EQ(Sha256Hex("", 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Hex("abc", 3),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const std::string Two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ(Sha256Hex(Two.data(), Two.size()),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // A million 'a' added in uneven pieces.
    TSha256 Hash;
    const std::string Piece(9973, 'a');
    std::size_t Left = 1000000;
    while (Left > 0) {
        const std::size_t Size = Left < Piece.size() ? Left : Piece.size();
        Hash.Add(Piece.data(), Size);
        Left -= Size;
    }
    EXPECT_EQ(Hash.HexDigest(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}
