#include "core/alerts/ntfy.h"

#include <array>
#include <utility>

#include "core/net/mail.h"

namespace qv {

namespace {

// Situation -> emoji short code (ntfy turns a tag that names an emoji into the emoji).
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kEmoji = {{
    {"trail_trigger", "rotating_light"},
    {"stop_trigger", "octagonal_sign"},
    {"trail_near", "warning"},
    {"stop_near", "zap"},
    {"crash", "chart_with_downwards_trend"},
    {"price_fail", "x"},
    {"take_profit", "bulb"},
    {"goal_reached", "dart"},
    {"rebalance", "repeat"},
    {"split", "scissors"},
    {"stale_quote", "hourglass"},
}};

}  // namespace

std::string_view ntfy_priority(std::string_view alert_type) {
  // A trigger is a sell signal the user should see at once: "high" (4) pops the notification up with a
  // long vibration. "urgent" (5) is left alone: it is meant for emergencies, and phones may let it
  // through Do Not Disturb at night, too much for a signal that can wait for the next market hour.
  if (alert_type == "trail_trigger" || alert_type == "stop_trigger") return "high";
  return "default";
}

std::string ntfy_tags(std::string_view alert_type) {
  for (const auto& [type, emoji] : kEmoji)
    if (type == alert_type) return std::string(emoji) + "," + std::string(type);
  return "bar_chart," + std::string(alert_type.empty() ? "default" : alert_type);
}

HttpHeaders ntfy_headers(const std::string& text, std::string_view alert_type) {
  // An HTTP header is one line: encoded words are joined by a blank instead of a fold.
  return {{"Title", mime_header_text(mail_subject(text), " ")},
          {"Priority", std::string(ntfy_priority(alert_type))},
          {"Tags", ntfy_tags(alert_type)}};
}

std::vector<std::string> ntfy_pieces(const std::string& text, std::size_t max_bytes) {
  std::vector<std::string> out;
  if (max_bytes < 4) max_bytes = 4;
  std::size_t start = 0;
  while (text.size() - start > max_bytes) {
    std::size_t cut = text.rfind('\n', start + max_bytes - 1);
    if (cut == std::string::npos || cut < start + max_bytes / 2) {
      // No line end in the second half: cut before the character that would not fit.
      cut = start + max_bytes;
      while (cut > start && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
      out.push_back(text.substr(start, cut - start));
      start = cut;
    } else {
      out.push_back(text.substr(start, cut - start));
      start = cut + 1;  // the line end itself separates the pieces
    }
  }
  out.push_back(text.substr(start));
  return out;
}

}  // namespace qv
