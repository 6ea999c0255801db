#include "platform/DisplayPlatform.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QLibraryInfo>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/ProcessMessages.h"

namespace platform {

namespace {

// The application object's count of the scripted operators alive.
constexpr const char* kScriptedOperators = "qvScriptedOperators";

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find(separator, start), text.size());
    if (end > start) parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Qt's plugin folders for display platforms, in the order it searches them.
std::vector<std::string> PluginFolders() {
  std::vector<std::string> folders;
  if (const std::string own = Environment("QT_QPA_PLATFORM_PLUGIN_PATH"); !own.empty()) folders.push_back(own);
  for (const std::string& path : Split(Environment("QT_PLUGIN_PATH"), ':')) folders.push_back(path + "/platforms");
  folders.push_back(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() + "/platforms");
  return folders;
}

// Plugins are named "libq" + the platform (xcb: libqxcb.so; wayland: libqwayland-generic.so).
bool PluginInstalled(const std::string& platform) {
  const std::string prefix = "libq" + platform;
  for (const std::string& folder : PluginFolders()) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
      if (it->path().filename().string().starts_with(prefix)) return true;
  }
  return false;
}

// As the xcb plugin connects: through libxcb, with the server's authorisation.
bool XServerReachable() {
  const std::string display = Environment("DISPLAY");
  if (display.empty()) return false;
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  const bool connected = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return connected;
}

bool WaylandReachable() {
  std::string name = Environment("WAYLAND_DISPLAY");
  if (name.empty()) name = "wayland-0";
  if (name.front() != '/') {
    const std::string runtime = Environment("XDG_RUNTIME_DIR");
    if (runtime.empty()) return false;
    name = runtime + "/" + name;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (name.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, name.data(), name.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

bool Usable(const std::string& candidate) {
  const std::string platform = candidate.substr(0, candidate.find(':'));  // "xcb:option=value"
  bool reachable;
  if (platform == "xcb")
    reachable = XServerReachable();
  else if (platform == "wayland" || platform == "wayland-egl")
    reachable = WaylandReachable();
  else
    reachable = platform == "offscreen" || platform == "minimal";
  return reachable && PluginInstalled(platform == "wayland-egl" ? "wayland" : platform);
}

}  // namespace

std::optional<std::string> UsableDisplayPlatform() {
  std::vector<std::string> candidates = Split(Environment("QT_QPA_PLATFORM"), ';');
  if (candidates.empty()) {
    if (Environment("XDG_SESSION_TYPE") == "wayland") candidates.push_back("wayland");
    candidates.push_back("xcb");
  }
  for (const std::string& candidate : candidates)
    if (Usable(candidate)) return candidate;
  return std::nullopt;
}

bool EnsureFormsApplication() {
  if (QCoreApplication::instance() == nullptr) {
    if (const std::optional<std::string> platform = UsableDisplayPlatform()) {
      // The platform that was checked, not whatever Qt would pick by itself.
      static std::string chosen = *platform;
      EnsureApplication([](int&, char**) -> QCoreApplication* {
        static char name[] = "qv";
        static char option[] = "-platform";
        static int argc = 3;
        static char* argv[] = {name, option, chosen.data(), nullptr};
        return new QApplication(argc, argv);
      });
    }
  }
  return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

bool ModalBoxesAnswered() {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return false;
  const QString platform = QGuiApplication::platformName();
  if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal")) return true;
  return QCoreApplication::instance()->property(kScriptedOperators).toInt() > 0;
}

namespace {

bool CountScriptedOperators(int change) {
  QCoreApplication* application = QCoreApplication::instance();
  if (application == nullptr) return false;
  application->setProperty(kScriptedOperators, application->property(kScriptedOperators).toInt() + change);
  return true;
}

}  // namespace

ScriptedOperatorPresence::ScriptedOperatorPresence() : counted_(CountScriptedOperators(1)) {}

ScriptedOperatorPresence::~ScriptedOperatorPresence() {
  if (counted_) CountScriptedOperators(-1);
}

}  // namespace platform
