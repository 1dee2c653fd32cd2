// Small helpers of the views: copying a fingerprint, periodic work, text fields, pictures.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QString>
#include <QTimer>
#include <functional>

class QLineEdit;
class QWidget;

namespace cv {
class WindowContext;
}

// Puts a fingerprint on the clipboard and says so in a toast; an empty one toasts "no fingerprints".
void onCopyFingerprint(cv::WindowContext &ctx, const QString &fingerprint);

// Runs `action` at once (on the next event-loop turn) and then every `periodMs`; the timer belongs
// to `owner` and stops with it, or when the caller stops it.
QTimer *periodicImmediate(QObject *owner, int periodMs, std::function<void()> action);

// Replaces a field's text; when a non-empty range was selected, the whole new text is selected.
void updateTextAndPreserveSelection(QLineEdit *field, const QString &text);

// Fills the whole of `widget` with its palette's base colour, corners rounded by `radius`: the
// surface of a popup, from the palette in force at each paint (so it follows the theme).
void paintRoundedBase(QWidget *widget, qreal radius);

// Runs `paint` now and again whenever `widget`'s palette or style changes or it is shown: a picture
// drawn in a colour of the palette then follows a change of theme, and one made before the widget
// reached its window (with the application's palette) is redrawn in the window's. Ends with the widget.
void followPalette(QWidget *widget, std::function<void()> paint);

// The full path of a file of the program's assets (beside the program, in "assets/").
QString assetPath(const QString &name);

// A folder chosen in the program's folder picker, opened over `parent` at `start` and drawn in the
// theme of the window it opens over (the toolkit's own picker stays in the light colours); empty
// when cancelled. `objectName` names the picker for those who look for it.
QString pickFolderInTheme(QWidget *parent, const QString &start, const QString &objectName = QString());

// The picture of a peer's platform ("Mac OS", "Linux", "Android", anything else Windows) from the
// program's assets, at size × size; an empty picture of that size when there is none.
QPixmap getPlatformImage(const QString &platform, int size = 50);
// The program's icon from its assets at size × size (an empty picture when it cannot be loaded).
QPixmap loadIcon(int size);
// The picture of a drive in the file browsers.
const QImage &iconHardDrive();
