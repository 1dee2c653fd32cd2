/*
 * Keeps, for each display, the textures that remote frames are drawn into and tells the core which
 * native handles to write to. Creating a display makes a pixelbuffer texture at once and a GPU
 * texture asynchronously; each publishes its id through the display's TextureControl and registers
 * its handle with the core if textures are in use. Removal runs the other way: the core is given a
 * zero handle, a wait follows, and only then is the texture freed. Because these steps suspend,
 * records are shared pointers, and coroutines that return to the model check a liveness flag
 * first.
 */
#include "texture_model.h"

#include <qcoro/qcorofuture.h>

#include "generated_bridge.h"
#include "log.h"
#include "pixelbuffer_texture.h"
#include "utils/task_helpers.h"

// A key of -1 means there is no texture to register or close. The record is shared so that it
// outlives its map entry while a destroy is waiting.
struct TextureModel::Pixelbuffer {
  int64_t key = -1;
  int display = 0;
  std::optional<QUuid> sessionId;
  bool destroying = false;
  int64_t textureId = -1;
};

// The id stays -1 until the renderer has registered the texture, and output stays empty until its
// handle is known; both arrive in separate asynchronous steps.
struct TextureModel::Gpu {
  int64_t textureId = -1;
  std::optional<QUuid> sessionId;
  bool supported = false;
  bool destroying = false;
  int display = 0;
  std::optional<int64_t> output;
};

// Both ids are kept, so switching type only changes which one is published. With GPU id 7 shown,
// setting RGBA id 3 leaves 7 published; switching to RGBA then publishes 3.
void TextureControl::setTextureType(bool gpu) {
  isGpuTexture = gpu;
  textureId.set(gpu ? gpuTextureId : rgbaTextureId);
}

void TextureControl::setRgbaTextureId(int64_t id) {
  rgbaTextureId = id;
  textureId.set(isGpuTexture ? gpuTextureId : id);
}

void TextureControl::setGpuTextureId(int64_t id) {
  gpuTextureId = id;
  textureId.set(isGpuTexture ? id : rgbaTextureId);
}

TextureModel::TextureModel(const QUuid &sessionId, CorvaneImpl &bind, cv::PixelbufferTextures &textures,
                           GpuTextureRenderer *gpu, TextureModelHost *host, QObject *parent)
    : QObject(parent),
      sessionId_(sessionId),
      bind_(bind),
      textures_(textures),
      renderer_(gpu),
      host_(host),
      alive_(std::make_shared<bool>(true)) {}

// Coroutines suspended in createGpu() or onRemotePageDispose() watch this flag and stop instead of
// touching the destroyed model.
TextureModel::~TextureModel() { *alive_ = false; }

QString TextureModel::peerId() const { return host_ ? host_->peerId() : QString(); }

TextureControl &TextureModel::ensureControl(int display) {
  auto &slot = controls_[display];
  if (!slot) slot = std::make_unique<TextureControl>();
  return *slot;
}

TextureControl *TextureModel::control(int display) const {
  auto it = controls_.find(display);
  return it == controls_.end() ? nullptr : it->second.get();
}

void TextureModel::setRgbaTextureId(int display, int64_t id) {
  ensureControl(display).setRgbaTextureId(id);
  emit changed();
}

void TextureModel::setGpuTextureId(int display, int64_t id) {
  ensureControl(display).setGpuTextureId(id);
  emit changed();
}

void TextureModel::setTextureType(int display, bool isGpuTexture) {
  const QString flag = isGpuTexture ? QStringLiteral("true") : QStringLiteral("false");
  cv::log(QStringLiteral("setTextureType: display=%1, isGpuTexture=%2").arg(display).arg(flag));
  ensureControl(display).setTextureType(isGpuTexture);
  // Without multi-display sessions, the display on screen may differ from the one named here, so
  // it gets the same type: a call for display 1 while 0 is current sets both.
  if (host_ && !host_->isSupportMultiUiSession()) {
    const int current = host_->currentDisplayState();
    if (current != display) {
      cv::log(QStringLiteral("setTextureType: currentDisplay=%1, isGpuTexture=%2").arg(current).arg(flag));
      ensureControl(current).setTextureType(isGpuTexture);
    }
  }
  emit changed();
}

void TextureModel::setUseTextureRender(bool on) {
  // Must be read before the setting changes, since updateRegistration() acts only on a difference
  // between the old and new state.
  const bool was = texturesRegistered();
  useTextureRender_ = on;
  updateRegistration(was);
}

// Tells the core the textures' handles, or that there are none, when that changed.
void TextureModel::updateRegistration(bool wasRegistered) {
  const bool on = texturesRegistered();
  if (on == wasRegistered) return;
  cv::log(QStringLiteral("texture render %1 for peerId: ").arg(on ? QStringLiteral("on") : QStringLiteral("off")) +
          peerId());
  try {
    // Textures being destroyed are skipped, so a handle already withdrawn from the core is not
    // handed out again during the wait.
    for (const auto &[d, t] : pixelbuffer_)
      if (t->key != -1 && !t->destroying)
        bind_.sessionRegisterPixelbufferTexture(sessionId_, uintptr_t(d), on ? textures_.pointer(t->key) : 0);
    for (const auto &[d, t] : gpu_)
      if (t->output && !t->destroying)
        bind_.sessionRegisterGpuTexture(sessionId_, uintptr_t(d), on ? uintptr_t(*t->output) : 0);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("register textures failed: ") + errorText(e));
  }
}

void TextureModel::updateCurrentDisplay(int display) {
  if (!host_) return;
  const bool wasRegistered = texturesRegistered();
  allDisplays_ = display == -1;
  // Runs before any create(), so it updates the existing textures while new ones register
  // themselves under the new state.
  updateRegistration(wasRegistered);
  if (display == -1) {
    const int n = host_->curDisplayCount();
    for (int d = 0; d < n; ++d) create(d);
    return;
  }
  create(display);
  // With three displays and display 1 chosen, 0 and 2 are removed. The all-displays case above
  // removes none.
  const int count = host_->displayCount();
  for (int d = 0; d < count; ++d)
    if (d != display) remove(d);
}

void TextureModel::create(int display) {
  if (!pixelbuffer_.count(display)) {
    auto t = std::make_shared<Pixelbuffer>();
    // The record enters the map before the work starts, so a repeated create() for this display
    // does nothing, even while GPU registration is still suspended.
    pixelbuffer_[display] = t;
    createPixelbuffer(t, display);
  }
  if (!gpu_.count(display)) {
    auto t = std::make_shared<Gpu>();
    t->supported = renderer_ && bind_.mainHasGpuTextureRender();
    gpu_[display] = t;
    createGpu(t, display);
  }
}

void TextureModel::remove(int display) {
  controls_.erase(display);
  if (auto it = pixelbuffer_.find(display); it != pixelbuffer_.end()) {
    // Not awaited: the coroutine runs up to its wait, so the core has the zero handle before this
    // returns, and it keeps its own reference to the record. The entry can be erased at once, and
    // a later create() gets a fresh record.
    destroyPixelbuffer(it->second, true);
    pixelbuffer_.erase(it);
  }
  if (auto it = gpu_.find(display); it != gpu_.end()) {
    destroyGpu(it->second, true);
    gpu_.erase(it);
  }
  emit changed();
}

void TextureModel::createPixelbuffer(const std::shared_ptr<Pixelbuffer> &t, int display) {
  t->display = display;
  try {
    t->key = bind_.getNextTextureKey();
    t->sessionId = sessionId_;
    t->textureId = textures_.create(t->key);
    if (t->textureId == -1) {
      // Nothing was created under the key: a later destroy must not close someone else's texture.
      t->key = -1;
      return;
    }
    setRgbaTextureId(display, t->textureId);
    const uintptr_t pointer = textures_.pointer(t->key);
    // While textures are off the core keeps sending RGBA frames; it gets the handle when they go on.
    if (texturesRegistered()) bind_.sessionRegisterPixelbufferTexture(sessionId_, uintptr_t(display), pointer);
    cv::log(QStringLiteral("create pixelbuffer texture: peerId: ") + peerId() +
            QStringLiteral(" display:%1, textureId:%2, texturePtr:%3").arg(display).arg(t->textureId).arg(pointer));
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("create pixelbuffer texture failed: ") + errorText(e));
  }
}

// Takes the record by value, because the map entry may be erased while this is suspended.
QCoro::Task<> TextureModel::createGpu(std::shared_ptr<Gpu> t, int display) {
  if (!t->supported) co_return;
  t->sessionId = sessionId_;
  t->display = display;
  std::weak_ptr<bool> alive = alive_;
  std::optional<int64_t> id;
  try {
    id = co_await renderer_->registerTexture();
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to register gpu texture:") + errorText(e));
    co_return;
  }
  // Liveness has to be checked after each wait and before any member is used; setGpuTextureId()
  // would otherwise run on a destroyed model.
  if (!id || !alive.lock() || !*alive.lock()) co_return;
  t->textureId = *id;
  setGpuTextureId(display, *id);
  t->output = co_await renderer_->output(*id);
  if (!alive.lock() || !*alive.lock()) co_return;
  // With textures off, the output just stays in the record, and updateRegistration() sends it when
  // they go on.
  if (t->output && texturesRegistered())
    bind_.sessionRegisterGpuTexture(sessionId_, uintptr_t(display), uintptr_t(*t->output));
  cv::log(QStringLiteral("create gpu texture: peerId: ") + peerId() +
          QStringLiteral(" display:%1, textureId:%2, output:%3")
              .arg(display)
              .arg(*id)
              .arg(t->output ? QString::number(*t->output) : QStringLiteral("null")));
}

QCoro::Task<> TextureModel::destroyPixelbuffer(std::shared_ptr<Pixelbuffer> t, bool unregisterFirst) {
  if (t->destroying || t->key == -1 || !t->sessionId) co_return;
  t->destroying = true;
  // Taken before the wait: the model may be gone afterwards, so from there on only locals and the
  // record are used. The guarded pointer turns null if the texture registry itself is destroyed.
  const QString peer = peerId();
  QPointer<cv::PixelbufferTextures> textures(&textures_);
  // The wait gives the core time to finish a write it had begun with the old handle. Without
  // unregisterFirst the texture is closed immediately and the core is told nothing.
  if (unregisterFirst) {
    bind_.sessionRegisterPixelbufferTexture(*t->sessionId, uintptr_t(t->display), 0);
    if (!co_await cv::sleepFor(unregisterWait)) co_return;
  }
  // Told the handle is gone, the core writes no more into it: its record can be freed.
  if (textures) textures->close(t->key, unregisterFirst);
  t->key = -1;
  t->destroying = false;
  cv::log(QStringLiteral("destroy pixelbuffer texture: peerId: ") + peer +
          QStringLiteral(" display:%1, textureId:%2").arg(t->display).arg(t->textureId));
}

QCoro::Task<> TextureModel::destroyGpu(std::shared_ptr<Gpu> t, bool unregisterFirst) {
  // An id of -1 means registration never completed or the texture is already gone, so there is
  // nothing to unregister.
  if (t->destroying || !t->supported || !t->sessionId || t->textureId == -1) co_return;
  t->destroying = true;
  const QString peer = peerId();
  GpuTextureRenderer *renderer = renderer_;
  if (unregisterFirst) {
    bind_.sessionRegisterGpuTexture(*t->sessionId, uintptr_t(t->display), 0);
    if (!co_await cv::sleepFor(unregisterWait)) co_return;
  }
  try {
    co_await renderer->unregisterTexture(t->textureId);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("unregister gpu texture failed: ") + errorText(e));
  }
  const int64_t id = t->textureId;
  t->textureId = -1;
  t->destroying = false;
  cv::log(QStringLiteral("destroy gpu texture: peerId: ") + peer +
          QStringLiteral(" display:%1, textureId:%2, output:%3")
              .arg(t->display)
              .arg(id)
              .arg(t->output ? QString::number(*t->output) : QStringLiteral("null")));
}

QCoro::Task<> TextureModel::onRemotePageDispose(bool closeSession) {
  // Iterates over copies, since remove() or create() may change the maps during a wait. A texture
  // that remove() is already destroying is skipped by its destroying flag.
  const auto pixel = pixelbuffer_;
  const auto gpu = gpu_;
  // Each destroy waits; the model may be gone when it returns, and the rest goes with it.
  const std::weak_ptr<bool> alive = alive_;
  const auto gone = [&alive] { return !alive.lock() || !*alive.lock(); };
  for (const auto &[d, t] : pixel) {
    if (gone()) co_return;
    // Textures go one after another, so when the session closes the waits add up: two displays
    // with both kinds take four.
    co_await destroyPixelbuffer(t, closeSession);
  }
  for (const auto &[d, t] : gpu) {
    if (gone()) co_return;
    co_await destroyGpu(t, closeSession);
  }
}
