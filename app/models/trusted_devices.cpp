/*
 * Turns the core's JSON list of trusted devices into a sorted, checkable table and carries out the
 * removal of the ticked ones. The selection is held as hwids, not rows, and serves the check
 * boxes, the select-all test and the JSON sent for removal. The `complete` flag travels from the
 * parser through the model to the deletion, where it decides whether the core may be told to clear
 * everything.
 */
#include "trusted_devices.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QPointer>
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "generated_bridge.h"
#include "models/native_model.h"
#include "log.h"
#include "utils/json_limits.h"
#include "window_context.h"

namespace {
constexpr qint64 kTrustedForMs = 7776000000LL;  // 90 days
constexpr qint64 kDayMs = 86400000LL;
}  // namespace

// An entry is taken whole or not at all: one bad byte, a fractional time or a missing text rejects
// it.
std::optional<TrustedDevice> TrustedDevice::fromJson(const nlohmann::json &entry) {
  if (!entry.is_object()) return std::nullopt;
  auto text = [&](const char *key) -> std::optional<QString> {
    const auto it = entry.find(key);
    if (it == entry.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
  };
  const auto hwid = entry.find("hwid");
  const auto time = entry.find("time");
  if (hwid == entry.end() || !hwid->is_array() || time == entry.end() || !time->is_number_integer()) return std::nullopt;
  TrustedDevice device;
  for (const auto &b : *hwid) {
    // The range is checked before narrowing to char, so a value such as 300 is refused instead of
    // being cut to another byte.
    if (!b.is_number_integer() || b.get<int64_t>() < 0 || b.get<int64_t>() > 255) return std::nullopt;
    device.hwid.append(static_cast<char>(b.get<int>()));
  }
  device.time = time->get<int64_t>();
  const auto id = text("id"), name = text("name"), platform = text("platform");
  if (!id || !name || !platform) return std::nullopt;
  device.id = *id;
  device.name = *name;
  device.platform = *platform;
  return device;
}

// Empty text counts as a complete, empty list; text that isn't an array gives an empty list marked
// incomplete.
TrustedDeviceList parseTrustedDevices(const QString &text) {
  TrustedDeviceList list;
  if (text.isEmpty()) return list;
  const nlohmann::json parsed = parseBoundedJsonOrDiscarded(text.toStdString());
  if (!parsed.is_array()) {
    cv::log(QStringLiteral("Failed to read the trusted devices: not a list"));
    list.complete = false;
    return list;
  }
  for (const auto &entry : parsed) {
    const auto device = TrustedDevice::fromJson(entry);
    if (!device) {
      // The devices read so far equal the zero-based index of the bad entry. Reading stops there:
      // if the second of three entries is bad, one device remains.
      cv::log(QStringLiteral("Failed to read the trusted devices: invalid entry %1").arg(list.devices.size()));
      list.complete = false;
      break;
    }
    list.devices << *device;
  }
  // Devices with equal times keep the order in which the core listed them.
  std::stable_sort(list.devices.begin(), list.devices.end(),
                   [](const TrustedDevice &a, const TrustedDevice &b) { return a.time > b.time; });
  return list;
}

// A failed call comes back as an empty list with `complete` false, which callers can tell from a
// computer that trusts no device.
QCoro::Task<TrustedDeviceList> getTrustedDevices(cv::WindowContext &context) {
  QPointer<cv::WindowContext> ctx(&context);
  try {
    const QString text = co_await PlatformFFI::of(*ctx).bind().mainGetTrustedDevices();
    co_return parseTrustedDevices(text);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to read the trusted devices: ") + errorText(e));
    TrustedDeviceList none;
    none.complete = false;
    co_return none;
  }
}

// A device trusted 10 days and 6 hours ago has 79.75 days left and shows "80". Halves round up, so
// 12 hours left show "1" and 11 hours show "0" although the trust hasn't run out.
QString daysRemaining(qint64 trustedAtMs, qint64 nowMs) {
  const qint64 remaining = trustedAtMs + kTrustedForMs - nowMs;
  if (remaining < 0) return QStringLiteral("0");
  return QString::number(std::llround(double(remaining) / double(kDayMs)));
}

TrustedDeviceTableModel::TrustedDeviceTableModel(TrustedDeviceList list, std::function<QString(const QString &)> tr,
                                                 QObject *parent)
    : QAbstractTableModel(parent), now([] { return QDateTime::currentMSecsSinceEpoch(); }), list_(std::move(list)),
      tr_(std::move(tr)) {}

int TrustedDeviceTableModel::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : int(list_.devices.size());
}

int TrustedDeviceTableModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 5; }

QVariant TrustedDeviceTableModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() >= list_.devices.size()) return {};
  const TrustedDevice &d = list_.devices[index.row()];
  // The check-box column answers no other role, so it shows no text. The tick is looked up by
  // hwid, which keeps it right whatever row the device is in.
  if (index.column() == 0)
    return role == Qt::CheckStateRole ? QVariant(selection_.contains(d.hwid) ? Qt::Checked : Qt::Unchecked) : QVariant();
  if (role != Qt::DisplayRole) return {};
  switch (index.column()) {
    case 1: return d.platform;
    case 2: return d.id;
    case 3: return d.name;
    // Worked out from the clock at each read; no signal is sent as time passes, so a shown value
    // changes when the view next asks.
    default: return daysRemaining(d.time, now());
  }
}

bool TrustedDeviceTableModel::setData(const QModelIndex &index, const QVariant &value, int role) {
  if (!index.isValid() || index.column() != 0 || role != Qt::CheckStateRole) return false;
  // Only Qt::Checked, which is 2, ticks the row; a plain `true` converts to 1 and would untick it.
  setChecked(index.row(), value.toInt() == Qt::Checked);
  return true;
}

QVariant TrustedDeviceTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static const char *const titles[] = {"", "Platform", "ID", "Username", "Days remaining"};
  // The check-box column returns before the translation, so the empty title never reaches `tr_`.
  if (section <= 0 || section > 4) return QString();
  const QString title = QString::fromUtf8(titles[section]);
  return tr_ ? tr_(title) : title;
}

Qt::ItemFlags TrustedDeviceTableModel::flags(const QModelIndex &index) const {
  Qt::ItemFlags f = Qt::ItemIsEnabled;
  if (index.column() == 0) f |= Qt::ItemIsUserCheckable;
  return f;
}

// setChecked and selectAll both end here, so the two signals stay paired. The whole check-box
// column is refreshed because any tick may have changed; an empty table is skipped, as it has no
// last row to name.
void TrustedDeviceTableModel::setSelection(QList<QByteArray> selection) {
  selection_ = std::move(selection);
  if (!list_.devices.isEmpty()) emit dataChanged(index(0, 0), index(int(list_.devices.size()) - 1, 0), {Qt::CheckStateRole});
  emit selectionChanged();
}

void TrustedDeviceTableModel::setChecked(int row, bool checked) {
  if (row < 0 || row >= list_.devices.size()) return;
  QList<QByteArray> next = selection_;
  const QByteArray &hwid = list_.devices[row].hwid;
  // Removing first keeps a hwid from being listed twice, which the size comparison in allSelected
  // relies on.
  next.removeAll(hwid);
  if (checked) next << hwid;
  setSelection(std::move(next));
}

void TrustedDeviceTableModel::selectAll(bool on) {
  QList<QByteArray> next;
  if (on)
    for (const TrustedDevice &d : list_.devices) next << d.hwid;
  setSelection(std::move(next));
}

// Comparing sizes is enough because selected hwids are taken from listed rows and the selection is
// emptied whenever rows are removed.
bool TrustedDeviceTableModel::allSelected() const {
  return !selection_.isEmpty() && selection_.size() == list_.devices.size();
}

// Rows and selection change together inside the reset, so views read both afresh and setSelection
// isn't needed.
void TrustedDeviceTableModel::removeSelected(bool all) {
  beginResetModel();
  if (all)
    list_.devices.clear();
  else
    list_.devices.removeIf([this](const TrustedDevice &d) { return selection_.contains(d.hwid); });
  selection_.clear();
  endResetModel();
  emit selectionChanged();
}

QString TrustedDeviceTableModel::selectionJson() const {
  nlohmann::json out = nlohmann::json::array();
  for (const QByteArray &hwid : selection_) {
    nlohmann::json bytes = nlohmann::json::array();
    // char may be signed: without the step through unsigned char, the byte 200 would be written as
    // -56, which fromJson would refuse.
    for (char b : hwid) bytes.push_back(static_cast<int>(static_cast<unsigned char>(b)));
    out.push_back(std::move(bytes));
  }
  return QString::fromStdString(out.dump());
}

// Whether to clear everything is settled once, before the wait, so the core call and the table
// update follow the same choice. An incomplete list goes by hwid even with every row ticked.
QCoro::Task<> deleteSelectedTrustedDevices(cv::WindowContext &context, TrustedDeviceTableModel *m) {
  QPointer<cv::WindowContext> ctx(&context);
  // The table may be closed while the core works, hence the second check before its rows are
  // dropped.
  QPointer<TrustedDeviceTableModel> model(m);
  if (!model || model->selection().isEmpty()) co_return;
  // Clearing everything would also drop devices the table could not read: only when it read all.
  const bool all = model->allSelected() && model->complete();
  try {
    if (all)
      co_await PlatformFFI::of(*ctx).bind().mainClearTrustedDevices();
    else
      co_await PlatformFFI::of(*ctx).bind().mainRemoveTrustedDevices(model->selectionJson());
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Removing trusted devices failed: ") + errorText(e));
  }
  if (model) model->removeSelected(all);
}
