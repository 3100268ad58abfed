/*
 * Passes the command line to tray_main, whose result becomes the exit code.
 */
#include "tray/app/tray_main.hpp"

int main(int argc, char** argv) {
  return vellumar::tray::app::tray_main(argc, argv);
}
