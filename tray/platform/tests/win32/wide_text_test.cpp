#include "tray/platform/win32/wide_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vellumar::platform {
namespace {

struct CutCase {
  const char* name;
  std::wstring text;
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

INSTANTIATE_TEST_SUITE_P(
    Texts, CutUnits,
    ::testing::Values(
        CutCase{"Short", L"abc", 127, 3}, CutCase{"Exact", std::wstring(127, L'a'), 127, 127},
        CutCase{"Long", std::wstring(200, L'a'), 127, 127},
        CutCase{"PairAcrossTheLimit", std::wstring(126, L'a') + kPair + L"b", 127, 126},
        CutCase{"PairBeforeTheLimit", std::wstring(125, L'a') + kPair + L"b", 127, 127},
        CutCase{"OnlyPairs", kPair + kPair + kPair, 3, 2}, CutCase{"Nothing", kPair, 0, 0}),
    [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace vellumar::platform
