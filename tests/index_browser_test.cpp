#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

// The --index page opened in a real browser, headless chromium: every picture must load at
// its display size from its relative link, and a name that holds markup must show as text.
// The page runs no script, so a page of the test's own loads it in a frame and writes what it
// finds into its DOM, which chromium prints with --dump-dom.

namespace {

const std::string program = FACEGRAY_PATH;
const std::string chromium = CHROMIUM_PATH;

// Reports one line per image and per shown name, each text percent-encoded so that the DOM's
// serialization can't alter it. It also reports whatever the page would load from anywhere but
// its folder, and any script in it. The script comes before the frame, which may load at once.
constexpr const char* checking_page = R"page(<!DOCTYPE html>
<html><body><pre id="result">page not loaded</pre>
<script>
function check() {
  const page = document.getElementById('page').contentDocument;
  const folder = new URL('out/', location.href).href;
  const lines = [];
  for (const img of page.images) {
    const loaded = img.complete && img.naturalWidth > 0 ? 'loaded' : 'broken';
    lines.push('image ' + encodeURIComponent(img.getAttribute('src')) + ' ' + loaded + ' ' +
               img.naturalWidth + 'x' + img.naturalHeight + ' shown ' + img.width + 'x' +
               img.height);
  }
  for (const element of page.querySelectorAll('[src], [href]')) {
    const url = element.src || element.href;
    if (!url.startsWith(folder)) {
      lines.push('outside ' + encodeURIComponent(url));
    }
  }
  for (const name of page.querySelectorAll('.name')) {
    lines.push('name ' + encodeURIComponent(name.textContent) + ' with ' + name.children.length +
               ' elements');
  }
  lines.push('scripts ' + page.scripts.length + ', failures ' +
             page.querySelectorAll('ul.failures li').length);
  document.getElementById('result').textContent = lines.join('\n');
}
</script>
<iframe id="page" src="out/index.html" width="1000" height="800" onload="check()"></iframe>
</body></html>
)page";

std::string percent_decoded(std::string_view text) {
  std::string bytes;
  for (std::size_t index = 0; index < text.size(); ++index) {
    if (text[index] == '%' && index + 2 < text.size()) {
      bytes += static_cast<char>(std::stoi(std::string(text.substr(index + 1, 2)), nullptr, 16));
      index += 2;
    } else {
      bytes += text[index];
    }
  }
  return bytes;
}

// The lines the checking page wrote, decoded.
std::vector<std::string> result_lines(const std::string& dom) {
  std::size_t start = dom.find("<pre id=\"result\">");
  std::size_t end = dom.find("</pre>");
  if (start == std::string::npos || end == std::string::npos) {
    return {"no result in: " + dom};
  }
  start += 17;
  std::vector<std::string> lines;
  std::string text = dom.substr(start, end - start);
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t newline = std::min(text.find('\n', at), text.size());
    lines.push_back(percent_decoded(text.substr(at, newline - at)));
    at = newline + 1;
  }
  return lines;
}

TEST(index_in_a_browser, every_picture_loads_and_names_are_text) {
  if (!FACEGRAY_HAS_PNG) {
    GTEST_SKIP() << "this build has no PNG output; install libpng-dev and zlib1g-dev";
  }
  std::string directory = make_scratch_directory();
  std::filesystem::create_directory(directory + "/out");
  const std::string raster = "0001\n02ff\n";
  write_file(directory + "/ada.fs",
             face({"FirstName: Ada", "LastName: Lovelace", "E-mail: ada@example.org",
                   "PicData: 2 2 8", "Image: 40 20 8"},
                  raster));
  write_file(
      directory + "/markup.fs",
      face({"FirstName: <b>Bold</b>",
            "LastName: <img src=x onerror=\"document.title='run'\"> & 'co'", "PicData: 2 2 8"},
           raster));
  write_file(directory + "/odd #name?%.fs", face({"PicData: 2 2 8", "Image: 2 2 8"}, raster));
  write_file(directory + "/short.fs", face({"PicData: 2 2 8"}, "00"));
  run_result converted = run_program(program,
                                     {"--outdir", "out", "--index", "--quiet", "ada.fs",
                                      "markup.fs", "odd #name?%.fs", "short.fs"},
                                     "", directory);
  ASSERT_EQ(converted.status, 1) << converted.stderr_text;
  write_file(directory + "/check.html", checking_page);

  run_result browser =
      run_program("/usr/bin/timeout",
                  {"120", chromium, "--headless", "--no-sandbox", "--disable-gpu",
                   "--allow-file-access-from-files", "--user-data-dir=" + directory + "/profile",
                   "--dump-dom", "file://" + directory + "/check.html"},
                  "", directory);
  ASSERT_EQ(browser.status, 0) << browser.stderr_text;
  EXPECT_EQ(
      result_lines(browser.stdout_bytes),
      (std::vector<std::string>{
          "image ada.png loaded 2x2 shown 40x20",
          "image markup.png loaded 2x2 shown 2x2",
          "image odd%20%23name%3F%25.png loaded 2x2 shown 2x2",
          "name Ada Lovelace with 0 elements",
          "name <b>Bold</b> <img src=x onerror=\"document.title='run'\"> & 'co' with 0 elements",
          "name odd #name?%.fs with 0 elements",
          "scripts 1, failures 1",
      }));
}

}  // namespace
