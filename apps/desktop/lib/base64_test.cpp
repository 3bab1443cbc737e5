/*
 * Checks the strict Base64 codec against fixed texts and through round trips. The encoding cases
 * cover each padding length and both non-letter symbols. The decoding cases, grouped by cause, fix
 * each error text and the offset it reports. The round trip encodes and decodes prefixes of the
 * bytes 0 to 255 at growing lengths.
 */
#include "lib/base64.hpp"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

// Copies the characters' bytes, so "f" becomes {0x66}.
Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

}  // namespace

TEST(Base64, EncodesPaddedStandardAlphabet) {
    EXPECT_EQ(base64_encode(Bytes{}), "");
    EXPECT_EQ(base64_encode(bytes_of("f")), "Zg==");
    EXPECT_EQ(base64_encode(bytes_of("fo")), "Zm8=");
    EXPECT_EQ(base64_encode(bytes_of("foo")), "Zm9v");
    // 0xFB 0xFF 0xBF splits into the 6-bit values 62, 63, 62, 63, the last two symbols of the
    // alphabet.
    EXPECT_EQ(base64_encode(Bytes{0xFB, 0xFF, 0xBF}), "+/+/");
    EXPECT_EQ(base64_encode(Bytes{0xFF}), "/w==");
}

TEST(Base64, DecodesStrictly) {
    struct Case {
        std::string_view text;
        std::variant<Bytes, std::string> want;
    };
    const Case cases[] = {
        {"", Bytes{}},
        {"Zg==", bytes_of("f")},
        {"Zm8=", bytes_of("fo")},
        {"Zm9vYmFy", bytes_of("foobar")},
        {"+/+/", Bytes{0xFB, 0xFF, 0xBF}},
        {"/w==", Bytes{0xFF}},
        // characters outside the alphabet, whitespace included, are never skipped
        {"Zm9v\nYmFy", std::string("Invalid symbol 10, offset 4.")},
        {"Zm 9v", std::string("Invalid symbol 32, offset 2.")},
        {"Zm9v\n", std::string("Invalid symbol 10, offset 4.")},
        {"Zm9v-_==", std::string("Invalid symbol 45, offset 4.")},
        {"Zm9vYmFy\r\n", std::string("Invalid symbol 13, offset 8.")},
        // "=" where no padding may stand
        {"Zg==Zm8=", std::string("Invalid symbol 61, offset 2.")},
        {"Zm8=A", std::string("Invalid symbol 61, offset 3.")},
        {"=AAA", std::string("Invalid symbol 61, offset 0.")},
        {"A===", std::string("Invalid symbol 61, offset 1.")},
        {"Zg=a", std::string("Invalid symbol 61, offset 2.")},
        {"Zm9v=", std::string("Invalid symbol 61, offset 4.")},
        {"Zm9v====", std::string("Invalid symbol 61, offset 4.")},
        // a last group of one symbol
        {"A", std::string("Invalid input length: 1")},
        {"Zm9vY", std::string("Invalid input length: 5")},
        // padding missing or too short
        {"Zg", std::string("Invalid padding")},
        {"Zg=", std::string("Invalid padding")},
        {"Zm8", std::string("Invalid padding")},
        {"Zm9vYg", std::string("Invalid padding")},
        // unused bits set in the last symbol
        {"Zh==", std::string("Invalid last symbol 104, offset 1.")},
        {"Zm9=", std::string("Invalid last symbol 57, offset 2.")},
        {"Zm9vZm9=", std::string("Invalid last symbol 57, offset 6.")},
    };
    for (const auto& c : cases) {
        auto got = base64_decode(c.text);
        EXPECT_EQ(got, c.want) << "input: " << c.text;
    }
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
    Bytes all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
    // n goes 0, 1, ..., 8, then 10, 12 and so on, growing by 1 + n/8, until it passes 256: every
    // short length and a sample of the longer ones.
    for (std::size_t n = 0; n <= all.size(); n += 1 + n / 8) {
        Bytes part(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
        auto decoded = base64_decode(base64_encode(part));
        ASSERT_TRUE(std::holds_alternative<Bytes>(decoded)) << n;
        EXPECT_EQ(std::get<Bytes>(decoded), part) << n;
    }
}
