#include "interrupt.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace {

// A run writes one output at a time; a few slots leave room for a program that keeps more
// than one open.
constexpr int interrupt_slots = 8;

struct slot {
  volatile std::sig_atomic_t used = 0;
  char path[PATH_MAX] = {};
};

std::array<slot, interrupt_slots> slots;

extern "C" void remove_and_end(int signal_number) {
  int saved_errno = errno;
  for (slot& entry : slots) {
    if (entry.used != 0) {
      unlink(entry.path);
    }
  }
  errno = saved_errno;
  // The handler was installed to reset itself and not to block its signal, so raising it
  // again ends the process by it, and the shell sees 128 + its number.
  raise(signal_number);
}

}  // namespace

int take_interrupt_slot(const char* path) {
  if (std::strlen(path) >= PATH_MAX) {
    return -1;
  }
  for (int index = 0; index < interrupt_slots; ++index) {
    slot& entry = slots[static_cast<std::size_t>(index)];
    if (entry.used == 0) {
      std::strcpy(entry.path, path);
      entry.used = 1;
      return index;
    }
  }
  return -1;
}

char* interrupt_slot_path(int slot_index) {
  return slots[static_cast<std::size_t>(slot_index)].path;
}

void release_interrupt_slot(int slot_index) {
  if (slot_index >= 0) {
    slots[static_cast<std::size_t>(slot_index)].used = 0;
  }
}

void remove_temporaries_on_interrupt() {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action {};
    struct sigaction previous {};
    // A signal that the shell told the program to ignore (nohup, a background job) stays
    // ignored.
    if (sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
      continue;
    }
    action.sa_handler = remove_and_end;
    sigemptyset(&action.sa_mask);
    action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
    sigaction(signal_number, &action, nullptr);
  }
}
