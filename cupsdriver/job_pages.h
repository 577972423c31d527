#pragma once
// The pages CUPS counts for a job: job-impressions-completed, which the filters' "PAGE:" lines
// advance as they pass pages on to the backend, and job-impressions, the total where a client or
// a filter ("ATTR: job-impressions=N") said it. A raw job has neither.

#include <cstdint>

namespace kovo::cups {

struct CupsJobPages {
  uint32_t done = 0;
  uint32_t total = 0;  // 0: unknown
};

// Asks the spooler (CUPS_SERVER, else the local one); zeros when it cannot be asked.
CupsJobPages JobPages(int jobId);

}  // namespace kovo::cups
