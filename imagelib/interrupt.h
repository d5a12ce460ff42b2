#pragma once

// Inside the library: the output temporaries that an interrupt must remove. A signal handler
// may only make async-signal-safe calls, so each temporary's name is kept in a fixed slot that
// the handler can read at any moment without allocating or locking.

// Takes a free slot and copies the template into it; mkstemp then fills in the name in place
// (interrupt_slot_path), so that no moment exists when the file is there but not listed.
// Returns -1 when every slot is taken.
int take_interrupt_slot(const char* path);

// The slot's own copy of the path, for mkstemp to complete.
char* interrupt_slot_path(int slot);

// Frees the slot once its file is renamed or removed; -1 is ignored.
void release_interrupt_slot(int slot);

// Makes SIGINT, SIGTERM and SIGHUP remove every listed file, then end the process by the
// same signal.
void remove_temporaries_on_interrupt();
