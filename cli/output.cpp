#include "cli/output.h"

#include <cmath>
#include <cstdio>
#include <mutex>

#include "core/base/clock.h"
#include "core/base/i18n.h"
#include "core/base/text.h"
#include "core/storage/state.h"

namespace qv::cli {

namespace {
std::mutex g_out_mu;
bool g_colour = false;
bool g_lines_to_stderr = false;
}  // namespace

void set_colour(bool on) { g_colour = on; }
void set_lines_to_stderr(bool on) { g_lines_to_stderr = on; }

// One line per call, with the local time in front; colour only on a terminal.
void print_line(const std::string& text) {
  std::string ts = qv::format_timestamp(qv::local_now());
  std::lock_guard lk(g_out_mu);
  if (g_lines_to_stderr) {
    std::fprintf(stderr, "%s %s\n", ts.c_str(), text.c_str());
    std::fflush(stderr);
    return;
  }
  if (g_colour) {
    const bool error = text.rfind("[ERROR] ", 0) == 0;
    std::fprintf(stdout, "\033[2m%s\033[0m %s%s%s\n", ts.c_str(), error ? "\033[31m" : "", text.c_str(),
                 error ? "\033[0m" : "");
  } else {
    std::fprintf(stdout, "%s %s\n", ts.c_str(), text.c_str());
  }
  std::fflush(stdout);
}

void print_plain(const std::string& text) {
  std::lock_guard lk(g_out_mu);
  std::FILE* out = g_lines_to_stderr ? stderr : stdout;
  std::fprintf(out, "%s\n", text.c_str());
  std::fflush(out);
}

void print_error(const std::string& text) {
  std::lock_guard lk(g_out_mu);
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

// A delivered alert, as a line of its own after the cycle's log line.
void print_alert(const qv::AlertEvent& ev) {
  print_line("[" + ev.level + "] " + ev.type + (ev.name.empty() ? "" : " " + ev.name) +
             (ev.code.empty() ? "" : " (" + ev.code + ")"));
}

std::string plural(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string counted(int n, const char* one, const char* many) {
  return qv::get_language() == "en" ? plural(n, one, many) : std::to_string(n);
}

// Terminal columns of a text: Hangul and other wide characters take two.
std::size_t display_width(const std::string& s) {
  std::size_t w = 0;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = c;
    if (len == 3 && i + 2 < s.size())
      cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
    const bool wide = (len == 3 && ((cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                                    (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                                    (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6))) ||
                      len == 4;
    w += wide ? 2 : 1;
    i += len;
  }
  return w;
}

// 70,000 and 180.5: whole numbers grouped, others as stored.
std::string number_text(double v) {
  return v == std::floor(v) && std::fabs(v) < 1e15 ? qv::fmt_whole(v) : qv::to_text(v);
}

// 0.1 -> 10%, 0.125 -> 12.5% (to a hundredth of a percent, without the binary fraction's noise).
std::string pct_text(double fraction) { return number_text(std::round(fraction * 10000) / 100) + "%"; }

}  // namespace qv::cli
