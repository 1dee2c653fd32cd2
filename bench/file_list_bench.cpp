// A browser pane over a 100,000-entry folder: from the text of the session's "file_dir" event to
// the first painted rows, beside a bare JSON parse of the same text (the ratio to read; target: at
// most 3); decoding the listing alone; one filter keystroke; one type-ahead jump; the first
// type-ahead keystroke after a listing arrived. Every text is
// made before the timed loops.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "bench_main.h"
#include "desktop/widgets/file_manager_view.h"
#include "generated_bridge.h"
#include "models/native_model.h"
#include "native_library.h"
#include "window_context.h"

namespace {

cv::NativeLibrary &core() {
  static cv::NativeLibrary lib;
  if (!lib.isOpen()) lib.open(QString::fromUtf8(CORVANE_CORE_PATH));
  return lib;
}

// A side that shows whatever listing it is handed.
class ShownSide : public FileBrowserSide {
 public:
  void setDirectory(FileDirectory d) {
    dir_ = std::move(d);
    selection_.reconcile(dir_.entries);
    emit directoryChanged();
  }
  bool isLocal() const override { return true; }
  const FileDirectory &directory() const override { return dir_; }
  const DirectoryOptions &options() const override { return options_; }
  SelectedItems &selectedItems() override { return selection_; }
  SortBy sortBy() const override { return SortBy::name; }
  bool sortAscending() const override { return true; }
  QString peerVersion() const override { return QStringLiteral("1.3.0"); }
  void openDirectory(const QString &) override {}
  void refresh() override {}
  void goBack() override {}
  void goToParentDirectory() override {}
  void goToHomeDirectory() override {}
  void toggleShowHidden() override {}
  void changeSortStyle(SortBy, bool) override {}
  void sendFiles(const SelectedItems &) override {}
  QCoro::Task<> removeAction(SelectedItems) override { co_return; }
  void renameAction(const EntryPtr &) override {}
  void createDir(const QString &) override {}
  QCoro::Task<FileDirectory> fetchDirectory(QString) override { co_return FileDirectory(); }

 private:
  FileDirectory dir_;
  DirectoryOptions options_;
  SelectedItems selection_{true};
};

std::string listingText(int n) {
  nlohmann::json entries = nlohmann::json::array();
  for (int i = 0; i < n; ++i)
    entries.push_back({{"entry_type", i % 10 == 0 ? 1 : 4},
                       {"modified_time", 1700000000 + i},
                       {"name", "file_" + std::to_string((i * 7919) % n) + (i % 3 ? ".txt" : ".jpeg")},
                       {"size", i * 37}});
  return nlohmann::json{{"id", 0}, {"path", "/home/user/big"}, {"entries", entries}}.dump();
}

const std::string &listing() {
  static const std::string text = listingText(100000);
  return text;
}

// The event the core sends with a peer's listing: the listing's own text inside it as a string.
const std::string &eventText() {
  static const std::string text =
      nlohmann::json{{"name", "file_dir"}, {"value", listing()}, {"is_local", "false"}}.dump();
  return text;
}

// What the session does with a peer's listing: decoded, unsafe names dropped, formatted and sorted.
FileDirectory decode(const std::string &text) {
  auto d = FileDirectory::parse(text);
  d->dropUnsafeNames();
  d->format(false, SortBy::name, true);
  return std::move(*d);
}
FileDirectory decode() { return decode(listing()); }

// The event's text taken as the session takes it: the event parsed, then the listing inside it.
FileDirectory decodeEvent(const std::string &event) {
  const nlohmann::json e = nlohmann::json::parse(event);
  return decode(e.at("value").get_ref<const std::string &>());
}

// The yardstick: the same text parsed, and the listing inside it parsed, with nothing done to either.
size_t bareParse(const std::string &event) {
  const nlohmann::json e = nlohmann::json::parse(event);
  const nlohmann::json inner = nlohmann::json::parse(e.at("value").get_ref<const std::string &>());
  return inner.at("entries").size();
}

// One pane in a 1000 x 700 window, as the page shows it.
struct Pane {
  Pane() {
    PlatformFFI::of(context).setBind(std::make_unique<CorvaneImpl>(context, [](const char *name) { return core().resolve(name); }));
    context.attach(&window);
    window.resize(1000, 700);
    auto *lay = new QVBoxLayout(&window);
    view = new FileManagerView(context, side, {});
    lay->addWidget(view);
    window.show();
    QCoreApplication::processEvents();
  }
  // Paints the list's rows now, as the next frame would.
  void paintRows() {
    QWidget *viewport = view->listView()->viewport();
    if (image.size() != viewport->size()) image = QImage(viewport->size(), QImage::Format_ARGB32_Premultiplied);
    viewport->render(&image);
  }
  QWidget window;
  cv::WindowContext context{11};
  ShownSide side;
  FileManagerView *view = nullptr;
  QImage image;
};

// Never destroyed: a static one would be after the application object, and a widget must not be.
Pane &pane() {
  static Pane *p = new Pane;
  return *p;
}

void BM_DecodeListing(benchmark::State &state) {
  (void)listing();  // made before the timing
  for (auto _ : state) {
    FileDirectory d = decode();
    benchmark::DoNotOptimize(d.entries.data());
  }
  state.SetLabel("100000 entries");
}

// From the event's text to painted rows, and a bare parse of the same text, timed in turn in every
// iteration, so `ratio` compares the two in one run. The pane is emptied between rounds, untimed.
void BM_ListingToFirstPaint(benchmark::State &state) {
  Pane &p = pane();
  const std::string &event = eventText();
  std::vector<double> ratios;
  double bareNs = 0, shownNs = 0;
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    benchmark::DoNotOptimize(bareParse(event));
    const qint64 bare = t.nsecsElapsed();
    t.restart();
    p.side.setDirectory(decodeEvent(event));
    p.paintRows();
    const qint64 shown = t.nsecsElapsed();
    bareNs += double(bare);
    shownNs += double(shown);
    ratios.push_back(double(shown) / double(std::max<qint64>(bare, 1)));
    state.PauseTiming();
    p.side.setDirectory(FileDirectory());
    state.ResumeTiming();
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["bare_parse_ms"] = benchmark::Counter(bareNs / 1e6, benchmark::Counter::kAvgIterations);
  state.counters["shown_ms"] = benchmark::Counter(shownNs / 1e6, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = bareNs > 0 ? shownNs / bareNs : 0;
  if (!ratios.empty()) {
    state.counters["ratio_min"] = ratios.front();
    state.counters["ratio_median"] = ratios[ratios.size() / 2];
    state.counters["ratio_max"] = ratios.back();
  }
  state.SetLabel("100000 entries; target: ratio at most 3");
}

void BM_FilterKeystroke(benchmark::State &state) {
  Pane &p = pane();
  p.side.setDirectory(decode());
  p.view->onSearchText(QString());
  const QString texts[] = {QStringLiteral("file_1"), QStringLiteral("file_12"), QStringLiteral("file_1")};
  int i = 0;
  for (auto _ : state) {
    p.view->onSearchText(texts[++i % 3]);
    p.paintRows();
  }
  p.view->onSearchText(QString());
  state.SetLabel("100000 entries, with the paint");
}

void BM_TypeAheadJump(benchmark::State &state) {
  const bool paint = state.range(0) != 0;
  Pane &p = pane();
  p.side.setDirectory(decode());
  qint64 now = 0;
  p.view->clock = [&now] { return now; };
  const char *keys = "fz";
  int i = 0;
  for (auto _ : state) {
    now += 2000;  // a new search each time
    p.view->typeAhead(QString(QLatin1Char(keys[++i % 2])));
    if (paint) p.paintRows();
  }
  state.SetLabel(paint ? "100000 entries, with the paint" : "100000 entries");
}

// The first type-ahead keystroke after a new listing was shown (and painted, untimed), with its
// paint: what a user feels when typing right after the folder opened. `max_ms` is the slowest one.
void BM_FirstTypeAheadKeystroke(benchmark::State &state) {
  Pane &p = pane();
  qint64 now = 0;
  p.view->clock = [&now] { return now; };
  double worst = 0;
  for (auto _ : state) {
    p.side.setDirectory(decode());
    p.paintRows();
    now += 2000;  // a new search
    QElapsedTimer t;
    t.start();
    p.view->typeAhead(QStringLiteral("f"));
    p.paintRows();
    const double ms = double(t.nsecsElapsed()) / 1e6;
    worst = std::max(worst, ms);
    state.SetIterationTime(ms / 1e3);
    p.side.setDirectory(FileDirectory());
  }
  state.counters["max_ms"] = worst;
  state.SetLabel("100000 entries, with the paint; target: every keystroke under 5 ms");
}

BENCHMARK(BM_DecodeListing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListingToFirstPaint)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_FilterKeystroke)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypeAheadJump)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstTypeAheadKeystroke)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);

}  // namespace

int main(int argc, char **argv) { return runBenchmarks(argc, argv, BenchApp::Widgets); }
