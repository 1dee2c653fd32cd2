// One tab of the port-forward window: its own session with the peer, and either the peer's TCP
// forwarding rules (a header, a row to add one, a row per rule with its delete button) or, in RDP
// mode, one row whose button asks the core for an RDP connection through the session. The rules
// live in the core's record of the peer and are read from there after every change.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <vector>

#include "common/terminal_window_args.h"

class DesktopTabController;
class FFI;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
namespace cv {
class WindowContext;
}

class PortForwardPage : public QWidget {
  Q_OBJECT
 public:
  PortForwardPage(cv::WindowContext &ctx, PortForwardArgs args, DesktopTabController *tabController,
                  QWidget *parent = nullptr);
  ~PortForwardPage() override;

  const PortForwardArgs &args() const { return args_; }
  std::shared_ptr<FFI> ffi() const { return ffi_; }
  const std::vector<PortForwardRule> &rules() const { return rules_; }

  QLineEdit *localPortField() const { return localPort_; }
  QLineEdit *remoteHostField() const { return remoteHost_; }
  QLineEdit *remotePortField() const { return remotePort_; }
  QPushButton *addButton() const { return add_; }
  QPushButton *newRdpButton() const { return newRdp_; }
  QWidget *banner() const { return banner_; }
  // The rule rows as shown, in order.
  QList<QWidget *> ruleRows() const;

  // Reads the rules from the peer's record; a record without a usable list changes nothing.
  void refreshTunnelConfig();
  QCoro::Task<> addRule();
  QCoro::Task<> removeRule(int localPort);
  void dispose();

 protected:
  // A shown tunnel page gives its first field the keyboard focus, so that the port can be typed at
  // once; a field the user is already in keeps it.
  void showEvent(QShowEvent *event) override;

 private:
  void build();
  void rebuildRuleRows();
  QWidget *headerRow();

  cv::WindowContext &ctx_;
  PortForwardArgs args_;
  QPointer<DesktopTabController> tabController_;
  std::shared_ptr<FFI> ffi_;
  std::vector<PortForwardRule> rules_;
  QWidget *banner_ = nullptr;
  QVBoxLayout *ruleLayout_ = nullptr;
  QLineEdit *localPort_ = nullptr;
  QLineEdit *remoteHost_ = nullptr;
  QLineEdit *remotePort_ = nullptr;
  QPushButton *add_ = nullptr;
  QPushButton *newRdp_ = nullptr;
  QList<QWidget *> ruleRows_;
  bool disposed_ = false;
};
