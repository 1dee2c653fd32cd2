// The small square buttons of tab bars and caption panels, and the glyphs they draw.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QIcon>
#include <QTimer>
#include <functional>

namespace cv {
class WindowContext;
}

// The caption and tab-bar glyphs, drawn as vector strokes.
enum class Glyph {
  Minimize, Maximize, Restore, Close, Add, DropDown, Settings, HomeFilled, HomeOutlined, WrenchFilled, WrenchOutlined,
  Refresh, Edit
};

void paintGlyph(QPainter &p, Glyph glyph, const QRectF &box, const QColor &color);
// A glyph as an icon of `size` pixels.
QIcon glyphIcon(Glyph glyph, int size, const QColor &color);

// A drawn icon made once per key and shared after: an icon drawn anew for every tab would leave a
// new scaled copy in the toolkit's pixmap cache for every session.
QIcon iconMadeOnce(const QString &key, const std::function<QIcon()> &make);

// The tab bar's colours (light theme values).
namespace tabbar_colors {
inline const QColor selectedTabIcon{0xFF4A7ABD};
inline const QColor unselectedTabIcon{0xFFA2CBF1};
inline const QColor selectedText{0xFF000000};
inline const QColor unselectedText{0xFF707070};
inline const QColor selectedIcon{0xFF1A1A1A};
inline const QColor unselectedIcon{0xFF606060};
inline const QColor divider{0xFFEEEEEE};
inline const QColor hover = QColor::fromRgbF(1, 1, 1, 0.54);
inline const QColor closeHover{0xFFFFFFFF};
inline const QColor captionCloseHover{0xFFC42B1C};
inline const QColor accent{0xFF4A7ABD};
}  // namespace tabbar_colors

class ActionIcon : public QAbstractButton {
  Q_OBJECT
 public:
  ActionIcon(Glyph glyph, QString message, std::function<void()> onTap, QWidget *parent = nullptr, bool isClose = false,
             int iconSize = 12, int boxSize = 27);

  void setGlyph(Glyph glyph);
  Glyph glyph() const { return glyph_; }
  void setMessage(const QString &message);
  // Without an action the button is drawn grey and does nothing.
  void setOnTap(std::function<void()> onTap);
  std::function<void(QPoint globalPos)> onTapDown;
  bool isHovered() const { return hovered_; }
  bool isClose() const { return isClose_; }

  QSize sizeHint() const override { return {boxSize_, boxSize_}; }
  // How long the pointer rests before the tooltip shows.
  int tooltipDelayMs = 1000;

 protected:
  bool event(QEvent *e) override;
  void paintEvent(QPaintEvent *) override;
  void enterEvent(QEnterEvent *) override;
  void leaveEvent(QEvent *) override;
  void hideEvent(QHideEvent *e) override;
  void mousePressEvent(QMouseEvent *e) override;

 private:
  Glyph glyph_;
  std::function<void()> onTap_;
  bool isClose_;
  int iconSize_;
  int boxSize_;
  bool hovered_ = false;
  QTimer tooltipTimer_;
};

// "New Connection": brings the main window to the front.
ActionIcon *makeAddButton(cv::WindowContext &context, QWidget *parent = nullptr);
