// The ntfy and email channels: their request and message building, and their delivery through the
// channel list against the loopback chat and SMTP fakes.
#include "core/alerts/ntfy.h"

#include <gtest/gtest.h>

#include "core/alerts/webhook.h"
#include "core/base/i18n.h"
#include "core/net/mail.h"
#include "core/storage/config.h"
#include "fakes/chat_fake.h"
#include "fakes/smtp_fake.h"

namespace qv {
namespace {

using test::ChatFake;
using test::ChatReply;

// Returns the first header whose name matches exactly, case included, or an empty string. A
// missing header and an empty one therefore look the same to the tests.
std::string header_of(const HttpHeaders& h, const std::string& name) {
  for (const auto& [k, v] : h)
    if (k == name) return v;
  return {};
}

// Only the two trigger situations get high priority. The second tag repeats the situation, so
// messages can be told apart by it; an empty situation is treated as default and tagged that way.
TEST(Ntfy, PriorityAndTagsPerSituation) {
  struct Case {
    std::string situation, priority, tags;
  };
  const std::vector<Case> cases = {
      {"trail_trigger", "high", "rotating_light,trail_trigger"},
      {"stop_trigger", "high", "octagonal_sign,stop_trigger"},
      {"trail_near", "default", "warning,trail_near"},
      {"stop_near", "default", "zap,stop_near"},
      {"crash", "default", "chart_with_downwards_trend,crash"},
      {"price_fail", "default", "x,price_fail"},
      {"take_profit", "default", "bulb,take_profit"},
      {"goal_reached", "default", "dart,goal_reached"},
      {"rebalance", "default", "repeat,rebalance"},
      {"split", "default", "scissors,split"},
      {"stale_quote", "default", "hourglass,stale_quote"},
      {"default", "default", "bar_chart,default"},
      {"", "default", "bar_chart,default"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.situation);
    EXPECT_EQ(ntfy_priority(c.situation), c.priority);
    EXPECT_EQ(ntfy_tags(c.situation), c.tags);
  }
}

// The title skips empty lines at the start, and plain ASCII goes out as it is. Other text is sent
// as MIME encoded words. Since these have a limited length, a long title becomes several words
// joined by a space; a line break between them would end the header early.
TEST(Ntfy, TitleIsTheFirstLineOnOneHeaderLine) {
  const HttpHeaders ascii = ntfy_headers("\nDaily Summary | 2024-01-15\nTotal: 1", "default");
  EXPECT_EQ(header_of(ascii, "Title"), "Daily Summary | 2024-01-15");
  EXPECT_EQ(header_of(ascii, "Priority"), "default");

  const HttpHeaders korean =
      ntfy_headers("🚨 매도 알림 (Trailing Stop TRIGGER) — 삼성전자 005930 KOSPI 시장 경보\n종목: 삼성전자",
                   "trail_trigger");
  const std::string title = header_of(korean, "Title");
  EXPECT_EQ(title.rfind("=?UTF-8?B?", 0), 0u) << title;
  EXPECT_EQ(title.find_first_of("\r\n"), std::string::npos) << title;
  EXPECT_NE(title.find("?= =?UTF-8?B?"), std::string::npos) << "a long title takes several words: " << title;
  EXPECT_EQ(header_of(korean, "Priority"), "high");
}

// The limit counts bytes, not characters. A cut at a line end drops that line break, as in the
// fourth case: the first two lines make 17 bytes, and the third would bring them to 28, over 20.
// Without a usable line end the cut falls between characters, so no UTF-8 sequence is split. In
// the last case the early break after x is not used: the piece grows to 2 + 6 = 8 bytes, as one
// more syllable would make 11. Empty text still gives one piece.
TEST(Ntfy, LongTextsArePiecesCutAfterALineOrBetweenCharacters) {
  struct Case {
    std::string text;
    size_t max;
    std::vector<std::string> pieces;
  };
  const std::vector<Case> cases = {
      {"", 10, {""}},
      {"short", 10, {"short"}},
      {"0123456789", 10, {"0123456789"}},
      {"line one\nline two\nline three", 20, {"line one\nline two", "line three"}},
      {"abcdefghijklmnopqrstuvwxyz", 10, {"abcdefghij", "klmnopqrst", "uvwxyz"}},
      // Hangul syllables are three bytes: ten bytes hold three of them.
      {"가나다라마바", 10, {"가나다", "라마바"}},
      {"x\n가나다라마바사", 10, {"x\n가나", "다라마", "바사"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ntfy_pieces(c.text, c.max), c.pieces) << c.text;

  std::string daily;
  // Each line takes 39 bytes in UTF-8, so 200 of them make 7,800 bytes, which is more than one
  // piece may hold.
  for (int i = 0; i < 200; ++i) daily += "삼성전자 (005930) 82,500원 +1.25%\n";
  const auto pieces = ntfy_pieces(daily);
  ASSERT_GT(pieces.size(), 1u);
  std::string joined;
  for (const auto& p : pieces) {
    EXPECT_LE(p.size(), NTFY_MAX_BODY);
    joined += p + "\n";
  }
  // The loop puts back a line break after every piece, including the last, which may leave one too
  // many at the end. Comparing only the first daily.size() bytes allows for that.
  EXPECT_EQ(joined.substr(0, daily.size()), daily);
}

TEST(NewChannelTables, LabelsHintsAndNoPayloads) {
  EXPECT_EQ(webhook_label("ntfy"), "🔔 ntfy");
  EXPECT_EQ(webhook_label("email"), "📧 이메일 (Email)");
  EXPECT_NE(webhook_hint("ntfy").find("https://ntfy.sh/"), std::string::npos);
  EXPECT_NE(webhook_hint("email").find("smtps://"), std::string::npos);
  EXPECT_NE(webhook_hint("email").find("smtp://"), std::string::npos);
  for (const char* type : {"ntfy", "email"}) {
    EXPECT_EQ(webhook_default_payload(type), "") << type;
    EXPECT_FALSE(webhook_uses_payload(type)) << type;
  }
  // An unknown type is treated like custom and does use a payload, so a new channel type without
  // one has to be excluded explicitly.
  EXPECT_TRUE(webhook_uses_payload("custom"));
  EXPECT_TRUE(webhook_uses_payload("pager"));
}

// Reading and writing back must give equal JSON. For the slack entry this means that the mail
// fields, which it lacks, are not added as empty strings.
TEST(NewChannelTables, MailFieldsAreReadAndWrittenOnlyWhereSet) {
  const Json j = {{"type", "email"},
                  {"name", "mail"},
                  {"url", "smtps://smtp.example.com:465"},
                  {"enabled", true},
                  {"smtp_user", "me"},
                  {"smtp_password", "pw"},
                  {"mail_from", "me@x.com"},
                  {"mail_to", "a@x.com, b@x.com"}};
  auto e = WebhookEntry::from_json(j);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->smtp_user, "me");
  EXPECT_EQ(e->smtp_password, "pw");
  EXPECT_EQ(e->mail_from, "me@x.com");
  EXPECT_EQ(e->mail_to, "a@x.com, b@x.com");
  EXPECT_EQ(e->to_json(), j);

  const Json slack = {
      {"type", "slack"}, {"name", "s"}, {"url", "https://hooks.slack.com/x"}, {"enabled", true}};
  EXPECT_EQ(WebhookEntry::from_json(slack)->to_json(), slack) << "other channels keep their form";
}

// The fakes are members, so every test gets fresh ones with no recorded requests or mails. The
// webhook timeout lives outside the fixture; TearDown sets it to zero so that the five seconds
// chosen in one test do not carry over to the next.
class NewChannels : public ::testing::Test {
 protected:
  void SetUp() override { set_language("ko"); }
  void TearDown() override { _set_webhook_timeout(std::chrono::milliseconds(0)); }

  // A complete email channel that differs between tests only in its server address. It has no
  // enabled entry, and the tests below show that such a channel is still delivered to.
  Json email_channel(const std::string& url) const {
    return Json{{"type", "email"},
                {"name", "메일"},
                {"url", url},
                {"smtp_user", "alerts-user"},
                {"smtp_password", "Pa55-Secret"},
                {"mail_from", "Quorvane <alerts@example.com>"},
                {"mail_to", "me@example.com"}};
  }

  // Puts the given list in place of the default webhooks, so deliver_all meets only the channels a
  // test names and the log positions follow their order.
  static Config config_with(const Json& webhooks) {
    Config cfg = default_config();
    cfg["webhooks"] = webhooks;
    return cfg;
  }

  ChatFake chat;
  test::SmtpFake smtp;
};

TEST_F(NewChannels, NtfyPostsPlainTextWithItsHeadersAndAPayloadIsNeverUsed) {
  Json ch = {{"type", "ntfy"}, {"url", chat.url("/mytopic")}, {"name", "phone"}};
  // A payload left over from another type must not turn the ntfy post into JSON.
  ch["custom_payloads"] = Json{{"default", "{\"text\": \"{{MSG}}\"}"}};
  // The template belongs to the channel and covers one situation. It applies even though the
  // default configuration leaves the general template switch off. The second delivery uses the
  // situation default, which has no template here, so its text is sent unchanged.
  ch["message_templates"] = Json{{"trail_trigger", "SELL {name} at {current_price}"}};
  const DeliveryLog log = deliver_all(config_with(Json::array({ch})), "🚨 매도 알림\n본문", "trail_trigger",
                                      Json{{"name", "삼성전자"}, {"current_price", "55,000"}});
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].ok) << log[0].error;
  EXPECT_EQ(deliver_all(config_with(Json::array({ch})), "📋 일일 요약\nline", "default")[0].ok, true);

  const auto reqs = chat.requests_to("/mytopic");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].body, "SELL 삼성전자 at 55,000");  // the template's filled text
  EXPECT_EQ(reqs[0].header("Content-Type"), "text/plain; charset=utf-8");
  // The title is taken from the filled template and not from the text passed to deliver_all. It
  // contains Korean, so it is sent encoded.
  EXPECT_EQ(reqs[0].header("Title"), "=?UTF-8?B?U0VMTCDsgrzshLHsoITsnpAgYXQgNTUsMDAw?=");
  EXPECT_EQ(reqs[0].header("Priority"), "high");
  EXPECT_EQ(reqs[0].header("Tags"), "rotating_light,trail_trigger");
  EXPECT_EQ(reqs[1].body, "📋 일일 요약\nline");
  EXPECT_EQ(reqs[1].header("Priority"), "default");
  EXPECT_EQ(reqs[1].header("Tags"), "bar_chart,default");

  // A summary longer than ntfy keeps in one message arrives as several messages, each with the title.
  chat.clear();
  std::string daily = "📋 일일 요약\n";
  // The lines take 16 to 18 bytes each, 5,290 in total, which together with the heading is more
  // than one message may hold.
  for (int i = 0; i < 300; ++i) daily += "종목 " + std::to_string(i) + " 82,500\n";
  ASSERT_TRUE(deliver_all(config_with(Json::array({ch})), daily, "default")[0].ok);
  const auto parts = chat.requests_to("/mytopic");
  ASSERT_GT(parts.size(), 1u);
  std::string joined;
  for (const auto& p : parts) {
    EXPECT_LE(p.body.size(), NTFY_MAX_BODY);
    EXPECT_EQ(p.header("Title"), mime_header_text("📋 일일 요약", " "));
    joined += (joined.empty() ? "" : "\n") + p.body;  // each cut took the line end it was made at
  }
  // An exact match, unlike the piece test above: breaks are put back only between the parts, so
  // the last part must still carry the final line break of the text.
  EXPECT_EQ(joined, daily);
}

// The filled template supplies both parts of the mail. Its first line becomes the subject and also
// stays in the body, where line ends turn into CRLF and a final one is added.
TEST_F(NewChannels, EmailGoesOutThroughSmtpWithTheTemplateAndTheFirstLineAsSubject) {
  Json ch = email_channel(smtp.url());
  ch["message_templates"] = Json{{"stop_trigger", "Stop-loss {name}\n현재가 {current_price}"}};
  const DeliveryLog log = deliver_all(config_with(Json::array({ch})), "plain", "stop_trigger",
                                      Json{{"name", "Samsung"}, {"current_price", "55,000"}});
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].ok) << log[0].error;
  EXPECT_EQ(log[0].type, "email");
  const auto msgs = smtp.messages();
  ASSERT_EQ(msgs.size(), 1u);
  // Cuts off everything up to the first space, so the check covers the login data but does not
  // depend on the login method named before it.
  EXPECT_EQ(msgs[0].auth.substr(msgs[0].auth.find(' ') + 1), "alerts-user Pa55-Secret");
  EXPECT_EQ(msgs[0].rcpt_to, std::vector<std::string>{"me@example.com"});
  EXPECT_EQ(msgs[0].header("Subject"), "Stop-loss Samsung");
  EXPECT_EQ(msgs[0].body(), "Stop-loss Samsung\r\n현재가 55,000\r\n");

  // The editor's and the settings page's test send take the same road.
  auto [ok, text] = test_webhook_entry(*WebhookEntry::from_json(ch), "default");
  EXPECT_TRUE(ok) << text;
  // The fake keeps the earlier mail, so two are expected and the test mail is the second.
  ASSERT_EQ(smtp.messages().size(), 2u);
  EXPECT_NE(smtp.messages()[1].body().find("Quorvane"), std::string::npos);
}

// The refused email channel comes first in the list, which shows that its failure does not stop
// the custom channel behind it. The callback runs for the failed channel only, while the log holds
// both.
TEST_F(NewChannels, EmailRefusalsAreLoggedAsFailedWithoutSecrets) {
  _set_webhook_timeout(std::chrono::seconds(5));
  smtp.reject_auth(true);
  Json ch = email_channel(smtp.url());
  std::vector<DeliveryFailure> failures;
  const DeliveryLog log = deliver_all(
      config_with(Json::array({ch, Json{{"type", "custom"}, {"url", chat.url("/ok")}}})), "🚨 매도 알림",
      "trail_trigger", Json(), [&](const DeliveryFailure& f) { failures.push_back(f); });
  ASSERT_EQ(log.size(), 2u);
  EXPECT_FALSE(log[0].ok);
  EXPECT_TRUE(log[1].ok);
  ASSERT_EQ(failures.size(), 1u);
  const std::string line = describe_delivery_failure(failures[0]);
  // Both the log entry and the readable line must keep the server's code 535, SMTP's reply for
  // failed authentication, so the cause stays visible. Neither may contain the login or an
  // address, because such texts can end up in logs.
  for (const std::string& text : {log[0].error, line}) {
    SCOPED_TRACE(text);
    EXPECT_NE(text.find("535"), std::string::npos);
    for (const char* secret : {"Pa55-Secret", "alerts-user", "me@example.com", "alerts@example.com"})
      EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }

  // An email channel without its addresses fails with a reason instead of being skipped unseen.
  Json bare = {{"type", "email"}, {"url", smtp.url()}};
  // The call leaves out situation and fields. The channel still gets a log entry, and its error
  // names the missing setting, so a user can see what to fill in.
  const DeliveryLog bare_log = deliver_all(config_with(Json::array({bare})), "x");
  ASSERT_EQ(bare_log.size(), 1u);
  EXPECT_FALSE(bare_log[0].ok);
  EXPECT_NE(bare_log[0].error.find("mail_from"), std::string::npos) << bare_log[0].error;
}

}  // namespace
}  // namespace qv
