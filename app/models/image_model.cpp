#include "image_model.h"

#include "generated_bridge.h"
#include "log.h"
#include "utils/rgba_frame.h"

ImageModel::ImageModel(const QUuid &sessionId, FrameSource &source, QObject *parent)
    : QObject(parent), sessionId_(sessionId), source_(source) {}

ImageModel::FrameResult ImageModel::onRgba(int display) {
  if (busy_) {
    // Only possible when something inside the handling spun the event loop. The notice keeps its
    // own release: it is handled in turn once the current one is done.
    pending_.push_back(display);
    return FrameResult::Queued;
  }
  busy_ = true;
  const FrameResult result = handle(display);
  while (!pending_.empty()) {
    const int next = pending_.front();
    pending_.pop_front();
    handle(next);
  }
  busy_ = false;
  return result;
}

ImageModel::FrameResult ImageModel::handle(int display) {
  uint64_t size = 0;
  try {
    size = source_.getRgbaSize(sessionId_, display);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("onRgba error: ") + errorText(e));
    release(display);
    return FrameResult::NoFrame;
  }
  if (size == 0) {
    release(display);
    return FrameResult::NoFrame;
  }
  const std::span<const uint8_t> bytes = source_.getRgba(sessionId_, display, size);
  if (bytes.empty()) {
    release(display);
    return FrameResult::NoFrame;
  }
  FrameResult result = FrameResult::Dropped;
  try {
    result = decode(display, bytes);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("onRgba error: ") + errorText(e));
  }
  // The bytes are not touched after this point.
  release(display);
  if (result != FrameResult::Shown) {
    ++droppedFrames_;
    return result;
  }
  const bool first = imageDisplay_ < 0;
  imageDisplay_ = display;
  if (first) emit firstImage();
  emit changed();
  return result;
}

ImageModel::FrameResult ImageModel::decode(int display, std::span<const uint8_t> bytes) {
  if (closed_) return FrameResult::Dropped;
  const QSize size = displaySize_ ? displaySize_(display) : QSize();
  const int width = std::max(0, size.width());
  const int height = std::max(0, size.height());
  const uint64_t expected = uint64_t(width) * uint64_t(height) * 4;
  if (expected == 0 || bytes.size() != expected) {
    // Reading a frame at a size it does not have would run past the core's buffer or show garbage.
    cv::log(QStringLiteral("drop frame of display %1: %2 bytes for %3x%4")
                .arg(display)
                .arg(qulonglong(bytes.size()))
                .arg(width)
                .arg(height));
    return FrameResult::Dropped;
  }
  // A view on screen converts the frame straight into what it paints as well, so the frame is
  // read once for both; otherwise it is converted here and painted from the image later.
  if (shower_ && prepareFrameImage(image_, width, height) && shower_->showFrame(display, bytes.data(), image_))
    return FrameResult::Shown;
  // A view paints the image at its next turn: a frame small enough stays in the cache for it.
  if (!writeRgbaFrame(image_, bytes.data(), qsizetype(bytes.size()), width, height, qsizetype(width) * 4,
                      shower_ != nullptr)) {
    cv::log(QStringLiteral("onRgba error: cannot hold a %1x%2 frame").arg(width).arg(height));
    return FrameResult::Dropped;
  }
  return FrameResult::Shown;
}

void ImageModel::release(int display) {
  try {
    source_.nextRgba(sessionId_, display);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("onRgba error: ") + errorText(e));
  }
}

void ImageModel::disposeImage() {
  if (!image_.isNull()) disposedWithFrame_ = true;
  image_ = QImage();
  imageDisplay_ = -1;
}

void ImageModel::close() {
  closed_ = true;
  disposeImage();
  disposedWithFrame_ = false;
  textureFrameShown_ = false;
}

void ImageModel::updateUseTextureRender(bool value) {
  if (useTextureRender_ == value) return;
  useTextureRender_ = value;
  emit changed();
}

void ImageModel::setUseTextureRender(bool value) {
  useTextureRender_ = value;
  emit changed();
}

void ImageModel::addCallbackOnFirstImage(std::function<void(const QString &)> callback) {
  firstImageCallbacks_.push_back(std::move(callback));
}

void ImageModel::runFirstImageCallbacks(const QString &peerId) {
  const auto callbacks = firstImageCallbacks_;
  for (const auto &cb : callbacks) cb(peerId);
}
