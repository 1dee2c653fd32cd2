// The widget that shows a session's remote screen: the decoded frame or the display textures,
// placed by the canvas model, with overlay scroll bars when the image is larger than the view.
#pragma once

#include <QHash>
#include <QPointer>
#include <QRectF>
#include <QWidget>
#include <functional>

#include "models/canvas_geometry.h"
#include "models/image_model.h"

class CanvasModel;
class QScrollBar;
class TextureModel;
namespace cv {
class PixelbufferTexture;
class PixelbufferTextures;
}  // namespace cv

class RemoteImageView : public QWidget, public FrameShower {
  Q_OBJECT
 public:
  // A display drawn from its texture: its index, its rectangle in the peer's desktop coordinates
  // and its scale (physical over logical width, shrinks the texture for Linux peers).
  struct TextureDisplay {
    int display = 0;
    QRectF rect;
    double scale = 1.0;
  };

  static constexpr int kScrollBarThickness = 12;

  RemoteImageView(ImageModel &image, CanvasModel &canvas, QWidget *parent = nullptr);
  ~RemoteImageView() override;

  // While the view is on screen at scale 1, a frame is converted straight into the window's buffer
  // during an immediate paint, and into the model's image in the same pass.
  bool showFrame(int display, const uint8_t *rgba, QImage &image) override;

  void setTextureModel(TextureModel *model, cv::PixelbufferTextures *textures);
  // The displays shown, the rectangle bounding them, whether all displays are shown (textures are
  // then used whatever the image model says) and whether display scales shrink the textures.
  void setTextureDisplays(QList<TextureDisplay> displays, QRectF bounds, bool allDisplays, bool scaledByDisplay);

  // A layer drawn over the image on every paint (the remote cursor); none to drop it.
  void setOverlayPainter(std::function<void(QPainter &)> painter);

  QScrollBar *horizontalScrollBar() const { return hbar_; }
  QScrollBar *verticalScrollBar() const { return vbar_; }

 signals:
  // The view's size changed; emitted once per turn of the event loop with the last size.
  void viewSizeChanged(QSize size);

 protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  bool usesTextures() const;
  void syncScrollBars();
  void onScrolled();
  void onTextureFrame();
  QRect imageRect() const;
  // Where the decoded frame is drawn and at what scale.
  ImagePlacement framePlacement() const;

  // The frame being shown by showFrame's paint: converted by that paint, once, whatever it draws.
  struct DirectFrame {
    const uint8_t *rgba = nullptr;
    QImage *image = nullptr;
    bool done = false;   // converted into the image
    bool drawn = false;  // and into the paint target
  };
  void convertDirectFrame(QPainter &painter, const QRect &part, const QPoint &from);

  ImageModel &image_;
  QPointer<ImageModel> imageAlive_;
  DirectFrame direct_;
  // The latest frame was painted while it was converted: its change notice needs no repaint.
  bool frameOnScreen_ = false;
  CanvasModel &canvas_;
  QPointer<TextureModel> textureModel_;
  QPointer<cv::PixelbufferTextures> textures_;
  QList<TextureDisplay> displays_;
  QRectF bounds_;
  bool allDisplays_ = false;
  bool scaledByDisplay_ = false;
  QScrollBar *hbar_;
  QScrollBar *vbar_;
  bool syncing_ = false;
  QSize lastSize_;
  bool sizeUpdateScheduled_ = false;
  QHash<const cv::PixelbufferTexture *, QRect> textureRects_;
  std::function<void(QPainter &)> overlayPainter_;
};
