#pragma once
// What quorvane-monitor prints: time-stamped log lines, errors on stderr, and tables for a terminal.
#include <cstddef>
#include <string>

namespace qv {
struct AlertEvent;
}

namespace qv::cli {

// The whole usage text, for --help and for a command whose arguments are off.
const char* usage();

// Colour is used only when stdout is a terminal.
void set_colour(bool on);

// With --json stdout carries the one JSON object: the log lines and alerts go to stderr instead.
void set_lines_to_stderr(bool on);

void print_line(const std::string& text);
// A line without the time, on stdout (stderr with --json).
void print_plain(const std::string& text);
void print_error(const std::string& text);
void print_alert(const qv::AlertEvent& ev);

std::string plural(int n, const char* one, const char* many);
// "3 holdings" in English; the bare number for the Korean texts, which carry their own counter word.
std::string counted(int n, const char* one, const char* many);
std::size_t display_width(const std::string& s);
std::string number_text(double v);
std::string pct_text(double fraction);

}  // namespace qv::cli
