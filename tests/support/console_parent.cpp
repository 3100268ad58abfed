// A console program, as a prompt would be: starts the program named by its arguments without
// any standard stream (as a graphical program gets none), or with "--console-streams" first,
// with every stream on its console (as a console program gets them), waits for it, then writes
// what its console shows on standard output as UTF-8, one line a row. Ends with the program's
// exit status.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <string>

HANDLE open_console(const wchar_t* name) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inheritable, OPEN_EXISTING, 0, nullptr);
}

int main() {
  // Our arguments as given, not as the ANSI code page spells them.
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  int first = 1;
  const bool console_streams = argc > 1 && std::wstring(argv[1]) == L"--console-streams";
  if (console_streams) ++first;
  if (argc <= first) return 125;
  std::wstring line = L"\"" + std::wstring(argv[first]) + L"\"";
  for (int i = first + 1; i < argc; ++i) line += L" " + std::wstring(argv[i]);
  // No standard stream at all, as Windows starts a graphical program from a prompt (Wine would
  // otherwise hand ours on); or the console's, as a prompt hands them to a console program.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  if (console_streams) {
    startup.hStdInput = open_console(L"CONIN$");
    startup.hStdOutput = open_console(L"CONOUT$");
    startup.hStdError = open_console(L"CONOUT$");
  }
  PROCESS_INFORMATION created{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, console_streams ? TRUE : FALSE, 0,
                        nullptr, nullptr, &startup, &created)) {
    return 126;
  }
  ::WaitForSingleObject(created.hProcess, 60000);
  DWORD status = 127;
  ::GetExitCodeProcess(created.hProcess, &status);
  ::CloseHandle(created.hThread);
  ::CloseHandle(created.hProcess);

  // Our standard output is a file; the console's screen is read through CONOUT$.
  const HANDLE screen =
      ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (screen == INVALID_HANDLE_VALUE || !::GetConsoleScreenBufferInfo(screen, &info)) return 124;
  for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
    std::wstring text(static_cast<std::size_t>(info.dwSize.X), L' ');
    DWORD read = 0;
    ::ReadConsoleOutputCharacterW(screen, text.data(), static_cast<DWORD>(text.size()),
                                  COORD{0, row}, &read);
    text.resize(read);
    text.erase(text.find_last_not_of(L' ') + 1);
    std::string utf8(text.size() * 3, '\0');
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(),
                              static_cast<int>(utf8.size()), nullptr, nullptr);
    utf8.resize(static_cast<std::size_t>(size > 0 ? size : 0));
    std::printf("%s\n", utf8.c_str());
  }
  return static_cast<int>(status);
}
