#include "platform/DisplayPlatform.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "testing/ChildProcess.h"
#include "testing/TempFolder.h"

namespace platform {
namespace {

// The display variables of one case; unset where nullptr.
struct TEnvironment {
  const char* Platform;
  const char* Display;
  const char* SessionType;
};

void Apply(const TEnvironment& environment) {
  const auto put = [](const char* name, const char* value) {
    if (value != nullptr)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  };
  put("QT_QPA_PLATFORM", environment.Platform);
  put("DISPLAY", environment.Display);
  put("XDG_SESSION_TYPE", environment.SessionType);
  ::unsetenv("WAYLAND_DISPLAY");
}

// An X server of its own on a display number it picks, told when it is ready (-displayfd).
class TXServer {
 public:
  TXServer() {
    int ready[2];
    if (::pipe(ready) != 0) return;
    const pid_t test = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      qvtesting::EndWithTheTest(test);
      ::close(ready[0]);
      const std::string fd = std::to_string(ready[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-noreset", "-screen", "0", "64x64x24",
               nullptr);
      ::_exit(127);
    }
    ::close(ready[1]);
    char number[16] = {};
    size_t got = 0;
    while (got < sizeof number - 1) {
      const ssize_t n = ::read(ready[0], number + got, sizeof number - 1 - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
      if (std::memchr(number, '\n', got) != nullptr) break;
    }
    ::close(ready[0]);
    if (got > 0) display_ = ":" + std::string(number, std::strcspn(number, "\n"));
  }
  ~TXServer() { Stop(); }
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  const std::string& Display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

TEST(DisplayPlatform, ChosenOnlyWhereItCanBeOpened) {
  const std::optional<std::string> none;
  const std::pair<TEnvironment, std::optional<std::string>> cases[] = {
      {{nullptr, nullptr, nullptr}, none},
      {{"offscreen", nullptr, nullptr}, "offscreen"},
      {{"minimal", nullptr, nullptr}, "minimal"},
      {{"offscreen:fontengine=freetype", nullptr, nullptr}, "offscreen:fontengine=freetype"},
      {{"xcb", nullptr, nullptr}, none},
      {{"xcb;offscreen", nullptr, nullptr}, "offscreen"},
      {{"xcb", ":987", nullptr}, none},  // nobody serves that display
      {{nullptr, ":987", "x11"}, none},
      {{nullptr, "", nullptr}, none},
      {{"eglfs", nullptr, nullptr}, none},
      {{"linuxfb;vnc", nullptr, nullptr}, none},
      {{"nosuchplatform", nullptr, nullptr}, none},
      {{nullptr, nullptr, "wayland"}, none},
      {{";", nullptr, nullptr}, none},
  };
  for (const auto& [environment, expected] : cases) {
    Apply(environment);
    EXPECT_EQ(UsableDisplayPlatform(), expected) << (environment.Platform ? environment.Platform : "-") << " "
                                                 << (environment.Display ? environment.Display : "-");
  }
}

TEST(DisplayPlatform, AnXServerThatAnswersIsChosenAndOneThatStoppedIsNot) {
  TXServer server;
  ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
  Apply({nullptr, server.Display().c_str(), nullptr});
  EXPECT_EQ(UsableDisplayPlatform(), "xcb");
  Apply({"wayland;xcb", server.Display().c_str(), nullptr});
  EXPECT_EQ(UsableDisplayPlatform(), "xcb");
  server.Stop();
  EXPECT_EQ(UsableDisplayPlatform(), std::nullopt);
}

// A compositor's socket that accepts is not enough where the wayland plugin is not installed.
TEST(DisplayPlatform, WaylandNeedsItsSocketAndItsPlugin) {
  qvtesting::TempFolder runtime;
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = runtime.File("wayland-7");
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  Apply({"wayland", nullptr, nullptr});
  ::setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
  ::setenv("WAYLAND_DISPLAY", "wayland-7", 1);
  bool pluginInstalled = false;  // qt6-wayland is not part of the stack, but may be there
  const std::filesystem::path plugins = QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() + "/platforms";
  for (const auto& entry : std::filesystem::directory_iterator(plugins))
    pluginInstalled = pluginInstalled || entry.path().filename().string().starts_with("libqwayland");
  EXPECT_EQ(UsableDisplayPlatform().has_value(), pluginInstalled);
  ::close(listener);
}

// Without any display the forms application is not made, and nothing else is either.
TEST(DisplayPlatform, NoFormsApplicationWithoutADisplay) {
  Apply({nullptr, nullptr, nullptr});
  EXPECT_FALSE(EnsureFormsApplication());
  EXPECT_EQ(QCoreApplication::instance(), nullptr);
  Apply({"offscreen", nullptr, nullptr});
  EXPECT_TRUE(EnsureFormsApplication());
  EXPECT_TRUE(EnsureFormsApplication());  // the one made before
}

}  // namespace
}  // namespace platform
