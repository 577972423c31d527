#pragma once
// What the monitor's picture makers share: the offscreen set-up, the output folder, the locale
// in the file names, and saving a window.

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

namespace kovo::smon {

class ShotWriter {
 public:
  // Before the application exists: the offscreen platform and the sample driver files. False,
  // after printing the usage, when no output folder is given.
  static bool PrepareEnvironment(int argc, const char* program) {
    if (argc < 2) {
      std::fprintf(stderr, "usage: %s OUTDIR\n", program);
      return false;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (!getenv("KOVO_DRIVER_DIR")) setenv("KOVO_DRIVER_DIR", KOVO_SAMPLE_DRIVER_DIR, 1);
    return true;
  }

  // Pictures are named OUTDIR/<prefix><name>.<locale>.png.
  ShotWriter(const char* program, const char* prefix, const char* outDir)
      : m_program(program),
        m_prefix(QString::fromUtf8(prefix)),
        m_out(QString::fromLocal8Bit(outDir)) {
    QDir().mkpath(m_out);
    const char* lang = getenv("LC_ALL");
    if (!lang || !*lang) lang = getenv("LANG");
    m_locale = QString::fromLatin1(lang && *lang ? lang : "C").section('.', 0, 0);
  }

  // fitContents: the window takes its contents' size first.
  void Save(QWidget& w, const char* name, bool fitContents = true) {
    w.show();
    if (fitContents) w.adjustSize();
    QApplication::processEvents();
    const QString path = QString("%1/%2%3.%4.png").arg(m_out, m_prefix, name, m_locale);
    if (!w.grab().save(path)) {
      std::fprintf(stderr, "%s: cannot write %s\n", m_program, qPrintable(path));
      ++m_failures;
    }
  }

  int ExitCode() const { return m_failures ? 1 : 0; }

 private:
  const char* m_program;
  QString m_prefix, m_out, m_locale;
  int m_failures = 0;
};

}  // namespace kovo::smon
