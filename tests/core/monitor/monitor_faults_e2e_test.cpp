// The real quorvane-monitor binary against failing outside services: what the user sees of each failure.
#include "core/monitor/monitor_e2e_fixture.h"

namespace qv::test {
namespace {

// A channel that refuses the alert is logged once, with its name, type and the service's answer, and the
// secret in its address stays hidden; the channel that accepts it still gets it.
TEST_F(MonitorE2ETest, RefusedDeliveryIsLoggedPerChannelWithoutSecrets) {
  write_config({{"webhooks",
                 Json::array({Json{{"type", "custom"}, {"name", "private topic"}, {"url", chat_.url("/topic-SECRET")}},
                              Json{{"type", "discord"}, {"name", "team"}, {"url", chat_.url("/api/webhooks/7/TOKSECRET")}},
                              Json{{"type", "custom"}, {"name", "fake"}, {"url", chat_.url("/hook")}}})}});
  ChatReply refused;
  refused.status = 403;
  refused.body = "topic is read-only";
  chat_.reply("/topic-SECRET", refused);
  ChatReply unknown;
  unknown.status = 404;
  unknown.body = R"({"message": "Unknown Webhook", "code": 10015})";
  unknown.content_type = "application/json";
  chat_.reply("/api/webhooks/7/TOKSECRET", unknown);
  add_holding(stock("005930", "삼성전자", "KS", 10, 50000), 60000);
  quote("005930.KS", {55500, 55000}, "2024-01-15 10:00:00");
  RunResult r = once("2024-01-15 10:00:00");
  EXPECT_EQ(received().size(), 1u);
  const std::string all = r.out + r.err;
  EXPECT_TRUE(contains(all, "전송 실패: private topic (custom) | HTTP 403: topic is read-only\n")) << all;
  EXPECT_TRUE(contains(all, "전송 실패: team (discord) | HTTP 404: {\"message\": \"Unknown Webhook\"")) << all;
  EXPECT_FALSE(contains(all, "SECRET")) << all;
  size_t lines = 0;
  for (size_t pos = 0; (pos = all.find("전송 실패: ", pos)) != std::string::npos; ++pos) ++lines;
  EXPECT_EQ(lines, 2u) << all;  // one alert, two refusing channels
}

}  // namespace
}  // namespace qv::test
