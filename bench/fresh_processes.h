// Runs cases of a benchmark program each in many fresh processes and prints, per case, the median
// and the maximum of a counter over the processes. A figure that depends on where a process's
// buffers happened to land (their alignment, the pages behind them) shows one mode per process, so
// repetitions inside one process cannot reveal it; fresh processes do.
//
// The program calls runFreshOrInProcess from main. Without arguments it is the parent: it runs
// itself once per case and process with --benchmark_filter and the JSON format, and reads the
// counter of each child's median. With any argument it runs in this process as usual.
#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

struct FreshCase {
  const char *filter;  // a --benchmark_filter matching one benchmark
  double goal;         // the counter's upper bound, printed beside it
};

// Runs the cases in `processes` fresh processes each, `repetitions` repetitions per process (the
// process's figure is their median). Returns 0 when every process of every case stayed within its
// goal, 1 otherwise; a child that failed counts as over the goal.
inline int runInFreshProcesses(const std::vector<FreshCase> &cases, const char *counter, int processes,
                               int repetitions) {
  const QString self = QCoreApplication::applicationFilePath();
  bool allWithin = true;
  std::printf("%-34s %9s %8s %8s %8s %6s  %s\n", "case", "processes", "median", "min", "max", "goal",
              "per process");
  for (const FreshCase &c : cases) {
    std::vector<double> figures;
    std::string each;
    int failed = 0;
    for (int i = 0; i < processes; ++i) {
      QProcess child;
      child.setProcessChannelMode(QProcess::SeparateChannels);
      child.start(self, {QStringLiteral("--benchmark_filter=") + QLatin1String(c.filter),
                         QStringLiteral("--benchmark_repetitions=%1").arg(repetitions),
                         QStringLiteral("--benchmark_report_aggregates_only=true"),
                         QStringLiteral("--benchmark_format=json")});
      double figure = -1;
      if (child.waitForFinished(600000) && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0) {
        const nlohmann::json out = nlohmann::json::parse(child.readAllStandardOutput().toStdString(), nullptr, false);
        if (out.is_object() && out.contains("benchmarks"))
          for (const auto &b : out["benchmarks"])
            if (b.value("aggregate_name", std::string()) == "median" && b.contains(counter) && !b.contains("error_occurred"))
              figure = b[counter].get<double>();
      }
      if (figure < 0) {
        ++failed;
        each += " failed";
        std::fprintf(stderr, "%s: process %d failed: %s\n", c.filter, i, child.readAllStandardError().constData());
        continue;
      }
      figures.push_back(figure);
      char buf[32];
      std::snprintf(buf, sizeof buf, " %.2f", figure);
      each += buf;
    }
    std::sort(figures.begin(), figures.end());
    const size_t n = figures.size();
    const double median = n == 0 ? 0 : n % 2 ? figures[n / 2] : (figures[n / 2 - 1] + figures[n / 2]) / 2;
    const double lo = n ? figures.front() : 0, hi = n ? figures.back() : 0;
    if (failed || n == 0 || hi > c.goal) allWithin = false;
    std::printf("%-34s %9zu %8.2f %8.2f %8.2f %6.2f %s\n", c.filter, n, median, lo, hi, c.goal, each.c_str());
    std::fflush(stdout);
  }
  std::printf("%s\n", allWithin ? "every process within its goal" : "SOME PROCESS OVER ITS GOAL");
  return allWithin ? 0 : 1;
}
