#include "statusmon/engine/cut_paper.h"

namespace kovo::smon {

// Not yet: the cutting procedure comes with the jam guide.
void CutPaper(const CutPaperArgs&, const CutWarning&) {}

}  // namespace kovo::smon
