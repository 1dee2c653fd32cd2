/*
 * Joins one terminal of a session to a local emulator: typed text and the emulator's replies go
 * out through the core, and the core's JSON answers come back as output to draw. Each direction
 * waits until it can be used: output stays in a bounded buffer until the view has a size, and
 * input stays in a queue until an "opened" answer arrives. The session is held weakly and
 * coroutines watch the model through a QPointer, because either can disappear during a wait. After
 * dispose the model opens nothing, sends no input and ignores answers.
 */
#include "models/terminal_model.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>
#include <stdexcept>

#include "models/ffi_model.h"
#include "models/native_model.h"
#include "models/session_ffi.h"
#include "models/session_prompts.h"
#include "utils/task_helpers.h"
#include "models/terminal_mouse.h"
#include "multi_window.h"
#include "window_env.h"

using nlohmann::json;

namespace {

void terminalLog(const QString &line) { cv::log(QStringLiteral("[TerminalModel] ") + line); }

// Strings come back without quotes, null as empty text, and other values as compact JSON. The
// replace handler keeps dump from throwing on invalid UTF-8, so logging a malformed event can't
// itself fail that way.
QString terminalJsonText(const json &v) {
  if (v.is_string()) return QString::fromStdString(v.get<std::string>());
  if (v.is_null()) return QString();
  return QString::fromStdString(v.dump(-1, ' ', false, json::error_handler_t::replace));
}

QString terminalJsonTypeName(const json &v) { return QString::fromLatin1(v.type_name()); }

// A call that did not complete in time.
struct TerminalCallTimeout : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// 1500 ms gives "1.5".
QString secondsText(std::chrono::milliseconds ms) { return QString::number(double(ms.count()) / 1000.0); }

// Waits for the call at most `limit`; throws its failure, or TerminalCallTimeout.
QCoro::Task<> terminalCallWithin(QFuture<void> call, std::chrono::milliseconds limit, QString what) {
  // Polls instead of awaiting the future, so a call that never finishes can't hold the coroutine
  // past the limit. A timeout only ends the wait; the call itself is not cancelled.
  QElapsedTimer clock;
  clock.start();
  while (!call.isFinished()) {
    const auto left = limit - std::chrono::milliseconds(clock.elapsed());
    if (left <= std::chrono::milliseconds(0))
      throw TerminalCallTimeout(
          QString(what + QStringLiteral(" timed out after ") + secondsText(limit) + QStringLiteral(" seconds")).toStdString());
    // The last sleep is cut to the time left: with 3 ms remaining it asks for 3 ms, not 5.
    if (!co_await cv::sleepFor(std::min(left, std::chrono::milliseconds(5))))
      throw std::runtime_error("cancelled");
  }
  call.waitForFinished();  // rethrows the call's failure
}
}  // namespace

TerminalModel::TerminalModel(const std::shared_ptr<FFI> &session, int id) : parent(session), terminalId(id) {
  // The parent is held weakly, so the id is copied while the session is at hand.
  if (session) peerId = session->id;
  // The lambdas read the handlers when they are called, not now, so a window can set or clear them
  // after construction.
  terminal_ = std::make_unique<CorvaneTerminal>(
      [this] { return clipboardPermission(); },
      [this](const QString &text) {
        if (onClipboardWriteBlocked) onClipboardWriteBlocked(text);
      },
      [this](const QString &text) {
        if (onClipboardWriteSucceeded) onClipboardWriteSucceeded(text);
      });
  terminalController_ = std::make_unique<cv::TerminalController>();
  // The handler is given a raw pointer to the emulator, so the emulator must be built first.
  terminal_->mouseHandler = WheelButtonFixMouseHandler(terminal_.get());
  terminal_->onOutput = [this](const QString &text) {
    // Replies the emulator makes while replayed history is written were sent when it first ran.
    if (!suppressingTerminalOutput_) handleInput(text);
  };
  terminal_->onResize = [this](int cols, int rows, int w, int h) { onResize(cols, rows, w, h); };
}

// Covers owners that never called dispose; after an earlier call this one does nothing.
TerminalModel::~TerminalModel() { dispose(); }

// Works the answer out anew for each question, so a changed option or session permission counts at
// once. Whether a blocked-write handler is set is part of the decision too.
TerminalClipboardWritePermission TerminalModel::clipboardPermission() const {
  auto ffi = parent.lock();
  QString option;
  bool sessionAllowed = true;
  if (ffi) {
    option = PlatformFFI::of(ffi->context()).bind().mainGetLocalOption(QStringLiteral("allow-terminal-clipboard-write"));
    // A session with no "clipboard" entry among its permissions counts as allowed.
    sessionAllowed = ffi->ffiModel()->permissions().value(QStringLiteral("clipboard"), true);
  }
  return terminalClipboardWritePermission(option, static_cast<bool>(onClipboardWriteBlocked), sessionAllowed);
}

// ---- readers ----

namespace {
// Accepts an integer or its decimal text: 7 and "7" both give 7. A missing or unusable value is
// logged and gives 0, which callers can't tell from a real 0.
int tolerantInt(const json &event, const char *key) {
  const QString name = QString::fromLatin1(key);
  auto it = event.is_object() ? event.find(key) : event.end();
  if (!event.is_object() || it == event.end()) {
    terminalLog(QStringLiteral("Event does not contain ") + name);
    return 0;
  }
  if (it->is_number_integer()) {
    const int64_t v = it->get<int64_t>();
    // 3000000000 does not fit in 32 bits, so it falls through to the last log line and gives 0
    // instead of wrapping to a negative number.
    if (v >= INT32_MIN && v <= INT32_MAX) return static_cast<int>(v);
  }
  if (it->is_string()) {
    bool ok = false;
    const int v = QString::fromStdString(it->get<std::string>()).toInt(&ok, 10);
    if (ok) return v;
    terminalLog(QStringLiteral("Failed to parse ") + name + QStringLiteral(" as integer: ") + terminalJsonText(*it) +
                QStringLiteral(". Expected a numeric string."));
    return 0;
  }
  terminalLog(QStringLiteral("Unexpected ") + name + QStringLiteral(" type: ") + terminalJsonTypeName(*it) +
              QStringLiteral(", value: ") + terminalJsonText(*it) + QStringLiteral(". Expected int or String."));
  return 0;
}
}  // namespace

int TerminalModel::getTerminalIdFromEvt(const json &event) { return tolerantInt(event, "terminal_id"); }
int TerminalModel::getExitCodeFromEvt(const json &event) { return tolerantInt(event, "exit_code"); }

// Anything but a clear yes counts as failure. Text is compared without regard to case: "True"
// succeeds, while "1" does not.
bool TerminalModel::getSuccessFromEvt(const json &event) {
  auto it = event.is_object() ? event.find("success") : event.end();
  if (!event.is_object() || it == event.end()) {
    terminalLog(QStringLiteral("Event does not contain success"));
    return false;
  }
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_string()) return QString::fromStdString(it->get<std::string>()).toLower() == QStringLiteral("true");
  terminalLog(QStringLiteral("Unexpected success type: ") + terminalJsonTypeName(*it) + QStringLiteral(", value: ") +
              terminalJsonText(*it) + QStringLiteral(". Expected bool or String."));
  return false;
}

// ---- opening and closing ----

QCoro::Task<> TerminalModel::openTerminal(bool force) {
  // With force an opened terminal is requested again. opened_ is not set here: the call's return
  // only means that the request went out, and the "opened" answer decides.
  if (disposed_ || (opened_ && !force)) co_return;
  auto ffi = parent.lock();
  if (!ffi) co_return;
  int rows = terminal_->viewHeight(), cols = terminal_->viewWidth();
  // Before layout the view has no size, so the usual 80 by 24 is requested; a later resize
  // corrects it once the terminal is open.
  if (rows < 1) rows = 24;
  if (cols < 1) cols = 80;
  terminalLog(QStringLiteral("Opening terminal ") + QString::number(terminalId) + QStringLiteral(", sessionId: ") +
              ffi->sessionId.toString(QUuid::WithoutBraces) + QStringLiteral(", size: ") + QString::number(cols) +
              QStringLiteral("x") + QString::number(rows));
  // The model can be destroyed during the wait; the pointer then turns null and is checked before
  // members are touched.
  QPointer<TerminalModel> self(this);
  try {
    auto call = PlatformFFI::of(ffi->context()).bind().sessionOpenTerminal(ffi->sessionId, terminalId,
                                                                           static_cast<uint32_t>(rows),
                                                                           static_cast<uint32_t>(cols));
    // Gives up the strong reference before waiting, so a slow call does not keep the session
    // object alive.
    ffi.reset();
    co_await terminalCallWithin(call, openTimeout, QStringLiteral("sessionOpenTerminal"));
    terminalLog(QStringLiteral("sessionOpenTerminal called successfully"));
  } catch (const TerminalCallTimeout &e) {
    terminalLog(QStringLiteral("Error calling sessionOpenTerminal: ") + QString::fromUtf8(e.what()));
    // Only a timeout is shown on the screen; other failures go to the log alone.
    if (self && !self->disposed_) self->writeToTerminal(QStringLiteral("Failed to open terminal: Connection timeout\r\n"));
  } catch (const std::exception &e) {
    terminalLog(QStringLiteral("Error calling sessionOpenTerminal: ") + QString::fromUtf8(e.what()));
  }
}

// The terminal counts as closed afterwards even when the core call fails or times out, since
// errors are only logged. A terminal that is not open needs no call.
QCoro::Task<> TerminalModel::closeTerminal() {
  if (!opened_) co_return;
  QPointer<TerminalModel> self(this);
  auto ffi = parent.lock();
  try {
    // Thrown into the handler below so that a missing session still reaches the reset of opened_.
    if (!ffi) throw std::runtime_error("the session is gone");
    auto call = PlatformFFI::of(ffi->context()).bind().sessionCloseTerminal(ffi->sessionId, terminalId);
    ffi.reset();
    co_await terminalCallWithin(call, closeTimeout, QStringLiteral("sessionCloseTerminal"));
    terminalLog(QStringLiteral("sessionCloseTerminal called successfully"));
  } catch (const std::exception &e) {
    terminalLog(QStringLiteral("Error calling sessionCloseTerminal: ") + QString::fromUtf8(e.what()));
  }
  if (!self) co_return;
  opened_ = false;
  emit changed();
}

QCoro::Task<> TerminalModel::onReady() {
  if (auto ffi = parent.lock()) SessionPrompts::of(ffi->context()).dismissAll(PromptSession{ffi, ffi->sessionId});
  try {
    // Passing opened_ as force matters when the flag is already set: a plain open would return at
    // once without asking the core again.
    co_await openTerminal(opened_);
  } catch (const std::exception &e) {
    terminalLog(QStringLiteral("Error opening terminal: ") + QString::fromUtf8(e.what()));
  }
}

// ---- answers ----

void TerminalModel::handleTerminalResponse(const json &event) {
  // Handles one answer of the core: "opened", "data", "closed" or "error". Other types do nothing.
  if (disposed_ || !event.is_object()) return;
  const std::string type = event.contains("type") && event["type"].is_string() ? event["type"].get<std::string>() : "";
  const int id = getTerminalIdFromEvt(event);
  // A missing or unreadable id was read as 0, so such an event is dropped here unless this
  // terminal's own id is 0.
  if (id != terminalId) {
    terminalLog(QStringLiteral("Ignoring event for terminal ") + QString::number(id) + QStringLiteral(" (not mine)"));
    return;
  }
  if (type == "opened") {
    const bool success = getSuccessFromEvt(event);
    const QString message = event.contains("message") ? terminalJsonText(event["message"]) : QString();
    const QString serviceId = event.contains("service_id") ? terminalJsonText(event["service_id"]) : QString();
    terminalLog(QStringLiteral("Terminal opened response: success=") +
                (success ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(", message=") + message +
                QStringLiteral(", service_id=") + serviceId);
    // opened_ keeps its value on failure, so input typed before a first successful open stays
    // queued.
    if (!success) {
      writeToTerminal(QStringLiteral("Failed to open terminal: ") + message + QStringLiteral("\r\n"));
      return;
    }
    opened_ = true;
    const auto replay = event.find("replay_terminal_output");
    // The next data is replayed output, and the emulator's replies to it must not be sent again.
    // Either the flag or this exact message text announces it, so the text must stay as it is.
    suppressNextData_ = (replay != event.end() && replay->is_boolean() && replay->get<bool>()) ||
                        message == QStringLiteral("Reconnected to existing terminal with pending output");
    // The view may have been laid out already, in which case no further resize would come to mark
    // it ready.
    if (!viewReady_ && terminal_->viewWidth() >= 1 && terminal_->viewHeight() >= 1) scheduleMarkViewReady();
    // Sends what was typed before the terminal opened; opened_ is already set, so newer input
    // queues behind it.
    spawnLogged(processBufferedInput(), QStringLiteral("[TerminalModel] buffered input"));
    const auto kept = event.find("persistent_sessions");
    restoreSessions(kept == event.end() ? json::array() : *kept);
    emit changed();
  } else if (type == "data") {
    const auto d = event.find("data");
    if (d == event.end()) return;
    // The mark covers one data answer only. It is taken and cleared before decoding, so a bad
    // answer can't pass it on to live output.
    const bool suppress = suppressNextData_;
    suppressNextData_ = false;
    // Stays 0 when decoding throws, because the size is set only after the bytes are complete.
    qint64 taken = 0;
    try {
      QByteArray bytes;
      if (d->is_string()) {
        const std::string &raw = d->get_ref<const std::string &>();
        // Wraps the event's string without copying it; this holds because the event outlives the
        // decoding.
        const QByteArray text = QByteArray::fromRawData(raw.data(), static_cast<qsizetype>(raw.size()));
        // Decoding is strict: text that is not valid Base64 is taken as the output itself, byte
        // for byte.
        auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
        bytes = decoded ? *decoded : QByteArray(raw.data(), static_cast<qsizetype>(raw.size()));
      } else if (d->is_array()) {
        bytes.reserve(static_cast<qsizetype>(d->size()));
        for (const auto &b : *d) {
          // One value outside 0 to 255, such as 256, rejects the whole answer, so no partial
          // output is drawn.
          if (!b.is_number_integer() || b.get<int64_t>() < 0 || b.get<int64_t>() > 255)
            throw std::runtime_error("data holds a value that is not a byte");
          bytes.append(static_cast<char>(b.get<int>()));
        }
      } else {
        terminalLog(QStringLiteral("Unknown data type: ") + terminalJsonTypeName(*d));
        return;
      }
      taken = bytes.size();
      // Once the view shows output, the bytes go to the emulator as they came: a character split
      // between two answers is joined there, where decoding each answer on its own would turn
      // both halves into replacement characters.
      if (viewReady_) writeBytesChunk(bytes, suppress);
      else writeToTerminal(QString::fromUtf8(bytes), suppress);
    } catch (const std::exception &e) {
      terminalLog(QStringLiteral("Failed to process terminal data: ") + QString::fromUtf8(e.what()));
    }
    // The screen holds it now (or it was dropped): the core may send as much again. What the
    // core sends ahead stays bounded, so an interrupt shows as soon as that little is drawn.
    if (auto ffi = parent.lock()) ffi->terminalOutputTaken(terminalId, taken);
  } else if (type == "closed") {
    writeToTerminal(QStringLiteral("\r\nTerminal closed with exit code: ") + QString::number(getExitCodeFromEvt(event)) +
                    QStringLiteral("\r\n"));
    opened_ = false;
    emit changed();
    // Runs last, when the closing text is written and opened_ is already false, so the handler
    // meets the final state.
    if (onTerminalClosed) onTerminalClosed();
  } else if (type == "error") {
    const QString message = event.contains("message") ? terminalJsonText(event["message"]) : QStringLiteral("Unknown error");
    writeToTerminal(QStringLiteral("\r\nTerminal error: ") + message + QStringLiteral("\r\n"));
  }
}

// Passes the ids of the peer's remaining terminals to this window, which gets them with the peer
// id as JSON. Nothing is sent when no id passes the filter or the window has no id.
void TerminalModel::restoreSessions(const json &ids) {
  auto ffi = parent.lock();
  if (!ffi || !ids.is_array()) return;
  // Only real terminal ids, and no more than a window can restore at once.
  json kept = json::array();
  for (const auto &v : ids) {
    if (!v.is_number_integer()) continue;
    const int64_t id = v.get<int64_t>();
    if (id < 1 || id > INT32_MAX) continue;
    // A terminal that already has a model in this session is not restored a second time.
    if (ffi->terminalModels().count(static_cast<int>(id))) continue;
    kept.push_back(id);
    if (kept.size() >= static_cast<size_t>(kMaxRestoredSessions)) break;
  }
  const auto windowId = WindowEnv::of(ffi->context()).currentWindowId;
  auto facility = cv::MultiWindow::of(ffi->context());
  if (!windowId || kept.empty() || !facility) return;
  const json argument = {{"peer_id", peerId.toStdString()}, {"persistent_sessions", kept}};
  // Both ids are this window's own, so the request stays within it. The result is not waited for.
  forgetLogged(facility->invoke(*windowId, *windowId, QStringLiteral("restore_terminal_sessions"),
                                QString::fromStdString(argument.dump())),
               QStringLiteral("restore_terminal_sessions"));
}

// ---- output ----

void TerminalModel::writeToTerminal(const QString &text, bool suppressTerminalOutput) {
  // Draws at once when the view is ready and otherwise buffers, keeping the newest output. Each
  // chunk has its suppress flag at the same index, so both containers must change together.
  if (viewReady_) {
    writeChunk(text, suppressTerminalOutput);
    return;
  }
  // A chunk that fills the buffer alone replaces everything before it, and only its end is kept.
  if (text.size() >= kMaxBufferedOutput) {
    outputChunks_.assign(1, text.right(kMaxBufferedOutput));
    outputFlags_.assign(1, suppressTerminalOutput);
    bufferedOutputLength_ = kMaxBufferedOutput;
    return;
  }
  outputChunks_.push_back(text);
  outputFlags_.push_back(suppressTerminalOutput);
  bufferedOutputLength_ += static_cast<int>(text.size());
  // Drops whole chunks from the old end. With a limit of 100, chunks of 60, 30 and 40 make 130;
  // dropping the 60 leaves 70. The newest chunk is shorter than the limit here, so it always
  // survives.
  while (bufferedOutputLength_ > kMaxBufferedOutput && outputChunks_.size() >= 2) {
    bufferedOutputLength_ -= static_cast<int>(outputChunks_.front().size());
    outputChunks_.pop_front();
    outputFlags_.pop_front();
  }
}

void TerminalModel::writeChunk(const QString &text, bool suppressTerminalOutput) {
  const QByteArray bytes = text.toUtf8();
  writeBytesChunk(bytes, suppressTerminalOutput);
}

void TerminalModel::writeBytesChunk(const QByteArray &bytes, bool suppressTerminalOutput) {
  if (!suppressTerminalOutput) {
    terminal_->writeBytes(bytes.constData(), static_cast<size_t>(bytes.size()));
    return;
  }
  // Puts the flag back even if the write throws, and to its earlier value rather than false, so a
  // nested write can't end an outer suppression early.
  struct Restore {
    bool &flag;
    bool before;
    ~Restore() { flag = before; }
  } restore{suppressingTerminalOutput_, suppressingTerminalOutput_};
  // While this is set, the onOutput handler drops the replies the emulator makes to these bytes.
  suppressingTerminalOutput_ = true;
  terminal_->writeBytes(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// Marks the view ready on a later frame or event loop turn, not in the middle of the resize that
// asked for it. At most one check is pending at a time.
void TerminalModel::scheduleMarkViewReady() {
  if (disposed_ || viewReady_ || viewReadyScheduled_) return;
  viewReadyScheduled_ = true;
  QPointer<TerminalModel> self(this);
  auto check = [self] {
    if (!self) return;
    // Cleared before the tests, so that a check that fails leaves the next resize free to schedule
    // another.
    self->viewReadyScheduled_ = false;
    // Tested again because the model may have been disposed, or the view lost its size, since the
    // check was scheduled.
    if (self->disposed_ || self->viewReady_ || self->terminal_->viewWidth() < 1 || self->terminal_->viewHeight() < 1)
      return;
    // Set before the flush, so output written from now on goes straight to the emulator and not
    // into the buffer being emptied.
    self->viewReady_ = true;
    self->flushBufferedOutput();
  };
  // A frame callback has no tie to this object's lifetime, hence the QPointer in the check. The
  // timer is used when no callback is set.
  if (scheduleFrameCallback) scheduleFrameCallback(check);
  else QTimer::singleShot(0, this, check);
}

void TerminalModel::flushBufferedOutput() {
  if (outputChunks_.empty()) return;
  terminalLog(QStringLiteral("Flushing ") + QString::number(bufferedOutputLength_) + QStringLiteral(" buffered chars (") +
              QString::number(outputChunks_.size()) + QStringLiteral(" chunks)"));
  // The buffer is moved out and reset first, so nothing that happens during the writes can change
  // the lists being walked.
  auto chunks = std::move(outputChunks_);
  auto flags = std::move(outputFlags_);
  outputChunks_.clear();
  outputFlags_.clear();
  bufferedOutputLength_ = 0;
  for (size_t i = 0; i < chunks.size(); ++i) writeChunk(chunks[i], flags[i]);
}

// ---- resize ----

void TerminalModel::onResize(int cols, int rows, int w, int h) {
  const QString size = QString::number(cols) + QStringLiteral("x") + QString::number(rows) + QStringLiteral(" (pixel: ") +
                       QString::number(w) + QStringLiteral("x") + QString::number(h) + QStringLiteral(")");
  // A view without a real size is ignored, so neither the peer nor the resize handler gets a zero
  // or negative dimension.
  if (cols < 1 || rows < 1 || w < 1 || h < 1) {
    terminalLog(QStringLiteral("Invalid terminal dimensions: ") + size);
    return;
  }
  terminalLog(QStringLiteral("Terminal resized to ") + size);
  if (onTerminalResized) onTerminalResized(cols, rows, w, h);
  if (!viewReady_) scheduleMarkViewReady();
  // Before opening there is nothing to resize remotely; openTerminal reads the current size
  // itself.
  if (opened_) spawnLogged(resizeRemote(cols, rows), QStringLiteral("[TerminalModel] resize"));
}

QCoro::Task<> TerminalModel::resizeRemote(int cols, int rows) {
  auto ffi = parent.lock();
  if (!ffi) co_return;
  try {
    // The core takes rows before columns, the reverse of this method's own parameters.
    auto call = PlatformFFI::of(ffi->context()).bind().sessionResizeTerminal(
        ffi->sessionId, terminalId, static_cast<uint32_t>(rows), static_cast<uint32_t>(cols));
    ffi.reset();
    co_await call;
  } catch (const std::exception &e) {
    terminalLog(QStringLiteral("Error resizing terminal: ") + QString::fromUtf8(e.what()));
  }
}

// ---- input ----

void TerminalModel::handleInput(const QString &text) {
  if (disposed_) return;
  sendInputPayload(text);
}

void TerminalModel::sendInputPayload(const QString &text) {
  if (disposed_) return;
  // Typing ahead is kept rather than lost; processBufferedInput sends it once the "opened" answer
  // arrives.
  if (!opened_) {
    terminalLog(QStringLiteral("Terminal not opened yet, buffering input"));
    pendingInput_.push_back(text);
    return;
  }
  // While the held input is still going out, new keys wait behind it, so nothing overtakes.
  if (sendingBuffered_) {
    pendingInput_.push_back(text);
    return;
  }
  spawnLogged(sendNow(text), QStringLiteral("[TerminalModel] input"));
}

// The text is taken by value because a coroutine can outlive its caller's string; a reference
// could dangle after the first wait.
QCoro::Task<> TerminalModel::sendNow(QString text) {
  auto ffi = parent.lock();
  if (!ffi) co_return;
  try {
    auto call = PlatformFFI::of(ffi->context()).bind().sessionSendTerminalInput(ffi->sessionId, terminalId, text);
    ffi.reset();
    co_await call;
  } catch (const std::exception &e) {
    terminalLog(QStringLiteral("Error sending terminal input: ") + QString::fromUtf8(e.what()));
  }
}

// Sends the queue one entry at a time, waiting for each call, so the text goes out in the order it
// was typed.
QCoro::Task<> TerminalModel::processBufferedInput() {
  if (sendingBuffered_) co_return;  // the running pass takes what was added
  QPointer<TerminalModel> self(this);
  sendingBuffered_ = true;
  try {
    // The queue can grow or be cleared during a wait, so its front is looked at afresh each round.
    // self must be tested first: the other two conditions read members of the model.
    while (self && !disposed_ && !pendingInput_.empty()) {
      const QString text = pendingInput_.front();
      // Removed before sending, so a failed entry is logged and skipped instead of blocking those
      // behind it.
      pendingInput_.erase(pendingInput_.begin());
      auto ffi = parent.lock();
      if (!ffi) break;
      try {
        auto call = PlatformFFI::of(ffi->context()).bind().sessionSendTerminalInput(ffi->sessionId, terminalId, text);
        ffi.reset();
        co_await call;
      } catch (const std::exception &e) {
        terminalLog(QStringLiteral("Error sending buffered input: ") + QString::fromUtf8(e.what()));
      }
    }
  } catch (const std::exception &e) {
    terminalLog(QStringLiteral("Error processing buffered input: ") + QString::fromUtf8(e.what()));
  }
  // The model may have been destroyed during the last wait, and the lines below touch its members.
  if (!self) co_return;
  sendingBuffered_ = false;
  emit changed();
}

// ---- disposal ----

void TerminalModel::dispose() {
  // Detaches the model from its emulator and its window and empties the buffers. It does not tell
  // the core: closing the remote terminal is closeTerminal's work.
  if (disposed_) return;
  // Set first, so that anything called from here on already finds the model disposed.
  disposed_ = true;
  if (terminal_) {
    // These callbacks capture this model, so they are cut before it can go away.
    terminal_->onOutput = nullptr;
    terminal_->onResize = nullptr;
  }
  onTerminalResized = nullptr;
  onTerminalClosed = nullptr;
  onClipboardWriteBlocked = nullptr;
  onClipboardWriteSucceeded = nullptr;
  // Unsent input is dropped; a processBufferedInput still waiting then finds the model disposed
  // and ends its loop.
  pendingInput_.clear();
  outputChunks_.clear();
  outputFlags_.clear();
  bufferedOutputLength_ = 0;
  viewReadyScheduled_ = false;
  suppressNextData_ = false;
}
