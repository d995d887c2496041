/*
 * Puts the operating system's own calls behind one set of functions, each with its Windows and
 * POSIX branch picked at compile time. Most report failure through the return value, with the
 * system's reason in an optional `error` string, and close their handles before returning. Two
 * groups need an order of calls. A lock handle from `try_lock_file` goes to `write_locked_file`
 * and ends in `unlock_file`, and `catch_termination` must run before `wait_termination`. Processes
 * are started through two forks on POSIX, so that the caller is not left with a child to reap
 * later.
 */
#include "core/base/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <shellapi.h>
#include <windows.h>
#else
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace qv::platform {

// The value is copied because the pointer from getenv may be invalidated by a later change to the
// environment, such as `set_env`.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// Replaces an existing value. An empty `value` differs by system: _putenv_s removes the variable,
// setenv keeps it with empty text.
void set_env(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  ::setenv(name, value.c_str(), 1);
#endif
}

// Has an effect with glibc alone; elsewhere the body is empty and the call does nothing.
void reuse_freed_memory() {
#if defined(__GLIBC__)
  // Blocks up to 4 MiB come from the heap rather than their own mapping, and the heap's free top is given
  // back only beyond 8 MiB. Setting either stops glibc's own adjustment of both.
  ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 8 << 20);
#endif
}

// Reads the second field of /proc/self/statm, the resident pages, and scales it by the page size:
// 2500 pages of 4096 bytes give 2500 * 4 = 10000 KiB. Where /proc does not exist the open fails
// and the result is nullopt.
std::optional<long> resident_kib() {
#ifdef _WIN32
  return std::nullopt;
#else
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return std::nullopt;
  long pages = 0, resident = 0;
  const int n = std::fscanf(f, "%ld %ld", &pages, &resident);
  std::fclose(f);
  if (n != 2) return std::nullopt;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
#endif
}

bool is_windows() {
#ifdef _WIN32
  return true;
#else
  return false;
#endif
}

// A variable that is set but empty counts as unset, so an empty path is not taken from USERPROFILE
// or HOME. The current directory is the last resort, and asking for it may throw.
std::string home_dir() {
#ifdef _WIN32
  if (auto p = env("USERPROFILE"); p && !p->empty()) return *p;
  // The two parts are joined as plain text, since HOMEPATH starts with its own backslash: "C:" and
  // "\Users\me" give "C:\Users\me".
  auto d = env("HOMEDRIVE"), h = env("HOMEPATH");
  if (d && h) return *d + *h;
#endif
  if (auto h = env("HOME"); h && !h->empty()) return *h;
  return std::filesystem::current_path().string();
}

std::optional<std::string> app_data_dir() {
#ifdef _WIN32
  if (auto a = env("APPDATA"); a && !a->empty()) return *a;
  return (std::filesystem::path(home_dir()) / "AppData" / "Roaming").string();
#else
  return std::nullopt;
#endif
}

namespace {
#ifndef _WIN32
// Starts a program detached, without a shell, so no argument is ever interpreted.
bool spawn_detached(const std::vector<std::string>& argv) {
  // Two forks: this process waits for the middle child alone, and the program runs in the
  // grandchild, which the system adopts.
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (::fork() != 0) _exit(0);  // the grandchild is re-parented and never a zombie
    // execvp wants an array of pointers that ends in a null pointer. The pointers lead into the
    // strings of `argv`, which must stay alive until the exec.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    // Reached when the exec failed. _exit skips the exit handlers and stdio buffers copied from
    // the parent, which exit would run and flush a second time.
    _exit(127);
  }
  // Reaps the middle child, which exits at once, so this wait does not last as long as the started
  // program.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
#endif
}  // namespace

bool open_url(const std::string& url) {
#ifdef _WIN32
  auto r =
      reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecute returns a number dressed as a handle: above 32 is success, anything lower is an
  // error code.
  return r > 32;
#elif defined(__APPLE__)
  return spawn_detached({"open", url});
#else
  return spawn_detached({"xdg-open", url});
#endif
}

bool launch_file(const std::string& path, std::string* error) {
#ifdef _WIN32
  auto r = reinterpret_cast<INT_PTR>(
      ShellExecuteA(nullptr, "open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (r > 32) return true;
  if (error) *error = "ShellExecute error " + std::to_string(static_cast<long long>(r));
  return false;
#else
  // A failure to add the execute bit is ignored here: if the file really cannot be run, execv
  // fails below and its reason is reported.
  std::error_code ec;
  std::filesystem::permissions(path, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add,
                               ec);
  // The grandchild reports a failed exec through a close-on-exec pipe; a successful exec closes it silently.
  int fds[2];
  if (::pipe(fds) != 0) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  pid_t pid = ::fork();
  if (pid < 0) {
    if (error) *error = std::strerror(errno);
    ::close(fds[0]);
    ::close(fds[1]);
    // Both pipe ends are closed before leaving, since neither child exists to use them.
    return false;
  }
  // The middle child drops the read end, moves to a new session so that the terminal's signals no
  // longer reach the program, and forks again.
  if (pid == 0) {
    ::close(fds[0]);
    ::setsid();
    if (::fork() != 0) _exit(0);
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    ::execv(argv[0], argv);
    // errno is saved first because a later call could change it. The raw number goes through the
    // pipe, and the parent turns it into text.
    int err = errno;
    [[maybe_unused]] auto n = ::write(fds[1], &err, sizeof err);
    _exit(127);
  }
  ::close(fds[1]);
  // This process has just closed its own write end. Without that, the read below would wait
  // forever after a successful exec, because the pipe would still have a writer.
  int status = 0;
  ::waitpid(pid, &status, 0);
  int err = 0;
  // Blocks until the grandchild has either written its errno or closed the pipe by a successful
  // exec. A full int therefore means failure, and end of file (0 bytes) means the program was
  // started.
  ssize_t n = ::read(fds[0], &err, sizeof err);
  ::close(fds[0]);
  if (n == static_cast<ssize_t>(sizeof err)) {
    if (error) *error = std::strerror(err);
    return false;
  }
  return true;
#endif
}

bool create_owner_only_file(const std::filesystem::path& path) {
#ifdef _WIN32
  // CREATE_NEW fails when the path exists, which gives the same refusal as O_EXCL below.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
#else
  int fd;
  do {
    // O_EXCL together with O_CREAT refuses a path that already exists, even a symbolic link, so
    // another file is not opened by mistake. The umask can take bits away from the mode but not
    // add any.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  ::close(fd);
  return true;
#endif
}

bool restrict_to_owner(const std::filesystem::path& path) {
#ifdef _WIN32
  (void)path;
  return true;
#else
  // Through a descriptor opened without following a symbolic link: the mode of a link's target (any file,
  // /etc/passwd for root) is never changed, even when the link appears between a check and the change.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // The checks use the open descriptor, not the path, so they concern the same file as the change
  // below. Directories, pipes and devices are refused; O_NONBLOCK keeps the open from hanging on a
  // pipe without a writer.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // The mode is changed just when group or others hold some bit: 0644 & 0700 gives 0600, while
  // 0600 is left alone and still counts as success.
  if (ok && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) ok = ::fchmod(fd, st.st_mode & S_IRWXU) == 0;
  ::close(fd);
  return ok;
#endif
}

bool sync_file(const std::filesystem::path& path) {
#ifdef _WIN32
  // FlushFileBuffers needs a handle with write access, although nothing is written here. The share
  // flags let the file be open elsewhere for reading or writing.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = FlushFileBuffers(h) != 0;
  CloseHandle(h);
  return ok;
#else
  // A read-only descriptor is enough for fsync, which flushes the file's data whichever descriptor
  // wrote it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  ::close(fd);
  return rc == 0;
#endif
}

bool sync_dir(const std::filesystem::path& dir) {
#ifdef _WIN32
  (void)dir;
  return true;
#else
  // An empty path means the current directory, which is what parent_path() yields for a bare file
  // name.
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  // errno is kept before close, which may overwrite it.
  const int err = rc == 0 ? 0 : errno;
  ::close(fd);
  // Some file systems cannot flush a directory; the rename itself has still happened.
  return rc == 0 || err == EINVAL || err == ENOTSUP;
#endif
}

std::optional<std::uint64_t> free_space(const std::filesystem::path& path) {
#ifdef _WIN32
  // The first size GetDiskFreeSpaceEx returns is what the calling user may use, so quotas count,
  // as the reserve does below.
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(path.wstring().c_str(), &available, nullptr, nullptr)) return std::nullopt;
  return static_cast<std::uint64_t>(available.QuadPart);
#else
  struct statvfs st;
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  // f_bavail: the blocks an unprivileged process may still use (the reserve for root left out).
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
#endif
}

namespace {

#ifdef _WIN32
// Locked far past any content, so that other processes can still read the id written at the start.
OVERLAPPED lock_range() {
  OVERLAPPED o{};
  o.Offset = 0xFFFFFFF0u;
  o.OffsetHigh = 0x7FFFFFFFu;
  return o;
}
#endif

}  // namespace

// `busy` and `error` are kept apart: a lock held elsewhere sets `busy` and leaves `error` alone,
// other failures fill `error` and leave `busy` false. A caller can thus tell a second instance
// from a broken path. On success the handle stays open, and the caller must pass it to
// `unlock_file`.
FileLockHandle try_lock_file(const std::filesystem::path& path, bool* busy, std::string* error) {
  if (busy) *busy = false;
#ifdef _WIN32
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (error) *error = std::system_category().message(static_cast<int>(GetLastError()));
    return NO_FILE_LOCK;
  }
  // One byte is locked, at the far offset from `lock_range`. Windows locks are mandatory, so a
  // lock over the content would stop others from reading it.
  OVERLAPPED o = lock_range();
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &o)) {
    // The error code is read before CloseHandle, which may replace it.
    const DWORD err = GetLastError();
    CloseHandle(h);
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) {
      if (busy) *busy = true;
    } else if (error) {
      *error = std::system_category().message(static_cast<int>(err));
    }
    return NO_FILE_LOCK;
  }
  return reinterpret_cast<FileLockHandle>(h);
#else
  int fd;
  do {
    // The file is opened without O_TRUNC, so an attempt that finds the lock taken leaves the
    // holder's text intact.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (error) *error = std::strerror(errno);
    return NO_FILE_LOCK;
  }
  int rc;
  do {
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK, instead of waiting for its holder.
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) {
      if (busy) *busy = true;
    } else if (error) {
      *error = std::strerror(err);
    }
    return NO_FILE_LOCK;
  }
  return fd;
#endif
}

// The old content is cut off first, so a shorter text leaves no tail of a longer one. This happens
// in place: a reader may briefly see an empty or partial file, and a failed write leaves it so.
// The handle must come from `try_lock_file`.
bool write_locked_file(FileLockHandle h, const std::string& text) {
  if (h == NO_FILE_LOCK) return false;
#ifdef _WIN32
  HANDLE fh = reinterpret_cast<HANDLE>(h);
  if (SetFilePointer(fh, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER || !SetEndOfFile(fh))
    return false;
  DWORD written = 0;
  return WriteFile(fh, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size();
#else
  const int fd = static_cast<int>(h);
  if (::ftruncate(fd, 0) != 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    // pwrite takes its own offset, so the descriptor's position does not matter. It may write less
    // than asked; `done` then moves on and the loop sends the rest.
    const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
#endif
}

void unlock_file(FileLockHandle h) {
  if (h == NO_FILE_LOCK) return;
#ifdef _WIN32
  CloseHandle(reinterpret_cast<HANDLE>(h));
#else
  ::close(static_cast<int>(h));
#endif
}

long process_id() {
#ifdef _WIN32
  return static_cast<long>(GetCurrentProcessId());
#else
  return static_cast<long>(::getpid());
#endif
}

std::string executable_path() {
#ifdef _WIN32
  char buf[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
  if (n == 0) return {};
  return std::string(buf, n);
#else
  // /proc/self/exe is a link to the running program. Where it cannot be read, the result is empty
  // and `executable_dir` is empty too.
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return p.string();
#endif
}

std::string executable_dir() {
  const std::string p = executable_path();
  if (p.empty()) return {};
  return std::filesystem::path(p).parent_path().string();
}

#ifdef _WIN32
namespace {
constexpr const char* RUN_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
}  // namespace
#endif

std::optional<std::string> login_run_entry(const std::string& name) {
#ifdef _WIN32
  // A value that does not fit the buffer, or is not of type REG_SZ, makes the call fail and reads
  // as not set. RegGetValue ends the text with a null, so building a string from `buf` is well
  // defined.
  char buf[4096];
  DWORD size = sizeof(buf);
  if (RegGetValueA(HKEY_CURRENT_USER, RUN_KEY, name.c_str(), RRF_RT_REG_SZ, nullptr, buf, &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  return std::string(buf);
#else
  (void)name;
  return std::nullopt;
#endif
}

bool set_login_run_entry(const std::string& name, const std::optional<std::string>& command,
                         std::string* error) {
#ifdef _WIN32
  HKEY key = nullptr;
  // Opens the key or creates it when absent, asking for the right to set values and no more.
  LONG rc = RegCreateKeyExA(HKEY_CURRENT_USER, RUN_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (rc == ERROR_SUCCESS) {
    // The stored size counts the terminating null, hence size() + 1. Deleting a value that is not
    // there counts as success, so switching the entry off twice is harmless.
    if (command)
      rc = RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(command->c_str()),
                          static_cast<DWORD>(command->size() + 1));
    else if ((rc = RegDeleteValueA(key, name.c_str())) == ERROR_FILE_NOT_FOUND)
      rc = ERROR_SUCCESS;
    RegCloseKey(key);
  }
  if (rc != ERROR_SUCCESS && error) *error = std::system_category().message(static_cast<int>(rc));
  return rc == ERROR_SUCCESS;
#else
  (void)name;
  (void)command;
  if (error) *error = "no login Run key on this system";
  return false;
#endif
}

#ifdef _WIN32
namespace {
// A manual-reset event that starts unset. Once set it stays set, so later waits return true at
// once as well.
HANDLE termination_event() {
  static HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  return ev;
}
// Runs on a thread that Windows creates for it, so it does no more than set the event. TRUE marks
// the control event as handled.
BOOL WINAPI on_console_event(DWORD) {
  SetEvent(termination_event());
  return TRUE;
}
}  // namespace

void catch_termination() {
  // Creates the event before the handler is registered, so the handler finds it ready.
  termination_event();
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool wait_termination(std::chrono::milliseconds timeout) {
  return WaitForSingleObject(termination_event(), static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
}
#else
namespace {
sigset_t termination_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
}  // namespace

// Blocked signals stay pending instead of ending the process, until `wait_termination` takes them.
void catch_termination() {
  const sigset_t set = termination_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Taking a signal removes it, so a later call waits for a new one, unlike the Windows event, which
// stays set.
bool wait_termination(std::chrono::milliseconds timeout) {
  const sigset_t set = termination_set();
#ifdef __APPLE__
  // No sigtimedwait: a pending signal is taken at once, otherwise sleep in one-second steps.
  const auto end = std::chrono::steady_clock::now() + timeout;
  // The pending signals are looked at before the clock, so even a zero timeout notices one that
  // has already arrived.
  do {
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGINT) || sigismember(&pending, SIGTERM)) {
      int sig = 0;
      // Returns at once, as a signal of the set is already pending, and takes it off the pending
      // list.
      sigwait(&set, &sig);
      return true;
    }
    ::sleep(1);
  } while (std::chrono::steady_clock::now() < end);
  return false;
#else
  timespec ts{};
  // Splits milliseconds into seconds and nanoseconds: 1500 gives 1 s and 500 * 1000000 ns, which
  // keeps tv_nsec below one second.
  ts.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  ts.tv_nsec = static_cast<long>(timeout.count() % 1000) * 1000000L;
  for (;;) {
    const int sig = sigtimedwait(&set, nullptr, &ts);
    if (sig == SIGINT || sig == SIGTERM) return true;
    if (sig < 0 && errno == EINTR) continue;  // another signal: the remaining time is lost, which is harmless
    return false;
  }
#endif
}
#endif

}  // namespace qv::platform
