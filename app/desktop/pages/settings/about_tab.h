// The About tab (version and build date) and the Wayland card, which lets the user forget the
// screen selection the core keeps for Wayland screen casting.
#pragma once

#include "desktop/pages/settings/setting_widgets.h"

class AboutTab : public SettingsTabFrame {
  Q_OBJECT
 public:
  explicit AboutTab(cv::WindowContext &ctx, QWidget *parent = nullptr);
  // Whether both answers arrived and the card is shown.
  bool loaded() const { return loaded_; }

 signals:
  void loadedChanged();

 protected:
  void build(QVBoxLayout *column) override;

 private:
  QCoro::Task<> load();
  bool loaded_ = false;
  QString version_;
  QString buildDate_;
};

// Shown only while the core holds a screen-cast restore token.
class WaylandCard : public QWidget {
  Q_OBJECT
 public:
  explicit WaylandCard(cv::WindowContext &ctx, QWidget *parent = nullptr);
  void rebuild();
  // The clear button, or nullptr while there is no card.
  QPushButton *clearButton() const;

 signals:
  void built();

 private:
  QCoro::Task<> load();
  void confirmClear();
  QCoro::Task<> clear();
  cv::WindowContext &ctx_;
  QPointer<QWidget> card_;
};
