#pragma once
// What a run opens its ports through: a port's name gives a byte link, not yet
// open. The program's factory gives serial ports (traced while the trace is
// on); tests hand one that gives scripted links on a virtual clock.
#include <functional>
#include <memory>
#include <string>

#include "serial/byte_link.h"

namespace varo::serial {

using LinkFactory = std::function<std::unique_ptr<ByteLink>(const std::string& port)>;

// The system's serial port, wrapped in the trace while it is on.
std::unique_ptr<ByteLink> OpenSystemPort(const std::string& port);

// `links`' link for the port; an empty factory (or a null link) stands for the
// system's port.
std::unique_ptr<ByteLink> LinkFor(const LinkFactory& links, const std::string& port);

}  // namespace varo::serial
