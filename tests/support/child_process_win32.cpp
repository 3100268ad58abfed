/*
 * Starts a program with CreateProcessW, captures its output through pipes and waits for its exit
 * code. The reader threads append raw bytes to the buffers in State under its mutex and wake
 * wait_for_stderr through the condition variable; CR LF turns into LF only when the text is looked
 * at. Once the program has ended, wait_exit joins the readers before it stores the code, so the
 * captured text is complete by then. The threads use State by reference, so the destructor joins
 * them before State goes away.
 */
#include "tests/support/child_process.hpp"

// Before windows.h, whose older socket header would otherwise come first and clash with Asio.
#include <winsock2.h>

#include <windows.h>

#include <condition_variable>
#include <cwchar>
#include <cwctype>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace vellumar::test_support {
namespace {

std::wstring wide(const std::string& text) {
  // MultiByteToWideChar fails for a length of 0, so empty text returns early. Otherwise the first
  // call measures and the second fills; with the length given, no terminator is counted.
  if (text.empty()) return {};
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring converted(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), converted.data(),
                        size);
  return converted;
}

// One argument as CommandLineToArgvW splits it back: backslashes double only before a quote.
std::wstring quote(const std::wstring& argument) {
  // An empty argument needs quotes too, or it would vanish from the command line.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t unit : argument) {
    if (unit == L'\\') {
      ++backslashes;
      continue;
    }
    // Before a quote, the backslashes double and one more escapes the quote, so 1 becomes 3 and 2
    // become 5; before any other character their number stays the same.
    quoted.append(unit == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    quoted.push_back(unit);
    backslashes = 0;
  }
  // Trailing backslashes stand before the closing quote, so they double as well, or the last one
  // would escape it.
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

std::wstring environment_block(const std::map<std::string, std::string>& variables) {
  std::wstring block;
  wchar_t* const own = ::GetEnvironmentStringsW();
  // Each entry ends with a null character and an empty entry ends the block; the step of length +
  // 1 passes the terminator.
  for (const wchar_t* entry = own; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    std::wstring name(entry, std::wcslen(entry));
    // The search starts at 1 because Windows keeps entries such as "=C:=C:\dir", whose names begin
    // with an equals sign.
    name = name.substr(0, name.find(L'=', 1));
    // Variable names ignore case on Windows. Only this copy is raised for the comparison; the
    // entry itself is copied unchanged.
    for (wchar_t& unit : name) unit = static_cast<wchar_t>(std::towupper(unit));
    if (name.starts_with(L"VELLUMAR_")) continue;
    block.append(entry).push_back(L'\0');
  }
  ::FreeEnvironmentStringsW(own);
  for (const auto& [name, value] : variables) {
    block.append(wide(name + "=" + value)).push_back(L'\0');
  }
  // The extra null character marks the end of the whole block.
  block.push_back(L'\0');
  return block;
}

// The child's end of a stream: a file, no handle for an empty path, or the write end of a pipe
// whose read end goes to `read_end`.
HANDLE open_for_child(const std::optional<std::filesystem::path>& file,
                      SECURITY_ATTRIBUTES& inherited, HANDLE& read_end) {
  if (!file) {
    HANDLE write_end = nullptr;
    // Both ends are created inheritable, so the flag is then taken off the read end, which belongs
    // to the test alone.
    if (!::CreatePipe(&read_end, &write_end, &inherited, 0)) throw std::runtime_error("CreatePipe");
    ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    return write_end;
  }
  if (file->empty()) return nullptr;
  // Sharing lets the test open the file while the program still writes to it; an existing file is
  // emptied.
  return ::CreateFileW(file->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The child writes text mode: CR LF reads as LF.
std::string as_text(const std::string& bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Drops a CR only if an LF follows: "a\r\nb" becomes "a\nb", while a lone or final CR stays.
    // Callers pass the whole buffer, so a pair split over two reads is still joined.
    if (bytes[i] != '\r' || i + 1 == bytes.size() || bytes[i + 1] != '\n') text += bytes[i];
  }
  return text;
}

}  // namespace

// Anonymous pipes cannot be polled: one reader thread per captured stream.
struct ChildProcess::State {
  HANDLE process = nullptr;
  DWORD pid = 0;
  std::optional<int> status;
  HANDLE out = nullptr;
  HANDLE err = nullptr;
  // Guards both texts and err_open, which the readers change while the test looks at them.
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::string out_text;
  std::string err_text;
  // False once the reader of standard error has finished, or when that stream is not captured, so
  // that wait_for_stderr need not use up its limit.
  bool err_open = true;
  std::thread out_reader;
  std::thread err_reader;

  void read_all(HANDLE pipe, std::string& sink) {
    char buffer[4096];
    DWORD got = 0;
    // Blocks without holding the mutex; ReadFile fails once the write ends are closed and the pipe
    // is empty, which ends the loop.
    while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      std::lock_guard lock(mutex);
      sink.append(buffer, got);
      changed.notify_all();
    }
    std::lock_guard lock(mutex);
    // Both readers run this function, and the address of the sink tells which stream has ended.
    if (&sink == &err_text) err_open = false;
    changed.notify_all();
  }

  void join_readers() {
    for (std::thread* reader : {&out_reader, &err_reader}) {
      // A thread that was never started or is already joined is skipped, so wait_exit and the
      // destructor can both call this.
      if (reader->joinable()) reader->join();
    }
  }
};

ChildProcess::ChildProcess(const ChildLaunch& launch) : state_(std::make_unique<State>()) {
  std::wstring command_line = quote(launch.program.native());
  for (const std::string& argument : launch.arguments) command_line += L" " + quote(wide(argument));
  std::wstring environment = environment_block(launch.environment);

  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE input = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inherited, OPEN_EXISTING, 0, nullptr);
  const HANDLE output = open_for_child(launch.output, inherited, state_->out);
  const HANDLE error = open_for_child(launch.error, inherited, state_->err);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = error;
  PROCESS_INFORMATION created{};
  // CreateProcessW may write to the command line, hence the modifiable buffer. The environment
  // block holds wide characters and needs CREATE_UNICODE_ENVIRONMENT.
  const BOOL started = ::CreateProcessW(
      launch.program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
      CREATE_UNICODE_ENVIRONMENT | (launch.new_console ? CREATE_NEW_CONSOLE : CREATE_NO_WINDOW),
      environment.data(), launch.directory.empty() ? nullptr : launch.directory.c_str(), &startup,
      &created);
  // The child holds its ends now; ours would keep the pipes open after it ends.
  for (const HANDLE handle : {input, output, error}) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
  if (!started) {
    // The destructor does not run when the constructor throws, so the read ends are closed here;
    // no reader has started yet.
    for (const HANDLE handle : {state_->out, state_->err}) {
      if (handle != nullptr) ::CloseHandle(handle);
    }
    throw std::runtime_error("CreateProcessW failed");
  }
  ::CloseHandle(created.hThread);
  state_->process = created.hProcess;
  state_->pid = created.dwProcessId;
  State& state = *state_;
  if (state.out != nullptr) {
    state.out_reader = std::thread([&state] { state.read_all(state.out, state.out_text); });
  }
  if (state.err != nullptr) {
    state.err_reader = std::thread([&state] { state.read_all(state.err, state.err_text); });
  } else {
    state.err_open = false;
  }
}

ChildProcess::~ChildProcess() {
  if (!state_->status) kill();
  // The readers must finish before their pipe handles are closed, and destroying a joinable
  // std::thread would terminate the test.
  state_->join_readers();
  ::CloseHandle(state_->process);
  for (const HANDLE handle : {state_->out, state_->err}) {
    if (handle != nullptr) ::CloseHandle(handle);
  }
}

std::int64_t ChildProcess::pid() const {
  return state_->pid;
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds limit) {
  if (state_->status) return state_->status;
  if (::WaitForSingleObject(state_->process, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  // The pipes close with the child, so the readers finish.
  state_->join_readers();
  DWORD code = 0;
  ::GetExitCodeProcess(state_->process, &code);
  // Codes above the range of int turn negative: 0xC0000005 becomes -1073741819.
  state_->status = static_cast<int>(code);
  return state_->status;
}

bool ChildProcess::running() {
  return !wait_exit(std::chrono::milliseconds(0));
}

bool ChildProcess::wait_for_stderr(const std::string& text, std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  // Runs with the mutex already held, so it reads the buffer directly; err() would lock the mutex
  // a second time.
  const auto found = [&] { return as_text(state_->err_text).find(text) != std::string::npos; };
  // The wait also ends when the stream closes, so the final found() tells a match from an end
  // without one.
  return state_->changed.wait_for(lock, limit, [&] { return found() || !state_->err_open; }) &&
         found();
}

std::string ChildProcess::out() const {
  std::lock_guard lock(state_->mutex);
  return as_text(state_->out_text);
}

std::string ChildProcess::err() const {
  std::lock_guard lock(state_->mutex);
  return as_text(state_->err_text);
}

// A Windows program without a console cannot be asked to quit through one.
void ChildProcess::kill() {
  ::TerminateProcess(state_->process, 1);
  (void)wait_exit(std::chrono::seconds(10));
}

}  // namespace vellumar::test_support
