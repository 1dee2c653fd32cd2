// Small pictures of the dialogs and fields drawn in code in one colour, so that they take the
// colour their place asks for (the accent, the hint colour, red) in either theme.
#pragma once

#include <QColor>
#include <QIcon>

// A key lying on its side: the shared password's title.
QIcon keyGlyph(const QColor &color, int size = 22);
// A closed book with a person on its cover: the address book.
QIcon addressBookGlyph(const QColor &color, int size = 22);
// A magnifying glass: search fields.
QIcon searchGlyph(const QColor &color, int size = 18);
// A bin with its lid: delete.
QIcon deleteGlyph(const QColor &color, int size = 22);
