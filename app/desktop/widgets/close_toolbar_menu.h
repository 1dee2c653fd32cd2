// Closing a toolbar menu from a widget that sits in one of its rows (a button inside a row closes
// the menu as a pressed entry would).
#pragma once

class QWidget;

// Closes the menu that holds `w` and the menus it was opened from; false when it is in none.
bool closeToolbarMenuOf(QWidget *w);
