#pragma once
// The PPD of one model for queues on the backend `kovo`.

#include <string>

#include "model/model_table.h"

namespace kovo::cups {

// The CUPS filter line of a queue whose documents are already in the printer's language: it
// takes raw jobs only, and its presence keeps CUPS from treating the queue as a PostScript
// printer (CUPS gives a PPD without a filter line a PostScript path from every document type).
inline constexpr const char kRawOnlyFilter[] =
    "application/vnd.cups-raw application/vnd.kovo-print 0 -";

// The page of a model's whole print area, in points, and its PPD name: the name CUPS gives a
// page of that size (a standard one, else WxHmm), marked borderless.
struct PpdPage {
  std::string width, height;  // points, as written in the PPD
  std::string name;
};
PpdPage PageOfModel(const ModelRow& row);

// The PPD's file name, "kovo-" + the short name's letters and digits in lower case + ".ppd".
std::string PpdFileName(const ModelRow& row);

// The whole PPD. makerFilter is the maker's *cupsFilter2 value ("src dst cost program"); empty,
// the queue takes only data already in the printer's language.
std::string MakePpd(const ModelRow& row, const std::string& version,
                    const std::string& makerFilter);

}  // namespace kovo::cups
