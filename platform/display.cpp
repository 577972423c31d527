#include "platform/display.h"

#include <dlfcn.h>

#include <cstdlib>
#include <sstream>
#include <vector>

namespace kovo {

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The client libraries are loaded only here, so that a program run offscreen needs neither.
bool XServerAnswers() {
  void* lib = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return false;
  using Connect = void* (*)(const char*, int*);
  using HasError = int (*)(void*);
  using Disconnect = void (*)(void*);
  auto connect = reinterpret_cast<Connect>(dlsym(lib, "xcb_connect"));
  auto hasError = reinterpret_cast<HasError>(dlsym(lib, "xcb_connection_has_error"));
  auto disconnect = reinterpret_cast<Disconnect>(dlsym(lib, "xcb_disconnect"));
  bool ok = false;
  if (connect && hasError && disconnect) {
    // Even a failed connection is an object that must be freed.
    void* c = connect(nullptr, nullptr);
    ok = c && hasError(c) == 0;
    if (c) disconnect(c);
  }
  dlclose(lib);
  return ok;
}

bool WaylandServerAnswers() {
  void* lib = dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return false;
  using Connect = void* (*)(const char*);
  using Disconnect = void (*)(void*);
  auto connect = reinterpret_cast<Connect>(dlsym(lib, "wl_display_connect"));
  auto disconnect = reinterpret_cast<Disconnect>(dlsym(lib, "wl_display_disconnect"));
  bool ok = false;
  if (connect && disconnect) {
    if (void* d = connect(nullptr)) {
      ok = true;
      disconnect(d);
    }
  }
  dlclose(lib);
  return ok;
}

// The window systems the toolkit will try, in its order.
std::vector<std::string> Platforms() {
  std::vector<std::string> names;
  std::string env = Env("QT_QPA_PLATFORM");
  if (env.empty()) {
    // A Wayland session may still be drawn through X on some desktops.
    if (Env("XDG_SESSION_TYPE") == "wayland") return {"wayland", "xcb"};
    return {"xcb"};
  }
  std::istringstream list(env);
  for (std::string n; std::getline(list, n, ';');)
    if (!n.empty()) names.push_back(n.substr(0, n.find(':')));  // "name:options"
  return names;
}

}  // namespace

DisplayCheck CheckDisplay() {
  DisplayCheck r;
  std::string why;
  for (const std::string& p : Platforms()) {
    if (p == "xcb") {
      std::string d = Env("DISPLAY");
      if (d.empty()) {
        why = "DISPLAY is not set";
      } else if (!XServerAnswers()) {
        why = "the X display " + d + " cannot be reached";
      } else {
        r.usable = true;
      }
    } else if (p.starts_with("wayland")) {
      std::string d = Env("WAYLAND_DISPLAY");
      if (!WaylandServerAnswers())
        why = "the Wayland display " + (d.empty() ? std::string("wayland-0") : d) +
              " cannot be reached";
      else
        r.usable = true;
    } else {
      // Offscreen and the other platforms draw without a display server.
      r.usable = true;
    }
    if (r.usable) return r;
  }
  r.why = why.empty() ? "no window system is named" : why;
  return r;
}

}  // namespace kovo
