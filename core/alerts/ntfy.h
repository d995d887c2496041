#pragma once

#include <string>
#include <string_view>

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

}  // namespace qv
