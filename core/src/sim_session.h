// The simulated peer behind every session of the stand-in core: it connects (or refuses, or asks
// for a password), reports itself and its displays, and sends a moving test pattern for each shown
// display from a thread of its own. Each RGBA frame waits in memory until the application
// releases it; a display with a registered pixel-buffer texture gets its frames written there.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "corvane_abi.h"
#include "page_allocator.h"

namespace cvcore {

// Session kinds, numbered as the application numbers its connection kinds.
enum class SessionKind : int { Desktop = 0, FileTransfer = 1, PortForward = 2, Terminal = 3, Camera = 4 };

// How the simulated peer of one peer id behaves when a session connects.
struct PeerBehaviour {
  bool quiet = false;                 // sends nothing at all: tests that post every event themselves
  std::optional<std::string> refuse;  // refuse the connection with this text
  std::optional<std::string> terminalRefuse;  // refuse every terminal with this text
  std::string password;               // non-empty: the peer asks for it
  std::string twoFactor;              // non-empty: after the password the peer asks for this code
  bool trustedDevices = false;        // the peer accepts "Trust this device"
  std::vector<std::pair<int, int>> displays{{1920, 1080}, {1280, 1024}};
  std::vector<std::pair<int, int>> cameras{{1280, 720}};  // what a camera session shows instead
  std::string hostname = "sim-host";
  std::string username = "sim-user";
  std::string platform = "Linux";
  std::string version = "1.3.0";
  int fps = 30;
  std::vector<std::string> keyboardModes{"legacy", "map", "translate"};  // the modes it supports
  bool chatEcho = false;               // answers each chat text with "echo: " and the text
  std::string voiceAnswer = "accept";  // a voice-call request is: accept, refuse, none (no answer)
  bool sasEnabled = false;             // reports that it takes the secure attention sequence itself
  bool screenshotSupported = true;     // desktop and camera sessions can take screenshots
  int screenshotDelayMs = 300;         // answer to session_take_screenshot; -1: never answers
  nlohmann::json features = {{"privacy_mode", false}};          // peer_info "features"
  nlohmann::json platformAdditions = nlohmann::json::object();  // peer_info "platform_additions"
  // What session_alternative_codecs answers: an object, or a text given as it is.
  nlohmann::json codecs = {{"vp8", true}, {"av1", true}, {"h264", false}, {"h265", false}};
  // The resolutions the peer offers; empty: a few common ones and the display's own size.
  std::vector<std::pair<int, int>> resolutions;
  std::map<std::string, bool> permissions;  // overrides of the permissions granted (all on by default)
};

// One display of the simulated peer: its size now and its native size (0 x 0 for a virtual one).
struct SimDisplay {
  int width = 0, height = 0;
  int originalWidth = 0, originalHeight = 0;
  bool isVirtual = false;
};

// What the simulated peer has received of a session's input.
struct SimInput {
  static constexpr size_t kKept = 50;  // events of each kind kept for inspection
  std::vector<int> keysDown;           // usages, in the order they went down
  std::set<std::string> buttonsDown;
  double x = 0, y = 0;
  std::deque<nlohmann::json> keyEvents;
  std::deque<std::string> mouseMessages;
  uint64_t keyEventCount = 0;
  uint64_t mouseMessageCount = 0;
  bool relativeMouseMode = false;      // the last relative-mode marker said "1"
  bool locked = false;                 // session_lock_screen, until the next key or mouse input
  uint64_t ctrlAltDelCount = 0;
  std::chrono::steady_clock::time_point ctrlAltDelAt{};
  std::string typed;                   // the last session_input_string text, its first 40 characters
  uint64_t typedCount = 0;
  uint64_t osPasswordCount = 0;        // session_input_os_password calls (the password is not kept)
  bool inputBlocked = false;           // the controlling side blocked the peer's own user
};

struct SessionSetup {
  std::string sessionId;
  std::string peerId;
  SessionKind kind = SessionKind::Desktop;
  bool rdp = false;
  bool forceRelay = false;
  bool terminalAdmin = false;     // a terminal the window asked to run as administrator
  std::string password;           // given with the add call (never logged)
  std::vector<int> displays;      // the displays a window of a running connection shows
  std::string connToken;          // answered by session_get_conn_token; made when the session is added
};

// Frame memory: mapped from the system, so a closed session's frames never stay with the process.
using FrameBytes = std::vector<uint8_t, PageAllocator<uint8_t>>;

class SimSession {
 public:
  explicit SimSession(SessionSetup setup);
  ~SimSession();
  SimSession(const SimSession &) = delete;
  SimSession &operator=(const SimSession &) = delete;

  const SessionSetup &setup() const { return setup_; }

  // Attaches the stream (a later start moves the session to the new stream) and runs the peer.
  void start(int64_t port, const std::vector<int> &displays);
  // Stops the peer's thread and ends the stream; waits for the thread.
  void stop();
  bool stopped() const;

  // Commands, carried out on the peer's thread in the order given.
  void login(const std::string &password, bool remember);
  void sendTwoFactor(const std::string &code);
  // The peer takes a picture of the display (the frame being shown) and announces it.
  void takeScreenshot(int display);
  // "0:<path>" writes the picture there as PNG, "1" copies it (nothing here), "2" drops it.
  // The reply is an error text, empty on success.
  std::string handleScreenshot(const std::string &action);
  // A Windows peer starts its portable service; any other refuses with "No permission".
  void elevate();
  // Audit data of the connection: the GUID the application set, the last note sent, and the
  // connection's own id (a new one at each connection).
  std::string auditGuid();
  void setAuditGuid(const std::string &guid);
  std::string lastNote();
  void setLastNote(const std::string &note);
  std::string connSessionId();
  std::string platform();
  void reconnect(bool forceRelay);
  void drop(const std::string &text);
  void setPaused(bool paused);
  void changeResolution(int display, int width, int height);
  void addDisplay(int width, int height);
  void switchDisplays(const std::vector<int> &displays);
  void refresh(int display);
  void resendDisplayInit(int display);
  // The peer sends a generated cursor image of that id and size, then makes it current.
  void sendCursorImage(const std::string &id, int width, int height, int hotx, int hoty);
  // The peer's own user moves its pointer.
  void movePeerMouse(int x, int y);

  // Input from the application (any thread).
  void recordKey(const std::string &character, int usbHid, int lockModes, bool down);
  void recordNamedKey(const nlohmann::json &args);
  void recordMouse(const std::string &msg);
  nlohmann::json inputState();
  // Text input and system keys from the toolbar's Control menu.
  void lockScreen();
  void ctrlAltDel();
  void inputString(const std::string &text);
  void inputOsPassword();
  void setInputBlocked(bool blocked);
  // Short facts the peer's status line shows about its input ("LOCKED", "CTRL+ALT+DEL", the typed
  // text, "OS password typed", block input, view-only, the keyboard mode).
  std::vector<std::string> inputFacts();
  std::optional<std::string> keyboardMode();
  void setKeyboardMode(const std::string &mode);
  std::optional<int> trackpadSpeed();
  void setTrackpadSpeed(int speed);
  int edgeScrollEdgeThickness();
  void setEdgeScrollEdgeThickness(int pixels);
  std::optional<std::string> reverseMouseWheel();
  void setReverseMouseWheel(const std::string &value);

  // How the session is shown (view and scroll style, image quality, ...), kept per session.
  std::optional<std::string> setting(const std::string &key);
  void setSetting(const std::string &key, const std::string &value);
  // Privacy mode switched (the pattern greys while it is on); a virtual display plugged in or out.
  void setPrivacy(bool on);
  void toggleVirtualDisplay(int index, bool on);

  // Frame access (any thread).
  uint64_t pendingSize(int display);
  const uint8_t *pendingFrame(int display);
  void release(int display);
  bool hasPendingFrames();
  // A stopped session keeps only the frames the application may still read.
  void dropIdleFrames();
  void registerTexture(int display, uint64_t handle);

  nlohmann::json describe();  // session id, peer, kind, state, held_frames (displays), a terminal's "admin"

  // The status banner drawn into the pattern: after the display's number and size, one fact per
  // key in the order first set ("REC", "CALL ON", ...). An empty text removes the fact.
  void setBannerFact(const std::string &key, const std::string &text);
  std::string bannerText(int display, int displayCount, int width, int height);
  // The session's recording, as the peer reports it.
  bool recording();
  void setRecording(bool on);

 private:
  enum class State { Idle, Connecting, WaitingPassword, Connected, Ended, WaitingCode };
  struct Command {
    enum Kind {
      Login, Reconnect, Drop, Pause, Resume, Resolution, AddDisplay, Switch, Refresh, Resend, Cursor, PeerMouse,
      Privacy, Virtual, TwoFactor, Screenshot, Elevate
    } kind = Login;
    std::string text;
    bool flag = false;
    int a = 0, b = 0, c = 0;
    std::vector<int> list;
    static Command make(Kind kind, std::string text = {}, bool flag = false, int a = 0, int b = 0, int c = 0) {
      Command out;
      out.kind = kind;
      out.text = std::move(text);
      out.flag = flag;
      out.a = a;
      out.b = b;
      out.c = c;
      return out;
    }
  };
  struct Frames {
    int width = 0, height = 0;                 // the display's size now
    FrameBytes base;                           // background at that size
    FrameBytes pixels;                         // the frame being produced or waiting
    int frameWidth = 0, frameHeight = 0;       // size of `pixels`
    bool pending = false;                      // waiting for the application's release
    CorvanePixelbufferTexture *texture = nullptr;
    bool textureAnnounced = false;
    std::chrono::steady_clock::time_point nextAt{};
    uint64_t count = 0;
    int barX = -1;                             // where the bar is in `pixels`
    std::string banner;                        // the banner text drawn in `base` and `pixels`
  };

  void run();
  void push(Command c);
  void handle(const Command &c);
  void beginConnection();
  void connected(std::optional<std::string> rememberPassword);
  void sendPeerInfo();
  void sendCursor();
  void sendSwitchDisplay(int display);
  void sendSyncPeerInfo();
  std::chrono::steady_clock::time_point produceFrames();
  void produceOne(int display);
  nlohmann::json displaysJson() const;
  bool postEvent(const nlohmann::json &event);
  bool postItem(const nlohmann::json &item);
  bool sendsFrames() const;

  const SessionSetup setup_;
  PeerBehaviour behaviour_;          // snapshot taken when a connection begins (peer thread)
  std::vector<SimDisplay> displaySizes_;  // peer thread
  std::set<int> shown_;              // peer thread
  State state_ = State::Idle;        // peer thread (read under mutex_ for describe)
  bool paused_ = false;              // peer thread
  bool forceRelay_ = false;          // peer thread
  int connection_ = 0;               // peer thread
  std::string acceptedPassword_;     // peer thread: what this session logged in with, for reconnects
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> screenshotsDue_;  // peer thread: answers due
  bool codeAccepted_ = false;        // peer thread: the two-factor code was given
  std::chrono::steady_clock::time_point nextQualityAt_{};  // peer thread
  void sendQualityStatus();
  void afterPassword(std::optional<std::string> rememberPassword);

  std::mutex auditMutex_;            // the audit data and the screenshot
  std::string auditGuid_, lastNote_, connSessionId_;
  std::vector<uint8_t> screenshot_;  // RGBA
  int screenshotWidth_ = 0, screenshotHeight_ = 0;

  mutable std::mutex mutex_;         // commands, port, stop flag, state copy
  std::condition_variable wake_;
  std::deque<Command> commands_;
  bool stop_ = false;
  bool woken_ = false;
  int64_t port_ = 0;
  std::vector<int> startDisplays_;
  State publicState_ = State::Idle;
  std::thread thread_;

  std::mutex framesMutex_;           // frames_ bookkeeping, shared with the application's threads
  std::map<int, Frames> frames_;
  std::mutex textureMutex_;          // held while a texture is written or replaced

  std::mutex inputMutex_;            // the input record and the session's input settings
  SimInput input_;
  std::optional<std::string> keyboardMode_;
  std::optional<int> trackpadSpeed_;
  int edgeScrollEdgeThickness_ = 100;
  std::optional<std::string> reverseMouseWheel_;
  std::map<std::string, std::string> settings_;  // under inputMutex_
  std::atomic<bool> privacy_{false};             // read by the peer thread when it paints
  void plugVirtualDisplay(int index, bool on);   // peer thread
  nlohmann::json resolutionsJson(int width, int height) const;

  std::mutex bannerMutex_;           // the banner's facts and the recording flag
  std::vector<std::pair<std::string, std::string>> bannerFacts_;
  bool recording_ = false;
};

// Every session of the stand-in, by session id.
class SimSessions {
 public:
  static SimSessions &instance();

  // Returns the empty text or the error.
  std::string add(const SessionSetup &setup);
  std::string addExisting(const std::string &peerId, const std::string &sessionId, const std::vector<int> &displays,
                          bool camera);
  void start(const std::string &sessionId, const std::string &peerId, int64_t port, const std::vector<int> &displays);
  void close(const std::string &sessionId);
  std::shared_ptr<SimSession> find(const std::string &sessionId);
  // Also finds a closed session that still has a frame out with the application.
  std::shared_ptr<SimSession> findForFrames(const std::string &sessionId);
  void released(const std::string &sessionId);
  uint64_t countOpen(const std::string &peerId, int kind);
  // Sessions still open, and closed sessions whose last frame is still held for the application.
  std::pair<size_t, size_t> liveCounts();
  nlohmann::json list();
  std::vector<std::string> ids();

  void setBehaviour(const std::string &peerId, const PeerBehaviour &b);  // "*" = every peer
  PeerBehaviour behaviour(const std::string &peerId);
  void resetBehaviours();
  void stopAll();

 private:
  SimSessions() = default;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<SimSession>> open_;
  // Closed sessions whose frame was still out with the application, until it releases the frame or
  // the grace period ends (an application that closed the session may never release it).
  struct Closing {
    std::string id;
    std::shared_ptr<SimSession> session;
    std::chrono::steady_clock::time_point until;
  };
  std::deque<Closing> closing_;
  void pruneClosing();  // mutex_ held
  std::map<std::string, PeerBehaviour> behaviours_;
};

std::string normalizeSessionId(const char *text);
// Puts what a session's video looks like on the peer's status line: the privacy-mode key in force,
// the image quality and the codec preference.
void refreshVideoBanner(SimSession &session);
// The local printer names main_get_printer_names answers; reset gives the two default ones, no
// driver support, no virtual printer and a failing installation again.
void setSimPrinters(std::vector<std::string> names);
// Each given fact replaces the one in force: the driver is supported, the virtual printer is
// installed, how the next installation ends ("ok", or the failure text it reports).
void setSimPrinterDriver(std::optional<bool> driver, std::optional<bool> installed, std::optional<std::string> install);
void resetSimPrinters();
bool simPrinterDriverSupported();
bool simPrinterInstalled();
// Installs the virtual printer as configured: "" on success (it is installed from then on), else
// the failure text.
std::string simInstallPrinter();
// Forgets the input source the application set: "Input source 2" again.
void resetInputSource();
// What the application last asked of the operating system's cursor (main_clip_cursor and
// main_set_cursor_position) and how often.
nlohmann::json osCursorState();

}  // namespace cvcore
