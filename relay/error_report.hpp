#pragma once

#include <string>
#include <vector>

namespace vellumar::relay {

// An error that ends the program: its text over the chain of texts that caused it.
struct RelayError {
  std::string text;
  std::vector<std::string> causes;
};

// "Error: " and the text; with causes, a blank line, "Caused by:" and one indented line each.
std::string format_error_report(const RelayError& error);

}  // namespace vellumar::relay
