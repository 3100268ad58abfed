#pragma once

// The tray's generic error: an outermost text over an optional chain of causes.
// Callers add context as the error travels up; the tray shows only the outermost text.

#include "tray/core/domain_error.hpp"

#include <boost/outcome/result.hpp>
#include <boost/outcome/success_failure.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vellumar::tray::core {

class Error {
 public:
  explicit Error(std::string text) : text_(std::move(text)) {}
  Error(std::string text, Error cause)
      : text_(std::move(text)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  // A DomainError becomes the outermost error, with no context text: its display text is the
  // text and its cause is the next link of the chain. It stays readable through domain().
  Error(DomainError error);  // NOLINT: implicit, so a DomainError converts where an Error is due

  const std::string& text() const { return text_; }
  const Error* cause() const { return cause_.get(); }

  // The DomainError this error was made from, if it was made from one.
  const DomainError* domain() const { return domain_.get(); }

  // A new outermost text; this error becomes its cause.
  Error context(std::string text) const& { return Error(std::move(text), *this); }
  Error context(std::string text) && { return Error(std::move(text), std::move(*this)); }

  // The texts from the outermost to the innermost.
  std::vector<std::string> chain() const {
    std::vector<std::string> texts;
    for (const Error* e = this; e != nullptr; e = e->cause()) texts.push_back(e->text());
    return texts;
  }

 private:
  std::string text_;
  std::shared_ptr<const Error> cause_;  // shared, so errors copy cheaply
  std::shared_ptr<const DomainError> domain_;
};

namespace outcome = boost::outcome_v2;

// Result of a fallible operation: a value or an Error. Reading the wrong side is a bug and
// terminates.
template <class T, class E = Error>
using Result = outcome::result<T, E, outcome::policy::terminate>;

using outcome::success;

}  // namespace vellumar::tray::core
