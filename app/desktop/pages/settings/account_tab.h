// The Account tab: signs in to the account server or out of it and shows who is signed in, from
// the user model of the window's global session object.
#pragma once

#include "desktop/pages/settings/setting_widgets.h"

class UserModel;

class AccountTab : public SettingsTabFrame {
  Q_OBJECT
 public:
  explicit AccountTab(cv::WindowContext &ctx, QWidget *parent = nullptr);

 protected:
  void build(QVBoxLayout *column) override;

 private:
  QPointer<UserModel> user_;
};
