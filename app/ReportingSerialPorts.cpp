/*
 * Wraps another serial port service and passes every call through to it. When Open fails, it
 * writes one line to standard error giving the device, where its name came from and the system's
 * reason. If the failure is the same as the one just said, it stays silent.
 */
#include "app/ReportingSerialPorts.h"

#include <cstdio>

namespace app {

platform::CommHandle ReportingSerialPorts::Open(const fw::WString& name) {
  const platform::CommHandle handle = ports_.Open(name);
  const std::string said = lastSaid_;
  // A success clears the remembered failure, so the same failure after a port that did open is
  // said again.
  lastSaid_.clear();
  if (handle != 0) return handle;
  const uint32_t error = ports_.GetLastError();
  lastSaid_ = fw::ToUtf8(name) + '\n' + std::to_string(error);
  if (lastSaid_ == said) return handle;
  std::string reason = fw::ToUtf8(ports_.ErrorText(error));
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  // A path rather than "COM1:" was chosen in the window, not by the start's port choice.
  const bool chosen = !name.empty() && name[0] == u'/';
  const std::string device = chosen ? fw::ToUtf8(name) : port_.device;
  const std::string source = chosen ? "chosen in the window" : DescribePortSource(port_.source);
  std::fprintf(stderr, "pelmor: cannot open the reader's port %s (%s): %s\n", device.c_str(), source.c_str(),
               reason.c_str());
  if (error == platform::kErrAccessDenied)
    std::fprintf(stderr,
                 "pelmor: the device's group (often dialout) gives access; see "
                 "\"Permissions\" in the README or pelmor(1)\n");
  return handle;
}

}  // namespace app
