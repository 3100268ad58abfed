/*
 * Builds the whole report as one string, with every line ended by a newline, the last included.
 */
#include "relay/error_report.hpp"

namespace vellumar::relay {

std::string format_error_report(const RelayError& error) {
  std::string report = "Error: " + error.text + "\n";
  if (!error.causes.empty()) {
    report += "\nCaused by:\n";
    for (const std::string& cause : error.causes) report += "    " + cause + "\n";
  }
  return report;
}

}  // namespace vellumar::relay
