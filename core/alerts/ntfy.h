#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/net/http.h"

// The ntfy channel: the message posted as plain text to a topic address, with a title, a priority and
// tags in the request's headers.
namespace qv {

// "high" for the trailing-stop and stop-loss triggers, "default" for everything else.
std::string_view ntfy_priority(std::string_view alert_type);
// An emoji short code that ntfy shows before the title, then the situation itself, e.g.
// "rotating_light,trail_trigger".
std::string ntfy_tags(std::string_view alert_type);
// Title (the message's first line, RFC 2047 words when not plain ASCII), Priority and Tags.
HttpHeaders ntfy_headers(const std::string& text, std::string_view alert_type);

// ntfy keeps a message of at most 4096 bytes and turns a longer body into a file attachment: the text in
// pieces of at most `max_bytes`, cut after a line where one ends in reach, never inside a character.
inline constexpr std::size_t NTFY_MAX_BODY = 4096;
std::vector<std::string> ntfy_pieces(const std::string& text, std::size_t max_bytes = NTFY_MAX_BODY);

}  // namespace qv
