#include "process/interrupt.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::array stop_signals{SIGINT, SIGTERM, SIGHUP};
// A file-size limit ends the run with SIGXFSZ in the middle of a write.
constexpr std::array cleanup_signals{SIGINT, SIGTERM, SIGHUP, SIGXFSZ};

sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : stop_signals) sigaddset(&set, sig);
  return set;
}

// Everything the handler reads is plain fixed-size storage written before the
// slot is marked used.
std::array<std::array<char, temp_path_size>, temp_file_slots> temp_paths{};
std::array<volatile sig_atomic_t, temp_file_slots> temp_used{};
int temp_count = 0;

StopAction stop_action_now = StopAction::die;

std::array<struct sigaction, cleanup_signals.size()> previous_actions{};
std::array<bool, cleanup_signals.size()> handler_installed{};

void remove_temp_files() {
  for (int i = 0; i < temp_file_slots; ++i) {
    if (temp_used[i]) unlink(temp_paths[i].data());
  }
}

void on_cleanup_signal(int sig) {
  const int saved_errno = errno;
  remove_temp_files();
  for (std::size_t i = 0; i < cleanup_signals.size(); ++i) {
    if (cleanup_signals[i] == sig && handler_installed[i]) {
      sigaction(sig, &previous_actions[i], nullptr);
    }
  }
  // The signal is blocked while its handler runs: raised again, it is delivered
  // with the action found before as soon as the handler returns.
  raise(sig);
  errno = saved_errno;
}

void install_handlers() {
  struct sigaction action {};
  action.sa_handler = on_cleanup_signal;
  sigemptyset(&action.sa_mask);
  for (int sig : cleanup_signals) sigaddset(&action.sa_mask, sig);
  for (std::size_t i = 0; i < cleanup_signals.size(); ++i) {
    const int sig = cleanup_signals[i];
    if (sigaction(sig, nullptr, &previous_actions[i]) != 0) continue;
    if (previous_actions[i].sa_handler == SIG_IGN) continue;
    handler_installed[i] = sigaction(sig, &action, nullptr) == 0;
  }
}

void restore_handlers() {
  for (std::size_t i = 0; i < cleanup_signals.size(); ++i) {
    if (handler_installed[i]) sigaction(cleanup_signals[i], &previous_actions[i], nullptr);
    handler_installed[i] = false;
  }
}

}  // namespace

SignalHold::SignalHold() {
  const sigset_t set = stop_set();
  sigprocmask(SIG_BLOCK, &set, &previous_);
}

SignalHold::~SignalHold() {
  // A stop signal that came meanwhile is delivered as the mask is restored and may
  // end the process there, as when the hold ends with a fatal error: what the
  // streams hold (the log of -x, say) goes out first.
  if (held_signal() != 0) std::fflush(nullptr);
  sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

int held_signal() {
  sigset_t pending;
  if (sigpending(&pending) != 0) return 0;
  for (int sig : stop_signals) {
    // A blocked signal stays pending even when it is ignored, as under nohup; the
    // run goes on, and the signal is dropped when the hold ends.
    struct sigaction action {};
    if (sigismember(&pending, sig) == 1 && sigaction(sig, nullptr, &action) == 0 &&
        action.sa_handler != SIG_IGN)
      return sig;
  }
  return 0;
}

void die_by_signal(int sig) {
  // Every output stream, the run's own (RunContext::out) among them, goes out
  // before the signal ends the process.
  std::fflush(nullptr);
  remove_temp_files();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
  raise(sig);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  // Not reached unless the signal could not end the process.
  _exit(128 + sig);
}

int register_temp_file(const char* path) {
  const std::size_t length = std::strlen(path);
  if (length >= temp_path_size) {
    errno = ENAMETOOLONG;
    return -1;
  }
  for (int i = 0; i < temp_file_slots; ++i) {
    if (temp_used[i]) continue;
    std::memcpy(temp_paths[i].data(), path, length + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    temp_used[i] = 1;
    if (temp_count++ == 0) install_handlers();
    return i;
  }
  errno = EMFILE;
  return -1;
}

void unregister_temp_file(int slot) {
  if (slot < 0 || slot >= temp_file_slots || !temp_used[slot]) return;
  temp_used[slot] = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (--temp_count == 0) restore_handlers();
}

void set_stop_action(StopAction action) { stop_action_now = action; }
StopAction stop_action() { return stop_action_now; }
