/*
 * Starts the tray's services, runs the event loop on the calling thread and takes everything down
 * again. run_desktop settles the options and the program path; run_desktop_with then starts the
 * dashboard before the status thread, so a port that cannot be bound ends the run before any
 * probe. One DesktopShared object links the dashboard, the status thread and the menu handler. The
 * services sit in an optional, so run_loop can release them from inside the loop.
 */
#include "tray/app/runner.hpp"

#include "tray/dashboard/server.hpp"
#include "tray/desktop/cli.hpp"
#include "tray/desktop/locate_cli.hpp"
#include "tray/desktop/shared.hpp"
#include "tray/desktop/status_worker.hpp"
#include "tray/desktop/tray_handler.hpp"
#include "tray/platform/thread_name.hpp"
#include "tray/platform/tray_host.hpp"
#include "tray/settings/dashboard_options.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

namespace vellumar::tray::app {

namespace {

// The background services; releasing them stops and joins the status worker first, then shuts
// the dashboard down (members go in reverse order).
struct StatusWorker {
  StatusWorker(desktop::CliPaths cli_paths, dashboard::DashboardServer server,
               std::shared_ptr<desktop::DesktopShared> desktop_shared,
               std::optional<std::jthread> thread)
      : paths(std::move(cli_paths)),
        dashboard(std::move(server)),
        shared(std::move(desktop_shared)),
        status_thread(std::move(thread)) {}
  // With copying deleted and no move declared, the object can only be built in place, and the
  // thread is stopped exactly once.
  StatusWorker(const StatusWorker&) = delete;
  StatusWorker& operator=(const StatusWorker&) = delete;
  ~StatusWorker() { desktop::stop_status_worker(status_thread); }

  desktop::CliPaths paths;
  dashboard::DashboardServer dashboard;
  std::shared_ptr<desktop::DesktopShared> shared;
  std::optional<std::jthread> status_thread;
};

// Unregisters the menu-event forwarder on every way out.
class ForwarderRegistration {
 public:
  explicit ForwarderRegistration(const platform::EventLoop& loop) {
    // The handler keeps its own proxy, not a reference to the loop.
    platform::set_menu_event_handler([proxy = loop.proxy()](platform::MenuItemId item) {
      desktop::forward_tray_event(proxy, item);
    });
  }
  ForwarderRegistration(const ForwarderRegistration&) = delete;
  ForwarderRegistration& operator=(const ForwarderRegistration&) = delete;
  ~ForwarderRegistration() { platform::set_menu_event_handler({}); }
};

// The daemon outlives the tray: a detached thread waits for it so it leaves no zombie. Without a
// thread it is let go unreaped, never ended.
void hand_to_reaper(platform::ChildProcess daemon) {
  auto held = std::make_unique<platform::ChildProcess>(std::move(daemon));
  platform::ChildProcess* child = held.get();
  try {
    // The thread gets a bare pointer, so if it cannot start, `held` still owns the handle and the
    // catch block decides its fate. A handle moved into the lambda would be destroyed with it.
    // Once started, the thread may delete the object before release() runs; release() only clears
    // the pointer and never touches the object.
    std::thread([child] {
      const std::unique_ptr<platform::ChildProcess> owned(child);
      desktop::reap_child(std::move(*owned));
    }).detach();
    (void)held.release();  // owned by the thread now
  } catch (const std::system_error&) {
    // Releasing the handle would end the daemon; leaking it lets the daemon run on.
    (void)held.release();
  }
}

core::Result<settings::DashboardOptions> dashboard_options(const DesktopArgs& args,
                                                           const settings::LoadedSettings& loaded) {
  std::optional<bool> open_override;
  // no_open wins when both flags are set. With neither, the override stays empty and
  // apply_env_overrides decides.
  if (args.no_open) {
    open_override = false;
  } else if (args.open) {
    open_override = true;
  }
  return settings::apply_env_overrides(loaded.settings, args.port, open_override);
}

// `worker` is released by the caller after the loop, or here when the user's session ends.
core::Result<void> run_loop(std::optional<StatusWorker>& worker, bool open_browser) {
  auto loop = platform::EventLoop::create();
  if (!loop) return desktop::system_error(loop.error());
  // Declared after the loop, so an early return unregisters the handler while the loop still
  // exists.
  std::optional<ForwarderRegistration> forwarder(std::in_place, loop.value());

  auto menu = desktop::build_tray_menu();
  if (!menu) return menu.error();
  desktop::TrayHandlerState state(
      std::move(menu).value(), open_browser,
      desktop::TrayServices{.launch_url = worker->dashboard.launch_url(),
                            .paths = worker->paths,
                            .shared = worker->shared});
  // Runs twice when the session ends: in the callback and again after run() returns. Each step
  // must therefore tolerate a repeat.
  const auto leave_the_desktop = [&] {
    state.remove_icon();
    forwarder.reset();
    if (std::optional<platform::ChildProcess> daemon = state.take_daemon()) {
      hand_to_reaper(std::move(*daemon));
    }
  };
  auto ran = loop.value().run(
      [&state](const platform::TrayEvent& event, platform::LoopControl& control) {
        desktop::tray_event_handler(state, event, control);
      },
      [&] {
        leave_the_desktop();
        // `worker` is empty from here on, so nothing after the loop may dereference it.
        worker.reset();
      });

  leave_the_desktop();
  // An error recorded by the handler takes precedence over one from the loop itself.
  if (state.error()) return *state.error();
  if (!ran) return desktop::system_error(ran.error());
  return core::success();
}

}  // namespace

core::Result<void> run_desktop(const std::filesystem::path& home, const DesktopArgs& args,
                               const settings::LoadedSettings& loaded) {
  auto options = dashboard_options(args, loaded);
  if (!options) return options.error();
  auto program = desktop::locate_cli();
  if (!program) return program.error();
  return run_desktop_with(program.value(), home, options.value(), loaded);
}

core::Result<void> run_desktop_with(const std::filesystem::path& cli_program,
                                    const std::filesystem::path& home,
                                    const settings::DashboardOptions& options,
                                    const settings::LoadedSettings& loaded) {
  // Without a settings file `config` stays empty, and the children get no --config.
  desktop::CliPaths paths{.program = cli_program,
                          .home = home,
                          .config = loaded.from_file ? std::optional(loaded.path) : std::nullopt};

  auto shared = std::make_shared<desktop::DesktopShared>();
  auto dashboard = dashboard::start_dashboard(options.port, shared);
  if (!dashboard) return dashboard.error();
  // The hook copies `paths`, which is moved away below. It must not capture `shared`, which would
  // then keep itself alive.
  shared->install_card_hook(
      [paths](const nlohmann::json& request) { return desktop::card_rpc(paths, request); });

  std::optional<std::jthread> status_thread;
  try {
    // The thread owns its copies of the paths and the shared pointer, so the moves below cannot
    // affect it.
    status_thread.emplace([state = desktop::StatusWorkerState{.paths = paths, .shared = shared}](
                              std::stop_token stop) mutable {
      // At 14 characters the name fits the 15 that Linux keeps.
      platform::name_current_thread("desktop-status");
      desktop::status_worker_loop(std::move(stop), std::move(state));
    });
  } catch (const std::system_error& error) {
    return desktop::system_error(error.code());  // the dashboard shuts down on the way out
  }
  std::optional<StatusWorker> worker;
  worker.emplace(std::move(paths), std::move(dashboard).value(), std::move(shared),
                 std::move(status_thread));
  return run_loop(worker, options.open_browser);
}

}  // namespace vellumar::tray::app
