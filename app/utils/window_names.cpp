/*
 * Builds window titles and peer tab labels from names the core returns through synchronous calls.
 * A title with a peer id starts from the shared label, whose getter reads the alias, has the text
 * computed and keeps the result in the context's registry. A standard exception from the core is
 * logged, and the text is built from what is already known.
 */
#include "utils/window_names.h"

#include <nlohmann/json.hpp>

#include "log.h"
#include "models/native_model.h"
#include "utils/json_limits.h"

QString getWindowName(cv::WindowContext &context, std::optional<WindowType> overrideType) {
  QString name;
  try {
    name = PlatformFFI::of(context).bind().mainGetAppNameSync();
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to get the application name: ") + QString::fromUtf8(e.what()));
  }
  // Without a kind given, the window's own kind (unset in the main, cm and installer windows).
  const std::optional<WindowType> type = overrideType ? overrideType : WindowEnv::of(context).currentWindowType;
  if (!type) return name;
  switch (*type) {
    case WindowType::FileTransfer: return QStringLiteral("File Transfer - ") + name;
    case WindowType::ViewCamera: return QStringLiteral("View Camera - ") + name;
    case WindowType::PortForward: return QStringLiteral("Port Forward - ") + name;
    case WindowType::RemoteDesktop: return QStringLiteral("Remote Desktop - ") + name;
    default: return name;
  }
}

QString getWindowNameWithId(cv::WindowContext &context, const QString &peerId, std::optional<WindowType> overrideType) {
  // The getter also recomputes the shared label, so building a title updates the text that its
  // other holders read.
  return tablabelGetter(context, peerId)->value() + QStringLiteral(" - ") + getWindowName(context, overrideType);
}

QString getDesktopTabLabel(cv::WindowContext &context, const QString &peerId, const QString &alias) {
  QString label = alias.isEmpty() ? peerId : alias;
  try {
    const QString text = PlatformFFI::of(context).bind().mainGetPeerSync(peerId);
    if (text.isEmpty()) return label;  // no stored record
    const nlohmann::json peer = parseBoundedJson(text.toStdString());
    // A record that is not an object gives end(), so the test below skips it and the plain label
    // stays.
    const auto info = peer.is_object() ? peer.find("info") : peer.end();
    if (info != peer.end() && info->is_object()) {
      const auto host = info->find("hostname");
      if (host != info->end() && host->is_string()) {
        const QString hostname = QString::fromStdString(host->get<std::string>());
        // Case is ignored: the label "desk-1" with host "DESK-1" stays as it is, while "Office"
        // becomes "Office@DESK-1".
        if (!hostname.isEmpty() && hostname.compare(label, Qt::CaseInsensitive) != 0) label += QStringLiteral("@") + hostname;
      }
    }
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to get hostname:") + QString::fromUtf8(e.what()));
  }
  return label;
}

std::shared_ptr<cv::Observable<QString>> tablabelGetter(cv::WindowContext &context, const QString &peerId) {
  const QString tag = QStringLiteral("tablabel_") + peerId;
  auto label = context.registry().find<cv::Observable<QString>>(tag);
  QString alias;
  try {
    alias = PlatformFFI::of(context).bind().mainGetPeerOptionSync(peerId, QStringLiteral("alias"));
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to get alias: ") + QString::fromUtf8(e.what()));
  }
  const QString text = getDesktopTabLabel(context, peerId, alias);
  // The first call registers the label under the peer's tag; later calls set that same object, so
  // pointers handed out earlier stay current.
  if (!label) label = context.registry().put(std::make_shared<cv::Observable<QString>>(text), tag);
  else label->set(text);
  return label;
}
