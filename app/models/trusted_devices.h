// The devices this computer trusts to connect without a two-factor code, as the core lists them,
// and the table of them with its check-box selection (by hardware id).
#pragma once

#include <QAbstractTableModel>
#include <QByteArray>
#include <QList>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <qcoro/qcorotask.h>

namespace cv {
class WindowContext;
}

struct TrustedDevice {
  QByteArray hwid;
  qint64 time = 0;  // ms since the epoch, when it became trusted
  QString id, name, platform;

  // One entry of the core's list; none when a member is missing or of another type.
  static std::optional<TrustedDevice> fromJson(const nlohmann::json &entry);
  bool operator==(const TrustedDevice &) const = default;
};

// What the core listed, newest first. `complete` is false when an entry (or the whole text) could
// not be read: the devices read before it are kept, but the core holds more than these.
struct TrustedDeviceList {
  QList<TrustedDevice> devices;
  bool complete = true;
};
TrustedDeviceList parseTrustedDevices(const QString &text);
QCoro::Task<TrustedDeviceList> getTrustedDevices(cv::WindowContext &ctx);

// Whole days left of the 90 a device stays trusted, rounded to the nearest; "0" once expired.
QString daysRemaining(qint64 trustedAtMs, qint64 nowMs);

// Columns: check box, "Platform", "ID", "Username", "Days remaining".
class TrustedDeviceTableModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  TrustedDeviceTableModel(TrustedDeviceList list, std::function<QString(const QString &)> tr, QObject *parent = nullptr);

  int rowCount(const QModelIndex &parent = {}) const override;
  int columnCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  bool setData(const QModelIndex &index, const QVariant &value, int role) override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex &index) const override;

  const QList<TrustedDevice> &devices() const { return list_.devices; }
  bool complete() const { return list_.complete; }
  const QList<QByteArray> &selection() const { return selection_; }
  // Checking moves the device's hwid to the end of the selection; unchecking removes it.
  void setChecked(int row, bool checked);
  void selectAll(bool on);
  // Every device selected (and at least one).
  bool allSelected() const;
  // Drops the selected devices (all of them when `all`) and empties the selection.
  void removeSelected(bool all);
  // The selected hwids as the core's removal takes them: a JSON array of arrays of byte values.
  QString selectionJson() const;
  // The clock the remaining days are counted from (tests set it).
  std::function<qint64()> now;

 signals:
  void selectionChanged();

 private:
  void setSelection(QList<QByteArray> selection);
  TrustedDeviceList list_;
  QList<QByteArray> selection_;
  std::function<QString(const QString &)> tr_;
};

// The removal of the selected devices: everything at once when all are selected and the core's
// list was read completely, else by hwid. Then the table drops them.
QCoro::Task<> deleteSelectedTrustedDevices(cv::WindowContext &ctx, TrustedDeviceTableModel *model);
