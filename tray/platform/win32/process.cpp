#include "tray/platform/process.hpp"

#include "tray/platform/win32/long_path.hpp"
#include "tray/platform/win32/wide_text.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <utility>

namespace vellumar::tray::platform {
namespace {

HANDLE as_handle(NativeHandle handle) {
  return reinterpret_cast<HANDLE>(handle);
}

NativeHandle as_native(HANDLE handle) {
  return reinterpret_cast<NativeHandle>(handle);
}

std::error_code system_error(DWORD code) {
  return {static_cast<int>(code), std::system_category()};
}

// Closes a handle of ours at the end of a scope unless it is released.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, nullptr); }

 private:
  HANDLE handle_ = nullptr;
};

// One argument as the Microsoft C runtime (and CommandLineToArgvW) splits it back out: quoted
// when it is empty or holds white space or a quote; inside quotes, backslashes are literal
// except before a quote, where they are doubled and the quote itself is escaped.
void append_quoted(std::wstring& line, const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = backslashes * 2 + 1;
    line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  // Doubled before the closing quote, which must stay a quote.
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// The program name is split by other rules: up to the next quote, with no escapes. A path
// cannot hold a quote, so quoting it whole is always read back right.
std::wstring command_line(const Command& command) {
  std::wstring line = L"\"" + command.program.native() + L"\"";
  for (const std::string& argument : command.arguments) {
    line += L' ';
    append_quoted(line, widen(argument));
  }
  return line;
}

// Our end and the child's end of one pipe; only the child's end may be inherited, and only by
// the child it is listed for.
struct PipeEnds {
  OwnedHandle ours;
  OwnedHandle theirs;
};

SystemResult<PipeEnds> make_pipe(bool child_reads) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, nullptr, kPipeBufferBytes)) {
    return last_system_error();
  }
  PipeEnds ends;
  ends.ours = OwnedHandle(child_reads ? write_end : read_end);
  ends.theirs = OwnedHandle(child_reads ? read_end : write_end);
  if (!::SetHandleInformation(ends.theirs.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    return last_system_error();
  }
  return ends;
}

SystemResult<OwnedHandle> open_null_device(bool child_reads) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE device =
      ::CreateFileW(L"NUL", child_reads ? GENERIC_READ : GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) return last_system_error();
  return OwnedHandle(device);
}

// The attribute list that limits inheritance to the given handles.
class InheritedHandles {
 public:
  SystemResult<void> init(std::array<HANDLE, 3>& handles) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_ = std::make_unique<char[]>(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    if (!::InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
      list_ = nullptr;
      return last_system_error();
    }
    if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                     handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return last_system_error();
    }
    return boost::outcome_v2::success();
  }
  InheritedHandles() = default;
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;
  ~InheritedHandles() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::unique_ptr<char[]> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// Appends what one read of at most `most` bytes gives; returns false at the end of the stream
// (the writer closed it).
SystemResult<bool> read_some(Pipe& pipe, std::string& into, DWORD most) {
  std::array<char, 16 * 1024> buffer{};
  DWORD got = 0;
  const DWORD size = std::min(static_cast<DWORD>(buffer.size()), most);
  if (!::ReadFile(as_handle(pipe.native()), buffer.data(), size, &got, nullptr)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_BROKEN_PIPE) return false;
    return system_error(error);
  }
  into.append(buffer.data(), got);
  return true;
}

}  // namespace

void Pipe::close() {
  if (handle_ != kNoHandle) ::CloseHandle(as_handle(std::exchange(handle_, kNoHandle)));
}

// Closing the handle leaves the process running; Windows keeps no zombie to reap.
void ChildProcess::release() noexcept {
  input_.reset();
  output_.reset();
  error_.reset();
  if (process_ != kNoHandle) ::CloseHandle(as_handle(std::exchange(process_, kNoHandle)));
}

ProcessId ChildProcess::id() const {
  if (process_ == kNoHandle) return -1;
  return ::GetProcessId(as_handle(process_));
}

SystemResult<std::optional<int>> ChildProcess::await_exit(bool block) {
  if (exit_status_) return exit_status_;
  if (process_ == kNoHandle) return system_error(ERROR_INVALID_HANDLE);
  switch (::WaitForSingleObject(as_handle(process_), block ? INFINITE : 0)) {
    case WAIT_OBJECT_0:
      break;
    case WAIT_TIMEOUT:
      return std::optional<int>{};
    default:
      return last_system_error();
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(as_handle(process_), &code)) return last_system_error();
  exit_status_ = static_cast<int>(code);
  return exit_status_;
}

SystemResult<void> ChildProcess::terminate() {
  if (process_ == kNoHandle) return system_error(ERROR_INVALID_HANDLE);
  if (!::TerminateProcess(as_handle(process_), 1)) return last_system_error();
  return boost::outcome_v2::success();
}

SystemResult<ChildProcess> start_hidden(const Command& command) {
  const StdStream modes[3] = {command.input, command.output, command.error};
  std::optional<Pipe> ours[3];
  OwnedHandle theirs[3];
  for (std::size_t stream = 0; stream < 3; ++stream) {
    const bool child_reads = stream == 0;
    if (modes[stream] == StdStream::pipe) {
      auto pipe = make_pipe(child_reads);
      if (!pipe) return pipe.error();
      ours[stream].emplace(as_native(pipe.value().ours.release()));
      theirs[stream] = std::move(pipe.value().theirs);
    } else {
      auto device = open_null_device(child_reads);
      if (!device) return device.error();
      theirs[stream] = std::move(device).value();
    }
  }

  // Only the three handles above reach the child, even while other threads start children of
  // their own: no grandchild can then hold another probe's output open.
  std::array<HANDLE, 3> inherited{theirs[0].get(), theirs[1].get(), theirs[2].get()};
  InheritedHandles attributes;
  if (auto made = attributes.init(inherited); !made) return made.error();

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = inherited[0];
  startup.StartupInfo.hStdOutput = inherited[1];
  startup.StartupInfo.hStdError = inherited[2];
  startup.lpAttributeList = attributes.get();

  std::wstring line = command_line(command);
  const std::wstring program = long_path(command.program);
  const std::wstring directory = command.directory.empty() ? L"" : long_path(command.directory);
  const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
  PROCESS_INFORMATION started{};
  const auto create = [&](DWORD extra) {
    return ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags | extra,
                            nullptr, directory.empty() ? nullptr : directory.c_str(),
                            &startup.StartupInfo, &started);
  };
  // A job that does not allow breaking away refuses the flag; the child then stays in it.
  bool created = command.leave_job && create(CREATE_BREAKAWAY_FROM_JOB);
  if (!created && command.leave_job && ::GetLastError() != ERROR_ACCESS_DENIED) {
    return last_system_error();
  }
  if (!created && !create(0)) return last_system_error();
  ::CloseHandle(started.hThread);
  return ChildProcess(as_native(started.hProcess), std::move(ours[0]), std::move(ours[1]),
                      std::move(ours[2]));
}

// Anonymous pipes have no overlapped mode and a read cannot be given a time-out: a bounded read
// only reads what PeekNamedPipe shows is there, and sleeps a little while nothing is.
SystemResult<std::string> read_to_end(Pipe& pipe, const ReadLimits& limits) {
  std::string data;
  if (limits.unbounded()) {
    for (;;) {
      auto more = read_some(pipe, data, MAXDWORD);
      if (!more) return more.error();
      if (!more.value()) return data;
    }
  }
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (auto reached = limits.reached()) return *reached;
    // Asked before the pipe is looked at, so all the writer wrote is in it by then.
    const bool writer_ended = limits.writer_ended && limits.writer_ended();
    DWORD available = 0;
    if (!::PeekNamedPipe(as_handle(pipe.native()), nullptr, 0, nullptr, &available, nullptr)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_BROKEN_PIPE) return data;
      return system_error(error);
    }
    if (available == 0) {
      if (writer_ended) return data;
      ::Sleep(static_cast<DWORD>(std::min(pause, limits.next_wait()).count()));
      pause = std::min(pause * 2, limits.step);
      continue;
    }
    pause = std::chrono::milliseconds(1);
    auto more = read_some(pipe, data, available);
    if (!more) return more.error();
    if (!more.value()) return data;
  }
}

SystemResult<void> write_all(Pipe& pipe, std::string_view data) {
  while (!data.empty()) {
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1 << 30));
    DWORD written = 0;
    if (!::WriteFile(as_handle(pipe.native()), data.data(), chunk, &written, nullptr)) {
      return last_system_error();
    }
    data.remove_prefix(written);
  }
  return boost::outcome_v2::success();
}

// The request is written from a thread of its own while this one reads the answer. The thread
// owns what it writes: when the read has ended and a process the child started still holds the
// input without reading it, the thread is left behind until that process lets go.
SystemResult<std::string> write_all_and_read_to_end(Pipe input, std::string_view data, Pipe& output,
                                                    const ReadLimits& limits) {
  struct Request {
    Pipe input;
    std::string data;
    SystemResult<void> written = boost::outcome_v2::success();
  };
  auto request = std::make_shared<Request>();
  request->input = std::move(input);
  request->data.assign(data);
  std::packaged_task<void()> write([request] {
    request->written = write_all(request->input, request->data);
    request->input.close();
  });
  std::future<void> written = write.get_future();
  std::thread writer(std::move(write));
  auto received = read_to_end(output, limits);
  // A write the child's end cuts short fails at once; one still blocked after this has a reader
  // that is not the child.
  if (!limits.unbounded() &&
      written.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
    writer.detach();
    if (!received) return received.error();
    return system_error(ERROR_BROKEN_PIPE);
  }
  writer.join();
  if (!request->written) return request->written.error();
  return received;
}

}  // namespace vellumar::tray::platform
