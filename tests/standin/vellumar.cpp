// Stand-in for the store's command-line program, for tests and demonstrations. It takes the
// arguments the tray passes ("--config PATH", "--home PATH", then one subcommand) and keeps all
// of its state in the --home folder:
//
//   standin-calls.jsonl  written: one line per start, {"pid":N,"args":[...],"cwd":FOLDER} with
//                        every argument in the order received and the folder it was started in
//                        (written before anything else is done).
//   desktop-status.json  read by "desktop-status", all members optional:
//                        {"stdout": text written verbatim (default: an unlocked status),
//                         "delay_ms": wait before answering (default 0),
//                         "exit_status": status to end with (default 0),
//                         "demo": true for an unlocked status whose counters change,
//                         "holder_ms": before answering, start a process that holds standard
//                                      output open this long after we have ended}.
//   desktop-status.done  written by "desktop-status" once it has answered, so a test can tell
//                        a child that was ended early from one that finished.
//   card-requests.jsonl  written by "desktop-card-rpc": each request exactly as received, one a
//                        line.
//   card-rpc.json        read by "desktop-card-rpc" when present, in place of the card store:
//                        {"stdout": text written verbatim, "exit_status": status (default 0),
//                         "answer_before_reading": write stdout before reading the request,
//                         "hold": after reading the request, wait until a file
//                                 "release-PID" (this child's pid) appears in --home,
//                         "holder_ms": as for "desktop-status"}.
//   holders.txt          written: the pid of every process started for "holder_ms", one a line.
//   cards.json           the card store: {"vaults": {ID: {"types": [...], "cards": [...],
//                        "next_id": N}}}, created on first use with three templates per vault.
//
// "desktop-card-rpc" answers "type_list", "list", "read", "put", "card_create" and "type_create"
// as {"result": ...}; a request it cannot serve ends with status 1 and a line on standard error.
// "daemon" sleeps until it is ended.

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include "tests/support/eventually.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Invocation {
  std::optional<fs::path> config;
  fs::path home;
  std::string subcommand;
};

// Arguments are UTF-8 text; a std::string path would be read in the ANSI code page on Windows.
fs::path utf8_path(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::optional<Invocation> parse_arguments(const std::vector<std::string>& args) {
  Invocation invocation;
  bool have_home = false;
  std::size_t i = 0;
  for (; i + 1 < args.size() && args[i].starts_with("--"); i += 2) {
    if (args[i] == "--config") {
      invocation.config = utf8_path(args[i + 1]);
    } else if (args[i] == "--home") {
      invocation.home = utf8_path(args[i + 1]);
      have_home = true;
    } else {
      return std::nullopt;
    }
  }
  if (!have_home || i + 1 != args.size()) return std::nullopt;
  invocation.subcommand = args[i];
  return invocation;
}

std::string read_descriptor(int descriptor) {
  std::string data;
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
    if (got > 0) {
      data.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0) {
      return data;
    } else if (errno != EINTR) {
      throw std::runtime_error("read failed");
    }
  }
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const std::u8string name = path.u8string();
    throw std::runtime_error("cannot open " + std::string(name.begin(), name.end()));
  }
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The lock is held until the process ends, which drops it.
#if defined(_WIN32)
// The arguments as UTF-8, from the wide command line: argv holds them in the ANSI code page,
// which cannot hold every character of a path.
std::vector<std::string> arguments(int /*argc*/, char** /*argv*/) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) throw std::runtime_error("no command line");
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) {
    const int length = static_cast<int>(std::wcslen(wide[i]));
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], length, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide[i], length, text.data(), size, nullptr, nullptr);
    args.push_back(std::move(text));
  }
  LocalFree(wide);
  return args;
}

int current_pid() {
  return _getpid();
}

void lock_exclusively(const fs::path& path) {
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  OVERLAPPED whole{};
  if (file == INVALID_HANDLE_VALUE ||
      !LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
    throw std::runtime_error("cannot lock the store");
  }
}

[[noreturn]] void sleep_forever() {
  for (;;) Sleep(INFINITE);
}

// Starts this program again with inheritance on, as a store program's helper would be: it gets
// our output pipe whatever it does with its own streams.
int start_output_holder(const Invocation& invocation, int milliseconds) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\" --home \"" + invocation.home.wstring() +
                      L"\" hold-output " + std::to_wstring(milliseconds);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &startup, &started)) {
    throw std::runtime_error("cannot start the holder");
  }
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return static_cast<int>(started.dwProcessId);
}
#else
std::vector<std::string> arguments(int argc, char** argv) {
  return {argv + 1, argv + argc};
}

int current_pid() {
  return static_cast<int>(::getpid());
}

void lock_exclusively(const fs::path& path) {
  const int lock = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) throw std::runtime_error("cannot lock the store");
}

[[noreturn]] void sleep_forever() {
  for (;;) ::pause();
}

// A copy of this process holds our output open, as a helper a store program starts would.
int start_output_holder(const Invocation&, int milliseconds) {
  const pid_t holder = ::fork();
  if (holder < 0) throw std::runtime_error("cannot start the holder");
  if (holder == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    ::_exit(0);
  }
  return static_cast<int>(holder);
}
#endif

std::optional<json> read_json_file(const fs::path& path) {
  if (!fs::exists(path)) return std::nullopt;
  return json::parse(read_file(path));
}

void append_line(const fs::path& path, const std::string& line) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << line + "\n" << std::flush;
}

void leave_output_holder(const Invocation& invocation, const json& fixture) {
  const int milliseconds = fixture.value("holder_ms", 0);
  if (milliseconds <= 0) return;
  append_line(invocation.home / "holders.txt",
              std::to_string(start_output_holder(invocation, milliseconds)));
}

void write_stdout(const std::string& text) {
  std::cout << text << std::flush;
}

// Details that move every few seconds, so a demonstration shows the page following them.
json demo_details() {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  const auto tick = static_cast<std::uint64_t>(seconds / 4);
  return {{"vaults", 2},
          {"proxies", tick % 3},
          {"remote_sessions", tick % 2},
          {"providers", {"onedrive", "google_drive"}},
          {"syncing", tick % 2 == 0 ? json::array() : json::array({"onedrive"})},
          {"outbox_pending", tick % 5},
          {"inbox_pending", tick / 2 % 4},
          {"applied", tick % 1000},
          {"rejected", tick / 7 % 100},
          {"dirty_vaults", tick % 2}};
}

int desktop_status(const Invocation& invocation) {
  const json fixture =
      read_json_file(invocation.home / "desktop-status.json").value_or(json::object());
  const auto delay = std::chrono::milliseconds(fixture.value("delay_ms", 0));
  std::this_thread::sleep_for(delay);
  leave_output_holder(invocation, fixture);
  const json details = fixture.value("demo", false) ? demo_details() : json(nullptr);
  const json default_answer = {
      {"result",
       {{"version", "standin"}, {"initialized", true}, {"unlocked", true}, {"details", details}}}};
  write_stdout(fixture.value("stdout", default_answer.dump() + "\n"));
  append_line(invocation.home / "desktop-status.done", std::to_string(current_pid()));
  return fixture.value("exit_status", 0);
}

json default_types() {
  const auto field = [](const char* id, const char* name, const char* kind) {
    return json{{"id", id}, {"name", name}, {"kind", kind}, {"value", nullptr}};
  };
  return json::array({
      {{"id", "note"}, {"name", "Note"}, {"fields", json::array()}},
      {{"id", "contact"},
       {"name", "Contact"},
       {"fields",
        {field("contact-email", "Email", "email"), field("contact-phone", "Phone", "phone")}}},
      {{"id", "credential"},
       {"name", "Credential"},
       {"fields",
        {field("credential-user", "Username", "text"),
         field("credential-secret", "Password", "sensitive")}}},
  });
}

const json& member(const json& request, const char* name) {
  const auto found = request.find(name);
  if (found == request.end()) throw std::runtime_error(std::string("missing ") + name);
  return *found;
}

std::string text_member(const json& request, const char* name) {
  const json& value = member(request, name);
  if (!value.is_string()) throw std::runtime_error(std::string(name) + " is not a text");
  return value.get<std::string>();
}

json& find_card(json& vault, const std::string& id) {
  for (json& card : vault["cards"]) {
    if (card["id"] == id) return card;
  }
  throw std::runtime_error("no card " + id);
}

std::string next_id(json& vault, const char* prefix) {
  const int next = vault.value("next_id", 1);
  vault["next_id"] = next + 1;
  return prefix + std::to_string(next);
}

// Serves one operation on the store; changes land in store.
json serve(json& store, const json& request) {
  if (!request.is_object()) throw std::runtime_error("request is not an object");
  const std::string op = text_member(request, "op");
  json& vault = store["vaults"][text_member(request, "vault")];
  if (!vault.contains("types")) {
    vault = {{"types", default_types()}, {"cards", json::array()}, {"next_id", 1}};
  }
  if (op == "type_list") return vault["types"];
  if (op == "list") {
    json assets = json::array();
    for (const json& card : vault["cards"]) {
      assets.push_back({{"id", card["id"]},
                        {"title", card["title"]},
                        {"kind", "card"},
                        {"private", false},
                        {"conflict", nullptr}});
    }
    return assets;
  }
  if (op == "read") {
    json card = find_card(vault, text_member(request, "asset"));
    card.erase("id");
    return card;
  }
  if (op == "put") {
    const std::string id = text_member(request, "asset");
    json& card = find_card(vault, id);
    const json& content = member(request, "content");
    if (!content.is_object()) throw std::runtime_error("content is not an object");
    card = content;
    card["id"] = id;
    return {{"id", id}};
  }
  if (op == "card_create") {
    json card = {{"id", next_id(vault, "card-")},
                 {"title", text_member(request, "title")},
                 {"body", member(request, "body")},
                 {"card_type", text_member(request, "card_type")},
                 {"fields", member(request, "fields")}};
    vault["cards"].push_back(card);
    return {{"id", card["id"]}};
  }
  if (op == "type_create") {
    json type = {{"id", next_id(vault, "type-")},
                 {"name", text_member(request, "name")},
                 {"fields", member(request, "fields")}};
    vault["types"].push_back(type);
    return {{"id", type["id"]}};
  }
  throw std::runtime_error("unknown op " + op);
}

int desktop_card_rpc(const Invocation& invocation) {
  const std::optional<json> fixture = read_json_file(invocation.home / "card-rpc.json");
  if (fixture) leave_output_holder(invocation, *fixture);
  if (fixture && fixture->value("answer_before_reading", false)) {
    write_stdout(fixture->value("stdout", ""));
  }
  const std::string request_text = read_descriptor(STDIN_FILENO);
  append_line(invocation.home / "card-requests.jsonl", request_text);
  if (fixture && fixture->value("hold", false)) {
    const fs::path release = invocation.home / ("release-" + std::to_string(current_pid()));
    // Bounded, so a test that fails before releasing leaves no child behind for long.
    vellumar::test_support::eventually([&release] { return fs::exists(release); },
                                       std::chrono::seconds(60));
  }
  if (fixture) {
    if (!fixture->value("answer_before_reading", false)) write_stdout(fixture->value("stdout", ""));
    return fixture->value("exit_status", 0);
  }

  // Several card calls run at once; the lock keeps each read-change-write whole.
  lock_exclusively(invocation.home / "cards.lock");
  const fs::path store_path = invocation.home / "cards.json";
  json store = read_json_file(store_path).value_or(json{{"vaults", json::object()}});
  const json result = serve(store, json::parse(request_text));
  std::ofstream(store_path, std::ios::binary | std::ios::trunc) << store.dump(2) << "\n";
  write_stdout(json{{"result", result}}.dump() + "\n");
  return 0;
}

// The folder the program was started in, as UTF-8.
std::string working_folder() {
  const std::u8string text = fs::current_path().u8string();
  return std::string(text.begin(), text.end());
}

int daemon() {
  sleep_forever();
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  // Answers are compared byte for byte: no CR LF translation.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  const std::vector<std::string> args = arguments(argc, argv);
  // "--home HOME hold-output MS": a helper started for "holder_ms" (Windows has no fork), not a
  // call of the tray's.
  if (args.size() == 4 && args[2] == "hold-output") {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(args[3])));
    return 0;
  }
  const std::optional<Invocation> invocation = parse_arguments(args);
  if (!invocation) {
    std::cerr << "usage: vellumar [--config PATH] --home PATH SUBCOMMAND\n";
    return 2;
  }
  try {
    append_line(invocation->home / "standin-calls.jsonl",
                json{{"pid", current_pid()}, {"args", args}, {"cwd", working_folder()}}.dump());
    if (invocation->subcommand == "desktop-status") return desktop_status(*invocation);
    if (invocation->subcommand == "desktop-card-rpc") return desktop_card_rpc(*invocation);
    if (invocation->subcommand == "daemon") return daemon();
    std::cerr << "unknown subcommand " << invocation->subcommand << "\n";
    return 2;
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
}
