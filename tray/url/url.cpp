#include "tray/url/url.hpp"

#include "tray/url/special_scheme.hpp"

namespace vellumar::tray::url {

bool Url::is_special() const noexcept {
  return is_special_scheme(scheme_);
}

std::string Url::href() const {
  std::string out = scheme_;
  out += ':';
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += '@';
    }
    out += host();
  } else if (!opaque_path_ && segments_.size() > 1 && segments_.front().empty()) {
    // Without "/." the path "//x" would read back as an authority.
    out += "/.";
  }
  out += pathname();
  if (query_) {
    out += '?';
    out += *query_;
  }
  if (fragment_) {
    out += '#';
    out += *fragment_;
  }
  return out;
}

std::string Url::protocol() const {
  return scheme_ + ':';
}

std::string Url::hostname() const {
  return host_ ? host_->serialized : std::string();
}

std::string Url::host() const {
  std::string out = hostname();
  if (host_ && port_) {
    out += ':';
    out += port();
  }
  return out;
}

std::string Url::port() const {
  return port_ ? std::to_string(*port_) : std::string();
}

std::string Url::pathname() const {
  if (opaque_path_) return *opaque_path_;
  std::string out;
  for (const std::string& segment : segments_) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::search() const {
  if (!query_ || query_->empty()) return {};
  return '?' + *query_;
}

std::string Url::hash() const {
  if (!fragment_ || fragment_->empty()) return {};
  return '#' + *fragment_;
}

std::string_view describe(ParseError error) noexcept {
  switch (error) {
    case ParseError::invalid_utf8:
      return "input is not UTF-8";
    case ParseError::missing_scheme:
      return "missing scheme";
    case ParseError::missing_host:
      return "missing host";
    case ParseError::forbidden_host_code_point:
      return "forbidden code point in host";
    case ParseError::invalid_domain:
      return "invalid domain";
    case ParseError::forbidden_domain_code_point:
      return "forbidden code point in domain";
    case ParseError::invalid_ipv4:
      return "invalid IPv4 address";
    case ParseError::invalid_ipv6:
      return "invalid IPv6 address";
    case ParseError::invalid_port:
      return "invalid port";
    case ParseError::port_out_of_range:
      return "port out of range";
  }
  return "invalid URL";
}

}  // namespace vellumar::tray::url
