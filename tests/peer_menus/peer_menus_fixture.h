// The peer cards' menus opened for real: on a card of the peer panel (its more button pressed and
// released) or, for a tab whose view another test drives, the same menu shown over the main window;
// signed in to the loopback account server, over the stand-in core.
#pragma once

#include <QCheckBox>
#include <QToolButton>

#include "../address_book/ab_fixture.h"
#include "common/widgets/menu_entries.h"
#include "common/widgets/peer_card_delegate.h"
#include "common/widgets/peers_view.h"
#include "desktop/widgets/peer_card_menus.h"
#include "desktop/widgets/peer_tab_page.h"
#include "models/peer_view_model.h"
#include "overlay_host.h"

namespace menustest {

using nlohmann::json;

class PeerMenusTest : public abtest::AbUiTest {
 protected:
  void TearDown() override {
    if (auto *barrier = openPopupBarrier(w->widget.get())) delete barrier;
    delete page;
    AbUiTest::TearDown();
  }

  PeerTabPage &makePage() {
    page = new PeerTabPage(w->ctx, peerCardHooks(), w->widget.get());
    page->setGeometry(0, 0, 1000, 600);
    page->show();
    QCoreApplication::processEvents();
    return *page;
  }
  static json peerRecord(const std::string &id, const std::string &platform, const std::string &alias = {}) {
    return {{"id", id}, {"hostname", "host-" + id}, {"username", "user"}, {"platform", platform}, {"alias", alias}};
  }
  // Fills a list as the core's load event does.
  void load(Peers *list, const char *event, const json &peers) {
    list->onLoadEvent({{"name", event}, {"peers", peers.dump()}});
    QCoreApplication::processEvents();
  }
  void signOut() { user().userName->set(QString()); }

  // Presses and releases the more button of the card as a user does; the rows of the menu it opens.
  QStringList openCardMenu(PeerTabIndex tab, const QString &id) {
    PeersView *view = page ? page->view(tab) : nullptr;
    if (!view) return {QStringLiteral("<no view>")};
    auto *delegate = qobject_cast<PeerCardDelegate *>(view->itemDelegate());
    const QRect card = view->cardRectOf(id);
    if (card.isEmpty() || !delegate) return {QStringLiteral("<no card>")};
    for (int x = card.right(); x > card.left(); --x)
      for (int y = card.bottom(); y > card.top(); y -= 2) {
        const QPoint at(x, y);
        const QModelIndex index = view->indexAt(at);
        if (!index.isValid()) continue;
        const Peer peer = index.data(Peers::PeerRole).value<Peer>();
        if (peer.id != id || delegate->hit(view->visualRect(index), peer, at) != PeerCardDelegate::Part::more) continue;
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, at);
        return menuRows();
      }
    return {QStringLiteral("<no more button>")};
  }

  // The same menu for a peer of any tab, shown over the window the way the panel shows it.
  QStringList openMenuFor(const Peer &peer, PeerTabIndex tab) {
    PeerCardMenus menus;
    std::vector<std::shared_ptr<MenuEntryBase>> entries;
    auto build = [](PeerCardMenus &m, cv::WindowContext &ctx, Peer p, PeerTabIndex t,
                    std::vector<std::shared_ptr<MenuEntryBase>> &out) -> QCoro::Task<> {
      out = co_await m.entries(ctx, std::move(p), t);
    };
    sessiontest::run(build(menus, w->ctx, peer, tab, entries));
    MenuConfig config;
    showMenu(w->widget.get(), buildMenuItems(entries, w->widget.get(), config), QRect(20, 20, 1, 1), 8);
    return menuRows();
  }
  void closeMenu() {
    if (auto *barrier = openPopupBarrier(w->widget.get())) {
      QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(2, 2));
      cvtest::waitUntil([&] { return openPopupBarrier(w->widget.get()) == nullptr; }, 30000);
    }
  }

  // The toasts on screen, in order; red ones marked with a leading "!".
  QStringList screenToasts() {
    QStringList out;
    if (auto *h = host())
      for (QWidget *p : h->passiveWidgets())
        if (auto *label = qobject_cast<QLabel *>(p); label && label->objectName() == QStringLiteral("cvToast"))
          out << (label->property("cvRedToast").toBool() ? QStringLiteral("!") : QString()) + label->text();
    return out;
  }
  bool waitToasts(int count) {
    return cvtest::waitUntil([&] { return screenToasts().size() >= count; }, 30000);
  }
  // The core's calls of one operation for one id.
  int callsFor(const std::string &op, const std::string &id) {
    int n = 0;
    for (const auto &c : core().callsOf(op))
      if (c.value("id", std::string()) == id) ++n;
    return n;
  }

  QPointer<PeerTabPage> page;
};

}  // namespace menustest
