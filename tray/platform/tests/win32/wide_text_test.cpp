/*
 * Checks that cut_units shortens UTF-16 text to a limit without splitting a surrogate pair; each
 * case names the length of the prefix it expects back.
 */
#include "tray/platform/win32/wide_text.hpp"
#include "tests/support/case_name.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vellumar::tray::platform {
namespace {

struct CutCase {
  const char* name;
  std::wstring text;
  // Counted in UTF-16 units, so a surrogate pair takes two.
  std::size_t max_units;
  std::size_t kept;
};

class CutUnits : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutUnits, KeepsSurrogatePairsWhole) {
  const std::wstring_view cut = cut_units(GetParam().text, GetParam().max_units);
  EXPECT_EQ(cut, std::wstring_view(GetParam().text).substr(0, GetParam().kept));
}

// U+1F600 in UTF-16.
const std::wstring kPair = L"\xD83D\xDE00";

// In PairAcrossTheLimit the pair sits at indexes 126 and 127, so a limit of 127 would keep only
// its first half and the cut falls back to 126. One unit earlier the pair ends exactly at the
// limit and stays.
INSTANTIATE_TEST_SUITE_P(
    Texts, CutUnits,
    ::testing::Values(
        CutCase{.name = "Short", .text = L"abc", .max_units = 127, .kept = 3},
        CutCase{.name = "Exact", .text = std::wstring(127, L'a'), .max_units = 127, .kept = 127},
        CutCase{.name = "Long", .text = std::wstring(200, L'a'), .max_units = 127, .kept = 127},
        CutCase{.name = "PairAcrossTheLimit",
                .text = std::wstring(126, L'a') + kPair + L"b",
                .max_units = 127,
                .kept = 126},
        CutCase{.name = "PairBeforeTheLimit",
                .text = std::wstring(125, L'a') + kPair + L"b",
                .max_units = 127,
                .kept = 127},
        CutCase{.name = "OnlyPairs", .text = kPair + kPair + kPair, .max_units = 3, .kept = 2},
        CutCase{.name = "Nothing", .text = kPair, .max_units = 0, .kept = 0}),
    test_support::case_name);

}  // namespace
}  // namespace vellumar::tray::platform
