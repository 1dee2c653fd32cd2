// Comparing a typed secret (the settings PIN, a password) with the stored one without letting the
// time taken tell how many leading characters were right.
#pragma once

#include <QString>

bool secretEquals(const QString &typed, const QString &stored);
