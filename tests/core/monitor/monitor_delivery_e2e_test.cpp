// The delivery log of the alert history, on the real monitor against the loopback chat fake.
#include "core/monitor/monitor_e2e_fixture.h"

namespace qv::test {
namespace {

class MonitorDeliveryE2ETest : public MonitorE2ETest {
 protected:
  // A trailing-stop trigger for one holding at 10:00 (line 55,800, price 55,000).
  void trigger_setup(const Json& webhooks) {
    write_config({{"webhooks", webhooks}});
    add_holding(stock("005930", "삼성전자", "KS", 10, 50000), 60000);
    quote("005930.KS", {55500, 55000}, "2024-01-15 10:00:00");
  }

  std::vector<AlertEvent> db_alerts() {
    DB db = DB::open_file(dir_.path() / "portfolios" / "default" / "quorvane.db");
    return db.list_alerts(10);
  }
};

TEST_F(MonitorDeliveryE2ETest, FailedChannelIsRecordedBesideTheOneThatAccepted) {
  ChatReply refused;
  refused.status = 404;
  refused.body = "{\"message\": \"Unknown Webhook\"}";
  chat_.reply("/bad", refused);
  trigger_setup(Json::array({
      Json{{"type", "discord"}, {"name", "broken discord"}, {"url", chat_.url("/bad?token=SECRET")}},
      Json{{"type", "custom"}, {"name", "good"}, {"url", chat_.url("/hook")}},
      Json{{"type", "slack"}, {"name", "switched off"}, {"url", chat_.url("/off")}, {"enabled", false}},
  }));
  once("2024-01-15 10:00:00");
  ASSERT_EQ(received().size(), 1u);

  const Json hist = file_json("alert_history.json");
  ASSERT_EQ(hist.size(), 1u);
  EXPECT_FALSE(hist[0].contains("undelivered"));
  const Json& log = hist[0]["deliveries"];
  ASSERT_EQ(log.size(), 2u) << log.dump();  // the disabled channel is not tried
  EXPECT_EQ(log[0]["name"], "broken discord");
  EXPECT_EQ(log[0]["type"], "discord");
  EXPECT_EQ(log[0]["ok"], false);
  const std::string error = log[0]["error"].get<std::string>();
  EXPECT_TRUE(contains(error, "HTTP 404")) << error;
  EXPECT_FALSE(contains(error, "SECRET")) << error;
  EXPECT_EQ(log[1], (Json{{"name", "good"}, {"type", "custom"}, {"ok", true}}));

  const auto rows = db_alerts();
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_TRUE(rows[0].deliveries);
  ASSERT_EQ(rows[0].deliveries->size(), 2u);
  EXPECT_FALSE((*rows[0].deliveries)[0].ok);
  EXPECT_TRUE((*rows[0].deliveries)[1].ok);
  EXPECT_TRUE(rows[0].any_failed());
  EXPECT_FALSE(rows[0].undelivered());
  // Delivered through one channel, so the holding is handled as before.
  EXPECT_FALSE(load_positions()[0].active);
}

TEST_F(MonitorDeliveryE2ETest, AlertNoChannelAcceptedIsRecordedOnceADayAsUndelivered) {
  ChatReply down;
  down.status = 500;
  down.body = "down";
  chat_.reply("/hook", down);
  trigger_setup(Json::array({Json{{"type", "custom"}, {"name", "fake"}, {"url", chat_.url("/hook")}}}));
  once("2024-01-15 10:00:00");
  once("2024-01-15 10:05:00");  // tried again, still refused
  EXPECT_EQ(chat_.requests_to("/hook").size(), 2u);

  const Json hist = file_json("alert_history.json");
  ASSERT_EQ(hist.size(), 1u) << hist.dump();
  EXPECT_EQ(hist[0]["type"], "매도알림");
  EXPECT_EQ(hist[0]["undelivered"], true);
  EXPECT_EQ(hist[0]["deliveries"][0]["ok"], false);
  EXPECT_TRUE(contains(hist[0]["deliveries"][0]["error"].get<std::string>(), "HTTP 500"));
  const auto rows = db_alerts();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].undelivered());
  // Nothing went out, so nothing that depends on delivery moved.
  EXPECT_TRUE(load_positions()[0].active);

  // Once the channel takes it, the delivered entry follows the undelivered one.
  chat_.reply("/hook", ChatReply{});
  once("2024-01-15 10:10:00");
  const Json after = file_json("alert_history.json");
  ASSERT_EQ(after.size(), 2u);
  EXPECT_FALSE(after[1].contains("undelivered"));
  EXPECT_EQ(after[1]["deliveries"][0]["ok"], true);
}

}  // namespace
}  // namespace qv::test
