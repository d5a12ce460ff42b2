#pragma once

// The one script of the --index pages: the search box. The pages' Content-Security-Policy
// allows it by its hash and nothing else, so no text from a header can ever run.

#include <string>
#include <string_view>

// The script's text, as it stands between <script> and </script>. It shows the search box
// (hidden without script), filters the page's list (#pictures > li) by every word typed, case
// and accents ignored, against each item's .name, .email, .folder and .company; a word
// folder:"NAME", with each '"' in NAME doubled (or folder:NAME without blanks), keeps the items
// whose .folder is NAME. The address carries the search as #q=WORDS, percent-encoded, and #count
// says how many match.
std::string_view index_search_script();

// The policy's source that allows the script: 'sha256-BASE64'.
std::string index_search_source();
