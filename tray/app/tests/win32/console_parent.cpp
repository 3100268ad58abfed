// A console program, as a prompt would be: starts the program named by its arguments without
// any standard stream, waits for it, then writes what its console shows on standard output, one
// line a row. Ends with the program's exit status.
#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 125;
  std::string command = std::string("\"") + argv[1] + "\"";
  for (int i = 2; i < argc; ++i) command += std::string(" ") + argv[i];
  const std::wstring wide(command.begin(), command.end());
  std::wstring line = wide;
  // No standard stream at all, as Windows starts a graphical program from a prompt (Wine would
  // otherwise hand ours on).
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  PROCESS_INFORMATION created{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &created)) {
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
    std::printf("%ls\n", text.c_str());
  }
  return static_cast<int>(status);
}
