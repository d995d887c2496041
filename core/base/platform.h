#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// The only place that knows which operating system we run on.
namespace qv::platform {

std::optional<std::string> env(const char* name);  // nullopt when unset
void set_env(const char* name, const std::string& value);

std::string home_dir();
// Windows: %APPDATA% (or <home>/AppData/Roaming); nullopt elsewhere.
std::optional<std::string> app_data_dir();
bool is_windows();

// Opens an address in the system web browser; false when it could not be started.
bool open_url(const std::string& url);
// Starts a downloaded installer without waiting: on Windows with the shell's default action, elsewhere as a
// new process without arguments (made executable first). On failure, `error` receives the reason.
bool launch_file(const std::string& path, std::string* error = nullptr);

// Creates a new, empty file that only the current user may read and write (mode 0600 from the start, so
// that no other user can open it before its content is written); false when it exists or cannot be made.
// Windows: an ordinary new file (the per-user data folder already keeps other users out).
bool create_owner_only_file(const std::filesystem::path& path);

// Takes read and write access to an existing file away from everyone but its owner (POSIX: clears the group
// and other bits); false when that failed. Windows: nothing to do, true.
bool restrict_to_owner(const std::filesystem::path& path);

// Flushes a file's data to the storage device (fsync); false when that failed.
bool sync_file(const std::filesystem::path& path);
// Flushes a directory's entries, so that a rename in it survives a power loss; false when that failed.
// Windows offers no such call (its renames are journalled by NTFS): true there.
bool sync_dir(const std::filesystem::path& dir);

// Bytes that this process may still write on the file system holding `path` (POSIX statvfs, Windows
// GetDiskFreeSpaceEx); nullopt when it cannot be asked.
std::optional<std::uint64_t> free_space(const std::filesystem::path& path);

// Absolute path and directory of the running executable (empty when unknown).
std::string executable_path();
std::string executable_dir();

// Windows: the per-user Run key's value `name` (HKCU\Software\Microsoft\Windows\CurrentVersion\Run), the
// command started at login; nullopt when it is not set, and always elsewhere.
std::optional<std::string> login_run_entry(const std::string& name);
// Windows: sets (`command` given) or deletes (nullopt) that value; false with `error` filled when the
// registry refused. Elsewhere false: there is no such key.
bool set_login_run_entry(const std::string& name, const std::optional<std::string>& command,
                         std::string* error = nullptr);

// Keeps memory freed at the end of a monitoring cycle for the next one, instead of handing it back to the
// system and faulting it in again (the cycle's texts and lists run to megabytes with many holdings): up to
// a few megabytes stay reserved. Called once at start by the programs (and the cycle benchmark).
void reuse_freed_memory();

// Resident memory of this process in KiB (benchmarks watch it for growth); nullopt when unknown.
std::optional<long> resident_kib();

// Ctrl-C and SIGTERM (Windows: console close and Ctrl-C) for a program that waits for them without
// polling. Call `catch_termination` on the main thread before any other thread starts (threads inherit the
// blocked signals); `wait_termination` then sleeps until one arrives (true) or `timeout` passes (false).
void catch_termination();
bool wait_termination(std::chrono::milliseconds timeout);

// Exclusive locks on files, held through an open handle (POSIX flock, Windows LockFileEx). The kernel drops a
// lock when its handle closes or the process dies, so a crash never leaves a stale lock. Two handles conflict
// even inside one process. The handle is not inherited by programs this process starts.
using FileLockHandle = std::intptr_t;
inline constexpr FileLockHandle NO_FILE_LOCK = -1;
// Opens `path` (created owner-only when missing) and takes its lock without waiting. NO_FILE_LOCK when
// another handle holds the lock (`*busy` set to true) or the file could not be opened or locked (`*error`
// receives the system's reason). The file stays readable by others while locked.
FileLockHandle try_lock_file(const std::filesystem::path& path, bool* busy = nullptr,
                             std::string* error = nullptr);
// Replaces the content of the file locked through `h` by `text`; false when that failed.
bool write_locked_file(FileLockHandle h, const std::string& text);
// Closes the handle, which releases the lock. NO_FILE_LOCK is ignored.
void unlock_file(FileLockHandle h);

// The id of this process.
long process_id();

}  // namespace qv::platform
