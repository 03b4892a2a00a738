#pragma once
// The serial port service of the program: the POSIX ports, and, when the reader's port cannot
// be opened, one line on standard error naming the device and the reason, in front of the
// message box, whose text is the system's own and does not name it.

#include <cstdint>
#include <string>

#include "app/SerialDevices.h"
#include "platform/Serial.h"

namespace app {

class ReportingSerialPorts final : public platform::ISerialPorts {
 public:
  // ports does the work and must outlive this; port is where the start's choice came from.
  ReportingSerialPorts(platform::ISerialPorts& ports, PortChoice port) : ports_(ports), port_(std::move(port)) {}

  platform::CommHandle Open(const fw::WString& name) override;
  bool Close(platform::CommHandle h) override { return ports_.Close(h); }
  bool GetCommState(platform::CommHandle h, platform::Dcb& dcb) override { return ports_.GetCommState(h, dcb); }
  bool SetCommState(platform::CommHandle h, const platform::Dcb& dcb) override { return ports_.SetCommState(h, dcb); }
  bool GetCommTimeouts(platform::CommHandle h, platform::CommTimeouts& timeouts) override {
    return ports_.GetCommTimeouts(h, timeouts);
  }
  bool SetCommTimeouts(platform::CommHandle h, const platform::CommTimeouts& timeouts) override {
    return ports_.SetCommTimeouts(h, timeouts);
  }
  bool Read(platform::CommHandle h, uint8_t* buffer, size_t size, size_t& read) override {
    return ports_.Read(h, buffer, size, read);
  }
  bool Write(platform::CommHandle h, const uint8_t* data, size_t size, size_t& written) override {
    return ports_.Write(h, data, size, written);
  }
  int ReadinessFd(platform::CommHandle h) override { return ports_.ReadinessFd(h); }
  uint32_t GetLastError() const override { return ports_.GetLastError(); }
  fw::WString ErrorText(uint32_t error) const override { return ports_.ErrorText(error); }

 private:
  platform::ISerialPorts& ports_;
  PortChoice port_;
  // The failure said last: while a lost reader's port is tried every second, the same
  // failure is said once.
  std::string lastSaid_;
};

}  // namespace app
