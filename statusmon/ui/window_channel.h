#pragma once
// The driver side's channel served on the window's thread: the window's event loop watches the
// sockets and every request reaches the window directly, as a sent window message reaches its
// window. Error events are answered later, once their dialog has been answered, so no request
// holds a loop of its own.

#include <QObject>
#include <QTimer>
#include <map>
#include <string>

#include "statusmon/engine/channel.h"

class QSocketNotifier;

namespace kovo::smon {

class CPrintStateDlg;

class WindowChannel final : public QObject, private ChannelLoop, private ChannelHandler {
  Q_OBJECT
 public:
  explicit WindowChannel(CPrintStateDlg& dlg);
  ~WindowChannel() override;  // Stop()

  // Call on the window's thread.
  bool Start(const std::string& windowTitle, std::string* error);
  bool StartAtPath(const std::string& path, std::string* error);
  void Stop();
  ChannelServer& Server() { return m_server; }
  // Ends the program: the open error dialog closes as Cancel closes it, every waiting sender
  // gets its answer, then the socket goes and the application's loop ends.
  void EndProgram();

 private:
  // ChannelLoop
  void Watch(int fd) override;
  void Enable(int fd, bool on) override;
  void Unwatch(int fd) override;
  void StartSweep(uint32_t periodMs) override;
  // ChannelHandler
  int64_t Handle(const ChannelRequest& request) override;
  bool HandleLater(const ChannelRequest& request, uint64_t ticket) override;
  void PeerGone(uint64_t ticket) override;
  void AfterAnswer(const ChannelRequest& request, int64_t result) override;

  CPrintStateDlg& m_dlg;
  std::map<int, QSocketNotifier*> m_notifiers;
  std::map<uint64_t, uint64_t> m_errors;  // ticket -> the error's number
  QTimer m_sweep;
  bool m_ending = false;
  ChannelServer m_server;  // last: it stops before the notifiers go
};

}  // namespace kovo::smon
