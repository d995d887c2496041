/*
 * Sends webhook messages to a local HTTP fake and checks what arrives and what counts as
 * delivered. send_all walks the channels of a Config, fills a message template if the alert has
 * data, tries a payload template if there is one, falls back to the plain format of the channel's
 * type, and returns the number of channels that took the message. Tests register replies first,
 * send, then read the recorded requests. The webhook timeout is shared by all sends, so a test
 * that shortens it sets it back to 0. Template formatting, workflow addresses and the entry record
 * are tested without any network.
 */
#include "core/alerts/webhook.h"

#include <gtest/gtest.h>

#include "core/storage/config.h"
#include "fakes/chat_fake.h"

namespace qv {
namespace {

using test::ChatFake;
using test::ChatReply;
using test::ChatRequest;

// Holds just the two required fields, so tests built on it also rely on the defaults for missing
// ones, such as enabled.
Json channel(const std::string& type, const std::string& url) { return Json{{"type", type}, {"url", url}}; }

Config config_with(const Json& webhooks) {
  Config cfg = default_config();
  cfg["webhooks"] = webhooks;
  return cfg;
}

// Repeats a whole string, since the fill constructor of std::string takes a single char and a
// Hangul syllable has three bytes.
std::string repeat(const std::string& unit, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += unit;
  return s;
}

// Counts the bytes that start a UTF-8 character and skips continuation bytes, which have the form
// 10xxxxxx. For "가", bytes EA B0 80, just EA counts, giving 1.
size_t code_points(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

ChatReply answer(int status, std::string body, std::string content_type = "text/plain") {
  ChatReply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

// A new ChatFake is made for each test, so replies and recorded requests do not carry over from
// one to the next.
class Webhook : public ::testing::Test {
 protected:
  ChatFake fake;
};

TEST(WebhookTables, TypesLabelsAndDefaultPayloads) {
  EXPECT_EQ(WEBHOOK_TYPES[0], "synology");
  EXPECT_EQ(WEBHOOK_TYPES.back(), "custom");
  // The tables are parallel: row i of each belongs to type i. A new type needs a row in all of
  // them, at the same place.
  for (size_t i = 0; i < WEBHOOK_TYPES.size(); ++i) {
    EXPECT_EQ(WEBHOOK_LABELS[i].first, WEBHOOK_TYPES[i]);
    EXPECT_EQ(WEBHOOK_HINTS[i].first, WEBHOOK_TYPES[i]);
    EXPECT_EQ(WEBHOOK_DEFAULT_PAYLOADS[i].first, WEBHOOK_TYPES[i]);
    EXPECT_EQ(_SENDERS[i].first, WEBHOOK_TYPES[i]);
    EXPECT_FALSE(webhook_hint(WEBHOOK_TYPES[i]).empty());
  }
  EXPECT_EQ(webhook_label("custom"), "🔧 커스텀 (Custom)");
  EXPECT_EQ(webhook_label("telegram"), "✈️ Telegram");
  EXPECT_EQ(webhook_default_payload("discord"), "{\n  \"content\": \"{{MSG}}\"\n}");
  EXPECT_EQ(webhook_default_payload("teams"), "{\n  \"text\": \"{{MSG}}\"\n}");
  // An unknown type gets the plain "text" payload but an empty label, so callers have to supply a
  // name themselves.
  EXPECT_EQ(webhook_default_payload("pager"), "{\n  \"text\": \"{{MSG}}\"\n}");
  EXPECT_EQ(webhook_label("pager"), "");
  EXPECT_NE(webhook_hint("synology").find("/webapi/entry.cgi"), std::string::npos);
  EXPECT_NE(webhook_hint("synology").find("&token="), std::string::npos);
  EXPECT_NE(webhook_hint("synology").find("또는"), std::string::npos);
  EXPECT_NE(webhook_hint("telegram").find("/bot{TOKEN}/sendMessage"), std::string::npos);
}

TEST_F(Webhook, DiscordLongMessageArrivesInFencedPiecesOfCodePoints) {
  // Hangul syllables are three bytes each: pieces must be cut by code points, not bytes.
  std::string msg = repeat("가", 2000) + repeat("a", 2000);
  ASSERT_TRUE(_send_discord(fake.url("/api/webhooks/1/tok"), msg));
  auto reqs = fake.requests_to("/api/webhooks/1/tok");
  ASSERT_EQ(reqs.size(), 3u);
  std::vector<size_t> sizes;
  std::string joined;
  for (const ChatRequest& r : reqs) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    Json body = Json::parse(r.body);
    ASSERT_EQ(body.size(), 1u);
    std::string content = body["content"];
    ASSERT_EQ(content.rfind("```\n", 0), 0u);
    ASSERT_EQ(content.substr(content.size() - 4), "\n```");
    // Removes the fence: 4 bytes in front and 4 behind. With them a full piece has 1998
    // characters, within Discord's limit of 2000.
    std::string piece = content.substr(4, content.size() - 8);
    sizes.push_back(code_points(piece));
    joined += piece;
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{1990, 1990, 20}));
  EXPECT_EQ(joined, msg);
}

TEST_F(Webhook, DiscordStopsAtTheFirstFailingPieceAndEmptySendsNothing) {
  // The two replies are used up in order: the first piece succeeds and the second is refused.
  fake.reply_once("/d", answer(204, ""));
  fake.reply_once("/d", answer(400, R"({"code":50035,"message":"Invalid Form Body"})", "application/json"));
  SendResult r = _send_discord(fake.url("/d"), repeat("x", 5000));
  EXPECT_FALSE(r);
  EXPECT_NE(r.error.find("400"), std::string::npos);
  // 5000 characters make three pieces of 1990, 1990 and 1020. The third is not sent once the
  // second has failed.
  EXPECT_EQ(fake.count(), 2u);

  fake.clear();
  // An empty message has no pieces, so it succeeds without a request.
  EXPECT_TRUE(_send_discord(fake.url("/d"), ""));
  EXPECT_EQ(fake.count(), 0u);
}

TEST_F(Webhook, RateLimitIsAPlainFailureWithoutRetry) {
  ChatReply limited =
      answer(429, R"({"message":"You are being rate limited.","retry_after":64.57,"global":false})", "application/json");
  limited.headers = {{"Retry-After", "65"}};
  fake.reply("/d", limited);
  EXPECT_EQ(send_all(config_with(Json::array({channel("discord", fake.url("/d"))})), "hello"), 0);
  // One request in all: the announced wait is neither slept through nor followed by another try.
  EXPECT_EQ(fake.count(), 1u);
}

TEST_F(Webhook, TelegramAppendsTextAndParseModeToTheQuery) {
  ASSERT_TRUE(_send_telegram(fake.url("/botTOKEN/sendMessage?chat_id=42"), "KT&G <b> 5% a/b ~x_y.z-1"));
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].path, "/botTOKEN/sendMessage");
  EXPECT_TRUE(reqs[0].body.empty());
  // The text is HTML-escaped for the parse mode, then percent-encoded ('/' and _ . - ~ stay, a space is %20).
  EXPECT_EQ(reqs[0].query,
            "chat_id=42&text=KT%26amp%3BG%20%26lt%3Bb%26gt%3B%205%25%20a/b%20~x_y.z-1&parse_mode=HTML");
  EXPECT_EQ(reqs[0].query_param("text"), "KT&amp;G &lt;b&gt; 5% a/b ~x_y.z-1");

  fake.clear();
  // Without a query in the address the text has to start one with '?', where the address above
  // needed '&'. Hangul is encoded byte by byte, and the line feed becomes %0A.
  ASSERT_TRUE(_send_telegram(fake.url("/botTOKEN/sendMessage"), "삼성 전자\n두 줄"));
  reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].query, "text=%EC%82%BC%EC%84%B1%20%EC%A0%84%EC%9E%90%0A%EB%91%90%20%EC%A4%84&parse_mode=HTML");
}

TEST_F(Webhook, SlackDefaultPayloadKeepsQuotesAndLineFeeds) {
  // Quotes, a line feed, a backslash and a tab would each break a JSON string if put into the
  // template unescaped.
  const std::string msg = "He said \"sell\"\nnext line\\ tab\t end";
  Json wh = channel("slack", fake.url("/services/T/B/X"));
  wh["custom_payloads"] = {{"default", std::string(webhook_default_payload("slack"))}};
  EXPECT_EQ(send_all(config_with(Json::array({wh})), msg), 1);
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  // Comparing the parsed body shows that the message comes out unchanged after escaping.
  EXPECT_EQ(Json::parse(reqs[0].body), Json({{"text", msg}}));
  EXPECT_EQ(reqs[0].body.find('\n'), std::string::npos);  // one line
}

TEST_F(Webhook, PlainJsonSendersAndTheirBodies) {
  ASSERT_TRUE(_send_slack(fake.url("/slack"), "삼성전자 🚀"));
  ASSERT_TRUE(_send_custom(fake.url("/custom"), "삼성전자 🚀"));
  EXPECT_EQ(fake.requests_to("/slack").at(0).body, "{\"text\":\"삼성전자 🚀\"}");  // non-ASCII as is
  EXPECT_EQ(fake.requests_to("/custom").at(0).body, "{\"text\":\"삼성전자 🚀\"}");
}

TEST_F(Webhook, SynologyFormPost) {
  fake.reply("/webapi/entry.cgi", answer(200, R"({"success":true})", "application/json"));
  // The address already has a query with an encoded token; it must arrive unchanged, not encoded a
  // second time.
  ASSERT_TRUE(_send_synology(fake.url("/webapi/entry.cgi?api=SYNO.Chat.External&token=%22t%22"), "a b&c=\"d\""));
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(reqs[0].query, "api=SYNO.Chat.External&token=%22t%22");
  // The JSON text is form-encoded as one field, so a space is '+' here, while the Telegram query
  // uses %20. The quotes of the message are escaped for JSON first, giving %5C%22.
  EXPECT_EQ(reqs[0].body, "payload=%7B%22text%22%3A%22a+b%26c%3D%5C%22d%5C%22%22%7D");
  EXPECT_EQ(Json::parse(reqs[0].form_field("payload")), Json({{"text", "a b&c=\"d\""}}));
}

TEST_F(Webhook, SynologyRejectionInsideA200IsAFailure) {
  // The status alone would look like a success; the sender has to read the body and find "success"
  // false.
  fake.reply("/syno", answer(200, R"({"error":{"code":120},"success":false})", "application/json"));
  SendResult r = _send_synology(fake.url("/syno"), "x");
  EXPECT_FALSE(r);
  EXPECT_NE(r.error.find("120"), std::string::npos);
  EXPECT_FALSE(send_webhook(fake.url("/syno"), "x"));
  // Not counted, so the cycle neither records the alert nor forgets to try it again.
  EXPECT_EQ(send_all(config_with(Json::array({channel("synology", fake.url("/syno"))})), "x"), 0);
  // Other answers of 200 count as delivered.
  fake.reply("/ok", answer(200, "ok"));
  EXPECT_TRUE(send_webhook(fake.url("/ok"), "x"));
  // A blank address fails without being contacted.
  EXPECT_FALSE(send_webhook("  ", "x"));
}

TEST_F(Webhook, LegacySynologyAddressWhenTheListIsEmpty) {
  Config cfg = default_config();
  cfg["webhooks"] = Json::array();
  // The old single address is trimmed and used as a Synology channel when the list is empty.
  cfg["synology_chat_webhook_url"] = " " + fake.url("/legacy") + " ";
  EXPECT_EQ(send_all(cfg, "hello world"), 1);
  auto reqs = fake.requests_to("/legacy");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(Json::parse(reqs[0].form_field("payload")), Json({{"text", "hello world"}}));

  cfg["synology_chat_webhook_url"] = "";
  // With neither a list nor an address there is nobody to send to, which is a count of 0 and not
  // an error.
  EXPECT_EQ(send_all(cfg, "hello"), 0);
}

TEST_F(Webhook, TeamsLegacyConnectorGetsAMessageCard) {
  // This kind of address answers "1" on success.
  fake.reply("/webhookb2/x", answer(200, "1"));
  ASSERT_TRUE(_send_teams(fake.url("/webhookb2/x"), "줄1\n줄2"));
  EXPECT_EQ(fake.requests().at(0).body,
            R"({"@type":"MessageCard","@context":"http://schema.org/extensions","text":"줄1\n줄2"})");

  // Here a failure comes with status 200 too, so the text of the body decides.
  fake.reply("/webhookb2/x",
             answer(200, "Webhook message delivery failed with error: Microsoft Teams endpoint returned HTTP error 400"));
  EXPECT_FALSE(_send_teams(fake.url("/webhookb2/x"), "x"));
  Json wh = channel("teams", fake.url("/webhookb2/x"));
  EXPECT_EQ(send_all(config_with(Json::array({wh})), "x"), 0);
  // Storing the default payload moves the send to the payload route. Both that attempt and the
  // plain one after it meet the same refusal, so the count stays 0.
  wh["custom_payloads"] = {{"default", std::string(webhook_default_payload("teams"))}};
  EXPECT_EQ(send_all(config_with(Json::array({wh})), "x"), 0);  // the payload send is judged the same way
}

TEST_F(Webhook, TeamsWorkflowGetsAnAdaptiveCard) {
  // The fake runs on a local host, so this path is all that can mark the address as a workflow.
  const std::string path = "/workflows/abc/triggers/manual/paths/invoke";
  // 202 counts as delivered, and its body may be empty.
  fake.reply(path, answer(202, ""));
  ASSERT_TRUE(_send_teams(fake.url(path + "?api-version=2016-06-01&sig=s"), "삼성전자 76,600"));
  EXPECT_EQ(fake.requests().at(0).body,
            R"({"type":"message","attachments":[{"contentType":"application/vnd.microsoft.card.adaptive",)"
            R"("contentUrl":null,"content":{"$schema":"http://adaptivecards.io/schemas/adaptive-card.json",)"
            R"("type":"AdaptiveCard","version":"1.0","body":[{"type":"TextBlock","text":"삼성전자 76,600",)"
            R"("wrap":true}]}}]})");
}

TEST(TeamsAddress, WorkflowHostsAndPaths) {
  EXPECT_TRUE(_is_teams_workflow("https://prod-12.westus.logic.azure.com:443/workflows/1/triggers/manual/paths/invoke"));
  // The path "/x" says nothing, so the host alone is enough here.
  EXPECT_TRUE(_is_teams_workflow("https://prod-12.westus.logic.azure.com/x"));
  EXPECT_TRUE(_is_teams_workflow(
      "https://default1.ab.environment.api.powerplatform.com:443/powerautomate/automations/direct/workflows/9/"
      "triggers/manual/paths/invoke?api-version=1"));
  EXPECT_FALSE(_is_teams_workflow("https://contoso.webhook.office.com/webhookb2/abc/IncomingWebhook/def"));
  // The known host name has to end the host; as the beginning of a longer one it does not count.
  EXPECT_FALSE(_is_teams_workflow("https://logic.azure.com.evil.example/webhookb2/x"));
}

TEST_F(Webhook, DisabledChannelIsNeverContactedAndMissingFlagCounts) {
  Json off = channel("custom", fake.url("/off"));
  // An explicit false takes the channel out before any request, and it is not counted either.
  off["enabled"] = false;
  Json on = channel("custom", fake.url("/on"));  // no flag: enabled
  EXPECT_EQ(send_all(config_with(Json::array({off, on})), "hi"), 1);
  EXPECT_TRUE(fake.requests_to("/off").empty());
  EXPECT_EQ(fake.requests_to("/on").size(), 1u);
}

TEST_F(Webhook, TwoChannelsOneFailingCountOne) {
  // The failing channel comes first, to show that the second is still tried: two requests, one
  // delivery.
  fake.reply("/bad", answer(500, "rollup_error"));
  EXPECT_EQ(send_all(config_with(Json::array({channel("slack", fake.url("/bad")), channel("slack", fake.url("/good"))})),
                     "hi"),
            1);
  EXPECT_EQ(fake.count(), 2u);
}

// Each channel that refuses or fails a message is reported once, with its name, type and the reason, and
// no secret of its address.
TEST_F(Webhook, FailedChannelsAreReportedOnceEachWithoutSecrets) {
  // Shorter than the 5 second delay set below, so that channel times out without making the test
  // wait for it.
  _set_webhook_timeout(std::chrono::milliseconds(300));
  fake.reply("/discord/api/webhooks/42/DISCORDSECRET", answer(404, R"({"message": "Unknown Webhook", "code": 10015})",
                                                               "application/json"));
  fake.reply("/telegram/botBOTID:TGSECRET/sendMessage",
             answer(400, R"({"ok":false,"error_code":400,"description":"Bad Request: chat not found"})",
                    "application/json"));
  ChatReply slow = answer(200, "ok");
  slow.delay = std::chrono::seconds(5);
  fake.reply("/topic-SECRET", slow);
  fake.reply("/syno", answer(200, R"({"success":false,"error":{"code":404,"errors":"token not found"}})",
                             "application/json"));
  // This channel fails twice: its payload is not JSON, so that attempt ends before a request, and
  // the plain one gets 403. It must still be reported once, with both reasons.
  Json payload_hook = channel("custom", fake.url("/hooks/PAYLOADSECRET"));
  payload_hook["name"] = "payload hook";
  payload_hook["custom_payloads"] = Json{{"default", "{ not json {{MSG}}"}};
  fake.reply("/hooks/PAYLOADSECRET", answer(403, "forbidden"));
  Json good = channel("slack", fake.url("/good"));
  Json off = channel("custom", fake.url("/off"));
  off["enabled"] = false;
  Json discord = channel("discord", fake.url("/discord/api/webhooks/42/DISCORDSECRET"));
  discord["name"] = "my discord";
  // Seven channels: five that fail, one that works and one that is off. The hidden part of each
  // address contains the same word, so a single search can find a leak from any of them.
  Json list = Json::array({discord, channel("telegram", fake.url("/telegram/botBOTID:TGSECRET/sendMessage?chat_id=7")),
                           channel("custom", fake.url("/topic-SECRET")),
                           channel("synology", fake.url("/syno?api=SYNO.Chat.External&token=SYNOSECRET")),
                           payload_hook, good, off});
  std::vector<DeliveryFailure> failures;
  EXPECT_EQ(send_all(config_with(list), "msg", "trail_trigger", Json(),
                     [&](const DeliveryFailure& f) { failures.push_back(f); }),
            1);
  // Done before the first ASSERT, which would leave the function and keep the short limit for
  // later tests.
  _set_webhook_timeout(std::chrono::milliseconds(0));
  ASSERT_EQ(failures.size(), 5u);
  struct Expect {
    const char* name;
    const char* type;
    std::vector<std::string> reason_parts;
  };
  const Expect expect[] = {
      {"my discord", "discord", {"HTTP 404", "Unknown Webhook"}},
      {"", "telegram", {"HTTP 400", "chat not found"}},
      {"", "custom", {"timed out", fake.url("/***")}},
      {"", "synology", {"Synology Chat rejected", "token not found"}},
      {"payload hook", "custom", {"payload: payload is not valid JSON", "plain: HTTP 403: forbidden"}},
  };
  for (size_t i = 0; i < failures.size(); ++i) {
    const auto& f = failures[i];
    EXPECT_EQ(f.name, expect[i].name) << i;
    EXPECT_EQ(f.type, expect[i].type) << i;
    for (const auto& part : expect[i].reason_parts) EXPECT_NE(f.reason.find(part), std::string::npos) << f.reason;
    EXPECT_EQ(f.reason.find("SECRET"), std::string::npos) << f.reason;
    EXPECT_EQ(describe_delivery_failure(f).find("SECRET"), std::string::npos);
  }
  // The channel's own name is used where there is one; the Telegram channel below has none and
  // gets the label of its type.
  EXPECT_EQ(describe_delivery_failure(failures[0]).rfind("전송 실패: my discord (discord) | HTTP 404", 0), 0u)
      << describe_delivery_failure(failures[0]);
  EXPECT_EQ(describe_delivery_failure(failures[1]).rfind("전송 실패: ✈️ Telegram (telegram) | HTTP 400", 0), 0u)
      << describe_delivery_failure(failures[1]);
}

TEST_F(Webhook, EveryEnabledChannelGetsEveryAlertInListOrder) {
  Json list = Json::array({channel("discord", fake.url("/1")), channel("slack", fake.url("/2")),
                           channel("teams", fake.url("/3")), channel("telegram", fake.url("/4?chat_id=1")),
                           channel("custom", fake.url("/5")), channel("synology", fake.url("/6"))});
  EXPECT_EQ(send_all(config_with(list), "msg", "trail_trigger"), 6);
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 6u);
  // The paths are numbered by list position, so request i must be for "/" + (i + 1). The path
  // leaves out Telegram's query.
  for (size_t i = 0; i < reqs.size(); ++i) EXPECT_EQ(reqs[i].path, "/" + std::to_string(i + 1));
}

TEST_F(Webhook, BadEntriesAreSkippedWithoutThrowing) {
  Json list = Json::array({
      "not a map",
      42,
      Json{{"type", "slack"}},                                           // no url
      Json{{"type", "pager"}, {"url", fake.url("/unknown")}},            // unknown type: sent as custom
      Json{{"url", fake.url("/notype")}},                                // no type: custom
      Json{{"type", "slack"}, {"url", fake.url("/odd")}, {"message_templates", "x"}, {"custom_payloads", 3}},
      Json{{"type", "slack"}, {"url", 17}},
  });
  // Starts at -1, so that an exception is not mistaken for a count of 0.
  int n = -1;
  EXPECT_NO_THROW(n = send_all(config_with(list), "hi", "crash", Json{{"name", "A"}}));
  // Three get through: the unknown type, the missing type and the one whose templates have the
  // wrong JSON type. Those templates are ignored, and the message goes out as it is.
  EXPECT_EQ(n, 3);
  EXPECT_EQ(fake.requests_to("/unknown").at(0).body, R"({"text":"hi"})");
  EXPECT_EQ(fake.requests_to("/notype").at(0).body, R"({"text":"hi"})");
  EXPECT_EQ(fake.requests_to("/odd").at(0).body, R"({"text":"hi"})");

  Config weird = default_config();
  // A value that is no list is treated as having no channels.
  weird["webhooks"] = "nope";
  EXPECT_EQ(send_all(weird, "hi"), 0);
}

TEST_F(Webhook, MessageTemplatesApplyOnlyToAlertsWithData) {
  Json wh = channel("custom", fake.url("/t"));
  // The format groups thousands and drops decimals: 82500.0 becomes "82,500".
  wh["message_templates"] = {{"default", "[{name}] {current_price:,.0f}"}};
  Config cfg = config_with(Json::array({wh}));
  Json data = {{"name", "삼성전자"}, {"current_price", 82500.0}};
  EXPECT_EQ(send_all(cfg, "built-in", "trail_trigger", data), 1);
  EXPECT_EQ(send_all(cfg, "summary text"), 1);  // summaries carry no data
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(Json::parse(reqs[0].body)["text"], "[삼성전자] 82,500");
  EXPECT_EQ(Json::parse(reqs[1].body)["text"], "summary text");
}

TEST_F(Webhook, SituationTemplateWinsOverDefault) {
  Json wh = channel("custom", fake.url("/t"));
  // The lookup goes from the situation to "default", and an empty text counts as not set.
  wh["message_templates"] = {{"default", "D {name}"}, {"crash", "C {name}"}, {"trail_near", ""}};
  Config cfg = config_with(Json::array({wh}));
  send_all(cfg, "x", "crash", Json{{"name", "A"}});
  send_all(cfg, "x", "trail_near", Json{{"name", "A"}});  // an empty entry falls back to default
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(Json::parse(reqs[0].body)["text"], "C A");
  EXPECT_EQ(Json::parse(reqs[1].body)["text"], "D A");
}

TEST_F(Webhook, TemplateWithAMissingFormattedFieldIsSentAsWritten) {
  Json wh = channel("custom", fake.url("/t"));
  wh["message_templates"] = {{"default", "{name} {profit_pct:+.2f}%"}};
  EXPECT_EQ(send_all(config_with(Json::array({wh})), "x", "take_profit", Json{{"name", "A"}}), 1);
  // One missing field with a number format leaves the whole template unfilled, {name} included.
  // The message is still sent and counted.
  EXPECT_EQ(Json::parse(fake.requests().at(0).body)["text"], "{name} {profit_pct:+.2f}%");
}

TEST(FormatSafe, Fields) {
  Json data = {{"name", "삼성전자"}, {"profit_pct", 3.125}, {"profit", 25000.0}, {"qty", 10},
               {"price", 10.0},      {"flag", true}};
  // Results follow Python's format rules. 3.125 is exact in binary, so the tie goes to the even
  // digit, 3.12; a whole double prints as 10.0, an integer as 10, and a boolean as True.
  EXPECT_EQ(_format_safe("{name} {profit_pct:+.2f}% {profit:+,.0f} {qty} {price} {flag}", data),
            "삼성전자 +3.12% +25,000 10 10.0 True");
  // A missing field without a format stays as its placeholder while the others are filled.
  EXPECT_EQ(_format_safe("{name} {missing}", data), "삼성전자 {missing}");
  // A number format on text cannot be applied, so the template comes back unchanged.
  EXPECT_EQ(_format_safe("{name:.2f}", data), "{name:.2f}");
  EXPECT_EQ(_format_safe("{name}", Json::object()), "{name}");
  EXPECT_EQ(_format_safe("", data), "");
}

TEST_F(Webhook, PayloadTemplatesPerSituation) {
  Json wh = channel("discord", fake.url("/p"));
  // The spaces around the crash payload do not matter, as the text is parsed and written again.
  wh["custom_payloads"] = {{"crash", " {\"content\": \"C {{MSG}}\"} "}, {"default", "{\"content\": \"D {{MSG}}\"}"}};
  wh["custom_payload"] = "{\"content\": \"old {{MSG}}\"}";
  Config cfg = config_with(Json::array({wh}));
  send_all(cfg, "m", "crash");
  send_all(cfg, "m", "trail_near");
  // Without the map the old single payload is used; while the map was there, "default" took
  // precedence over it.
  wh.erase("custom_payloads");
  send_all(config_with(Json::array({wh})), "m");
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 3u);
  // A payload goes out as it is: no fences, no pieces.
  EXPECT_EQ(reqs[0].body, R"({"content":"C m"})");
  EXPECT_EQ(reqs[1].body, R"({"content":"D m"})");
  EXPECT_EQ(reqs[2].body, R"({"content":"old m"})");
}

TEST_F(Webhook, BrokenPayloadFallsBackToThePlainFormat) {
  Json wh = channel("slack", fake.url("/p"));
  // The marker stands outside quotes and the object is not closed, so putting in "m" gives
  // {"text": m, which does not parse.
  wh["custom_payloads"] = {{"default", "{\"text\": {{MSG}}"}};
  EXPECT_EQ(send_all(config_with(Json::array({wh})), "m"), 1);
  // A single request shows that the broken payload failed before anything was sent, and that just
  // the plain format went out.
  ASSERT_EQ(fake.count(), 1u);
  EXPECT_EQ(fake.requests().at(0).body, R"({"text":"m"})");

  // A test send has to show the user the payload error, so it must not hide it behind the
  // fallback.
  auto [ok, text] = test_webhook_entry(*WebhookEntry::from_json(wh), "default", "m");
  EXPECT_FALSE(ok);
  EXPECT_EQ(text.rfind("페이로드 파싱 또는 전송 에러: ", 0), 0u);
  EXPECT_EQ(fake.count(), 1u);  // no fallback in a test send
}

TEST_F(Webhook, RefusedPayloadIsSentAgainInThePlainFormat) {
  // Applies to the first request alone; the second gets the fake's normal reply and succeeds.
  fake.reply_once("/p", answer(400, "invalid_payload"));
  Json wh = channel("slack", fake.url("/p"));
  wh["custom_payloads"] = {{"default", "{\"blocks\": \"{{MSG}}\"}"}};
  EXPECT_EQ(send_all(config_with(Json::array({wh})), "m"), 1);
  auto reqs = fake.requests();
  // Unlike a payload that does not parse, this one does reach the server, hence two requests for
  // one delivery.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, R"({"blocks":"m"})");
  EXPECT_EQ(reqs[1].body, R"({"text":"m"})");
}

TEST_F(Webhook, SynologyPayloadTemplateGoesOutAsTheFormField) {
  Json wh = channel("synology", fake.url("/s"));
  // The payload replaces the JSON inside the form field, not the form itself. It arrives without
  // the template's line feeds and with its keys in the same order.
  wh["custom_payloads"] = {{"default", "{\n  \"text\": \"{{MSG}}\",\n  \"file_url\": \"x\"\n}"}};
  EXPECT_EQ(send_all(config_with(Json::array({wh})), "한 줄"), 1);
  auto r = fake.requests().at(0);
  EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(r.form_field("payload"), R"({"text":"한 줄","file_url":"x"})");
}

TEST_F(Webhook, TestEntry) {
  Json wh = channel("custom", fake.url("/t"));
  wh["enabled"] = false;  // not consulted
  wh["message_templates"] = {{"default", "ignored {name}"}};
  // No message is passed, so a built-in text naming the situation is sent, and the channel's own
  // template is not applied.
  auto [ok, text] = test_webhook_entry(*WebhookEntry::from_json(wh), "trail_trigger");
  EXPECT_TRUE(ok);
  EXPECT_EQ(text, "OK");
  EXPECT_EQ(Json::parse(fake.requests().at(0).body)["text"], "✅ Quorvane 웹훅 테스트 메시지 (상황: trail_trigger)");

  fake.reply("/gone", answer(404, "Unknown webhook"));
  auto [ok2, err] = test_webhook_entry(*WebhookEntry::from_json(channel("discord", fake.url("/gone"))));
  EXPECT_FALSE(ok2);
  EXPECT_NE(err.find("404"), std::string::npos);

  // An empty entry has no address; the call must fail with a text to show.
  auto [ok3, err3] = test_webhook_entry(WebhookEntry{});
  EXPECT_FALSE(ok3);
  EXPECT_FALSE(err3.empty());
}

TEST_F(Webhook, RedirectsAreFollowed) {
  // 307 keeps the method and body when it is followed, so the message has to arrive at the new
  // path.
  ChatReply moved = answer(307, "");
  moved.headers = {{"Location", fake.url("/new")}};
  fake.reply("/old", moved);
  EXPECT_TRUE(_send_custom(fake.url("/old"), "m"));
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].path, "/new");
  EXPECT_EQ(reqs[1].body, R"({"text":"m"})");
}

TEST_F(Webhook, TimeOutIsAFailure) {
  _set_webhook_timeout(std::chrono::milliseconds(200));
  ChatReply slow = answer(200, "ok");
  slow.delay = std::chrono::milliseconds(5000);
  fake.reply("/slow", slow);
  SendResult r = _send_slack(fake.url("/slow"), "m");
  // Set back before the checks, so the 200 ms limit does not reach other tests.
  _set_webhook_timeout(std::chrono::milliseconds(0));
  EXPECT_FALSE(r);
  EXPECT_FALSE(r.error.empty());
}

TEST_F(Webhook, ConnectionRefusedIsAFailure) {
  std::string url;
  {
    // The inner block ends the fake before the send, which leaves an address on which its server
    // no longer listens.
    ChatFake gone;
    url = gone.url("/x");
  }
  EXPECT_EQ(send_all(config_with(Json::array({channel("slack", url)})), "m"), 0);
}

TEST_F(Webhook, AnyUnicodeIsDeliveredOrFailsCleanly) {
  // ED A0 80 encodes a surrogate, which UTF-8 forbids, and FF cannot occur in UTF-8 at all.
  const std::string bad_utf8 = std::string("lone \xED\xA0\x80 surrogate and \xFF byte");
  // The zero byte is built with a count, because a string literal starting with it would be read
  // as empty.
  const std::string msgs[] = {"🚀📉 이모지", "e\xCC\x81 combining", bad_utf8, std::string(1, '\0') + "nul"};
  Json list = Json::array({channel("discord", fake.url("/d")), channel("slack", fake.url("/s")),
                           channel("teams", fake.url("/t")), channel("telegram", fake.url("/g?chat_id=1")),
                           channel("synology", fake.url("/y"))});
  for (const std::string& m : msgs) {
    fake.clear();
    // All five channels must take each message, invalid bytes included, instead of throwing while
    // the JSON is written.
    EXPECT_EQ(send_all(config_with(list), m), 5);
    for (const ChatRequest& r : fake.requests()) {
      // Synology's body is a form and Telegram sends a GET without one, so neither can be parsed
      // as JSON.
      if (r.method == "POST" && r.path != "/y") {
        EXPECT_TRUE(Json::accept(r.body)) << r.path;
      }
    }
  }
  // Invalid bytes arrive as U+FFFD in JSON bodies.
  fake.clear();
  _send_slack(fake.url("/s"), bad_utf8);
  std::string text = Json::parse(fake.requests().at(0).body)["text"];
  // EF BF BD is U+FFFD in UTF-8.
  EXPECT_NE(text.find("\xEF\xBF\xBD"), std::string::npos);
}

TEST(WebhookEntryRecord, ReadsAndWrites) {
  Json j = Json::parse(R"({"type":"discord","name":"My","url":" https://x/y ","enabled":0,
    "custom_payloads":{"default":"{}","crash":5},"custom_payload":"{}",
    "message_templates":{"crash":"C"},"template_library":{"crash":{"p":"t"}}})");
  auto e = WebhookEntry::from_json(j);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->type, "discord");
  EXPECT_EQ(e->url, "https://x/y");
  // A numeric 0 switches the channel off just as false does.
  EXPECT_FALSE(e->enabled);
  // The 5 stored for crash is no text and is dropped on reading, so the payload lookup for crash
  // below ends at "default".
  EXPECT_FALSE(e->custom_payloads.contains("crash"));
  EXPECT_EQ(e->message_template_for("crash"), "C");
  // There is no "default" message to fall back to, so the answer is empty.
  EXPECT_EQ(e->message_template_for("trail_near"), "");
  EXPECT_EQ(e->payload_template_for("crash"), "{}");
  EXPECT_EQ(e->to_json()["template_library"], j["template_library"]);
  // Something that is no object gives no entry, while an empty object gives one with the type
  // "custom".
  EXPECT_FALSE(WebhookEntry::from_json(Json::array()));
  EXPECT_EQ(WebhookEntry::from_json(Json::object())->type, "custom");
}

}  // namespace
}  // namespace qv
