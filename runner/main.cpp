// Taveron: loads the core library from the program's folder and opens the main window.
#include <QApplication>
#include <QWidget>
#include <cstdio>

#include "generated_bridge.h"
#include "log.h"
#include "native_library.h"
#include "window_context.h"

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  cv::NativeLibrary core;
  const QString path = cv::NativeLibrary::corePathInProgramFolder();
  if (!core.open(path)) {
    cv::log(QStringLiteral("Failed to load ") + path + QStringLiteral(": ") + core.errorString());
    return 1;
  }
  cv::WindowContext context(0);
  CorvaneImpl bridge(context, [&core](const char *name) { return core.resolve(name); });

  QWidget window;
  context.attach(&window);
  window.setWindowTitle(QStringLiteral("Taveron"));
  window.resize(1000, 640);
  window.show();
  return app.exec();
}
