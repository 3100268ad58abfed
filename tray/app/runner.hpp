#pragma once

// The tray after start-up: dashboard, status worker, icon and menu, the event loop on the main
// thread until the user quits, then everything taken down in order.

#include "tray/app/args.hpp"
#include "tray/core/error.hpp"
#include "tray/settings/dashboard_options.hpp"
#include "tray/settings/loader.hpp"

#include <filesystem>

namespace vellumar::tray::app {

// `home` is the canonical data home. Must run on the process's main thread. Returns once the user
// has quit (or the system asked the tray to end), or with the error that stopped it.
core::Result<void> run_desktop(const std::filesystem::path& home, const DesktopArgs& args,
                               const settings::LoadedSettings& loaded);

// The same from the point where the dashboard options are settled and the store's program is
// located.
core::Result<void> run_desktop_with(const std::filesystem::path& cli_program,
                                    const std::filesystem::path& home,
                                    const settings::DashboardOptions& options,
                                    const settings::LoadedSettings& loaded);

}  // namespace vellumar::tray::app
