// url-probe: reads one URL per line on standard input and writes, per line, one JSON object
// with the URL class getters (or {"failure":true}). Used by the differential test against Node.
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "tray/url/url.hpp"

namespace {

nlohmann::ordered_json describe_url(const vellumar::tray::url::Url& url) {
  return {
      {"href", url.href()},
      {"protocol", url.protocol()},
      {"username", url.username()},
      {"password", url.password()},
      {"hostname", url.hostname()},
      {"host", url.host()},
      {"port", url.port()},
      {"pathname", url.pathname()},
      {"search", url.search()},
      {"hash", url.hash()},
      {"has_query", url.query().has_value()},
      {"has_fragment", url.fragment().has_value()},
  };
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    const vellumar::tray::url::ParseResult result = vellumar::tray::url::parse(line);
    const nlohmann::ordered_json out =
        result ? describe_url(*result) : nlohmann::ordered_json{{"failure", true}};
    // Replace, not throw, should a component ever hold bytes that are not UTF-8.
    std::cout << out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
  }
  return std::cout.good() ? 0 : 1;
}
