/*
 * Reads a queue's settings by scanning its PPD line by line for the nickname, model extension and
 * default error mode, then lets the job's option text override the error mode. When a key appears
 * twice, the later line wins. An error mode that is not a whole number from 0 to 255 keeps the
 * value it already had.
 */
#include "cupsdriver/ppd_info.h"

#include <cups/cups.h>

#include <cstdlib>
#include <fstream>

namespace kovo::cups {

namespace {

// The value of `*Key: "text"` or `*Key: word`, without quotes.
bool Value(const std::string& line, const std::string& key, std::string* out) {
  const std::string head = "*" + key + ":";
  if (line.compare(0, head.size(), head) != 0) return false;
  std::string v = line.substr(head.size());
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.erase(0, 1);
  while (!v.empty() && (v.back() == '\r' || v.back() == ' ')) v.pop_back();
  // Quotes come off only when both ends have one, so `*NickName: "A b"` gives A b, while a lone
  // leading quote stays.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  *out = v;
  return true;
}

int Mode(const std::string& v, int fallback) {
  char* end = nullptr;
  const long n = std::strtol(v.c_str(), &end, 10);
  // strtol must use up the whole text, so "2" gives 2 while "2x", "-1" or "300" give the fallback;
  // an empty value also leaves end at the terminator, hence the separate empty check.
  return (!v.empty() && *end == '\0' && n >= 0 && n <= 255) ? static_cast<int>(n) : fallback;
}

}  // namespace

QueueSettings ReadQueueSettings(const std::string& ppdPath, const std::string& jobOptions) {
  QueueSettings s;
  if (!ppdPath.empty()) {
    std::ifstream in(ppdPath);
    std::string line, v;
    while (std::getline(in, line)) {
      if (Value(line, "NickName", &v)) s.nickName = v;
      if (Value(line, "kovoModelExtension", &v)) s.modelExt = v;
      if (Value(line, "DefaultKovoErrorMode", &v)) s.errorMode = Mode(v, s.errorMode);
    }
  }
  cups_option_t* options = nullptr;
  const int n = cupsParseOptions(jobOptions.c_str(), 0, &options);
  if (const char* v = cupsGetOption("KovoErrorMode", n, options))
    s.errorMode = Mode(v, s.errorMode);
  cupsFreeOptions(n, options);
  return s;
}

}  // namespace kovo::cups
