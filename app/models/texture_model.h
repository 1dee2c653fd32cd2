// The per-display textures of a session: pixel-buffer textures the core writes into directly and,
// where the core renders on the GPU, GPU textures.
#pragma once

#include <QFuture>
#include <QObject>
#include <QUuid>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "observable.h"

class CorvaneImpl;
namespace cv {
class PixelbufferTextures;
}

// The client of the GPU texture plug-in. Only consulted while the core reports GPU texture
// rendering available.
class GpuTextureRenderer {
 public:
  virtual ~GpuTextureRenderer() = default;
  virtual QFuture<std::optional<int64_t>> registerTexture() = 0;
  virtual QFuture<std::optional<int64_t>> output(int64_t textureId) = 0;
  virtual QFuture<void> unregisterTexture(int64_t textureId) = 0;
};

// What the texture model needs of its session.
class TextureModelHost {
 public:
  virtual ~TextureModelHost() = default;
  virtual QString peerId() const = 0;
  virtual int displayCount() const = 0;     // the peer's displays
  virtual int curDisplayCount() const = 0;  // the displays shown
  virtual bool isSupportMultiUiSession() const = 0;
  virtual int currentDisplayState() const = 0;  // the display the window shows for the peer
};

// Which texture of a display the view draws.
class TextureControl {
 public:
  cv::Observable<int64_t> textureId{-1};  // -1: none
  int64_t rgbaTextureId = -1;
  int64_t gpuTextureId = -1;
  bool isGpuTexture = false;

  void setTextureType(bool gpu);
  void setRgbaTextureId(int64_t id);
  void setGpuTextureId(int64_t id);
};

class TextureModel : public QObject {
  Q_OBJECT
 public:
  TextureModel(const QUuid &sessionId, CorvaneImpl &bind, cv::PixelbufferTextures &textures,
               GpuTextureRenderer *gpu, TextureModelHost *host, QObject *parent = nullptr);
  ~TextureModel() override;

  void updateCurrentDisplay(int display);
  // Whether the session's frames go to the textures. The core writes every frame of a display
  // whose texture it was told about into that texture, so while textures are off (and not every
  // display is shown, which always paints textures) the core is told none: frames come as RGBA.
  void setUseTextureRender(bool on);
  bool texturesRegistered() const { return useTextureRender_ || allDisplays_; }
  TextureControl &ensureControl(int display);
  TextureControl *control(int display) const;
  void setTextureType(int display, bool isGpuTexture);
  void setRgbaTextureId(int display, int64_t id);
  void setGpuTextureId(int display, int64_t id);
  QCoro::Task<> onRemotePageDispose(bool closeSession);
  QCoro::Task<> onViewCameraPageDispose(bool closeSession) { return onRemotePageDispose(closeSession); }

  bool hasPixelbufferTexture(int display) const { return pixelbuffer_.count(display) != 0; }
  bool hasGpuTexture(int display) const { return gpu_.count(display) != 0; }

  // The pause between telling the core a texture is gone and releasing it.
  std::chrono::milliseconds unregisterWait{100};

 signals:
  void changed();

 private:
  struct Pixelbuffer;
  struct Gpu;
  void create(int display);
  void remove(int display);
  void createPixelbuffer(const std::shared_ptr<Pixelbuffer> &t, int display);
  QCoro::Task<> createGpu(std::shared_ptr<Gpu> t, int display);
  QCoro::Task<> destroyPixelbuffer(std::shared_ptr<Pixelbuffer> t, bool unregisterFirst);
  QCoro::Task<> destroyGpu(std::shared_ptr<Gpu> t, bool unregisterFirst);
  QString peerId() const;
  void updateRegistration(bool wasRegistered);

  QUuid sessionId_;
  CorvaneImpl &bind_;
  cv::PixelbufferTextures &textures_;
  GpuTextureRenderer *renderer_;
  TextureModelHost *host_;
  std::shared_ptr<bool> alive_;
  std::map<int, std::unique_ptr<TextureControl>> controls_;
  std::map<int, std::shared_ptr<Pixelbuffer>> pixelbuffer_;
  std::map<int, std::shared_ptr<Gpu>> gpu_;
  bool useTextureRender_ = true;
  bool allDisplays_ = false;
};
