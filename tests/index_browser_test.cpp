/*
 * Runs the program over small face files in a scratch directory, opens the resulting pages in
 * chromium and compares the text that comes back with a fixed list of lines. Control goes from a
 * test to checked_lines, which writes the test's page next to the out folder and runs the browser
 * on it, then to result_lines, which cuts the report out of the printed DOM and decodes it.
 * Failures along that path also come back as lines, so they show up in the same comparison. The
 * program has to run before the browser, since the frames load what it left in out.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

// The --index pages opened in a real browser, headless chromium: every picture must load at
// its display size from its relative link, a name that holds markup must show as text, and
// the search, the A-Z bar and the folder links must do what they say. A page of the test's
// own loads the pages in frames and writes what it finds into its DOM, which chromium prints
// with --dump-dom once the virtual time budget has let every step run.

namespace {

// Both paths come from macros that the build has to define; there is no fallback here.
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

// Undoes one level of encodeURIComponent, byte by byte, so %C3%A9 becomes the two UTF-8 bytes of
// é. Only one level goes: a link the page itself wrote as %20 arrives as %2520 and comes out as
// %20, which is why the expected lines still hold percent signs.
std::string percent_decoded(std::string_view text) {
  std::string bytes;
  for (std::size_t index = 0; index < text.size(); ++index) {
    // A percent sign with fewer than two characters after it is kept as it is. For a full escape
    // at the very end, such as %41 alone, index is 0 and 0 + 2 < 3 still holds. The two characters
    // must be hex digits, since std::stoi throws when it finds no number.
    if (text[index] == '%' && index + 2 < text.size()) {
      bytes += static_cast<char>(std::stoi(std::string(text.substr(index + 1, 2)), nullptr, 16));
      // Skips the two digits; the loop's own increment steps over the percent sign.
      index += 2;
    } else {
      bytes += text[index];
    }
  }
  return bytes;
}

// The lines the checking page wrote, decoded.
std::vector<std::string> result_lines(const std::string& dom) {
  // Both searches take the first match, so the result element has to stay the first pre in each
  // checking page.
  std::size_t start = dom.find("<pre id=\"result\">");
  std::size_t end = dom.find("</pre>");
  if (start == std::string::npos || end == std::string::npos) {
    return {"no result in: " + dom};
  }
  // 17 is the length of the opening tag searched for above; the two must change together.
  start += 17;
  std::vector<std::string> lines;
  std::string text = dom.substr(start, end - start);
  // The bound is <= so that empty text still gives one empty line and a trailing newline gives an
  // empty last line. For "a\nb" the starts are 0 and 2; the second search finds no newline, is
  // clamped to 3, and at becomes 4, which ends the loop.
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t newline = std::min(text.find('\n', at), text.size());
    // Decoding comes after the split, so a newline inside an encoded text can't break a line in
    // two.
    lines.push_back(percent_decoded(text.substr(at, newline - at)));
    at = newline + 1;
  }
  return lines;
}

// Opens the checking page from the directory in headless chromium and returns what it wrote.
std::vector<std::string> checked_lines(const std::string& directory, const std::string& page) {
  write_file(directory + "/check.html", page);
  // Without --allow-file-access-from-files chromium treats each file as its own origin, and the
  // script could not read the document in its frame. The timeout of 120 counts real seconds and
  // stops a browser that hangs, while the 20000 milliseconds of budget are virtual. The profile
  // stays inside the directory, apart from the user's own.
  run_result browser = run_program(
      "/usr/bin/timeout",
      {"120", chromium, "--headless", "--no-sandbox", "--disable-gpu",
       "--allow-file-access-from-files", "--user-data-dir=" + directory + "/profile",
       "--virtual-time-budget=20000", "--dump-dom", "file://" + directory + "/check.html"},
      "", directory);
  if (browser.status != 0) {
    return {"chromium ended with " + std::to_string(browser.status) + ": " + browser.stderr_text};
  }
  return result_lines(browser.stdout_bytes);
}

// Covers a picture with a display size of its own, a name made of markup, a file name full of URL
// characters and a file that can't be converted.
TEST(index_in_a_browser, every_picture_loads_and_names_are_text) {
  if (!FACEGRAY_HAS_PNG) {
    GTEST_SKIP() << "this build has no PNG output; install libpng-dev and zlib1g-dev";
  }
  std::string directory = make_scratch_directory();
  std::filesystem::create_directory(directory + "/out");
  // Four pixels of two hex digits each, matching the 2 2 8 of PicData.
  const std::string raster = "0001\n02ff\n";
  // The Image line asks for 40 by 20 while the data is 2 by 2, so the report must show 2x2 as the
  // loaded size and 40x20 as the shown one.
  write_file(directory + "/ada.fs",
             face({"FirstName: Ada", "LastName: Lovelace", "E-mail: ada@example.org",
                   "PicData: 2 2 8", "Image: 40 20 8"},
                  raster));
  // If this name were parsed as HTML, its img would add an image line to the report and the
  // element count of the name would no longer be 0.
  write_file(
      directory + "/markup.fs",
      face({"FirstName: <b>Bold</b>",
            "LastName: <img src=x onerror=\"document.title='run'\"> & 'co'", "PicData: 2 2 8"},
           raster));
  // The space, #, ? and % must each be escaped in the link, or the browser would ask for another
  // file. With no name lines in the header, the page shows the file name instead.
  write_file(directory + "/odd #name?%.fs", face({"PicData: 2 2 8", "Image: 2 2 8"}, raster));
  // One pixel where four are due, so this file fails.
  write_file(directory + "/short.fs", face({"PicData: 2 2 8"}, "00"));
  run_result converted = run_program(program,
                                     {"--outdir", "out", "--index", "--quiet", "ada.fs",
                                      "markup.fs", "odd #name?%.fs", "short.fs"},
                                     "", directory);
  // Status 1 comes from short.fs alone; the other three must still be converted and listed. The
  // failure is counted once more in the last expected line.
  ASSERT_EQ(converted.status, 1) << converted.stderr_text;
  // The order is that of the script: images, links leading outside the folder, names, then the
  // counts. No outside line is expected, so one such link fails the test.
  EXPECT_EQ(
      checked_lines(directory, checking_page),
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

// Each step opens a page in a frame, or acts in one, and writes a line: the names of the
// items shown, the match count, and whether the search box shows. Links are clicked as a
// person would, and a step that changes the address waits for the page's hashchange.
constexpr const char* searching_page = R"page(<!DOCTYPE html>
<html><body><pre id="result">steps not finished</pre>
<script>
const lines = [];
const opened = (src) => new Promise((resolve) => {
  const frame = document.createElement('iframe');
  frame.width = 320;
  frame.height = 160;
  frame.onload = () => resolve(frame);
  frame.src = src;
  document.body.appendChild(frame);
});
const shown = (frame, label) => {
  const page = frame.contentDocument;
  const names = [];
  for (const item of page.querySelectorAll('#pictures > li')) {
    if (frame.contentWindow.getComputedStyle(item).display !== 'none') {
      names.push(item.querySelector('.name').textContent);
    }
  }
  const search = page.getElementById('search').hidden ? 'no search' : 'search';
  lines.push(`${label}: ${names.join(', ')} [${page.getElementById('count').textContent}] ` +
             `${search} ${frame.contentWindow.location.hash}`);
};
const clicked = (frame, link) => {
  const changed = new Promise((resolve) =>
      frame.contentWindow.addEventListener('hashchange', resolve, {once: true}));
  link.click();
  return changed;
};
const typed = (frame, text) => {
  const box = frame.contentDocument.getElementById('query');
  box.value = text;
  box.dispatchEvent(new Event('input'));
};
async function steps() {
  for (const query of ['lovelace', 'JOSE', 'andres%20acme', 'remington%20rand', 'b.edu', 'zz']) {
    shown(await opened('out/index.html#q=' + query), query);
  }
  let frame = await opened('out/index.html');
  shown(frame, 'opened');
  const folders = frame.contentDocument.querySelectorAll('nav.folders a');
  await clicked(frame, [...folders].find((link) => link.textContent === 'b.edu'));
  shown(frame, 'folder b.edu');
  typed(frame, 'ada');
  shown(frame, 'typed ada');
  typed(frame, '');
  shown(frame, 'typed nothing');
  await clicked(frame, [...folders].find((link) => link.textContent === 'c.org'));
  shown(frame, 'folder c.org');
  for (const letter of frame.contentDocument.querySelectorAll('nav.letters a')) {
    await clicked(frame, letter);
    const view = frame.contentWindow;
    const target = frame.contentDocument.getElementById(view.location.hash.slice(1));
    const top = Math.round(target.getBoundingClientRect().top);
    const end = Math.round(view.scrollY) >= view.document.documentElement.scrollHeight - view.innerHeight;
    lines.push(`letter ${letter.textContent}: ${target.querySelector('.name').textContent} ` +
               (top === 0 ? 'at the top' : end ? 'below the end' : 'at ' + top) +
               `, ${frame.contentDocument.querySelectorAll('#pictures > li:not([hidden])').length} shown`);
  }
  shown(await opened('out/changed.html#q=lovelace'), 'changed hash');
  shown(await opened('out/people.html#q=lovelace'), 'people lovelace');
  shown(await opened('out/people.html#q=folder%3A%22b.edu%22'), 'people b.edu');
}
// Each line percent-encoded, so that the DOM's serialization can't alter it.
steps().then(() => { document.getElementById('result').textContent =
                         lines.map(encodeURIComponent).join('\n'); },
             (error) => { document.getElementById('result').textContent = 'failed: ' + error; });
</script>
</body></html>
)page";

// Drives one set of seven faces through address queries, folder links, typing and the letter bar,
// in a single browser run. Later steps build on the state earlier ones left in the same frame.
TEST(index_in_a_browser, search_letters_and_folders) {
  if (!FACEGRAY_HAS_PNG) {
    GTEST_SKIP() << "this build has no PNG output; install libpng-dev and zlib1g-dev";
  }
  std::string directory = make_scratch_directory();
  std::filesystem::create_directory(directory + "/out");
  // The entries are not in the order the page must show. Barbara lies in a.edu but has an address
  // at lab.b.edu, which separates the plain query b.edu, with four matches, from the folder query,
  // with three. José Andrés tests that case and accents are ignored, and that two words may match
  // in different fields, the name and the company.
  const std::vector<std::pair<std::string, std::vector<std::string>>> people = {
      {"a.edu/ada.fs", {"FirstName: Ada", "LastName: Lovelace", "E-mail: ada@example.org"}},
      {"a.edu/barbara.fs", {"FirstName: Barbara", "LastName: Liskov", "E-mail: liskov@lab.b.edu"}},
      {"b.edu/jose.fs", {"FirstName: Jos\xc3\xa9", "LastName: Andr\xc3\xa9s", "Company: Acme"}},
      {"b.edu/grace.fs", {"FirstName: Grace", "LastName: Hopper", "Company: Remington Rand"}},
      {"b.edu/alan.fs", {"FirstName: Alan", "LastName: Turing"}},
      {"c.org/edsger.fs", {"FirstName: Edsger", "LastName: Dijkstra"}},
      {"c.org/markup.fs",
       {"FirstName: <b>Bold</b>", "LastName: <img src=x onerror=\"document.title='run'\">"}},
  };
  for (const auto& [name, lines] : people) {
    // Copied because the table is const and each header still needs its PicData line.
    std::vector<std::string> header = lines;
    header.push_back("PicData: 2 2 8");
    std::filesystem::create_directories(
        std::filesystem::path(directory + "/faces/" + name).parent_path());
    write_file(directory + "/faces/" + name, face(header, "0001\n02ff\n"));
  }
  run_result converted =
      run_program(program, {"--outdir", "out", "--index", "--quiet", "faces/"}, "", directory);
  ASSERT_EQ(converted.status, 0) << converted.stderr_text;
  // The same page with its policy naming another script: the browser must run none.
  std::string page = read_file(directory + "/out/index.html");
  std::size_t hash = page.find("'sha256-");
  // Has to stop the test here, as the index below would be meaningless without a match.
  ASSERT_NE(hash, std::string::npos);
  // The prefix is 8 characters long, so this is the first character of the digest. Swapping it for
  // A, or for B if it was A, keeps the digest well formed but makes it differ from that of the
  // inline script, which the browser then refuses to run.
  page[hash + 8] = page[hash + 8] == 'A' ? 'B' : 'A';
  write_file(directory + "/out/changed.html", page);

  // The order is by last name: Andrés, Dijkstra, Hopper, Liskov, Lovelace, Turing. The markup name
  // starts with no letter and comes last, under #.
  const std::string all =
      "Jos\xc3\xa9 Andr\xc3\xa9s, Edsger Dijkstra, Grace Hopper, Barbara Liskov, "
      "Ada Lovelace, Alan Turing, <b>Bold</b> <img src=x "
      "onerror=\"document.title='run'\">";
  // The typed lines are read straight after the input event, so the page must filter and update
  // its address within that event. The first letter click also drops the c.org filter, hence 7
  // shown. L leads to Liskov, the first of two names. The # entry is last and the page can't
  // scroll far enough to bring it to the top. With the changed hash all names stay visible and the
  // search box stays hidden, although the address holds a query.
  EXPECT_EQ(
      checked_lines(directory, searching_page),
      (std::vector<std::string>{
          "lovelace: Ada Lovelace [1 of 7 matches] search #q=lovelace",
          "JOSE: Jos\xc3\xa9 Andr\xc3\xa9s [1 of 7 matches] search #q=JOSE",
          "andres%20acme: Jos\xc3\xa9 Andr\xc3\xa9s [1 of 7 matches] search #q=andres%20acme",
          "remington%20rand: Grace Hopper [1 of 7 matches] search #q=remington%20rand",
          "b.edu: Jos\xc3\xa9 Andr\xc3\xa9s, Grace Hopper, Barbara Liskov, Alan Turing [4 of 7 match] "
          "search #q=b.edu",
          "zz:  [0 of 7 match] search #q=zz",
          "opened: " + all + " [] search ",
          "folder b.edu: Jos\xc3\xa9 Andr\xc3\xa9s, Grace Hopper, Alan Turing [3 of 7 match] search "
          "#q=folder%3A%22b.edu%22",
          "typed ada: Ada Lovelace [1 of 7 matches] search #q=ada",
          "typed nothing: " + all + " [] search ",
          "folder c.org: Edsger Dijkstra, <b>Bold</b> <img src=x onerror=\"document.title='run'\"> "
          "[2 of 7 match] search #q=folder%3A%22c.org%22",
          "letter A: Jos\xc3\xa9 Andr\xc3\xa9s at the top, 7 shown",
          "letter D: Edsger Dijkstra at the top, 7 shown",
          "letter H: Grace Hopper at the top, 7 shown",
          "letter L: Barbara Liskov at the top, 7 shown",
          "letter T: Alan Turing at the top, 7 shown",
          "letter #: <b>Bold</b> <img src=x onerror=\"document.title='run'\"> below the end, 7 shown",
          "changed hash: " + all + " [] no search #q=lovelace",
          "people lovelace: Ada Lovelace [1 of 7 matches] search #q=lovelace",
          "people b.edu: Jos\xc3\xa9 Andr\xc3\xa9s, Grace Hopper, Alan Turing [3 of 7 match] search "
          "#q=folder%3A%22b.edu%22",
      }));
}

}  // namespace
