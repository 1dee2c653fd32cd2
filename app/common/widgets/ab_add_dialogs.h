// The address-book panel's "Add ID" and "Add Tag" dialogs: one peer (ID, alias, password in a
// shared book, note and tags) or one or more tags for the current book of the window's global
// AbModel. Enter runs OK, Escape cancels; a click outside does not close them.
#pragma once

#include <QString>
#include <QStringList>

namespace cv {
class WindowContext;
}

// Opens the add-ID dialog, unless the current book is full (the model's check shows the toast).
void addIdToCurrentAb(cv::WindowContext &ctx);
// Opens the add-tag dialog.
void abAddTag(cv::WindowContext &ctx);

// The tags typed into the add-tag dialog: split at every run of blanks, commas and semicolons, in
// order, duplicates kept.
QStringList splitTypedTags(const QString &text);
// The reserved name among `tags` ("Untagged", then its translation `translatedUntagged`), or empty.
QString reservedTagAmong(const QStringList &tags, const QString &translatedUntagged);
