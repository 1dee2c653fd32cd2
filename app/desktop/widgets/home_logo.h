// The product logo of the home page, chosen by the theme's brightness: the brightness's own asset
// first, then the plain one; hidden (taking no room) when neither loads.
#pragma once

#include <QLabel>
#include <QPixmap>
#include <map>

class HomeLogo : public QLabel {
  Q_OBJECT
 public:
  // `assetDir` holds logo_dark.png, logo_light.png and logo.png (any of them may be missing).
  explicit HomeLogo(const QString &assetDir, QWidget *parent = nullptr);

  // Shows the logo for a dark or light theme; each brightness is looked up once.
  void setDark(bool dark);
  int lookups() const { return lookups_; }

 protected:
  void changeEvent(QEvent *event) override;

 private:
  const QPixmap &lookup(bool dark);

  QString assetDir_;
  std::map<bool, QPixmap> found_;
  int lookups_ = 0;
};
