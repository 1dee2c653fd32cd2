// Ends a test's session windows in order: every session of every page is closed and given back
// before the windows go with the fixture, since a session still closing would go on after its
// window's context is gone.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QHash>
#include <algorithm>
#include <memory>
#include <vector>

#include "core_fixture.h"
#include "desktop/pages/session_tab_helpers.h"
#include "multi_window.h"

namespace cvtest {

template <typename Page>
void closeSessionsAndWait(cv::QtMultiWindow &facility, const QHash<int, Page *> &pages) {
  std::vector<std::weak_ptr<FFI>> closing;
  for (int id : facility.subWindowIds())
    if (auto *p = pages.value(id)) {
      for (const auto &t : p->controller().tabs())
        if (auto s = sessionOfTabPage(t.page)) closing.push_back(s);
      p->controller().clear();
    }
  waitUntil(
      [&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return std::all_of(closing.begin(), closing.end(), [](const auto &s) { return s.expired(); });
      },
      30000);
  // What the closing sessions still posted (their windows' deferred deletions, the core's last
  // answers) is handled before the windows go.
  settle();
}

}  // namespace cvtest
