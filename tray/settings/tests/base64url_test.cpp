#include "tray/settings/base64url.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vellumar::tray::settings {
namespace {

using ::testing::ElementsAreArray;
using ::testing::Optional;

using Bytes = std::vector<std::uint8_t>;

Bytes ascii(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

struct Decoded {
  std::string_view text;
  Bytes bytes;
};

class Base64urlAccepts : public ::testing::TestWithParam<Decoded> {};

TEST_P(Base64urlAccepts, DecodesToTheExpectedBytes) {
  EXPECT_THAT(decode_base64url(GetParam().text), Optional(ElementsAreArray(GetParam().bytes)));
}

INSTANTIATE_TEST_SUITE_P(
    KnownTexts, Base64urlAccepts,
    ::testing::Values(
        // The RFC 4648 vectors without their padding: every group length.
        Decoded{"", {}}, Decoded{"Zg", ascii("f")}, Decoded{"Zm8", ascii("fo")},
        Decoded{"Zm9v", ascii("foo")}, Decoded{"Zm9vYg", ascii("foob")},
        Decoded{"Zm9vYmE", ascii("fooba")}, Decoded{"Zm9vYmFy", ascii("foobar")},
        // '-' is 62 and '_' is 63; standard base64 would read them as '+' and '/'.
        Decoded{"-_-_", {0xFB, 0xFF, 0xBF}}, Decoded{"__8", {0xFF, 0xFF}}, Decoded{"AA", {0x00}},
        // The whole alphabet in order pins the value of every character.
        Decoded{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_",
                {0x00, 0x10, 0x83, 0x10, 0x51, 0x87, 0x20, 0x92, 0x8B, 0x30, 0xD3, 0x8F,
                 0x41, 0x14, 0x93, 0x51, 0x55, 0x97, 0x61, 0x96, 0x9B, 0x71, 0xD7, 0x9F,
                 0x82, 0x18, 0xA3, 0x92, 0x59, 0xA7, 0xA2, 0x9A, 0xAB, 0xB2, 0xDB, 0xAF,
                 0xC3, 0x1C, 0xB3, 0xD3, 0x5D, 0xB7, 0xE3, 0x9E, 0xBB, 0xF3, 0xDF, 0xBF}},
        Decoded{"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8",
                {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31}}));

class Base64urlRefuses : public ::testing::TestWithParam<std::string_view> {};

TEST_P(Base64urlRefuses, ReturnsNothing) {
  EXPECT_EQ(decode_base64url(GetParam()), std::nullopt) << "text: " << GetParam();
}

using namespace std::string_view_literals;

INSTANTIATE_TEST_SUITE_P(Padding, Base64urlRefuses,
                         ::testing::Values("Zg==", "Zm8=", "Zm9v====", "=Zm9v", "Zm=9v", "=",
                                           "===="));

INSTANTIATE_TEST_SUITE_P(
    OutsideTheAlphabet, Base64urlRefuses,
    ::testing::Values("+_-_", "-_+_", "/_-_", "Zm9v/w", "Zm9 v", " Zm9v", "Zm9v ", "Zm9v\n",
                      "Zm\r\n9v", "Zm9v\tYg", "Zm9v.Yg", "Zm9v\0Yg"sv, "\0"sv,
                      // Bytes above 0x7F must not index the table as negative chars.
                      "Zm9v\xC3\xA9", "\xFF\xFF\xFF\xFF", "Zm9v\x80\x80\x80\x80"));

INSTANTIATE_TEST_SUITE_P(LoneLastCharacter, Base64urlRefuses,
                         ::testing::Values("Z", "A", "Zm9vY", "Zm9vYmFyA"));

INSTANTIATE_TEST_SUITE_P(
    NonZeroUnusedBits, Base64urlRefuses,
    // "Zh" and "Zm9" spell the same leading bits as "Zg" and "Zm8" with a stray low bit.
    ::testing::Values("Zh", "Zv", "Z_", "Zm9", "Zm-", "Zm9vYmF", "AB", "AAB"));

// A 32-byte key takes 43 characters; the last one holds four bits of key and two unused bits,
// so exactly 16 of the 64 characters can end it.
TEST(Base64urlLastCharacter, OnlyCharactersWithZeroUnusedBitsEndAThirtyTwoByteKey) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const std::string canonical_ends = "AEIMQUYcgkosw048";
  const std::string prefix(42, 'Q');
  for (const char last : alphabet) {
    const auto decoded = decode_base64url(prefix + last);
    if (canonical_ends.find(last) != std::string::npos) {
      ASSERT_TRUE(decoded.has_value()) << "last character " << last;
      EXPECT_EQ(decoded->size(), 32U);
    } else {
      EXPECT_EQ(decoded, std::nullopt) << "last character " << last;
    }
  }
}

TEST(Base64urlLength, DecodedSizeFollowsTheTextLength) {
  const std::vector<std::pair<std::size_t, std::size_t>> text_to_bytes = {
      {0, 0}, {2, 1}, {3, 2}, {4, 3}, {42, 31}, {43, 32}, {44, 33}};
  for (const auto& [text_length, byte_count] : text_to_bytes) {
    const auto decoded = decode_base64url(std::string(text_length, 'A'));
    ASSERT_TRUE(decoded.has_value()) << text_length << " characters";
    EXPECT_EQ(decoded->size(), byte_count) << text_length << " characters";
  }
}

}  // namespace
}  // namespace vellumar::tray::settings
