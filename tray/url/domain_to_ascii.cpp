/*
 * Turns a decoded host name into its ASCII form. Plain ASCII names without an "xn--" label are
 * lower-cased directly, and the rest go through one ICU instance that all calls share. Errors from
 * the ICU path are judged only after masking out kIgnoredErrors. Both paths can return ASCII
 * characters that a host may not hold, so parse_host checks the result afterwards.
 */
#include "tray/url/domain_to_ascii.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>

#include <unicode/uidna.h>

#include "text/ascii.hpp"

namespace vellumar::tray::url {

using text::to_ascii_lower;

namespace {

struct IdnaCloser {
  void operator()(UIDNA* idna) const noexcept { uidna_close(idna); }
};

// CheckBidi and CheckJoiners on; UseSTD3ASCIIRules, Transitional_Processing off.
const UIDNA* uts46() {
  // Opened on first use; initialization of a static local is thread-safe. A failed open is kept as
  // null, so later calls get null too and are not retried.
  static const std::unique_ptr<UIDNA, IdnaCloser> instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    return std::unique_ptr<UIDNA, IdnaCloser>(U_SUCCESS(status) ? idna : nullptr);
  }();
  return instance.get();
}

// ICU always reports these; the Standard runs with CheckHyphens and VerifyDnsLength off.
constexpr std::uint32_t kIgnoredErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// The letters match in either case, so "XN--" counts as well. Such labels need ICU to decode and
// validate them.
bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && to_ascii_lower(label[0]) == 'x' && to_ascii_lower(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

// ASCII input without any "xn--" label: UTS #46 would only lower-case it.
bool needs_only_lowercasing(std::string_view domain) {
  for (const char c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = domain.find('.', start);
    // For the last label `dot` is npos, and substr clamps the huge count to the end of the text.
    if (starts_with_ace_prefix(domain.substr(start, dot - start))) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  if (needs_only_lowercasing(domain)) {
    if (domain.empty()) return std::nullopt;
    std::string out(domain);
    for (char& c : out) c = to_ascii_lower(c);
    return out;
  }
  const UIDNA* idna = uts46();
  if (idna == nullptr || domain.size() > static_cast<std::size_t>(INT32_MAX / 4)) {
    return std::nullopt;
  }
  const auto length = static_cast<int32_t>(domain.size());
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t written = uidna_nameToASCII_UTF8(
        idna, domain.data(), length, out.data(), static_cast<int32_t>(out.size()), &info, &status);
    // On overflow ICU returns the length it needs, so the second attempt gets a buffer of that
    // size plus one byte for the terminator.
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(written) + 1, '\0');
      continue;
    }
    // Empty labels are ignored errors, so an empty result has to be caught here through `written`.
    if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0 || written <= 0) {
      return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(written));
    return out;
  }
  return std::nullopt;
}

}  // namespace vellumar::tray::url
