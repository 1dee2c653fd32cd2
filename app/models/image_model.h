// The latest decoded frame of a session's remote screen.
#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QUuid>
#include <deque>
#include <functional>

#include "frame_source.h"

// Something on screen that can put a frame there while it is being converted.
class FrameShower {
 public:
  virtual ~FrameShower() = default;
  // Converts the frame (`image`'s size, rows packed) into `image`, an unshared buffer of that size,
  // and in the same pass into what is shown. Returns false, having converted nothing, when it
  // cannot; the frame is then converted into `image` alone and shown by the next paint.
  virtual bool showFrame(int display, const uint8_t *rgba, QImage &image) = 0;
};

// Takes each frame notice of a session: reads the frame in place, converts it into the image the
// view paints (one pass, buffer reused between frames of one size) and hands the frame back to
// the core exactly once, whatever happens on the way.
class ImageModel : public QObject {
  Q_OBJECT
 public:
  enum class FrameResult {
    NoFrame,  // the core had no frame (size 0 or nothing mapped)
    Shown,    // decoded and now the current image
    Dropped,  // a frame was there but not shown (wrong size, failure, session closed)
    Queued,   // arrived while another notice was being handled; handled right after it
  };

  // The size of a display's rectangle, 0×0 when unknown.
  using DisplaySizeFn = std::function<QSize(int display)>;

  ImageModel(const QUuid &sessionId, FrameSource &source, QObject *parent = nullptr);

  const QUuid &sessionId() const { return sessionId_; }
  void setDisplaySizeProvider(DisplaySizeFn fn) { displaySize_ = std::move(fn); }
  // The view showing this model's frames, or nullptr. Whoever sets it clears it before it goes.
  void setFrameShower(FrameShower *shower) { shower_ = shower; }
  FrameShower *frameShower() const { return shower_; }

  // Handles one frame notice of `display`. Releases the frame with nextRgba exactly once.
  FrameResult onRgba(int display);

  // The current frame (null before the first one). Valid until the next frame or drop.
  const QImage &image() const { return image_; }
  bool hasImage() const { return !image_.isNull(); }
  int imageDisplay() const { return imageDisplay_; }

  // Forgets the current frame without notifying (page disposal); a later frame is a first image
  // again. Whether a frame was held is kept for the session's close (`heldFrame`).
  void disposeImage();
  // A frame is held, or was held when the page disposed it, or a display's texture received one:
  // the session showed a picture, whichever way it was drawn.
  bool heldFrame() const { return hasImage() || disposedWithFrame_ || textureFrameShown_; }
  // A frame went to a display texture (the texture path holds no frame here).
  void noteTextureFrame() {
    if (!closed_) textureFrameShown_ = true;
  }
  // The session closed: the frame is dropped without notifying, and frames handed in later are
  // released without being decoded.
  void close();
  bool isClosed() const { return closed_; }

  bool useTextureRender() const { return useTextureRender_; }
  // Stores the value; notifies only when it changed (the core's option read at start) ...
  void updateUseTextureRender(bool value);
  // ... or always (the core's switch event).
  void setUseTextureRender(bool value);

  // Callbacks the session runs with the peer id once the first frame or texture is there.
  void addCallbackOnFirstImage(std::function<void(const QString &peerId)> callback);
  void runFirstImageCallbacks(const QString &peerId);
  void clearFirstImageCallbacks() { firstImageCallbacks_.clear(); }

  // Frames that arrived but could not be shown (for the quality figures).
  quint64 droppedFrames() const { return droppedFrames_; }

 signals:
  void changed();
  // The model went from no image to an image.
  void firstImage();

 private:
  FrameResult handle(int display);
  FrameResult decode(int display, std::span<const uint8_t> bytes);
  void release(int display);

  QUuid sessionId_;
  FrameSource &source_;
  DisplaySizeFn displaySize_;
  FrameShower *shower_ = nullptr;
  QImage image_;
  int imageDisplay_ = -1;
  bool disposedWithFrame_ = false;
  bool textureFrameShown_ = false;
  bool closed_ = false;
  bool useTextureRender_ = false;
  bool busy_ = false;
  std::deque<int> pending_;
  quint64 droppedFrames_ = 0;
  std::vector<std::function<void(const QString &)>> firstImageCallbacks_;
};
