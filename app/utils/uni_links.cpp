#include "uni_links.h"

#include <QPointer>

#include "common/connect.h"
#include "common/links.h"
#include "log.h"
#include "models/native_model.h"

UniLinks &UniLinks::of(cv::WindowContext &context) {
  auto found = context.registry().find<UniLinks>();
  if (!found) found = context.registry().put(std::make_shared<UniLinks>(), {}, true);
  return *found;
}

QMetaObject::Connection listenUniLinks(cv::WindowContext &context, bool handleByUi) {
  QPointer<cv::WindowContext> alive(&context);
  return QObject::connect(&UniLinks::of(context), &UniLinks::received, &context, [alive, handleByUi](const QString &link) {
    if (!alive) return;
    cv::log(QStringLiteral("uni links: ") + linkForLog(link) + QStringLiteral(", handleByUi: ") +
            (handleByUi ? QStringLiteral("true") : QStringLiteral("false")));
    if (link.isEmpty()) {
      cv::log(QStringLiteral("uni listen error: uri is empty."));
      return;
    }
    try {
      CorvaneImpl &bind = PlatformFFI::of(*alive).bind();
      if (handleByUi) {
        handleUriLink(managerLinkTarget(*alive), bind.mainUriPrefixSync(), {}, link);
      } else {
        bind.sendUrlScheme(link).onFailed([](const QException &e) {
          cv::log(QStringLiteral("uni links error: ") + errorText(e));
        });
      }
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("uni links error: ") + errorText(e));
    }
  });
}
