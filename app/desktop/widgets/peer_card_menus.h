// The menus of the peer cards and the address-book dialogs of the multi-selection bar, as the home
// page installs them into the peer panel.
//
// A card's menu starts with the session kinds its peer's platform offers ("Windows": also the
// administrator terminal and RDP; "Android": no TCP tunneling) and the relay switch, then the
// entries of its tab: favourites, rename, forgetting the stored password, removal, wake-on-LAN,
// and, in the address-book tab, what the current book lets the user change (a read-only shared
// book offers none of its writes). Everything is read afresh when the menu opens.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "desktop/widgets/peer_tab_page.h"

class MenuEntryBase;
namespace cv {
class WindowContext;
}

class PeerCardMenus : public PeerMenuProvider {
 public:
  QCoro::Task<std::vector<std::shared_ptr<MenuEntryBase>>> entries(cv::WindowContext &ctx, Peer peer,
                                                                   PeerTabIndex tab) override;
};

// The multi-selection bar's "Add to address book" and "Edit Tag", on the shared address-book dialogs.
class PeerCardActionDialogs : public PeerActionDialogs {
 public:
  void addPeersToAb(cv::WindowContext &ctx, QList<Peer> peers) override;
  void editAbTag(cv::WindowContext &ctx, std::function<QCoro::Task<>(QStringList)> onChosen) override;
};

// The peer panel's hooks with both of the above.
PeerTabPageHooks peerCardHooks();
