/*
 * Prepares a Qt program around its first window: it checks that a display can be used, filters one
 * toolkit warning, installs Qt's own translations for the program's language, and serves events
 * while a caller waits on a condition. ProgramLocale turns the program's language code into a
 * QLocale, so Qt's dialogs and the program's texts speak the same language. QuietToolkitNoise puts
 * DropNoise in front of the handler that was installed before it, and passes every other message
 * on to that handler.
 */
#include "localisation/qt_start.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLibraryInfo>
#include <QLocale>
#include <QThread>
#include <QTranslator>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>

#include "localisation/langcode.h"
#include "platform/display.h"

namespace kovo {

namespace {

// The locale of the program's own language choice, so that both halves of a window agree.
QLocale ProgramLocale() {
  const std::string code = UserLanguageCode();
  if (code == "cht")
    return QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan);
  if (code == "chs")
    return QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
  // Only "cht" and "chs" pick a Chinese script directly. Any other code falls back to the first
  // non-empty variable in the order LC_ALL, LC_MESSAGES, LANG, with the encoding and modifier cut
  // off, so "de_DE.UTF-8@euro" gives "de_DE".
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) return QLocale(QString::fromLocal8Bit(v).section('.', 0, 0).section('@', 0, 0));
  }
  return QLocale(QLocale::English);
}

}  // namespace

namespace {
QtMessageHandler g_next = nullptr;

void DropNoise(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtWarningMsg && text.contains("does not support propagateSizeHints")) return;
  if (g_next) g_next(type, context, text);
}
}  // namespace

void QuietToolkitNoise() {
  // Only the first call installs. The handler it replaces is kept in g_next and receives every
  // message that DropNoise lets through.
  if (!g_next) g_next = qInstallMessageHandler(DropNoise);
}

bool DisplayUsableOrSay(const char* program, const char* what, const char* hint) {
  DisplayCheck d = CheckDisplay();
  if (d.usable) return true;
  std::fprintf(stderr, "%s: no display to show %s on (%s)%s%s\n", program, what, d.why.c_str(),
               *hint ? "; " : "", hint);
  return false;
}

bool InstallQtTranslations(QCoreApplication& app) {
  QLocale locale = ProgramLocale();
  // English and C need no translator, so false is returned without loading anything.
  if (locale.language() == QLocale::English || locale.language() == QLocale::C) return false;
  // Owned by the application, which outlives every window.
  auto* qt = new QTranslator(&app);
  // The translator is deleted on failure, so a missing file leaves no translator attached to the
  // application.
  if (!qt->load(locale, "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete qt;
    return false;
  }
  return QCoreApplication::installTranslator(qt);
}

bool ServeEventsUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

}  // namespace kovo
