#pragma once

// Reasons for failed reads that a stream of the program's own making gives. Such a stream
// (decompressed input, a bundle's member) reads through a stdio callback, which can't end the
// run itself: an exception can't cross the C library, and the run may be a job of a batch
// that must go on. So it records its reason here and its read fails; the reader, which sees
// only the failed read, then reports that reason instead of its own message.

#include <cstdio>
#include <string>

// Records the reason the stream's last read failed; it replaces any reason recorded before.
void set_read_failure(std::FILE* stream, const std::string& reason);

// Forgets the stream's reason, if it has one; the stream is being closed.
void forget_read_failure(std::FILE* stream);

// Ends the run with the stream's recorded reason, if it has one; returns otherwise.
void end_run_if_read_failed(std::FILE* stream);
