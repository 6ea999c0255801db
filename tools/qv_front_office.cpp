// A small front-office program as an integrator writes one: it loads libQVIntegrationDLL.so by
// its absolute path, binds the exports by name and walks the desk's road (FrontOfficeRoad.h),
// printing each result with the library's own text.
//
// The forms are answered by a scripted operator on the offscreen platform, or, with
// --interactive on a display, by the person at it.
//
// Its arguments are those of Usage below.
// The library keeps its settings in QVIntegrationDLL.ini beside this program, and the program
// works in its folder.

#include <QAbstractButton>
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/Folders.h"
#include "tools/FrontOfficeRoad.h"

namespace {

// The offscreen platform keeps no stack of windows, and says so each time the forms' keep-in-front
// timers raise them, many times a second.
QtMessageHandler g_messages = nullptr;
void WithoutRaiseNotes(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.startsWith(QStringLiteral("This plugin does not support raise()"))) return;
  g_messages(type, context, message);
}

// The usage on the stream given; the exit status of a wrong command line.
int Usage(std::FILE* stream, const char* program) {
  std::fprintf(stream,
               "usage: %s --host <address> --port <port> --images <folder> [--interactive] "
               "[--library <absolute path>]\n",
               program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  front_office::RoadPlaces places{QVINTEGRATIONDLL_PATH, "", "", ""};
  std::string& library = places.library;
  std::string& host = places.host;
  std::string& port = places.port;
  std::string& images = places.images;
  bool interactive = false;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      Usage(stdout, argv[0]);
      return 0;
    } else if (option == "--interactive") {
      interactive = true;
    } else if (i + 1 < argc && option == "--library") {
      library = argv[++i];
    } else if (i + 1 < argc && option == "--host") {
      host = argv[++i];
    } else if (i + 1 < argc && option == "--port") {
      port = argv[++i];
    } else if (i + 1 < argc && option == "--images") {
      images = argv[++i];
    } else {
      return Usage(stderr, argv[0]);
    }
  }
  if (host.empty() || port.empty() || images.empty()) return Usage(stderr, argv[0]);
  // Never through the search path: the library is the one named.
  if (library.empty() || library[0] != '/') {
    std::fprintf(stderr, "the library must be named by an absolute path\n");
    return 2;
  }
  if (interactive && std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    std::fprintf(stderr, "--interactive needs a display\n");
    return 2;
  }
  if (!interactive) ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  images = std::filesystem::absolute(images).string();
  // The program works in its own folder, beside its settings: the slap scanner's interface keeps
  // its device log in the current folder, which is not the caller's to fill.
  std::error_code moved;
  std::filesystem::current_path(platform::ProgramFolder(), moved);
  if (moved) {
    std::fprintf(stderr, "cannot work in the program's folder: %s\n", moved.message().c_str());
    return 1;
  }
  // The library works in the program's event loop; the simulated devices set their channels in
  // the environment before it is loaded.
  QApplication application(argc, argv);
  g_messages = qInstallMessageHandler(WithoutRaiseNotes);
  front_office::ButtonHand hand;
  if (!interactive) hand = [](QAbstractButton* button) { button->click(); };
  return front_office::WalkRoad(places, hand);
}
