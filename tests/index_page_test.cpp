#include "index_page.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "test_support.h"

// The --index page's text; the browser test opens the real page.

namespace {

// The page from the body on: the head is fixed text.
std::string body_of(const std::string& page) {
  std::size_t start = page.find("<body>\n");
  return start == std::string::npos ? "(no body)" : page.substr(start);
}

TEST(index_page, names_emails_fields_and_failures_escaped) {
  std::vector<index_picture> pictures = {
      {.image = "some.edu/Ada.Lovelace.png",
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
      {.image = "a:b.png", .file = "a:b"},
  };
  std::vector<index_failure> failures = {{"bad<1>.fs", "can't open 'bad<1>.fs': \"x\" & y"}};
  EXPECT_EQ(body_of(index_page_html(pictures, failures)),
            "<body>\n"
            "<h1>3 pictures</h1>\n"
            "<ul class=\"faces\">\n"
            "<li><a href=\"odd%20name%20%231%3F%25.png\"><img src=\"odd%20name%20%231%3F%25.png\" "
            "alt=\"&lt;b&gt;Bold&lt;/b&gt; &quot;O&#39;Neil&quot;\"></a>\n"
            "<div class=\"name\">&lt;b&gt;Bold&lt;/b&gt; &quot;O&#39;Neil&quot;</div>\n"
            "<div class=\"email\">&lt;x@y&gt;</div>\n"
            "<details><summary>more</summary><dl>\n"
            "<dt>&lt;k&gt;</dt><dd>a&amp;b</dd>\n"
            "<dt>Latin</dt><dd>Jos\xc3\xa9</dd>\n"
            "</dl></details>\n"
            "</li>\n"
            "<li><a href=\"some.edu/Ada.Lovelace.png\"><img src=\"some.edu/Ada.Lovelace.png\" "
            "alt=\"Ada Lovelace\" width=\"108\" height=\"128\"></a>\n"
            "<div class=\"name\">Ada Lovelace</div>\n"
            "<div class=\"email\">ada@example.org</div>\n"
            "<details><summary>more</summary><dl>\n"
            "<dt>Company</dt><dd>Analytical &amp; Co</dd>\n"
            "</dl></details>\n"
            "</li>\n"
            "<li><a href=\"a%3Ab.png\"><img src=\"a%3Ab.png\" alt=\"a:b\"></a>\n"
            "<div class=\"name\">a:b</div>\n"
            "</li>\n"
            "</ul>\n"
            "<h2>1 failed</h2>\n"
            "<ul class=\"failures\">\n"
            "<li><code>bad&lt;1&gt;.fs</code>: can&#39;t open &#39;bad&lt;1&gt;.fs&#39;: "
            "&quot;x&quot; &amp; y</li>\n"
            "</ul>\n"
            "</body>\n"
            "</html>\n");
}

struct order_case {
  std::string name;
  std::vector<index_picture> pictures;
  std::vector<std::string> images;  // in the order the page shows them
};

void PrintTo(const order_case& row, std::ostream* out) {
  *out << row.name;
}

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

const std::vector<order_case> order_cases = {
    {.name = "last_then_first_then_path",
     .pictures = {named("d", "Bob", "Smith"), named("c", "Al", "Smith"), named("b", "Al", "Jones"),
                  named("a", "Al", "Smith")},
     .images = {"b", "a", "c", "d"}},
    {.name = "by_bytes_not_case_or_locale",
     .pictures = {named("1", "", "smith"), named("2", "", "Smith"), named("3", "", "\xc3\x89vora"),
                  named("4", "", "Zed")},
     .images = {"2", "4", "1", "3"}},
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
  std::string page = index_page_html(GetParam().pictures, {});
  std::vector<std::string> images;
  for (std::size_t at = page.find("<a href=\""); at != std::string::npos;
       at = page.find("<a href=\"", at + 1)) {
    std::size_t start = at + 9;
    images.push_back(page.substr(start, page.find('"', start) - start));
  }
  EXPECT_EQ(images, GetParam().images);
}

INSTANTIATE_TEST_SUITE_P(cases, index_order, testing::ValuesIn(order_cases), name_of_row{});

TEST(index_page, empty_archive_has_no_failures_part) {
  std::string page = index_page_html({}, {});
  EXPECT_EQ(body_of(page),
            "<body>\n<h1>0 pictures</h1>\n<ul class=\"faces\">\n</ul>\n</body>\n</html>\n");
}

// The page is written like every output: whole, or the old one stays.
TEST(index_page, written_whole_or_not_at_all) {
  std::string folder = make_scratch_directory();
  std::string path = folder + "/index.html";
  int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(descriptor, 0);
  write_index_page(descriptor, "index.html", path, {named("a.png", "Ada", "Lovelace")}, {});
  EXPECT_EQ(read_file(path), index_page_html({named("a.png", "Ada", "Lovelace")}, {}));
  ASSERT_EQ(mkdir((folder + "/sub").c_str(), 0700), 0);
  EXPECT_EQ(failure_of([&] { write_index_page(descriptor, "sub", folder + "/sub", {}, {}); }),
            "facegray: can't write '" + folder + "/sub': it is a folder");
  EXPECT_EQ(read_file(path), index_page_html({named("a.png", "Ada", "Lovelace")}, {}));
  close(descriptor);
}

}  // namespace
