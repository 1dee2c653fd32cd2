// The main of every benchmark program: Qt's application object, then Google Benchmark with the
// command line.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <memory>

enum class BenchApp {
  Core,     // models and the bridge only
  Widgets,  // widgets are made or painted: the offscreen platform unless one is set
};

inline int runBenchmarks(int argc, char **argv, BenchApp kind) {
  std::unique_ptr<QCoreApplication> app;
  if (kind == BenchApp::Widgets) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    app = std::make_unique<QApplication>(argc, argv);
  } else {
    app = std::make_unique<QCoreApplication>(argc, argv);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
