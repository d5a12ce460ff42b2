#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <queue>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "convert.h"
#include "imagelib.h"
#include "test_support.h"

// The PNG writer's chunks, read by a parser of their framing here rather than by libpng, whose
// reader would share the writer's view of what a chunk may hold.

namespace {

struct png_chunk {
  std::string type;
  std::string data;
  bool operator==(const png_chunk&) const = default;
};

void PrintTo(const png_chunk& chunk, std::ostream* out) {
  *out << chunk.type << " " << testing::PrintToString(chunk.data);
}

std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t index = 0; index < 4; ++index) {
    value = value << 8 | static_cast<unsigned char>(bytes.at(at + index));
  }
  return value;
}

// Every chunk in file order; throws when the framing is broken.
std::vector<png_chunk> chunks_of(const std::string& png) {
  if (png.substr(0, 8) != "\x89PNG\r\n\x1a\n") {
    throw std::runtime_error("no PNG signature");
  }
  std::vector<png_chunk> chunks;
  for (std::size_t at = 8; at < png.size();) {
    std::uint32_t length = big_endian(png, at);
    if (at + 12 + length > png.size()) {
      throw std::runtime_error("chunk past the end");
    }
    chunks.push_back({png.substr(at + 4, 4), png.substr(at + 8, length)});
    at += 12 + length;
  }
  return chunks;
}

// The chunks that say something about the picture: all but the image's framing and data.
std::vector<png_chunk> described(const std::string& png) {
  std::vector<png_chunk> chunks;
  for (png_chunk& chunk : chunks_of(png)) {
    if (chunk.type != "IHDR" && chunk.type != "IDAT" && chunk.type != "IEND") {
      chunks.push_back(std::move(chunk));
    }
  }
  return chunks;
}

std::string written_png(const std::vector<pm_image_text>& texts, pm_display_size display = {},
                        int cols = 1, int rows = 1) {
  sample_rows samples(static_cast<std::size_t>(rows),
                      std::vector<std::uint32_t>(static_cast<std::size_t>(cols), 9));
  std::vector<const pm_gray*> table = row_pointers(samples);
  return written_by([&](std::FILE* stream) {
    pm_writepng(stream, table.data(), cols, rows, 255, texts, display);
  });
}

png_chunk text(const std::string& keyword, const std::string& value) {
  return {"tEXt", keyword + std::string(1, '\0') + value};
}

// Keyword, no compression, no language and no translated keyword, then the UTF-8 text.
png_chunk international_text(const std::string& keyword, const std::string& value) {
  return {"iTXt", keyword + std::string("\0\0\0\0\0", 5) + value};
}

png_chunk aspect(std::uint32_t across, std::uint32_t down) {
  std::string data;
  for (std::uint32_t value : {across, down}) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      data += static_cast<char>(value >> shift & 0xFF);
    }
  }
  return {"pHYs", data + '\0'};
}

class png_write : public testing::Test {
 protected:
  void SetUp() override {
    if (!FACEGRAY_HAS_PNG) {
      GTEST_SKIP() << "this build has no PNG output; install libpng-dev and zlib1g-dev";
    }
  }
};

TEST_F(png_write, keeps_each_key_that_png_takes_as_a_keyword_once) {
  const std::string k79(79, 'K');
  const std::vector<pm_image_text> texts = {
      {k79, "79 letters"},
      {std::string(80, 'L'), "80 letters"},
      {" Leading", "x"},
      {"Trailing ", "x"},
      {"Double  space", "x"},
      {"No\xA0"
       "break",
       "Latin-1 no-break space"},
      {"No\xC2\xA0"
       "break",
       "the same in UTF-8"},
      {"", "no key"},
      {"Inner space", "kept"},
      {"Twice", "first"},
      {"Pr\xC3\xA9nom", "UTF-8 key, Latin-1 keyword"},
      {"Pr\xE9nom", "Latin-1 key, the same keyword"},
      {"\xE5\x90\x8D", "no Latin-1 for this key"},
      {"Twice", "last"},
  };
  EXPECT_EQ(described(written_png(texts)),
            (std::vector<png_chunk>{text(k79, "79 letters"), text("Inner space", "kept"),
                                    text("Twice", "last"),
                                    text("Pr\xE9nom", "Latin-1 key, the same keyword")}));
}

TEST_F(png_write, puts_utf8_values_that_are_not_ascii_in_itxt) {
  const std::vector<pm_image_text> texts = {
      {"Ascii", "Jose"},
      {"Utf8", "Jos\xC3\xA9 \xE5\x90\x8D \xF0\x9F\x99\x82"},
      {"Latin1", "Jos\xE9"},
      {"Overlong", "\xE0\x80\xAF"},
      {"Surrogate", "\xED\xA0\x80"},
      {"Cut", "Jos\xC3"},
      {"Past10FFFF", "\xF4\x90\x80\x80"},
  };
  EXPECT_EQ(
      described(written_png(texts)),
      (std::vector<png_chunk>{text("Ascii", "Jose"), international_text("Utf8", texts[1].value),
                              text("Latin1", "Jos\xE9"), text("Overlong", "\xE0\x80\xAF"),
                              text("Surrogate", "\xED\xA0\x80"), text("Cut", "Jos\xC3"),
                              text("Past10FFFF", "\xF4\x90\x80\x80")}));
}

// pHYs counts pixels per unit, so a pixel shown wider than high has fewer across than down.
TEST_F(png_write, records_the_shape_of_pixels_shown_at_another_size) {
  struct shape_case {
    std::string name;
    int cols = 0;
    int rows = 0;
    pm_display_size display;
    std::vector<png_chunk> chunks;
  };
  const std::vector<shape_case> cases = {
      {"no_display_size", 3, 2, {}, {}},
      {"only_one_side", 3, 2, {4, 0}, {}},
      {"wider_by_4_to_3", 3, 2, {4, 2}, {aspect(3, 4)}},
      {"taller_by_9_to_4", 2, 4, {2, 9}, {aspect(9, 4)}},
      {"both_ways_alike", 2, 3, {4, 6}, {aspect(1, 1)}},
      {"both_ways_otherwise", 3, 2, {5, 7}, {aspect(21, 10)}},
      // 2147483646 × 2 to 2147483647 × 1 share no factor; halved, they fit 31 bits.
      {"past_31_bits", 2, 1, {2147483647, 2147483646}, {aspect(2147483646, 1073741824)}},
  };
  for (const shape_case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(described(written_png({}, row.display, row.cols, row.rows)), row.chunks);
  }
}

TEST_F(png_write, refuses_a_filter_that_png_lacks) {
  std::vector<std::uint32_t> sample = {9};
  const pm_gray* table[] = {sample.data()};
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(failure_of([&] {
              pm_writepng(stream, table, 1, 1, 255, {}, {}, {static_cast<pm_png_filter>(5)});
            }),
            "facegray: PNG has no filter 5");
  std::fclose(stream);
}

// libpng refuses a side past 1,000,000 unless told otherwise.
TEST_F(png_write, writes_a_picture_wider_than_a_million) {
  std::vector<png_chunk> chunks = chunks_of(written_png({}, {}, 1000001, 1));
  ASSERT_GE(chunks.size(), 3u);
  EXPECT_EQ(chunks.front().type, "IHDR");
  EXPECT_EQ(big_endian(chunks.front().data, 0), 1000001u);
  EXPECT_EQ(chunks[1].type, "IDAT");
  EXPECT_EQ(chunks.back().type, "IEND");
}

// The image data of a PNG written by pm_writepng, decoded by zlib's inflate, which checks the
// stream's own check, and unfiltered here: one byte a sample, rows in order. Every chunk's
// check is verified first, and every row must use the filter. Throws when anything is wrong.
std::vector<unsigned char> decoded_samples(const std::string& png, std::size_t cols,
                                           std::size_t rows, pm_png_filter filter) {
  std::string data;
  for (std::size_t at = 8; at < png.size();) {
    std::uint32_t length = big_endian(png, at);
    const auto* typed = reinterpret_cast<const Bytef*>(png.data() + at + 4);
    if (crc32_z(crc32_z(0, nullptr, 0), typed, length + 4) != big_endian(png, at + 8 + length)) {
      throw std::runtime_error("bad chunk check");
    }
    if (png.compare(at + 4, 4, "IDAT") == 0) {
      data += png.substr(at + 8, length);
    }
    at += 12 + length;
  }
  std::vector<unsigned char> filtered((cols + 1) * rows + 1);
  z_stream inflating{};
  if (inflateInit(&inflating) != Z_OK) {
    throw std::runtime_error("inflateInit");
  }
  inflating.next_in = reinterpret_cast<Bytef*>(data.data());
  inflating.avail_in = static_cast<uInt>(data.size());
  inflating.next_out = filtered.data();
  inflating.avail_out = static_cast<uInt>(filtered.size());
  int status = inflate(&inflating, Z_FINISH);
  std::size_t produced = filtered.size() - inflating.avail_out;
  std::size_t left = inflating.avail_in;
  inflateEnd(&inflating);
  if (status != Z_STREAM_END || left != 0 || produced != (cols + 1) * rows) {
    throw std::runtime_error("inflate: status " + std::to_string(status) + ", " +
                             std::to_string(produced) + " bytes");
  }
  std::vector<unsigned char> samples(cols * rows);
  for (std::size_t row = 0; row < rows; ++row) {
    const unsigned char* line = filtered.data() + row * (cols + 1);
    if (line[0] != static_cast<unsigned char>(filter)) {
      throw std::runtime_error("filter " + std::to_string(line[0]) + " on row " +
                               std::to_string(row));
    }
    for (std::size_t col = 0; col < cols; ++col) {
      int before = col == 0 ? 0 : samples[row * cols + col - 1];
      int above = row == 0 ? 0 : samples[(row - 1) * cols + col];
      int up_left = row == 0 || col == 0 ? 0 : samples[(row - 1) * cols + col - 1];
      int predicted = 0;
      switch (line[0]) {
        case 1:
          predicted = before;
          break;
        case 2:
          predicted = above;
          break;
        case 3:
          predicted = (before + above) / 2;
          break;
        case 4: {
          int estimate = before + above - up_left;
          int to_before = std::abs(estimate - before);
          int to_above = std::abs(estimate - above);
          int to_up_left = std::abs(estimate - up_left);
          predicted = to_before <= to_above && to_before <= to_up_left ? before
                      : to_above <= to_up_left                         ? above
                                                                       : up_left;
          break;
        }
      }
      samples[row * cols + col] = static_cast<unsigned char>(line[1 + col] + predicted);
    }
  }
  return samples;
}

struct image_data_case {
  std::string name;
  int cols = 0;
  int rows = 0;
  int maxval = 255;
  std::function<std::uint32_t(int col, int row)> sample;
  pm_png_filter filter = pm_png_filter::up;
};

void PrintTo(const image_data_case& row, std::ostream* out) {
  *out << row.name;
}

// One row whose bytes, with the filter byte (2) and the block's end, come in counts of 1, 1,
// 2, 3, 5, 8 and on as Fibonacci's numbers: every step of building the Huffman code joins the
// last node made with the next symbol, and 17 symbols make a code 16 bits deep, where
// deflate takes 15.
std::uint32_t fibonacci_row(int col, int) {
  if (col < 2) {
    return col == 0 ? 0 : 2;
  }
  std::uint32_t value = 3;
  std::int64_t end = 2;
  for (std::int64_t count = 3, next = 5; col >= end + count; ++value) {
    end += count;
    std::int64_t after = count + next;
    count = next;
    next = after;
  }
  return value;
}

std::uint32_t face_sample(int col, int row) {
  return static_cast<std::uint32_t>((col * 7 + row * row) % 251);
}

// Bytes that differ every way from their neighbours, so that each predictor differs.
std::uint32_t noise_sample(int col, int row) {
  return (static_cast<std::uint32_t>(col) * 2654435761u +
          static_cast<std::uint32_t>(row) * 40503u) >>
         24;
}

// Sizes around the writer's pieces (rows of 64 Ki samples, blocks of 128 KiB, chunks of
// 256 KiB), a picture of one value, and the row above.
const std::vector<image_data_case> image_data_cases = {
    {"one_sample", 1, 1, 255, [](int, int) { return 200u; }},
    {"face", 96, 128, 255,
     [](int col, int row) { return static_cast<std::uint32_t>((col * 7 + row * row) % 251); }},
    {"one_value", 40, 30, 255, [](int, int) { return 77u; }},
    // Samples past maxval are written as maxval, the largest that a grid holds too.
    {"past_maxval", 40, 3, 255,
     [](int col, int row) {
       return col == 17   ? 0xFFFFFFFFu
              : col == 34 ? 0x80000000u
                          : static_cast<std::uint32_t>(col * 9 + row * 100);
     }},
    {"maxval_1000", 20, 10, 1000,
     [](int col, int row) { return static_cast<std::uint32_t>(col * 50 + row); }},
    {"row_past_a_piece", 70000, 2, 255,
     [](int col, int row) { return static_cast<std::uint32_t>((col >> 4) + row) % 256; }},
    {"blocks_and_chunks", 700, 700, 255,
     [](int col, int row) { return static_cast<std::uint32_t>(col * col + row * 3) % 256; }},
    {"codes_past_15_bits", 4178, 1, 255, fibonacci_row},
    // Each other filter on a picture, and across a row's pieces, where the bytes to the left
    // and above left come from the piece before.
    {"face_none", 96, 128, 255, face_sample, pm_png_filter::none},
    {"face_sub", 96, 128, 255, face_sample, pm_png_filter::sub},
    {"face_average", 96, 128, 255, face_sample, pm_png_filter::average},
    {"face_paeth", 96, 128, 255, face_sample, pm_png_filter::paeth},
    {"sub_past_a_piece", 70000, 2, 255, noise_sample, pm_png_filter::sub},
    {"average_past_a_piece", 70000, 2, 255, noise_sample, pm_png_filter::average},
    {"paeth_past_a_piece", 70000, 2, 255, noise_sample, pm_png_filter::paeth},
    // The last sample's left, above and above left are 110, 80 and 100: the estimate 90 is as
    // near above as above left, and Paeth's order takes above.
    {"paeth_tie_of_above_and_above_left", 2, 2, 255,
     [](int col, int row) {
       return std::vector<std::uint32_t>{100, 80, 110, 7}[static_cast<std::size_t>(row * 2 + col)];
     },
     pm_png_filter::paeth},
};

class png_image_data : public testing::TestWithParam<image_data_case> {};

TEST_P(png_image_data, inflates_to_the_samples) {
  if (!FACEGRAY_HAS_PNG) {
    GTEST_SKIP() << "this build has no PNG output; install libpng-dev and zlib1g-dev";
  }
  const image_data_case& row = GetParam();
  sample_rows samples(static_cast<std::size_t>(row.rows));
  std::vector<unsigned char> expected;
  for (int line = 0; line < row.rows; ++line) {
    for (int col = 0; col < row.cols; ++col) {
      std::uint32_t sample = row.sample(col, line);
      samples[static_cast<std::size_t>(line)].push_back(sample);
      auto maxval = static_cast<std::uint32_t>(row.maxval);
      sample = std::min(sample, maxval);
      expected.push_back(static_cast<unsigned char>((sample * 255 + maxval / 2) / maxval));
    }
  }
  std::vector<const pm_gray*> table = row_pointers(samples);
  std::string png = written_by([&](std::FILE* stream) {
    pm_writepng(stream, table.data(), row.cols, row.rows, row.maxval, {}, {}, {row.filter});
  });
  EXPECT_EQ(decoded_samples(png, static_cast<std::size_t>(row.cols),
                            static_cast<std::size_t>(row.rows), row.filter),
            expected);
}

INSTANTIATE_TEST_SUITE_P(cases, png_image_data, testing::ValuesIn(image_data_cases),
                         [](const testing::TestParamInfo<image_data_case>& param) {
                           return param.param.name;
                         });

// The bits of the bytes under an optimal prefix code for their counts, with the end of the
// block counted once: the sum of the weights of the nodes that Huffman's method makes.
std::uint64_t optimal_bits(const std::vector<unsigned char>& bytes) {
  std::vector<std::uint64_t> counts(257, 0);
  for (unsigned char byte : bytes) {
    ++counts[byte];
  }
  counts[256] = 1;
  std::priority_queue<std::uint64_t, std::vector<std::uint64_t>, std::greater<>> smallest;
  for (std::uint64_t count : counts) {
    if (count > 0) {
      smallest.push(count);
    }
  }
  std::uint64_t bits = 0;
  while (smallest.size() > 1) {
    std::uint64_t first = smallest.top();
    smallest.pop();
    std::uint64_t second = smallest.top();
    smallest.pop();
    bits += first + second;
    smallest.push(first + second);
  }
  return bits;
}

// Each block's code is one that Huffman's method would make: a picture's image data is its
// filtered bytes at an optimal code's cost, plus the zlib framing (6 bytes) and the block's
// header, which sends its code lengths in about 100 bytes. A code made from counts in the wrong
// order, or from the wrong counts, takes hundreds of bytes more.
TEST_F(png_write, codes_a_block_at_an_optimal_codes_cost) {
  constexpr int cols = 96;
  constexpr int rows = 128;
  sample_rows samples(rows);
  std::vector<unsigned char> filtered;
  for (int row = 0; row < rows; ++row) {
    filtered.push_back(2);
    for (int col = 0; col < cols; ++col) {
      samples[static_cast<std::size_t>(row)].push_back(face_sample(col, row));
      std::uint32_t above = row == 0 ? 0 : face_sample(col, row - 1);
      filtered.push_back(static_cast<unsigned char>(face_sample(col, row) - above));
    }
  }
  std::vector<const pm_gray*> table = row_pointers(samples);
  std::string png = written_by(
      [&](std::FILE* stream) { pm_writepng(stream, table.data(), cols, rows, 255, {}); });
  std::size_t image_data = 0;
  for (const png_chunk& chunk : chunks_of(png)) {
    image_data += chunk.type == "IDAT" ? chunk.data.size() : 0;
  }
  const std::uint64_t least = (optimal_bits(filtered) + 7) / 8 + 6;
  EXPECT_GE(image_data, least);
  EXPECT_LE(image_data, least + 150);
}

// What facegray puts in a PNG of a FaceSaver picture beside the pixels: with --comments, the
// person's name as PNG's Title before the header's fields; and, unless --fit resampled the
// picture, the shape of pixels that the "Image:" line shows at another size.
struct face_png_case {
  std::string name;
  std::vector<std::string> header_lines;
  conversion how;
  std::vector<png_chunk> chunks;
};

void PrintTo(const face_png_case& row, std::ostream* out) {
  *out << row.name;
}

const output_format* const png_output = format_of_name(".png");
const conversion comments{.format = png_output, .comments = true};

const std::vector<face_png_case> face_png_cases = {
    {"first_and_last_name",
     {"FirstName: Ada", "LastName: Lovelace", "PicData: 1 1 8"},
     comments,
     {text("Title", "Ada Lovelace"), text("FirstName", "Ada"), text("LastName", "Lovelace")}},
    {"last_name_alone",
     {"LastName: Hopper", "E-mail: grace@example.org", "PicData: 1 1 8"},
     comments,
     {text("Title", "Hopper"), text("LastName", "Hopper"), text("E-mail", "grace@example.org")}},
    {"first_name_alone_the_last_one_given",
     {"FirstName: Ada", "FirstName: Augusta", "PicData: 1 1 8"},
     comments,
     {text("Title", "Augusta"), text("FirstName", "Augusta")}},
    {"a_title_line_of_its_own",
     {"FirstName: Ada", "Title: Countess of Lovelace", "PicData: 1 1 8"},
     comments,
     {text("FirstName", "Ada"), text("Title", "Countess of Lovelace")}},
    {"no_name_no_title",
     {"E-mail: x@example.org", "PicData: 1 1 8"},
     comments,
     {text("E-mail", "x@example.org")}},
    {"utf8_name",
     {"FirstName: Jos\xC3\xA9",
      "LastName: N\xC3\xBA\xC3\xB1"
      "ez",
      "PicData: 1 1 8"},
     comments,
     {international_text("Title",
                         "Jos\xC3\xA9 N\xC3\xBA\xC3\xB1"
                         "ez"),
      international_text("FirstName", "Jos\xC3\xA9"),
      international_text("LastName",
                         "N\xC3\xBA\xC3\xB1"
                         "ez")}},
    {"latin1_name",
     {"FirstName: Jos\xE9", "PicData: 1 1 8"},
     comments,
     {text("Title", "Jos\xE9"), text("FirstName", "Jos\xE9")}},
    // Each name read on its own: joined as bytes, the pair would be in neither encoding.
    {"utf8_first_name_latin1_last_name",
     {"FirstName: Jos\xC3\xA9", "LastName: Mu\xF1oz", "PicData: 1 1 8"},
     comments,
     {international_text("Title", "Jos\xC3\xA9 Mu\xC3\xB1oz"),
      international_text("FirstName", "Jos\xC3\xA9"), text("LastName", "Mu\xF1oz")}},
    {"latin1_first_name_utf8_last_name",
     {"FirstName: Jos\xE9", "LastName: Mu\xC3\xB1oz", "PicData: 1 1 8"},
     comments,
     {international_text("Title", "Jos\xC3\xA9 Mu\xC3\xB1oz"), text("FirstName", "Jos\xE9"),
      international_text("LastName", "Mu\xC3\xB1oz")}},
    {"latin1_first_name_ascii_last_name",
     {"FirstName: Jos\xE9", "LastName: Smith", "PicData: 1 1 8"},
     comments,
     {text("Title", "Jos\xE9 Smith"), text("FirstName", "Jos\xE9"), text("LastName", "Smith")}},
    {"names_only_with_comments", {"FirstName: Ada", "PicData: 1 1 8"}, {.format = png_output}, {}},
    // 96 × 128 shown at 108 × 128, as the bundled example: pixels 9 wide to 8 high.
    {"shape_of_wide_pixels",
     {"PicData: 96 128 8", "Image: 108 128 8"},
     {.format = png_output},
     {aspect(8, 9)}},
    {"shape_beside_the_title",
     {"FirstName: Ada", "PicData: 2 3 8", "Image: 2 4 8"},
     comments,
     {aspect(4, 3), text("Title", "Ada"), text("FirstName", "Ada")}},
    {"shown_at_the_stored_size", {"PicData: 2 3 8", "Image: 2 3 8"}, {.format = png_output}, {}},
    {"shown_at_twice_the_size",
     {"PicData: 2 3 8", "Image: 4 6 8"},
     {.format = png_output},
     {aspect(1, 1)}},
    {"display_size_cut_short", {"PicData: 2 3 8", "Image: 4"}, {.format = png_output}, {}},
    {"display_size_below_1", {"PicData: 2 3 8", "Image: 0 6 8"}, {.format = png_output}, {}},
    {"resampled_square",
     {"PicData: 2 3 8", "Image: 4 3 8"},
     {.format = png_output, .fit = true},
     {}},
};

class face_png : public testing::TestWithParam<face_png_case> {};

TEST_P(face_png, chunks) {
  if (!FACEGRAY_HAS_PNG || !FACEGRAY_HAS_FIT) {
    GTEST_SKIP() << "this build has no PNG output or no resampling; install libpng-dev, "
                    "zlib1g-dev and libstb-dev";
  }
  const face_png_case& row = GetParam();
  std::vector<std::string> lines = row.header_lines;
  int samples = 1;
  for (const std::string& line : lines) {
    int cols = 0;
    int rows = 0;
    if (std::sscanf(line.c_str(), "PicData: %d %d", &cols, &rows) == 2) {
      samples = cols * rows;
    }
  }
  byte_source input =
      source_from(face(lines, std::string(2 * static_cast<std::size_t>(samples), '7')));
  face_picture picture;
  pm_sample_grid_holder holding(&picture.grid);
  read_face_picture(input, row.how, picture);
  take_warnings();
  std::string png =
      written_by([&](std::FILE* stream) { write_face_picture(stream, picture, row.how); });
  EXPECT_EQ(described(png), row.chunks);
}

INSTANTIATE_TEST_SUITE_P(cases, face_png, testing::ValuesIn(face_png_cases), name_of_row());

}  // namespace
