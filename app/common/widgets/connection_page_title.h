// The title row of the connection page's ID card.
#pragma once

#include <QString>
#include <functional>

class QWidget;

// "Control Remote Desktop" on one line, shrinking down to 12 pt to fit, and a help mark whose
// tooltip explains what to type.
QWidget *getConnectionPageTitle(const std::function<QString(const QString &)> &translate, QWidget *parent = nullptr);
