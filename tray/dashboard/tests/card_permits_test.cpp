// Card calls whose callers went away run on, but only so many: past the bound a new call is
// refused as a fifth concurrent one is, until some of them have ended.
#include "tray/dashboard/card_permits.hpp"

#include "tests/support/eventually.hpp"
#include "tray/dashboard/tests/dashboard_fixture.hpp"

#include "net/testing/http1_client.hpp"
#include "net/testing/http2_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

namespace vellumar::tray::dashboard {
namespace {

using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return test_support::eventually(done, limit, 10ms);
}

class AbandonedCalls : public DashboardBothProtocols {
 protected:
  void SetUp() override {
    DashboardBothProtocols::SetUp();
    install_standin_hook();
    standin_answers(R"({"result":"done"})", 0, /*hold=*/true);
  }
  void TearDown() override {
    release_all();
    DashboardBothProtocols::TearDown();
  }

  std::size_t children() const { return calls().size(); }

  // Sends a card request and goes away once its child has started. A request may find every
  // permit taken for a moment, until the server has noticed an earlier caller's hang-up; it is
  // sent again then.
  bool abandon_one() {
    const std::size_t before = children();
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (GetParam() == Protocol::http1) {
        net::testing::Http1Client client(endpoint());
        client.send_raw("POST /api/cards HTTP/1.1\r\nHost: " + host() +
                        "\r\nAuthorization: " + authorization() +
                        "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
        if (eventually([&] { return children() > before; }, 1s)) {
          client.reset();
          return true;
        }
      } else {
        {
          net::testing::Http2Client client(endpoint(), 1s);
          try {
            (void)client.request(card_request("{}"), host());  // refused
          } catch (const std::runtime_error&) {
            // Not answered: admitted, and now abandoned.
          }
        }
        if (eventually([&] { return children() > before; }, 1s)) return true;
      }
    }
    return false;
  }

  // Whether a card request is answered at once with 429; one that is admitted waits for its
  // held child and is not answered.
  bool refused() const {
    try {
      if (GetParam() == Protocol::http1) {
        return net::testing::Http1Client(endpoint(), 2s).request(card_request("{}")).status == 429U;
      }
      return net::testing::Http2Client(endpoint(), 2s).request(card_request("{}"), host()).status ==
             429U;
    } catch (const std::runtime_error&) {
      return false;
    }
  }
};

TEST_P(AbandonedCalls, AreBoundedAndRefuseNewCallsUntilSomeHaveEnded) {
  for (int i = 0; i < CardPermits::kRunning; ++i) {
    ASSERT_TRUE(abandon_one()) << "call " << i << " was never admitted";
  }
  // Their permits are back (the last ones as soon as the server notices), but their children
  // still run: no new call starts.
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(refused()) << "request " << i << " was admitted";
  EXPECT_EQ(children(), static_cast<std::size_t>(CardPermits::kRunning));

  standin_answers(R"({"result":"done"})");
  release_all();
  EXPECT_TRUE(eventually(
      [&] {
        const ClientResponse answer = send(card_request("{}"));
        return answer.status == 200U && answer.body == R"("done")";
      },
      20s));
}

INSTANTIATE_TEST_SUITE_P(Both, AbandonedCalls, ::testing::Values(Protocol::http1, Protocol::http2),
                         ::testing::PrintToStringParamName());

}  // namespace
}  // namespace vellumar::tray::dashboard
