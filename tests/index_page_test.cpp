/*
 * Checks the HTML that index_pages_html makes from a run's pictures, failures and passed-over
 * files, and how write_index_pages puts those pages in a folder. Most tests build an
 * index_contents by hand, with named() for pictures that need just a path and a name, render it in
 * memory and compare exact slices cut out by part_of, so a change to the markup, the order or the
 * escaping shows up as a text difference. The order of pictures is tested from a table of rows,
 * and paging with runs just over the thousand-card limit. The last test works on real folders, and
 * uses a child process to make a write fail.
 */
#include "index_page.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "sha256.h"
#include "test_support.h"

// The --index pages' text; the browser test opens the real pages and runs their search.

namespace {

// The text between the first `from` and the `to` after it, `from` included.
std::string part_of(const std::string& page, const std::string& from, const std::string& to) {
  // If `from` is missing, start is npos and the second find, starting there, finds nothing either,
  // so the check below covers both. Returning a text that no page holds makes the comparison fail
  // readably, where substr would throw.
  std::size_t start = page.find(from);
  std::size_t end = page.find(to, start);
  if (start == std::string::npos || end == std::string::npos) {
    return "(no " + from + ")";
  }
  return page.substr(start, end - start);
}

// A page's lists, from the pictures' on to the script.
std::string lists_of(const std::string& page) {
  return part_of(page, "<ul class=", "<script");
}

// The cut stops before the closing tag, so an expected header ends with the newline after its last
// nav.
std::string header_of(const std::string& page) {
  return part_of(page, "<header>", "</header>\n");
}

// The result refers into `pages`, so the vector must outlive its use. An unknown name gives a
// static placeholder, whose text then shows in the failed comparison instead of ending the test
// program.
const index_file& page_named(const std::vector<index_file>& pages, const std::string& name) {
  for (const index_file& page : pages) {
    if (page.name == name) {
      return page;
    }
  }
  static const index_file none{"(none)", "(no such page)"};
  return none;
}

// A picture whose image and file are the same path, with no display size. An empty first or last
// name adds no field at all, so named("4.png", "", "") has an empty field list.
index_picture named(std::string image, std::string first, std::string last) {
  index_picture picture{.image = image, .file = image};
  if (!first.empty()) {
    picture.fields.push_back({"FirstName", first});
  }
  if (!last.empty()) {
    picture.fields.push_back({"LastName", last});
  }
  return picture;
}

std::vector<std::string> names_of(const std::vector<index_file>& pages) {
  std::vector<std::string> names;
  for (const index_file& page : pages) {
    names.push_back(page.name);
  }
  return names;
}

// The three pictures differ in what they leave out. The first has a size, a folder and a further
// field; the second has no size, so its img has no width or height, and no folder, so its card has
// no folder line; the third has no fields, so its path without the extension serves as its name
// and there is no details block.
TEST(index_page, cards_escaped_with_their_folder_then_failures_and_passed_over) {
  index_contents run = {
      .pictures = {{.image = "some.edu/Ada.Lovelace.png",
                    .file = "faces/some.edu/Ada.Lovelace.Z",
                    .display = std::pair{108, 128},
                    .fields = {{"FirstName", "Ada"},
                               {"LastName", "Lovelace"},
                               {"E-mail", "ada@example.org"},
                               {"Company", "Analytical & Co"}}},
                   {.image = "odd name #1?%.png",
                    .file = "odd name #1?%.fs",
                    .fields = {{"FirstName", "<b>Bold</b>"},
                               {"LastName", "\"O'Neil\""},
                               {"E-mail", "<x@y>"},
                               {"<k>", "a&b"},
                               {"Latin", "Jos\xe9"}}},
                   {.image = "a:b/<c>.png", .file = "a:b/<c>", .display = std::pair{2, 3}}},
      .failures = {{"bad<1>.fs", "can't open 'bad<1>.fs': \"x\" & y"}},
      .passed_over = {{"notes & <b>.txt", "plain text"}},
  };
  std::vector<index_file> pages = index_pages_html(run);
  EXPECT_EQ(names_of(pages), (std::vector<std::string>{"index.html", "people.html"}));
  // Links are percent-encoded with the slash kept, while text is HTML-escaped: a:b/<c> becomes
  // a%3Ab/%3Cc%3E in the href and a:b/&lt;c&gt; in the name. The lone Latin-1 byte e9 comes out as
  // the UTF-8 pair c3 a9. A letter's id goes on its first card alone, as ids must be unique in a
  // page: the second card takes letter-other for its leading quote, so the third, unnamed and
  // filed there too, has none.
  EXPECT_EQ(
      lists_of(page_named(pages, "index.html").html),
      "<ul class=\"faces\" id=\"pictures\">\n"
      "<li id=\"letter-L\"><a id=\"p1\" href=\"some.edu/Ada.Lovelace.png\"><img "
      "src=\"some.edu/Ada.Lovelace.png\" alt=\"Ada Lovelace\" width=\"108\" height=\"128\" "
      "loading=\"lazy\" decoding=\"async\"></a>\n"
      "<div class=\"name\">Ada Lovelace</div>\n"
      "<div class=\"email\">ada@example.org</div>\n"
      "<div class=\"folder\">some.edu</div>\n"
      "<details><summary>more</summary><dl>\n"
      "<dt>Company</dt><dd class=\"company\">Analytical &amp; Co</dd>\n"
      "</dl></details>\n"
      "</li>\n"
      "<li id=\"letter-other\"><a id=\"p2\" href=\"odd%20name%20%231%3F%25.png\"><img "
      "src=\"odd%20name%20%231%3F%25.png\" alt=\"&lt;b&gt;Bold&lt;/b&gt; "
      "&quot;O&#39;Neil&quot;\" loading=\"lazy\" decoding=\"async\"></a>\n"
      "<div class=\"name\">&lt;b&gt;Bold&lt;/b&gt; &quot;O&#39;Neil&quot;</div>\n"
      "<div class=\"email\">&lt;x@y&gt;</div>\n"
      "<details><summary>more</summary><dl>\n"
      "<dt>&lt;k&gt;</dt><dd>a&amp;b</dd>\n"
      "<dt>Latin</dt><dd>Jos\xc3\xa9</dd>\n"
      "</dl></details>\n"
      "</li>\n"
      "<li><a id=\"p3\" href=\"a%3Ab/%3Cc%3E.png\"><img src=\"a%3Ab/%3Cc%3E.png\" "
      "alt=\"a:b/&lt;c&gt;\" width=\"2\" height=\"3\" loading=\"lazy\" decoding=\"async\"></a>\n"
      "<div class=\"name\">a:b/&lt;c&gt;</div>\n"
      "<div class=\"folder\">a:b</div>\n"
      "</li>\n"
      "</ul>\n"
      "<h2 id=\"failed\">1 failed</h2>\n"
      "<ul class=\"failures\">\n"
      "<li><code>bad&lt;1&gt;.fs</code>: can&#39;t open &#39;bad&lt;1&gt;.fs&#39;: "
      "&quot;x&quot; &amp; y</li>\n"
      "</ul>\n"
      "<h2 id=\"passed-over\">1 passed over</h2>\n"
      "<ul class=\"passed-over\">\n"
      "<li><code>notes &amp; &lt;b&gt;.txt</code>: plain text</li>\n"
      "</ul>\n");
  // A line for each, linked to the card; the failures stay on index.html.
  EXPECT_EQ(
      lists_of(page_named(pages, "people.html").html),
      "<ul class=\"people\" id=\"pictures\">\n"
      "<li id=\"letter-L\"><a class=\"name\" href=\"index.html#p1\">Ada Lovelace</a>"
      "<span class=\"email\">ada@example.org</span><span class=\"folder\">some.edu</span>"
      "<span class=\"company\">Analytical &amp; Co</span></li>\n"
      "<li id=\"letter-other\"><a class=\"name\" href=\"index.html#p2\">&lt;b&gt;Bold&lt;/b&gt; "
      "&quot;O&#39;Neil&quot;</a><span class=\"email\">&lt;x@y&gt;</span>"
      "<span class=\"folder\"></span><span class=\"company\"></span></li>\n"
      "<li><a class=\"name\" href=\"index.html#p3\">a:b/&lt;c&gt;</a>"
      "<span class=\"email\"></span><span class=\"folder\">a:b</span>"
      "<span class=\"company\"></span></li>\n"
      "</ul>\n");
}

// Five pictures cover the letters A, E, Z and other: Able and able share A, the accented name
// counts as E, zed as Z, and the unnamed 4.png goes under #. Letters without a picture are plain
// spans.
TEST(index_page, head_counts_letters_and_folders) {
  std::vector<index_picture> pictures = {
      named("b.edu/x/1.png", "Ann", "Able"), named("b.edu/2.png", "Bo", "\xc3\x89vora"),
      named("my \"f\" 1/3.png", "Cy", "zed"), named("4.png", "", ""),
      named("a.edu/5.png", "Di", "able")};
  std::vector<index_file> pages = index_pages_html(
      {.pictures = pictures, .failures = {{"f", "m"}, {"g", "n"}}, .passed_over = {{"p", "r"}}});
  // The same for both pages, because with a single page of cards each page holds all the letters
  // itself and links to them by bare fragment. A folder's count leaves out its subfolders: b.edu
  // has 1 although b.edu/x has another, and 4.png, in no folder, adds no entry. The links carry a
  // search as their fragment, with the folder in quotes and a quote inside it doubled, so my "f" 1
  // is sent as folder:"my ""f"" 1" before percent-encoding.
  const std::string search_and_letters =
      "<div class=\"search\" id=\"search\" hidden><input type=\"search\" id=\"query\" "
      "placeholder=\"name, e-mail, company or folder\" aria-label=\"search\"><span "
      "id=\"count\"></span></div>\n"
      "<nav class=\"letters\"><a href=\"#letter-A\">A</a><span>B</span><span>C</span><span>D</span>"
      "<a href=\"#letter-E\">E</a><span>F</span><span>G</span><span>H</span><span>I</span>"
      "<span>J</span><span>K</span><span>L</span><span>M</span><span>N</span><span>O</span>"
      "<span>P</span><span>Q</span><span>R</span><span>S</span><span>T</span><span>U</span>"
      "<span>V</span><span>W</span><span>X</span><span>Y</span><a href=\"#letter-Z\">Z</a>"
      "<a href=\"#letter-other\">#</a></nav>\n"
      "<nav class=\"folders\">Folders: <a href=\"#q=folder%3A%22a.edu%22\">a.edu</a> 1 \xc2\xb7 "
      "<a href=\"#q=folder%3A%22b.edu%22\">b.edu</a> 1 \xc2\xb7 "
      "<a href=\"#q=folder%3A%22b.edu/x%22\">b.edu/x</a> 1 \xc2\xb7 "
      "<a href=\"#q=folder%3A%22my%20%22%22f%22%22%201%22\">my &quot;f&quot; 1</a> 1</nav>\n";
  EXPECT_EQ(
      header_of(page_named(pages, "index.html").html),
      "<header>\n"
      "<h1><a href=\"#pictures\">5 pictures</a> \xc2\xb7 <a href=\"#failed\">2 failed</a> "
      "\xc2\xb7 <a href=\"#passed-over\">1 passed over</a></h1>\n"
      "<nav class=\"pages\">Pages: <b>1</b> \xc2\xb7 <a href=\"people.html\">everyone</a></nav>\n" +
          search_and_letters);
  // The lists of failures and of passed-over files stand on index.html, so from here their links
  // need the page's name in front, while the pictures' link stays within the page.
  EXPECT_EQ(
      header_of(page_named(pages, "people.html").html),
      "<header>\n"
      "<h1><a href=\"#pictures\">5 pictures</a> \xc2\xb7 <a href=\"index.html#failed\">2 "
      "failed</a> \xc2\xb7 <a href=\"index.html#passed-over\">1 passed over</a></h1>\n"
      "<nav class=\"pages\">Pages: <a href=\"index.html\">1</a> \xc2\xb7 <b>everyone</b></nav>\n" +
          search_and_letters);
}

// With nothing to show there are still both pages, but a count of zero is plain text, since the
// heading it would link to is not written. The folders' nav is left out as well, and no letter is
// a link.
TEST(index_page, empty_archive_has_its_pages_and_no_lists_but_the_pictures) {
  std::vector<index_file> pages = index_pages_html({});
  EXPECT_EQ(names_of(pages), (std::vector<std::string>{"index.html", "people.html"}));
  EXPECT_EQ(
      header_of(page_named(pages, "index.html").html),
      "<header>\n"
      "<h1><a href=\"#pictures\">0 pictures</a> \xc2\xb7 0 failed \xc2\xb7 0 passed over</h1>\n"
      "<nav class=\"pages\">Pages: <b>1</b> \xc2\xb7 <a href=\"people.html\">everyone</a></nav>\n"
      "<div class=\"search\" id=\"search\" hidden><input type=\"search\" id=\"query\" "
      "placeholder=\"name, e-mail, company or folder\" aria-label=\"search\"><span "
      "id=\"count\"></span></div>\n"
      "<nav class=\"letters\"><span>A</span><span>B</span><span>C</span><span>D</span>"
      "<span>E</span><span>F</span><span>G</span><span>H</span><span>I</span><span>J</span>"
      "<span>K</span><span>L</span><span>M</span><span>N</span><span>O</span><span>P</span>"
      "<span>Q</span><span>R</span><span>S</span><span>T</span><span>U</span><span>V</span>"
      "<span>W</span><span>X</span><span>Y</span><span>Z</span><span>#</span></nav>\n");
  // The picture list is written even when empty, which keeps a target for the heading's #pictures
  // link.
  EXPECT_EQ(lists_of(page_named(pages, "index.html").html),
            "<ul class=\"faces\" id=\"pictures\">\n</ul>\n");
}

// One row of the order test: pictures in the order given to the page, and their image paths in the
// order expected back.
struct order_case {
  std::string name;
  std::vector<index_picture> pictures;
  std::vector<std::string> images;  // in the order the page shows them
};

// GoogleTest finds this by the argument's type, so it must stay in the same namespace as
// order_case. A failing row is then printed by its name.
void PrintTo(const order_case& row, std::ostream* out) {
  *out << row.name;
}

// The image paths are chosen so that neither the given order nor the path order gives the expected
// result. In the second row the initial decides first, then the bytes: Eve comes before the
// accented name because 45 is less than c3, both under E, and Smith before smith because 53 is
// less than 73. In the row of unnamed pictures, Zoe has no last name, so her picture sorts by its
// path b, between a and z, and after Young.
const std::vector<order_case> order_cases = {
    {.name = "last_then_first_then_path",
     .pictures = {named("d", "Bob", "Smith"), named("c", "Al", "Smith"), named("b", "Al", "Jones"),
                  named("a", "Al", "Smith")},
     .images = {"b", "a", "c", "d"}},
    {.name = "by_initial_without_case_or_accent_then_bytes",
     .pictures = {named("1", "", "smith"), named("2", "", "Smith"), named("3", "", "\xc3\x89vora"),
                  named("4", "", "Zed"), named("5", "", "Eve"), named("6", "", "\xc5\x81ukasz")},
     .images = {"5", "3", "6", "2", "1", "4"}},
    {.name = "other_initials_after_z",
     .pictures = {named("1", "", "Zed"), named("2", "", "'t Hooft"), named("3", "", "\xe6\x9d\x8e"),
                  named("4", "", "Able")},
     .images = {"4", "1", "2", "3"}},
    {.name = "latin1_last_name_filed_by_its_letter",
     .pictures = {named("1", "", "Zed"), named("2", "", "\xd6zil")},
     .images = {"2", "1"}},
    {.name = "unnamed_last_by_path_even_with_a_first_name",
     .pictures = {named("z", "", ""), named("b", "Zoe", ""), named("y", "", "Young"),
                  named("a", "", "")},
     .images = {"y", "a", "b", "z"}},
    {.name = "empty_last_name_counts_as_none",
     .pictures = {named("a", "", ""), named("b", "", "Brown")},
     .images = {"b", "a"}},
};

class index_order : public testing::TestWithParam<order_case> {};

TEST_P(index_order, of_pictures) {
  // The rows have far fewer than a thousand pictures, so the first page holds all their cards. The
  // text is copied out because the vector of pages is gone at the end of the statement.
  std::string page = index_pages_html({.pictures = GetParam().pictures}).front().html;
  std::vector<std::string> images;
  for (std::size_t at = page.find("<img src=\""); at != std::string::npos;
       at = page.find("<img src=\"", at + 1)) {
    // The marker <img src=" is 10 characters long, so the path starts there and runs to the next
    // quote. The rows use one-character paths, which need no escaping and can be compared as they
    // are.
    std::size_t start = at + 10;
    images.push_back(page.substr(start, page.find('"', start) - start));
  }
  EXPECT_EQ(images, GetParam().images);
}

// The last argument gives each test its name. GoogleTest wants such names unique and made of
// letters, digits and underscores, which a new row's name should keep to.
INSTANTIATE_TEST_SUITE_P(cases, index_order, testing::ValuesIn(order_cases), name_of_row{});

// A page holds 1,000 cards, so the number of card pages is the count divided by 1,000, rounded up,
// but at least one: 1000 gives one page, 1001 two and 3000 three. The first page carries no
// number, and people.html comes last.
TEST(index_page, names_of_the_pages_for_so_many_pictures) {
  EXPECT_EQ(index_page_names(0), (std::vector<std::string>{"index.html", "people.html"}));
  EXPECT_EQ(index_page_names(1000), (std::vector<std::string>{"index.html", "people.html"}));
  EXPECT_EQ(index_page_names(1001),
            (std::vector<std::string>{"index.html", "index-2.html", "people.html"}));
  EXPECT_EQ(index_page_names(3000), (std::vector<std::string>{"index.html", "index-2.html",
                                                              "index-3.html", "people.html"}));
}

// How many items a list has, and the first line of its first and of its last.
std::vector<std::string> ends_of(const std::string& list) {
  // Each start runs to the end of its line, which for a card takes in the link and image but not
  // the name below. A list of one item gives the same line as first and last.
  std::vector<std::string> starts;
  for (std::size_t at = list.find("<li"); at != std::string::npos; at = list.find("<li", at + 1)) {
    starts.push_back(list.substr(at, list.find('\n', at) - at));
  }
  if (starts.empty()) {
    return {"0 items"};
  }
  return {std::to_string(starts.size()) + " items", starts.front(), starts.back()};
}

// 2,001 people, one a letter, a page of 1,000 cards each: B starts on the second page, C on
// the third; the failures stay on the first; people.html links each line to its page.
TEST(index_page, pages_of_a_thousand_cards_with_letters_across_them) {
  index_contents run;
  for (int index = 0; index < 2001; ++index) {
    // Indexes 0 to 999 get A, 1000 to 1999 get B and 2000 alone gets C, so each change of letter
    // falls exactly on a change of page.
    std::string letter(1, index < 1000 ? 'A' : index < 2000 ? 'B' : 'C');
    char number[8];
    // The number is the first name, which decides the order within a letter. Padded to four digits
    // it sorts by bytes as it does by value, so picture 999 is card p1000; without the zeros 10
    // would come before 9.
    std::snprintf(number, sizeof number, "%04d", index);
    run.pictures.push_back(named(std::string("f/") + number + ".png", number, letter));
  }
  run.failures = {{"bad.fs", "EOF / read error"}};
  std::vector<index_file> pages = index_pages_html(run);
  // An ASSERT, since the checks below index the pages by position and would read past the end if
  // there were fewer than four.
  ASSERT_EQ(names_of(pages), (std::vector<std::string>{"index.html", "index-2.html", "index-3.html",
                                                       "people.html"}));
  // No last name starts with D to Z, so these letters are unlinked spans on every page.
  std::string other_letters;
  for (char letter = 'D'; letter <= 'Z'; ++letter) {
    other_letters += std::string("<span>") + letter + "</span>";
  }
  // On the second page B is a bare fragment, as its first card is there, while A and C name the
  // page that holds theirs.
  EXPECT_EQ(
      part_of(pages[1].html, "<nav class=\"letters\">", "\n"),
      "<nav class=\"letters\"><a href=\"index.html#letter-A\">A</a><a href=\"#letter-B\">B</a>"
      "<a href=\"index-3.html#letter-C\">C</a>" +
          other_letters + "<span>#</span></nav>");
  // people.html has a line for every picture, so all its letter links stay within the page.
  EXPECT_EQ(part_of(pages[3].html, "<nav class=\"letters\">", "\n"),
            "<nav class=\"letters\"><a href=\"#letter-A\">A</a><a href=\"#letter-B\">B</a>"
            "<a href=\"#letter-C\">C</a>" +
                other_letters + "<span>#</span></nav>");
  // The page being shown is in bold in place of a link, here the third.
  EXPECT_EQ(
      part_of(pages[2].html, "<nav class=\"pages\">", "\n"),
      "<nav class=\"pages\">Pages: <a href=\"index.html\">1</a> <a href=\"index-2.html\">2</a> "
      "<b>3</b> \xc2\xb7 <a href=\"people.html\">everyone</a></nav>");
  EXPECT_EQ(part_of(pages[2].html, "<h1>", "\n"),
            "<h1><a href=\"#pictures\">2001 pictures</a> \xc2\xb7 <a href=\"index.html#failed\">1 "
            "failed</a> \xc2\xb7 0 passed over</h1>");
  EXPECT_EQ(part_of(pages[2].html, "<title>", "\n"), "<title>Faces, page 3 of 3</title>");
  // A search on a picture page can be taken to people.html, which holds everyone.
  EXPECT_EQ(part_of(pages[1].html, "<span id=\"count\">", "\n"),
            "<span id=\"count\"></span> <a id=\"everyone\" href=\"people.html\">search "
            "everyone</a></div>");
  EXPECT_EQ(part_of(pages[3].html, "<span id=\"count\">", "\n"),
            "<span id=\"count\"></span></div>");
  EXPECT_EQ(ends_of(part_of(pages[0].html, "<ul class=\"faces\"", "</ul>")),
            (std::vector<std::string>{
                "1000 items",
                "<li id=\"letter-A\"><a id=\"p1\" href=\"f/0000.png\"><img src=\"f/0000.png\" "
                "alt=\"0000 A\" loading=\"lazy\" decoding=\"async\"></a>",
                "<li><a id=\"p1000\" href=\"f/0999.png\"><img src=\"f/0999.png\" alt=\"0999 A\" "
                "loading=\"lazy\" decoding=\"async\"></a>"}));
  // Card ids count on across the pages and do not start again at p1, which lets a line of
  // people.html name a card by page and number.
  EXPECT_EQ(ends_of(part_of(pages[1].html, "<ul class=\"faces\"", "</ul>")),
            (std::vector<std::string>{
                "1000 items",
                "<li id=\"letter-B\"><a id=\"p1001\" href=\"f/1000.png\"><img src=\"f/1000.png\" "
                "alt=\"1000 B\" loading=\"lazy\" decoding=\"async\"></a>",
                "<li><a id=\"p2000\" href=\"f/1999.png\"><img src=\"f/1999.png\" alt=\"1999 B\" "
                "loading=\"lazy\" decoding=\"async\"></a>"}));
  // A single card is left over for this page, so its first and last lines are the same.
  EXPECT_EQ(ends_of(part_of(pages[2].html, "<ul class=\"faces\"", "</ul>")),
            (std::vector<std::string>{
                "1 items",
                "<li id=\"letter-C\"><a id=\"p2001\" href=\"f/2000.png\"><img src=\"f/2000.png\" "
                "alt=\"2000 C\" loading=\"lazy\" decoding=\"async\"></a>",
                "<li id=\"letter-C\"><a id=\"p2001\" href=\"f/2000.png\"><img src=\"f/2000.png\" "
                "alt=\"2000 C\" loading=\"lazy\" decoding=\"async\"></a>"}));
  // The list of people is not split: all 2,001 lines are on one page, each with its folder and an
  // empty span where the e-mail or company is missing.
  EXPECT_EQ(ends_of(part_of(pages[3].html, "<ul class=\"people\"", "</ul>")),
            (std::vector<std::string>{
                "2001 items",
                "<li id=\"letter-A\"><a class=\"name\" href=\"index.html#p1\">0000 A</a><span "
                "class=\"email\"></span><span class=\"folder\">f</span><span "
                "class=\"company\"></span></li>",
                "<li id=\"letter-C\"><a class=\"name\" href=\"index-3.html#p2001\">2000 C</a><span "
                "class=\"email\"></span><span class=\"folder\">f</span><span "
                "class=\"company\"></span></li>"}));
  // The 1,000th card is the last of the first page, the 1,001st the first of the second.
  EXPECT_NE(pages[3].html.find("<a class=\"name\" href=\"index.html#p1000\">0999 A</a>"),
            std::string::npos);
  EXPECT_NE(pages[3].html.find("<a class=\"name\" href=\"index-2.html#p1001\">1000 B</a>"),
            std::string::npos);
  EXPECT_EQ(part_of(pages[0].html, "<h2", "</ul>"),
            "<h2 id=\"failed\">1 failed</h2>\n<ul class=\"failures\">\n"
            "<li><code>bad.fs</code>: EOF / read error</li>\n");
  // Starts at 1 to pass over index.html, where the failures' heading belongs.
  for (std::size_t page = 1; page < pages.size(); ++page) {
    EXPECT_EQ(pages[page].html.find("<h2"), std::string::npos) << pages[page].name;
  }
}

// Each page runs the one script its policy names by hash, and no other.
TEST(index_page, each_page_allows_its_own_script_alone) {
  // One picture more than a page holds, so that a second card page is checked besides the first
  // and people.html.
  index_contents run;
  for (int index = 0; index < 1001; ++index) {
    run.pictures.push_back(named(std::to_string(index) + ".png", "", "Name"));
  }
  for (const index_file& page : index_pages_html(run)) {
    // The opening tag is 22 characters long, and cutting it off leaves the bytes between the tags.
    // A browser hashes exactly those, so even a changed space or newline in the script needs a new
    // hash.
    std::string script = part_of(page.html, "<script id=\"page-end\">", "</script>").substr(22);
    // The cut runs to the quote that closes the attribute, so any second source after the hash
    // would fail the comparison too.
    EXPECT_EQ(part_of(page.html, "script-src", "\""),
              "script-src 'sha256-" + sha256_base64(script) + "'")
        << page.name;
    // The first and the last script tag are at the same place when there is just one.
    EXPECT_EQ(page.html.find("<script"), page.html.rfind("<script")) << page.name;
  }
}

// The pages are written like every output: whole, or the old ones stay. A file size limit
// in a child process stops the first page part way, as a full disk would.
TEST(index_page, written_whole_or_not_at_all) {
  // Both old pages are in place beforehand, so the test can tell a page left alone from one
  // emptied or replaced.
  std::string folder = make_scratch_directory();
  write_file(folder + "/index.html", "old index");
  write_file(folder + "/people.html", "old people");
  index_contents run = {.pictures = {named("a.png", "Ada", "Lovelace")}};
  // In bytes, and less than the first page takes, so its writing is cut off in the middle. The
  // short old files are far below it.
  constexpr rlim_t limit = 1024;
  std::string failure = text_from_child(
      [] {
        // The hard limit is lowered as well, and an ordinary process can't raise that again, so
        // this must happen in the child and not in the test program itself.
        rlimit size{limit, limit};
        // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
        // write fail with EFBIG, which gives the "File too large" in the expected message.
        return std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR && setrlimit(RLIMIT_FSIZE, &size) == 0;
      },
      [&] {
        // The pages are written through the folder's descriptor. The path passed with it is the
        // one the error messages show.
        int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        return failure_of([&] { write_index_pages(descriptor, folder, run); });
      });
  EXPECT_EQ(failure, "facegray: error writing '" + folder + "/index.html': File too large");
  EXPECT_EQ(read_file(folder + "/index.html"), "old index");
  EXPECT_EQ(read_file(folder + "/people.html"), "old people");
  // The folder must hold the two old pages and nothing else, so a partly written file left behind
  // under another name would fail the test.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    left.push_back(entry.path().filename().string());
  }
  // A directory iterator gives entries in no set order.
  std::ranges::sort(left);
  EXPECT_EQ(left, (std::vector<std::string>{"index.html", "people.html"}));

  // Without the limit both pages take the old ones' place, whole.
  int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(descriptor, 0);
  write_index_pages(descriptor, folder, run);
  close(descriptor);
  for (const char* page : {"index.html", "people.html"}) {
    std::string html = read_file(folder + "/" + page);
    // The first and the last line together show that a page was not cut short at either end.
    EXPECT_TRUE(html.starts_with("<!DOCTYPE html>\n")) << page;
    EXPECT_TRUE(html.ends_with("</html>\n")) << page;
  }

  // A folder at a page's name is refused, not written into.
  std::string other = make_scratch_directory();
  // An empty folder takes the name index.html in a fresh scratch folder, so the failure comes from
  // that name alone.
  ASSERT_EQ(mkdir((other + "/index.html").c_str(), 0700), 0);
  descriptor = open(other.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(descriptor, 0);
  // The message names the page and gives the reason in the program's own words, not as a system
  // error.
  EXPECT_EQ(failure_of([&] { write_index_pages(descriptor, other, run); }),
            "facegray: can't write '" + other + "/index.html': it is a folder");
  close(descriptor);
}

}  // namespace
