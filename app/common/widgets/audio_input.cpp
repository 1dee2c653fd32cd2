/*
 * Reads the sound inputs and the current device from the core, then lets the caller's builder make
 * the view. The widget starts hidden and shows itself only once there is content. The static
 * coroutines choose between the voice-call device and the global option, and guard the window
 * context across their waits where they use it again.
 */
#include "audio_input.h"

#include <QCoroFuture>
#include <QVBoxLayout>

#include "common/translate.h"
#include "generated_bridge.h"
#include "log.h"
#include "models/native_model.h"
#include "utils/task_helpers.h"
#include "window_context.h"

namespace {
CorvaneImpl &coreOf(cv::WindowContext &ctx) { return PlatformFFI::of(ctx).bind(); }
const QString kAudioInputKey = QStringLiteral("audio-input");
}  // namespace

AudioInput::AudioInput(cv::WindowContext &ctx, Builder builder, bool isCm, bool isVoiceCall, QWidget *parent)
    : QWidget(parent), ctx_(&ctx), builder_(std::move(builder)), isCm_(isCm), isVoiceCall_(isVoiceCall) {
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  hide();
  spawnLogged(load(), QStringLiteral("AudioInput"));
}

QCoro::Task<> AudioInput::load() {
  QPointer<AudioInput> self(this);
  AudioDevicesInfo info;
  // A failed read is logged and goes on with an empty list, so built() is emitted in that case
  // too.
  try {
    info = co_await getDevicesInfo(*ctx_, isCm_, isVoiceCall_);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("AudioInput: reading the sound inputs failed: ") + QString::fromUtf8(e.what()));
  }
  // The widget or its window may have gone during the wait, so both are checked before a member is
  // touched.
  if (!self || !ctx_) co_return;
  loaded_ = true;
  if (!info.devices.isEmpty() && builder_) {
    QPointer<cv::WindowContext> ctx = ctx_;
    const bool isCm = isCm_, isVoiceCall = isVoiceCall_;
    // The setter captures plain values and a guarded context, not this widget, so the builder's
    // view may call it at any later time.
    content_ = builder_(info.devices, info.current, [ctx, isCm, isVoiceCall](const QString &name) {
      if (ctx) spawnLogged(setDevice(*ctx, name, isCm, isVoiceCall), QStringLiteral("AudioInput.setDevice"));
    });
    if (content_) {
      layout()->addWidget(content_);
      show();
    }
  }
  emit built();
}

QCoro::Task<AudioDevicesInfo> AudioInput::getDevicesInfo(cv::WindowContext &ctx, bool isCm, bool isVoiceCall) {
  QPointer<cv::WindowContext> alive(&ctx);
  AudioDevicesInfo info;
  info.devices = co_await coreOf(ctx).mainGetSoundInputs();
  if (!alive) co_return info;
  if (coreOf(ctx).mainAudioSupportLoopback()) info.devices.prepend(translate(ctx, QStringLiteral("System Sound")));
  info.current = co_await getValue(ctx, isCm, isVoiceCall);
  co_return info;
}

QCoro::Task<QString> AudioInput::getValue(cv::WindowContext &ctx, bool isCm, bool isVoiceCall) {
  QPointer<cv::WindowContext> alive(&ctx);
  const QString stored = co_await getAudioInput(ctx, isCm, isVoiceCall);
  // An empty stored text means the default device, which is put into words only here, in the
  // language now in use.
  if (!stored.isEmpty() || !alive) co_return stored;
  co_return getDefault(ctx);
}

QString AudioInput::getDefault(cv::WindowContext &ctx) {
  return coreOf(ctx).mainAudioSupportLoopback() ? translate(ctx, QStringLiteral("System Sound")) : QString();
}

QCoro::Task<QString> AudioInput::getAudioInput(cv::WindowContext &ctx, bool isCm, bool isVoiceCall) {
  if (isVoiceCall) co_return co_await coreOf(ctx).getVoiceCallInputDevice(isCm);
  co_return co_await coreOf(ctx).mainGetOption(kAudioInputKey);
}

QCoro::Task<> AudioInput::setDevice(cv::WindowContext &ctx, QString device, bool isCm, bool isVoiceCall) {
  // The default is stored as empty text instead of its translated name, so the choice survives a
  // change of language: picking "System Sound" stores "", and getValue() turns that back into the
  // label.
  if (device == getDefault(ctx)) device.clear();
  if (isVoiceCall)
    co_await coreOf(ctx).setVoiceCallInputDevice(isCm, device);
  else
    co_await coreOf(ctx).mainSetOption(kAudioInputKey, device);
}
