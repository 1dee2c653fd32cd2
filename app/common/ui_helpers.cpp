/*
 * Gathers small tools for views: repainting on theme changes, clipboard and toast feedback,
 * timers, text fields, a folder dialog and pictures. Pictures come from two sources: the program
 * icon is loaded from the assets directory, with a transparent pixmap as the fallback, while
 * platform pictures and the drive are drawn with QPainter. Objects created here for a widget or
 * owner are its children, so they end with it.
 */
#include "ui_helpers.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QIcon>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include "common/my_theme.h"
#include "common/toast.h"
#include "common/glyph_canvas.h"
#include "common/translate.h"

namespace {

// A child of the widget it watches, so the widget owns it and nobody has to remove the filter.
class PaletteFollower : public QObject {
 public:
  PaletteFollower(QWidget *widget, std::function<void()> paint) : QObject(widget), paint_(std::move(paint)) {
    widget->installEventFilter(this);
  }

 protected:
  // The callback runs before the widget handles the event, and the event is then passed on. A
  // callback that changes the widget's own palette or style may trigger itself again.
  bool eventFilter(QObject *watched, QEvent *event) override {
    switch (event->type()) {
      case QEvent::PaletteChange:
      case QEvent::StyleChange:
      case QEvent::ParentChange:
      case QEvent::Show: paint_(); break;
      default: break;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> paint_;
};

}  // namespace

void followPalette(QWidget *widget, std::function<void()> paint) {
  if (!widget || !paint) return;
  // The first call comes before the function is moved into the follower; after the move, paint
  // would be empty.
  paint();
  new PaletteFollower(widget, std::move(paint));
}

// Based on the program's directory and not the working directory, so it does not depend on where
// the program was started. Needs an existing application object.
QString assetPath(const QString &name) {
  return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("assets/") + name);
}

namespace {

// Tries the names in order and takes the first that yields a picture. With no names, or none that
// loads, the result is transparent but has the asked size, so a layout keeps its room.
QPixmap assetPixmap(const QStringList &names, int size) {
  for (const QString &name : names) {
    const QIcon icon(assetPath(name));
    const QPixmap pm = icon.pixmap(size, size);
    if (!pm.isNull()) return pm;
  }
  QPixmap empty(size, size);
  empty.fill(Qt::transparent);
  return empty;
}

}  // namespace

void onCopyFingerprint(cv::WindowContext &ctx, const QString &fingerprint) {
  if (fingerprint.isEmpty()) {
    showToast(ctx, translate(ctx, QStringLiteral("no fingerprints")));
    return;
  }
  QGuiApplication::clipboard()->setText(fingerprint);
  showToast(ctx, fingerprint + QLatin1Char('\n') + translate(ctx, QStringLiteral("Copied")));
}

QTimer *periodicImmediate(QObject *owner, int periodMs, std::function<void()> action) {
  auto *timer = new QTimer(owner);
  timer->setInterval(periodMs);
  // The connection and the single shot each hold their own copy of action. State that both must
  // share has to be captured by pointer or reference.
  QObject::connect(timer, &QTimer::timeout, owner, action);
  // The timer is the context here: deleting it cancels this first run, but merely stopping it does
  // not.
  QTimer::singleShot(0, timer, action);
  timer->start();
  return timer;
}

void updateTextAndPreserveSelection(QLineEdit *field, const QString &text) {
  // Read before setText, which clears the selection.
  const bool hadSelection = field->hasSelectedText();
  field->setText(text);
  if (hadSelection) field->selectAll();
  else field->deselect();
}

namespace {

// The platform pictures, drawn in a 64 × 64 box: four window panes; a penguin; an apple with its
// leaf; a robot with its antennae. Drawn rather than loaded, so that the home page's cards need no
// picture decoder (an SVG one loads a library of its own).
void drawPlatformPicture(QPainter &p, const QString &name) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  if (name == QLatin1String("linux")) {
    const QColor black(0x20, 0x20, 0x20), yellow(0xF2, 0xB0, 0x1E);
    // Later shapes cover earlier ones, so the order matters: body and head, then the light belly,
    // the eye whites, the pupils, and the beak and feet last.
    p.setBrush(black);
    p.drawEllipse(QPointF(32, 38), 17, 21);
    p.drawEllipse(QPointF(32, 17), 11, 12);
    p.setBrush(QColor(0xF4, 0xF4, 0xF4));
    p.drawEllipse(QPointF(32, 42), 11, 15);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(27.5, 15), 3, 3);
    p.drawEllipse(QPointF(36.5, 15), 3, 3);
    p.setBrush(black);
    p.drawEllipse(QPointF(28, 15.5), 1.3, 1.3);
    p.drawEllipse(QPointF(36, 15.5), 1.3, 1.3);
    p.setBrush(yellow);
    QPainterPath beak(QPointF(27, 21));
    beak.quadTo(QPointF(32, 25), QPointF(37, 21));
    beak.lineTo(QPointF(32, 25));
    beak.closeSubpath();
    p.drawPath(beak);
    p.drawEllipse(QPointF(21, 58), 8, 4);
    p.drawEllipse(QPointF(43, 58), 8, 4);
  } else if (name == QLatin1String("mac")) {
    // Body and leaf are two closed parts of one path. The leaf ends at y = 15 and the body starts
    // at 18; if they overlapped, the default odd-even fill would cut a hole there.
    QPainterPath apple(QPointF(44, 34));
    apple.cubicTo(QPointF(44, 27), QPointF(50, 24), QPointF(50, 24));
    apple.cubicTo(QPointF(47, 19), QPointF(42, 18), QPointF(40, 18));
    apple.cubicTo(QPointF(36, 18), QPointF(33, 20), QPointF(31, 20));
    apple.cubicTo(QPointF(29, 20), QPointF(26, 18), QPointF(23, 18));
    apple.cubicTo(QPointF(18, 18), QPointF(12, 22), QPointF(12, 31));
    apple.cubicTo(QPointF(12, 42), QPointF(19, 55), QPointF(24, 55));
    apple.cubicTo(QPointF(27, 55), QPointF(28, 53), QPointF(31, 53));
    apple.cubicTo(QPointF(34, 53), QPointF(35, 55), QPointF(38, 55));
    apple.cubicTo(QPointF(42, 55), QPointF(46, 48), QPointF(47, 44));
    apple.cubicTo(QPointF(47, 44), QPointF(44, 42), QPointF(44, 34));
    apple.closeSubpath();
    apple.moveTo(QPointF(39, 6));
    apple.cubicTo(QPointF(40, 10), QPointF(36, 15), QPointF(32, 15));
    apple.cubicTo(QPointF(31, 11), QPointF(35, 6), QPointF(39, 6));
    apple.closeSubpath();
    p.setBrush(QColor(0x7A, 0x7A, 0x7A));
    p.drawPath(apple);
  } else if (name == QLatin1String("android")) {
    const QColor green(0x3D, 0xDC, 0x84);
    p.setBrush(green);
    // Angles count in sixteenths of a degree. The half ellipse ends at y = 14 + 32 / 2 = 30, which
    // leaves a gap of 3 above the body at 33.
    p.drawChord(QRectF(14, 14, 36, 32), 0, 180 * 16);  // the head: the upper half of an ellipse
    p.drawRoundedRect(QRectF(14, 33, 36, 20), 4, 4);
    p.drawRoundedRect(QRectF(5, 33, 6, 17), 3, 3);
    p.drawRoundedRect(QRectF(53, 33, 6, 17), 3, 3);
    p.drawRoundedRect(QRectF(21, 50, 6, 11), 3, 3);
    p.drawRoundedRect(QRectF(37, 50, 6, 11), 3, 3);
    // The antennae are lines and need a pen; it is taken off again below so that the eyes get no
    // green outline.
    p.setPen(QPen(green, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(20, 11), QPointF(25, 19));
    p.drawLine(QPointF(44, 11), QPointF(39, 19));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(25, 23), 2.2, 2.2);
    p.drawEllipse(QPointF(39, 23), 2.2, 2.2);
  } else {
    p.setBrush(QColor(0x1E, 0x90, 0xE0));
    const auto pane = [&p](std::initializer_list<QPointF> corners) {
      const QPolygonF shape(corners);
      p.drawPolygon(shape);
    };
    // The panes are 3 apart, from 28 to 31 across and from 30 to 33 down. The slanted outer edges
    // give the perspective.
    pane({{6, 11}, {28, 8}, {28, 30}, {6, 30}});
    pane({{31, 7.6}, {58, 4}, {58, 30}, {31, 30}});
    pane({{6, 33}, {28, 33}, {28, 55}, {6, 52}});
    pane({{31, 33}, {58, 33}, {58, 60}, {31, 56.4}});
  }
}

}  // namespace

QPixmap getPlatformImage(const QString &platform, int size) {
  // An unknown platform gives a blank picture; any other name not listed below falls to "win".
  if (platform.isEmpty()) return assetPixmap({}, size);
  QString name = QStringLiteral("win");
  if (platform == QLatin1String("Mac OS")) name = QStringLiteral("mac");
  else if (platform == QLatin1String("Linux")) name = QStringLiteral("linux");
  else if (platform == QLatin1String("Android")) name = QStringLiteral("android");
  // Sharp on a high-density screen: drawn at the screen's pixel ratio, as an icon's picture would be.
  GlyphCanvas canvas(size, qGuiApp ? qMax<qreal>(1, qGuiApp->devicePixelRatio()) : 1);
  // Fits the 64-unit drawing box to the asked size: for 50 the factor is 0.78125, so 64 lands on
  // 50.
  canvas.painter().scale(size / 64.0, size / 64.0);
  drawPlatformPicture(canvas.painter(), name);
  // Cards keep the picture for as long as they live: it keeps its pixels only.
  return canvas.take();
}

// The PNG comes first; the SVG is tried only when the PNG gives no picture.
QPixmap loadIcon(int size) { return assetPixmap({QStringLiteral("icon.png"), QStringLiteral("icon.svg")}, size); }

const QImage &iconHardDrive() {
  // Drawn once: a drive body with its light, 200 × 200 like the other file-browser pictures.
  static const QImage image = [] {
    QImage img(200, 200, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x8A, 0x94, 0xA6));
    p.drawRoundedRect(QRectF(20, 60, 160, 80), 14, 14);
    p.setBrush(QColor(0x5F, 0x69, 0x7A));
    p.drawRoundedRect(QRectF(20, 110, 160, 30), 10, 10);
    p.setBrush(QColor(0x4C, 0xD9, 0x64));
    // The light sits inside the darker strip, which spans y 110 to 140, so it must be drawn after
    // it.
    p.drawEllipse(QPointF(155, 125), 6, 6);
    return img;
  }();
  return image;
}

// Must be called from the widget's own paint event, since Qt does not allow painting on a widget
// outside it.
void paintRoundedBase(QWidget *widget, qreal radius) {
  QPainter p(widget);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(widget->palette().color(QPalette::Base));
  p.drawRoundedRect(QRectF(widget->rect()), radius, radius);
}

QString pickFolderInTheme(QWidget *parent, const QString &start, const QString &objectName) {
  QFileDialog picker(parent);
  picker.setObjectName(objectName);
  picker.setFileMode(QFileDialog::Directory);
  picker.setOption(QFileDialog::ShowDirsOnly);
  if (!start.isEmpty()) picker.setDirectory(start);
  // Themed before exec, which blocks in its own event loop until the dialog is closed.
  MyTheme::themeDialog(&picker);
  if (picker.exec() != QDialog::Accepted) return {};
  // value(0) gives an empty string when the list is empty, the same result as cancelling.
  return picker.selectedFiles().value(0);
}
