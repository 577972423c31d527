// The monitor's string resources and the sample language files that translate them.

#include <gtest/gtest.h>

#include <string>

#include "localisation/multilang.h"
#include "localisation/profile.h"
#include "localisation/resources.h"

namespace kovo {
namespace {

int CountFormats(const std::string& s) {
  int n = 0;
  for (size_t i = 0; (i = s.find('%', i)) != std::string::npos; i += 2) ++n;
  return n;
}

CMultiLang MonitorLang(const char* file) {
  CMultiLang lang(Program::kMonitor);
  EXPECT_TRUE(lang.SetIniFile(std::string(KOVO_SAMPLE_DRIVER_DIR) + "/" + file));
  lang.SetSection("LANGUAGE_MONITOR");
  return lang;
}

TEST(MonitorStrings, InstalledForTheMonitorOnly) {
  CMultiLang monitor(Program::kMonitor);
  EXPECT_EQ(monitor.LoadString(278), "Error Code");
  EXPECT_EQ(CMultiLang(Program::kUpdater).LoadString(278), "");
  // Only the countdown and cleaning texts are formats, each with one number.
  for (const StringResource& s : MonitorStringResources()) {
    const bool format = s.id == 265 || s.id == 266 || s.id == 267;
    EXPECT_EQ(CountFormats(s.text), format ? 1 : 0) << s.id;
    EXPECT_EQ(std::string(s.text).find('%') == std::string::npos, !format) << s.id;
  }
}

TEST(MonitorStrings, EverySampleLanguageFileTranslatesThem) {
  const CMultiLang eng = MonitorLang("Kvengk40.ini");
  const CMultiLang cht = MonitorLang("Kvchtk40.ini");
  for (const StringResource& s : MonitorStringResources()) {
    // A text missing from a file would come back unchanged, so the English entry is read raw.
    char raw[2048];
    const uint32_t n =
        GetPrivateProfileString("LANGUAGE_MONITOR", s.text, "", raw, sizeof raw, eng.GetIniFile());
    EXPECT_EQ(std::string(raw, n), s.text) << s.id;
    const std::string zh = cht.GetString(s.id);
    EXPECT_NE(zh, s.text) << s.id;
    EXPECT_EQ(CountFormats(zh), CountFormats(s.text)) << s.id;
    EXPECT_EQ(zh.find("%d") == std::string::npos,
              std::string(s.text).find("%d") == std::string::npos)
        << s.id;
  }
}

}  // namespace
}  // namespace kovo
