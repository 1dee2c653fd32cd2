// Boolean options and the build-dependent default texts. Every option is a text in one of the
// core's stores; these helpers fix how a text reads as a boolean and which text a boolean writes.
#pragma once

#include <QFuture>
#include <QString>

namespace cv {
class WindowContext;
}

// ---- Pure rules ----

enum class OptionFamily {
  Enable,  // "enable-" keys: on unless "N"; on writes the build's default text
  Allow,   // "allow-" keys and three named keys: on only when "Y"; off writes the build's default text
  Other,   // everything else: on unless "N"; writes "Y" or "N"
};
OptionFamily optionFamily(const QString &key);

bool option2bool(const QString &key, const QString &value);
// `customClient` selects the build's default texts (empty in a normal build, "Y"/"N" otherwise).
QString bool2option(const QString &key, bool on, bool customClient);

QString defaultOptionYes(bool customClient);
QString defaultOptionNo(bool customClient);
QString defaultOptionLang(bool customClient);
QString defaultOptionTheme(bool customClient);
QString defaultOptionWhitelist(bool customClient);
QString defaultOptionApproveMode(bool customClient);
QString defaultOptionAccessMode(bool customClient);

// An "id-whitelist" or "whitelist" text that holds at least one entry.
bool whitelistTextNotEmpty(const QString &value);

// ---- The window's view of its build and stores ----

// The custom-client build switch, asked once per window and kept.
bool isCustomClient(cv::WindowContext &ctx);

QString bool2option(cv::WindowContext &ctx, const QString &key, bool on);
QString defaultOptionYes(cv::WindowContext &ctx);
QString defaultOptionNo(cv::WindowContext &ctx);
QString defaultOptionLang(cv::WindowContext &ctx);
QString defaultOptionTheme(cv::WindowContext &ctx);
QString defaultOptionWhitelist(cv::WindowContext &ctx);
QString defaultOptionApproveMode(cv::WindowContext &ctx);
QString defaultOptionAccessMode(cv::WindowContext &ctx);

// Store wrappers. The synchronous readers throw CoreCallError like the calls they make.
QFuture<bool> mainGetBoolOption(cv::WindowContext &ctx, const QString &key);
bool mainGetBoolOptionSync(cv::WindowContext &ctx, const QString &key);
QFuture<void> mainSetBoolOption(cv::WindowContext &ctx, const QString &key, bool on);
bool mainGetLocalBoolOptionSync(cv::WindowContext &ctx, const QString &key);
QFuture<void> mainSetLocalBoolOption(cv::WindowContext &ctx, const QString &key, bool on);
bool mainGetPeerBoolOptionSync(cv::WindowContext &ctx, const QString &peerId, const QString &key);

bool isOptionFixed(cv::WindowContext &ctx, const QString &key);
bool isUnlockPinDisabled(cv::WindowContext &ctx);
bool isChangeIdDisabled(cv::WindowContext &ctx);
bool isChangePermanentPasswordDisabled(cv::WindowContext &ctx);
bool idWhitelistNotEmpty(cv::WindowContext &ctx);
bool whitelistNotEmpty(cv::WindowContext &ctx);

// Starts or stops the controlled side's service through the option "stop-service" (not awaited;
// a failed write is logged).
void start_service(cv::WindowContext &ctx, bool start);
