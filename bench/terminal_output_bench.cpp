// Terminal output at full speed: 32 MB of mixed output (text, colours, cursor moves, UTF-8) as
// 16 KiB "data" answers through the terminal model, the pre-scanner, the emulator's screen and an
// offscreen paint every 16 ms, beside the same bytes written straight into a bare libvterm screen.
// Read the two bytes_per_second figures together: the target is at least half of the bare rate.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <vterm.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench_main.h"
#include "models/terminal_model.h"
#include "terminal/terminal_view.h"

namespace {

constexpr size_t kTotal = 32u << 20;
constexpr size_t kChunk = 16u << 10;

// Built on the first call and kept for the whole run. The fixed seed makes the bytes the same in
// each run, so both benchmarks read identical input.
const std::string &mixedOutput() {
  static const std::string out = [] {
    std::string s;
    // The last piece may run past kTotal; the spare 256 bytes hold it without a reallocation.
    s.reserve(kTotal + 256);
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    while (s.size() < kTotal) {
      switch (next() % 6) {
        case 0: s += "\x1b[1;3" + std::to_string(next() % 8) + "m"; break;
        case 1: s += "\x1b[" + std::to_string(1 + next() % 24) + ";" + std::to_string(1 + next() % 80) + "H"; break;
        case 2: s += "\xe4\xb8\xad\xe6\x96\x87 \xc3\xa9t\xc3\xa9 "; break;
        case 3: s += "\x1b[0m\r\n"; break;
        default: s += "the quick brown fox jumps over the lazy dog 0123456789 "; break;
      }
    }
    // Cuts the overshoot to exactly 32 MiB, which may end the text inside an escape sequence or a
    // UTF-8 character.
    s.resize(kTotal);
    return s;
  }();
  return out;
}

void BM_TerminalModelOutput(benchmark::State &state) {
  const std::string &bytes = mixedOutput();
  std::vector<nlohmann::json> events;
  // 32 MiB in 16 KiB steps gives 2048 events, encoded before the timed loop so that only the
  // decoding is measured. Chunk borders ignore sequence and character bounds, so a parser has to
  // carry its state from one chunk to the next.
  for (size_t at = 0; at < bytes.size(); at += kChunk)
    events.push_back({{"name", "terminal_response"},
                      {"terminal_id", 1},
                      {"type", "data"},
                      {"data", QByteArray::fromRawData(bytes.data() + at, static_cast<qsizetype>(std::min(kChunk, bytes.size() - at)))
                                   .toBase64()
                                   .toStdString()}});
  for (auto _ : state) {
    TerminalModel model(nullptr, 1);
    // Declared after the model, so it is destroyed first, while the terminal it was given still
    // exists.
    cv::TerminalView view(model.terminal(), model.terminalController());
    view.resize(800, 480);
    view.show();
    QCoreApplication::processEvents();
    while (!model.viewReady()) QCoreApplication::processEvents();
    QImage target(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    QElapsedTimer sincePaint;
    sincePaint.start();
    int paints = 0;
    for (const auto &e : events) {
      model.handleTerminalResponse(e);
      // Checked only between chunks, so a slow chunk delays the paint; the clock restarts after
      // the render, leaving 16 ms between paints.
      if (sincePaint.elapsed() >= 16) {
        view.flushPendingPaint();
        view.viewport()->render(&target);
        sincePaint.restart();
        ++paints;
      }
    }
    // Draws what arrived since the last timed paint, hence the extra one in the counter.
    view.viewport()->render(&target);
    state.counters["paints"] = paints + 1;
  }
  // Counts the decoded bytes, not their longer base64 form, to match the bare figure.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
// Wall time sets the rate, so waiting and work on other threads count too.
BENCHMARK(BM_TerminalModelOutput)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareLibvterm(benchmark::State &state) {
  const std::string &bytes = mixedOutput();
  for (auto _ : state) {
    VTerm *vt = vterm_new(30, 100);
    vterm_set_utf8(vt, 1);
    // Attaches the screen layer, so the writes fill cells instead of only being parsed. The screen
    // belongs to vt and goes with vterm_free.
    VTermScreen *screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    for (size_t at = 0; at < bytes.size(); at += kChunk)
      vterm_input_write(vt, bytes.data() + at, std::min(kChunk, bytes.size() - at));
    vterm_free(vt);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_BareLibvterm)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) { return runBenchmarks(argc, argv, BenchApp::Widgets); }
