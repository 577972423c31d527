#include "statusmon/ui/window_channel.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include "statusmon/ui/print_state_dlg.h"

namespace kovo::smon {

WindowChannel::WindowChannel(CPrintStateDlg& dlg) : m_dlg(dlg) {}

WindowChannel::~WindowChannel() {
  Stop();
}

bool WindowChannel::Start(const std::string& windowTitle, std::string* error) {
  return m_server.StartInLoop(windowTitle, this, this, error);
}

bool WindowChannel::StartAtPath(const std::string& path, std::string* error) {
  return m_server.StartInLoopAtPath(path, this, this, error);
}

void WindowChannel::Stop() {
  m_server.Stop();
}

void WindowChannel::Watch(int fd) {
  auto* n = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
  connect(n, &QSocketNotifier::activated, this, [this, fd] { m_server.OnReadable(fd); });
  m_notifiers[fd] = n;
}

void WindowChannel::Enable(int fd, bool on) {
  const auto it = m_notifiers.find(fd);
  if (it != m_notifiers.end()) it->second->setEnabled(on);
}

void WindowChannel::Unwatch(int fd) {
  const auto it = m_notifiers.find(fd);
  if (it == m_notifiers.end()) return;
  // Often called from the notifier's own report: it goes once that report is over.
  it->second->setEnabled(false);
  it->second->disconnect(this);
  it->second->deleteLater();
  m_notifiers.erase(it);
}

int64_t WindowChannel::Handle(const ChannelRequest& r) {
  if (m_server.Stopping()) return 0;
  const QByteArray payload(reinterpret_cast<const char*>(r.payload.data()),
                           qsizetype(r.payload.size()));
  return m_dlg.HandleRequest(r.message, r.wparam, r.lparam, payload);
}

void WindowChannel::AfterAnswer(const ChannelRequest& r, int64_t) {
  // The sender has its answer: now the program may end.
  if (IsOkCommand(r))
    QMetaObject::invokeMethod(
        qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

}  // namespace kovo::smon
