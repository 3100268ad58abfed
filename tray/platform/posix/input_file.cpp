/*
 * Opens, reads and closes files through POSIX descriptors, repeating an open or read that a signal
 * interrupted. An InputFile owns its descriptor until close swaps it for kNoHandle.
 */
#include "tray/platform/input_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vellumar::tray::platform {

SystemResult<InputFile> InputFile::open(const std::filesystem::path& path) {
  int descriptor = -1;
  do {
    descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return last_system_error();
  return InputFile(descriptor);
}

void InputFile::close() noexcept {
  // The handle is emptied as it is closed, so a second call cannot close a reused descriptor
  // number.
  if (handle_ != kNoHandle) ::close(static_cast<int>(std::exchange(handle_, kNoHandle)));
}

SystemResult<std::string> InputFile::read(std::size_t limit) {
  std::string bytes(limit, '\0');
  std::size_t filled = 0;
  while (filled < limit) {
    // One read may return less than asked: with a limit of 10 and a 4-byte file, filled reaches 4,
    // the next read gives 0 and the text shrinks to 4 bytes.
    const ssize_t got = ::read(static_cast<int>(handle_), bytes.data() + filled, limit - filled);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return last_system_error();
    }
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

bool is_not_found(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory;
}

}  // namespace vellumar::tray::platform
