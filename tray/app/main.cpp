#include "tray/app/tray_main.hpp"

int main(int argc, char** argv) {
  return vellumar::tray::tray_main(argc, argv);
}
