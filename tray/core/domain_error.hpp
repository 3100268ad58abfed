#pragma once

// The store domain's shared error: sixteen fixed kinds of failure, each with a fixed English
// display text. JobStep, Io, Sql and Json own their payloads and expose them as the cause.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace vellumar::tray::core {

// A text that outlives every error: only constant expressions (string literals) convert to it,
// so Invalid and Model can borrow their messages without owning them.
class StaticText {
 public:
  consteval StaticText(const char* text) : text_(text) {}  // NOLINT: implicit on purpose
  constexpr std::string_view view() const { return text_; }

 private:
  std::string_view text_;
};

// An SQLite error value: result code and message.
struct SqlError {
  int code = 0;
  std::string message;
  bool operator==(const SqlError&) const = default;
};

// A JSON reader or writer error.
struct JsonError {
  std::string message;
  bool operator==(const JsonError&) const = default;
};

class DomainError {
 public:
  // The order is fixed: it is the variant's index.
  enum class Kind : std::uint8_t {
    Crypto,
    Unauthorized,
    Locked,
    ElevationRequired,
    Invalid,
    NotFound,
    AmbiguousId,
    Conflict,
    Limit,
    Model,
    ModelHttp,
    CenterHttp,
    JobStep,
    Io,
    Sql,
    Json,
  };

  static DomainError crypto() { return DomainError(Kind::Crypto); }
  static DomainError unauthorized() { return DomainError(Kind::Unauthorized); }
  static DomainError locked() { return DomainError(Kind::Locked); }
  static DomainError elevation_required() { return DomainError(Kind::ElevationRequired); }
  static DomainError invalid(StaticText message);
  static DomainError not_found() { return DomainError(Kind::NotFound); }
  static DomainError ambiguous_id() { return DomainError(Kind::AmbiguousId); }
  static DomainError conflict() { return DomainError(Kind::Conflict); }
  static DomainError limit() { return DomainError(Kind::Limit); }
  static DomainError model(StaticText message);
  static DomainError model_http(std::uint16_t status);
  static DomainError center_http(std::uint16_t status);
  static DomainError job_step(std::uint64_t step, DomainError source);
  static DomainError io(std::error_code error);
  static DomainError sql(SqlError error);
  static DomainError json(JsonError error);

  DomainError(const DomainError& other);
  DomainError& operator=(const DomainError& other);
  DomainError(DomainError&&) noexcept = default;
  DomainError& operator=(DomainError&&) noexcept = default;
  ~DomainError() = default;

  Kind kind() const { return kind_; }

  // The only form shown to users.
  std::string display() const;

  // Variant name and payload, for developers; never shown to users.
  std::string diagnostic() const;

  // The next link of the cause chain, if this kind has one.
  using Source =
      std::variant<const DomainError*, const std::error_code*, const SqlError*, const JsonError*>;
  std::optional<Source> source() const;

  // Payload readers; each returns its empty value for the other kinds.
  std::string_view message() const { return message_; }  // Invalid, Model
  std::uint16_t status() const { return status_; }       // ModelHttp, CenterHttp
  std::uint64_t step() const { return step_; }           // JobStep

 private:
  explicit DomainError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::string_view message_;
  std::uint16_t status_ = 0;
  std::uint64_t step_ = 0;
  std::unique_ptr<DomainError> inner_;  // JobStep's source, owned
  std::variant<std::monostate, std::error_code, SqlError, JsonError> payload_;
};

}  // namespace vellumar::tray::core
