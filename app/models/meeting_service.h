// The meeting invitations: the program sends a request to the user's own web application (its
// address and shared token are local options) as a JSON POST, falls back to a GET that carries the
// request as a base64url `payload` parameter when the POST gives no JSON object, and reads the
// reply {ok, meetLink, htmlLink, error}. Also the saved clients and two helpers of the dialogs.
//
// Only https addresses are used (plain http only to the loopback interface); the address, the
// request and the token never reach a log line, only the kind of a failure.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>
#include <nlohmann/json.hpp>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stdexcept>

namespace cv {
class WindowContext;
}

struct MeetingClient {
  QString name, email, id;
  QString label() const { return name.isEmpty() ? email : name; }
  nlohmann::ordered_json toJson() const;
  // Each field from its key: a text as it is, a number as its decimal text, missing or null as "".
  static MeetingClient fromJson(const nlohmann::json &object);
  bool operator==(const MeetingClient &) const = default;
};

struct MeetingResult {
  QString meetLink, htmlLink;
};

// A failed request; the message is meant for the user.
class MeetingError : public std::runtime_error {
 public:
  explicit MeetingError(const QString &message) : std::runtime_error(message.toStdString()) {}
  QString message() const { return QString::fromStdString(what()); }
};

class MeetingService {
 public:
  static inline const QString kUrlKey = QStringLiteral("meeting-service-url");
  static inline const QString kTokenKey = QStringLiteral("meeting-service-token");
  static inline const QString kClientsKey = QStringLiteral("meeting-clients");

  static bool isConfigured(cv::WindowContext &ctx);
  static QString url(cv::WindowContext &ctx);
  static QString token(cv::WindowContext &ctx);

  // Sends the invitation; throws MeetingError ("The invitation could not be sent", with the
  // service's reason in parentheses when it gave one).
  static QCoro::Task<MeetingResult> create(cv::WindowContext &ctx, QString email, QString id, int minutes, QString name,
                                           QString notes, QDateTime start, QString title);

  // The request object, keys in their fixed order; `minutes` a number, everything else texts.
  static nlohmann::ordered_json requestObject(const QString &token, const QString &email, const QString &name,
                                              const QString &title, const QString &notes, const QString &id,
                                              const QDateTime &start, int minutes);
  // The GET form's address: the configured address's query kept, `payload` set (replacing one of
  // that name) to the padded base64url of the request's UTF-8 JSON text.
  static QUrl getFormUrl(const QUrl &serviceUrl, const QByteArray &requestJson);
  // A reply body: a JSON object, or nothing (blank, not JSON, another JSON value).
  static std::optional<nlohmann::json> decode(const QByteArray &text);
  // The outcome of a reply object: the result when `ok` is the JSON true, else the MeetingError's
  // message (translated with `tr`).
  static std::optional<MeetingResult> resultOf(const nlohmann::json &reply, QString *refusal,
                                               const std::function<QString(const QString &)> &tr);
  // Whether the address may carry the token: https, or http to the loopback interface.
  static bool addressAllowed(const QUrl &url);

  static QList<MeetingClient> loadClients(cv::WindowContext &ctx);
  // Reads a stored client list; a text that is not a JSON array is logged and gives no client.
  static QList<MeetingClient> parseClients(const QString &text);
  static QCoro::Task<> saveClients(cv::WindowContext &ctx, QList<MeetingClient> clients);

  // 48 characters of A-Z, a-z, 0-9 from the system's secure random generator.
  static QString randomMeetingToken();
  // 2025-03-07T10:30:00+01:00: seconds always 0, the offset of `local` at that moment.
  static QString isoWithOffset(const QDateTime &local);
};

// The start the new-meeting dialog proposes at `now`: the next half hour strictly after it; from
// 23:30 on, 10:00 on the next calendar day. The day and the minutes after midnight.
std::pair<QDate, int> proposedMeetingStart(const QDateTime &now);
