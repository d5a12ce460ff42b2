#pragma once

// Shared by the fuzz targets and the replay program: failures seen as exceptions, streams
// read from the fuzzer's bytes, the cap on declared samples, and checks that stop the run
// with a report when the converter's output or failure is not one it may give.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "face_reader.h"

// What the fatal handler throws: the report as standard error would show it.
struct fuzz_failure {
  std::string report;
};

// Makes pm_error throw fuzz_failure and drops warnings; safe to call on every input.
void install_fuzz_handlers();

struct fuzz_stream_closer {
  void operator()(std::FILE* stream) const { std::fclose(stream); }
};
using fuzz_stream = std::unique_ptr<std::FILE, fuzz_stream_closer>;

// A stream that reads the bytes in place; they must outlive it.
fuzz_stream fuzz_input_stream(const std::uint8_t* data, std::size_t size);

// True when the header declares more samples than a fuzz input can hold; such inputs are
// skipped after the header, and the end-to-end resource tests cover them instead.
bool declares_too_many_samples(const face_header& header);

// Stops the run with the reason: a finding for the fuzzer, a failed test for the replay.
[[noreturn]] void fuzz_finding(const std::string& reason);

// Stops the run unless the report is one that reading a FaceSaver file may end with.
void expect_reader_failure(const std::string& report);
