#include "remote_image_view.h"

#include <QPaintEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <cmath>
#include <optional>

#include "models/canvas_model.h"
#include "models/image_model.h"
#include "models/texture_model.h"
#include "pixelbuffer_texture.h"
#include "rgba_convert.h"

namespace {
bool isUnitScale(double scale) { return std::abs(scale - 1.0) <= 0.001; }

// The place in the painter's raster image where `part` (device-independent widget coordinates)
// lands, when the painter draws into a raster image of a 32-bit format that takes 0xFFRRGGBB words
// as they are, with nothing in the painter's state that would change them (a translation only,
// full opacity, no clip of its own and the part wholly inside the system clip). Writing there
// directly is one pass, without the per-row blending set-up.
struct RasterSpot {
  uint8_t *bits = nullptr;
  qsizetype stride = 0;
};
std::optional<RasterSpot> rasterSpotFor(QPainter &painter, const QRect &part) {
  QPaintEngine *engine = painter.paintEngine();
  if (!engine || engine->type() != QPaintEngine::Raster) return std::nullopt;
  QPaintDevice *device = engine->paintDevice();
  if (!device || device->devType() != QInternal::Image) return std::nullopt;
  auto *target = static_cast<QImage *>(device);
  const QImage::Format format = target->format();
  if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
      format != QImage::Format_ARGB32_Premultiplied)
    return std::nullopt;
  // Writing into an image shared with another copy would change that copy too.
  if (!target->isDetached()) return std::nullopt;
  if (painter.opacity() < 1.0 || painter.hasClipping()) return std::nullopt;
  const QPainter::CompositionMode mode = painter.compositionMode();
  if (mode != QPainter::CompositionMode_SourceOver && mode != QPainter::CompositionMode_Source) return std::nullopt;
  const QTransform &t = painter.deviceTransform();
  if (t.type() > QTransform::TxTranslate || t.dx() != std::floor(t.dx()) || t.dy() != std::floor(t.dy()))
    return std::nullopt;
  const QRect onDevice = part.translated(int(t.dx()), int(t.dy()));
  if (!target->rect().contains(onDevice)) return std::nullopt;
  const QRegion clip = engine->systemClip();
  if (!clip.isEmpty() && !(QRegion(onDevice) - clip).isEmpty()) return std::nullopt;
  return RasterSpot{target->bits() + qsizetype(onDevice.y()) * target->bytesPerLine() + qsizetype(onDevice.x()) * 4,
                    target->bytesPerLine()};
}

// At scale 1 drawing the frame is a plain copy of its pixels, straight into the target when it
// allows that. Returns false, having drawn nothing, when it does not.
bool copyIntoRasterTarget(QPainter &painter, const QImage &frame, const QRect &part, const QPoint &from) {
  if (frame.format() != QImage::Format_RGB32) return false;
  const QRect source(from, part.size());
  if (!frame.rect().contains(source)) return false;
  const std::optional<RasterSpot> spot = rasterSpotFor(painter, part);
  if (!spot) return false;
  // Large frames bypass the cache on the way into the window's buffer, which leaves the cache to the
  // frame being read (a texture's, converted into just before). Measured on the texture path at
  // 1920×1080: 2.2× a memcpy of the frame (2.1–2.5 over ten processes), against 2.6× with the
  // window's buffer written through the cache, which pushed the frame out before it was read.
  cv::copyPixels32(frame.constScanLine(source.y()) + qsizetype(source.x()) * 4, frame.bytesPerLine(), spot->bits,
                   spot->stride, part.width(), part.height());
  return true;
}
}  // namespace

RemoteImageView::RemoteImageView(ImageModel &image, CanvasModel &canvas, QWidget *parent)
    : QWidget(parent), image_(image), imageAlive_(&image), canvas_(canvas) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  image_.setFrameShower(this);
  hbar_ = new QScrollBar(Qt::Horizontal, this);
  vbar_ = new QScrollBar(Qt::Vertical, this);
  hbar_->hide();
  vbar_->hide();
  connect(hbar_, &QScrollBar::valueChanged, this, &RemoteImageView::onScrolled);
  connect(vbar_, &QScrollBar::valueChanged, this, &RemoteImageView::onScrolled);
  connect(&image_, &ImageModel::changed, this, [this] {
    if (std::exchange(frameOnScreen_, false)) return;
    if (usesTextures()) {
      update();
    } else {
      update(imageRect());
    }
  });
  connect(&canvas_, &CanvasModel::changed, this, [this] {
    syncScrollBars();
    update();
  });
  canvas_.imageOverflow().bind(this, [this](const bool &) {
    syncScrollBars();
    update();
  });
}

RemoteImageView::~RemoteImageView() {
  // The model may be gone already when its session object went before the page's widgets.
  if (imageAlive_ && imageAlive_->frameShower() == this) imageAlive_->setFrameShower(nullptr);
}

bool RemoteImageView::showFrame(int, const uint8_t *rgba, QImage &image) {
  frameOnScreen_ = false;
  if (usesTextures() || !isVisible() || !updatesEnabled() || direct_.image) return false;
  // Scaled frames are drawn from the whole image anyway; the immediate paint only pays at scale 1.
  const ImagePlacement p = framePlacement();
  if (!isUnitScale(p.scale)) return false;
  const QRect shown = QRect(p.origin.toPoint(), image.size()) & rect();
  if (shown.isEmpty()) return false;
  direct_ = DirectFrame{rgba, &image, false};
  repaint(shown);
  const bool done = direct_.done;
  direct_ = DirectFrame{};
  frameOnScreen_ = done;
  return done;
}

void RemoteImageView::convertDirectFrame(QPainter &painter, const QRect &part, const QPoint &from) {
  QImage &image = *direct_.image;
  const qsizetype stride = qsizetype(image.width()) * 4;
  const std::optional<RasterSpot> spot = part.isEmpty() ? std::nullopt : rasterSpotFor(painter, part);
  if (spot) {
    cv::convertRgbaToRgb32Showing(direct_.rgba, stride, image.bits(), image.bytesPerLine(), image.width(),
                                  image.height(), QRect(from, part.size()), spot->bits, spot->stride);
  } else {
    // Drawn from the image right after, by this paint.
    cv::convertRgbaToRgb32(direct_.rgba, stride, image.bits(), image.bytesPerLine(), image.width(), image.height(),
                           true);
  }
  direct_.done = true;
  direct_.drawn = spot.has_value();
}

void RemoteImageView::setTextureModel(TextureModel *model, cv::PixelbufferTextures *textures) {
  textureModel_ = model;
  textures_ = textures;
  if (model) connect(model, &TextureModel::changed, this, qOverload<>(&QWidget::update), Qt::UniqueConnection);
  if (textures)
    connect(textures, &cv::PixelbufferTextures::textureCreated, this, qOverload<>(&QWidget::update),
            Qt::UniqueConnection);
  update();
}

void RemoteImageView::setTextureDisplays(QList<TextureDisplay> displays, QRectF bounds, bool allDisplays,
                                         bool scaledByDisplay) {
  displays_ = std::move(displays);
  bounds_ = bounds;
  allDisplays_ = allDisplays;
  scaledByDisplay_ = scaledByDisplay;
  update();
}

bool RemoteImageView::usesTextures() const {
  return textureModel_ && textures_ && (image_.useTextureRender() || allDisplays_);
}

ImagePlacement RemoteImageView::framePlacement() const {
  const CanvasState s = canvas_.state();
  ImagePlacement p = placeImage(s);
  // A Linux peer's frame holds the display's physical pixels: at a display scale above 1 it is
  // drawn at the display's logical size, as its texture is (not when the view scrolls).
  if (!scaledByDisplay_ || s.scrollbars || displays_.isEmpty()) return p;
  const double displayScale = displays_.first().scale;
  if (!(displayScale > 1) || !(s.scale > 0)) return p;
  const double t = s.scale / displayScale;
  p.scale = t;
  if (std::isfinite(s.x) && std::isfinite(s.y)) p.origin = QPointF(std::trunc(s.x / t) * t, std::trunc(s.y / t) * t);
  return p;
}

QRect RemoteImageView::imageRect() const {
  // The frame's own size: it may differ from the display size the canvas was last fitted to.
  const ImagePlacement p = framePlacement();
  const QSize frame = image_.image().size();
  const QRectF shown(p.origin, QSizeF(frame.width() * p.scale, frame.height() * p.scale));
  return shown.toAlignedRect() | p.targetRect().toAlignedRect();
}

void RemoteImageView::resizeEvent(QResizeEvent *) {
  syncScrollBars();
  if (size() == lastSize_) return;
  lastSize_ = size();
  if (sizeUpdateScheduled_) return;
  sizeUpdateScheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    sizeUpdateScheduled_ = false;
    emit viewSizeChanged(lastSize_);
  });
}

void RemoteImageView::syncScrollBars() {
  const ImagePlacement p = canvas_.placement();
  const QSizeF view = canvas_.size();
  syncing_ = true;
  const auto setUp = [&](QScrollBar *bar, bool scrolls, double content, double viewExtent, double fraction) {
    bar->setVisible(scrolls);
    if (!scrolls) return;
    const int page = int(std::lround(viewExtent));
    bar->setRange(0, std::max(0, int(std::lround(content)) - page));
    bar->setPageStep(page);
    bar->setSingleStep(20);
    bar->setValue(int(std::lround(fraction * content)));
  };
  setUp(hbar_, p.horizontalScroll, p.contentSize.width(), view.width(), canvas_.scrollX());
  setUp(vbar_, p.verticalScroll, p.contentSize.height(), view.height(), canvas_.scrollY());
  const int t = kScrollBarThickness;
  hbar_->setGeometry(0, height() - t, width() - (vbar_->isVisible() ? t : 0), t);
  vbar_->setGeometry(width() - t, 0, t, height() - (hbar_->isVisible() ? t : 0));
  syncing_ = false;
}

void RemoteImageView::onScrolled() {
  if (syncing_) return;
  const ImagePlacement p = canvas_.placement();
  const double w = p.contentSize.width();
  const double h = p.contentSize.height();
  // Fraction of the whole content that lies before the view.
  canvas_.setScrollPercent(hbar_->isVisible() && w > 0 ? hbar_->value() / w : 0,
                           vbar_->isVisible() && h > 0 ? vbar_->value() / h : 0);
  update();
}

void RemoteImageView::onTextureFrame() {
  auto *texture = qobject_cast<cv::PixelbufferTexture *>(sender());
  const QRect r = textureRects_.value(texture);
  if (r.isValid()) {
    update(r);
  } else {
    update();
  }
}

void RemoteImageView::paintEvent(QPaintEvent *event) {
  QPainter painter(this);
  const QRect exposed = event->rect();
  const QSizeF view = canvas_.size();
  if (view.width() <= 0 || view.height() <= 0) {
    painter.fillRect(exposed, palette().window());
    return;
  }
  const bool textures = usesTextures();
  const ImagePlacement p = textures ? canvas_.placement() : framePlacement();
  QRegion background(exposed);
  const bool smooth = !isUnitScale(p.scale);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);

  const auto drawFrame = [&](const QImage &frame, const QRectF &target) {
    if (frame.isNull() || target.isEmpty()) return;
    if (!smooth && frame.size() == target.size().toSize()) {
      // Scale 1: a plain blit of the exposed part, no scaling work.
      const QRect whole(target.topLeft().toPoint(), frame.size());
      const QRect part = whole & exposed;
      if (part.isEmpty()) return;
      const QPoint from = part.topLeft() - whole.topLeft();
      if (!copyIntoRasterTarget(painter, frame, part, from)) painter.drawImage(part.topLeft(), frame, QRect(from, part.size()));
      background -= part;
    } else {
      painter.drawImage(target, frame);
      background -= target.toAlignedRect() & exposed;
    }
  };

  if (textures) {
    textureRects_.clear();
    for (const TextureDisplay &d : std::as_const(displays_)) {
      TextureControl &control = textureModel_->ensureControl(d.display);
      auto *texture = textures_->byId(control.textureId.value());
      if (!texture) continue;
      const double e = scaledByDisplay_ && d.scale > 1 ? p.scale / d.scale : p.scale;
      const QRectF target(p.origin.x() + (d.rect.x() - bounds_.x()) * p.scale,
                          p.origin.y() + (d.rect.y() - bounds_.y()) * p.scale, d.rect.width() * e,
                          d.rect.height() * e);
      textureRects_.insert(texture, target.toAlignedRect());
      connect(texture, &cv::PixelbufferTexture::frameReady, this, &RemoteImageView::onTextureFrame,
              Qt::UniqueConnection);
      drawFrame(texture->frame(), target);
    }
  } else if (image_.hasImage()) {
    const QImage &frame = image_.image();
    const QRectF target(p.origin, QSizeF(frame.width() * p.scale, frame.height() * p.scale));
    if (direct_.image == &frame && !direct_.done) {
      // showFrame's paint: the frame is converted now, into the target too where it can take it.
      const QRect whole(target.topLeft().toPoint(), frame.size());
      const QRect part = smooth ? QRect() : whole & exposed;
      convertDirectFrame(painter, part, part.topLeft() - whole.topLeft());
      if (direct_.drawn) {
        background -= part;
      } else {
        drawFrame(frame, target);
      }
    } else {
      drawFrame(frame, target);
    }
  }
  for (const QRect &r : background) painter.fillRect(r, Qt::black);
  if (overlayPainter_) overlayPainter_(painter);
}

void RemoteImageView::setOverlayPainter(std::function<void(QPainter &)> painter) {
  overlayPainter_ = std::move(painter);
  update();
}
