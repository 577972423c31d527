#pragma once
// The driver side's channel served on the window's thread: the window's event loop watches the
// sockets and every request reaches the window directly, as a sent window message reaches its
// window. Loops nested in a request (modal dialogs) keep serving the other connections.

#include <QObject>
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

 private:
  // ChannelLoop
  void Watch(int fd) override;
  void Enable(int fd, bool on) override;
  void Unwatch(int fd) override;
  // ChannelHandler
  int64_t Handle(const ChannelRequest& request) override;
  void AfterAnswer(const ChannelRequest& request, int64_t result) override;

  CPrintStateDlg& m_dlg;
  std::map<int, QSocketNotifier*> m_notifiers;
  ChannelServer m_server;  // last: it stops before the notifiers go
};

}  // namespace kovo::smon
