/*
 * Adapts ChannelServer to the Qt event loop. Through the ChannelLoop methods the server asks for
 * socket notifiers and a sweep timer, whose reports call back into it. Through the ChannelHandler
 * methods its requests reach the print-state window. Error events are answered later by ticket,
 * kept in m_errors until answered or until their peer goes. EndProgram ends the errors first, then
 * closes the socket and ends the loop.
 */
#include "statusmon/ui/window_channel.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <memory>

#include "statusmon/engine/messages.h"

#include "statusmon/ui/print_state_dlg.h"

namespace kovo::smon {

WindowChannel::WindowChannel(CPrintStateDlg& dlg) : m_dlg(dlg) {
  // Connected once here; StartSweep only (re)starts the timer with the server's period.
  connect(&m_sweep, &QTimer::timeout, this, [this] { m_server.SweepIdle(); });
}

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
  m_sweep.stop();
  m_server.Stop();
}

void WindowChannel::EndProgram() {
  // m_ending turns a second call into nothing, for instance when several answered requests each
  // queue EndProgram.
  if (m_ending) return;
  m_ending = true;
  // The socket closes and the loop ends only in this callback, after the window has ended its
  // errors and their senders have their answers.
  m_dlg.EndErrors([this] {
    m_server.Close();  // the socket file goes at once
    // exit(), not quit(): quit() asks the windows to close, and the status window refuses.
    QCoreApplication::exit(0);
  });
}

void WindowChannel::StartSweep(uint32_t periodMs) {
  m_sweep.start(int(periodMs));
}

void WindowChannel::Watch(int fd) {
  auto* n = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
  // The notifier is a child of this object; fd is captured by value, so each notifier reports its
  // own descriptor to the server.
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
  // Disconnecting keeps a report already pending for this notifier from reaching the server for a
  // descriptor it has let go.
  it->second->disconnect(this);
  it->second->deleteLater();
  m_notifiers.erase(it);
}

int64_t WindowChannel::Handle(const ChannelRequest& r) {
  // While the server is stopping, every request gets 0 and never reaches the window.
  if (m_server.Stopping()) return 0;
  const QByteArray payload(reinterpret_cast<const char*>(r.payload.data()),
                           qsizetype(r.payload.size()));
  return m_dlg.ServeRequest(r.message, r.wparam, r.lparam, payload);
}

bool WindowChannel::HandleLater(const ChannelRequest& r, uint64_t ticket) {
  const bool error = r.message == WM_KOVO_PRINTER &&
                     (r.wparam == MSG_SHOW_ERROR_DLG || r.wparam == MSG_SHOW_ERROR_DLG2 ||
                      r.wparam == MSG_SHOW_ERROR_DLG_RELINK);
  if (!error || m_server.Stopping()) return false;
  auto answered = std::make_shared<bool>(false);
  const uint64_t number = m_dlg.BeginError(r.wparam, r.lparam, [this, ticket, answered](qint64 c) {
    *answered = true;
    m_errors.erase(ticket);
    m_server.Answer(ticket, c);
  });
  if (!*answered) m_errors[ticket] = number;
  return true;
}

// Tickets not in m_errors, already answered or never deferred, are ignored; a pending one is
// removed before its error is aborted by number.
void WindowChannel::PeerGone(uint64_t ticket) {
  const auto it = m_errors.find(ticket);
  if (it == m_errors.end()) return;
  const uint64_t number = it->second;
  m_errors.erase(it);
  m_dlg.AbortError(number);
}

void WindowChannel::AfterAnswer(const ChannelRequest& r, int64_t) {
  // The sender has its answer: now the program may end, once the others have theirs.
  if (IsOkCommand(r))
    QMetaObject::invokeMethod(
        this, [this] { EndProgram(); }, Qt::QueuedConnection);
}

}  // namespace kovo::smon
