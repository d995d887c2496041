#include "core/monitor/state_edits.h"

#include <exception>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/storage/paths.h"
#include "core/storage/state.h"

namespace qv {

namespace {

struct OpenCopy {
  std::string where;  // the state file of the copy's portfolio
  std::weak_ptr<SharedMonitorState> doc;
};

// Guards the registry and serialises edits, saves of copies and the opening of copies.
std::mutex g_mu;
std::vector<OpenCopy> g_open;

// The open copies of the portfolio whose state lives at `where`, forgetting those no one holds any more.
std::vector<std::shared_ptr<SharedMonitorState>> copies_of(const std::string& where) {
  std::vector<std::shared_ptr<SharedMonitorState>> out;
  std::vector<OpenCopy> kept;
  for (auto& c : g_open) {
    auto doc = c.doc.lock();
    if (!doc) continue;
    if (c.where == where) out.push_back(doc);
    kept.push_back(std::move(c));
  }
  g_open = std::move(kept);
  return out;
}

}  // namespace

std::shared_ptr<SharedMonitorState> open_live_state(const Config& cfg) {
  std::lock_guard lk(g_mu);
  auto doc = std::make_shared<SharedMonitorState>(load_state(&cfg));
  copies_of("");  // prunes
  g_open.push_back({get_state_path(), doc});
  return doc;
}

void save_live_state(const SharedMonitorState& state, const Config& cfg) {
  std::lock_guard lk(g_mu);
  save_state(state, &cfg);
}

bool edit_state(const StateEdit& edit, const Config* cfg) {
  std::lock_guard lk(g_mu);
  MonitorState stored = load_state(cfg);
  edit(stored);
  try {
    save_state(stored, cfg);
  } catch (const std::exception&) {
    return false;
  }
  for (auto& doc : copies_of(get_state_path())) doc->with([&](MonitorState& st) { edit(st); });
  return true;
}

bool rewrite_state(const std::function<void()>& write, const Config* cfg) {
  std::lock_guard lk(g_mu);
  bool ok = true;
  try {
    write();
  } catch (...) {
    ok = false;
  }
  const MonitorState stored = load_state(cfg);
  for (auto& doc : copies_of(get_state_path())) doc->replace(stored);
  return ok;
}

std::size_t open_state_count() {
  std::lock_guard lk(g_mu);
  return copies_of(get_state_path()).size();
}

}  // namespace qv
