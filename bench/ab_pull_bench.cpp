// The address-book pull against an account server that answers far more than asked: 100,000
// shared profiles in every page, 100,000 peers in a page and a list of 100,000 tags. What counts
// is the window: the longest stall of the main thread (a 2 ms timer's largest gap) from the start
// of the pull until the views show its result, through the core and directly. The views are the
// main window's own: the ID field's page with the peer panel under it, on the address-book tab,
// shown on the offscreen platform. The server runs on a thread of its own.
//
//   build-rel/bin/ab_pull_bench [--benchmark_repetitions=N]
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <arpa/inet.h>
#include <atomic>
#include <map>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "bench_main.h"
#include "common/widgets/peers_view.h"
#include "desktop/main_window.h"
#include "desktop/pages/connection_page.h"
#include "desktop/widgets/address_book_panel.h"
#include "desktop/widgets/peer_card_menus.h"
#include "desktop/widgets/peer_tab_page.h"
#include "generated_bridge.h"
#include "log.h"
#include "models/ab_model.h"
#include "models/all_peers_loader.h"
#include "models/group_model.h"
#include "models/peer_view_model.h"
#include "models/native_model.h"
#include "models/session_ffi.h"
#include "models/user_model.h"
#include "native_library.h"
#include "window_context.h"

namespace {

constexpr int kAbPullItems = 100000;

cv::NativeLibrary &abPullCore() {
  static cv::NativeLibrary lib;
  if (!lib.isOpen()) lib.open(QString::fromUtf8(CORVANE_CORE_PATH));
  return lib;
}

// A blocking HTTP/1.1 server on the loopback: one answer per connection, chosen by path prefix.
class AbPullServer {
 public:
  AbPullServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    answers_["/api/ab/personal"] = R"({"guid":"personal-guid"})";
    answers_["/api/ab/settings"] = R"({"max_peer_one_ab":0})";
    nlohmann::json profiles = nlohmann::json::array(), peers = nlohmann::json::array(), tags = nlohmann::json::array();
    for (int i = 0; i < kAbPullItems; ++i) {
      profiles.push_back({{"guid", "shared-" + std::to_string(i)}, {"name", "Shared " + std::to_string(i)},
                          {"owner", "someone"}, {"rule", 2}});
      peers.push_back({{"id", std::to_string(100000000 + i)}, {"hostname", "host-" + std::to_string(i)},
                       {"username", "user" + std::to_string(i)}, {"platform", "Linux"}, {"tags", {"work"}}});
      nlohmann::json tag{{"name", "tag-" + std::to_string(i)}};
      if (i % 2) tag["color"] = 4278190335LL;  // half without a colour: one is made for them
      tags.push_back(tag);
    }
    answers_["/api/ab/shared/profiles"] = nlohmann::json{{"total", kAbPullItems}, {"data", profiles}}.dump();
    answers_["/api/ab/peers"] = nlohmann::json{{"total", kAbPullItems}, {"data", peers}}.dump();
    answers_["/api/ab/tags/"] = tags.dump();
    thread_ = std::thread([this] { serve(); });
  }
  ~AbPullServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
  size_t largest() const {
    size_t n = 0;
    for (const auto &[path, body] : answers_) n = std::max(n, body.size());
    return n;
  }

 private:
  void serve() {
    while (!stop_) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string in;
      char buf[16384];
      size_t headerEnd = std::string::npos, need = 0;
      while (true) {
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        in.append(buf, size_t(n));
        if (headerEnd == std::string::npos && (headerEnd = in.find("\r\n\r\n")) != std::string::npos) {
          const size_t at = in.find("Content-Length:");
          need = headerEnd + 4 + (at != std::string::npos && at < headerEnd ? std::stoul(in.substr(at + 15)) : 0);
        }
        if (headerEnd != std::string::npos && in.size() >= need) break;
      }
      const size_t sp = in.find(' ');
      std::string path = sp == std::string::npos ? std::string() : in.substr(sp + 1, in.find_first_of(" ?", sp + 1) - sp - 1);
      std::string body = R"({"error":"not found"})";
      int status = 404;
      for (const auto &[prefix, text] : answers_)
        if (path.rfind(prefix, 0) == 0) {
          body = text;
          status = 200;
        }
      const std::string head = "HTTP/1.1 " + std::to_string(status) +
                               " X\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n";
      std::string out = head + body;
      for (size_t done = 0; done < out.size();) {
        const ssize_t w = ::send(c, out.data() + done, out.size() - done, MSG_NOSIGNAL);
        if (w <= 0) break;
        done += size_t(w);
      }
      ::close(c);
    }
  }
  int fd_ = -1;
  quint16 port_ = 0;
  std::map<std::string, std::string> answers_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

struct AbPullWindow {
  cv::WindowContext context{0};
  std::shared_ptr<FFI> global;
  QWidget *window = nullptr;
  ConnectionPage *page = nullptr;
  PeerTabPage *panel = nullptr;
  explicit AbPullWindow(const QString &api, bool viaCore) {
    PlatformFFI::of(context).setBind(
        std::make_unique<CorvaneImpl>(context, [](const char *name) { return abPullCore().resolve(name); }));
    CorvaneImpl &core = PlatformFFI::of(context).bind();
    awaitFuture(core.mainSetOption(QStringLiteral("api-server"), api));
    awaitFuture(core.mainSetLocalOption(QStringLiteral("access_token"), QStringLiteral("tok-bench")));
    awaitFuture(core.mainSetLocalOption(QStringLiteral("access_token_origin"), api));
    awaitFuture(core.mainSetLocalOption(QStringLiteral("enable-ui-http-on-core"), viaCore ? QString() : QStringLiteral("N")));
    global = FFI::create(context);
    context.registry().put(global, {}, true);
    global->userModel()->userName->set(QStringLiteral("demo"));
    buildViews();
  }
  ~AbPullWindow() { delete window; }
  // The ID field's page and the peer panel under it, wired to the models as the main window wires
  // them, on the address-book tab.
  void buildViews() {
    window = new QWidget;
    context.attach(window);
    ConnectionPageHooks hooks;
    hooks.connect = [](const QString &, ConnectKind) {};
    hooks.peerSources.recent = global->recentPeersModel();
    hooks.peerSources.lan = global->lanPeersModel();
    QPointer<AbModel> ab(global->abModel());
    QPointer<GroupModel> group(global->groupModel());
    hooks.peerSources.addressBookPeers = [ab] { return ab ? ab->allPeers() : QList<Peer>(); };
    hooks.peerSources.groupPeers = [group] { return group ? group->peers->value() : QList<Peer>(); };
    hooks.addPeerUpdateListener = [group, ab](const QString &tag, std::function<void()> listener) {
      if (group) group->addPeerUpdateListener(tag, listener);
      if (ab) ab->addPeerUpdateListener(tag, std::move(listener));
    };
    hooks.registerEventHandler = globalEventRegistrar(context);
    cv::WindowContext *ctx = &context;
    hooks.peerPanel = [this, ctx](QWidget *parent) { return panel = new PeerTabPage(*ctx, peerCardHooks(), parent); };
    page = new ConnectionPage(context, std::move(hooks), window);
    window->resize(1000, 640);
    page->resize(window->size());
    window->show();
    panel->tabModel()->setCurrentTab(int(PeerTabIndex::ab));
    while (!panel->addressBookPanel() || !panel->addressBookPanel()->isVisible())
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  // What the views show: the cards of the address-book tab and the ID field's merged list.
  qsizetype cardsShown() const { return panel->addressBookPanel()->peersView()->peerModel()->shown().size(); }
  qsizetype suggestionSource() const { return page->findChild<AllPeersLoader *>()->peers().size(); }
  template <typename F>
  static void awaitFuture(F future) {
    while (!future.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
};

// One whole pull; the longest gap between the ticks of a 2 ms timer on the main thread.
// A negative answer: the pull did not reach the views within the bound.
double pullOnce(AbPullWindow &w, qint64 *elapsedMs) {
  QElapsedTimer clock;
  clock.start();
  qint64 last = 0, longest = 0;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(2);
  static const bool trace = qEnvironmentVariableIsSet("AB_PULL_TRACE");
  const int sink = trace ? cv::addLogSink([&](const QString &l) {
    fprintf(stderr, "%8.1f ms  %s\n", double(clock.nsecsElapsed()) / 1e6, qPrintable(l.left(100)));
  }) : -1;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    if (trace && now - last > 30000000)
      fprintf(stderr, "%8.1f ms  stall of %.1f ms\n", double(now) / 1e6, double(now - last) / 1e6);
    longest = std::max(longest, now - last);
    last = now;
  });
  tick.start();
  const bool bookBefore = w.global->abModel()->book(kMyAddressBookName) != nullptr;
  bool done = false;
  auto run = [](AbModel *m, bool *d) -> QCoro::Task<> {
    co_await m->pullAb(ForcePullAb::listAndCurrent);
    *d = true;
  }(w.global->abModel(), &done);
  last = clock.nsecsElapsed();
  // The list, then the personal book's own pull (begun beside it when the current book is chosen).
  AbModel &ab = *w.global->abModel();
  // Settled once the book is read and every view shows it: the list model, the panel's cards (at
  // most a page of them) and, when the book was there before the pull, the ID field's suggestions.
  // (The first pull reads the book beside the list, and the list's end does not wait for it: the
  // suggestions take the book in at the next change of the peers.)
  auto settled = [&] {
    const auto mine = ab.book(kMyAddressBookName);
    if (!done || !mine || mine->pulling || !mine->initialized) return false;
    const qsizetype n = mine->peers.value().size();
    return ab.peersModel()->peers().size() == n && w.cardsShown() == std::min<qsizetype>(n, PeerViewModel::kMaxShown) &&
           (!bookBefore || w.suggestionSource() >= n);
  };
  QElapsedTimer limit;
  limit.start();
  while (!settled() && limit.elapsed() < 120000)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
  *elapsedMs = clock.elapsed();
  if (!settled()) {
    const auto mine = ab.book(kMyAddressBookName);
    fprintf(stderr, "not settled: pull %s, book %s, list %lld, cards %lld, suggestions %lld\n", done ? "done" : "running",
            !mine               ? "missing"
            : mine->pulling     ? "pulling"
            : mine->initialized ? "read"
                                : "failed",
            (long long)ab.peersModel()->peers().size(), (long long)w.cardsShown(), (long long)w.suggestionSource());
    if (sink >= 0) cv::removeLogSink(sink);
    return -1;
  }
  // What the result sets off after the views show it (cache writes, the sync of recent sessions,
  // paints) counts too: the ticks go on for a while longer.
  const qint64 tail = clock.elapsed() + 1500;
  while (clock.elapsed() < tail) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
  if (sink >= 0) cv::removeLogSink(sink);
  return double(longest) / 1e6;
}

void BM_AbPullStall(benchmark::State &state) {
  static AbPullServer server;
  const bool viaCore = state.range(0) == 1;
  AbPullWindow w(server.base(), viaCore);
  double worst = 0;
  qint64 elapsed = 0;
  for (auto _ : state) {
    const double stall = pullOnce(w, &elapsed);
    if (stall < 0) {
      state.SkipWithError("the pull did not reach the views");
      break;
    }
    worst = std::max(worst, stall);
    state.SetIterationTime(double(elapsed) / 1000.0);
  }
  AbModel &ab = *w.global->abModel();
  const auto mine = ab.book(kMyAddressBookName);
  state.counters["max_stall_ms"] = worst;
  state.counters["books"] = double(ab.addressBooks().size());
  state.counters["peers"] = mine ? double(mine->peers.value().size()) : 0;
  state.counters["tags"] = mine ? double(mine->tags.value().size()) : 0;
  state.counters["cards"] = double(w.cardsShown());
  state.counters["answer_MB"] = double(server.largest()) / 1e6;
  state.SetLabel(viaCore ? "through the core" : "directly");
}

// The same timer with nothing else to do, as long as a pull takes: the machine's own floor.
void BM_IdleStall(benchmark::State &state) {
  double worst = 0;
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed(), longest = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(2);
    QObject::connect(&tick, &QTimer::timeout, [&] {
      const qint64 now = clock.nsecsElapsed();
      longest = std::max(longest, now - last);
      last = now;
    });
    tick.start();
    while (clock.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    worst = std::max(worst, double(longest) / 1e6);
    state.SetIterationTime(5.0);
  }
  state.counters["max_stall_ms"] = worst;
}

BENCHMARK(BM_IdleStall)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AbPullStall)->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) { return runBenchmarks(argc, argv, BenchApp::Widgets); }
