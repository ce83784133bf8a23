// The manual page held to the programs: every diagnostic that its DIAGNOSTICS section lists
// occurs among the texts of the sources, and every option that the usage text names has an
// entry of its own. Other sections are free text and are not read here.
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

constexpr char placeholder = '\x01';  // an italic part: a value the message fills in

std::vector<std::string> page_lines() {
  std::vector<std::string> lines;
  std::string text = read_file(std::string(SOURCE_DIR) + "/doc/archiver.1");
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The words of a macro line: blank-separated, a "quoted" word may hold blanks.
std::vector<std::string> macro_words(const std::string& rest) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && rest[i] == ' ') ++i;
    if (i >= rest.size()) break;
    std::string word;
    if (rest[i] == '"') {
      for (++i; i < rest.size() && rest[i] != '"'; ++i) word += rest[i];
      ++i;
    } else {
      for (; i < rest.size() && rest[i] != ' '; ++i) word += rest[i];
    }
    words.push_back(word);
  }
  return words;
}

// Roff escapes resolved; an inline italic run becomes one placeholder.
std::string plain(const std::string& roff, bool italic) {
  std::string out;
  bool in_italic = italic;
  for (size_t i = 0; i < roff.size(); ++i) {
    if (roff[i] != '\\' || i + 1 == roff.size()) {
      if (!in_italic)
        out += roff[i];
      else if (out.empty() || out.back() != placeholder)
        out += placeholder;
      continue;
    }
    char c = roff[++i];
    if (c == '-' || c == 'e') {
      if (!in_italic) out += c == '-' ? '-' : '\\';
    } else if (c == 'f' && i + 1 < roff.size()) {
      char font = roff[++i];
      in_italic = font == 'I' || (font == 'P' && italic);
    } else if (c == '(' && i + 2 < roff.size()) {
      i += 2;
    }  // \& and \c print nothing
  }
  return out;
}

// The texts a font macro line sets, split where it sets roman: ".BR "a" ", " "b"" gives a
// and b, ".IB name " doesn't continue"" gives one text with a placeholder in front.
std::vector<std::string> set_texts(const std::string& line) {
  static const std::regex macro(R"(^\.(B|I|BR|RB|BI|IB|IR|RI)( (.*))?$)");
  std::smatch m;
  std::vector<std::string> texts;
  if (!std::regex_match(line, m, macro)) return texts;
  std::string fonts = m[1];
  std::vector<std::string> words = macro_words(m[3]);
  std::string current;
  for (size_t k = 0; k < words.size(); ++k) {
    char font = fonts.size() == 1 ? fonts[0] : fonts[k % 2];
    if (font == 'R') {
      if (!current.empty()) texts.push_back(current);
      current.clear();
      continue;
    }
    if (fonts.size() == 1 && k > 0) current += ' ';
    current += plain(words[k], font == 'I');
  }
  if (!current.empty()) texts.push_back(current);
  return texts;
}

// The tag lines of the .TP entries of one section.
std::vector<std::string> section_tags(const std::string& section) {
  std::vector<std::string> lines = page_lines();
  std::vector<std::string> tags;
  bool inside = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(".SH ", 0) == 0) inside = lines[i] == ".SH " + section;
    if (inside && lines[i] == ".TP" && i + 1 < lines.size()) tags.push_back(lines[i + 1]);
  }
  return tags;
}

// Every string literal of the sources, adjacent literals joined, escapes resolved.
std::vector<std::string> source_texts() {
  std::vector<std::string> texts;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(std::string(SOURCE_DIR) + "/src")) {
    std::string ext = entry.path().extension().string();
    if (ext != ".cc" && ext != ".h") continue;
    std::string code = read_file(entry.path().string());
    std::string literal;
    bool joining = false;
    for (size_t i = 0; i < code.size(); ++i) {
      char c = code[i];
      if (c == '/' && i + 1 < code.size() && code[i + 1] == '/') {
        i = code.find('\n', i);
        if (i == std::string::npos) break;
      } else if (c == '\'') {
        i += code[i + 1] == '\\' ? 3 : 2;
      } else if (c == '"') {
        for (++i; i < code.size() && code[i] != '"'; ++i) {
          if (code[i] != '\\') {
            literal += code[i];
            continue;
          }
          char e = code[++i];
          literal += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'a' ? '\a' : e;
        }
        joining = true;
      } else if (joining && c != ' ' && c != '\n' && c != '\t') {
        texts.push_back(literal);
        literal.clear();
        joining = false;
      }
    }
    if (joining) texts.push_back(literal);
  }
  return texts;
}

// A page text as a pattern over the sources' texts: a placeholder stands for a printf
// conversion, or for the name that the caller adds in front.
std::regex text_pattern(const std::string& text) {
  std::string pattern;
  for (char c : text) {
    if (c == placeholder) {
      pattern += "(%[-+ #0-9.]*[hlz]*[a-z])?";
    } else {
      if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
      pattern += c;
    }
  }
  return std::regex(pattern);
}

bool is_option_word(const std::string& text) {
  return text.size() >= 2 && text[0] == '-' && text[1] != ' ';
}

TEST(ManualPage, EveryListedDiagnosticOccursInTheSources) {
  std::vector<std::string> texts = source_texts();
  ASSERT_GT(texts.size(), 100u);
  std::vector<std::string> checked;
  for (const std::string& tag : section_tags("DIAGNOSTICS")) {
    for (const std::string& item : set_texts(tag)) {
      if (is_option_word(item)) continue;
      std::regex pattern = text_pattern(item);
      bool found = false;
      for (const std::string& text : texts) found = found || std::regex_search(text, pattern);
      EXPECT_TRUE(found) << "the page lists \"" << item << "\", which no source text holds";
      checked.push_back(item);
    }
  }
  // The lists themselves are there: the fatal ones, the reports, the unprefixed ones.
  for (const char* known : {"Check sum error", "not in archive", "No volume header"}) {
    EXPECT_NE(std::find(checked.begin(), checked.end(), known), checked.end()) << known;
  }
}

TEST(ManualPage, EveryOptionOfTheUsageTextHasAnEntry) {
  run_result help = run_program(pc98_program(), {"--help"});
  ASSERT_EQ(help.status, 0);
  std::vector<std::string> entries;
  for (const char* section : {"COMMANDS", "OPTIONS"}) {
    for (const std::string& tag : section_tags(section)) {
      for (const std::string& item : set_texts(tag)) entries.push_back(item);
    }
  }
  static const std::regex usage_option("\t(-[A-Za-z])[\t ]");
  int options = 0;
  for (auto it = std::sregex_iterator(help.out.begin(), help.out.end(), usage_option);
       it != std::sregex_iterator(); ++it, ++options) {
    std::string option = (*it)[1];
    bool described = false;
    for (const std::string& entry : entries) {
      described = described ||
                  (entry.rfind(option, 0) == 0 && (entry.size() == 2 || !std::isalpha(entry[2])));
    }
    EXPECT_TRUE(described) << option << " of the usage text has no entry on the page";
  }
  EXPECT_EQ(options, 17);  // c k r t x a b f g M N N v y C l O
  std::string page = read_file(std::string(SOURCE_DIR) + "/doc/archiver.1");
  for (const char* word : {"\\-\\-help", "\\-\\-version"}) {
    EXPECT_NE(page.find(word), std::string::npos) << word;
  }
}

}  // namespace
