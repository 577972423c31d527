#pragma once
// Catches the addresses the desktop would open, in place of a browser.

#include <QObject>
#include <QUrl>
#include <vector>

namespace kovo::test {

// Give it to QDesktopServices::setUrlHandler(scheme, &catcher, "open").
class UrlCatcher : public QObject {
  Q_OBJECT
 public slots:
  void open(const QUrl& u) { urls.push_back(u); }

 public:
  std::vector<QUrl> urls;
};

}  // namespace kovo::test
