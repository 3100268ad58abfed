#pragma once

// A file read from the start, for the small files the tray reads whole.

#include "tray/platform/native_handle.hpp"
#include "tray/platform/system_result.hpp"

#include <cstddef>
#include <filesystem>
#include <string>

namespace vellumar::tray::platform {

// A file opened for reading; closed when destroyed.
class InputFile {
 public:
  static SystemResult<InputFile> open(const std::filesystem::path& path);

  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // The next bytes, at most `limit` of them; fewer only at the end of the file. Asks the system
  // for no more than `limit` bytes, so a file far larger than the limit costs no more to refuse.
  SystemResult<std::string> read(std::size_t limit);

 private:
  explicit InputFile(NativeHandle handle) : handle_(handle) {}
  void close() noexcept;

  NativeHandle handle_ = kNoHandle;
};

// Whether an error of opening a file says that the file, or a folder on its way, does not exist.
bool is_not_found(const std::error_code& error);

}  // namespace vellumar::tray::platform
