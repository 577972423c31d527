#pragma once
// Placeholder addresses of the maker's support pages, shown as the error dialog's link. The
// maker's real addresses replace these; nothing else in the programs names them.

namespace kovo::data {

struct SupportPages {
  const char* international;
  const char* traditionalChinese;  // language code "cht"
  const char* simplifiedChinese;   // language code "chs"
};

// Where ribbons and paper are bought.
inline constexpr SupportPages kSuppliesPage{
    "https://support.example.com/kovo/en/supplies",
    "https://support.example.com/kovo/zh-tw/supplies",
    "https://support.example.com/kovo/zh-cn/supplies",
};

// Questions and answers.
inline constexpr SupportPages kQuestionsPage{
    "https://support.example.com/kovo/en/faq",
    "https://support.example.com/kovo/zh-tw/faq",
    "https://support.example.com/kovo/zh-cn/faq",
};

}  // namespace kovo::data
