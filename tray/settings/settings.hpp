/*
 * Value types for the settings, filled in by the decoder on top of default-constructed objects. A
 * key that may be left out keeps the initializer written here, so editing an initializer changes
 * what existing files mean. Optional members keep absence visible, which lets a caller such as
 * resolve_home fall through to its next source.
 */
#pragma once

// The decoded settings file. Defaults are the values an empty file decodes to.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vellumar::tray::settings {

struct DesktopSettings {
  std::uint16_t port = 0;  // 0: the system picks a free port
  bool open_browser = true;

  bool operator==(const DesktopSettings&) const = default;
};

enum class CenterMode : std::uint8_t { ticket, saas };

// The tests build it by position (id, url, public_key, mode), so reordering the strings would swap
// them without a compile error.
struct CenterConfig {
  std::string id;
  std::string url;
  // Text form of the key; validation expects unpadded base64url of 32 bytes.
  std::string public_key;
  CenterMode mode = CenterMode::ticket;

  bool operator==(const CenterConfig&) const = default;
};

enum class Protocol : std::uint8_t { gemini, compatible };

struct Endpoint {
  std::string url;
  Protocol protocol = Protocol::gemini;
  std::string model;
  std::optional<std::uint64_t> dimensions;
  std::optional<std::string> api_key_env;

  bool operator==(const Endpoint&) const = default;
};

struct HttpConfig {
  std::optional<std::string> proxy_url;
  bool use_env_proxy = true;
  std::uint64_t retries = 2;
  std::uint64_t backoff_ms = 500;
  std::uint64_t timeout_seconds = 60;
  std::uint64_t connect_timeout_seconds = 10;
  std::uint64_t download_timeout_seconds = 900;

  bool operator==(const HttpConfig&) const = default;
};

// The rag section.
struct Config {
  std::optional<std::filesystem::path> local_model_dir;
  std::uint64_t local_threads = 4;
  std::uint64_t max_tokens = 2048;
  std::optional<std::string> model_download_base_url;
  std::optional<Endpoint> embedding;
  std::optional<Endpoint> generation;
  std::optional<Endpoint> rerank;
  HttpConfig http;

  bool operator==(const Config&) const = default;
};

struct Settings {
  std::optional<std::filesystem::path> storage_dir;
  std::optional<std::string> relay_url;
  DesktopSettings desktop;
  std::vector<CenterConfig> centers;
  Config rag;

  bool operator==(const Settings&) const = default;
};

}  // namespace vellumar::tray::settings
