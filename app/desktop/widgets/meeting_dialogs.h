// The screens of the meeting invitations: the home page's "New meeting" entry, the new-meeting
// dialog (saved clients, time, title and notes, then the invitation), the settings dialog of the
// service's address and token, and the help dialog on setting that service up.
#pragma once

#include <QFuture>
#include <QVariant>
#include <QWidget>

class QPushButton;
namespace cv {
class WindowContext;
}

// The full-width outlined button "New meeting"; a tap opens the new-meeting dialog.
QPushButton *buildMeetingEntry(cv::WindowContext &ctx, QWidget *parent = nullptr);
// Each completes when its dialog closes (at once without a global session object to show it).
QFuture<QVariant> showNewMeetingDialog(cv::WindowContext &ctx);
QFuture<QVariant> showMeetingSettingsDialog(cv::WindowContext &ctx);
QFuture<QVariant> showMeetingHelpDialog(cv::WindowContext &ctx);
