// Every test program runs inside a QApplication on the offscreen platform unless told otherwise.
#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The stand-in core keeps its files in a folder of the test's own, never the user's.
  QTemporaryDir configDir;
  if (qEnvironmentVariableIsEmpty("CORVANE_CONFIG_DIR")) qputenv("CORVANE_CONFIG_DIR", configDir.path().toUtf8());
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
