// One remote terminal of a terminal session: it owns the emulator that shows the peer's output,
// talks to the core through the session's four terminal operations (open, input, resize, close),
// and takes the core's `terminal_response` answers for its terminal id. Output that arrives before
// the view has a size is held (the newest 8192 characters); keys typed before the terminal opened
// are held and sent in order once it has.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

#include "models/corvane_terminal.h"
#include "terminal/terminal_controller.h"

class FFI;

class TerminalModel : public QObject {
  Q_OBJECT
 public:
  static constexpr int kMaxBufferedOutput = 8192;  // characters held before the view has a size
  static constexpr int kMaxRestoredSessions = 32;  // persistent terminals taken from one answer

  TerminalModel(const std::shared_ptr<FFI> &parent, int terminalId);
  ~TerminalModel() override;

  QString peerId;
  std::weak_ptr<FFI> parent;
  const int terminalId;

  CorvaneTerminal *terminal() const { return terminal_.get(); }
  cv::TerminalController *terminalController() const { return terminalController_.get(); }
  bool opened() const { return opened_; }
  bool disposed() const { return disposed_; }
  bool viewReady() const { return viewReady_; }
  // What is held: texts typed before the terminal opened, output chunks before the view had a size.
  const std::vector<QString> &pendingInput() const { return pendingInput_; }
  const std::deque<QString> &outputChunks() const { return outputChunks_; }
  int bufferedOutputLength() const { return bufferedOutputLength_; }

  // Set by the terminal page.
  std::function<void(int cols, int rows, int cellWidth, int cellHeight)> onTerminalResized;
  std::function<void()> onTerminalClosed;
  std::function<void(const QString &)> onClipboardWriteBlocked;
  std::function<void(const QString &)> onClipboardWriteSucceeded;

  // How long open and close wait for the core; tests shorten them.
  std::chrono::milliseconds openTimeout{5000};
  std::chrono::milliseconds closeTimeout{3000};
  // Runs a callback once the next frame was drawn; by default on the next turn of the event loop.
  std::function<void(std::function<void()>)> scheduleFrameCallback;

  QCoro::Task<> openTerminal(bool force = false);
  QCoro::Task<> closeTerminal();
  // The session reported its peer (a connection or a reconnection): its dialogs go, and the
  // terminal opens (again, when it was open).
  QCoro::Task<> onReady();
  void handleTerminalResponse(const nlohmann::json &event);
  void dispose();

  // Tolerant readers of an answer's values: 0 (or false) when missing or of another type.
  static int getTerminalIdFromEvt(const nlohmann::json &event);
  static int getExitCodeFromEvt(const nlohmann::json &event);
  static bool getSuccessFromEvt(const nlohmann::json &event);

 signals:
  void changed();

 private:
  void handleInput(const QString &text);
  void sendInputPayload(const QString &text);
  QCoro::Task<> sendNow(QString text);
  QCoro::Task<> processBufferedInput();
  void writeToTerminal(const QString &text, bool suppressTerminalOutput = false);
  void writeChunk(const QString &text, bool suppressTerminalOutput);
  void writeBytesChunk(const QByteArray &bytes, bool suppressTerminalOutput);
  void scheduleMarkViewReady();
  void flushBufferedOutput();
  void onResize(int cols, int rows, int cellWidth, int cellHeight);
  QCoro::Task<> resizeRemote(int cols, int rows);
  TerminalClipboardWritePermission clipboardPermission() const;
  void restoreSessions(const nlohmann::json &ids);

  std::unique_ptr<CorvaneTerminal> terminal_;
  std::unique_ptr<cv::TerminalController> terminalController_;
  bool opened_ = false;
  bool disposed_ = false;
  std::vector<QString> pendingInput_;
  bool sendingBuffered_ = false;
  std::deque<QString> outputChunks_;
  std::deque<bool> outputFlags_;
  int bufferedOutputLength_ = 0;
  bool viewReady_ = false;
  bool viewReadyScheduled_ = false;
  bool suppressingTerminalOutput_ = false;
  bool suppressNextData_ = false;
};
