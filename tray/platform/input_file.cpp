// The parts of input files that are the same on every system.

#include "tray/platform/input_file.hpp"

#include <utility>

namespace vellumar::tray::platform {

InputFile::InputFile(InputFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

InputFile::~InputFile() {
  close();
}

}  // namespace vellumar::tray::platform
