/*
 * Checks both renderings of the store's errors, the ownership of nested ones and their conversion
 * to the generic Error. A table drives the first test with at least one row for each kind; later
 * tests build particular errors and follow their causes, first through source(), then through the
 * chain of texts a generic Error makes from them. The expected strings are written out in full, so
 * a change of wording in the code must be made here too.
 */
#include "tray/core/domain_error.hpp"
#include "tray/core/error.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace vellumar::tray::core {
namespace {

using Kind = DomainError::Kind;

struct DisplayCase {
  DomainError error;
  Kind kind;
  std::string display;
  std::string diagnostic;
  bool has_source;
};

std::vector<DisplayCase> display_cases() {
  return {
      {DomainError::crypto(), Kind::Crypto, "authentication or integrity verification failed",
       "Crypto", false},
      {DomainError::unauthorized(), Kind::Unauthorized, "permission denied", "Unauthorized", false},
      {DomainError::locked(), Kind::Locked, "vault is locked", "Locked", false},
      {DomainError::elevation_required(), Kind::ElevationRequired,
       "elevated authorization required", "ElevationRequired", false},
      {DomainError::invalid("duplicate center id"), Kind::Invalid, "duplicate center id",
       "Invalid(\"duplicate center id\")", false},
      {DomainError::invalid(""), Kind::Invalid, "", "Invalid(\"\")", false},
      {DomainError::not_found(), Kind::NotFound, "object not found", "NotFound", false},
      {DomainError::ambiguous_id(), Kind::AmbiguousId,
       "ambiguous short ID; list or search again and use the returned ID", "AmbiguousId", false},
      {DomainError::conflict(), Kind::Conflict, "conflict requires explicit resolution", "Conflict",
       false},
      {DomainError::limit(), Kind::Limit, "size or capacity limit exceeded", "Limit", false},
      {DomainError::model("say \"hi\"\\\n\tnow\x01"), Kind::Model, "say \"hi\"\\\n\tnow\x01",
       "Model(\"say \\\"hi\\\"\\\\\\n\\tnow\\u{1}\")", false},
      {DomainError::model_http(0), Kind::ModelHttp, "model endpoint returned HTTP 0",
       "ModelHttp { status: 0 }", false},
      {DomainError::center_http(65535), Kind::CenterHttp, "Center returned HTTP 65535",
       "CenterHttp { status: 65535 }", false},
      {DomainError::job_step(18446744073709551615u, DomainError::limit()), Kind::JobStep,
       "cryptographic job step 18446744073709551615 failed: size or capacity limit exceeded",
       "JobStep { step: 18446744073709551615, source: Limit }", true},
      {DomainError::io(std::make_error_code(std::errc::no_such_file_or_directory)), Kind::Io,
       "storage operation failed",
       "Io(Error { category: \"generic\", code: 2, message: \"No such file or directory\" })",
       true},
      {DomainError::sql({5, "database is locked"}), Kind::Sql, "database operation failed",
       "Sql(SqlError { code: 5, message: \"database is locked\" })", true},
      {DomainError::json({"unexpected end of input"}), Kind::Json, "invalid serialized data",
       "Json(JsonError { message: \"unexpected end of input\" })", true},
  };
}

TEST(DomainError, DisplayDiagnosticAndCauseOfEveryVariant) {
  std::vector<Kind> kinds_seen;
  for (const DisplayCase& c : display_cases()) {
    // Names the failing row, since the rows share these checks.
    SCOPED_TRACE(c.diagnostic);
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.diagnostic(), c.diagnostic);
    EXPECT_EQ(c.error.source().has_value(), c.has_source);
    kinds_seen.push_back(c.kind);
  }
  // Every variant is covered, and the variant order is the fixed one.
  EXPECT_EQ(static_cast<int>(Kind::Json), 15);
  // Together with Json at 15, these two pin positions inside the list, so a kind inserted or moved
  // across them shows up here.
  EXPECT_EQ(static_cast<int>(Kind::Invalid), 4);
  EXPECT_EQ(static_cast<int>(Kind::JobStep), 12);
  // Looks for each number from 0 to 15 among the rows, so dropping a kind's last row fails with
  // that number. A kind added after Json needs a higher bound and a row of its own.
  for (int k = 0; k <= 15; ++k)
    EXPECT_NE(std::find(kinds_seen.begin(), kinds_seen.end(), static_cast<Kind>(k)),
              kinds_seen.end())
        << k;
}

TEST(DomainError, InvalidBorrowsItsStaticMessage) {
  // The constructor of StaticText is consteval, so the pointer must itself be a constant
  // expression; a plain local pointer would not compile.
  static constexpr const char* kText = "center id must be 1-64 characters";
  const DomainError error = DomainError::invalid(kText);
  // Both sides are char pointers, so this compares addresses, not characters: an equal text stored
  // elsewhere would fail.
  EXPECT_EQ(error.message().data(), kText);
}

TEST(DomainError, NestedJobStepsDisplayAndChainInward) {
  const DomainError outer =
      DomainError::job_step(2, DomainError::job_step(1, DomainError::locked()));
  EXPECT_EQ(outer.display(),
            "cryptographic job step 2 failed: cryptographic job step 1 failed: vault is locked");
  EXPECT_EQ(outer.diagnostic(), "JobStep { step: 2, source: JobStep { step: 1, source: Locked } }");

  const auto first = outer.source();
  ASSERT_TRUE(first);
  // std::get throws if the cause is of another type; here it must be the inner job step, which
  // outer still owns.
  const DomainError* inner = std::get<const DomainError*>(*first);
  EXPECT_EQ(inner->kind(), Kind::JobStep);
  EXPECT_EQ(inner->step(), 1u);
  const auto second = inner->source();
  ASSERT_TRUE(second);
  const DomainError* innermost = std::get<const DomainError*>(*second);
  EXPECT_EQ(innermost->kind(), Kind::Locked);
  EXPECT_FALSE(innermost->source());
}

TEST(DomainError, CopiesOwnTheirBoxedSource) {
  DomainError original =
      DomainError::job_step(7, DomainError::io(std::make_error_code(std::errc::permission_denied)));
  const DomainError copy = original;
  original = DomainError::locked();  // releases the original box
  EXPECT_EQ(copy.display(), "cryptographic job step 7 failed: storage operation failed");
  // The optional is a temporary, but the pointer taken from it leads into copy, so it stays valid
  // afterwards.
  const DomainError* inner = std::get<const DomainError*>(*copy.source());
  EXPECT_EQ(*std::get<const std::error_code*>(*inner->source()),
            std::make_error_code(std::errc::permission_denied));

  DomainError moved = std::move(original);
  EXPECT_EQ(moved.kind(), Kind::Locked);
}

TEST(GenericError, DomainErrorBecomesTheOutermostErrorWithItsCauses) {
  // Invalid has no source, so cause() is null and the chain is this one text.
  const Error plain = DomainError::invalid("invalid model URL");
  EXPECT_EQ(plain.text(), "invalid model URL");
  EXPECT_EQ(plain.cause(), nullptr);
  ASSERT_NE(plain.domain(), nullptr);
  EXPECT_EQ(plain.domain()->kind(), Kind::Invalid);

  const Error io = DomainError::io(std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(io.chain(),
            (std::vector<std::string>{"storage operation failed", "No such file or directory"}));

  // A job step's text already includes the texts below it, and they appear again as links of their
  // own: two steps around Locked give three texts, each shorter than the one before.
  const Error nested = DomainError::job_step(2, DomainError::job_step(1, DomainError::locked()));
  EXPECT_EQ(nested.chain(),
            (std::vector<std::string>{"cryptographic job step 2 failed: cryptographic job step 1 "
                                      "failed: vault is locked",
                                      "cryptographic job step 1 failed: vault is locked",
                                      "vault is locked"}));

  // Context goes on top; the outermost error is then the context, not the DomainError.
  const Error wrapped = Error(DomainError::sql({1, "SQL logic error"})).context("Opening store");
  EXPECT_EQ(wrapped.chain(), (std::vector<std::string>{"Opening store", "database operation failed",
                                                       "SQL logic error"}));
  // domain() looks at the outermost error alone; after context() a caller has to go through
  // cause() to reach the DomainError and its kind.
  EXPECT_EQ(wrapped.domain(), nullptr);
  ASSERT_NE(wrapped.cause()->domain(), nullptr);
  EXPECT_EQ(wrapped.cause()->domain()->kind(), Kind::Sql);
}

TEST(GenericError, ResultTakesADomainErrorDirectly) {
  // The return compiles because Error converts implicitly from DomainError; an explicit
  // constructor would break it.
  const auto fails = []() -> Result<int> { return DomainError::limit(); };
  const Result<int> result = fails();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "size or capacity limit exceeded");
}

}  // namespace
}  // namespace vellumar::tray::core
