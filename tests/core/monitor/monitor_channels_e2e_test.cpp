// The ntfy and email channels on the real monitor against the loopback chat and SMTP fakes.
#include "core/monitor/monitor_e2e_fixture.h"
#include "core/net/mail.h"
#include "fakes/smtp_fake.h"

namespace qv::test {
namespace {

// Adds a mail server to the fixture's chat fake, so that a test can configure either kind of
// channel or both and compare what arrived with what the history recorded.
class MonitorChannelsE2ETest : public MonitorE2ETest {
 protected:
  // A trailing-stop trigger for one holding at 10:00 (line 55,800, price 55,000).
  void trigger_setup(const Json& webhooks) {
    // The given list replaces the fixture's default webhook. This goes first because write_config
    // also reloads the paths, before add_holding saves anything.
    write_config({{"webhooks", webhooks}});
    add_holding(stock("005930", "삼성전자", "KS", 10, 50000), 60000);
    // The bars are stamped 09:00 on consecutive days, so 55,500 belongs to 14 January and 55,000,
    // the price, to the 15th.
    quote("005930.KS", {55500, 55000}, "2024-01-15 10:00:00");
  }

  // The refusal test searches for this user, password and both recipients as literals, so a change
  // here must be made there too, or its search proves nothing.
  Json email(const std::string& name) const {
    return Json{{"type", "email"},
                {"name", name},
                {"url", smtp_.url()},
                {"smtp_user", "monitor-bot"},
                {"smtp_password", "Very-Secret-77"},
                {"mail_from", "Quorvane <bot@example.com>"},
                {"mail_to", "me@example.com, 김민수 <kim@example.com>"}};
  }

  // Without a newline, find gives npos and substr returns the whole text.
  static std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }

  SmtpFake smtp_;
};

TEST_F(MonitorChannelsE2ETest, NtfyTriggerArrivesAtHighPriorityWithTitleAndTags) {
  trigger_setup(
      Json::array({Json{{"type", "ntfy"}, {"name", "phone"}, {"url", chat_.url("/quorvane-topic")}}}));
  once("2024-01-15 10:00:00");

  const auto reqs = chat_.requests_to("/quorvane-topic");
  ASSERT_EQ(reqs.size(), 1u);
  const ChatRequest& r = reqs[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.header("Priority"), "high");
  EXPECT_EQ(r.header("Tags"), "rotating_light,trail_trigger");
  // The title holds non-ASCII text, so the header carries it encoded, while the body's first line
  // has the same title as plain UTF-8.
  EXPECT_EQ(r.header("Title"), mime_header_text("🚨 매도 알림 (Trailing Stop TRIGGER)", " "));
  EXPECT_EQ(first_line(r.body), "🚨 매도 알림 (Trailing Stop TRIGGER)");
  EXPECT_TRUE(contains(r.body, "삼성전자 (005930)")) << r.body;

  const Json hist = file_json("alert_history.json");
  ASSERT_EQ(hist.size(), 1u);
  EXPECT_EQ(hist[0]["message"], Json(r.body));
  // Comparing the whole array also shows that a successful delivery has no error member.
  EXPECT_EQ(hist[0]["deliveries"], Json::array({Json{{"name", "phone"}, {"type", "ntfy"}, {"ok", true}}}));
  // Delivered, so the holding is switched off as with any other channel.
  EXPECT_FALSE(load_positions()[0].active);
}

TEST_F(MonitorChannelsE2ETest, MailReachesTheSmtpServerWithSenderRecipientsSubjectAndBody) {
  trigger_setup(Json::array({email("메일")}));
  once("2024-01-15 10:00:00");

  const auto msgs = smtp_.messages();
  ASSERT_EQ(msgs.size(), 1u);
  const SmtpMessage& m = msgs[0];
  // The envelope takes the bare address; the display name appears only in the From header.
  EXPECT_EQ(m.mail_from, "bot@example.com");
  EXPECT_EQ(m.rcpt_to, (std::vector<std::string>{"me@example.com", "kim@example.com"}));
  EXPECT_EQ(m.header("From"), "\"Quorvane\" <bot@example.com>");
  EXPECT_EQ(m.header("To"), "me@example.com, " + mime_header_text("김민수") + " <kim@example.com>");
  EXPECT_EQ(m.header("Subject"), mime_header_text("🚨 매도 알림 (Trailing Stop TRIGGER)"));
  EXPECT_EQ(m.header("Content-Type"), "text/plain; charset=UTF-8");

  const Json hist = file_json("alert_history.json");
  ASSERT_EQ(hist.size(), 1u);
  const std::string message = hist[0]["message"].get<std::string>();
  std::string crlf;
  // Mail lines end in CRLF and the body ends with one more, so a message "a\nb" is expected as
  // "a\r\nb\r\n".
  for (char c : message) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(m.body(), crlf + "\r\n");
  EXPECT_EQ(hist[0]["deliveries"], Json::array({Json{{"name", "메일"}, {"type", "email"}, {"ok", true}}}));
}

TEST_F(MonitorChannelsE2ETest, RefusingMailServerIsRecordedAsFailedWithoutTheCredentials) {
  struct Case {
    const char* what;
    bool reject_auth;
    const char* reject_rcpt;
    const char* code;
  };
  // The server refuses at two stages: at log-in, and at the second of two recipients. In the
  // latter case the first recipient must get no mail either.
  for (const Case& c : {Case{"log-in refused", true, "", "535"},
                        Case{"recipient refused", false, "kim@example.com", "550"}}) {
    SCOPED_TRACE(c.what);
    SmtpFake server;
    server.reject_auth(c.reject_auth);
    if (*c.reject_rcpt) server.reject_rcpt(c.reject_rcpt);
    Json mail = email("메일");
    // email() fills in the fixture's own server, which would accept the mail.
    mail["url"] = server.url();
    std::error_code ec;
    // The second pass needs a clean start: an entry left from the first would make the history two
    // long. The chat fake is cleared for the same reason, as received() must count one pass.
    fs::remove_all(dir_.path() / "portfolios", ec);
    chat_.clear();
    trigger_setup(
        Json::array({mail, Json{{"type", "custom"}, {"name", "good"}, {"url", chat_.url("/hook")}}}));
    const RunResult run = once("2024-01-15 10:00:00");
    EXPECT_TRUE(server.messages().empty());
    // The refused mail comes first in the list, and the webhook after it must still be tried.
    EXPECT_EQ(received().size(), 1u);

    const Json hist = file_json("alert_history.json");
    ASSERT_EQ(hist.size(), 1u);
    const Json& log = hist[0]["deliveries"];
    ASSERT_EQ(log.size(), 2u) << log.dump();
    EXPECT_EQ(log[0]["type"], "email");
    EXPECT_EQ(log[0]["ok"], false);
    const std::string error = log[0]["error"].get<std::string>();
    EXPECT_TRUE(contains(error, c.code)) << error;
    EXPECT_EQ(log[1]["ok"], true);
    // Neither the entry, the database, nor any line the monitor printed holds the log-in.
    DB db = DB::open_file(dir_.path() / "portfolios" / "default" / "quorvane.db");
    const auto rows = db.list_alerts(10);
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_TRUE(rows[0].deliveries);
    EXPECT_FALSE((*rows[0].deliveries)[0].ok);
    // Also keeps the search below meaningful: output without the failure would hold no log-in in
    // any case.
    EXPECT_TRUE(contains(run.out + run.err, c.code)) << "the failure is logged";
    // The error is checked in the history file and in the database row, since each holds its own
    // copy. The recipients count as private too, including the one whose refusal is being
    // reported.
    for (const std::string& text : {error, (*rows[0].deliveries)[0].error, run.out + run.err, hist.dump()}) {
      for (const char* secret : {"Very-Secret-77", "monitor-bot", "kim@example.com", "me@example.com"})
        EXPECT_FALSE(contains(text, secret)) << secret << " in " << text;
    }
  }
}

}  // namespace
}  // namespace qv::test
