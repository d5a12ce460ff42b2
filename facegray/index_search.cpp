#include "index_search.h"

#include <string>
#include <string_view>

#include "sha256.h"

namespace {

// Written for the browsers of today and kept short, since every page carries it. The texts are
// folded only when the first search comes, so a page without one pays nothing at load; and an
// item's hidden flag is only set when it changes, which keeps a search over 20,000 lines of
// people.html to the lines it hides or shows.
constexpr std::string_view script = R"script(
(() => {
  'use strict';
  const search = document.getElementById('search');
  const box = document.getElementById('query');
  const count = document.getElementById('count');
  const everyone = document.getElementById('everyone');
  const items = document.querySelectorAll('#pictures > li');
  const fold = (text) => text.normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();
  const partText = (item, part) => item.querySelector(part)?.textContent ?? '';
  let texts = null;
  let folders = null;
  const show = (query) => {
    const terms = [];
    for (const [, inFolder, quoted, bare] of query.matchAll(/(folder:)?(?:"((?:[^"]|"")*)"?|(\S+))/g)) {
      const word = quoted?.replaceAll('""', '"') ?? bare;
      const folded = fold(word);
      if (inFolder) {
        terms.push((index) => folders[index] === word);
      } else if (folded) {
        terms.push((index) => texts[index].includes(folded));
      }
    }
    if (terms.length > 0 && texts === null) {
      folders = Array.from(items, (item) => partText(item, '.folder'));
      texts = Array.from(items, (item) => fold(
          ['.name', '.email', '.folder', '.company'].map((part) => partText(item, part)).join('\n')));
    }
    let shown = 0;
    items.forEach((item, index) => {
      const match = terms.every((term) => term(index));
      if (item.hidden === match) {
        item.hidden = !match;
      }
      shown += match ? 1 : 0;
    });
    count.textContent = terms.length === 0 ? ''
        : `${shown} of ${items.length} ${shown === 1 ? 'matches' : 'match'}`;
    if (everyone) {
      everyone.href = 'people.html' + (query ? '#q=' + encodeURIComponent(query) : '');
    }
  };
  const queryInAddress = () => {
    if (!location.hash.startsWith('#q=')) {
      return null;
    }
    try {
      return decodeURIComponent(location.hash.slice(3));
    } catch {
      return location.hash.slice(3);
    }
  };
  // A link to a place (a letter, a card) shows the whole list again, so its target is there.
  const follow = () => {
    const query = queryInAddress();
    box.value = query ?? '';
    show(box.value);
    if (query === null && location.hash.length > 1) {
      document.getElementById(location.hash.slice(1))?.scrollIntoView();
    }
  };
  box.addEventListener('input', () => {
    show(box.value);
    const address = box.value ? '#q=' + encodeURIComponent(box.value)
                              : location.pathname + location.search;
    history.replaceState(null, '', address);
  });
  window.addEventListener('hashchange', follow);
  search.hidden = false;
  if (queryInAddress() !== null) {
    follow();
  }
})();
)script";

}  // namespace

std::string_view index_search_script() {
  return script;
}

std::string index_search_source() {
  return "'sha256-" + sha256_base64(script) + "'";
}
