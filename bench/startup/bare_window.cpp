// The yardstick of the start-up benchmark: a bare Qt Widgets window of a given size, nothing else.
// Usage: bare_window [width=800] [height=600]
#include <QApplication>
#include <QWidget>
#include <cstdlib>

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  const int width = argc > 1 ? std::atoi(argv[1]) : 800;
  const int height = argc > 2 ? std::atoi(argv[2]) : 600;
  QWidget window;
  window.setWindowTitle(QStringLiteral("bare"));
  window.setGeometry(10, 10, width, height);
  window.show();
  return app.exec();
}
