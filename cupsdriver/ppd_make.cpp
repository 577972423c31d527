/*
 * Turns one model row into a PPD text and its file name. The model's print area, in dots at the
 * row's resolution, becomes a page size in points. The text as written is then read back to find
 * the media name CUPS gives that size, so the size and its name agree. Each PPD has one borderless
 * page offered as both PageSize and PageRegion, the model extension and error-mode default that
 * ReadQueueSettings reads back, and a filter line chosen by the caller.
 */
#include "cupsdriver/ppd_make.h"

#include <cups/cups.h>
#include <cups/pwg.h>

#include <cstdio>
#include <cstdlib>

namespace kovo::cups {

namespace {

// Points with at most two decimals, without trailing zeros.
std::string Points(uint32_t dots, uint32_t resolution) {
  char buf[32];
  // For example, 1200 dots at 300 dpi give "288.00", which is trimmed to 288. 2480 dots at 300 dpi
  // give "595.20", which is trimmed to 595.2.
  snprintf(buf, sizeof buf, "%.2f", dots * 72.0 / resolution);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

PpdPage PageOfModel(const ModelRow& row) {
  PpdPage p;
  // A row with resolution 0 is treated as 300 dpi, so Points never divides by zero.
  const uint32_t res = row.resolution ? row.resolution : 300;
  p.width = Points(row.width, res);
  p.height = Points(row.height, res);
  // From the values as written, as CUPS reads them back (single precision).
  const float w = std::strtof(p.width.c_str(), nullptr);
  const float h = std::strtof(p.height.c_str(), nullptr);
  // Without a matching media entry, or without a PPD name in it, the page is called Full. Either
  // way ".Fullbleed" is appended to mark the page borderless.
  const pwg_media_t* media = pwgMediaForSize(PWG_FROM_POINTS(w), PWG_FROM_POINTS(h));
  p.name = std::string(media && media->ppd ? media->ppd : "Full") + ".Fullbleed";
  return p;
}

std::string PpdFileName(const ModelRow& row) {
  std::string name = "kovo-";
  // Only ASCII letters and digits are kept, and upper case is lowered by arithmetic. A short name
  // "AB-12 x" gives kovo-ab12x.ppd.
  for (const char* c = row.shortName; *c; ++c)
    if ((*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9'))
      name += static_cast<char>(*c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c);
  return name + ".ppd";
}

std::string MakePpd(const ModelRow& row, const std::string& version,
                    const std::string& makerFilter) {
  const std::string full = row.fullName;
  const PpdPage page = PageOfModel(row);
  const std::string dims = page.width + " " + page.height;
  const std::string setPage = "\"<</PageSize[" + dims + "]>>setpagedevice\"";
  const std::string label = page.name + "/Full print area";
  std::string s;
  s += "*PPD-Adobe: \"4.3\"\n";
  s += "*FormatVersion: \"4.3\"\n";
  s += "*FileVersion: \"" + version + "\"\n";
  s += "*LanguageVersion: English\n";
  s += "*LanguageEncoding: ISOLatin1\n";
  s += "*PCFileName: \"KOVO" + std::to_string(row.model) + ".PPD\"\n";
  s += "*Manufacturer: \"Kovo\"\n";
  s += "*Product: \"(" + std::string(row.shortName) + ")\"\n";
  s += "*ModelName: \"" + full + "\"\n";
  // The full name is cut to 31 characters for ShortNickName, while NickName keeps it whole, and
  // NickName is the key ReadQueueSettings reads back.
  s += "*ShortNickName: \"" + full.substr(0, 31) + "\"\n";
  s += "*NickName: \"" + full + "\"\n";
  s += "*1284DeviceID: \"MFG:Kovo;MDL:" + full + ";CMD:KOVO;CLS:PRINTER;\"\n";
  // Required of every PPD; the filter line below, not this, tells CUPS what the printer reads.
  s += "*PSVersion: \"(3010.000) 0\"\n";
  s += "*ColorDevice: True\n";
  s += "*DefaultColorSpace: RGB\n";
  s += "*cupsVersion: 2.4\n";
  s += "*cupsModelNumber: " + std::to_string(row.model) + "\n";
  s += "*% The model extension the status monitor is started with (/e).\n";
  s += "*kovoModelExtension: \"" + std::string(row.ext) + "\"\n";
  // With no maker filter, the raw-only line is written, with comments showing the form that takes
  // its place. Otherwise the caller's text goes in as given, without checks.
  if (makerFilter.empty()) {
    s += "*% Only data already in the printer's language. The maker's filter, which turns pages\n";
    s += "*% into it, takes this line's place, e.g.\n";
    s += "*% *cupsFilter2: \"application/vnd.cups-raster application/vnd.kovo-print 100 FILTER\"\n";
    s += std::string("*cupsFilter2: \"") + kRawOnlyFilter + "\"\n";
  } else {
    s += "*cupsFilter2: \"" + makerFilter + "\"\n";
  }
  s += "\n";
  // PageSize and PageRegion get identical single-choice groups, so both default to the same page,
  // and its imageable area runs from 0 0 to the full dimensions.
  for (const char* ui : {"PageSize", "PageRegion"}) {
    const std::string k = ui;
    s += "*OpenUI *" + k + ": PickOne\n";
    s += "*OrderDependency: 10 AnySetup *" + k + "\n";
    s += "*Default" + k + ": " + page.name + "\n";
    s += "*" + k + " " + label + ": " + setPage + "\n";
    s += "*CloseUI: *" + k + "\n";
  }
  s += "*DefaultImageableArea: " + page.name + "\n";
  s += "*ImageableArea " + page.name + ": \"0 0 " + dims + "\"\n";
  s += "*DefaultPaperDimension: " + page.name + "\n";
  s += "*PaperDimension " + page.name + ": \"" + dims + "\"\n";
  // DefaultKovoErrorMode here is what ReadQueueSettings uses when the job's options name no
  // KovoErrorMode.
  s += R"(
*% The status monitor's diagnostic log level for this queue.
*OpenUI *WriteLog/Diagnostic log: PickOne
*OrderDependency: 20 AnySetup *WriteLog
*DefaultWriteLog: 0
*WriteLog 0/Off: ""
*WriteLog 1/Errors: ""
*WriteLog 2/Exchanges: ""
*WriteLog 3/Everything: ""
*CloseUI: *WriteLog

*% How the monitor treats the queue around a printer error (byErrorMode of the job record).
*OpenUI *KovoErrorMode/Printer errors: PickOne
*OrderDependency: 20 AnySetup *KovoErrorMode
*DefaultKovoErrorMode: 0
*KovoErrorMode 0/Ask, leave the queue as it is: ""
*KovoErrorMode 1/Ask, hold new jobs meanwhile: ""
*KovoErrorMode 2/Ask, hold new jobs (alternative): ""
*CloseUI: *KovoErrorMode
)";
  return s;
}

}  // namespace kovo::cups
