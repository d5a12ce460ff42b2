#include "interrupt.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace {

// A run writes one output at a time; a few slots leave room for a program that keeps more
// than one open.
constexpr int interrupt_slots = 8;

struct slot {
  volatile std::sig_atomic_t used = 0;
  int folder = -1;
  char name[NAME_MAX + 1] = {};
};

std::array<slot, interrupt_slots> slots;

// Only unlinkat and raise are called: both are async-signal-safe, and unlinkat goes by the
// folder's descriptor, so a folder swapped for a link since can't send it elsewhere.
extern "C" void remove_and_end(int signal_number) {
  int saved_errno = errno;
  for (slot& entry : slots) {
    if (entry.used != 0) {
      unlinkat(entry.folder, entry.name, 0);
    }
  }
  errno = saved_errno;
  // The handler was installed to reset itself and not to block its signal, so raising it
  // again ends the process by it, and the shell sees 128 + its number.
  raise(signal_number);
}

}  // namespace

int take_interrupt_slot(int folder, const char* name) {
  if (std::strlen(name) > NAME_MAX) {
    return -1;
  }
  for (int index = 0; index < interrupt_slots; ++index) {
    slot& entry = slots[static_cast<std::size_t>(index)];
    if (entry.used == 0) {
      entry.folder = folder;
      std::strcpy(entry.name, name);
      // The handler must see the whole entry once it sees the slot used.
      std::atomic_signal_fence(std::memory_order_release);
      entry.used = 1;
      return index;
    }
  }
  return -1;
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
