/*
 * Simulates the remote end of a desktop session: it connects, asks for a password or code, sends
 * display lists and cursors, and paints moving test pictures as frames. Public calls on a
 * SimSession mostly queue a Command; its own thread in run() takes the queue, applies it through
 * handle(), makes the frames that are due and sleeps until the next deadline or a wake-up. Events
 * leave as JSON items through the session's port, while frames are either written into a
 * registered texture or held as pending until release(). Connection state, shown displays and
 * sizes belong to that thread; data shared with callers sits behind separate mutexes for the
 * queue, frames, texture, banner, audit data and input. SimSessions maps ids to sessions and must
 * not hold its own mutex while it stops one. The handlers at the end turn application calls into
 * input records and per-session settings.
 */
#include "sim_session.h"

#include <random>

#include "sim_banner.h"
#include "sim_files.h"
#include "sim_forward.h"
#include "sim_terminal.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <random>

#include "core.h"
#include "peers_store.h"
#include "session_options.h"
#include "sim_png.h"
#include "bounded_json.h"

namespace cvcore {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// The longest sleep of the session loop when nothing is due. Commands, stop(), release() and
// registerTexture() wake it earlier, so this value does not delay them.
constexpr auto kIdleWait = std::chrono::milliseconds(500);
std::atomic<bool> exiting{false};  // at process exit nothing is posted any more

// The retry flag travels as text, "true" or empty, not as a JSON boolean. In this file the Drop
// command is the one caller that sets it.
json msgbox(const std::string &type, const std::string &title, const std::string &text, bool retry = false) {
  return json{{"name", "msgbox"}, {"type", type},  {"title", title},
              {"text", text},     {"link", ""},    {"hasRetry", retry ? "true" : ""}};
}

// Offers the current size along with four common ones, largest first. A 1280 x 800 display gives
// 1920x1080, 1600x900, 1280x1024, 1280x800, 1280x720; a 1920 x 1080 one gives four entries, as its
// own size is already in the list.
json resolutionsFor(int width, int height) {
  std::vector<std::pair<int, int>> list{{width, height}, {1920, 1080}, {1600, 900}, {1280, 1024}, {1280, 720}};
  std::sort(list.begin(), list.end(), std::greater<>());
  // std::unique drops equal neighbours only, so this relies on the sort just before it.
  list.erase(std::unique(list.begin(), list.end()), list.end());
  json out = json::array();
  for (auto [w, h] : list) out.push_back({{"width", w}, {"height", h}});
  return json{{"resolutions", out}};
}

// A 16 x 16 arrow: opaque black outline, white inside, transparent elsewhere; one number per byte.
json arrowCursorColors() {
  json colors = json::array();
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      // The shape is a triangle cut off at column 10 and row 14. In row 5, pixels 0 to 5 are
      // inside: 0 and 5 are black, 1 to 4 white, and the other ten are transparent.
      const bool inside = x <= y && x < 11 && y < 15;
      const bool edge = inside && (x == 0 || x == y || y == 14 || x == 10);
      const int v = edge ? 0 : 255;
      // Four numbers are added per pixel in red, green, blue, alpha order. Outside the arrow the
      // colour is replaced by 0 as well as the alpha, so such a pixel is 0, 0, 0, 0.
      for (int c : {v, v, v, inside ? 255 : 0}) colors.push_back(inside ? c : 0);
    }
  }
  return colors;
}

// A generated cursor image: an opaque frame around a translucent fill with a diagonal, so that
// its size and orientation show.
json generatedCursorColors(int width, int height) {
  json colors = json::array();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool frame = x == 0 || y == 0 || x == width - 1 || y == height - 1;
      // Cross-multiplied to stay in integers, so only exact hits count. A 32 x 16 image gets one
      // diagonal pixel per row, at x = 2y; a 10 x 15 image gets one at every third row, such as
      // (2, 3) and (4, 6).
      const bool diagonal = x * height == y * width;
      if (frame || diagonal) {
        for (int c : {20, 20, 20, 255}) colors.push_back(c);
      } else {
        for (int c : {250, 200, 40, 160}) colors.push_back(c);
      }
    }
  }
  return colors;
}

// Both limits are inclusive. Resolution and AddDisplay requests pass through here, so the sizes
// they store are at least 1 x 1 and have an upper bound for the frame memory.
bool validSize(int width, int height) {
  return width >= 1 && height >= 1 && width <= CORVANE_MAX_DISPLAY_SIDE && height <= CORVANE_MAX_DISPLAY_SIDE;
}

// Throws std::bad_alloc when the memory cannot be had.
void fillBase(FrameBytes &base, int width, int height, int display, bool grey) {
  // Widened before multiplying, so that the byte count of a large display is not computed in int.
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  const size_t rowBytes = w * 4;
  base.resize(rowBytes * h);
  // Red, blue and alpha are the same in every row, so they are computed once in this template row;
  // the loop below changes just the green before copying it.
  std::vector<uint8_t> row(rowBytes);
  for (size_t x = 0; x < w; ++x) {
    // Red runs from 0 at the left edge to 255 at the right: at width 1920, x = 960 gives 127 and x
    // = 1919 gives 255. The lower limit of 1 avoids a division by zero for a display one pixel
    // wide.
    row[x * 4 + 0] = static_cast<uint8_t>(x * 255 / std::max<size_t>(1, w - 1));
    // Blue is 64 for displays with an even index and 160 for odd ones, which tells neighbouring
    // displays apart.
    row[x * 4 + 2] = static_cast<uint8_t>(64 + 96 * (display % 2));
    row[x * 4 + 3] = 255;
  }
  for (size_t y = 0; y < h; ++y) {
    const uint8_t g = static_cast<uint8_t>(y * 255 / std::max<size_t>(1, h - 1));
    for (size_t x = 0; x < w; ++x) row[x * 4 + 1] = g;
    uint8_t *dst = base.data() + rowBytes * y;
    std::memcpy(dst, row.data(), rowBytes);
    if (grey)
      for (size_t x = 0; x < w; ++x) {
        // Grey is worked out in the copied row, not in the template, because the template's red
        // and blue are still needed for the next rows. The sum is taken in int before the three
        // bytes are overwritten.
        uint8_t *px = dst + x * 4;
        px[0] = px[1] = px[2] = static_cast<uint8_t>((px[0] + px[1] + px[2]) / 3);
      }
  }
}

// A camera's picture: seven vertical colour bars over a dark lower band, unlike any desktop
// pattern. Throws std::bad_alloc when the memory cannot be had.
void fillCameraBase(FrameBytes &base, int width, int height, bool grey) {
  static constexpr uint8_t kBars[7][3] = {{192, 192, 192}, {192, 192, 0}, {0, 192, 192}, {0, 192, 0},
                                          {192, 0, 192},   {192, 0, 0},   {0, 0, 192}};
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  const size_t rowBytes = w * 4;
  base.resize(rowBytes * h);
  // The picture has just two different rows, one for the bars and one for the band, so both are
  // built once and then copied down.
  std::vector<uint8_t> bars(rowBytes), band(rowBytes);
  for (size_t x = 0; x < w; ++x) {
    // Splits the width into seven near-equal bars. At width 1920, x = 274 still gives bar 0 (1918
    // / 1920) and x = 275 gives bar 1 (1925 / 1920).
    const uint8_t *c = kBars[std::min<size_t>(6, x * 7 / std::max<size_t>(1, w))];
    // The band is a dark ramp from 0 to at most 63, left to right.
    const uint8_t level = static_cast<uint8_t>(x * 64 / std::max<size_t>(1, w));
    for (int i = 0; i < 3; ++i) {
      bars[x * 4 + i] = grey ? static_cast<uint8_t>((c[0] + c[1] + c[2]) / 3) : c[i];
      band[x * 4 + i] = level;
    }
    bars[x * 4 + 3] = band[x * 4 + 3] = 255;
  }
  // The bars take the upper three quarters: 810 of 1080 rows. With a height of 1 this is 0, and
  // the band alone is shown.
  const size_t barsEnd = h * 3 / 4;
  for (size_t y = 0; y < h; ++y) std::memcpy(base.data() + rowBytes * y, (y < barsEnd ? bars : band).data(), rowBytes);
}

// Copies the rectangle [x, x + w) x [top, top + rows) from `from` to `to`, or paints it white.
void paintRect(FrameBytes &to, const FrameBytes *from, int width, int x, int w, int top, int rows) {
  // Nothing is clipped: the caller must keep the rectangle inside the picture, and both buffers
  // must have this width. As rowBytes is a size_t, the offsets below are computed in size_t too.
  // White includes the alpha byte, so it is opaque.
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  for (int y = top; y < top + rows; ++y) {
    uint8_t *dst = to.data() + rowBytes * y + static_cast<size_t>(x) * 4;
    if (from)
      std::memcpy(dst, from->data() + rowBytes * y + static_cast<size_t>(x) * 4, static_cast<size_t>(w) * 4);
    else
      std::memset(dst, 255, static_cast<size_t>(w) * 4);
  }
}

// Copies columns [x, x + w) of every row from `from` to `to`, or paints them white.
void paintColumns(FrameBytes &to, const FrameBytes *from, int width, int height, int x, int w) {
  // The same as paintRect over the full height, with the same need for x + w to stay within the
  // width.
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  for (int y = 0; y < height; ++y) {
    uint8_t *dst = to.data() + rowBytes * y + static_cast<size_t>(x) * 4;
    if (from)
      std::memcpy(dst, from->data() + rowBytes * y + static_cast<size_t>(x) * 4, static_cast<size_t>(w) * 4);
    else
      std::memset(dst, 255, static_cast<size_t>(w) * 4);
  }
}

}  // namespace

// A null text gives an empty id. The maps in SimSessions compare ids exactly, so two spellings
// that differ in case meet only after passing through here. The cast to unsigned char is needed
// because std::tolower is undefined for negative values.
std::string normalizeSessionId(const char *text) {
  std::string s = text ? text : "";
  for (char &ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// ---------------------------------------------------------------------------------------------
// SimSession

SimSession::SimSession(SessionSetup setup) : setup_(std::move(setup)) { forceRelay_ = setup_.forceRelay; }

// A std::thread that is still joinable when destroyed ends the program, so the thread is stopped
// here too. After an earlier stop() this call returns at its first check.
SimSession::~SimSession() { stop(); }

// Other kinds still connect and report their peer, but they get no cursor, frames or quality
// status, and Switch is ignored for them.
bool SimSession::sendsFrames() const {
  return setup_.kind == SessionKind::Desktop || setup_.kind == SessionKind::Camera;
}

// May be called again for a running session: the thread and connection stay, and only the port and
// start displays change. The start displays are read when a connection finds no display shown yet,
// so a later call does not switch the displays of a connected session.
void SimSession::start(int64_t port, const std::vector<int> &displays) {
  int64_t previous = 0;
  bool launch = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A stopped session cannot be started again; SimSessions makes a new object for that.
    if (stop_) return;
    previous = port_;
    port_ = port;
    if (!displays.empty()) startDisplays_ = displays;
    launch = !thread_.joinable();
    // The port is already stored and the mutex is held, so the new thread's first event waits for
    // the lock and then finds the port. Storing the thread under the lock also lets stop() see it.
    if (launch) thread_ = std::thread([this] { run(); });
  }
  // The stream that held the session before (the tab moved to another window) ends here.
  if (previous && previous != port) Core::instance().postEnd(previous);
}

// Can be called repeatedly and from several threads. A second caller finds thread_ already taken
// and returns at once, possibly before the first caller's join has finished.
void SimSession::stop() {
  int64_t port = 0;
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_ && !thread_.joinable()) return;
    stop_ = true;
    port = port_;
    // With the port gone, postItem() refuses whatever the thread still tries to send on its way
    // out.
    port_ = 0;
    // Moved out so that the join below runs without the mutex: run() needs that mutex to notice
    // stop_, and joining under it would deadlock. It also ensures that a single caller joins.
    thread = std::move(thread_);
  }
  wake_.notify_all();
  if (thread.joinable()) {
    // A thread that joins itself would get an error, so when the stop comes from the session's own
    // thread it is detached instead.
    if (thread.get_id() == std::this_thread::get_id())
      thread.detach();
    else
      thread.join();
  }
  // Sent after the join, so no event from the joined thread can follow the end of the stream.
  if (port && !exiting) Core::instance().postEnd(port);
}

bool SimSession::stopped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stop_;
}

// Commands keep their order and run on the session thread. Those pushed before start() wait in the
// queue and are handled after the first beginConnection(); those still queued when the loop sees
// stop_ are dropped.
void SimSession::push(Command c) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.push_back(std::move(c));
  }
  wake_.notify_all();
}

// Like the other calls built on push(), this returns before anything has happened; the result
// arrives later as an event. The remember choice travels as the command's flag.
void SimSession::login(const std::string &password, bool remember) {
  push(Command::make(Command::Login, password, remember));
}
void SimSession::sendTwoFactor(const std::string &code) { push(Command::make(Command::TwoFactor, code)); }
void SimSession::takeScreenshot(int display) { push(Command::make(Command::Screenshot, "", false, display)); }
void SimSession::elevate() { push(Command::make(Command::Elevate)); }

// Takes the stored picture out whatever the action is, so a second call finds nothing to save. An
// action such as "0:/tmp/a.png" writes the file /tmp/a.png and returns writePng's text, empty on
// success.
std::string SimSession::handleScreenshot(const std::string &action) {
  std::vector<uint8_t> pixels;
  int width = 0, height = 0;
  {
    std::lock_guard<std::mutex> lock(auditMutex_);
    // Swapped rather than copied: it empties the member at once, and the slow PNG writing happens
    // after the lock is released.
    pixels.swap(screenshot_);
    width = screenshotWidth_;
    height = screenshotHeight_;
    screenshotWidth_ = screenshotHeight_ = 0;
  }
  if (action.rfind("0:", 0) != 0) return {};  // copied or dropped: the picture is gone either way
  if (pixels.empty()) return "No screenshot to save";
  return writePng(action.substr(2), pixels, width, height);
}

// auditMutex_ guards the guid, the note, the connection id and the screenshot, because callers and
// the session thread both use them. The getters return copies, so nothing points into the session
// after unlocking.
std::string SimSession::auditGuid() {
  std::lock_guard<std::mutex> lock(auditMutex_);
  return auditGuid_;
}
void SimSession::setAuditGuid(const std::string &guid) {
  std::lock_guard<std::mutex> lock(auditMutex_);
  auditGuid_ = guid;
}
std::string SimSession::lastNote() {
  std::lock_guard<std::mutex> lock(auditMutex_);
  return lastNote_;
}
void SimSession::setLastNote(const std::string &note) {
  std::lock_guard<std::mutex> lock(auditMutex_);
  lastNote_ = note;
}
std::string SimSession::connSessionId() {
  std::lock_guard<std::mutex> lock(auditMutex_);
  return connSessionId_;
}
// Asks SimSessions instead of reading behaviour_, which the session thread replaces without a
// lock. This takes the mutex of SimSessions, so it must not be called while that mutex is held.
std::string SimSession::platform() {
  return SimSessions::instance().behaviour(setup_.peerId).platform;
}

void SimSession::reconnect(bool forceRelay) { push(Command::make(Command::Reconnect, "", forceRelay)); }
void SimSession::drop(const std::string &text) { push(Command::make(Command::Drop, text)); }
void SimSession::setPaused(bool paused) { push(Command::make(paused ? Command::Pause : Command::Resume)); }
// The display, width and height reach handle() as c.a, c.b and c.c. AddDisplay names no display,
// so there the width is c.a and the height c.b.
void SimSession::changeResolution(int display, int width, int height) {
  push(Command::make(Command::Resolution, "", false, display, width, height));
}
void SimSession::addDisplay(int width, int height) { push(Command::make(Command::AddDisplay, "", false, width, height)); }
void SimSession::switchDisplays(const std::vector<int> &displays) {
  Command c = Command::make(Command::Switch);
  c.list = displays;
  push(std::move(c));
}
void SimSession::refresh(int display) { push(Command::make(Command::Refresh, "", false, display)); }
// The id travels as the command's text, the size in c.a and c.b, and the hot spot as the two
// entries of the list.
void SimSession::sendCursorImage(const std::string &id, int width, int height, int hotx, int hoty) {
  Command c = Command::make(Command::Cursor, id, false, width, height);
  c.list = {hotx, hoty};
  push(std::move(c));
}
void SimSession::movePeerMouse(int x, int y) { push(Command::make(Command::PeerMouse, "", false, x, y)); }
// A negative display asks for all shown displays.
void SimSession::resendDisplayInit(int display) { push(Command::make(Command::Resend, "", false, display)); }

// Returns false without sending when the process is exiting or the session has no port. The port
// is copied under the lock and used after it, so the mutex is not held during the call into Core.
bool SimSession::postItem(const json &item) {
  if (exiting) return false;
  int64_t port;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    port = port_;
  }
  return port && Core::instance().postValue(port, item, "stream_event");
}

// An event is the item [0, text], with the JSON as a string. The other items begin with 1 (a
// pending frame) or 2 (a texture). Bytes that are not valid UTF-8 are replaced, as dump() would
// otherwise throw on them and end the session thread.
bool SimSession::postEvent(const json &event) {
  return postItem(json::array({0, event.dump(-1, ' ', false, json::error_handler_t::replace)}));
}

// The body of the session thread. One pass applies the queued commands, makes due frames, sends
// due screenshot answers and the quality status, then sleeps until the earliest of their next
// times.
void SimSession::run() {
  beginConnection();
  for (;;) {
    std::deque<Command> batch;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) return;
      // The whole queue is taken at once and handled without the lock. Handlers post events, which
      // lock the same mutex, and callers can go on pushing meanwhile.
      batch.swap(commands_);
    }
    for (const auto &c : batch) handle(c);
    // A paused, unconnected or frameless session makes no pictures and just waits for the idle
    // time.
    auto deadline =
        state_ == State::Connected && !paused_ && sendsFrames() ? produceFrames() : Clock::now() + kIdleWait;
    // Answers leave in the order in which they were queued, since only the front one is checked.
    while (!screenshotsDue_.empty() && screenshotsDue_.front().first <= Clock::now()) {
      postEvent({{"name", "screenshot"}, {"msg", screenshotsDue_.front().second}});
      screenshotsDue_.pop_front();
    }
    if (!screenshotsDue_.empty()) deadline = std::min(deadline, screenshotsDue_.front().first);
    if (state_ == State::Connected && sendsFrames()) {
      // Runs while paused too, so the application is told of 0 frames per second. The next report
      // is timed from this one, about one second later.
      if (Clock::now() >= nextQualityAt_) {
        sendQualityStatus();
        nextQualityAt_ = Clock::now() + std::chrono::seconds(1);
      }
      deadline = std::min(deadline, nextQualityAt_);
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // state_ belongs to this thread; describe() reads this copy from other threads. It can
    // therefore lag behind by up to one pass of the loop.
    publicState_ = state_;
    // woken_ remembers a release() or a new texture that came while the loop was busy. Without it
    // that notification would be lost and the next frame would wait for the deadline.
    wake_.wait_until(lock, deadline, [this] { return stop_ || woken_ || !commands_.empty(); });
    woken_ = false;
  }
}

// Runs at the thread's start and again for each Reconnect. It takes a fresh copy of the peer's
// behaviour, so a change made with setBehaviour() counts from the next connection.
void SimSession::beginConnection() {
  behaviour_ = SimSessions::instance().behaviour(setup_.peerId);
  // Filled once only: on a reconnect the list is no longer empty, so changed resolutions and added
  // displays are kept.
  if (displaySizes_.empty())
    for (auto [w, h] : setup_.kind == SessionKind::Camera ? behaviour_.cameras : behaviour_.displays)
      displaySizes_.push_back({w, h, w, h, false});
  // A quiet peer gives no sign at all, not even the "connecting" box, and the session stays idle
  // until a Reconnect.
  if (behaviour_.quiet) {
    state_ = State::Idle;
    return;
  }
  state_ = State::Connecting;
  postEvent(msgbox("connecting", "Connecting...", "Connecting to the remote desktop..."));
  if (behaviour_.refuse) {
    state_ = State::Ended;
    postEvent(msgbox("error", "Connection Error", *behaviour_.refuse));
    return;
  }
  if (!behaviour_.password.empty()) {
    // A password accepted earlier in this session counts as given, so a reconnect does not ask
    // again unless the peer's password has changed since. The remembered passwords are consulted
    // last.
    const bool given = setup_.password == behaviour_.password || acceptedPassword_ == behaviour_.password;
    if (!given && !PeersStore::instance().checkRemembered(setup_.peerId, behaviour_.password)) {
      state_ = State::WaitingPassword;
      postEvent(msgbox("input-password", "Password Required", ""));
      return;
    }
  }
  afterPassword(std::nullopt);
}

void SimSession::afterPassword(std::optional<std::string> rememberPassword) {
  // codeAccepted_ outlives the connection, so after one right code a reconnect goes straight on.
  if (!behaviour_.twoFactor.empty() && !codeAccepted_) {
    state_ = State::WaitingCode;
    postEvent(msgbox("input-2fa", "2FA", ""));
    return;
  }
  connected(std::move(rememberPassword));
}

// The peer is recorded first, then peer_info, connection_ready and the permissions go out, and
// last the cursor and the first frames for sessions that show pictures.
void SimSession::connected(std::optional<std::string> rememberPassword) {
  state_ = State::Connected;
  privacy_ = peerToggleOn(setup_.peerId, "privacy-mode");
  refreshVideoBanner(*this);
  ++connection_;
  {
    std::lock_guard<std::mutex> lock(auditMutex_);
    // The connection number makes the id differ after a reconnect: session "abc" with connection 2
    // is "abc-2".
    connSessionId_ = setup_.sessionId + "-" + std::to_string(connection_);
  }
  nextQualityAt_ = Clock::now() + std::chrono::seconds(1);
  PeersStore::instance().recordConnection(
      setup_.peerId,
      {{"username", behaviour_.username}, {"hostname", behaviour_.hostname}, {"platform", behaviour_.platform}},
      rememberPassword);

  // On a reconnect shown_ is still filled, so the user's choice of displays survives and the start
  // displays are not read again.
  if (sendsFrames() && shown_.empty()) {
    std::vector<int> wanted;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      wanted = startDisplays_;
    }
    for (int d : wanted)
      if (d >= 0 && d < static_cast<int>(displaySizes_.size())) shown_.insert(d);
    // Keeps shown_ from being empty when no wanted display exists. The Screenshot command relies
    // on this when it takes the first shown display.
    if (shown_.empty()) shown_.insert(0);
  }
  sendPeerInfo();
  postEvent({{"name", "connection_ready"},
             {"secure", "true"},
             {"direct", forceRelay_ ? "false" : "true"},
             {"stream_type", forceRelay_ ? "Relay" : "TCP"}});
  json permission{{"name", "permission"}};
  for (const char *name : {"keyboard", "clipboard", "audio", "file", "restart", "recording", "block_input", "privacy_mode"})
    permission[name] = "true";
  // The peer's own entries come after the defaults, so they can turn a permission off or add one
  // that is not in the list above.
  for (const auto &[name, on] : behaviour_.permissions) permission[name] = on ? "true" : "false";
  postEvent(permission);
  if (!sendsFrames()) return;
  postEvent(msgbox("success", "Successful", "Connected, waiting for image..."));
  sendCursor();
  const auto now = Clock::now();
  std::lock_guard<std::mutex> lock(framesMutex_);
  // Due at once, so the first picture follows without waiting for a frame interval.
  for (int d : shown_) frames_[d].nextAt = now;
  // Every connection starts a new video stream: its first frame written into a display's texture
  // announces that texture again, as it did for the first connection.
  for (auto &[d, f] : frames_) f.textureAnnounced = false;
}

// Places the displays side by side from left to right at y = 0. Widths of 1920 and 1280 give x = 0
// and x = 1920. sendCursor() and sendSwitchDisplay() add up the widths in the same way, so their
// positions agree with this list.
json SimSession::displaysJson() const {
  json list = json::array();
  int64_t x = 0;  // many displays side by side go past an int
  for (const SimDisplay &d : displaySizes_) {
    list.push_back({{"x", x},
                    {"y", 0},
                    {"width", d.width},
                    {"height", d.height},
                    {"cursor_embedded", 0},
                    {"original_width", d.originalWidth},
                    {"original_height", d.originalHeight}});
    x += d.width;
  }
  return list;
}

// The current display is the lowest one shown. Lists and objects are sent as JSON text inside the
// event, and flags as "true" or "false".
void SimSession::sendPeerInfo() {
  const int current = shown_.empty() ? 0 : *shown_.begin();
  // An index past the list falls back to a default SimDisplay instead of reading outside the
  // vector.
  const SimDisplay shown = current < static_cast<int>(displaySizes_.size()) ? displaySizes_[current] : SimDisplay{};
  postEvent({{"name", "peer_info"},
             {"version", behaviour_.version},
             {"username", behaviour_.username},
             {"hostname", behaviour_.hostname},
             {"platform", behaviour_.platform},
             {"sas_enabled", behaviour_.sasEnabled ? "true" : "false"},
             {"current_display", std::to_string(current)},
             {"displays", displaysJson().dump()},
             {"features", behaviour_.features.dump()},
             {"resolutions", resolutionsJson(shown.width, shown.height).dump()},
             {"platform_additions", behaviour_.platformAdditions.dump()}});
}

void SimSession::sendCursor() {
  postEvent({{"name", "cursor_data"},
             {"id", "1"},
             {"hotx", "0"},
             {"hoty", "0"},
             {"width", "16"},
             {"height", "16"},
             {"colors", arrowCursorColors().dump()}});
  // The image is sent before the id that selects it.
  postEvent({{"name", "cursor_id"}, {"id", "1"}});
  const int d = shown_.empty() ? 0 : *shown_.begin();
  int64_t x = 0;
  for (int i = 0; i < d && i < static_cast<int>(displaySizes_.size()); ++i) x += displaySizes_[i].width;
  const auto [w, h] = d < static_cast<int>(displaySizes_.size()) ? std::pair{displaySizes_[d].width, displaySizes_[d].height}
                                                                 : std::pair{0, 0};
  // The pointer starts in the middle of the lowest shown display, in coordinates of the whole
  // desktop. For a second display of 1280 x 720 beside one 1920 wide, that is x = 1920 + 640 =
  // 2560 and y = 360.
  postEvent({{"name", "cursor_position"}, {"x", std::to_string(x + w / 2)}, {"y", std::to_string(h / 2)}});
}

void SimSession::sendSwitchDisplay(int d) {
  // An index outside the list sends nothing.
  if (d < 0 || d >= static_cast<int>(displaySizes_.size())) return;
  int64_t x = 0;
  for (int i = 0; i < d; ++i) x += displaySizes_[i].width;
  const SimDisplay &shown = displaySizes_[d];
  const int w = shown.width, h = shown.height;
  postEvent({{"name", "switch_display"},
             {"display", std::to_string(d)},
             {"x", std::to_string(x)},
             {"y", "0"},
             {"width", std::to_string(w)},
             {"height", std::to_string(h)},
             {"cursor_embedded", "0"},
             {"original_width", std::to_string(shown.originalWidth)},
             {"original_height", std::to_string(shown.originalHeight)},
             {"resolutions", resolutionsJson(w, h).dump()}});
}

void SimSession::sendQualityStatus() {
  json fps = json::object();
  // Clamped like the interval in produceFrames(), so the reported rate is the one the loop aims
  // for; a scripted 0 shows as 1. The speed, delay and bitrate below are fixed texts, not
  // measurements.
  for (int d : shown_) fps[std::to_string(d)] = paused_ ? 0 : std::clamp(behaviour_.fps, 1, 120);
  postEvent({{"name", "update_quality_status"},
             {"speed", "1.2MB/s"},
             {"fps", fps.dump()},
             {"delay", "12"},  // bare numbers: the panel adds "ms" and "kb"
             {"target_bitrate", "2000"},
             {"codec_format", "VP9"},
             {"chroma", "4:2:0"}});
}

void SimSession::sendSyncPeerInfo() { postEvent({{"name", "sync_peer_info"}, {"displays", displaysJson().dump()}}); }

// Runs on the session thread, which is why state_, shown_, displaySizes_ and behaviour_ are used
// here without a lock. Commands that do not fit the current state are mostly dropped without an
// answer.
void SimSession::handle(const Command &c) {
  const int count = static_cast<int>(displaySizes_.size());
  switch (c.kind) {
    case Command::Login:
      if (state_ != State::WaitingPassword) return;
      if (c.text == behaviour_.password) {
        acceptedPassword_ = c.text;
        // Empty text stands for a password that was typed but is not to be remembered;
        // beginConnection() passes nullopt instead, when no password had to be typed.
        afterPassword(c.flag ? c.text : std::string());
      } else {
        // The state stays WaitingPassword, so the next Login is tried as well.
        postEvent(msgbox("re-input-password", "Wrong Password", "Wrong Password"));
      }
      return;
    case Command::TwoFactor:
      if (state_ != State::WaitingCode) return;
      if (c.text == behaviour_.twoFactor) {
        codeAccepted_ = true;
        connected(std::nullopt);
      } else {
        postEvent(msgbox("input-2fa", "2FA", "Wrong 2FA Code"));
      }
      return;
    case Command::Screenshot: {
      // Left empty when the picture was taken; otherwise it carries the reason. The picture is
      // stored right away even if the answer is delayed.
      std::string msg;
      if (state_ != State::Connected || !sendsFrames()) {
        msg = "The session is not showing a screen";
      } else {
        // A display that is not shown, or a negative index, falls back to the lowest shown one.
        const int d = c.a >= 0 && shown_.count(c.a) ? c.a : *shown_.begin();
        // framesMutex_ is taken before auditMutex_ here; code that needs both must keep that
        // order.
        std::lock_guard<std::mutex> frameLock(framesMutex_);
        const Frames &f = frames_[d];
        // The size is 0 before the first picture, after a failed allocation, and between a privacy
        // change and the repaint that follows it.
        if (f.pixels.empty() || f.width <= 0 || f.height <= 0) {
          msg = "No frame to take yet";
        } else {
          std::lock_guard<std::mutex> lock(auditMutex_);
          // A copy, so later frames do not change it. It replaces an earlier screenshot that was
          // not fetched.
          screenshot_.assign(f.pixels.begin(), f.pixels.begin() + static_cast<size_t>(f.width) * f.height * 4);
          screenshotWidth_ = f.width;
          screenshotHeight_ = f.height;
        }
      }
      // The peer answers after its delay, or never.
      if (behaviour_.screenshotDelayMs == 0)
        postEvent({{"name", "screenshot"}, {"msg", msg}});
      else if (behaviour_.screenshotDelayMs > 0)
        screenshotsDue_.push_back({Clock::now() + std::chrono::milliseconds(behaviour_.screenshotDelayMs), msg});
      return;
    }
    case Command::Elevate:
      if (state_ != State::Connected) return;
      if (behaviour_.platform == "Windows")
        postEvent({{"name", "portable_service_running"}, {"running", "true"}});
      else
        postEvent(msgbox("elevation-error", "Elevation Error", "No permission"));
      return;
    case Command::Reconnect:
      // Set before connecting, because connected() reports the relay choice in connection_ready. A
      // reconnect is accepted in every state.
      forceRelay_ = c.flag;
      beginConnection();
      return;
    case Command::Drop:
      // An ended or idle session has no connection to lose. After a drop, frames stop because the
      // state is no longer Connected, and Reconnect is the way back.
      if (state_ == State::Ended || state_ == State::Idle) return;
      state_ = State::Ended;
      postEvent(msgbox("error", "Connection Error", c.text.empty() ? "Connection reset by peer" : c.text, true));
      return;
    case Command::Pause:
      paused_ = true;
      return;
    case Command::Resume:
      paused_ = false;
      return;
    case Command::Resolution:
      // The new size is stored even while not connected. produceOne() notices that the frame no
      // longer matches and repaints it from the background up.
      if (c.a < 0 || c.a >= count || !validSize(c.b, c.c)) return;
      // The display keeps its native size, so the program can offer to go back to it.
      displaySizes_[c.a].width = c.b;
      displaySizes_[c.a].height = c.c;
      if (state_ != State::Connected) return;
      if (shown_.count(c.a)) sendSwitchDisplay(c.a);
      // The full list follows even if this display is not shown, since a new width also moves the
      // displays to its right.
      sendSyncPeerInfo();
      return;
    case Command::AddDisplay:
      if (!validSize(c.a, c.b)) return;
      // Added at the end, so existing indexes keep their meaning. The new display is not shown
      // until a Switch names it.
      displaySizes_.push_back({c.a, c.b, c.a, c.b, false});
      if (state_ == State::Connected) sendSyncPeerInfo();
      return;
    case Command::Switch: {
      // The set drops duplicates and sorts. With displays 0 and 1 present, a request for {1, 1, 7}
      // becomes {1}; a request with no valid index leaves the shown displays as they are.
      std::set<int> wanted;
      for (int d : c.list)
        if (d >= 0 && d < count) wanted.insert(d);
      if (wanted.empty() || !sendsFrames()) return;
      const auto now = Clock::now();
      {
        std::lock_guard<std::mutex> lock(framesMutex_);
        // A newly shown display gets a picture at once, while one that stays shown keeps its pace.
        for (int d : wanted)
          if (!shown_.count(d)) frames_[d].nextAt = now;
      }
      shown_ = wanted;
      // Announced just when a single display remains; with several there is no one current display
      // to name.
      if (state_ == State::Connected && wanted.size() == 1) sendSwitchDisplay(*wanted.begin());
      return;
    }
    case Command::Refresh: {
      std::lock_guard<std::mutex> lock(framesMutex_);
      // Looked up with find() so that an unknown index does not create an entry in the map.
      if (auto it = frames_.find(c.a); it != frames_.end()) {
        // A refreshed display restarts its stream: the next texture frame is announced again.
        it->second.nextAt = Clock::now();
        it->second.textureAnnounced = false;
      }
      return;
    }
    case Command::Resend:
      if (state_ != State::Connected) return;
      for (int d : shown_)
        if (c.a < 0 || c.a == d) sendSwitchDisplay(d);
      sendCursor();
      return;
    case Command::Cursor:
      postEvent({{"name", "cursor_data"},
                 {"id", c.text},
                 {"hotx", std::to_string(c.list.size() > 0 ? c.list[0] : 0)},
                 {"hoty", std::to_string(c.list.size() > 1 ? c.list[1] : 0)},
                 {"width", std::to_string(c.a)},
                 {"height", std::to_string(c.b)},
                 {"colors", generatedCursorColors(c.a, c.b).dump()}});
      postEvent({{"name", "cursor_id"}, {"id", c.text}});
      return;
    case Command::Privacy: {
      privacy_ = c.flag;
      // Repainted from scratch at the next frame: grey while privacy mode is on.
      std::lock_guard<std::mutex> lock(framesMutex_);
      // Width 0 does not match the display's size, which makes produceOne() rebuild the background
      // in the new colours.
      for (auto &[d, f] : frames_) f.width = 0;
      return;
    }
    case Command::Virtual:
      plugVirtualDisplay(c.a, c.flag);
      return;
    case Command::PeerMouse:
      {
        // Stored as well as posted, so that inputState() reports the position the peer moved to.
        // The block ends the lock before the event goes out.
        std::lock_guard<std::mutex> lock(inputMutex_);
        input_.x = c.a;
        input_.y = c.b;
      }
      postEvent({{"name", "cursor_position"}, {"x", std::to_string(c.a)}, {"y", std::to_string(c.b)}});
      return;
  }
}

// Makes the frames that are due and returns when the loop should come back: the earliest next time
// among the shown displays, at most the idle wait ahead.
Clock::time_point SimSession::produceFrames() {
  // 30 frames a second give 33333 microseconds. The clamp keeps a scripted 0 or negative rate from
  // dividing by zero or running backwards.
  const auto interval = std::chrono::microseconds(1000000 / std::clamp(behaviour_.fps, 1, 120));
  auto earliest = Clock::now() + kIdleWait;
  for (int d : shown_) {
    // shown_ can hold an index past the list, for instance after a virtual display was unplugged;
    // it is passed over.
    if (d >= static_cast<int>(displaySizes_.size())) continue;
    bool ready;
    Clock::time_point nextAt;
    {
      std::lock_guard<std::mutex> lock(framesMutex_);
      Frames &f = frames_[d];
      ready = !f.pending;
      nextAt = f.nextAt;
    }
    if (!ready) continue;  // the application still holds this display's frame
    const auto now = Clock::now();
    if (now >= nextAt) {
      // Called without framesMutex_, because produceOne() locks it itself and painting a large
      // picture under it would hold up the readers.
      produceOne(d);
      // Counting from the planned time keeps an even pace: due at 100 ms and made at 102 ms, the
      // next frame at 30 a second is due at about 133 ms. After a long pause the planned time is
      // far in the past, and taking now instead avoids a burst of missed frames.
      nextAt = std::max(nextAt + interval, now);
      std::lock_guard<std::mutex> lock(framesMutex_);
      frames_[d].nextAt = nextAt;
    }
    earliest = std::min(earliest, nextAt);
  }
  return earliest;
}

// Paints the next picture of one display and hands it over. `base` holds the background with the
// banner, `pixels` the same with the moving bar or marker on top, so the old position can be
// restored from `base` without redrawing everything. The caller must have checked that the frame
// is not pending and that d is in range.
void SimSession::produceOne(int d) {
  const int width = displaySizes_[d].width, height = displaySizes_[d].height;
  Frames *f;
  {
    std::lock_guard<std::mutex> lock(framesMutex_);
    f = &frames_[d];  // map nodes stay put; only this thread writes the pixels of a frame not pending
  }
  // A white bar that moves across the display, 8 pixels a frame. The frame keeps its last
  // content, so only the bar's old and new columns are painted.
  const int barWidth = std::min(32, width);
  if (f->width != width || f->height != height) {
    try {
      if (setup_.kind == SessionKind::Camera)
        fillCameraBase(f->base, width, height, privacy_);
      else
        fillBase(f->base, width, height, d, privacy_);
      f->pixels = f->base;
    } catch (const std::bad_alloc &) {
      // No memory for this size: the display shows nothing until its size changes again.
      FrameBytes().swap(f->base);
      FrameBytes().swap(f->pixels);
      // The zero size also makes the next due frame try again, and a screenshot asked for until
      // then reports that there is no frame.
      f->width = f->height = 0;
      return;
    }
    f->width = width;
    f->height = height;
    // No old bar to wipe from a new background.
    f->barX = -1;
    // The new background has no banner yet; clearing the text makes the comparison below draw it.
    f->banner.clear();
  }
  // The banner is drawn into the background again only when its text changed.
  const std::string banner = bannerText(d, static_cast<int>(displaySizes_.size()), width, height);
  if (banner != f->banner) {
    // Drawn into `base` first and then copied, so that wiping the bar later brings back the new
    // text and not the old one. This has to come before the bar is painted, as the copy covers the
    // bar within the strip.
    drawBanner(f->base, width, height, banner);
    const BannerStrip strip = bannerStrip(width, height);
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    std::memcpy(f->pixels.data() + rowBytes * strip.top, f->base.data() + rowBytes * strip.top,
                rowBytes * static_cast<size_t>(strip.height));
    f->banner = banner;
  }
  if (setup_.kind == SessionKind::Camera) {
    // A camera shows a square marker that runs along the middle of the picture.
    const int side = std::min({32, width, height});
    const int top = (height - side) / 2;
    if (f->barX >= 0) paintRect(f->pixels, &f->base, width, f->barX, side, top, side);
    f->barX = static_cast<int>((f->count * 8) % static_cast<uint64_t>(std::max(1, width - side + 1)));
    paintRect(f->pixels, nullptr, width, f->barX, side, top, side);
  } else {
    // The old bar is wiped before the new one is painted: with 32 pixels of width and steps of 8
    // the two overlap, and the other order would cut into the new bar.
    if (f->barX >= 0) paintColumns(f->pixels, &f->base, width, height, f->barX, barWidth);
    // The modulus is the number of positions at which the bar fits. At width 1920 that is 1889:
    // frame 236 puts the bar at 1888, touching the right edge, and frame 237 at 1896 % 1889 = 7.
    // If the bar is as wide as the display, the modulus is 1 and it stands still.
    f->barX = static_cast<int>((f->count * 8) % static_cast<uint64_t>(std::max(1, width - barWidth + 1)));
    paintColumns(f->pixels, nullptr, width, height, f->barX, barWidth);
  }
  ++f->count;

  bool announce = false;
  bool wroteTexture = false;
  {
    // Held through the write, so registerTexture() cannot replace the texture halfway. The order
    // is textureMutex_ first, then framesMutex_, as in registerTexture().
    std::lock_guard<std::mutex> textureLock(textureMutex_);
    CorvanePixelbufferTexture *texture;
    {
      std::lock_guard<std::mutex> lock(framesMutex_);
      texture = f->texture;
      if (texture && !f->textureAnnounced) f->textureAnnounced = announce = true;
      if (!texture) {
        // The size is kept apart from width and height, which a privacy change or dropIdleFrames()
        // sets to 0 while the application may still be reading this frame.
        f->frameWidth = width;
        f->frameHeight = height;
        // Set before the item is posted, so that an application that reacts immediately finds the
        // frame ready. From here on the pixels must not change until release().
        f->pending = true;
      }
    }
    if (texture && texture->write) {
      // Runs without framesMutex_, so a slow write does not block the calls that ask for pending
      // frames. Rows follow each other without padding, hence the row length of width * 4.
      texture->write(texture->user, f->pixels.data(), width, height, width * 4);
      wroteTexture = true;
    }
  }
  if (wroteTexture) {
    // Posted after the write, so the texture already has a picture when the application hears of
    // it. Later frames into the same texture are not announced, unless a reconnect or a Refresh
    // resets the mark.
    if (announce) postItem(json::array({2, d, false}));
  } else {
    postItem(json::array({1, d}));
  }
}

// Facts appear in the banner in the order in which they were first set. A changed text keeps its
// place; an empty text removes the fact, and setting it again puts it at the end.
void SimSession::setBannerFact(const std::string &key, const std::string &text) {
  std::lock_guard<std::mutex> lock(bannerMutex_);
  auto it = std::find_if(bannerFacts_.begin(), bannerFacts_.end(), [&key](const auto &f) { return f.first == key; });
  if (text.empty()) {
    if (it != bannerFacts_.end()) bannerFacts_.erase(it);
  } else if (it != bannerFacts_.end()) {
    it->second = text;
  } else {
    bannerFacts_.emplace_back(key, text);
  }
}

// Gives a text such as "DISPLAY 1/2 1920X1080  REC". produceOne() compares it with the last one
// drawn, so any change in the facts shows up with the next frame.
std::string SimSession::bannerText(int display, int displayCount, int width, int height) {
  std::string text = (setup_.kind == SessionKind::Camera ? "CAMERA " : "DISPLAY ") + std::to_string(display + 1) + "/" + std::to_string(displayCount) + " " +
                     std::to_string(width) + "X" + std::to_string(height);
  {
    std::lock_guard<std::mutex> lock(bannerMutex_);
    for (const auto &[key, fact] : bannerFacts_) text += "  " + fact;
  }
  // What the program typed and pressed (never read under the banner's lock).
  for (const std::string &fact : inputFacts()) text += "  " + fact;
  return text;
}

bool SimSession::recording() {
  std::lock_guard<std::mutex> lock(bannerMutex_);
  return recording_;
}

void SimSession::setRecording(bool on) {
  {
    std::lock_guard<std::mutex> lock(bannerMutex_);
    recording_ = on;
  }
  // Called after the lock is released, because setBannerFact() takes bannerMutex_ itself and a
  // std::mutex cannot be locked twice by one thread.
  setBannerFact("rec", on ? "REC" : "");
}

// Returns 0 when no frame is waiting. A pending 1920 x 1080 frame is 8294400 bytes. The size
// belongs to the frame that was announced, even if the display has been resized since.
uint64_t SimSession::pendingSize(int display) {
  std::lock_guard<std::mutex> lock(framesMutex_);
  auto it = frames_.find(display);
  if (it == frames_.end() || !it->second.pending) return 0;
  return static_cast<uint64_t>(it->second.frameWidth) * it->second.frameHeight * 4;
}

// The pointer stays valid until release(): the producer passes over a pending frame, and
// dropIdleFrames() leaves its pixels alone. The caller must also keep the session object alive
// while reading.
const uint8_t *SimSession::pendingFrame(int display) {
  std::lock_guard<std::mutex> lock(framesMutex_);
  auto it = frames_.find(display);
  if (it == frames_.end() || !it->second.pending) return nullptr;
  return it->second.pixels.data();
}

void SimSession::release(int display) {
  {
    std::lock_guard<std::mutex> lock(framesMutex_);
    auto it = frames_.find(display);
    // A second release, or one for an unknown display, has no effect and does not wake the thread.
    if (it == frames_.end() || !it->second.pending) return;
    it->second.pending = false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex that the loop waits with, so the change cannot slip in between its check
    // and its sleep. The next frame then comes when due rather than after the idle wait.
    woken_ = true;
  }
  wake_.notify_all();
}

// Meant for a session whose thread has stopped, as close() calls it: the producer paints without
// framesMutex_ and would lose its buffers. Swapping with an empty buffer gives the memory back,
// which clear() would not.
void SimSession::dropIdleFrames() {
  std::lock_guard<std::mutex> lock(framesMutex_);
  for (auto &[d, f] : frames_) {
    FrameBytes().swap(f.base);
    if (!f.pending) FrameBytes().swap(f.pixels);
    f.width = f.height = 0;
  }
}

// SimSessions::released() calls this with its own mutex held, so it must not call back into
// SimSessions.
bool SimSession::hasPendingFrames() {
  std::lock_guard<std::mutex> lock(framesMutex_);
  for (const auto &[d, f] : frames_)
    if (f.pending) return true;
  return false;
}

void SimSession::registerTexture(int display, uint64_t handle) {
  {
    // Waits for a write in progress: once this returns, the old texture is not touched again.
    std::lock_guard<std::mutex> textureLock(textureMutex_);
    std::lock_guard<std::mutex> lock(framesMutex_);
    // Creates the entry if needed, so a texture can be registered before its display is first
    // shown. A handle of 0 removes the texture, and frames become pending ones again.
    Frames &f = frames_[display];
    f.texture = reinterpret_cast<CorvanePixelbufferTexture *>(static_cast<uintptr_t>(handle));
    f.textureAnnounced = false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Wakes the thread so that it looks for a due frame without waiting out its sleep.
    woken_ = true;
  }
  wake_.notify_all();
}

// keysDown holds a key once however often its down event repeats, while the repeats still appear
// as events. Input here also unlocks the simulated screen.
void SimSession::recordKey(const std::string &character, int usbHid, int lockModes, bool down) {
  std::lock_guard<std::mutex> lock(inputMutex_);
  input_.locked = false;
  auto &keys = input_.keysDown;
  auto it = std::find(keys.begin(), keys.end(), usbHid);
  if (down && it == keys.end()) keys.push_back(usbHid);
  if (!down && it != keys.end()) keys.erase(it);
  // The number keeps counting when old events fall out of the list, so a reader can tell from the
  // first one kept how many are gone.
  input_.keyEvents.push_back(json{{"seq", input_.keyEventCount++},
                                  {"character", character},
                                  {"usb_hid", usbHid},
                                  {"lock_modes", lockModes},
                                  {"down", down}});
  while (input_.keyEvents.size() > SimInput::kKept) input_.keyEvents.pop_front();
}

void SimSession::recordNamedKey(const json &args) {
  std::lock_guard<std::mutex> lock(inputMutex_);
  // Named keys share the list and the numbering with recordKey(), which keeps their common order.
  // They change neither the held keys nor the locked state.
  json e = args;
  e["seq"] = input_.keyEventCount++;
  input_.keyEvents.push_back(std::move(e));
  while (input_.keyEvents.size() > SimInput::kKept) input_.keyEvents.pop_front();
}

// The raw message is counted and kept even if it is not a JSON object; just the pointer and button
// state need a readable one.
void SimSession::recordMouse(const std::string &msg) {
  const json m = parseBoundedJson(msg);
  std::lock_guard<std::mutex> lock(inputMutex_);
  input_.locked = false;
  ++input_.mouseMessageCount;
  input_.mouseMessages.push_back(msg);
  while (input_.mouseMessages.size() > SimInput::kKept) input_.mouseMessages.pop_front();
  if (!m.is_object()) return;
  // Gives empty text for a missing key or a value that is not a string, so a position sent as a
  // JSON number is not taken.
  const auto text = [&m](const char *key) {
    auto it = m.find(key);
    return it != m.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const std::string type = text("type");
  const std::string button = text("buttons");
  // A set, so a repeated "down" holds the button once, and an "up" for a button that is not held
  // does nothing.
  if (type == "down" && !button.empty()) input_.buttonsDown.insert(button);
  if (type == "up") input_.buttonsDown.erase(button);
  const auto number = [&text](const char *key) -> std::optional<double> {
    const std::string s = text(key);
    char *end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    // The whole text must be one finite number: "12px", "" and "nan" give no value.
    if (s.empty() || !end || *end != 0 || !std::isfinite(v)) return std::nullopt;
    return v;
  };
  // Relative mode: its markers switch it, and its moves shift the pointer.
  if (m.contains("relative_mouse_mode")) input_.relativeMouseMode = text("relative_mouse_mode") == "1";
  if (type == "move_relative") {
    const auto dx = number("x"), dy = number("y");
    // Both parts must be readable or the pointer stays put. From (100, 50), a move of "3" and "-2"
    // leads to (103, 48).
    if (dx && dy) {
      input_.x += *dx;
      input_.y += *dy;
    }
    // Returns here so that the offsets are not taken for an absolute position below.
    return;
  }
  // Absolute positions: a pointer move ("" type) or a position-only message.
  if ((type.empty() || !m.contains("type")) && m.contains("x") && m.contains("y")) {
    char *end = nullptr;
    const std::string xs = text("x"), ys = text("y");
    const double x = std::strtod(xs.c_str(), &end);
    // The axes are taken separately, so a bad y does not lose a good x. The check for empty text
    // matters because strtod stops at its end and would otherwise give 0.
    if (end && *end == 0 && !xs.empty()) input_.x = x;
    const double y = std::strtod(ys.c_str(), &end);
    if (end && *end == 0 && !ys.empty()) input_.y = y;
  }
}

// Copies everything under one lock, so the parts belong to the same moment. The lists hold the
// latest entries, while the counts cover everything received.
json SimSession::inputState() {
  std::lock_guard<std::mutex> lock(inputMutex_);
  json buttons = json::array();
  for (const auto &b : input_.buttonsDown) buttons.push_back(b);
  json keys = json::array();
  for (const auto &k : input_.keyEvents) keys.push_back(k);
  json mouse = json::array();
  for (const auto &m : input_.mouseMessages) mouse.push_back(m);
  return json{{"keys_down", input_.keysDown},     {"buttons_down", buttons},
              {"x", input_.x},                    {"y", input_.y},
              {"key_events", keys},               {"mouse_messages", mouse},
              {"key_event_count", input_.keyEventCount}, {"mouse_message_count", input_.mouseMessageCount},
              {"relative_mouse_mode", input_.relativeMouseMode}, {"locked", input_.locked},
              {"ctrl_alt_del_count", input_.ctrlAltDelCount}, {"typed", input_.typed},
              {"typed_count", input_.typedCount}, {"os_password_count", input_.osPasswordCount},
              {"input_blocked", input_.inputBlocked}};
}

namespace {
// The first `n` characters of a UTF-8 text, control characters shown as blanks.
std::string firstChars(const std::string &text, size_t n) {
  std::string out;
  size_t chars = 0;
  for (size_t i = 0; i < text.size() && chars < n;) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte tells the length: 0x41 gives 1, 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives 4. A
    // stray continuation byte counts as one character; the bytes after a lead byte are not
    // checked.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off at the end of the text is left out.
    if (i + len > text.size()) break;
    if (len == 1 && (c < 0x20 || c == 0x7F))
      out += ' ';
    else
      out.append(text, i, len);
    i += len;
    ++chars;
  }
  return out;
}
}  // namespace

// Stays set until typed text, an OS password, a mouse message or a key through recordKey() clears
// it.
void SimSession::lockScreen() {
  std::lock_guard<std::mutex> lock(inputMutex_);
  input_.locked = true;
}

void SimSession::ctrlAltDel() {
  std::lock_guard<std::mutex> lock(inputMutex_);
  ++input_.ctrlAltDelCount;
  // inputFacts() shows the key combination for two seconds from this time.
  input_.ctrlAltDelAt = Clock::now();
}

void SimSession::inputString(const std::string &text) {
  std::lock_guard<std::mutex> lock(inputMutex_);
  input_.locked = false;
  // Each new text replaces the one before, and no more than 40 characters are kept, so that the
  // banner stays short.
  input_.typed = firstChars(text, 40);
  ++input_.typedCount;
}

// Takes no password: the call is merely counted, and the banner then says that one was typed.
void SimSession::inputOsPassword() {
  std::lock_guard<std::mutex> lock(inputMutex_);
  input_.locked = false;
  ++input_.osPasswordCount;
}

void SimSession::setInputBlocked(bool blocked) {
  std::lock_guard<std::mutex> lock(inputMutex_);
  input_.inputBlocked = blocked;
}

// Returns copies in the order in which the banner shows them. bannerText() calls this for each
// frame, so a timed fact disappears with the first frame after its time.
std::vector<std::string> SimSession::inputFacts() {
  std::vector<std::string> facts;
  std::lock_guard<std::mutex> lock(inputMutex_);
  if (input_.inputBlocked) facts.push_back("INPUT BLOCKED");
  if (input_.locked) facts.push_back("LOCKED");
  // The count is checked first because the time means nothing before the first Ctrl+Alt+Del.
  if (input_.ctrlAltDelCount && Clock::now() - input_.ctrlAltDelAt < std::chrono::seconds(2))
    facts.push_back("CTRL+ALT+DEL");
  if (input_.osPasswordCount) facts.push_back("OS password typed");
  if (keyboardMode_) facts.push_back("kbd " + *keyboardMode_);
  if (!input_.typed.empty()) facts.push_back("typed: " + input_.typed);
  return facts;
}

// The settings from here on share inputMutex_ with the input record. An optional stays empty until
// the application sets a value, and the getter's handler then answers null.
std::optional<std::string> SimSession::keyboardMode() {
  std::lock_guard<std::mutex> lock(inputMutex_);
  return keyboardMode_;
}
void SimSession::setKeyboardMode(const std::string &mode) {
  std::lock_guard<std::mutex> lock(inputMutex_);
  keyboardMode_ = mode;
}
std::optional<int> SimSession::trackpadSpeed() {
  std::lock_guard<std::mutex> lock(inputMutex_);
  return trackpadSpeed_;
}
void SimSession::setTrackpadSpeed(int speed) {
  std::lock_guard<std::mutex> lock(inputMutex_);
  trackpadSpeed_ = speed;
}
int SimSession::edgeScrollEdgeThickness() {
  std::lock_guard<std::mutex> lock(inputMutex_);
  return edgeScrollEdgeThickness_;
}
void SimSession::setEdgeScrollEdgeThickness(int pixels) {
  std::lock_guard<std::mutex> lock(inputMutex_);
  edgeScrollEdgeThickness_ = pixels;
}
std::optional<std::string> SimSession::reverseMouseWheel() {
  std::lock_guard<std::mutex> lock(inputMutex_);
  return reverseMouseWheel_;
}
void SimSession::setReverseMouseWheel(const std::string &value) {
  std::lock_guard<std::mutex> lock(inputMutex_);
  reverseMouseWheel_ = value;
}

json SimSession::describe() {
  // Indexed by the value of State, so the order must match that enum, and a new state needs a name
  // here.
  static const char *names[] = {"idle", "connecting", "waiting_password", "connected", "ended", "waiting_code"};
  // The displays whose frame the application was told about and has not released yet.
  json held = json::array();
  {
    std::lock_guard<std::mutex> lock(framesMutex_);
    for (const auto &[d, f] : frames_)
      if (f.pending) held.push_back(d);
  }
  // Taken after framesMutex_ is released, so the two are not held together.
  std::lock_guard<std::mutex> lock(mutex_);
  json out{{"session_id", setup_.sessionId},
           {"peer", setup_.peerId},
           {"kind", static_cast<int>(setup_.kind)},
           {"state", names[static_cast<int>(publicState_)]},
           {"held_frames", held}};
  if (setup_.kind == SessionKind::Terminal) out["admin"] = setup_.terminalAdmin;
  return out;
}

// A list scripted for the peer is sent as it is, without adding the current size; otherwise the
// built-in choice is used.
json SimSession::resolutionsJson(int width, int height) const {
  if (behaviour_.resolutions.empty()) return resolutionsFor(width, height);
  json out = json::array();
  for (auto [w, h] : behaviour_.resolutions) out.push_back({{"width", w}, {"height", h}});
  return json{{"resolutions", out}};
}

std::optional<std::string> SimSession::setting(const std::string &key) {
  std::lock_guard<std::mutex> lock(inputMutex_);
  auto it = settings_.find(key);
  return it == settings_.end() ? std::nullopt : std::optional(it->second);
}

void SimSession::setSetting(const std::string &key, const std::string &value) {
  std::lock_guard<std::mutex> lock(inputMutex_);
  settings_[key] = value;
}

void SimSession::setPrivacy(bool on) { push(Command::make(Command::Privacy, "", on)); }

void SimSession::toggleVirtualDisplay(int index, bool on) { push(Command::make(Command::Virtual, "", on, index)); }

namespace {
constexpr int kMaxVirtualDisplays = 4;
}

// The peer's virtual displays follow the driver named in its platform additions: numbered ones
// (1 to 4) for the program's own driver, a count for the third-party one; -1 unplugs them all. A
// plugged display is 1920 x 1080 with no native size; the peer then reports itself again.
void SimSession::plugVirtualDisplay(int index, bool on) {
  // A reference, so the changes stay in this session's copy of the behaviour and go out with
  // sendPeerInfo() at the end.
  json &additions = behaviour_.platformAdditions;
  if (!additions.is_object()) return;
  const std::string driver = additions.value("idd_impl", json()).is_string() ? additions["idd_impl"].get<std::string>() : "";
  // Removes up to `count` virtual displays, searching from the end of the list. It stops early
  // when no virtual one is left or when a single display remains, so the peer keeps at least one.
  const auto removeVirtual = [this](size_t count) {
    for (size_t n = 0; n < count; ++n) {
      auto it = std::find_if(displaySizes_.rbegin(), displaySizes_.rend(), [](const SimDisplay &d) { return d.isVirtual; });
      if (it == displaySizes_.rend() || displaySizes_.size() <= 1) return;
      // base() of a reverse iterator points one past its element. In a list of one real and two
      // virtual displays, the first hit has base() at 3, so the index removed is 2.
      const int removed = static_cast<int>(std::distance(displaySizes_.begin(), it.base()) - 1);
      displaySizes_.erase(std::next(it).base());
      shown_.erase(removed);
    }
  };
  const auto plugIn = [this] { displaySizes_.push_back({1920, 1080, 0, 0, true}); };
  if (driver == "corvane_idd") {
    std::vector<int> plugged;
    if (additions.contains("corvane_virtual_displays") && additions["corvane_virtual_displays"].is_array())
      for (const auto &v : additions["corvane_virtual_displays"])
        if (v.is_number_integer()) plugged.push_back(v.get<int>());
    const auto has = std::find(plugged.begin(), plugged.end(), index);
    if (index == -1 && !on) {
      // Uses the number of plugged displays, so it has to run before the list is cleared.
      removeVirtual(plugged.size());
      plugged.clear();
    } else if (index >= 1 && index <= kMaxVirtualDisplays && on && has == plugged.end()) {
      plugged.push_back(index);
      plugIn();
    } else if (index >= 1 && index <= kMaxVirtualDisplays && !on && has != plugged.end()) {
      plugged.erase(has);
      removeVirtual(1);
    } else {
      // Plugging what is plugged, unplugging what is not, or an index out of range changes nothing
      // and sends nothing.
      return;
    }
    // Reported in ascending order whatever the order of plugging: 3 and then 1 gives [1, 3].
    std::sort(plugged.begin(), plugged.end());
    additions["corvane_virtual_displays"] = plugged;
  } else if (driver == "thirdparty_idd") {
    const json &n = additions.value("thirdparty_virtual_displays", json(0));
    int count = n.is_number_integer() ? n.get<int>() : 0;
    if (index == -1 && !on) {
      // A negative count from the peer's data would turn into a huge number as a size_t, hence the
      // lower limit of 0.
      removeVirtual(static_cast<size_t>(std::max(0, count)));
      count = 0;
    } else if (index == 0 && on && count < kMaxVirtualDisplays) {
      ++count;
      plugIn();
    } else if (index == 0 && !on && count > 0) {
      --count;
      removeVirtual(1);
    } else {
      return;
    }
    additions["thirdparty_virtual_displays"] = count;
  } else {
    return;
  }
  // If the one display shown was just unplugged, the first display takes its place, as other code
  // expects shown_ to have an entry.
  if (shown_.empty()) shown_.insert(0);
  if (state_ == State::Connected) sendPeerInfo();
}

// ---------------------------------------------------------------------------------------------
// SimSessions

// How long a closed session's last frame stays readable: an in-place read takes milliseconds.
constexpr std::chrono::milliseconds kClosedFrameGrace{1000};

// The object is not deleted, so a thread still running late in the exit does not meet a destroyed
// one. The static's initialiser runs once, which also registers the exit handler once.
SimSessions &SimSessions::instance() {
  static SimSessions *sessions = [] {
    auto *s = new SimSessions();  // lives until the process ends; its threads stop at exit
    std::atexit([] {
      // Set before the threads are stopped, so that neither they nor stop() post to the
      // application while the process is ending.
      exiting = true;
      SimSessions::instance().stopAll();
      SimFiles::instance().stopAll();
      SimTerminals::instance().stopAll();
    });
    return s;
  }();
  return *sessions;
}

namespace {
// A connection token as the rendezvous would hand out: 32 random hex digits.
std::string newConnToken() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device rd;
  std::string out;
  // The mask keeps four bits, one hex digit, per draw.
  for (int i = 0; i < 32; ++i) out += kHex[rd() & 15];
  return out;
}
}  // namespace

// Puts a new session under the id and replaces one that is already there. The session does nothing
// until start() is called. A token given in the setup is kept; otherwise one is made.
std::string SimSessions::add(const SessionSetup &setup) {
  if (setup.sessionId.empty()) return "Invalid session id";
  std::shared_ptr<SimSession> old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pruneClosing();
    auto &slot = open_[setup.sessionId];
    old = std::move(slot);
    SessionSetup made = setup;
    if (made.connToken.empty()) made.connToken = newConnToken();
    slot = std::make_shared<SimSession>(made);
  }
  // Stopped after the lock is released: stop() waits for the session thread, which may itself be
  // waiting for this mutex in behaviour().
  if (old) old->stop();
  return "";
}

// Adds a further session to a peer that already has an open one of the same kind under another id.
// "Connected" here means present in open_; the state of that session is not looked at.
std::string SimSessions::addExisting(const std::string &peerId, const std::string &sessionId,
                                     const std::vector<int> &displays, bool camera) {
  if (sessionId.empty()) return "Invalid session id";
  const SessionKind kind = camera ? SessionKind::Camera : SessionKind::Desktop;
  std::lock_guard<std::mutex> lock(mutex_);
  bool connected = false;
  for (const auto &[id, s] : open_)
    if (s->setup().peerId == peerId && s->setup().kind == kind && id != sessionId) connected = true;
  if (!connected) return "No connection to " + peerId;
  SessionSetup setup;
  setup.sessionId = sessionId;
  setup.peerId = peerId;
  setup.kind = kind;
  setup.displays = displays;
  setup.connToken = newConnToken();
  open_[sessionId] = std::make_shared<SimSession>(setup);
  return "";
}

void SimSessions::start(const std::string &sessionId, const std::string &peerId, int64_t port,
                        const std::vector<int> &displays) {
  std::shared_ptr<SimSession> s;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto &slot = open_[sessionId];
    // A session started without an add call (an older caller) is a remote-desktop session.
    if (!slot) {
      SessionSetup setup;
      setup.sessionId = sessionId;
      setup.peerId = peerId;
      slot = std::make_shared<SimSession>(setup);
    }
    s = slot;
  }
  // The port is registered before start() launches the thread, since that thread posts its first
  // events straight away.
  Core::instance().setSessionStream(sessionId, port);
  // Displays named in this call win; an empty list falls back to those of the setup.
  s->start(port, displays.empty() ? s->setup().displays : displays);
  SimFiles::instance().sessionStarted(sessionId, s->setup().peerId);
  // An RDP tunnel has a rule of its own; a tunnel session brings back the rules kept for the peer.
  if (s->setup().kind == SessionKind::PortForward && !s->setup().rdp)
    forwardsSessionStarted(sessionId, s->setup().peerId);
}

// Removes the session from open_ first, so find() no longer hands it out while the files,
// terminals and forwards are told. An unknown id is ignored.
void SimSessions::close(const std::string &sessionId) {
  std::shared_ptr<SimSession> s;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = open_.find(sessionId);
    if (it == open_.end()) return;
    s = it->second;
    open_.erase(it);
  }
  Core::instance().removeSessionStream(sessionId);
  SimFiles::instance().sessionClosed(sessionId);
  SimTerminals::instance().sessionClosed(sessionId, s->setup().peerId);
  forwardsSessionClosed(sessionId);
  // Runs without the mutex, as in add(). Once it returns, no new frame can become pending, which
  // makes the check below final.
  s->stop();
  std::lock_guard<std::mutex> lock(mutex_);
  pruneClosing();
  if (!s->hasPendingFrames()) return;
  // A frame may still be read in place by the application: keep that frame (only) for a while.
  s->dropIdleFrames();
  // Keeps the object, and so the pixels, alive until released() or the end of the grace time. The
  // list is also limited to eight entries, with the oldest leaving first.
  closing_.push_back({sessionId, s, std::chrono::steady_clock::now() + kClosedFrameGrace});
  while (closing_.size() > 8) closing_.pop_front();
}

// The caller must hold mutex_. No timer runs: an expired entry stays until one of the methods that
// call this comes along.
void SimSessions::pruneClosing() {
  const auto now = std::chrono::steady_clock::now();
  closing_.erase(std::remove_if(closing_.begin(), closing_.end(), [&](const Closing &c) { return c.until <= now; }),
                 closing_.end());
}

// Finds open sessions only. The shared pointer keeps the session object alive for the caller even
// if close() removes it meanwhile.
std::shared_ptr<SimSession> SimSessions::find(const std::string &sessionId) {
  std::lock_guard<std::mutex> lock(mutex_);
  pruneClosing();
  auto it = open_.find(sessionId);
  return it == open_.end() ? nullptr : it->second;
}

// Also finds a session that was closed a moment ago, so that its last frame can still be read and
// released. The search starts at the newest entry, in case the same id was closed more than once.
std::shared_ptr<SimSession> SimSessions::findForFrames(const std::string &sessionId) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (auto it = open_.find(sessionId); it != open_.end()) return it->second;
  pruneClosing();
  for (auto it = closing_.rbegin(); it != closing_.rend(); ++it)
    if (it->id == sessionId) return it->session;
  return nullptr;
}

// To be called after the session's release(): it lets a closed session go as soon as none of its
// frames is pending, without waiting for the grace time. Open sessions are not affected.
void SimSessions::released(const std::string &sessionId) {
  std::lock_guard<std::mutex> lock(mutex_);
  closing_.erase(std::remove_if(closing_.begin(), closing_.end(),
                                [&](const Closing &e) { return e.id == sessionId && !e.session->hasPendingFrames(); }),
                 closing_.end());
}

std::pair<size_t, size_t> SimSessions::liveCounts() {
  std::lock_guard<std::mutex> lock(mutex_);
  pruneClosing();
  return {open_.size(), closing_.size()};
}

uint64_t SimSessions::countOpen(const std::string &peerId, int kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t n = 0;
  for (const auto &[id, s] : open_)
    if (s->setup().peerId == peerId && static_cast<int>(s->setup().kind) == kind) ++n;
  return n;
}

json SimSessions::list() {
  std::vector<std::shared_ptr<SimSession>> all;
  {
    // Just the pointers are collected under the lock; describe() takes the locks of each session
    // afterwards.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto &[id, s] : open_) all.push_back(s);
  }
  json out = json::array();
  for (const auto &s : all) out.push_back(s->describe());
  return out;
}

std::vector<std::string> SimSessions::ids() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (const auto &[id, s] : open_) out.push_back(id);
  return out;
}

// A running session keeps its own copy until it connects again, but platform() and the keyboard
// mode check read this map directly and see the change at once.
void SimSessions::setBehaviour(const std::string &peerId, const PeerBehaviour &b) {
  std::lock_guard<std::mutex> lock(mutex_);
  behaviours_[peerId] = b;
}

// Looks for the peer's own entry, then for the one under "*", and finally gives the defaults. The
// result is a copy, so it stays usable after resetBehaviours().
PeerBehaviour SimSessions::behaviour(const std::string &peerId) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (auto it = behaviours_.find(peerId); it != behaviours_.end()) return it->second;
  if (auto it = behaviours_.find("*"); it != behaviours_.end()) return it->second;
  return PeerBehaviour{};
}

void SimSessions::resetBehaviours() {
  std::lock_guard<std::mutex> lock(mutex_);
  behaviours_.clear();
}

void SimSessions::stopAll() {
  // Copied first so that the stops run without the mutex, which the session threads may need in
  // order to finish.
  std::vector<std::shared_ptr<SimSession>> all;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto &[id, s] : open_) all.push_back(s);
    for (const auto &c : closing_) all.push_back(c.session);
  }
  for (const auto &s : all) s->stop();
}

// ---------------------------------------------------------------------------------------------
// Session input: what the simulated peer receives, and the input settings kept per session.

namespace {

// The session whose peer takes input: a camera session's peer takes none.
std::shared_ptr<SimSession> inputSession(const Call &c) {
  // With no session, or a camera one, the handlers below ignore what they would set, and most
  // getters answer null.
  auto s = SimSessions::instance().find(normalizeSessionId(c.text("sessionId").c_str()));
  return s && s->setup().kind != SessionKind::Camera ? s : nullptr;
}

// Gives 0 for a missing argument or one that is not an integer, so callers cannot tell that from a
// real 0.
int intArg(const Call &c, const char *name) {
  const json &v = c.arg(name);
  return v.is_number_integer() ? v.get<int>() : 0;
}

struct InputSource {
  std::mutex mutex;
  std::optional<std::string> value;  // "Input source 2" until the application sets one
};
// Made at first use and not destroyed, so handlers can still use it while the process is ending.
// osCursor() works the same way.
InputSource &inputSource() {
  static InputSource *source = new InputSource();
  return *source;
}

// clip and position are JSON null until the application first sets them; the counts tell repeated
// calls with equal arguments apart.
struct OsCursor {
  std::mutex mutex;
  json clip;      // the last main_clip_cursor arguments
  json position;  // the last main_set_cursor_position arguments
  uint64_t clipCount = 0, positionCount = 0;
};
OsCursor &osCursor() {
  static OsCursor *cursor = new OsCursor();
  return *cursor;
}

}  // namespace

json osCursorState() {
  OsCursor &o = osCursor();
  std::lock_guard<std::mutex> lock(o.mutex);
  return json{{"clip", o.clip}, {"position", o.position}, {"clip_count", o.clipCount}, {"position_count", o.positionCount}};
}

void resetInputSource() {
  InputSource &s = inputSource();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.value.reset();
}

// Registers the handlers for input and its settings. Each one finds its session anew by id, so a
// call for a closed session has no effect.
static HandlerFamily sessionInput([](Core &core) {
  core.setHandler(CV_OP_main_get_input_source, [](const Call &) {
    InputSource &s = inputSource();
    std::lock_guard<std::mutex> lock(s.mutex);
    return json(s.value.value_or("Input source 2"));
  });
  core.setHandler(CV_OP_main_set_input_source, [](const Call &c) {
    InputSource &s = inputSource();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.value = c.text("value");
    return json();
  });
  core.setHandler(CV_OP_session_handle_ui_key_event, [](const Call &c) {
    // A value that is not a boolean counts as a released key.
    const json &down = c.arg("downOrUp");
    if (auto s = inputSession(c))
      s->recordKey(c.text("character"), intArg(c, "usbHid"), intArg(c, "lockModes"), down.is_boolean() && down.get<bool>());
    return json();
  });
  core.setHandler(CV_OP_session_input_key, [](const Call &c) {
    if (auto s = inputSession(c)) {
      json e = json::object();
      e["name"] = c.text("name");
      // Every event gets all six flags, with false for those missing or not boolean, so readers
      // need not check for them.
      for (const char *flag : {"down", "press", "alt", "ctrl", "shift", "command"}) {
        const json &v = c.arg(flag);
        e[flag] = v.is_boolean() && v.get<bool>();
      }
      s->recordNamedKey(e);
    }
    return json();
  });
  core.setHandler(CV_OP_session_send_mouse, [](const Call &c) {
    if (auto s = inputSession(c)) s->recordMouse(c.text("msg"));
    return json();
  });
  core.setHandler(CV_OP_session_get_keyboard_mode, [](const Call &c) {
    auto s = inputSession(c);
    auto mode = s ? s->keyboardMode() : std::nullopt;
    return mode ? json(*mode) : json();
  });
  core.setHandler(CV_OP_session_set_keyboard_mode, [](const Call &c) {
    if (auto s = inputSession(c)) s->setKeyboardMode(c.text("value"));
    return json();
  });
  core.setHandler(CV_OP_session_is_keyboard_mode_supported, [](const Call &c) {
    auto s = inputSession(c);
    if (!s) return json(false);
    // Read from the current behaviour of the peer, not from the session's copy. Without an input
    // session the answer is false rather than null.
    const auto modes = SimSessions::instance().behaviour(s->setup().peerId).keyboardModes;
    return json(std::find(modes.begin(), modes.end(), c.text("mode")) != modes.end());
  });
  core.setHandler(CV_OP_session_get_trackpad_speed, [](const Call &c) {
    auto s = inputSession(c);
    auto speed = s ? s->trackpadSpeed() : std::nullopt;
    return speed ? json(*speed) : json();
  });
  core.setHandler(CV_OP_session_set_trackpad_speed, [](const Call &c) {
    if (auto s = inputSession(c)) s->setTrackpadSpeed(intArg(c, "value"));
    return json();
  });
  core.setHandler(CV_OP_session_get_edge_scroll_edge_thickness, [](const Call &c) {
    auto s = inputSession(c);
    return s ? json(s->edgeScrollEdgeThickness()) : json();
  });
  core.setHandler(CV_OP_session_set_edge_scroll_edge_thickness, [](const Call &c) {
    if (auto s = inputSession(c)) s->setEdgeScrollEdgeThickness(intArg(c, "value"));
    return json();
  });
  // The operating system's cursor: the stand-in confines and moves nothing, but answers that it
  // did and keeps what it was asked, for the "os_cursor" control command.
  core.setHandler(CV_OP_main_clip_cursor, [](const Call &c) {
    const json &enable = c.arg("enable");
    OsCursor &o = osCursor();
    std::lock_guard<std::mutex> lock(o.mutex);
    o.clip = json{{"left", intArg(c, "left")},
                  {"top", intArg(c, "top")},
                  {"right", intArg(c, "right")},
                  {"bottom", intArg(c, "bottom")},
                  {"enable", enable.is_boolean() && enable.get<bool>()}};
    // Counts calls that release the cursor too, as they arrive here with enable set to false.
    ++o.clipCount;
    return json(true);
  });
  core.setHandler(CV_OP_main_set_cursor_position, [](const Call &c) {
    OsCursor &o = osCursor();
    std::lock_guard<std::mutex> lock(o.mutex);
    o.position = json{{"x", intArg(c, "x")}, {"y", intArg(c, "y")}};
    ++o.positionCount;
    return json(true);
  });
  core.setHandler(CV_OP_session_lock_screen, [](const Call &c) {
    if (auto s = inputSession(c)) s->lockScreen();
    return json();
  });
  core.setHandler(CV_OP_session_ctrl_alt_del, [](const Call &c) {
    if (auto s = inputSession(c)) s->ctrlAltDel();
    return json();
  });
  core.setHandler(CV_OP_session_input_string, [](const Call &c) {
    if (auto s = inputSession(c)) s->inputString(c.text("value"));
    return json();
  });
  core.setHandler(CV_OP_session_input_os_password, [](const Call &c) {
    if (auto s = inputSession(c)) s->inputOsPassword();
    return json();
  });
  core.setHandler(CV_OP_session_get_reverse_mouse_wheel_sync, [](const Call &c) {
    auto s = inputSession(c);
    auto value = s ? s->reverseMouseWheel() : std::nullopt;
    return value ? json(*value) : json();
  });
  core.setHandler(CV_OP_session_set_reverse_mouse_wheel, [](const Call &c) {
    if (auto s = inputSession(c)) s->setReverseMouseWheel(c.text("value"));
    return json();
  });
});

}  // namespace cvcore
