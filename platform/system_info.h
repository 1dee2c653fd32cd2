// What the program asks the operating system about the machine it runs on.
#pragma once

#include <QString>
#include <memory>

namespace cv {

// Each query throws std::runtime_error when the system cannot answer it.
class SystemInfo {
 public:
  virtual ~SystemInfo() = default;
  // The user's documents folder.
  virtual QString documentsDirectory() const = 0;
  // The Windows build number; 0 on other systems.
  virtual int windowsBuildNumber() const = 0;
  // The computer's name as the system reports it.
  virtual QString computerName() const = 0;

  // The implementation for the system the program was built for.
  static std::shared_ptr<SystemInfo> platformDefault();
};

}  // namespace cv
