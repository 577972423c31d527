#include "cupsdriver/job_pages.h"

#include <cups/cups.h>

namespace kovo::cups {

CupsJobPages JobPages(int jobId) {
  CupsJobPages pages;
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                   "/jobs/%d", jobId);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  static const char* const kWanted[] = {"job-impressions", "job-impressions-completed"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr,
                kWanted);
  // cupsDoRequest frees the request itself; a null answer leaves both counts at zero.
  ipp_t* answer = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
  if (!answer) return pages;
  // A missing attribute or a value of zero or below counts as 0, e.g. -1 gives 0.
  auto count = [answer](const char* name) -> uint32_t {
    ipp_attribute_t* a = ippFindAttribute(answer, name, IPP_TAG_INTEGER);
    const int n = a ? ippGetInteger(a, 0) : 0;
    return n > 0 ? static_cast<uint32_t>(n) : 0;
  };
  pages.done = count("job-impressions-completed");
  pages.total = count("job-impressions");
  // The answer is freed only after both counts have been copied out.
  ippDelete(answer);
  return pages;
}

}  // namespace kovo::cups
