#include "tray/desktop/cli.hpp"

#include "json/json_text.hpp"
#include "tray/platform/native_text.hpp"

#include <utility>

namespace vellumar::tray::desktop {

using core::Error;
using core::Result;

Error system_error(const std::error_code& code) {
  return Error(code.message());
}

platform::Command cli_command(const std::filesystem::path& program,
                              const std::filesystem::path& home,
                              const std::optional<std::filesystem::path>& config,
                              std::string_view subcommand) {
  platform::Command command;
  command.program = program;
  if (config) {
    command.arguments.emplace_back("--config");
    command.arguments.push_back(platform::path_to_utf8(*config));
  }
  command.arguments.emplace_back("--home");
  command.arguments.push_back(platform::path_to_utf8(home));
  command.arguments.emplace_back(subcommand);
  return command;
}

Result<platform::ChildProcess> start_daemon(const CliPaths& paths) {
  // The daemon outlives the tray: it runs in the data home and out of any job the tray is in.
  platform::Command command = cli_command(paths.program, paths.home, paths.config, "daemon");
  command.directory = paths.home;
  command.leave_job = true;
  auto child = platform::start_hidden(command);
  if (!child) return Error("Could not start Vellumar daemon", system_error(child.error()));
  return std::move(child).value();
}

Result<nlohmann::json> card_rpc(const CliPaths& paths, const nlohmann::json& request) {
  platform::Command command =
      cli_command(paths.program, paths.home, paths.config, "desktop-card-rpc");
  command.input = platform::StdStream::pipe;
  command.output = platform::StdStream::pipe;
  auto started = platform::start_hidden(command);
  if (!started) return system_error(started.error());
  platform::ChildProcess child = std::move(started).value();

  std::optional<platform::Pipe> input = child.take_input();
  if (!input) return Error("card editor input unavailable");
  std::optional<platform::Pipe> output = child.take_output();
  if (!output) return Error("card editor output unavailable");

  // Objects of a parsed value keep their members sorted by name, so the compact text is sorted.
  std::string encoded;
  try {
    encoded = request.dump();
  } catch (const nlohmann::json::exception& error) {
    return Error(error.what());
  }

  // The answer is read while the request is still being written: a child that starts answering
  // before it has read a large request must not block on a full pipe while we block on its input.
  // Read until the child itself has ended, not until every process it started has let go of its
  // output: one left holding it must not hold the call, nor the dashboard's stop that waits for it.
  platform::ReadLimits until_the_child_ends;
  until_the_child_ends.writer_ended = [&child] {
    auto ended = child.try_wait();
    return !ended || ended.value().has_value();
  };
  auto answer = platform::write_all_and_read_to_end(std::move(*input), encoded, *output,
                                                    until_the_child_ends);
  if (!answer) return system_error(answer.error());
  auto status = child.wait();
  if (!status) return system_error(status.error());
  if (status.value() != 0) return Error("Card operation denied or unavailable");

  return cli_result(answer.value());
}

Result<nlohmann::json> cli_result(std::string_view output) {
  // Strict: no byte order mark, and no nesting too deep to be written again safely.
  nlohmann::json parsed = json_text::parse_json_text(output);
  if (parsed.is_discarded()) return Error("the program's answer is not one JSON text");
  if (!parsed.is_object()) return nlohmann::json(nullptr);
  const auto result = parsed.find("result");
  if (result == parsed.end()) return nlohmann::json(nullptr);
  return std::move(*result);
}

ProbeChild::~ProbeChild() {
  if (!child_) return;
  (void)child_->terminate();
  (void)child_->wait();
}

platform::ChildProcess ProbeChild::take() {
  platform::ChildProcess child = std::move(*child_);
  child_.reset();
  return child;
}

void reap_child(platform::ChildProcess child) {
  (void)child.wait();
}

}  // namespace vellumar::tray::desktop
