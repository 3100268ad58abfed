#pragma once

namespace vellumar::tray::app {

// The tray program: language, command line, settings, data home, then the runner. Returns the
// exit status: 0 after the user quit, 1 after an error (one line on standard error), 2 after a
// usage error.
int tray_main(int argc, char** argv);

}  // namespace vellumar::tray::app
