/*
 * Decides, for a model, the cleaning dialog's title name, its picture file and its message text. A
 * model counts as a card printer when the card-printer group holds it according to the monitor's
 * model table. Such a model is titled by its short name and gets its own message layout. Every
 * translated text in the message goes through FormatCount, which puts the model row's count into
 * only the first integer conversion. It does this by rebuilding a bounded conversion and passing
 * that to snprintf, never the translated text itself.
 */
#include "statusmon/engine/clean_dialog.h"

#include <cstdio>

#include "localisation/multilang.h"
#include "model/model_groups.h"
#include "model/model_table.h"

namespace kovo::smon {
namespace {

struct PictureRow {
  ModelSet models;
  std::string_view file;
};

// The driver's cleaning pictures by model.
constexpr PictureRow kCleanPictures[] = {
    {{1, 2, 4, 5, 11, 13, 15, 16}, "clnVma.bmp"},
    {{3, 10, 12}, "clnVmb.bmp"},
    {{6, 8, 14, 17, 18}, "clnVmc.bmp"},
    {{7, 9, 22}, "clnVmd.bmp"},
    {{20, 21, 37, 38, {42, 46}}, "clnVme.bmp"},
    {{23, 24}, "clnVmf.bmp"},
    {{25, 26, 40}, "clnVmg.bmp"},
    {{{27, 31}}, "clnVmh.bmp"},
    {{39}, "clnVmi.bmp"},
    {{41}, "clnVmj.bmp"},
    {{47}, "clnVmk.bmp"},
    {{57}, "clnVml.bmp"},
    {{59, 60}, "clnVmm.bmp"},
    {{61, 62}, "clnVmn.bmp"},
    {{65}, "clnVmo.bmp"},
    {{71}, "clnVmp.bmp"},
};

bool IsCardModel(uint32_t model) {
  return models::kCardPrinter.Has(model, ModelTable::Monitor());
}

bool Digit(char c) {
  return c >= '0' && c <= '9';
}

// Length of the integer conversion at format[i] ('%' there), 0 when it is none we take.
size_t IntegerConversion(std::string_view f, size_t i, std::string* conversion, char* conv) {
  // Collects the flags, width and precision into s and skips the l or h size letters. For example,
  // "%-5.2lx" gives "%-5.2x" and a length of 7.
  size_t j = i + 1;
  std::string s = "%";
  while (j < f.size() && std::string_view("-+ #0").find(f[j]) != std::string_view::npos)
    s += f[j++];
  // Width and precision of at most two digits: enough for any message, never a huge output.
  for (int part = 0; part < 2; ++part) {
    if (part == 1) {
      if (j >= f.size() || f[j] != '.') break;
      s += f[j++];
    }
    size_t digits = 0;
    while (j < f.size() && Digit(f[j])) {
      s += f[j++];
      // A third digit rejects the conversion, so "%100d" is copied as plain text.
      if (++digits > 2) return 0;
    }
  }
  while (j < f.size() && (f[j] == 'l' || f[j] == 'h')) ++j;  // the value is 32-bit anyway
  // Any other conversion letter, such as s, returns 0, and the caller then copies the '%' as an
  // ordinary character.
  if (j >= f.size() || std::string_view("diuxX").find(f[j]) == std::string_view::npos) return 0;
  *conv = f[j];
  *conversion = s + f[j];
  return j + 1 - i;
}

}  // namespace

std::string CleanDisplayName(uint32_t model, const std::string& printerName) {
  if (IsCardModel(model)) return ModelTable::Monitor().ShortName(model);
  return printerName;
}

std::string CleanTitle(std::string_view translatedTitle, std::string_view displayName) {
  std::string title(translatedTitle);
  title += ":  ";
  title += displayName;
  return title;
}

std::string_view CleanPictureFile(uint32_t model) {
  // Rows are searched in order, so a model found in two rows gets the first row's file.
  for (const PictureRow& row : kCleanPictures)
    if (row.models.Has(model)) return row.file;
  return {};
}

std::string FormatCount(std::string_view format, int32_t count) {
  std::string out;
  bool used = false;
  for (size_t i = 0; i < format.size();) {
    if (format[i] != '%') {
      out += format[i++];
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    std::string conversion;
    char conv = 0;
    // After one conversion has been filled, every later one stays literal: "%d of %d" with 3 gives
    // "3 of %d".
    const size_t n = used ? 0 : IntegerConversion(format, i, &conversion, &conv);
    if (n == 0) {
      out += format[i++];
      continue;
    }
    // Width and precision are at most 99 each, so one conversion writes at most about 100
    // characters, which 160 bytes hold.
    char buf[160];
    int len;
    if (conv == 'd' || conv == 'i')
      len = std::snprintf(buf, sizeof buf, conversion.c_str(), int(count));
    else
      len = std::snprintf(buf, sizeof buf, conversion.c_str(), unsigned(uint32_t(count)));
    // A negative len, which is snprintf's failure, appends nothing.
    if (len > 0) out.append(buf, std::min(size_t(len), sizeof buf - 1));
    used = true;
    i += n;
  }
  return out;
}

std::string CleanMessage(uint32_t model, const CMultiLang& lang) {
  const ModelRow* row = ModelTable::Monitor().Row(model);
  // A model missing from the table formats its texts with a count of 0.
  const int32_t count = row ? int32_t(row->count) : 0;
  auto fmt = [&](uint32_t id) { return FormatCount(lang.GetString(id), count); };
  std::string message;
  if (IsCardModel(model)) {
    message = fmt(kStrCleanCardRequest) + "\n\n" + fmt(kStrCleanCardSteps) + "\n\n";
    // Card models outside kCleanCardWithout259 get the remark string added to the message.
    if (!models::kCleanCardWithout259.Has(model))
      message += "  -- " + lang.GetString(kStrCleanRemark);
  } else if (models::kCleanRequestOnly.Has(model)) {
    message = fmt(kStrCleanRequest);
  } else {
    message = fmt(kStrCleanRequest) + "\n\n  -- " + lang.GetString(kStrCleanRemark);
  }
  // Every model's message ends with the closing text.
  message += "\n\n  -- " + lang.GetString(kStrCleanClosing);
  return message;
}

}  // namespace kovo::smon
