/*
 * Parses and edits INI text held in memory without building a model of the file. Each operation
 * walks the text line by line with LineAt, which splits off one line and classifies it as blank,
 * section header or entry. Edits then copy untouched byte ranges of the input into the result.
 * Names are compared with ASCII-only case folding. Only the first section of a given name is read
 * or changed, and lines before the first header belong to no section.
 */
#include "localisation/ini_text.h"

#include <algorithm>

namespace kovo::ini {
namespace {

// Only space and tab count; CR and LF never reach here because LineAt cuts each line before them.
bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Folds only ASCII A to Z, so bytes of UTF-8 or other 8-bit text must match exactly.
char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Strips one pair only when there are at least two bytes and both ends hold the same quote
// character: "abc" gives abc, while "abc' and a lone quote character stay unchanged.
std::string_view Unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

// A line whose first non-blank byte is [ is a header even without a closing ]. Every other
// non-blank line is an entry, including comment lines starting with ;. For key = "a b" the name is
// key and the value is a b.
void Classify(std::string_view text, Line& line) {
  std::string_view content = TrimBlanks(text.substr(line.begin, line.end - line.begin));
  if (content.empty()) {
    line.kind = LineKind::kBlank;
    return;
  }
  if (content.front() == '[') {
    line.kind = LineKind::kSection;
    std::string_view inner = content.substr(1);
    // The name ends at the first "]"; whatever follows on the line is no part of it.
    size_t close = inner.find(']');
    line.name = TrimBlanks(close == std::string_view::npos ? inner : inner.substr(0, close));
    return;
  }
  line.kind = LineKind::kEntry;
  size_t eq = content.find('=');
  // A key with no = keeps hasValue false, so FindValue reports it as missing rather than as an
  // empty value.
  if (eq == std::string_view::npos) {
    line.name = content;
    return;
  }
  line.name = TrimBlanks(content.substr(0, eq));
  line.value = Unquote(TrimBlanks(content.substr(eq + 1)));
  line.hasValue = true;
}

// Line ends are LF, CR LF or a lone CR, and next is always past begin, so loops stepping by it
// always advance. For a CR LF b at 0, end is 1 and next is 3.
Line LineAt(std::string_view text, size_t pos) {
  Line line;
  line.begin = pos;
  size_t stop = text.find_first_of("\r\n", pos);
  if (stop == std::string_view::npos) {
    line.end = line.next = text.size();
  } else {
    line.end = stop;
    line.next = stop + 1;
    if (text[stop] == '\r' && stop + 1 < text.size() && text[stop + 1] == '\n') ++line.next;
  }
  Classify(text, line);
  return line;
}

// The first LF decides for the whole text: CR LF if a CR stands before it, else LF. Text with no
// LF at all, whether empty or CR-only, gets CR LF.
std::string_view LineEndOf(std::string_view text) {
  size_t lf = text.find('\n');
  if (lf == std::string_view::npos) return "\r\n";
  return (lf > 0 && text[lf - 1] == '\r') ? "\r\n" : "\n";
}

// Comments are entries whose name starts with ;, as Classify gives them no kind of their own; a
// line starting with # is an ordinary key.
bool IsComment(const Line& line) {
  return line.kind == LineKind::kEntry && line.name.starts_with(';');
}

// The first section of the name: its header line and the start of the next section.
std::optional<Line> FindSection(std::string_view text, std::string_view section, size_t* stop) {
  // stop moves to the next header of any name after the match; when no header matches, it stays at
  // the text size and nothing is returned.
  std::optional<Line> header;
  *stop = text.size();
  for (size_t pos = 0; pos < text.size();) {
    const Line line = LineAt(text, pos);
    pos = line.next;
    if (line.kind != LineKind::kSection) continue;
    if (!header) {
      if (NamesEqual(line.name, section)) header = line;
    } else {
      *stop = line.begin;
      break;
    }
  }
  return header;
}

// Empty text counts as ending in a line end, so a section appended to it starts on the first line.
bool EndsWithLineEnd(std::string_view text) {
  return text.empty() || text.back() == '\n' || text.back() == '\r';
}

// n when name is prefix followed by the decimal number n (1 to last, no leading zero), else 0.
int NumberAfter(std::string_view name, std::string_view prefix, int last) {
  // The name must be longer than the prefix, which also makes digits non-empty, so front() below
  // is valid.
  if (name.size() <= prefix.size() || !NamesEqual(name.substr(0, prefix.size()), prefix)) return 0;
  const std::string_view digits = name.substr(prefix.size());
  // P01 gives 0. At most nine digits, up to 999999999, still fit in an int, so n cannot overflow.
  if (digits.front() == '0' || digits.size() > 9) return 0;
  int n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  // With prefix File and last 10, File7 gives 7, while file12 gives 0 because 12 is over last.
  return n <= last ? n : 0;
}

}  // namespace

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool NamesEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::vector<Line> ParseLines(std::string_view text) {
  std::vector<Line> lines;
  // back() is safe in the step because the body runs whenever pos is inside the text, so a line is
  // always pushed first.
  for (size_t pos = 0; pos < text.size(); pos = lines.back().next)
    lines.push_back(LineAt(text, pos));
  return lines;
}

std::optional<std::string_view> FindValue(std::string_view text, std::string_view section,
                                          std::string_view key) {
  // Arguments are trimmed like names in the file, so " key " finds key.
  section = TrimBlanks(section);
  key = TrimBlanks(key);
  bool inSection = false;
  // Line by line without a list of lines: a file of nothing but line ends would otherwise cost
  // a list many times its own size.
  for (size_t pos = 0; pos < text.size();) {
    const Line line = LineAt(text, pos);
    pos = line.next;
    if (line.kind == LineKind::kSection) {
      // Only the first section of a name counts; a later one of the same name is not merged.
      if (inSection) return std::nullopt;
      inSection = NamesEqual(line.name, section);
    } else if (inSection && line.kind == LineKind::kEntry && NamesEqual(line.name, key)) {
      // Only the first line of the key counts: a key line without = hides any later line of the
      // same key.
      if (!line.hasValue) return std::nullopt;
      return line.value;
    }
  }
  return std::nullopt;
}

std::string SetValue(std::string_view text, std::string_view section, const char* key,
                     const char* value) {
  section = TrimBlanks(section);
  // Taken once from the whole text, so every added line matches the file's own line ends.
  const std::string_view nl = LineEndOf(text);

  size_t stop = 0;
  const std::optional<Line> header = FindSection(text, section, &stop);

  std::string out;
  // Index 0 counts as a line end, so nothing is added before the first line. It reads text, and is
  // applied to out only while out still equals text.
  auto endsWithLineEnd = [&](size_t upto) {
    return upto == 0 || text[upto - 1] == '\n' || text[upto - 1] == '\r';
  };

  if (!header) {
    // Removing something from a section that does not exist changes nothing.
    if (key == nullptr || value == nullptr) return std::string(text);
    out.assign(text);
    if (!endsWithLineEnd(out.size())) out += nl;
    out.append("[").append(section).append("]").append(nl);
    out.append(TrimBlanks(key)).append("=").append(value).append(nl);
    return out;
  }

  if (key == nullptr) {
    // Hand-written notes inside the section outlive it.
    out.assign(text.substr(0, header->begin));
    // Header, entries and blank lines of the section go; the comment lines kept end up joined to
    // what comes before the section.
    for (size_t pos = header->next; pos < stop;) {
      const Line line = LineAt(text, pos);
      pos = line.next;
      if (IsComment(line)) out.append(text.substr(line.begin, line.next - line.begin));
    }
    out.append(text.substr(stop));
    return out;
  }

  const std::string_view k = TrimBlanks(key);
  // Starting at the header puts a new key right under it in a section without keys. after moves to
  // each non-comment entry, including keys without =.
  Line after = *header;
  for (size_t pos = header->next; pos < stop;) {
    const Line line = LineAt(text, pos);
    pos = line.next;
    if (line.kind == LineKind::kEntry && !IsComment(line)) after = line;
    // Only the first matching line is replaced or removed; later lines of the same key in the
    // section stay as they were.
    if (line.kind != LineKind::kEntry || !NamesEqual(line.name, k)) continue;
    out.assign(text.substr(0, line.begin));
    // The value is written as given, with no quotes added, while the line's original line-end
    // bytes are kept.
    if (value != nullptr) {
      out.append(line.name).append("=").append(value);  // the file's spelling of the key
      if (line.next == line.end) out += nl;             // a rewritten last line gets its line end
      out.append(text.substr(line.end));
    } else {
      // Removal drops the whole line together with its line end.
      out.append(text.substr(line.next));
    }
    return out;
  }
  if (value == nullptr) return std::string(text);

  // A new key goes after the section's last key, before the comments that close it.
  out.assign(text.substr(0, after.next));
  // For [a] CR LF x=1 with no final line end, adding y=2 gives [a] CR LF x=1 CR LF y=2 CR LF.
  if (!endsWithLineEnd(after.next)) out += nl;
  out.append(k).append("=").append(value).append(nl);
  out.append(text.substr(after.next));
  return out;
}

std::string RemoveKey(std::string_view text, std::string_view section, std::string_view key) {
  key = TrimBlanks(key);
  size_t stop = 0;
  const std::optional<Line> header = FindSection(text, TrimBlanks(section), &stop);
  if (!header) return std::string(text);
  std::string out(text.substr(0, header->next));
  // Unlike SetValue, every line of the key is removed, with or without =, while the header line is
  // kept.
  for (size_t pos = header->next; pos < stop;) {
    const Line line = LineAt(text, pos);
    pos = line.next;
    if (line.kind == LineKind::kEntry && NamesEqual(line.name, key)) continue;
    out.append(text.substr(line.begin, line.next - line.begin));
  }
  out.append(text.substr(stop));
  return out;
}

std::string SetNumberedKeys(std::string_view text, std::string_view section,
                            std::string_view prefix, int last,
                            const std::vector<std::string>& values) {
  section = TrimBlanks(section);
  const std::string_view nl = LineEndOf(text);
  // A negative last counts as 0. With last 5 and three values, count is 3: prefix4 and prefix5
  // lines are dropped, while prefix6 lies beyond last, is not recognised, and is kept as an
  // ordinary line.
  const size_t count = std::min(values.size(), static_cast<size_t>(std::max(last, 0)));
  // prefix is used untrimmed, so added keys take the caller's spelling, while rewritten lines keep
  // the file's spelling.
  auto keyLine = [&](size_t n) {
    std::string line(prefix);
    line.append(std::to_string(n)).append("=").append(values[n - 1]).append(nl);
    return line;
  };

  size_t stop = 0;
  const std::optional<Line> header = FindSection(text, section, &stop);
  if (!header) {
    std::string out(text);
    // With nothing to write and no section, no empty section is created.
    if (count == 0) return out;
    if (!EndsWithLineEnd(out)) out += nl;
    out.append("[").append(section).append("]").append(nl);
    for (size_t n = 1; n <= count; ++n) out += keyLine(n);
    return out;
  }

  std::string out(text.substr(0, header->next));
  size_t insertAt = out.size();  // after the section's last key that stays
  // Indexed by key number 1 to count; index 0 is never used.
  std::vector<bool> seen(count + 1, false);
  for (size_t pos = header->next; pos < stop;) {
    const Line line = LineAt(text, pos);
    pos = line.next;
    const std::string_view whole = text.substr(line.begin, line.next - line.begin);
    const int n = line.kind == LineKind::kEntry ? NumberAfter(line.name, prefix, last) : 0;
    if (n == 0) {
      out.append(whole);
      if (line.kind == LineKind::kEntry && !IsComment(line)) insertAt = out.size();
      continue;
    }
    const auto k = static_cast<size_t>(n);
    // Numbers above count and repeats of a number already seen are dropped together with their
    // line ends.
    if (k > count || seen[k]) continue;
    seen[k] = true;
    // The comparison uses the unquoted value, so a line holding the same text in quotes stays
    // untouched.
    if (line.value == values[k - 1]) {
      out.append(whole);
    } else {
      out.append(line.name).append("=").append(values[k - 1]);
      out.append(line.next == line.end ? nl : text.substr(line.end, line.next - line.end));
    }
    // Added keys follow the last surviving key rather than being sorted among them. With last 9
    // and values a and b, a section with P2=b and P3=c becomes P2=b then P1=a.
    insertAt = out.size();
  }
  std::string added;
  for (size_t n = 1; n <= count; ++n)
    if (!seen[n]) added += keyLine(n);
  if (!added.empty()) {
    // When the kept text has no line end at the insertion point, as at a last line without one, a
    // line end goes in first.
    if (!EndsWithLineEnd(std::string_view(out).substr(0, insertAt))) added.insert(0, nl);
    out.insert(insertAt, added);
  }
  out.append(text.substr(stop));
  return out;
}

}  // namespace kovo::ini
