#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string_view>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "hooks.h"
#include "pm_frame.h"
#include "pm_resample.h"
#include "program_record.h"

namespace {

// Sides up to 2^24 are exact as floats, in which the filter's positions are worked out.
constexpr int largest_resampled_side = 1 << 24;

// The sizes accepted are those that the first resampler of this library, stb_image_resize.h,
// could take, so that a picture refused before is refused still: that one held its buffer
// sizes, strides and output offsets in int and summed its working memory in 32 bits.
constexpr std::int64_t resampler_largest_offset = INT_MAX;

// A cubic filter reaches 2 pixels each side of its centre (in the smaller picture's pixels),
// so it takes 4 samples when enlarging and 4 × the reduction when reducing.
std::int64_t filter_taps(int from_length, int to_length) {
  if (to_length > from_length) {
    return 4;
  }
  return static_cast<std::int64_t>(std::ceil(4.0 * from_length / to_length)) + 1;
}

std::int64_t filter_entries(int from_length, int to_length) {
  return to_length > from_length ? to_length : from_length + filter_taps(from_length, to_length);
}

// The working memory that stb_image_resize.h 0.97 formed for this resize, bounded in 64 bits:
// filter tables, a row with its margins, the ring of output rows that reducing the height
// kept, and the output at 2 bytes a sample.
std::int64_t earlier_resampler_bytes(int from_cols, int from_rows, int to_cols, int to_rows) {
  std::int64_t tables =
      24 * (filter_entries(from_cols, to_cols) + filter_entries(from_rows, to_rows));
  std::int64_t row_buffers = 4 * (from_cols + filter_taps(from_cols, to_cols)) +
                             std::int64_t{4} * to_cols * (filter_taps(from_rows, to_rows) + 3);
  std::int64_t output = std::int64_t{2} * to_cols * to_rows;
  return std::max(tables + row_buffers, output);
}

// That resampler normalized its filter for a side reduced or kept in steps that grew with the
// product of the old and new lengths (11.6 s for 200,000 samples to 100,000), and this bound
// kept it within about 2.5 s; it still takes a side of 65,536.
constexpr std::int64_t largest_reduction_steps = std::int64_t{1} << 32;

std::int64_t reduction_steps(int from_length, int to_length) {
  return to_length > from_length ? 0 : std::int64_t{from_length} * to_length;
}

// Keys's cubic with B = 0, C = 1/2: it passes through the samples and keeps edges crisp when a
// picture is enlarged.
float catmull_rom(float x) {
  x = std::fabs(x);
  if (x < 1) {
    return (1.5f * x - 2.5f) * x * x + 1;
  }
  if (x < 2) {
    return ((-0.5f * x + 2.5f) * x - 4) * x + 2;
  }
  return 0;
}

// Mitchell and Netravali's cubic with B = C = 1/3: a little blur, which reducing needs against
// aliasing, and little ringing.
float mitchell(float x) {
  x = std::fabs(x);
  if (x < 1) {
    return ((21 * x - 36) * x * x + 16) / 18;
  }
  if (x < 2) {
    return (((-7 * x + 36) * x - 60) * x + 32) / 18;
  }
  return 0;
}

// One side's filter: each output sample is the sum of `taps` input samples from its first one
// on, each times its weight. The edges are clamped: the weight of a position past an edge is
// added to the edge sample's, so that every input lies within the side, and no side needs
// more taps than it has samples. An output that needs fewer inputs has weights of 0, so that
// every output runs one loop.
//
// The same weights are also laid out for a row filtered eight outputs at a time: when the
// inputs of eight outputs in a row start within eight samples of the first one's, each tap is
// one load of eight inputs from the group's first input on, placed by one permutation that all
// taps share. Enlarging always allows it, since the first inputs advance by less than one.
struct axis_filter {
  int from_length = 0;
  int to_length = 0;
  int taps = 0;
  std::vector<std::int32_t> firsts;         // each output's first input
  std::vector<float> weights;               // to_length × taps, each output's summing to 1
  bool grouped = false;                     // whether the tables below are laid out
  std::vector<std::int32_t> group_firsts;   // each group of eight outputs' first input
  std::vector<std::int32_t> group_offsets;  // 8 a group: each output's first input less that
  std::vector<float> group_weights;         // taps × 8 a group: each tap's weight for each output
};

constexpr std::size_t group_outputs = 8;

// A group's first output: eight times its number, except that the last group of a side of
// eight or more ends at the side's end, overlapping the one before, so that every group but
// that of a shorter side writes eight whole outputs.
std::size_t group_start(std::size_t group, std::size_t to_length) {
  if (to_length < group_outputs) {
    return 0;
  }
  return std::min(group * group_outputs, to_length - group_outputs);
}

// Lays out the weights by groups, if every group's inputs start within reach of one load.
// The outputs past a shorter side's end take weights of 0 from the group's first input.
void lay_out_groups(axis_filter& filter) {
  const auto taps = static_cast<std::size_t>(filter.taps);
  const auto to_length = static_cast<std::size_t>(filter.to_length);
  const std::size_t groups = (to_length + group_outputs - 1) / group_outputs;
  const std::size_t lanes = std::min(group_outputs, to_length);
  for (std::size_t group = 0; group < groups; ++group) {
    const std::size_t start = group_start(group, to_length);
    if (filter.firsts[start + lanes - 1] - filter.firsts[start] >=
        static_cast<std::int32_t>(group_outputs)) {
      return;
    }
  }
  filter.group_firsts.assign(groups, 0);
  filter.group_offsets.assign(groups * group_outputs, 0);
  filter.group_weights.assign(groups * taps * group_outputs, 0.0f);
  for (std::size_t group = 0; group < groups; ++group) {
    const std::size_t start = group_start(group, to_length);
    filter.group_firsts[group] = filter.firsts[start];
    for (std::size_t lane = 0; lane < lanes; ++lane) {
      const std::size_t out = start + lane;
      filter.group_offsets[group * group_outputs + lane] =
          filter.firsts[out] - filter.firsts[start];
      for (std::size_t tap = 0; tap < taps; ++tap) {
        filter.group_weights[(group * taps + tap) * group_outputs + lane] =
            filter.weights[out * taps + tap];
      }
    }
  }
  filter.grouped = true;
}

// Output sample j of a side scaled by s = to / from is centred on input position (j + 0.5) / s.
// Enlarging, the filter is laid on the input samples; reducing, it is widened by 1 / s, so
// that it spans 4 output samples and takes out what the smaller picture can't hold. The
// weights are then scaled to sum to 1, so that a flat picture stays flat.
axis_filter make_axis_filter(int from_length, int to_length) {
  axis_filter filter;
  filter.from_length = from_length;
  filter.to_length = to_length;
  const double scale = static_cast<double>(to_length) / from_length;
  const bool enlarging = to_length > from_length;
  const double reach = enlarging ? 2.0 : 2.0 / scale;
  // The inputs within reach of a centre are at most 2 × reach; one more when reducing, for the
  // rounding of a reach that isn't whole.
  const int reached = enlarging ? 4 : static_cast<int>(std::ceil(2 * reach)) + 1;
  filter.taps = std::min(reached, from_length);
  const auto taps = static_cast<std::size_t>(filter.taps);
  filter.firsts.assign(static_cast<std::size_t>(to_length), 0);
  filter.weights.assign(static_cast<std::size_t>(to_length) * taps, 0.0f);
  for (int out = 0; out < to_length; ++out) {
    const double centre = (out + 0.5) / scale;
    const auto first = static_cast<std::int64_t>(std::floor(centre - reach + 0.5));
    const std::int64_t start = std::clamp<std::int64_t>(first, 0, from_length - filter.taps);
    float* weights = filter.weights.data() + static_cast<std::size_t>(out) * taps;
    float total = 0;
    for (std::int64_t position = first; position < first + reached; ++position) {
      const double distance = static_cast<double>(position) + 0.5 - centre;
      const float weight =
          enlarging ? catmull_rom(static_cast<float>(distance))
                    : static_cast<float>(scale) * mitchell(static_cast<float>(distance * scale));
      weights[std::clamp<std::int64_t>(position, 0, from_length - 1) - start] += weight;
      total += weight;
    }
    for (std::size_t tap = 0; tap < taps; ++tap) {
      weights[tap] /= total;
    }
    filter.firsts[static_cast<std::size_t>(out)] = static_cast<std::int32_t>(start);
  }
  lay_out_groups(filter);
  return filter;
}

// A batch resizes picture after picture to the same sizes: each side's filter is worked out
// for the first and kept while the sizes stay. Kept until exit, so reachable from here.
struct kept_filters {
  axis_filter across;
  axis_filter down;
};

kept_filters& kept() {
  static kept_filters filters;
  return filters;
}

const axis_filter& filter_for(axis_filter& slot, int from_length, int to_length) {
  if (slot.from_length != from_length || slot.to_length != to_length) {
    slot = axis_filter{};
    slot = make_axis_filter(from_length, to_length);
  }
  return slot;
}

// Samples are at most 65535 once kept within maxval, so int converts them as fast as it can.
float sample_value(pm_gray sample, pm_gray top) {
  return static_cast<float>(static_cast<std::int32_t>(std::min(sample, top)));
}

void filter_down(const pm_sample_grid& array, const axis_filter& down, int out_row, pm_gray top,
                 float* line) {
  const auto cols = static_cast<std::size_t>(array.cols);
  const auto taps = static_cast<std::size_t>(down.taps);
  const std::size_t base = static_cast<std::size_t>(out_row) * taps;
  const std::int32_t first = down.firsts[static_cast<std::size_t>(out_row)];
  std::fill(line, line + cols, 0.0f);
  for (std::size_t tap = 0; tap < taps; ++tap) {
    const float weight = down.weights[base + tap];
    if (weight == 0) {
      continue;
    }
    const pm_gray* samples = array.rows[first + static_cast<std::int32_t>(tap)];
    for (std::size_t col = 0; col < cols; ++col) {
      line[col] += weight * sample_value(samples[col], top);
    }
  }
}

// A cubic filter overshoots at sharp edges: the sum is kept within 0 to maxval, then rounded
// half up.
pm_gray rounded(float sum, float top) {
  return static_cast<pm_gray>(static_cast<std::int32_t>(std::clamp(sum, 0.0f, top) + 0.5f));
}

// Rows are filtered across eight at a time, each column's samples of the eight rows side by
// side, so that one weight multiplies eight samples at once: the compiler's vectors make that
// SIMD where the processor has it and plain code where not, while one row alone would gather
// each output's inputs sample by sample (and a loop over eight floats came out scalar from
// g++ 12).
constexpr std::size_t lanes = 8;
using lane_floats = float __attribute__((vector_size(lanes * sizeof(float))));
using lane_ints = std::int32_t __attribute__((vector_size(lanes * sizeof(std::int32_t))));

// The rows' columns side by side. The sums are kept within 0 to maxval, then rounded half up.
template <int fixed_taps>
void filter_across(const lane_floats* line, const axis_filter& across, float top, lane_ints* out) {
  const std::size_t taps = fixed_taps > 0 ? fixed_taps : static_cast<std::size_t>(across.taps);
  const float* weights = across.weights.data();
  const lane_ints highest = lane_ints{} + static_cast<std::int32_t>(top);
  for (std::size_t col = 0; col < static_cast<std::size_t>(across.to_length); ++col) {
    const lane_floats* inputs = line + across.firsts[col];
    lane_floats sum{};
    for (std::size_t tap = 0; tap < taps; ++tap) {
      sum += weights[tap] * inputs[tap];
    }
    // Rounded half up first, then kept within 0 to maxval: the same samples as keeping the sum
    // within them first, since both bounds are whole, but on integers, where keeping is a few
    // bit operations, while g++ 12 picked float lanes one by one.
    lane_ints rounded_sum = __builtin_convertvector(sum + 0.5f, lane_ints);
    rounded_sum &= ~(rounded_sum >> 31);
    const lane_ints over = rounded_sum > highest;
    out[col] = (rounded_sum & ~over) | (highest & over);
    weights += taps;
  }
}

// The resampler's paths, slowest first.
enum class resample_path { portable, avx2 };

resample_path fastest_path() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0 ? resample_path::avx2 : resample_path::portable;
#else
  return resample_path::portable;
#endif
}

// The fastest path, or the portable one when the environment variable that the program names
// reads "scalar", so that the tests run both on any machine. Any other value is taken as
// none: the variable can only narrow the choice.
resample_path path_from_environment() {
  const char* variable = recorded_program().simd_variable;
  const char* asked = variable != nullptr ? std::getenv(variable) : nullptr;
  if (asked != nullptr && std::string_view(asked) == "scalar") {
    return resample_path::portable;
  }
  return fastest_path();
}

// Chosen at the first resize, once the program has named its variable.
resample_path& path_in_force() {
  static resample_path path = path_from_environment();
  return path;
}

#if defined(__x86_64__) || defined(__i386__)
// A row's samples kept within maxval, as floats.
[[gnu::target("avx2")]] void row_values(const pm_gray* samples, std::size_t cols, pm_gray top,
                                        float* line) {
  const __m256i highest = _mm256_set1_epi32(static_cast<std::int32_t>(top));
  std::size_t col = 0;
  for (; col + group_outputs <= cols; col += group_outputs) {
    const __m256i eight = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples + col));
    _mm256_storeu_ps(line + col, _mm256_cvtepi32_ps(_mm256_min_epu32(eight, highest)));
  }
  for (; col < cols; ++col) {
    line[col] = sample_value(samples[col], top);
  }
}

// Rows filtered across, eight outputs at a time, `rows` rows at once so that they share each
// group's placing and weights. The sums are those of filter_across, taken in the same order,
// and kept and rounded the same way, so the two paths agree to the bit. Each line holds 7
// values past the row's end, which loads reach but no output takes, and each output row at
// least eight samples.
template <int fixed_taps, std::size_t rows>
[[gnu::target("avx2")]] void filter_across_by_groups(const float* const* lines,
                                                     const axis_filter& across, pm_gray top,
                                                     pm_gray* const* out) {
  const std::size_t taps = fixed_taps > 0 ? fixed_taps : static_cast<std::size_t>(across.taps);
  const auto to_length = static_cast<std::size_t>(across.to_length);
  const std::size_t groups = across.group_firsts.size();
  const std::int32_t* firsts = across.group_firsts.data();
  const std::int32_t* offsets = across.group_offsets.data();
  const float* weights = across.group_weights.data();
  const __m256i highest = _mm256_set1_epi32(static_cast<std::int32_t>(top));
  const __m256 half = _mm256_set1_ps(0.5f);
  for (std::size_t group = 0; group < groups; ++group) {
    const __m256i places =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(offsets + group * group_outputs));
    // Plain arrays: a std::array of __m256 loses the type's alignment attribute (g++ warns).
    const float* inputs[rows];
    __m256 sums[rows];
    const __m256 first_weights = _mm256_loadu_ps(weights);
    for (std::size_t row = 0; row < rows; ++row) {
      inputs[row] = lines[row] + firsts[group];
      const __m256 placed = _mm256_permutevar8x32_ps(_mm256_loadu_ps(inputs[row]), places);
      sums[row] = _mm256_mul_ps(first_weights, placed);
    }
    for (std::size_t tap = 1; tap < taps; ++tap) {
      const __m256 tap_weights = _mm256_loadu_ps(weights + tap * group_outputs);
      for (std::size_t row = 0; row < rows; ++row) {
        const __m256 placed = _mm256_permutevar8x32_ps(_mm256_loadu_ps(inputs[row] + tap), places);
        sums[row] = _mm256_add_ps(sums[row], _mm256_mul_ps(tap_weights, placed));
      }
    }
    weights += taps * group_outputs;
    for (std::size_t row = 0; row < rows; ++row) {
      __m256i rounded_sum = _mm256_cvttps_epi32(_mm256_add_ps(sums[row], half));
      rounded_sum =
          _mm256_min_epi32(_mm256_max_epi32(rounded_sum, _mm256_setzero_si256()), highest);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[row] + group_start(group, to_length)),
                          rounded_sum);
    }
  }
}

template <std::size_t rows>
[[gnu::target("avx2")]] void filter_rows_across(const float* const* lines,
                                                const axis_filter& across, pm_gray top,
                                                pm_gray* const* out) {
  if (across.taps == 4) {
    filter_across_by_groups<4, rows>(lines, across, top, out);
  } else {
    filter_across_by_groups<0, rows>(lines, across, top, out);
  }
}

// Row by row: taken within maxval (or filtered down), then filtered across by groups, eight
// rows at once while eight remain.
[[gnu::target("avx2")]] void resize_rows_by_groups(const pm_sample_grid& array,
                                                   pm_sample_grid& resized, const axis_filter* down,
                                                   const axis_filter& across, pm_gray top) {
  // Rows filtered together share the loop and each group's loads of placing and weights: a
  // face of 96 × 128 widened to 108 took 61,800 instructions two rows at once, 58,100 four and
  // 52,900 eight, in the same time to within the noise.
  constexpr std::size_t rows_at_once = 8;
  const auto cols = static_cast<std::size_t>(array.cols);
  const std::size_t line_length = cols + group_outputs;
  std::vector<float> line_block(rows_at_once * line_length, 0.0f);
  std::array<const float*, rows_at_once> lines{};
  for (std::size_t row = 0; row < rows_at_once; ++row) {
    lines[row] = line_block.data() + row * line_length;
  }
  // Rows shorter than a group are filtered into rows of a group's length, then copied.
  const bool short_rows = static_cast<std::size_t>(resized.cols) < group_outputs;
  std::array<std::array<pm_gray, group_outputs>, rows_at_once> short_block{};
  std::array<pm_gray*, rows_at_once> short_outputs{};
  for (std::size_t row = 0; row < rows_at_once; ++row) {
    short_outputs[row] = short_block[row].data();
  }
  for (int first_row = 0; first_row < resized.height; first_row += static_cast<int>(rows_at_once)) {
    const auto rows =
        std::min<std::size_t>(rows_at_once, static_cast<std::size_t>(resized.height - first_row));
    for (std::size_t row = 0; row < rows; ++row) {
      const int from_row = first_row + static_cast<int>(row);
      float* line = line_block.data() + row * line_length;
      if (down == nullptr) {
        row_values(array.rows[from_row], cols, top, line);
      } else {
        filter_down(array, *down, from_row, top, line);
      }
    }
    pm_gray* const* out = resized.rows + first_row;
    if (short_rows) {
      out = short_outputs.data();
    }
    if (rows == rows_at_once) {
      filter_rows_across<rows_at_once>(lines.data(), across, top, out);
    } else {
      for (std::size_t row = 0; row < rows; ++row) {
        filter_rows_across<1>(lines.data() + row, across, top, out + row);
      }
    }
    for (std::size_t row = 0; row < rows && short_rows; ++row) {
      std::copy_n(out[row], resized.cols, resized.rows[first_row + static_cast<int>(row)]);
    }
  }
}
#endif

void resize_rows(const pm_sample_grid& array, pm_sample_grid& resized, pm_gray top) {
  // A side that keeps its length is copied: a cubic filter at scale 1 would still blur it
  // (Mitchell's weights are 1/18, 8/9, 1/18).
  const bool same_cols = array.cols == resized.cols;
  const bool same_rows = array.height == resized.height;
  const axis_filter* across =
      same_cols ? nullptr : &filter_for(kept().across, array.cols, resized.cols);
  const axis_filter* down =
      same_rows ? nullptr : &filter_for(kept().down, array.height, resized.height);
#if defined(__x86_64__) || defined(__i386__)
  if (across != nullptr && across->grouped && path_in_force() == resample_path::avx2) {
    resize_rows_by_groups(array, resized, down, *across, top);
    return;
  }
#endif
  const auto cols = static_cast<std::size_t>(array.cols);
  const auto to_cols = static_cast<std::size_t>(resized.cols);
  const auto top_float = static_cast<float>(top);
  std::vector<float> line(same_rows ? 0 : cols);
  if (same_cols) {
    for (int row = 0; row < resized.height; ++row) {
      pm_gray* samples = resized.rows[row];
      if (same_rows) {
        for (std::size_t col = 0; col < cols; ++col) {
          samples[col] = std::min(array.rows[row][col], top);
        }
        continue;
      }
      filter_down(array, *down, row, top, line.data());
      for (std::size_t col = 0; col < cols; ++col) {
        samples[col] = rounded(line[col], top_float);
      }
    }
    return;
  }
  std::vector<lane_floats> columns(cols);
  std::vector<lane_ints> filtered(to_cols);
  for (int first_row = 0; first_row < resized.height; first_row += static_cast<int>(lanes)) {
    const auto group =
        std::min<std::size_t>(lanes, static_cast<std::size_t>(resized.height - first_row));
    if (same_rows && group == lanes) {
      const pm_gray* const* samples = array.rows + first_row;
      for (std::size_t col = 0; col < cols; ++col) {
        lane_floats column;
        for (std::size_t lane = 0; lane < lanes; ++lane) {
          column[lane] = sample_value(samples[lane][col], top);
        }
        columns[col] = column;
      }
    }
    for (std::size_t lane = 0; lane < group && !(same_rows && group == lanes); ++lane) {
      const int row = first_row + static_cast<int>(lane);
      if (same_rows) {
        const pm_gray* samples = array.rows[row];
        for (std::size_t col = 0; col < cols; ++col) {
          columns[col][lane] = sample_value(samples[col], top);
        }
      } else {
        filter_down(array, *down, row, top, line.data());
        for (std::size_t col = 0; col < cols; ++col) {
          columns[col][lane] = line[col];
        }
      }
    }
    if (across->taps == 4) {
      filter_across<4>(columns.data(), *across, top_float, filtered.data());
    } else {
      filter_across<0>(columns.data(), *across, top_float, filtered.data());
    }
    // A whole group takes each column's eight results at once, one to each row.
    if (group == lanes) {
      pm_gray* const* samples = resized.rows + first_row;
      for (std::size_t col = 0; col < to_cols; ++col) {
        const lane_ints results = filtered[col];
        for (std::size_t lane = 0; lane < lanes; ++lane) {
          samples[lane][col] = static_cast<pm_gray>(results[lane]);
        }
      }
      continue;
    }
    for (std::size_t lane = 0; lane < group; ++lane) {
      pm_gray* samples = resized.rows[first_row + static_cast<int>(lane)];
      for (std::size_t col = 0; col < to_cols; ++col) {
        samples[col] = static_cast<pm_gray>(filtered[col][lane]);
      }
    }
  }
}

}  // namespace

bool pm_choose_simd() {
  path_in_force() = path_from_environment();
  return path_in_force() == resample_path::portable;
}

void pm_set_portable_code(bool portable) {
  path_in_force() = portable ? resample_path::portable : fastest_path();
}

pm_sample_grid pm_resizearray(const pm_sample_grid& array, int cols, int rows, int maxval) {
  if (cols < 1 || rows < 1 || cols > largest_resampled_side || rows > largest_resampled_side ||
      array.cols > largest_resampled_side || array.height > largest_resampled_side) {
    pm_error("can't allocate an array of %d by %d: too large", cols, rows);
  }
  if (maxval < 1 || maxval > pgm_largest_maxval) {
    pm_error("can't resample an array with maxval %d", maxval);
  }
  pm_sample_grid resized = pm_allocarray(cols, rows);
  pm_sample_grid_holder holding(&resized);
  if (earlier_resampler_bytes(array.cols, array.height, cols, rows) > resampler_largest_offset ||
      reduction_steps(array.cols, cols) > largest_reduction_steps ||
      reduction_steps(array.height, rows) > largest_reduction_steps) {
    pm_error("can't allocate an array of %d by %d: too large", cols, rows);
  }
  try {
    resize_rows(array, resized, static_cast<pm_gray>(maxval));
  } catch (const std::bad_alloc&) {
    pm_error("out of memory resampling a picture of %d by %d", cols, rows);
  }
  holding.release();
  return resized;
}
