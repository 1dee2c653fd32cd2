/*
 * Answers the machine queries through Qt and turns an empty result into an exception, so callers
 * never receive an empty folder or name.
 */
#include <QStandardPaths>
#include <QSysInfo>
#include <stdexcept>

#include "system_info.h"

namespace cv {

namespace {

class PosixSystemInfo : public SystemInfo {
 public:
  QString documentsDirectory() const override {
    // Qt only works out this path; the folder itself may not exist yet.
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (dir.isEmpty()) throw std::runtime_error("no documents folder is known for this user");
    return dir;
  }
  int windowsBuildNumber() const override { return 0; }
  QString computerName() const override {
    const QString name = QSysInfo::machineHostName();
    if (name.isEmpty()) throw std::runtime_error("the host name is not available");
    return name;
  }
};

}  // namespace

// Each call makes a new object; it holds no state, so instances are interchangeable.
std::shared_ptr<SystemInfo> SystemInfo::platformDefault() { return std::make_shared<PosixSystemInfo>(); }

}  // namespace cv
