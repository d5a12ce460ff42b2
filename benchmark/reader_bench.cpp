#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "face_reader.h"
#include "hooks.h"

// The raster decoder alone, over pictures held in memory, so that neither the disk nor the
// page cache nor process start-up is timed. FACEGRAY_SIMD=scalar times the table decoder on a
// processor that has AVX2, so one run of each gives the two side by side.

namespace {

// Random samples in upper-case hex, a newline after each row.
std::string raster_text(int cols, int rows) {
  std::mt19937 random(1);
  std::uniform_int_distribution<int> sample(0, 255);
  std::string text;
  text.reserve(static_cast<std::size_t>(2 * cols + 1) * static_cast<std::size_t>(rows));
  for (int row = 0; row < rows; ++row) {
    for (int col = 0; col < cols; ++col) {
      int value = sample(random);
      text += "0123456789ABCDEF"[value / 16];
      text += "0123456789ABCDEF"[value % 16];
    }
    text += '\n';
  }
  return text;
}

void decode_raster(benchmark::State& state) {
  auto cols = static_cast<int>(state.range(0));
  auto rows = static_cast<int>(state.range(1));
  std::string text = raster_text(cols, rows);
  face_header header{.data_cols = cols, .data_rows = rows, .data_depth = 8};
  for (auto _ : state) {
    byte_source input = file_source(fmemopen(text.data(), text.size(), "r"));
    pm_sample_grid grid = read_face_raster(input, header);
    benchmark::DoNotOptimize(grid.rows);
    // The page faults of a fresh grid are part of what a run costs, so each round allocates
    // anew.
    pm_freearray(grid);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

BENCHMARK(decode_raster)
    ->Args({96, 128})
    ->Args({1000, 1000})
    ->Args({4000, 4000})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
