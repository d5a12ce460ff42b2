#pragma once

// Inside the library: the output temporaries that an interrupt must remove. A signal handler
// may only make async-signal-safe calls, so each temporary is kept in a fixed slot, as its
// folder's descriptor and its name there, that the handler can read at any moment without
// allocating or locking.

// Takes a free slot for the temporary `name` in the folder open as `folder`, before the file
// is created, so that no moment exists when the file is there but not listed. The descriptor
// must stay open until the slot is released. Returns -1 when every slot is taken or the name
// is longer than a file name may be.
int take_interrupt_slot(int folder, const char* name);

// Frees the slot once its file is renamed or removed; -1 is ignored.
void release_interrupt_slot(int slot);

// Makes SIGINT, SIGTERM and SIGHUP remove every listed file, then end the process by the
// same signal.
void remove_temporaries_on_interrupt();
