// What every tab of a window's peer panel follows: the search text, the sort choice, the card
// layout and whether the address book's tag panel is hidden. One per window context.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "observable.h"

namespace cv {
class WindowContext;
}

// The card layouts; the index is what "peer-card-ui-type" stores.
enum class PeerUiType : int { grid = 0, tile = 1, list = 2 };

class PeerPanelState {
 public:
  // The window's one instance, created on first use; the sort choice is read then.
  static PeerPanelState &of(cv::WindowContext &ctx);
  explicit PeerPanelState(cv::WindowContext &ctx);

  cv::Observable<QString> searchText;
  cv::Observable<QString> sort;
  cv::Observable<PeerUiType> cardUiType{PeerUiType::grid};
  cv::Observable<bool> hideAbTagsPanel{false};

  // The sort choices in menu order; each is also its translation key and its stored text.
  static const QStringList &sortTypes();
  // A stored "peer-card-ui-type": 0 grid, 1 tile, any other integer list. Empty text, or text that
  // is not a decimal integer, gives none (the layout stays as it is).
  static std::optional<PeerUiType> parseCardUiType(const QString &stored);

  // The build switch "hide-username-on-card", read on the first call and never again.
  bool hideUsernameOnCard();
  // Reads the stored layout and the tag-panel flag (when the panel is made).
  void loadLocalOptions();

 private:
  cv::WindowContext &ctx_;
  std::optional<bool> hideUsername_;
};
