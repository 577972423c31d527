// kovoctl errtext: the catalogue texts of a device error for a model, translated through the
// driver's language file of the user's language when there is one.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "localisation/multilang.h"
#include "model/model_table.h"
#include "protocol/catalogue/error_catalogue.h"
#include "tools/kovoctl/args.h"
#include "tools/kovoctl/commands.h"

namespace kovo {
namespace {

int ErrtextUsage(const char* msg) {
  std::fprintf(stderr, "kovoctl errtext: %s\nUsage: kovoctl errtext [--monitor] --model N CODE\n",
               msg);
  return 2;
}

}  // namespace

// Finds the catalogue row for the code, then passes its message, and its solution if there is one,
// through GetString. GetString reads the LANGUAGE_MONITOR section of the driver language file
// chosen from the user's language code and the model's extension code. A row with no solution
// leaves *solution empty. Nothing is written when the catalogue has no row.
bool CatalogueText(Program program, uint32_t model, uint32_t code, std::string* message,
                   std::string* solution) {
  // The updater has one look-up; the monitor's error dialog is its full one.
  std::optional<ErrorText> row = LookupError(program, model, code, ErrorLookup::kDialog);
  if (!row) return false;
  // The extension code that picks the language file comes from the table of the program asked for,
  // so --monitor changes the file as well as the look-up.
  const ModelTable& view =
      program == Program::kMonitor ? ModelTable::Monitor() : ModelTable::Updater();
  CMultiLang lang(program);
  lang.SetIniFile(
      CMultiLang::DriverLanguageFile(CMultiLang::GetLanguageCode(), view.ExtCode(model)));
  lang.SetSection("LANGUAGE_MONITOR");
  *message = lang.GetString(row->message);
  *solution = row->solution ? lang.GetString(*row->solution) : std::string();
  return true;
}

// Arguments may come in any order. The first word not starting with "--" becomes CODE, and any
// later such word falls to the unexpected-argument branch.
int KovoctlErrtext(int argc, char** argv) {
  Program program = Program::kUpdater;
  uint32_t model = 0, code = 0;
  bool haveModel = false, haveCode = false;
  for (int i = 0; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--monitor") {
      program = Program::kMonitor;
    } else if (a == "--model") {
      // The pre-increment uses up the value word, so "--model 5" counts as one option.
      if (i + 1 >= argc || !ParseU32(argv[++i], &model)) return ErrtextUsage("--model needs N");
      haveModel = true;
    } else if (!haveCode && !a.starts_with("--")) {
      if (!ParseU32(argv[i], &code)) return ErrtextUsage("CODE must be a number");
      haveCode = true;
    } else {
      // The temporary string lives until the end of this full expression, so the c_str pointer is
      // still valid while ErrtextUsage prints it.
      return ErrtextUsage(("unexpected argument " + std::string(a)).c_str());
    }
  }
  if (!haveModel || !haveCode) return ErrtextUsage("give --model N and CODE");

  std::string message, solution;
  // A code the catalogue does not know prints "none" and exits 1, which keeps it apart from usage
  // errors, which exit 2.
  if (!CatalogueText(program, model, code, &message, &solution)) {
    std::puts("none");
    return 1;
  }
  std::printf("message %s\nsolution %s\n", message.c_str(), solution.c_str());
  return 0;
}

}  // namespace kovo
