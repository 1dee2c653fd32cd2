// The main of every benchmark program: Qt's application object, then Google Benchmark with the
// command line.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#ifndef CORVANE_BENCH_BUILD_TYPE
#define CORVANE_BENCH_BUILD_TYPE "unknown"
#endif

// What a figure was measured on: the window platform (when there is an application with one) and
// the build type, printed before the figures; to standard error when standard output carries a
// machine-read format.
inline void printBenchContext(int argc = 0, char **argv = nullptr) {
  FILE *out = stdout;
  for (int i = 1; i < argc; ++i) {
    const QByteArray arg(argv[i]);
    if (arg.startsWith("--benchmark_format=") && arg != "--benchmark_format=console") out = stderr;
  }
  const QString platform = qobject_cast<QGuiApplication *>(QCoreApplication::instance())
                               ? QGuiApplication::platformName()
                               : QStringLiteral("none (no window system used)");
  std::fprintf(out, "measured on: platform %s, build type %s\n", platform.toUtf8().constData(), CORVANE_BENCH_BUILD_TYPE);
  std::fflush(out);
}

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
  // Before Initialize, which takes the flags it knows out of argv: the output format among them.
  printBenchContext(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
