/*
 * Runs the built relay as a child process and judges it from outside, by its exit status, its two
 * output streams and real HTTP requests. Runs that should end are waited for; runs that should
 * serve are watched for the ready line on standard error before a client connects. Failed starts
 * come in two kinds: the parser's own exit codes for bad arguments, and status 1 with an "Error: "
 * line when the address cannot be bound. The report format is also checked directly, without a
 * process.
 */
#include "net/testing/http1_client.hpp"
#include "relay/error_report.hpp"
#include "tests/support/case_name.hpp"
#include "tests/support/child_process.hpp"

#include <gtest/gtest.h>
#include <CLI/CLI.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace vellumar::relay::testing {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::tcp;
using test_support::ChildProcess;

const std::string kProgram = VELLUMAR_RELAY_BINARY;
const std::string kReadyLine = "vellumar relay ready; no asset persistence or payload logging\n";

// A port that was free a moment ago.
unsigned short free_port(const tcp::endpoint& where) {
  boost::asio::io_context io;
  // Callers pass port 0, so the system picks the number. The probe closes on return, which leaves
  // the port for the relay to bind.
  tcp::acceptor probe(io, where);
  return probe.local_endpoint().port();
}

// Tries a real bind and listen, so a missing address family and a port in use both give false. The
// probe is closed again before the caller starts a relay there.
bool can_listen(const tcp::endpoint& where) {
  try {
    boost::asio::io_context io;
    tcp::acceptor probe(io, where);
    return true;
  } catch (const boost::system::system_error&) {
    return false;
  }
}

TEST(ErrorReport, ListsCausesUnderCausedBy) {
  EXPECT_EQ(format_error_report({"Address already in use", {}}), "Error: Address already in use\n");
  // Causes keep their order, one to a line and indented by four spaces. With an empty list, as
  // above, the heading and its blank line are left out too.
  EXPECT_EQ(format_error_report({"serving failed", {"accept failed", "Too many open files"}}),
            "Error: serving failed\n\nCaused by:\n    accept failed\n    Too many open files\n");
}

TEST(CommandLine, VersionPrintsNameAndVersion) {
  ChildProcess relay({.program = kProgram, .arguments = {"--version"}});
  EXPECT_EQ(relay.wait_exit(), 0);
  // The version macro has to be a string literal, since it is joined to its neighbours at compile
  // time.
  EXPECT_EQ(relay.out(), "vellumar-relay " VELLUMAR_RELAY_VERSION "\n");
  EXPECT_EQ(relay.err().find("ready"), std::string::npos);
}

TEST(CommandLine, HelpStartsWithTheAboutText) {
  ChildProcess relay({.program = kProgram, .arguments = {"--help"}});
  EXPECT_EQ(relay.wait_exit(), 0);
  EXPECT_EQ(relay.out().substr(0, relay.out().find('\n')),
            "Memory-only encrypted packet relay. Terminate TLS at a reverse proxy.");
  EXPECT_NE(relay.out().find("--listen"), std::string::npos);
}

struct UsageCase {
  std::string name;
  std::vector<std::string> args;
  CLI::ExitCodes status;
};

class UsageErrors : public ::testing::TestWithParam<UsageCase> {};

// The parser refuses these before anything is bound.
TEST_P(UsageErrors, AreRefusedByTheParser) {
  ChildProcess relay({.program = kProgram, .arguments = GetParam().args});
  EXPECT_EQ(relay.wait_exit(), static_cast<int>(GetParam().status));
  EXPECT_FALSE(relay.err().empty());
  EXPECT_EQ(relay.err().find("ready"), std::string::npos);
  // The "Error: " prefix belongs to the relay's own report, so its absence shows that the parser
  // wrote the message.
  EXPECT_EQ(relay.err().find("Error: "), std::string::npos);
}

// A value that --listen cannot convert gives ConversionError, while a word that no option claims
// gives ExtrasError. "::1:8787" reads as an IPv6 address in its own right, which is why the
// brackets are required.
INSTANTIATE_TEST_SUITE_P(Cases, UsageErrors,
                         ::testing::Values(UsageCase{.name = "HostName",
                                                     .args = {"--listen", "localhost:8787"},
                                                     .status = CLI::ExitCodes::ConversionError},
                                           UsageCase{.name = "NoPort",
                                                     .args = {"--listen", "127.0.0.1"},
                                                     .status = CLI::ExitCodes::ConversionError},
                                           UsageCase{.name = "PortTooLarge",
                                                     .args = {"--listen", "127.0.0.1:65536"},
                                                     .status = CLI::ExitCodes::ConversionError},
                                           UsageCase{.name = "V6WithoutBrackets",
                                                     .args = {"--listen", "::1:8787"},
                                                     .status = CLI::ExitCodes::ConversionError},
                                           UsageCase{.name = "V6WithoutPort",
                                                     .args = {"--listen", "[::1]"},
                                                     .status = CLI::ExitCodes::ConversionError},
                                           UsageCase{.name = "UnknownOption",
                                                     .args = {"--verbose"},
                                                     .status = CLI::ExitCodes::ExtrasError},
                                           UsageCase{.name = "Positional",
                                                     .args = {"127.0.0.1:8787"},
                                                     .status = CLI::ExitCodes::ExtrasError}),
                         test_support::case_name);

TEST(CommandLine, PortInUseEndsWithAnErrorAndNoReadyLine) {
  boost::asio::io_context io;
  // Stays open until the test ends, so the relay is sure to meet a taken port.
  tcp::acceptor taken(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  const std::string address = "127.0.0.1:" + std::to_string(taken.local_endpoint().port());
  ChildProcess relay({.program = kProgram, .arguments = {"--listen", address}});
  EXPECT_EQ(relay.wait_exit(), 1);
  // The system's own text, which differs between systems.
  const auto in_use = boost::asio::error::make_error_code(boost::asio::error::address_in_use);
  // Comparing the whole stream also rules out a ready line and a "Caused by" part.
  EXPECT_EQ(relay.err(), "Error: " + in_use.message() + "\n");
  EXPECT_TRUE(relay.out().empty());
}

TEST(CommandLine, AddressNotOfThisMachineEndsWithAnError) {
  ChildProcess relay({.program = kProgram, .arguments = {"--listen", "192.0.2.1:9000"}});
  EXPECT_EQ(relay.wait_exit(), 1);
  // Only the start is compared, as the rest is the system's wording; rfind from position 0 matches
  // nowhere but at the front.
  EXPECT_EQ(relay.err().rfind("Error: ", 0), 0u) << relay.err();
  EXPECT_EQ(relay.err().find("ready"), std::string::npos);
}

struct ListenCase {
  std::string name;
  std::string host;
  // The form for the command line: IPv6 needs brackets there, while make_address takes the bare
  // `host`.
  std::string written;
};

class Listening : public ::testing::TestWithParam<ListenCase> {};

// The ready line comes once the address is bound, and then the relay serves.
TEST_P(Listening, WritesTheReadyLineAndServes) {
  const auto address = boost::asio::ip::make_address(GetParam().host);
  // A machine without IPv6 skips that case instead of failing it.
  if (!can_listen(tcp::endpoint(address, 0))) GTEST_SKIP() << "no " << GetParam().host;
  const unsigned short port = free_port(tcp::endpoint(address, 0));
  ChildProcess relay({.program = kProgram,
                      .arguments = {"--listen", GetParam().written + ":" + std::to_string(port)}});
  ASSERT_TRUE(relay.wait_for_stderr(kReadyLine)) << relay.err();
  // Nothing else may stand on standard error beside the ready line.
  EXPECT_EQ(relay.err(), kReadyLine);
  net::testing::Http1Client client(tcp::endpoint(address, port));
  EXPECT_EQ(client.get("/health").body, "ok");
}

INSTANTIATE_TEST_SUITE_P(
    Families, Listening,
    ::testing::Values(ListenCase{.name = "V4", .host = "127.0.0.1", .written = "127.0.0.1"},
                      ListenCase{.name = "V6", .host = "::1", .written = "[::1]"}),
    test_support::case_name);

TEST(CommandLine, WithoutArgumentsListensOn127001Port8787) {
  const tcp::endpoint standard(boost::asio::ip::make_address("127.0.0.1"), 8787);
  // The default port is fixed, so free_port is no help here: if another program holds 8787, the
  // test can only be skipped.
  if (!can_listen(standard)) GTEST_SKIP() << "127.0.0.1:8787 is in use here";
  ChildProcess relay({.program = kProgram});
  ASSERT_TRUE(relay.wait_for_stderr(kReadyLine)) << relay.err();
  net::testing::Http1Client client(standard);
  EXPECT_EQ(client.get("/health").status, 200u);
}

}  // namespace
}  // namespace vellumar::relay::testing
