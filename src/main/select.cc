// Member selection: the prefix rule, the pattern language and the matched flags.
//
// The pattern walk is written as a loop over the pattern with an explicit stack of "*"
// searches instead of a recursion, so that a pattern of many stars can neither run out of
// stack nor take exponential time: where a "*" search came back empty is remembered, and
// no attempt that failed once is made again (its outcome cannot change).
#include "main/select.h"

#include <climits>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "main/diag.h"
#include "platform/dos/sjis.h"

namespace {

constexpr int match_yes = 1;
constexpr int match_no = 0;
constexpr int match_bad = -1;
constexpr int reached_star = 2;  // internal: the walk stopped at a "*"

int char_width(const char* p) {
  return is_sjis_pair(p) ? 2 : 1;
}

// A double-byte character counts as lead byte x 256 + trail byte.
unsigned char_value(const char* p) {
  unsigned first = static_cast<unsigned char>(p[0]);
  if (is_sjis_pair(p)) return first * 256 + static_cast<unsigned char>(p[1]);
  return first;
}

// A stop: the name ends, or its next byte is "." or "/".
bool at_stop(const char* n) {
  return *n == '\0' || *n == '.' || *n == '/';
}

// Inside brackets and braces the pattern must not end nor hold "." or "/".
bool cannot_continue_set(const char* p) {
  return *p == '\0' || *p == '.' || *p == '/';
}

// "[...]" at p against one character of the name at n. Moves both on when it matches.
int match_class(const char*& p, const char*& n) {
  if (at_stop(n)) return match_no;
  ++p;
  bool negated = false;
  if (*p == '^') {
    negated = true;
    ++p;
  }
  unsigned k = char_value(n);
  n += char_width(n);
  bool in_class = false;
  for (;;) {
    if (cannot_continue_set(p)) return match_bad;
    unsigned low = char_value(p);
    p += char_width(p);
    unsigned high = low;
    if (p[0] == '-' && p[1] != ']') {
      ++p;
      if (cannot_continue_set(p)) return match_bad;
      high = char_value(p);
      p += char_width(p);
    }
    if (low <= k && k <= high) in_class = true;
    if (*p == ']') break;
  }
  if (in_class == negated) return match_no;
  ++p;
  return match_yes;
}

// "{...}" at p: the longest alternative that the name continues with (the first of equal
// length), never retried with a shorter one. Moves both on when one fits.
int match_braces(const char*& p, const char*& n) {
  if (at_stop(n)) return match_no;
  ++p;
  bool found = false;
  std::ptrdiff_t longest = 0;
  for (;;) {
    const char* m = n;
    bool same = true;
    do {  // the first character always belongs to the alternative, even "," or "}"
      if (cannot_continue_set(p)) return match_bad;
      unsigned c = char_value(p);
      p += char_width(p);
      if (same) {
        if (*m == '\0' || char_value(m) != c) {
          same = false;
        } else {
          m += char_width(m);
        }
      }
    } while (*p != ',' && *p != '}');
    if (same && (!found || m - n > longest)) {
      found = true;
      longest = m - n;
    }
    if (*p == '}') break;
    ++p;
  }
  if (!found) return match_no;
  ++p;
  n += longest;
  return match_yes;
}

// Walks pattern and name together up to the end of the pattern or the next "*". Returns
// the outcome, or reached_star with p after the star (a run of stars acts as one star:
// the second would only repeat the first one's attempts, in the same order).
int walk_segment(const char*& p, const char*& n) {
  while (*p != '\0') {
    int outcome = match_yes;
    switch (*p) {
      case '*':
        while (*p == '*') ++p;
        return reached_star;
      case '?':
        if (at_stop(n)) return match_no;
        n += char_width(n);
        ++p;
        continue;
      case '[':
        outcome = match_class(p, n);
        if (outcome != match_yes) return outcome;
        continue;
      case '{':
        outcome = match_braces(p, n);
        if (outcome != match_yes) return outcome;
        continue;
      case '.':
        if (!at_stop(n)) return match_no;
        if (*n == '.') ++n;
        ++p;
        continue;
      case '\\':
        if (p[1] != '\0') ++p;
        break;
      default:
        break;
    }
    if (char_value(p) != char_value(n)) return match_no;
    p += char_width(p);
    n += char_width(n);
  }
  return (*n == '\0' || *n == '/') ? match_yes : match_no;
}

// One "*" search: the rest of the pattern after the star, tried at the name position at.
struct star_search {
  const char* rest;
  const char* start;  // where the search began
  const char* at;
};

// The file arguments of the run: one flag each, the plain arguments by their text, and
// the arguments that need the pattern walk, in order.
struct selection_state {
  char** files = nullptr;
  const char* first = nullptr;
  std::vector<char> matched;
  std::unordered_map<std::string_view, int> plain;  // text -> lowest argument index
  std::size_t longest_plain = 0;
  std::vector<int> patterns;  // ascending
};

selection_state state;

// A plain argument selects exactly the names equal to it or beginning with it and "/":
// it holds no pattern character, and no "." that could match a missing extension.
bool is_plain(const char* argument) {
  const char* p = argument;
  while (*p != '\0') {
    if (is_sjis_pair(p)) {
      p += 2;
      continue;
    }
    switch (*p) {
      case '\\':
      case '?':
      case '*':
      case '[':
      case '{':
        return false;
      case '.':
        if (p[1] == '/' || p[1] == '\0') return false;
        break;
      default:
        break;
    }
    ++p;
  }
  return true;
}

void build_selection(char** files) {
  state = selection_state{};
  state.files = files;
  if (files == nullptr) return;
  state.first = files[0];
  int count = 0;
  while (files[count] != nullptr) ++count;
  state.matched.assign(static_cast<std::size_t>(count), 0);
  for (int i = 0; i < count; ++i) {
    if (is_plain(files[i])) {
      std::string_view text(files[i]);
      state.plain.try_emplace(text, i);
      if (text.size() > state.longest_plain) state.longest_plain = text.size();
    } else {
      state.patterns.push_back(i);
    }
  }
}

void prepare_selection(char** files) {
  if (files != state.files || (files != nullptr && files[0] != state.first)) {
    build_selection(files);
  }
}

// The name begins with the argument's bytes, followed by the end of the name or "/".
bool names_member_or_above(const char* name, const char* argument) {
  std::size_t length = std::strlen(argument);
  return std::strncmp(name, argument, length) == 0 && (name[length] == '\0' || name[length] == '/');
}

// The lowest index of a plain argument that selects the name, or INT_MAX.
int find_plain(const char* name) {
  int lowest = INT_MAX;
  if (state.plain.empty()) return lowest;
  for (std::size_t i = 0; i <= state.longest_plain; ++i) {
    if (name[i] != '\0' && name[i] != '/') continue;
    auto found = state.plain.find(std::string_view(name, i));
    if (found != state.plain.end() && found->second < lowest) lowest = found->second;
    if (name[i] == '\0') break;
  }
  return lowest;
}

}  // namespace

int match_name(const char* name, const char* pattern) {
  std::vector<star_search> stars;
  // dead[d][i]: the search d deep, once it reaches name offset i, fails up to its stop.
  // The d-th search is always the d-th star of the pattern (the pattern reads the same
  // whatever the name), and only a search nested in another can be reached twice, so the
  // outermost one keeps no record. Each offset dies once per depth: linear work per star.
  std::vector<std::vector<bool>> dead;
  auto is_dead = [&](const char* at) {
    std::size_t depth = stars.size() - 1;
    return depth < dead.size() && !dead[depth].empty() &&
           dead[depth][static_cast<std::size_t>(at - name)];
  };
  auto bury = [&](const star_search& search, const char* end) {
    std::size_t depth = stars.size() - 1;
    if (depth == 0) return;
    if (dead.size() <= depth) dead.resize(depth + 1);
    if (dead[depth].empty()) dead[depth].assign(std::strlen(name) + 1, false);
    for (const char* at = search.start; at < end; ++at) {
      dead[depth][static_cast<std::size_t>(at - name)] = true;
    }
  };
  const char* p = pattern;
  const char* n = name;
  for (;;) {
    int outcome = walk_segment(p, n);
    if (outcome == reached_star) {
      stars.push_back({p, n, n});
      if (!is_dead(n)) continue;
      stars.pop_back();
    } else if (outcome != match_no) {
      return outcome;  // a match or a malformed pattern ends every search at once
    }
    // The attempt of the innermost search failed: move that search on by one character,
    // or, at a stop, let it fail as a whole, which fails the attempt of the one outside.
    for (;;) {
      if (stars.empty()) return match_no;
      star_search& search = stars.back();
      if (at_stop(search.at)) {
        bury(search, search.at + 1);
        stars.pop_back();
        continue;
      }
      search.at += char_width(search.at);
      if (is_dead(search.at)) {
        bury(search, search.at);
        stars.pop_back();
        continue;
      }
      p = search.rest;
      n = search.at;
      break;
    }
  }
}

void begin_selection(char** files) {
  build_selection(files);
}

int selected(const char* name, char** files) {
  if (files == nullptr || files[0] == nullptr) return 1;
  prepare_selection(files);
  // Only an argument before the first plain one that selects the name can take it away.
  int winner = find_plain(name);
  for (int index : state.patterns) {
    if (index > winner) break;
    const char* argument = files[index];
    if (names_member_or_above(name, argument) || match_name(name, argument) == match_yes) {
      winner = index;
      break;
    }
  }
  if (winner == INT_MAX) return 0;
  state.matched[static_cast<std::size_t>(winner)] = 1;
  return 1;
}

void report_unmatched(char** files) {
  if (files == nullptr) return;
  prepare_selection(files);
  for (std::size_t i = 0; i < state.matched.size(); ++i) {
    if (state.matched[i] == 0) report(files[i], "not in archive");
  }
}
