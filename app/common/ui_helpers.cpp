#include "ui_helpers.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

#include "common/toast.h"
#include "common/translate.h"

QString assetPath(const QString &name) {
  return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("assets/") + name);
}

namespace {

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
  QObject::connect(timer, &QTimer::timeout, owner, action);
  QTimer::singleShot(0, timer, action);
  timer->start();
  return timer;
}

void updateTextAndPreserveSelection(QLineEdit *field, const QString &text) {
  const bool hadSelection = field->hasSelectedText();
  field->setText(text);
  if (hadSelection) field->selectAll();
  else field->deselect();
}

namespace {

// The platform pictures drawn in place of missing assets, in a 100 × 100 box: four window panes;
// a penguin; an apple with a bite and a leaf; a robot's head with its antennae.
void drawPlatformPicture(QPainter &p, const QString &name) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  if (name == QLatin1String("linux")) {
    p.setBrush(QColor(0x22, 0x22, 0x22));
    p.drawEllipse(QRectF(26, 8, 48, 86));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(35, 38, 30, 50));
    p.drawEllipse(QRectF(38, 20, 9, 11));
    p.drawEllipse(QRectF(53, 20, 9, 11));
    p.setBrush(QColor(0xF5, 0xB0, 0x1A));
    p.drawEllipse(QRectF(43, 32, 14, 8));
    p.drawEllipse(QRectF(24, 86, 24, 10));
    p.drawEllipse(QRectF(52, 86, 24, 10));
  } else if (name == QLatin1String("mac")) {
    QPainterPath apple;
    apple.addEllipse(QRectF(14, 28, 42, 62));
    apple.addEllipse(QRectF(44, 28, 42, 62));
    apple.setFillRule(Qt::WindingFill);
    QPainterPath bite;
    bite.addEllipse(QRectF(70, 40, 26, 26));
    p.setBrush(Qt::white);
    p.drawPath(apple.simplified().subtracted(bite));
    p.save();
    p.translate(58, 14);
    p.rotate(-35);
    p.drawEllipse(QRectF(-6, -12, 12, 24));
    p.restore();
  } else if (name == QLatin1String("android")) {
    p.setBrush(QColor(0x3D, 0xDC, 0x84));
    p.drawPie(QRectF(18, 22, 64, 56), 0, 180 * 16);
    p.drawRoundedRect(QRectF(18, 54, 64, 36), 8, 8);
    p.setPen(QPen(QColor(0x3D, 0xDC, 0x84), 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(34, 26), QPointF(26, 12));
    p.drawLine(QPointF(66, 26), QPointF(74, 12));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(38, 40), 4, 4);
    p.drawEllipse(QPointF(62, 40), 4, 4);
  } else {
    p.setBrush(Qt::white);
    for (int row = 0; row < 2; ++row)
      for (int col = 0; col < 2; ++col) p.drawRect(QRectF(14 + col * 38, 14 + row * 38, 34, 34));
  }
}

}  // namespace

QPixmap getPlatformImage(const QString &platform, int size) {
  if (platform.isEmpty()) return assetPixmap({}, size);
  QString name = QStringLiteral("win");
  if (platform == QLatin1String("Mac OS")) name = QStringLiteral("mac");
  else if (platform == QLatin1String("Linux")) name = QStringLiteral("linux");
  else if (platform == QLatin1String("Android")) name = QStringLiteral("android");
  const QIcon asset(assetPath(name + QStringLiteral(".svg")));
  if (QPixmap pm = asset.pixmap(size, size); !pm.isNull()) return pm;
  QPixmap drawn(size, size);
  drawn.fill(Qt::transparent);
  QPainter p(&drawn);
  p.scale(size / 100.0, size / 100.0);
  drawPlatformPicture(p, name);
  return drawn;
}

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
    p.drawEllipse(QPointF(155, 125), 6, 6);
    return img;
  }();
  return image;
}
