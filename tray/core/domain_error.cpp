/*
 * Builds errors of the store domain and renders them in two forms, a short text for users and an
 * escaped form for developers. A factory sets the kind together with the payload field that
 * belongs to it, and the readers switch on the kind to choose that field, so the two must stay in
 * step. A job step owns another error on the heap, so copying and both renderings recurse inwards
 * along the chain.
 */
#include "tray/core/domain_error.hpp"

#include <cstdio>
#include <string>
#include <utility>

namespace vellumar::tray::core {
namespace {

// A quoted string with quotes, backslashes and control characters escaped, so a diagnostic line
// shows exactly which bytes a message holds.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default: {
        // char may be signed, so a UTF-8 byte such as 0xC3 could compare below 0x20; as unsigned
        // it is 195 and passes through unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(byte));
          out += buffer;
        } else {
          out += c;
        }
      }
    }
  }
  out += '"';
  return out;
}

}  // namespace

DomainError DomainError::invalid(StaticText message) {
  DomainError error(Kind::Invalid);
  error.message_ = message.view();
  return error;
}

DomainError DomainError::model(StaticText message) {
  DomainError error(Kind::Model);
  error.message_ = message.view();
  return error;
}

DomainError DomainError::model_http(std::uint16_t status) {
  DomainError error(Kind::ModelHttp);
  error.status_ = status;
  return error;
}

DomainError DomainError::center_http(std::uint16_t status) {
  DomainError error(Kind::CenterHttp);
  error.status_ = status;
  return error;
}

DomainError DomainError::job_step(std::uint64_t step, DomainError source) {
  DomainError error(Kind::JobStep);
  error.step_ = step;
  // The source moves to the heap because a DomainError cannot hold another by value; a source that
  // is itself a JobStep brings its own chain along.
  error.inner_ = std::make_unique<DomainError>(std::move(source));
  return error;
}

DomainError DomainError::io(std::error_code io_error) {
  DomainError error(Kind::Io);
  error.payload_ = io_error;
  return error;
}

DomainError DomainError::sql(SqlError sql_error) {
  DomainError error(Kind::Sql);
  error.payload_ = std::move(sql_error);
  return error;
}

DomainError DomainError::json(JsonError json_error) {
  DomainError error(Kind::Json);
  error.payload_ = std::move(json_error);
  return error;
}

// Written out because unique_ptr cannot be copied. Copying *inner_ calls this constructor again,
// so a chain of job steps is duplicated down to its last link.
DomainError::DomainError(const DomainError& other)
    : kind_(other.kind_),
      message_(other.message_),
      status_(other.status_),
      step_(other.step_),
      inner_(other.inner_ ? std::make_unique<DomainError>(*other.inner_) : nullptr),
      payload_(other.payload_) {}

// Copies first, then move-assigns the temporary. If the copy throws, this error is unchanged, and
// assigning an error from its own inner_ works because the copy is complete before the old chain
// is released.
DomainError& DomainError::operator=(const DomainError& other) {
  if (this != &other) *this = DomainError(other);
  return *this;
}

std::string DomainError::display() const {
  switch (kind_) {
    case Kind::Crypto:
      return "authentication or integrity verification failed";
    case Kind::Unauthorized:
      return "permission denied";
    case Kind::Locked:
      return "vault is locked";
    case Kind::ElevationRequired:
      return "elevated authorization required";
    case Kind::Invalid:
      return std::string(message_);
    case Kind::NotFound:
      return "object not found";
    case Kind::AmbiguousId:
      return "ambiguous short ID; list or search again and use the returned ID";
    case Kind::Conflict:
      return "conflict requires explicit resolution";
    case Kind::Limit:
      return "size or capacity limit exceeded";
    case Kind::Model:
      return std::string(message_);
    case Kind::ModelHttp:
      return "model endpoint returned HTTP " + std::to_string(status_);
    case Kind::CenterHttp:
      return "Center returned HTTP " + std::to_string(status_);
    case Kind::JobStep:
      // Needs inner_, which job_step() sets and a moved-from JobStep no longer has.
      return "cryptographic job step " + std::to_string(step_) + " failed: " + inner_->display();
    // For Io, Sql and Json the payload's own message is left out here; diagnostic() and source()
    // give it.
    case Kind::Io:
      return "storage operation failed";
    case Kind::Sql:
      return "database operation failed";
    case Kind::Json:
      return "invalid serialized data";
  }
  // Reached only if kind_ holds no listed value; with no default label above, a compiler can warn
  // about a kind that was left out.
  return {};
}

std::string DomainError::diagnostic() const {
  switch (kind_) {
    case Kind::Crypto:
      return "Crypto";
    case Kind::Unauthorized:
      return "Unauthorized";
    case Kind::Locked:
      return "Locked";
    case Kind::ElevationRequired:
      return "ElevationRequired";
    case Kind::Invalid:
      return "Invalid(" + quoted(message_) + ")";
    case Kind::NotFound:
      return "NotFound";
    case Kind::AmbiguousId:
      return "AmbiguousId";
    case Kind::Conflict:
      return "Conflict";
    case Kind::Limit:
      return "Limit";
    case Kind::Model:
      return "Model(" + quoted(message_) + ")";
    case Kind::ModelHttp:
      return "ModelHttp { status: " + std::to_string(status_) + " }";
    case Kind::CenterHttp:
      return "CenterHttp { status: " + std::to_string(status_) + " }";
    case Kind::JobStep:
      return "JobStep { step: " + std::to_string(step_) + ", source: " + inner_->diagnostic() +
             " }";
    case Kind::Io: {
      // io() sets the kind and the error code together; std::get would throw if the variant held
      // another type.
      const auto& error = std::get<std::error_code>(payload_);
      return std::string("Io(Error { category: ") + quoted(error.category().name()) +
             ", code: " + std::to_string(error.value()) + ", message: " + quoted(error.message()) +
             " })";
    }
    case Kind::Sql: {
      const auto& error = std::get<SqlError>(payload_);
      return "Sql(SqlError { code: " + std::to_string(error.code) +
             ", message: " + quoted(error.message) + " })";
    }
    case Kind::Json:
      return "Json(JsonError { message: " + quoted(std::get<JsonError>(payload_).message) + " })";
  }
  return {};
}

// The pointers lead into this error, so they are valid only while it lives and is not assigned to.
// A caller follows the chain by calling source() again on a DomainError it gets back; the other
// payload types end it.
std::optional<DomainError::Source> DomainError::source() const {
  switch (kind_) {
    case Kind::JobStep:
      return Source(inner_.get());
    case Kind::Io:
      return Source(&std::get<std::error_code>(payload_));
    case Kind::Sql:
      return Source(&std::get<SqlError>(payload_));
    case Kind::Json:
      return Source(&std::get<JsonError>(payload_));
    default:
      return std::nullopt;
  }
}

}  // namespace vellumar::tray::core
